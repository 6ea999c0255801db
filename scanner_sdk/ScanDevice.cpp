#include "scanner_sdk/ScanDevice.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "scanner_sdk/DeviceCapability.h"
#include "scanner_sdk/ScannerCommands.h"
#include "scanner_sdk/ScannerProtocol.h"

namespace wx_sdk {

namespace {

constexpr uint32_t kType32 = 32;
constexpr uint32_t kType50 = 50;
constexpr int16_t kMissing = -1;  // 65,535 read as a signed 16-bit value
constexpr int64_t kStopPollMs = 10;
constexpr int64_t kCalibrationPauseMs = 200;
constexpr uint32_t kPreviewFlags = 0x0101;  // flag bytes 1, 1, 0, 0

bool isType48(uint32_t type) { return type == 48 || type == 49; }

int16_t read16(const std::vector<uint8_t>& record, std::size_t at) {
  return static_cast<int16_t>(record[at] | record[at + 1] << 8);
}

// The window of the scanner's sensor origin, stored or the defaults of its type.
struct WindowDefaults {
  std::array<int16_t, 4> window;
  int16_t illumination;
  std::array<int16_t, 3> exposures;  // roll, preview, capture
  std::array<int16_t, 4> gains;
};

WindowDefaults defaultsOf(uint32_t type) {
  if (type == kType32) return {{88, 64, 3604, 2550}, 1000, {270, 270, 270}, {26, 18, 15, 26}};
  if (isType48(type)) return {{42, 146, 2500, 1500}, 1000, {750, 750, 480}, {8, 8, 8, 8}};
  return {{42, 146, 2500, 1500}, 1000, {81, 78, 49}, {8, 8, 8, 8}};
}

int16_t cap(uint32_t type, int32_t index) {
  return static_cast<int16_t>(deviceCapability(static_cast<int32_t>(type), index));
}

// Scaled width made even by adding one.
int16_t evenWidth(int32_t width) { return static_cast<int16_t>(width % 2 != 0 ? width + 1 : width); }

// Direct window placement on scanners whose hardware is 0.9 or later.
bool directPlacement(const ModelData& model) { return model.hardwareMajor != 0 || model.hardwareMinor >= 9; }

}  // namespace

CaptureState initialCaptureState(uint32_t deviceType) {
  CaptureState state;
  int32_t type = static_cast<int32_t>(deviceType);
  state.outputWindow = {0, 0, deviceCapability(type, 22), deviceCapability(type, 23)};
  return state;
}

ScanDevice::ScanDevice(uint32_t type, const platform::DeviceClock& deviceClock)
    : deviceType(type), clock(deviceClock), captureState(initialCaptureState(type)), decision(deviceClock) {
  decision.setRollDetector(detectRollFinger);
}

ScanDevice::ScanDevice(uint32_t type, const std::string& path, const platform::DeviceClock& deviceClock,
                       ScannerTransport& deviceTransport)
    : ScanDevice(type, deviceClock) {
  transport = &deviceTransport;
  devicePath = path.substr(0, kDevicePathSize - 1);
  preview.reset(createPreview(deviceClock));
  acquisitionThread_ = std::thread(&ScanDevice::captureThread, this);
  processingThread_ = std::thread(&ScanDevice::frameProcessingThread, this);
}

ScanDevice::~ScanDevice() {
  // Never destroyed under a running thread: a stop that the bounded wait did not see is waited
  // for here.
  if (acquisitionThread_.joinable() || processingThread_.joinable()) {
    quitAcquisition.store(quitAcquisition.load() == 2 ? 2u : 1u);
    quitProcessing.store(quitProcessing.load() == 2 ? 2u : 1u);
    acquisitionStart.release();
    processingStart.release();
    if (acquisitionThread_.joinable()) acquisitionThread_.join();
    if (processingThread_.joinable()) processingThread_.join();
  }
}

bool ScanDevice::shutdownThreads(int64_t longestWaitMs) {
  {
    std::lock_guard<std::recursive_mutex> hold(deviceLock);
    quitProcessing.store(1);
    quitAcquisition.store(1);
    capturing = false;
    processingStart.release();
    captureState.acquisitionState = 0;
    acquisitionStart.release();
  }
  if (!acquisitionThread_.joinable() && !processingThread_.joinable()) return true;
  int64_t deadline = clock.deadlineAfterMs(longestWaitMs);
  while (quitAcquisition.load() != 2 || quitProcessing.load() != 2) {
    if (clock.counter() >= deadline) return false;
    clock.sleepUntil(std::min(deadline, clock.deadlineAfterMs(kStopPollMs)));
  }
  return true;
}

bool ScanDevice::openDevice() {
  if (opened) closeDevice();
  if (transport == nullptr || transport->openPipes(devicePath, pipeA, pipeB) != kOk) return false;
  if (deviceType == kType50) {
    std::array<uint8_t, kDeviceInfo50Bytes> info{};
    if (readDeviceInfo50(*this, info) != kOk) return false;
    // The serial block as hexadecimal digits behind the information block; its low 32 bits.
    uint64_t serial = 0;
    for (std::size_t i = 32; i < info.size() && info[i] != 0; ++i) {
      char c = static_cast<char>(info[i]);
      serial = serial << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    modelData.serialNumber = static_cast<uint32_t>(serial);
  }
  if (readModelData() != kOk) {
    opened = false;
    return false;
  }
  opened = true;
  if (deviceType == kType32 || deviceType == kType50 ||
      ((deviceType <= 1 || deviceType == 16 || deviceType == 17) && modelData.modelCode == 7)) {
    sensorClass = 1;
  } else if (isType48(deviceType)) {
    sensorClass = 2;
  } else {
    sensorClass = 0;
  }
  // Failures from here on leave the scanner open: a capture reports them again.
  const auto& window = modelData.sensorWindow;
  if (deviceType == kType32 && directPlacement(modelData)) {
    writeGains32(*this);
    warmUpFrame();
  } else if (isType48(deviceType)) {
    if (std::any_of(modelData.gain.begin(), modelData.gain.end(), [](int16_t g) { return g != 8; })) {
      writeGains48(*this);
    }
    buildTables1600(window[2], window[3], correctionTables);
  } else if (deviceType == kType50) {
    initRegisters50(*this);
    buildTables500(window[2], window[3], correctionTables);
  }
  setSensor(*this, true);
  if (!calibrated) {
    clock.sleepUntil(clock.deadlineAfterMs(kCalibrationPauseMs));
    calibrate();
  }
  setSensor(*this, false);
  return opened;
}

void ScanDevice::closeDevice() {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  if (opened) {
    pipeA.reset();
    pipeB.reset();
    captureState = initialCaptureState(deviceType);
    capturing = false;
    abortRequested = false;
    frameKind = kFrameNone;
    sensorClass = 0;
  }
  opened = false;
}

int32_t ScanDevice::readModelData() {
  ModelData& model = modelData;
  if (deviceType == kType50) {
    std::vector<uint8_t> record(kModelRecordBytes);
    int32_t result = readModelRecord(*this, record);
    if (result != kOk) return result;
    model.hardwareMajor = record[18];
    model.hardwareMinor = record[19];
    model.modelCode = record[36];
    for (int i = 0; i < 4; ++i) model.geometry50Window[i] = read16(record, 48 + 2 * i);
    model.sensorWindow = {read16(record, 56), read16(record, 58), static_cast<int16_t>(2 * read16(record, 60)),
                          static_cast<int16_t>(2 * read16(record, 62))};
    model.exposureRoll = model.exposureRollCopy = read16(record, 64);
    model.exposurePreview = model.exposurePreviewCopy = read16(record, 66);
    model.exposureCapture = model.exposureCaptureCopy = read16(record, 68);
    for (int i = 0; i < 4; ++i) model.gain[i] = model.gainCopy[i] = read16(record, 70 + 2 * i);
    model.illumination = read16(record, 80);
    for (int i = 0; i < 5; ++i) {
      model.geometry50Second[i] = read16(record, 96 + 2 * i);
      model.geometry50Third[i] = static_cast<int16_t>(read16(record, 112 + 2 * i) - model.geometry50Second[i]);
    }
    if (model.modelCode == 255) model.modelCode = static_cast<uint8_t>(deviceType);
  } else {
    std::vector<uint8_t> page(kConfigPageBytes);
    uint32_t status = 0;
    int32_t result = readConfigPage(*this, 0, page, status);
    if (result != kOk) return result;
    std::array<int16_t, 4> window{read16(page, 288), read16(page, 290), read16(page, 292), read16(page, 294)};
    WindowDefaults values = defaultsOf(deviceType);
    if (std::none_of(window.begin(), window.end(), [](int16_t v) { return v == kMissing; })) {
      values.window = window;
      values.exposures = {read16(page, 320), read16(page, 322), read16(page, 324)};
      for (int i = 0; i < 4; ++i) values.gains[i] = read16(page, 326 + 2 * i);
      values.illumination = read16(page, 352);
    }
    model.sensorWindow = values.window;
    model.illumination = values.illumination;
    model.exposureRoll = model.exposureRollCopy = values.exposures[0];
    model.exposurePreview = model.exposurePreviewCopy = values.exposures[1];
    model.exposureCapture = model.exposureCaptureCopy = values.exposures[2];
    model.gain = model.gainCopy = values.gains;

    const auto& s = model.sensorWindow;
    int16_t rollWidth = evenWidth(s[2] * deviceCapability(deviceType, 38) / deviceCapability(deviceType, 40));
    int16_t rollHeight = cap(deviceType, 39);
    int32_t rollX = s[0] + (s[2] - rollWidth) / 2;
    int32_t rollY = s[1] + deviceCapability(deviceType, 41) - rollHeight;
    if (deviceType == kType32) {
      rollX &= ~7;
      rollY &= ~1;
    }
    model.rollWindow = {static_cast<int16_t>(rollX), static_cast<int16_t>(rollY), rollWidth, rollHeight};

    model.hardwareMajor = page[258];
    model.hardwareMinor = page[259];
    model.modelCode = page[276];
    std::vector<uint8_t> info(kInfoBlockBytes);
    result = readInfoBlock(*this, info);
    if (result != kOk) return result;
    model.serialNumber = static_cast<uint32_t>(info[0] | info[1] << 8 | info[2] << 16) | static_cast<uint32_t>(info[3])
                                                                                             << 24;
    if (model.modelCode == 255) model.modelCode = static_cast<uint8_t>(deviceType);

    if (deviceType == kType32) {
      bool early = model.hardwareMajor == 0 || (model.hardwareMajor == 1 && model.hardwareMinor <= 1);
      struct Step {
        int widthCap, heightCap, low, high;
        ModeWindow* target;
      };
      const Step steps[3] = {{28, 29, 4, 14, &model.modeWindowSingle},
                             {26, 27, 2, 7, &model.modeWindowDouble},
                             {24, 25, 1, 3, &model.modeWindowFour}};
      for (const Step& step : steps) {
        int16_t width =
            evenWidth(s[2] * deviceCapability(deviceType, step.widthCap) / deviceCapability(deviceType, 40));
        int16_t height = cap(deviceType, step.heightCap);
        int32_t x = (s[0] + (s[2] - width) / 2) & ~7;
        int32_t y = (s[1] + deviceCapability(deviceType, 41) - height) & ~1;
        *step.target = {static_cast<int16_t>(x), static_cast<int16_t>(y), width, height,
                        static_cast<int16_t>(model.exposurePreview + (early ? step.low : step.high))};
      }
    } else {
      ModeWindow same{s[0], s[1], s[2], s[3], model.exposurePreview};
      model.modeWindowSingle = model.modeWindowDouble = model.modeWindowFour = same;
    }
    if (isType48(deviceType)) {
      model.sensorWindow = {static_cast<int16_t>(s[0] - 6), static_cast<int16_t>(s[1] - 6),
                            static_cast<int16_t>(s[2] + 12), static_cast<int16_t>(s[3] + 12)};
    }
  }
  model.modelDataValid = true;
  return kOk;
}

int32_t ScanDevice::windowWidth() const {
  return modelData.modelDataValid ? modelData.sensorWindow[2] : deviceCapability(deviceType, 6);
}

int32_t ScanDevice::windowHeight() const {
  return modelData.modelDataValid ? modelData.sensorWindow[3] : deviceCapability(deviceType, 7);
}

int32_t ScanDevice::readWindowFrame(imaging::GreyImage& frame) {
  // The type-50 scanner always sends its whole block, whatever the window.
  std::size_t bytes = static_cast<std::size_t>(std::max(windowWidth(), 1)) * std::max(windowHeight(), 1);
  if (deviceType == kType50) bytes = std::max(bytes, kFrame50Bytes);
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(bytes);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  int32_t width = 0, height = 0;
  int32_t result = readCaptureFrame(*this, buffer, width, height);
  if (result != kOk) return result;
  if (width < 1 || height < 1 || static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > bytes) {
    return kReadFailed;
  }
  // The frame takes the buffer it was read into, rather than a copy of its pixels.
  buffer.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  frame = imaging::GreyImage();
  frame.width = width;
  frame.height = height;
  frame.pixels = std::move(buffer);
  return kOk;
}

int32_t ScanDevice::warmUpFrame() {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  int32_t result = setFrameKind(kFrameCapture, captureState.modeIndex, false);
  if (result != kOk) return result;
  imaging::GreyImage discarded;
  return readWindowFrame(discarded);
}

int32_t ScanDevice::setFrameKind(int32_t kind, int32_t modeIndex, bool takeLock) {
  std::unique_lock<std::recursive_mutex> hold(deviceLock, std::defer_lock);
  if (takeLock) hold.lock();
  const ModelData& m = modelData;
  const int16_t c0 = cap(deviceType, 0), c1 = cap(deviceType, 1), c2 = cap(deviceType, 2), c3 = cap(deviceType, 3);
  const auto& s = m.sensorWindow;
  const auto& r = m.rollWindow;
  bool is32 = deviceType == kType32;
  bool is48 = isType48(deviceType);
  bool early48 = m.hardwareMajor == 0 && m.hardwareMinor == 9;
  uint32_t opcode = 0;
  int32_t x = 0, y = 0, width = 0, height = 0, depth = 0, exposure = 0;
  uint32_t flags = 0;
  auto fromCapabilities = [&](int first) {
    x = cap(deviceType, first);
    y = cap(deviceType, first + 1);
    width = cap(deviceType, first + 2);
    height = cap(deviceType, first + 3);
    depth = cap(deviceType, first + 4);
    exposure = cap(deviceType, first + 5);
  };
  switch (kind) {
    case kFramePreview:
    case kFrameCapture: {
      bool preview = kind == kFramePreview;
      opcode = preview ? kOpPreviewWindow : kOpCaptureWindow;
      flags = preview ? kPreviewFlags : 0;
      if (!m.modelDataValid) {
        fromCapabilities(preview ? 10 : 4);
        break;
      }
      depth = cap(deviceType, preview ? 14 : 8);
      ModeWindow w{s[0], s[1], s[2], s[3], preview ? m.exposurePreview : m.exposureCapture};
      if (preview && is32) {
        if (modeIndex == 1) w = m.modeWindowSingle;
        if (modeIndex == 2) w = m.modeWindowDouble;
        if (modeIndex == 3 || modeIndex == 4 || modeIndex == 9) w = m.modeWindowFour;
      }
      width = w.width;
      height = w.height;
      exposure = w.exposure;
      if (preview && is32) {
        x = c2 + w.x;
        y = directPlacement(m) ? c3 + w.y : c3 + c1 - (s[1] + w.height);
      } else if (is48) {
        x = early48 ? c2 + s[0] : c2 + c0 - (s[0] + s[2]);
        y = early48 ? c3 + s[1] : c3 + c1 - (s[1] + s[3]);
      } else {
        x = c2 + s[0];
        y = is32 && !preview && directPlacement(m) ? c3 + s[1] : c3 + c1 - (s[1] + s[3]);
      }
      break;
    }
    case kFrameRoll:
    case kFrameTallRoll: {
      opcode = kOpRollWindow;
      int32_t extra = kind == kFrameTallRoll ? 50 : 0;
      if (!m.modelDataValid) {
        fromCapabilities(16);
        height += extra;
        break;
      }
      width = r[2];
      height = r[3] + extra;
      depth = cap(deviceType, 20);
      exposure = m.exposureRoll;
      if (is32) {
        x = c2 + r[0];
        y = directPlacement(m) ? c3 + r[1] - extra : c3 + c1 - (s[1] + r[3]);
      } else if (is48) {
        x = early48 ? c2 + r[0] : c2 + c0 - (s[0] + s[2] - (s[2] - r[2]) / 2);
        y = early48 ? c3 + r[1] : c3 + c1 - (s[1] + s[3]);
      } else {
        x = c2 + r[0];
        y = c3 + c1 - (s[1] + s[3]);
      }
      break;
    }
    case kFrameSensor:
    case kFrameHalfSensor: {
      bool half = kind == kFrameHalfSensor;
      opcode = half ? kOpPreviewWindow : kOpCaptureWindow;
      flags = half ? kPreviewFlags : 0;
      x = c2;
      y = c3;
      width = c0;
      height = c1;
      depth = cap(deviceType, 8);
      exposure = half ? m.exposurePreview : m.exposureCapture;
      break;
    }
    default:
      return kInvalidParameter;
  }
  int32_t result = sendWindowCommand(*this, opcode, static_cast<int16_t>(y), static_cast<int16_t>(x),
                                     static_cast<int16_t>(width), static_cast<int16_t>(height),
                                     static_cast<int16_t>(depth), static_cast<uint32_t>(exposure), flags);
  if (result != kOk) return result;
  frameKind = kind;
  if (kind == kFrameSensor) modelData.sensorWindow = {0, 0, c0, c1};
  if (kind == kFrameHalfSensor) modelData.rollWindow = {c2, c3, c0, c1};
  return kOk;
}

void ScanDevice::setSounds(int32_t start, int32_t success, int32_t failure) {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  captureState.soundStart = static_cast<uint32_t>(start - 1);
  captureState.soundSuccess = static_cast<uint32_t>(success - 1);
  captureState.soundFailure = static_cast<uint32_t>(failure - 1);
}

}  // namespace wx_sdk
