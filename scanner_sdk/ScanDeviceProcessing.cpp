// The capture processing thread: it corrects and filters the frames the acquisition thread queues,
// feeds the preview callback, asks the capture decision when to take the capture frame, finishes
// the captured image and delivers it, and ends a capture by its time-out or an abort.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "scanner_sdk/ContrastCurves.h"
#include "scanner_sdk/DeviceCapability.h"
#include "scanner_sdk/FrameFilters.h"
#include "scanner_sdk/HostBeeper.h"
#include "scanner_sdk/Remap.h"
#include "scanner_sdk/ScanDevice.h"
#include "scanner_sdk/ScannerCommands.h"

namespace wx_sdk {

namespace {

constexpr uint32_t kType32 = 32;
constexpr uint32_t kType50 = 50;
constexpr int64_t kEmptyQueueWaitMs = 50;
constexpr int64_t kFramePauseMs = 1;
constexpr uint32_t kCaptureBeepHz = 2000, kCaptureBeepMs = 80;
constexpr int32_t kRollExtraRows = 50;
constexpr int kRollWaitSkippedRows = 250;
constexpr int32_t kSoundStart = 0, kSoundSuccess = 1, kSoundFailure = 2;

bool isType48(uint32_t type) { return type == 48 || type == 49; }
// The types whose decision looks at a part of the frame only.
bool judgesPart(uint32_t type) { return type == 0 || type == 1 || isType48(type); }

int32_t cap(uint32_t type, int index) { return deviceCapability(static_cast<int32_t>(type), index); }

// The filters work on imaging::GreyImage: a frame lends its pixels for one pass, without a copy.
class FrameLoan {
 public:
  explicit FrameLoan(Frame& frame) : frame_(frame), size_(frame.pixels.size()) {
    image.width = frame.width;
    image.height = frame.height;
    image.pixels.swap(frame.pixels);
    image.pixels.resize(image.PixelCount());
  }
  ~FrameLoan() {
    image.pixels.resize(std::max(size_, image.pixels.size()));
    frame_.pixels.swap(image.pixels);
  }
  FrameLoan(const FrameLoan&) = delete;
  FrameLoan& operator=(const FrameLoan&) = delete;

  imaging::GreyImage image;

 private:
  Frame& frame_;
  std::size_t size_;
};

// `part` centred in `target`, which keeps its size; what it does not cover is white.
void placeCentred(const imaging::GreyImage& part, imaging::GreyImage& target) {
  std::fill(target.pixels.begin(), target.pixels.end(), 255);
  int dx = (target.width - part.width) / 2, dy = (target.height - part.height) / 2;
  for (int y = 0; y < target.height; ++y) {
    int from = y - dy;
    if (from < 0 || from >= part.height) continue;
    int x0 = std::max(0, dx), x1 = std::min(target.width, dx + part.width);
    if (x1 > x0) std::memcpy(target.Row(y) + x0, part.Row(from) + (x0 - dx), static_cast<std::size_t>(x1 - x0));
  }
}

// The rows resampled to the target's width by cubic convolution, centred in the target.
void resampleInto(const imaging::GreyImage& source, imaging::GreyImage& target) {
  imaging::GreyImage rows =
      resizeImage(source, target.width, static_cast<float>(source.width) / static_cast<float>(target.width));
  placeCentred(rows, target);
}

// `source` brought to the target's size.
void toSizeOf(const imaging::GreyImage& source, imaging::GreyImage& target) {
  if (source.width == target.width && source.height == target.height) {
    target = source;
  } else {
    scaleImage(source, target, ScaleInterpolation::linear);
  }
}

// The part of `frame` at (x, y) of that size, or the whole frame where the part does not fit.
const imaging::GreyImage& partOf(const imaging::GreyImage& frame, int x, int y, int width, int height,
                                 imaging::GreyImage& part) {
  return cropImage(frame, x, y, width, height, part) == kCropDone ? part : frame;
}

}  // namespace

struct ScanDevice::FrameContext {
  CaptureState state;
  ModelData model;
  int32_t frameKind = kFrameNone;
  PreviewCallback preview = nullptr;
  bool automaticContrast = false;
  uint32_t lfdLevel = 0;
  bool calibrated = false;
  int32_t backgroundLevel = 0;
  int32_t secondaryLevel = 0;
  bool usePrimaryLevel = true;
};

ScanDevice::FrameContext ScanDevice::frameContext() {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  if (captureState.restartDecision) {
    decision.clearStep();
    captureState.restartDecision = false;
  }
  FrameContext context;
  context.state = captureState;
  context.model = modelData;
  context.frameKind = frameKind;
  context.preview = previewCallback;
  context.automaticContrast = automaticContrast;
  context.lfdLevel = lfdLevel;
  context.calibrated = calibrated;
  context.backgroundLevel = backgroundLevel;
  context.secondaryLevel = secondaryLevel;
  context.usePrimaryLevel = usePrimaryLevel;
  return context;
}

void ScanDevice::frameProcessingThread() {
  fakeFingerDetector.clearHistory();
  while (quitProcessing.load() != 1) {
    processingStart.wait();
    if (quitProcessing.load() == 1) break;
    FramePool& pool = frames_->pool;
    FrameQueue& queue = frames_->fullFrames;
    decision.clearCounters();
    decision.reset();
    while (capturing.load()) {
      if (captureExpired()) break;
      Frame* frame = nullptr;
      if (queue.takeFromQueue(frame) != kOk) {
        queue.waitPushed(clock, kEmptyQueueWaitMs);
        continue;
      }
      processFrame(*frame);
      pool.giveBackFrame(frame);
      clock.sleepUntil(clock.deadlineAfterMs(kFramePauseMs));
    }
    park(processingBusy_);
  }
  quitProcessing.store(2);
}

bool ScanDevice::captureExpired() {
  int32_t timeoutMs = 0;
  uint64_t start = 0;
  {
    std::lock_guard<std::mutex> hold(captureClockLock_);
    timeoutMs = captureState.timeoutMs;
    start = captureState.startTicks;
  }
  // Every type ends by its time-out, so that an asynchronous capture cannot wait for ever.
  bool expired = timeoutMs > 0 && clock.ticksToMs(clock.counter() - static_cast<int64_t>(start)) > timeoutMs;
  bool aborted = abortRequested.load();
  bool lost = deviceLost_.load();
  if (!expired && !aborted && !lost) return false;
  windDownTransfers();
  if (lost) {
    deliver(kDeviceGone, nullptr, 0, 0);
  } else if (expired) {
    // The result first: a frame read that hangs holds the pipes, and the sound waits for them.
    deliver(kCaptureTimedOut, nullptr, 0, 0);
    sound(kSoundFailure);
  } else {
    deliver(kCaptureAborted, nullptr, 0, 0);
  }
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  endCapture(false, false);
  return true;
}

void ScanDevice::processFrame(Frame& frame) {
  FrameContext context = frameContext();
  uint32_t state = context.state.acquisitionState;
  bool captureFrame = frame.captureFrameFlag != 0;
  frame.rolledFlag = 0;
  FrameLoan loan(frame);
  imaging::GreyImage& image = loan.image;
  if (state == kAcquisitionRollWait) {
    stillFrames = 0;
  } else if (state == kAcquisitionRolling) {
    // Counted from the roll's second frame on, so that a finger lying still before the roll engine
    // starts ends the capture too; the roll branch starts the count again with the engine.
    stillFrames = rollThumbnail.compare(image) == kRollStill ? stillFrames + 1 : 0;
    rollThumbnail.store(image);
  }
  if (context.calibrated) correctFrame(context, image, captureFrame);
  // The frame as corrected, before the filters: the unfiltered image of the decision.
  imaging::GreyImage copy = image;
  filterFrame(context, image);
  if ((state == kAcquisitionPreview || state == kAcquisitionRollWait) && context.preview != nullptr) {
    sendPreview(context, image);
  }
  if (state == kAcquisitionRolling) {
    rollFrame(context.state, context.frameKind, context.preview, image, copy);
  } else if (!captureFrame) {
    decideOnFrame(context, image, copy);
  } else {
    finishCapture(context, image, copy);
  }
  if (deviceType == kType50) {
    fakeFingerDetector.addFrame(image, frame.frameStatistics[0], context.model.geometry50Third);
  }
  feedPreview(image, context.state);
}

void ScanDevice::correctFrame(const FrameContext& context, imaging::GreyImage& frame, bool captureFrame) {
  const int32_t kind = context.frameKind;
  const auto& s = context.model.sensorWindow;
  const auto& r = context.model.rollWindow;
  const int32_t type = static_cast<int32_t>(deviceType);
  if (kind == kFrameSensor || kind == kFrameHalfSensor) return;
  if (kind == kFrameRoll || kind == kFrameTallRoll) {
    if (s[2] == cap(deviceType, 0)) return;
    int x0 = r[0] - s[0];
    int y0 = r[1] - s[1] - (kind == kFrameTallRoll ? kRollExtraRows : 0) + (deviceType == 48 ? 6 : 0);
    int level = context.usePrimaryLevel ? context.backgroundLevel : context.secondaryLevel;
    flatFieldCorrect(kind, type, frame, referenceImage, x0, y0, level);
    return;
  }
  if (deviceType == kType32 && kind != kFrameCapture) {
    int32_t width = context.state.outputWindow[2];
    const ModeWindow* window = width == cap(deviceType, 28)   ? &context.model.modeWindowSingle
                               : width == cap(deviceType, 26) ? &context.model.modeWindowDouble
                               : width == cap(deviceType, 24) ? &context.model.modeWindowFour
                                                              : nullptr;
    if (window != nullptr) {
      flatFieldCorrect(kFlatBinned, type, frame, referenceImage, window->x - s[0], window->y - s[1],
                       context.backgroundLevel);
    } else {
      flatFieldCorrect(kind, type, frame, referenceImage, 0, 0, context.backgroundLevel);
    }
    return;
  }
  int32_t correction = captureFrame ? kind : deviceType == kType50 ? kFlatSameSize : kFlatHalfSize;
  flatFieldCorrect(correction, type, frame, referenceImage, 0, 0, context.backgroundLevel);
}

void ScanDevice::filterFrame(const FrameContext& context, imaging::GreyImage& frame) {
  const int32_t kind = context.frameKind;
  if (kind == kFrameSensor || kind == kFrameHalfSensor) return;
  if ((kind == kFrameRoll || kind == kFrameTallRoll) && context.model.sensorWindow[2] == cap(deviceType, 0)) return;
  // The type-50 frames take the same curve: their generation's window of the background level.
  contrastCurveByLevel(kind, static_cast<int>(sensorClass), context.backgroundLevel, frame,
                       context.state.effectiveContrast);
}

void ScanDevice::sendPreview(const FrameContext& context, const imaging::GreyImage& frame) {
  const int32_t kind = context.frameKind;
  int32_t width = cap(deviceType, 22) / 2, height = cap(deviceType, 23) / 2;
  if (deviceType == kType50) {
    width = cap(deviceType, 22), height = cap(deviceType, 23);
  } else if (kind == kFrameRoll || kind == kFrameTallRoll) {
    width = cap(deviceType, 30);
    height = cap(deviceType, 31) + (kind == kFrameTallRoll ? kRollExtraRows : 0);
  } else if (kind == kFrameSensor) {
    width = cap(deviceType, 0), height = cap(deviceType, 1);
  } else if (kind == kFrameHalfSensor) {
    width = cap(deviceType, 0) / 2, height = cap(deviceType, 1) / 2;
  } else if (deviceType == kType32 && kind != kFrameCapture) {
    int32_t output = context.state.outputWindow[2];
    for (int first : {28, 26, 24}) {
      if (output == cap(deviceType, first)) {
        width = cap(deviceType, first) / 2, height = cap(deviceType, first + 1) / 2;
        break;
      }
    }
  }
  imaging::GreyImage scaled(width, height);
  if (!scaleImage(frame, scaled, ScaleInterpolation::linear)) return;
  auto* buffer = static_cast<uint8_t*>(std::calloc(scaled.pixels.size(), 1));
  if (buffer == nullptr) return;
  std::memcpy(buffer, scaled.pixels.data(), scaled.pixels.size());
  context.preview(static_cast<int32_t>(callbackHandle.load()), 0, buffer, width, height);
}

void ScanDevice::decideOnFrame(const FrameContext& context, const imaging::GreyImage& frame,
                               const imaging::GreyImage& copy) {
  const CaptureState& c = context.state;
  DecisionSettings settings;
  settings.deviceType = deviceType;
  settings.acquisitionState = c.acquisitionState;
  settings.captureOption = c.captureOption;
  settings.modeIndex = c.modeIndex;
  settings.autoContrast = c.autoContrast;
  settings.automaticContrast = context.automaticContrast;
  settings.decisionOption = c.decisionOption;
  settings.rollProfileValues = c.rollProfileValues;
  int32_t contrast = c.effectiveContrast;
  bool ready = false;
  imaging::GreyImage part, copyPart;
  if (!c.autoCapture) {
    if (c.acquisitionState == kAcquisitionPreview && c.autoContrast) decision.decide(settings, frame, copy, contrast);
  } else if (c.acquisitionState == kAcquisitionRollWait) {
    if (judgesPart(deviceType)) {
      int rows = frame.height - kRollWaitSkippedRows;
      ready = decision.decide(settings, partOf(frame, 0, kRollWaitSkippedRows, frame.width, rows, part),
                              partOf(copy, 0, kRollWaitSkippedRows, copy.width, rows, copyPart), contrast);
    } else {
      ready = decision.decide(settings, frame, copy, contrast);
    }
  } else if (c.acquisitionState == kAcquisitionPreview) {
    int x = 0, y = 0, width = frame.width, height = frame.height;
    if (judgesPart(deviceType) && c.modeIndex == 1) {
      width = cap(deviceType, 28) / 2, height = cap(deviceType, 29) / 2 - 100;
      x = frame.width / 2 - 200, y = frame.height / 2 + 100;
    } else if (judgesPart(deviceType) && c.modeIndex == 2) {
      width = cap(deviceType, 26) / 2, height = cap(deviceType, 27) / 2 - 100;
      x = frame.width / 2 - 225, y = frame.height / 2;
    }
    ready = decision.decide(settings, partOf(frame, x, y, width, height, part),
                            partOf(copy, x, y, width, height, copyPart), contrast);
  }
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  if (contrast != c.effectiveContrast) {
    captureState.effectiveContrast = contrast;
    fingerCheckContrast_ = contrast;
  }
  // A capture-now may have moved the state on meanwhile.
  if (!ready || captureState.acquisitionState != c.acquisitionState) return;
  decision.clearStep();
  captureState.rollFrames = 0;
  if (c.acquisitionState == kAcquisitionRollWait) {
    if (c.rollDirection != 3) playEventSound(*this, kSoundStart);
    captureState.acquisitionState = kAcquisitionRolling;
    restartCaptureClock();
    return;
  }
  // Without the capture window the capture frame would be a preview frame: the decision is asked
  // again instead.
  if (setFrameKind(kFrameCapture, c.modeIndex, false) != kOk) return;
  savedFrameKind = context.frameKind;
  captureState.acquisitionState = kAcquisitionCaptureFrame;
  captureState.captureFrameRequested = true;
  frames_->fullFrames.clearQueue(frames_->pool);
}

FinishingFilters ScanDevice::finishingFilters(const CaptureState& state) const {
  FinishingFilters filters;
  filters.autoContrast = state.autoContrast;
  filters.contrastLevel = state.contrastLevel;
  filters.advancedContrast = state.advancedContrast;
  filters.noiseReduction = state.noiseReduction;
  filters.noiseReductionLevel = state.noiseReductionLevel;
  filters.contrastEnhancement = state.contrastEnhancement;
  filters.sensorClass = static_cast<int32_t>(sensorClass);
  return filters;
}

void ScanDevice::finishCapture(const FrameContext& context, const imaging::GreyImage& frame,
                               const imaging::GreyImage& copy) {
  if (deviceType == kType50) {
    hostBeep(kCaptureBeepHz, kCaptureBeepMs);
  } else {
    sound(kSoundSuccess);
  }
  // The whole-sensor kinds deliver the sensor's frame as it came, at the whole sensor's size (which
  // their modes announce), with no output window cut out of it.
  const bool wholeSensor = context.state.startKind == kFrameSensor || context.state.startKind == kFrameHalfSensor;
  const int32_t width = cap(deviceType, wholeSensor ? 0 : 22), height = cap(deviceType, wholeSensor ? 1 : 23);
  imaging::GreyImage full(width, height);
  if (wholeSensor) {
    toSizeOf(frame, full);
  } else if (isType48(deviceType) || deviceType == kType50) {
    geometricCorrect(correctionTables, frame, RemapKernel::lanczos, false, full);
  } else {
    resampleInto(frame, full);
  }
  const FinishingFilters filters = finishingFilters(context.state);
  // The background filters compare the image with the frame before its filters, brought to the
  // same geometry; only they need it.
  const bool background = filters.noiseReduction || filters.advancedContrast;
  imaging::GreyImage fullCopy;
  if (background) {
    fullCopy = imaging::GreyImage(width, height);
    if (wholeSensor) {
      toSizeOf(copy, fullCopy);
    } else if (deviceType == kType50) {
      geometricCorrect(correctionTables, copy, RemapKernel::lanczos, false, fullCopy);
    } else {
      resampleInto(copy, fullCopy);
    }
  }
  const auto& w = context.state.outputWindow;
  const bool whole = wholeSensor || (w[2] == width && w[3] == height);
  imaging::GreyImage window, copyWindow;
  const imaging::GreyImage& image = whole ? full : partOf(full, w[0], w[1], w[2], w[3], window);
  const imaging::GreyImage& unfiltered =
      !background || whole ? fullCopy : partOf(fullCopy, w[0], w[1], w[2], w[3], copyWindow);
  imaging::GreyImage finished = image;
  applyFinishingFilters(filters, finished, unfiltered);
  int32_t code = kOk;
  // A type-50 finger is judged over the frames of its placement; with none recorded it is judged
  // fake.
  if (deviceType == kType50 && context.lfdLevel != kLfdOff && fakeFingerDetector.judge(context.lfdLevel) == kLfdFake) {
    code = kFakeFinger;
  }
  deliver(code, finished.pixels.data(), finished.width, finished.height);
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  endCapture(true, true);
}

void ScanDevice::sound(int32_t event) {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  playEventSound(*this, event);
}

void ScanDevice::deliver(int32_t code, const uint8_t* pixels, int32_t width, int32_t height) {
  ImageCallback callback = imageCallback.load();
  // Every delivery ends the capture.
  ending_ = true;
  if (callback != nullptr) callback(*this, code, pixels, width, height);
}

}  // namespace wx_sdk
