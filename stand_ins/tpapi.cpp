// The Identix capture library stand-in: one simulated slap scanner. The entries keep the state a
// real scanner has (listed, opened, capabilities, calibration, resolution, LEDs, slap settings);
// a preview runs on a thread of its own and calls the status callback there with frames from the
// synthetic fingerprint generator, by its own default sequence or by a script of the test.
#include "stand_ins/tpapi.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "simulators/SyntheticFingerprint.h"
#include "stand_ins/TpsimScript.h"

namespace tpapi {
namespace {

constexpr int kLibraryTypes = 19;  // 0 to 18; type 3 is not a capture type of this scanner
constexpr std::size_t kMaxScriptSteps = 64;
constexpr int32_t kNoControl = -1;
// A step of the held preview: it waits for the script file's next line and plays that instead.
constexpr int32_t kAwaitScriptLine = -3;
// How often a held preview looks at the script file.
constexpr std::chrono::milliseconds kScriptFileLook{20};

using Script = ScriptedAcquisition;

struct Capabilities {
  std::array<int32_t, kLibraryTypes> flags{};
};

struct Scanner {
  bool initialised = false;
  int32_t devices = 1;
  int32_t openHandle = 0;  // 0: no device open
  std::map<std::string, int32_t> forced;
  std::array<Capabilities, 4> capabilities;
  std::array<int32_t, kLibraryTypes> dpi{};
  std::array<uint8_t, TP_DEVICE_UI_SIZE> leds{};
  TP_SlapThresholds thresholds{{40, 40, 40, 40}};
  int videoWidth = 320;
  int videoHeight = 300;
  int finalWidth = 800;
  int finalHeight = 750;
  std::deque<Script> scripts;  // one for each of the next previews
  bool holdForLines = false;   // the script file said hold
  TPSIM_Record record{};

  // The running preview.
  std::thread preview;
  bool previewRunning = false;
  // The preview has handed over the status that ends it. A new preview may then start: it waits for
  // the old thread to go, however late that thread gets to marking its end.
  bool previewEnded = false;
  bool abort = false;
  int32_t pendingControl = kNoControl;
};

// Everything but the session (initialised, the open scanner, the running preview).
void Defaults(Scanner& s) {
  s.devices = 1;
  s.forced.clear();
  for (int capability = 0; capability < 4; ++capability) {
    for (int type = 0; type < kLibraryTypes; ++type) s.capabilities[capability].flags[type] = type == 3 ? 0 : 1;
  }
  s.dpi.fill(500);
  s.leds.fill(0);
  s.thresholds = TP_SlapThresholds{{40, 40, 40, 40}};
  s.videoWidth = 320;
  s.videoHeight = 300;
  s.finalWidth = 800;
  s.finalHeight = 750;
  s.scripts.clear();
  s.record = TPSIM_Record{};
  s.record.lastControl = kNoControl;
}

std::mutex lock;
std::condition_variable changed;
Scanner& State() {
  static Scanner scanner = [] {
    Scanner made;
    Defaults(made);
    return made;
  }();
  return scanner;
}

bool TypeValid(int32_t type) { return type >= 0 && type < kLibraryTypes; }

// The answer forced by the test for this entry, or 0.
int32_t Forced(const Scanner& s, const char* entry) {
  const auto found = s.forced.find(entry);
  return found != s.forced.end() ? found->second : 0;
}

// Checks common to the entries that address the open scanner.
int32_t Ready(const Scanner& s, const char* entry, int32_t handle) {
  if (int32_t forced = Forced(s, entry)) return forced;
  if (!s.initialised) return TP_NOT_INITIALIZED;
  if (s.openHandle == 0 || handle != s.openHandle) return TP_NOT_CONNECTED;
  return TP_OK;
}

// Stops the preview thread, if any, and waits for it (the lock is released meanwhile).
void StopPreview(std::unique_lock<std::mutex>& held) {
  Scanner& s = State();
  s.abort = true;
  changed.notify_all();
  if (s.preview.joinable()) {
    std::thread ending = std::move(s.preview);
    held.unlock();
    ending.join();
    held.lock();
  }
  s.abort = false;
  s.previewRunning = false;
  s.previewEnded = false;
}

int32_t Flag(int32_t handle, int capability, const char* entry, int32_t type, int32_t* flag) {
  std::lock_guard guard(lock);
  Scanner& s = State();
  if (int32_t code = Ready(s, entry, handle)) return code;
  if (!TypeValid(type) || flag == nullptr) return TP_INVALID_PARAMETER;
  *flag = s.capabilities[capability].flags[type];
  return TP_OK;
}

// The default sequence of a preview: started, two live frames, a quality frame when RTQA is
// asked, a wait for a forced capture without auto capture, the operator's review when asked, and
// the final image.
std::vector<TPSIM_Step> DefaultSteps(uint32_t flags) {
  std::vector<TPSIM_Step> steps = {{TP_STATUS_STARTED, 0, 0, TPSIM_FILL_NONE},
                                   {TP_STATUS_LIVE_FRAME, 0, 0, TPSIM_FILL_SLAP},
                                   {TP_STATUS_LIVE_FRAME, 0, 0, TPSIM_FILL_SLAP}};
  if ((flags & TP_FLAG_RTQA) != 0) steps.push_back({TP_STATUS_QUALITY_FRAME, 0, 0, TPSIM_FILL_SLAP});
  if ((flags & TP_FLAG_AUTO_CAPTURE) == 0) steps.push_back({TPSIM_WAIT_CONTROL, 0, 0, TPSIM_FILL_NONE});
  if ((flags & TP_FLAG_OPERATOR_REVIEW) != 0) {
    steps.push_back({TP_STATUS_AWAITING_REVIEW, 0, 0, TPSIM_FILL_NONE});
    steps.push_back({TPSIM_WAIT_CONTROL, 0, 0, TPSIM_FILL_NONE});
  }
  steps.push_back({TP_STATUS_FINAL_IMAGE, 0, 0, TPSIM_FILL_SLAP});
  return steps;
}

// A held preview: started, then what the script file's next line says; a control while it waits
// ends or forces it as any.
std::vector<TPSIM_Step> HeldSteps() {
  return {{TP_STATUS_STARTED, 0, 0, TPSIM_FILL_NONE},
          {kAwaitScriptLine, 0, 0, TPSIM_FILL_NONE},
          {TP_STATUS_FINAL_IMAGE, 0, 0, TPSIM_FILL_SLAP}};
}

// The acquisitions written into the script file (TPSIM_SCRIPT) since the last preview start join
// the queue, also when that start was one of an earlier load of this library (the progress is kept
// beside the file); a line the file's grammar refuses is said on standard error and skipped.
void TakeScriptFile(Scanner& s) {
  const char* path = std::getenv("TPSIM_SCRIPT");
  if (path == nullptr || *path == '\0') return;
  const ScriptProgress before = ReadScriptProgress(path);
  ScriptProgress progress = before;
  for (const std::string& line : NewScriptLines(path, progress.taken)) {
    bool refused = false;
    if (IsHoldLine(line)) {
      progress.hold = true;
    } else if (std::optional<ScriptedAcquisition> acquisition = ReadScriptLine(line, refused)) {
      s.scripts.push_back(std::move(*acquisition));
    } else if (refused) {
      std::fprintf(stderr, "tpapi: script line refused: %s\n", line.c_str());
    }
  }
  if (!(progress == before)) KeepScriptProgress(path, progress);
  s.holdForLines = progress.hold;
}

bool EndsAcquisition(int32_t status) {
  return status == TP_STATUS_ABORTED || status == TP_STATUS_FINAL_IMAGE || status == TP_STATUS_REJECTED ||
         status == TP_STATUS_CANCELLED || status == TP_STATUS_FAILED;
}

struct Frame {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
};

// Whether (x, y) lies in the box of the slap's `place`-th finger from the left.
bool InFinger(const simulators::SyntheticSlapPrint& slap, int place, int x, int y) {
  if (place < 0 || place >= static_cast<int>(slap.fingers.size())) return false;
  const simulators::SlapFingerTruth& finger = slap.fingers[place];
  return x >= finger.box_x && x < finger.box_x + finger.box_width && y >= finger.box_y &&
         y < finger.box_y + finger.box_height;
}

// Lifts every finger but the one kept (0: none lifted), and smudges the faint one (0: none): its
// ridges blurred and lighter. Fingers count from 1 on the left.
void Touch(simulators::SyntheticSlapPrint& slap, int kept, int faint) {
  imaging::GreyImage& image = slap.image;
  if (kept > 0) {
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if (!InFinger(slap, kept - 1, x, y)) image.At(x, y) = 255;
  }
  if (faint < 1 || faint > static_cast<int>(slap.fingers.size())) return;
  constexpr int kReach = 6;
  const simulators::SlapFingerTruth& finger = slap.fingers[faint - 1];
  const imaging::GreyImage before = image;
  for (int y = finger.box_y; y < finger.box_y + finger.box_height; ++y) {
    for (int x = finger.box_x; x < finger.box_x + finger.box_width; ++x) {
      int sum = 0, count = 0;
      for (int dy = -kReach; dy <= kReach; dy += 2)
        for (int dx = -kReach; dx <= kReach; dx += 2) {
          const int sx = std::clamp(x + dx, 0, image.width - 1), sy = std::clamp(y + dy, 0, image.height - 1);
          sum += before.At(sx, sy);
          ++count;
        }
      image.At(x, y) = static_cast<uint8_t>(255 - (255 - sum / count) * 7 / 10);
    }
  }
}

Frame MakeFrame(const TPSIM_Step& step, const Script& script, int defaultWidth, int defaultHeight, uint64_t seed) {
  Frame frame;
  if (step.fill == TPSIM_FILL_NONE) return frame;
  if (step.fill == TPSIM_FILL_SLAP && script.finger) {
    imaging::GreyImage finger = simulators::SyntheticFinger(*script.finger);
    frame.width = finger.width;
    frame.height = finger.height;
    frame.pixels = std::move(finger.pixels);
    return frame;
  }
  const TPSIM_Hand& hand = script.hand;
  frame.width = step.width > 0 ? step.width : defaultWidth;
  frame.height = step.height > 0 ? step.height : defaultHeight;
  if (step.fill == TPSIM_FILL_SLAP) {
    constexpr simulators::SlapKind kKinds[] = {simulators::SlapKind::RightFour, simulators::SlapKind::LeftFour,
                                               simulators::SlapKind::TwoThumbs};
    simulators::SlapSpec spec;
    spec.kind = kKinds[std::clamp(hand.kind, 0, 2)];
    spec.width = frame.width;
    spec.height = frame.height;
    spec.seed = hand.seed > 0 ? static_cast<uint64_t>(hand.seed) : seed;
    simulators::SyntheticSlapPrint slap = simulators::KeptSyntheticSlap(spec);
    Touch(slap, hand.onlyFinger, hand.faintFinger);
    frame.pixels = std::move(slap.image.pixels);
    if (frame.pixels.size() != static_cast<std::size_t>(frame.width) * frame.height) frame = Frame{};
  } else {
    frame.pixels.assign(static_cast<std::size_t>(frame.width) * frame.height, static_cast<uint8_t>(step.fill));
  }
  return frame;
}

// The preview thread: plays the steps, answering the operator's controls between them.
void PlayPreview(Script script, TP_StatusCallback callback, int32_t context, int videoWidth, int videoHeight,
                 int finalWidth, int finalHeight) {
  uint64_t seed = 1;
  for (std::size_t i = 0; i < script.steps.size(); ++i) {
    TPSIM_Step step = script.steps[i];
    {
      std::unique_lock held(lock);
      Scanner& s = State();
      if (step.status == TPSIM_WAIT_CONTROL) {
        changed.wait(held, [&s] { return s.abort || s.pendingControl != kNoControl; });
      }
      if (step.status == kAwaitScriptLine) {
        while (!s.abort && s.pendingControl == kNoControl && s.scripts.empty()) {
          changed.wait_for(held, kScriptFileLook);
          TakeScriptFile(s);
        }
        if (!s.abort && s.pendingControl == kNoControl) {
          // The line's acquisition goes on from the start this preview has already said.
          script = std::move(s.scripts.front());
          s.scripts.pop_front();
          i = 0;
          continue;
        }
      }
      if (s.abort) break;
      const int32_t control = std::exchange(s.pendingControl, kNoControl);
      if (control == TP_CONTROL_CANCEL) {
        step = {TP_STATUS_CANCELLED, 0, 0, TPSIM_FILL_NONE};
      } else if (control == TP_CONTROL_REJECT) {
        step = {TP_STATUS_REJECTED, 0, 0, TPSIM_FILL_NONE};
      } else if (control == TP_CONTROL_FORCE && step.status != TP_STATUS_FINAL_IMAGE) {
        step = {TP_STATUS_FINAL_IMAGE, 0, 0, TPSIM_FILL_SLAP};
      }
    }
    if (step.status == TPSIM_WAIT_CONTROL || step.status == kAwaitScriptLine) continue;
    if (EndsAcquisition(step.status)) {
      std::lock_guard guard(lock);
      State().previewEnded = true;
    }
    const bool final = step.status == TP_STATUS_FINAL_IMAGE;
    const Frame frame =
        MakeFrame(step, script, final ? finalWidth : videoWidth, final ? finalHeight : videoHeight, seed++);
    callback(0, step.status, frame.pixels.empty() ? nullptr : frame.pixels.data(), frame.width, frame.height, context);
    if (EndsAcquisition(step.status)) break;
  }
  std::lock_guard guard(lock);
  State().previewRunning = false;
}

}  // namespace
}  // namespace tpapi

using tpapi::changed;
using tpapi::lock;
using tpapi::State;

extern "C" {

int32_t TP_InitializeAPI(void) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t forced = tpapi::Forced(s, "TP_InitializeAPI")) return forced;
  if (s.initialised) return TP_WRONG_STATE;
  s.initialised = true;
  return TP_OK;
}

int32_t TP_TerminateAPI(void) {
  std::unique_lock held(lock);
  tpapi::Scanner& s = State();
  if (int32_t forced = tpapi::Forced(s, "TP_TerminateAPI")) return forced;
  if (!s.initialised) return TP_NOT_INITIALIZED;
  tpapi::StopPreview(held);
  s.openHandle = 0;
  s.initialised = false;
  return TP_OK;
}

int32_t TP_GetDeviceList(int32_t* count, uint8_t* entries) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t forced = tpapi::Forced(s, "TP_GetDeviceList")) return forced;
  if (!s.initialised) return TP_NOT_INITIALIZED;
  if (count == nullptr || entries == nullptr || *count < 1) return TP_INVALID_PARAMETER;
  if (s.devices < 1) return TP_DEVICE_NOT_FOUND;
  const int32_t listed = std::min(*count, s.devices);
  for (int32_t i = 0; i < listed; ++i) {
    uint8_t* entry = entries + static_cast<std::size_t>(i) * TP_DEVICE_ENTRY_SIZE;
    std::memset(entry, 0, TP_DEVICE_ENTRY_SIZE);
    const std::string name = "Identix TP-4100 #" + std::to_string(i + 1);
    std::memcpy(entry, name.data(), name.size());
    const int32_t id = i + 1;
    std::memcpy(entry + TP_DEVICE_ENTRY_ID_OFFSET, &id, sizeof id);
  }
  *count = s.devices;
  return TP_OK;
}

int32_t TP_OpenDevice(const uint8_t* entry, int32_t id, int32_t* handle) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t forced = tpapi::Forced(s, "TP_OpenDevice")) return forced;
  if (!s.initialised) return TP_NOT_INITIALIZED;
  if (entry == nullptr || handle == nullptr) return TP_INVALID_PARAMETER;
  int32_t listedId = 0;
  std::memcpy(&listedId, entry + TP_DEVICE_ENTRY_ID_OFFSET, sizeof listedId);
  if (id != listedId || id < 1 || id > s.devices) return TP_DEVICE_NOT_FOUND;
  if (s.openHandle != 0) return TP_WRONG_STATE;
  s.openHandle = id;
  *handle = id;
  return TP_OK;
}

int32_t TP_CloseDevice(int32_t handle) {
  std::unique_lock held(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_CloseDevice", handle)) return code;
  tpapi::StopPreview(held);
  s.openHandle = 0;
  return TP_OK;
}

int32_t TP_IsCaptureTypeSupported(int32_t handle, int32_t type, int32_t* flag) {
  return tpapi::Flag(handle, TPSIM_CAPTURE_TYPE, "TP_IsCaptureTypeSupported", type, flag);
}

int32_t TP_IsAutoCaptureSupported(int32_t handle, int32_t type, int32_t* flag) {
  return tpapi::Flag(handle, TPSIM_AUTO_CAPTURE, "TP_IsAutoCaptureSupported", type, flag);
}

int32_t TP_IsCalibrationSupported(int32_t handle, int32_t type, int32_t* flag) {
  return tpapi::Flag(handle, TPSIM_CALIBRATION, "TP_IsCalibrationSupported", type, flag);
}

int32_t TP_IsCalibrated(int32_t handle, int32_t type, int32_t* flag) {
  return tpapi::Flag(handle, TPSIM_CALIBRATED, "TP_IsCalibrated", type, flag);
}

int32_t TP_IsDeviceUISupported(int32_t handle, int32_t element, int32_t* flag) {
  std::lock_guard guard(lock);
  if (int32_t code = tpapi::Ready(State(), "TP_IsDeviceUISupported", handle)) return code;
  if (flag == nullptr) return TP_INVALID_PARAMETER;
  *flag = element == TP_UI_STATUS_LEDS ? 1 : 0;
  return TP_OK;
}

int32_t TP_GetMaxVideoSize(int32_t handle, int32_t type, uint16_t* width, uint16_t* height) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_GetMaxVideoSize", handle)) return code;
  if (!tpapi::TypeValid(type) || s.capabilities[TPSIM_CAPTURE_TYPE].flags[type] == 0 || width == nullptr ||
      height == nullptr) {
    return TP_INVALID_PARAMETER;
  }
  *width = static_cast<uint16_t>(s.videoWidth);
  *height = static_cast<uint16_t>(s.videoHeight);
  return TP_OK;
}

int32_t TP_GetFinishedImageSize(int32_t handle, int32_t type, int32_t dpi, TP_ImageSize* size) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_GetFinishedImageSize", handle)) return code;
  if (!tpapi::TypeValid(type) || (dpi != 500 && dpi != 1000) || size == nullptr) return TP_INVALID_PARAMETER;
  size->width = s.finalWidth * dpi / 500;
  size->height = s.finalHeight * dpi / 500;
  return TP_OK;
}

int32_t TP_GetDeviceUI(int32_t handle, int32_t element, uint8_t* record) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_GetDeviceUI", handle)) return code;
  if (element != TP_UI_STATUS_LEDS || record == nullptr) return TP_INVALID_PARAMETER;
  std::memcpy(record, s.leds.data(), s.leds.size());
  return TP_OK;
}

int32_t TP_SetDeviceUI(int32_t handle, int32_t element, const uint8_t* record) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_SetDeviceUI", handle)) return code;
  if (element != TP_UI_STATUS_LEDS || record == nullptr) return TP_INVALID_PARAMETER;
  for (int led = 0; led < 3; ++led) {
    int32_t colour = 0;
    std::memcpy(&colour, record + 4 * led, 4);
    if (colour < 0 || colour > 3) return TP_INVALID_PARAMETER;
  }
  std::memcpy(s.leds.data(), record, s.leds.size());
  return TP_OK;
}

int32_t TP_StartPreview(int32_t handle, int32_t type, uint32_t flags, uint16_t width, uint16_t height,
                        TP_StatusCallback callback, int32_t context) {
  std::unique_lock held(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_StartPreview", handle)) return code;
  if (!tpapi::TypeValid(type) || s.capabilities[TPSIM_CAPTURE_TYPE].flags[type] == 0 || callback == nullptr ||
      width == 0 || height == 0 || width > s.videoWidth || height > s.videoHeight) {
    return TP_INVALID_PARAMETER;
  }
  if (s.previewRunning && (!s.previewEnded || s.preview.get_id() == std::this_thread::get_id())) {
    return TP_WRONG_STATE;
  }
  if (s.preview.joinable()) tpapi::StopPreview(held);  // the last one has ended; collect its thread

  tpapi::TakeScriptFile(s);
  tpapi::Script script{s.holdForLines ? tpapi::HeldSteps() : tpapi::DefaultSteps(flags)};
  if (!s.scripts.empty()) {
    script = std::move(s.scripts.front());
    s.scripts.pop_front();
  }
  s.pendingControl = tpapi::kNoControl;
  s.previewRunning = true;
  ++s.record.previews;
  s.record.type = type;
  s.record.flags = flags;
  s.record.videoWidth = width;
  s.record.videoHeight = height;
  const int scale = s.dpi[type] / 500;
  s.preview = std::thread(tpapi::PlayPreview, std::move(script), callback, context, width, height, s.finalWidth * scale,
                          s.finalHeight * scale);
  return TP_OK;
}

int32_t TP_CaptureControl(int32_t handle, int32_t control) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_CaptureControl", handle)) return code;
  if (control < TP_CONTROL_CANCEL || control > TP_CONTROL_REJECT) return TP_INVALID_PARAMETER;
  ++s.record.controls;
  s.record.lastControl = control;
  if (!s.previewRunning) return TP_WRONG_STATE;
  s.pendingControl = control;
  changed.notify_all();
  return TP_OK;
}

int32_t TP_GetImageQA(int32_t handle, int32_t* quality) {
  std::lock_guard guard(lock);
  if (int32_t code = tpapi::Ready(State(), "TP_GetImageQA", handle)) return code;
  if (quality == nullptr) return TP_INVALID_PARAMETER;
  *quality = 80;
  return TP_OK;
}

int32_t TP_DeviceConnected(int32_t handle) {
  std::lock_guard guard(lock);
  const tpapi::Scanner& s = State();
  if (tpapi::Forced(s, "TP_DeviceConnected") != 0) return 0;
  return s.initialised && s.openHandle != 0 && handle == s.openHandle ? 1 : 0;
}

int32_t TP_GetDeviceInfo(int32_t handle, uint8_t* record) {
  std::lock_guard guard(lock);
  if (int32_t code = tpapi::Ready(State(), "TP_GetDeviceInfo", handle)) return code;
  if (record == nullptr) return TP_INVALID_PARAMETER;
  std::memset(record, 0, TP_DEVICE_INFO_SIZE);
  std::memcpy(record + 0, "TP-4100", 7);
  std::memcpy(record + 8, "Identix TP-4100", 15);
  std::memcpy(record + 24, "SN-0041007730", 13);
  std::memcpy(record + 40, "FW 2.0.3", 8);
  return TP_OK;
}

int32_t TP_ResetDevice(int32_t handle) {
  std::unique_lock held(lock);
  if (int32_t code = tpapi::Ready(State(), "TP_ResetDevice", handle)) return code;
  tpapi::StopPreview(held);
  return TP_OK;
}

int32_t TP_GetResolution(int32_t handle, int32_t type, int32_t* dpi) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_GetResolution", handle)) return code;
  if (!tpapi::TypeValid(type) || dpi == nullptr) return TP_INVALID_PARAMETER;
  *dpi = s.dpi[type];
  return TP_OK;
}

int32_t TP_SetResolution(int32_t handle, int32_t type, int32_t dpi) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_SetResolution", handle)) return code;
  if (!tpapi::TypeValid(type) || (dpi != 500 && dpi != 1000)) return TP_INVALID_PARAMETER;
  s.dpi[type] = dpi;
  s.record.dpi = dpi;
  return TP_OK;
}

int32_t TP_GetSlapFngrThresholds(int32_t handle, TP_SlapThresholds* thresholds) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_GetSlapFngrThresholds", handle)) return code;
  if (thresholds == nullptr) return TP_INVALID_PARAMETER;
  *thresholds = s.thresholds;
  return TP_OK;
}

int32_t TP_SetSlapFngrThresholds(int32_t handle, const TP_SlapThresholds* thresholds) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_SetSlapFngrThresholds", handle)) return code;
  if (thresholds == nullptr) return TP_INVALID_PARAMETER;
  s.thresholds = *thresholds;
  return TP_OK;
}

int32_t TP_GetSlapAutoCapTimeouts(int32_t handle, int32_t* first, int32_t* second, int32_t* third) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_GetSlapAutoCapTimeouts", handle)) return code;
  if (first == nullptr || second == nullptr || third == nullptr) return TP_INVALID_PARAMETER;
  *first = s.record.timeouts[0];
  *second = s.record.timeouts[1];
  *third = s.record.timeouts[2];
  return TP_OK;
}

int32_t TP_SetSlapAutoCapTimeouts(int32_t handle, int32_t first, int32_t second, int32_t third) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_SetSlapAutoCapTimeouts", handle)) return code;
  if (first < 0 || second < 0 || third < 0) return TP_INVALID_PARAMETER;
  s.record.timeouts[0] = first;
  s.record.timeouts[1] = second;
  s.record.timeouts[2] = third;
  return TP_OK;
}

int32_t TP_GetSlapAutoCapPrimaryFngrs(int32_t handle, int32_t* count) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_GetSlapAutoCapPrimaryFngrs", handle)) return code;
  if (count == nullptr) return TP_INVALID_PARAMETER;
  *count = s.record.primaryFingers;
  return TP_OK;
}

int32_t TP_SetSlapAutoCapPrimaryFngrs(int32_t handle, int32_t count) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_SetSlapAutoCapPrimaryFngrs", handle)) return code;
  if (count < 1 || count > 4) return TP_INVALID_PARAMETER;
  s.record.primaryFingers = count;
  return TP_OK;
}

// A build for tests leaves this entry out, as a library of another version would.
#ifndef TPAPI_LEAVE_OUT_CALIBRATION
int32_t TP_CalibrateScanner(int32_t handle, int32_t type) {
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  if (int32_t code = tpapi::Ready(s, "TP_CalibrateScanner", handle)) return code;
  if (!tpapi::TypeValid(type)) return TP_INVALID_PARAMETER;
  if (s.capabilities[TPSIM_CALIBRATION].flags[type] == 0) return TP_WRONG_STATE;
  s.capabilities[TPSIM_CALIBRATED].flags[type] = 1;
  return TP_OK;
}
#endif

void TPSIM_Reset(void) {
  std::unique_lock held(lock);
  tpapi::StopPreview(held);
  tpapi::Scanner& s = State();
  s.initialised = false;
  s.openHandle = 0;
  tpapi::Defaults(s);
}

void TPSIM_SetDeviceCount(int32_t count) {
  std::lock_guard guard(lock);
  State().devices = count;
}

void TPSIM_SetEntryResult(const char* entry, int32_t code) {
  if (entry == nullptr) return;
  std::lock_guard guard(lock);
  if (code == 0) {
    State().forced.erase(entry);
  } else {
    State().forced[entry] = code;
  }
}

void TPSIM_SetCapability(int32_t capability, int32_t type, int32_t flag) {
  if (capability < TPSIM_CAPTURE_TYPE || capability > TPSIM_CALIBRATED || !tpapi::TypeValid(type)) return;
  std::lock_guard guard(lock);
  State().capabilities[capability].flags[type] = flag;
}

void TPSIM_SetFrameSizes(int32_t videoWidth, int32_t videoHeight, int32_t finalWidth, int32_t finalHeight) {
  auto side = [](int32_t value) { return std::clamp(value, 1, simulators::kMaxSyntheticSide); };
  std::lock_guard guard(lock);
  tpapi::Scanner& s = State();
  s.videoWidth = std::min(side(videoWidth), 65535);
  s.videoHeight = std::min(side(videoHeight), 65535);
  s.finalWidth = side(finalWidth);
  s.finalHeight = side(finalHeight);
}

void TPSIM_ScriptAcquisition(const TPSIM_Step* steps, int32_t count) {
  {
    std::lock_guard guard(lock);
    State().scripts.clear();
  }
  TPSIM_QueueAcquisition(steps, count, nullptr);
}

void TPSIM_QueueAcquisition(const TPSIM_Step* steps, int32_t count, const TPSIM_Hand* hand) {
  if (steps == nullptr || count < 1) return;
  const auto kept = std::min(static_cast<std::size_t>(count), tpapi::kMaxScriptSteps);
  tpapi::Script script{std::vector<TPSIM_Step>(steps, steps + kept)};
  if (hand != nullptr) script.hand = *hand;
  for (TPSIM_Step& step : script.steps) {
    step.width = std::clamp(step.width, 0, simulators::kMaxSyntheticSide);
    step.height = std::clamp(step.height, 0, simulators::kMaxSyntheticSide);
  }
  std::lock_guard guard(lock);
  State().scripts.push_back(std::move(script));
}

void TPSIM_GetRecord(TPSIM_Record* record) {
  if (record == nullptr) return;
  std::lock_guard guard(lock);
  *record = State().record;
}

}  // extern "C"
