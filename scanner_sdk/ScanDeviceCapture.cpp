// Arming a capture, capture-now, the setters the capture threads read, and the frame acquisition
// thread: it reads frames while a capture is armed and hands them to the processing thread one at
// a time through the full-frame queue.

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/DebugOutput.h"
#include "scanner_sdk/ContrastCurves.h"
#include "scanner_sdk/DeviceCapability.h"
#include "scanner_sdk/FrameFilters.h"
#include "scanner_sdk/ScanDevice.h"
#include "scanner_sdk/ScannerCommands.h"
#include "scanner_sdk/ScannerProtocol.h"

namespace wx_sdk {

namespace {

constexpr uint32_t kType32 = 32;
constexpr uint32_t kType50 = 50;
constexpr int32_t kPoolFrames = 3;
constexpr int64_t kNoFrameWaitMs = 10;
constexpr int64_t kFailedRead50WaitMs = 100;
constexpr int64_t kFailedReadWaitMs = 50;
constexpr int64_t kFingerGoneWaitMs = 50;
constexpr int64_t kQueueFullWaitMs = 20;
// A capture frame narrower than the capture window comes from before the window took effect; it is
// read again, but not forever.
constexpr int kNarrowFrameRereads = 8;

int32_t windowFor(const ModelData& model, int32_t modeIndex, int component) {
  const auto& s = model.sensorWindow;
  ModeWindow w{s[0], s[1], s[2], s[3], 0};
  if (modeIndex == 1) w = model.modeWindowSingle;
  if (modeIndex == 2) w = model.modeWindowDouble;
  if (modeIndex == 3 || modeIndex == 4 || modeIndex == 9) w = model.modeWindowFour;
  return component == 0 ? w.x : component == 1 ? w.y : component == 2 ? w.width : w.height;
}

// Raises the calling thread above the others of the process as far as the process may: the lowest
// nice value it is allowed (the thread's own on Linux; -20 with the right to raise priorities,
// else the soft limit RLIMIT_NICE allows). It stays at its priority where none is allowed, and
// the trace says which.
void raiseOwnPriority() {
  const id_t self = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, self);
  if (errno == 0) {
    for (int nice = -20; nice < current; ++nice) {
      if (setpriority(PRIO_PROCESS, self, nice) == 0) {
        platform::OutputDebugString(("[captureThread] priority raised to nice " + std::to_string(nice)).c_str());
        return;
      }
    }
  }
  platform::OutputDebugString("[captureThread] the priority cannot be raised: going on at normal priority");
}

// The width a capture frame must have once the capture window is in effect.
int32_t captureWindowWidth(const ModelData& model, int32_t modeIndex) {
  if (model.modelCode == kType32) return windowFor(model, modeIndex, 2);
  return model.sensorWindow[2];
}

}  // namespace

void ScanDevice::park(bool& busy) {
  std::lock_guard<std::mutex> hold(parkLock_);
  busy = false;
  if (!acquisitionBusy_ && !processingBusy_) {
    std::lock_guard<std::mutex> clockHold(captureClockLock_);
    captureTransfersEnd_ = 0;
  }
  parked_.notify_all();
}

bool ScanDevice::waitThreadsParked(int64_t longestWaitMs) {
  std::unique_lock<std::mutex> hold(parkLock_);
  return clock.waitUntil(hold, parked_, clock.deadlineAfterMs(longestWaitMs),
                         [&] { return !acquisitionBusy_ && !processingBusy_; });
}

int64_t ScanDevice::endingCaptureWaitMs() const {
  // A capture that ended by its time-out may still have a frame read in flight.
  return chunkParameters(deviceType).readTimeoutMs + kThreadParkWaitMs;
}

bool ScanDevice::captureIdle() {
  std::lock_guard<std::mutex> hold(parkLock_);
  return !capturing.load() && !acquisitionBusy_ && !processingBusy_;
}

bool ScanDevice::captureRunning() {
  if (ending_.load() && !onProcessingThread()) {
    waitThreadsParked(endingCaptureWaitMs());
  }
  return capturing.load();
}

int32_t ScanDevice::startCapture(bool automatic, int32_t modeIndex, int32_t option, int32_t timeoutMs) {
  if (ending_.load() && !onProcessingThread()) {
    waitThreadsParked(endingCaptureWaitMs());
  }
  {
    std::lock_guard<std::recursive_mutex> hold(deviceLock);
    if (captureState.acquisitionState != kAcquisitionIdle) return kCaptureRunning;
  }
  // The frames of the last capture are given back only once both threads have left it.
  if (!waitThreadsParked(kThreadParkWaitMs)) return kCaptureRunning;
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  if (captureState.acquisitionState != kAcquisitionIdle) return kCaptureRunning;
  const auto& s = modelData.sensorWindow;
  const auto& r = modelData.rollWindow;
  int32_t width = 0, height = 0;
  uint32_t state = kAcquisitionIdle;
  switch (frameKind) {
    case kFramePreview:
    case kFrameSensor:
      width = s[2], height = s[3], state = kAcquisitionPreview;
      break;
    case kFrameCapture:
      width = s[2], height = s[3], state = kAcquisitionCaptureFrame;
      break;
    case kFrameRoll:
      width = r[2], height = r[3], state = kAcquisitionRollWait;
      break;
    case kFrameHalfSensor:
      width = r[2] / 2, height = r[3] / 2, state = kAcquisitionPreview;
      break;
    case kFrameTallRoll:
      width = r[2], height = r[3] + 50, state = kAcquisitionRollWait;
      break;
    default:
      return kCameraModeRefused;
  }
  try {
    if (!frames_) {
      frames_ = std::make_unique<CaptureFrames>(deviceType, width, height);
    } else {
      frames_->pool.resizePool(kPoolFrames, width, height);
    }
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  frames_->fullFrames.resizeQueue(1, frames_->pool);

  CaptureState& c = captureState;
  c.acquisitionState = state;
  c.startKind = frameKind;
  setCaptureClock(static_cast<uint64_t>(clock.counter()), timeoutMs);
  c.autoCapture = automatic;
  c.modeIndex = modeIndex;
  c.captureOption = option;
  c.rollFrames = 0;
  rolledCapture.resetDirection();
  rollThumbnail.clear();
  c.captureFrameRequested = false;
  c.restartDecision = true;
  if (!c.autoContrast) c.effectiveContrast = c.contrastLevel;
  fingerCheckContrast_ = c.effectiveContrast;
  capturing = true;
  ending_ = false;
  deviceLost_ = false;
  abortRequested = false;
  firstFrame = false;
  setSensor(*this, true);
  {
    std::lock_guard<std::mutex> parkHold(parkLock_);
    acquisitionBusy_ = processingBusy_ = true;
  }
  acquisitionStart.release();
  processingStart.release();
  return kOk;
}

int32_t ScanDevice::captureNow(int32_t timeoutMs) {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  CaptureState& c = captureState;
  switch (c.acquisitionState) {
    case kAcquisitionIdle:
      return kNoCaptureRunning;
    case kAcquisitionRollWait:
      c.acquisitionState = kAcquisitionRolling;
      rolledCapture.resetDirection();
      break;
    case kAcquisitionPreview: {
      int32_t kind = frameKind;
      int32_t result = setFrameKind(kFrameCapture, c.modeIndex, false);
      if (result != kOk) return result;
      savedFrameKind = kind;
      c.acquisitionState = kAcquisitionCaptureFrame;
      c.captureFrameRequested = true;
      // The next capture frame is the first one read through the capture window.
      if (frames_) frames_->fullFrames.clearQueue(frames_->pool);
      break;
    }
    case kAcquisitionCaptureFrame:
      c.captureFrameRequested = true;
      return kOk;
    default:
      return kOk;
  }
  c.rollFrames = 0;
  setCaptureClock(static_cast<uint64_t>(clock.counter()), timeoutMs);
  c.restartDecision = true;
  return kOk;
}

void ScanDevice::setImageCallback(ImageCallback callback) { imageCallback = callback; }

void ScanDevice::setCaptureClock(uint64_t startTicks, int32_t timeoutMs) {
  std::lock_guard<std::mutex> hold(captureClockLock_);
  captureState.startTicks = startTicks;
  captureState.timeoutMs = timeoutMs;
  captureTransfersEnd_ = timeoutMs > 0 ? static_cast<int64_t>(startTicks) + timeoutMs * clock.frequency() / 1000 : 0;
}

void ScanDevice::windDownTransfers() {
  std::lock_guard<std::mutex> hold(captureClockLock_);
  if (captureTransfersEnd_ != 0) captureTransfersEnd_ = clock.deadlineAfterMs(kWindDownMs);
}

void ScanDevice::restartCaptureClock() {
  setCaptureClock(static_cast<uint64_t>(clock.counter()), captureState.timeoutMs);
}

void ScanDevice::setPreviewCallback(PreviewCallback callback) {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  previewCallback = callback;
}

void ScanDevice::setRollOptions(int32_t direction, int32_t profile) {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  captureState.rollDirection = direction;
  captureState.rollProfile = profile;
  captureState.rollProfileValues = profile == 2 || profile == 3 ? std::array<int32_t, 5>{230, 190, 23, 75, 92}
                                                                : std::array<int32_t, 5>{230, 209, 20, 67, 82};
}

int32_t ScanDevice::setOutputWindow(int32_t x, int32_t y, int32_t width, int32_t height) {
  int32_t type = static_cast<int32_t>(deviceType);
  if (x < 0 || y < 0 || width < 1 || height < 1 || x + width > deviceCapability(type, 22) ||
      y + height > deviceCapability(type, 23)) {
    return kInvalidParameter;
  }
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  captureState.outputWindow = {x, y, width, height};
  return kOk;
}

void ScanDevice::setAutomaticContrast(bool on) {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  automaticContrast = on;
}

void ScanDevice::endCapture(bool keepModeIndex, bool sensorOff) {
  if (sensorOff) setSensor(*this, false);
  CaptureState fresh = initialCaptureState(deviceType);
  CaptureState& c = captureState;
  int32_t modeIndex = keepModeIndex ? c.modeIndex : fresh.modeIndex;
  c.acquisitionState = kAcquisitionIdle;
  c.autoCapture = false;
  c.rollFrames = 0;
  c.captureFrameRequested = false;
  {
    std::lock_guard<std::mutex> hold(captureClockLock_);
    c.startTicks = 0;
    c.timeoutMs = 0;
  }
  windDownTransfers();
  c.effectiveContrast = 0;
  c.restartDecision = false;
  c.modeIndex = modeIndex;
  c.outputWindow = fresh.outputWindow;
  capturing = false;
}

int32_t ScanDevice::getSingleFrame(Frame& frame, bool takeLock) {
  std::unique_lock<std::recursive_mutex> hold(deviceLock, std::defer_lock);
  if (takeLock) hold.lock();
  using Reader = int32_t (*)(ScanDevice&, std::span<uint8_t>, int32_t&, int32_t&);
  Reader reader = nullptr;
  switch (frameKind) {
    case kFramePreview:
      reader = readPreviewFrame;
      break;
    case kFrameCapture:
      reader = readCaptureFrame;
      break;
    case kFrameRoll:
    case kFrameTallRoll:
      reader = readRollFrame;
      break;
    case kFrameSensor:
      reader = readSensorFrame;
      break;
    case kFrameHalfSensor:
      reader = readHalfSensorFrame;
      break;
    default:
      return kInvalidParameter;
  }
  int32_t width = 0, height = 0;
  int32_t result = reader(*this, frame.pixels, width, height);
  if (result != kOk) return result;
  if (width < 1 || height < 1 ||
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > frame.pixels.size()) {
    return kReadFailed;
  }
  frame.width = width;
  frame.height = height;
  return kOk;
}

bool ScanDevice::fingerStillThere(const Frame& frame, int32_t kind, int32_t mode) {
  int32_t level = backgroundLevel;
  imaging::GreyImage image(frame.pixels.data(), frame.width, frame.height);
  if (deviceType == kType32) {
    if (mode == 1 || mode == 2 || mode == 3 || mode == 4 || mode == 9) {
      int32_t x = windowFor(modelData, mode, 0) - modelData.sensorWindow[0];
      int32_t y = windowFor(modelData, mode, 1) - modelData.sensorWindow[1];
      imaging::GreyImage window;
      if (cropImage(image, x, y, windowFor(modelData, mode, 2), windowFor(modelData, mode, 3), window) == kCropDone) {
        if (calibrated)
          flatFieldCorrect(kFlatWindow, static_cast<int32_t>(deviceType), window, referenceImage, x, y, level);
        image = std::move(window);
      }
    } else if (calibrated) {
      flatFieldCorrect(kind, static_cast<int32_t>(deviceType), image, referenceImage, 0, 0, level);
    }
  } else if (calibrated) {
    flatFieldCorrect(deviceType == kType50 ? kFlatSameSize : kind, static_cast<int32_t>(deviceType), image,
                     referenceImage, 0, 0, level);
  }
  contrastCurveByLevel(kind, static_cast<int>(sensorClass), level, image, fingerCheckContrast_.load());
  // Every second pixel of every second row: the half-size image of the window.
  int64_t dark = 0;
  for (int y = 0; y < image.height; y += 2) {
    const uint8_t* row = image.Row(y);
    for (int x = 0; x < image.width; x += 2) dark += row[x] < level ? 1 : 0;
  }
  return dark >= static_cast<int64_t>(frame.height / 2) * frame.width / 400;
}

bool ScanDevice::scannerLost(int32_t result, int failedReads, int64_t lastFrameTicks) {
  bool lost = result == kDeviceGone ||
              (failedReads >= kLostDeviceReads && clock.ticksToMs(clock.counter() - lastFrameTicks) >= kLostDeviceMs);
  if (!lost) return false;
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  deviceLost_ = true;
  captureState.acquisitionState = kAcquisitionIdle;
  return true;
}

void ScanDevice::captureThread() {
  // The type-50 scanner's frames are read as they come: its reads go before the other threads.
  if (deviceType == kType50) raiseOwnPriority();
  while (quitAcquisition.load() != 1) {
    acquisitionStart.wait();
    if (quitAcquisition.load() == 1) break;
    FramePool& pool = frames_->pool;
    FrameQueue& queue = frames_->fullFrames;
    int64_t lastFrameTicks = clock.counter();
    int failedReads = 0;
    for (;;) {
      std::unique_lock<std::recursive_mutex> hold(deviceLock);
      uint32_t state = captureState.acquisitionState;
      if (state == kAcquisitionIdle) break;
      bool asked = captureState.captureFrameRequested;
      bool automatic = captureState.autoCapture;
      Frame* frame = asked ? pool.captureFrame() : pool.takeFrame();
      if (frame == nullptr) {
        hold.unlock();
        clock.sleepUntil(clock.deadlineAfterMs(kNoFrameWaitMs));
        continue;
      }
      // The type-50 scanner sends its whole block whatever the window.
      if (deviceType == kType50 && frame->pixels.size() < kFrame50Bytes) frame->pixels.resize(kFrame50Bytes);
      int32_t result = getSingleFrame(*frame, false);
      if (deviceType == kType50) {
        if (result != kOk) {
          // The pause is taken without the lock, so that the processing thread can end the capture
          // by its time-out meanwhile.
          hold.unlock();
          pool.giveBackFrame(frame);
          if (scannerLost(result, ++failedReads, lastFrameTicks)) break;
          clock.sleepUntil(clock.deadlineAfterMs(kFailedRead50WaitMs));
          platform::OutputDebugString("[captureThread] When getSingleFrame fails... \n");
          continue;
        }
        for (std::size_t k = 0; k < 5; ++k) {
          frame->frameStatistics[0][k] = exposureStatistics[k];
          frame->frameStatistics[1][k] = modelData.geometry50Third[k];
        }
      } else if (state == kAcquisitionCaptureFrame && automatic) {
        int32_t wanted = captureWindowWidth(modelData, captureState.modeIndex);
        for (int reread = 0; result == kOk && frame->width < wanted; ++reread) {
          if (reread == kNarrowFrameRereads) {
            result = kReadFailed;
            break;
          }
          result = getSingleFrame(*frame, false);
        }
      }
      int32_t kind = frameKind;
      int32_t mode = captureState.modeIndex;
      hold.unlock();
      if (result != kOk) {
        pool.giveBackFrame(frame);
        if (scannerLost(result, ++failedReads, lastFrameTicks)) break;
        clock.sleepUntil(clock.deadlineAfterMs(kFailedReadWaitMs));
        continue;
      }
      failedReads = 0;
      lastFrameTicks = clock.counter();
      frame->captureFrameFlag = asked ? 1 : 0;
      if (kind == kFrameCapture && automatic) {
        if (!fingerStillThere(*frame, kind, mode)) {
          frame->captureFrameFlag = 0;
          hold.lock();
          if (captureState.acquisitionState == kAcquisitionCaptureFrame) {
            captureState.acquisitionState = kAcquisitionPreview;
            captureState.captureFrameRequested = false;
            setFrameKind(savedFrameKind, captureState.modeIndex, false);
          }
          hold.unlock();
          clock.sleepUntil(clock.deadlineAfterMs(kFingerGoneWaitMs));
          pool.giveBackFrame(frame);
          continue;
        }
        hold.lock();
        restartCaptureClock();
        hold.unlock();
      }
      bool queued = false;
      while (!queued) {
        queued = queue.putFrame(frame) == kOk;
        if (queued) break;
        queue.waitPopped(clock, kQueueFullWaitMs);
        hold.lock();
        uint32_t now = captureState.acquisitionState;
        hold.unlock();
        if (now == kAcquisitionIdle || now != state) break;
      }
      if (!queued) {
        pool.giveBackFrame(frame);
        continue;
      }
      if (asked) {
        hold.lock();
        captureState.acquisitionState = kAcquisitionIdle;
        hold.unlock();
      }
    }
    {
      std::lock_guard<std::recursive_mutex> hold(deviceLock);
      if (!capturing) setSensor(*this, false);
    }
    park(acquisitionBusy_);
  }
  quitAcquisition.store(2);
}

}  // namespace wx_sdk
