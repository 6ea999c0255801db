#include "sensor_kit/interface/LumeriSDKInterface.h"

#include <cstring>
#include <mutex>

#include "sensor_kit/interface/PackedTemplateRecord.h"
#include "sensor_kit/interface/UsbDeviceNameList.h"
#include "sensor_kit/sdk/C_LUMERI_Database.h"
#include "sensor_kit/sdk/C_LUMERI_Device.h"
#include "sensor_kit/sdk/C_LUMERI_TemplateList.h"
#include "sensor_kit/sdk/SdkStatus.h"

namespace lumeri_interface {
namespace {

using lumeri_sdk::C_LUMERI_Database;
using lumeri_sdk::C_LUMERI_Device;
using lumeri_sdk::C_LUMERI_TemplateList;

constexpr uint8_t kMinTemplateSize = 170;
constexpr uint8_t kMaxFar = 10;
constexpr uint8_t kMaxRecords = 20;
constexpr uint8_t kMatchedIndexUnset = 255;
constexpr int32_t kCoderChosen = 7, kCoderDefault = 3;
constexpr int32_t kPlainTemplates = 0;

// The process's one connection. Every export but the cancel holds `calls` for its whole run, so
// the state changes only between calls; the cancel, which may come from another thread while a
// capture waits, takes only `device`, which every change of the device pointer or of the open
// flag holds as well. The lock is recursive so a callback may call back into the library; while a
// capture or verification waits (`waiting`), a call from its callback that would open, close or
// free the link under it, or send the sensor another command, is refused.
struct State {
  std::recursive_mutex calls;
  std::mutex device;
  bool waiting = false;
  C_LUMERI_Device* sensor = nullptr;
  C_LUMERI_TemplateList* templates = nullptr;  // only CLUMERI_TemplateList_Add builds it
  bool open = false;
  bool databaseUnavailable = false;  // kept for the record: no export reads it
  bool scoreUnsupported = false;     // belongs to the connection: reset by each open
};

State& Global() {
  static State state;
  return state;
}

// Receives the sensor's database at each successful open.
C_LUMERI_Database g_database;

// Runs `body`, turning any exception into the export's own code.
template <typename Body>
int32_t Guarded(int32_t onException, Body body) {
  try {
    return body();
  } catch (...) {
    return onException;
  }
}

// Marks the state's capture or verification as waiting for the sensor for the guard's life.
class Waiting {
 public:
  explicit Waiting(State& state) : state_(state) { state_.waiting = true; }
  ~Waiting() { state_.waiting = false; }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  State& state_;
};

int32_t CheckOpen(const State& state) {
  if (state.sensor == nullptr) return CLUMERI_ERR_NOT_INITIALIZED;
  if (!state.open) return CLUMERI_ERR_NOT_OPEN;
  return CLUMERI_OK;
}

// A capture, verification or match is one command to the sensor: from the callback of a running
// one it is refused.
int32_t CheckCommand(const State& state) {
  if (state.waiting) return CLUMERI_ERR_IN_CALLBACK;
  return CheckOpen(state);
}

int32_t CheckMatching(const State& state, uint8_t farLevel, uint8_t recordCount) {
  const int32_t r = CheckCommand(state);
  if (r != CLUMERI_OK) return r;
  if (farLevel > kMaxFar) return CLUMERI_ERR_FAR;
  if (recordCount == 0 || recordCount > kMaxRecords) return CLUMERI_ERR_RECORD_COUNT;
  return CLUMERI_OK;
}

// The SDK's mask: the byte widened with its sign.
uint32_t CallbackMask(int8_t callbackCommand) { return static_cast<uint32_t>(static_cast<int32_t>(callbackCommand)); }

int32_t CoderChoice(uint8_t coderChoice) { return coderChoice != 0 ? kCoderChosen : kCoderDefault; }

int32_t Close(State& state) {
  std::lock_guard device(state.device);
  state.open = false;
  state.databaseUnavailable = false;
  if (state.sensor == nullptr) return CLUMERI_ERR_NOT_INITIALIZED;
  return state.sensor->CloseDevice();
}

// Adds `count` records that follow each other from `records` to the list. The caller gives no
// byte count, so a length above the largest template a sensor makes is refused before its bytes
// are read.
int32_t LoadRecords(const uint8_t* records, uint8_t count, C_LUMERI_TemplateList& list) {
  if (records == nullptr) return lumeri_sdk::kSdkInvalidParameter;
  for (uint8_t i = 0; i < count; ++i) {
    PackedTemplateView record;
    if (!ReadPackedTemplate(records, kPackedHeaderSize + kPackedMaxTemplate, &record)) {
      return lumeri_sdk::kSdkInvalidTemplate;
    }
    uint8_t index = 0;
    const int r = list.PutTemplate(record.type, record.length, record.data, index);
    if (r != lumeri_sdk::kSdkOk) return r;
    records += record.size;
  }
  return CLUMERI_OK;
}

// Runs a matching `call(score output)` under the score rules: a sensor that refuses the score
// request (-5) is asked once more without it, and when that works the connection stops asking
// for scores; a sensor that reports none scores every match 9999.
template <typename Call>
int32_t MatchWithScore(State& state, Call call, uint32_t* score) {
  *score = 0;
  if (state.scoreUnsupported) {
    const int32_t r = call(nullptr);
    if (r == lumeri_sdk::kSdkOk) *score = CLUMERI_SCORE_NOT_REPORTED;
    return r;
  }
  int32_t r = call(score);
  if (r == lumeri_sdk::kSdkInvalidParameter) {
    r = call(nullptr);
    if (r == lumeri_sdk::kSdkOk || r == lumeri_sdk::kSdkNoMatch) {
      *score = CLUMERI_SCORE_NOT_REPORTED;
      state.scoreUnsupported = true;
    }
  }
  return r;
}

// No match is 0 and a match its score, never 0; every other code passes.
int32_t MatchResult(int32_t r, uint32_t score) {
  if (r == lumeri_sdk::kSdkNoMatch) return 0;
  if (r != lumeri_sdk::kSdkOk) return r;
  return score == 0 ? 1 : static_cast<int32_t>(score);
}

// Writes template k of the capture's list into slot k of the zeroed buffer. A sensor that gave
// fewer templates than fingers leaves the buffer zeroed and the call failed.
int32_t WriteSlots(C_LUMERI_TemplateList& list, uint8_t fingers, uint8_t maxSize, uint8_t* buffer) {
  const size_t stride = static_cast<size_t>(maxSize) + kPackedHeaderSize;
  uint8_t count = 0;
  int32_t r = list.GetNbTemplate(count);
  if (r == lumeri_sdk::kSdkOk && count < fingers) r = lumeri_sdk::kSdkProtocol;
  for (uint8_t k = 0; r == lumeri_sdk::kSdkOk && k < fingers; ++k) {
    lumeri_sdk::T_LUMERI_TYPE_TEMPLATE type = 0;
    uint32_t length = 0;
    uint8_t* data = nullptr;
    r = list.GetTemplate(k, type, length, data);
    if (r == lumeri_sdk::kSdkOk)
      WritePackedTemplate(buffer + k * stride, stride, static_cast<uint8_t>(type), length, data);
  }
  if (r != lumeri_sdk::kSdkOk) std::memset(buffer, 0, fingers * stride);
  return r;
}

}  // namespace
}  // namespace lumeri_interface

using lumeri_interface::Global;
using lumeri_interface::Guarded;
using lumeri_interface::State;

extern "C" {

int32_t new_CLUMERI_device_class(void) {
  return Guarded(CLUMERI_EXC_NEW, [] {
    State& state = Global();
    std::lock_guard calls(state.calls);
    std::lock_guard device(state.device);
    if (state.sensor != nullptr) return static_cast<int32_t>(CLUMERI_ERR_ALREADY_INITIALIZED);
    state.sensor = new lumeri_sdk::C_LUMERI_Device;
    return static_cast<int32_t>(CLUMERI_OK);
  });
}

int32_t delete_CLUMERI_device_class(void) {
  return Guarded(CLUMERI_EXC_DELETE, [] {
    State& state = Global();
    std::lock_guard calls(state.calls);
    if (state.waiting) return static_cast<int32_t>(CLUMERI_ERR_IN_CALLBACK);
    delete state.templates;
    state.templates = nullptr;
    if (state.sensor == nullptr) return static_cast<int32_t>(CLUMERI_ERR_NOT_INITIALIZED);
    lumeri_interface::Close(state);
    std::lock_guard device(state.device);
    delete state.sensor;
    state.sensor = nullptr;
    return static_cast<int32_t>(CLUMERI_OK);
  });
}

int32_t CLUMERI_InitUsbDevicesNameEnum(uint32_t* count) {
  return Guarded(CLUMERI_EXC_INIT_NAMES, [count] {
    State& state = Global();
    std::lock_guard calls(state.calls);
    if (state.sensor == nullptr) return static_cast<int32_t>(CLUMERI_ERR_NOT_INITIALIZED);
    return static_cast<int32_t>(state.sensor->InitUsbDevicesNameEnum(count));
  });
}

int32_t CLUMERI_GetUSBDeviceNames(int32_t* length, char* buffer) {
  return Guarded(CLUMERI_EXC_GET_NAMES, [length, buffer]() -> int32_t {
    State& state = Global();
    std::lock_guard calls(state.calls);
    if (state.sensor == nullptr) return CLUMERI_ERR_NOT_INITIALIZED;
    uint32_t count = 0;
    int32_t r = state.sensor->InitUsbDevicesNameEnum(&count);
    if (r != lumeri_sdk::kSdkOk) return r;
    if (length == nullptr) return CLUMERI_ERR_NAME_LENGTH_NULL;
    if (buffer == nullptr) return CLUMERI_ERR_NAME_BUFFER_NULL;
    if (*length == 0) return CLUMERI_ERR_NAME_LENGTH_ZERO;
    // A negative size cannot describe a buffer.
    if (*length < 0) return CLUMERI_ERR_NAME_BUFFER_LENGTH;
    // With no sensor attached the list is empty: a cleared buffer and a length of 0.
    const size_t capacity = static_cast<size_t>(*length);
    std::memset(buffer, 0, capacity);
    *length = 0;
    lumeri_interface::UsbDeviceNameListWriter list(buffer, capacity);
    for (uint32_t i = 0; i < count; ++i) {
      const char* name = nullptr;
      const char* properties = nullptr;
      r = state.sensor->GetUsbDevicesNameEnum(i, name, properties);
      if (r != lumeri_sdk::kSdkOk) {
        std::memset(buffer, 0, capacity);
        return r;
      }
      if (!list.Append(name)) {
        *length = static_cast<int32_t>(list.Length());
        return CLUMERI_ERR_NAME_BUFFER_SHORT;
      }
    }
    *length = static_cast<int32_t>(list.Length());
    return CLUMERI_OK;
  });
}

int32_t CLUMERI_OpenDevice(const char* name, int32_t timeout) {
  return Guarded(CLUMERI_EXC_OPEN, [name, timeout]() -> int32_t {
    State& state = Global();
    std::lock_guard calls(state.calls);
    if (state.waiting) return CLUMERI_ERR_IN_CALLBACK;
    if (state.sensor == nullptr) return CLUMERI_ERR_NOT_INITIALIZED;
    lumeri_interface::Close(state);
    std::lock_guard device(state.device);
    state.scoreUnsupported = false;
    if (name == nullptr) return lumeri_sdk::kSdkInvalidParameter;
    const int32_t r = state.sensor->OpenUsbDevice(name, static_cast<uint32_t>(timeout), nullptr);
    if (r != lumeri_sdk::kSdkOk) return r;
    state.open = true;
    if (state.sensor->GetDatabase(0, lumeri_interface::g_database) != lumeri_sdk::kSdkOk) {
      state.databaseUnavailable = true;
    }
    return CLUMERI_OK;
  });
}

int32_t CLUMERI_CloseDevice(void) {
  return Guarded(CLUMERI_EXC_CLOSE, [] {
    State& state = Global();
    std::lock_guard calls(state.calls);
    if (state.waiting) return static_cast<int32_t>(CLUMERI_ERR_IN_CALLBACK);
    return lumeri_interface::Close(state);
  });
}

int32_t CLUMERI_GetDeviceDescriptors(char* product, char* sensor, char* software, uint32_t length) {
  return Guarded(CLUMERI_EXC_DESCRIPTORS, [=] {
    State& state = Global();
    std::lock_guard calls(state.calls);
    const int32_t r = lumeri_interface::CheckOpen(state);
    if (r != CLUMERI_OK) return r;
    return static_cast<int32_t>(state.sensor->CopyDescriptors(product, sensor, software, length));
  });
}

int32_t CLUMERI_Capture(uint16_t timeout, int8_t fingerCount, int8_t enrolType, uint8_t maxTemplateSize,
                        uint8_t* buffer, int8_t callbackCommand, T_CLUMERI_CALLBACK callback, uint8_t latentDetection,
                        uint8_t coderChoice) {
  using namespace lumeri_interface;
  return Guarded(CLUMERI_EXC_CAPTURE, [=]() -> int32_t {
    State& state = Global();
    std::lock_guard calls(state.calls);
    int32_t r = CheckCommand(state);
    if (r != CLUMERI_OK) return r;
    if (maxTemplateSize < kMinTemplateSize) return CLUMERI_ERR_TEMPLATE_SIZE;
    if (fingerCount != 1 && fingerCount != 2) return CLUMERI_ERR_FINGER_COUNT;
    if (enrolType != 0 && enrolType != 1 && enrolType != 3) return CLUMERI_ERR_ENROL_TYPE;
    if (buffer == nullptr) return CLUMERI_ERR_TEMPLATE_BUFFER;
    const auto fingers = static_cast<uint8_t>(fingerCount);
    std::memset(buffer, 0, fingers * (static_cast<size_t>(maxTemplateSize) + kPackedHeaderSize));
    C_LUMERI_TemplateList list;
    const Waiting waiting(state);
    r = state.sensor->Capture(timeout, fingers, 0, maxTemplateSize, static_cast<uint8_t>(enrolType),
                              CallbackMask(callbackCommand), callback, nullptr, list, kPlainTemplates, 0, nullptr,
                              latentDetection != 0 ? 1 : 0, CoderChoice(coderChoice));
    if (r != lumeri_sdk::kSdkOk) return r;
    return WriteSlots(list, fingers, maxTemplateSize, buffer);
  });
}

int32_t CLUMERI_Verify(uint16_t timeout, uint8_t farLevel, uint8_t recordCount, const uint8_t* records,
                       int8_t callbackCommand, T_CLUMERI_CALLBACK callback, uint8_t coderChoice,
                       int32_t* matchedIndex) {
  using namespace lumeri_interface;
  return Guarded(CLUMERI_EXC_VERIFY, [=]() -> int32_t {
    uint8_t matched = kMatchedIndexUnset;
    if (matchedIndex != nullptr) *matchedIndex = 0;
    State& state = Global();
    std::lock_guard calls(state.calls);
    int32_t r = CheckMatching(state, farLevel, recordCount);
    if (r != CLUMERI_OK) return r;
    C_LUMERI_TemplateList list;
    r = LoadRecords(records, recordCount, list);
    if (r != CLUMERI_OK) return r;
    uint32_t score = 0;
    const Waiting waiting(state);
    r = MatchWithScore(
        state,
        [&](uint32_t* scoreOutput) {
          return state.sensor->Verify(timeout, farLevel, list, CallbackMask(callbackCommand), callback, nullptr,
                                      scoreOutput, &matched, CoderChoice(coderChoice));
        },
        &score);
    if (matchedIndex != nullptr) *matchedIndex = matched;
    return MatchResult(r, score);
  });
}

int32_t CLUMERI_VerifyMatch(uint8_t farLevel, const uint8_t* probe, uint8_t recordCount, const uint8_t* records) {
  using namespace lumeri_interface;
  return Guarded(CLUMERI_EXC_VERIFY_MATCH, [=]() -> int32_t {
    State& state = Global();
    std::lock_guard calls(state.calls);
    int32_t r = CheckMatching(state, farLevel, recordCount);
    if (r != CLUMERI_OK) return r;
    C_LUMERI_TemplateList references, probes;
    r = LoadRecords(records, recordCount, references);
    if (r == CLUMERI_OK) r = LoadRecords(probe, 1, probes);
    if (r != CLUMERI_OK) return r;
    uint32_t score = 0;
    r = MatchWithScore(
        state,
        [&](uint32_t* scoreOutput) { return state.sensor->VerifyMatch(farLevel, probes, references, scoreOutput); },
        &score);
    return MatchResult(r, score);
  });
}

int32_t CLUMERI_TemplateList_Add(uint32_t length, const uint8_t* bytes, int32_t append, int32_t templateType) {
  // The only failure an exception can stand for here is memory.
  return Guarded(lumeri_sdk::kSdkNoMemory, [=]() -> int32_t {
    // Refused before the list is touched: a lying length would be copied from past the bytes.
    if (length > CLUMERI_MAX_ADDED_TEMPLATE) return lumeri_sdk::kSdkInvalidParameter;
    State& state = Global();
    std::lock_guard calls(state.calls);
    if (append == 0 || state.templates == nullptr) {
      delete state.templates;
      state.templates = nullptr;
      state.templates = new lumeri_sdk::C_LUMERI_TemplateList;
    }
    uint8_t index = 0;
    const int32_t r = state.templates->PutTemplate(templateType, length, bytes, index);
    return r != lumeri_sdk::kSdkOk ? r : index;
  });
}

int32_t CLUMERI_CancelLiveAcquisition(void) {
  return Guarded(CLUMERI_EXC_CANCEL, [] {
    State& state = Global();
    std::lock_guard device(state.device);
    int32_t r = lumeri_interface::CheckOpen(state);
    if (r != CLUMERI_OK) return r;
    r = state.sensor->CancelLiveAcquisition();
    return r == lumeri_sdk::kSdkAborted ? static_cast<int32_t>(CLUMERI_OK) : r;
  });
}

int32_t CLUMERI_GetVersion(void) { return CLUMERI_VERSION; }

}  // extern "C"
