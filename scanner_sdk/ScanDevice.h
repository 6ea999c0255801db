#pragma once
// The object behind one opened scanner: the device type, the two pipes, the device lock that every
// command holds, the model data read at open, the calibration reference, the capture settings and
// state, and the two worker threads with their stop handshake.
//
// A record made with the (type, clock) constructor has no threads and no path: the command layer
// and its tests work on its pipes directly. The SDK makes its devices with the (type, path, clock,
// transport) constructor, which starts the threads.

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/DeviceClock.h"
#include "platform/SignalSemaphore.h"
#include "scanner_sdk/CaptureDecision.h"
#include "scanner_sdk/CorrectionTables.h"
#include "scanner_sdk/FakeFinger.h"
#include "scanner_sdk/FlatField.h"
#include "scanner_sdk/FramePool.h"
#include "scanner_sdk/FrameQueue.h"
#include "scanner_sdk/PreviewWindow.h"
#include "scanner_sdk/RollThumbnail.h"
#include "scanner_sdk/RolledCapture.h"
#include "scanner_sdk/ScannerTransport.h"

namespace wx_sdk {

// The longest wait of a capture start for the threads to leave the last capture.
inline constexpr int64_t kThreadParkWaitMs = 3000;
// A scanner whose every frame read has failed for this long, and at least kLostDeviceReads times
// in a row, is taken as lost.
inline constexpr int64_t kLostDeviceMs = 10'000;
inline constexpr int kLostDeviceReads = 3;
// The bus transfers that wind a capture down (its last sound, the sensor switched off) may run
// this long past its end.
inline constexpr int64_t kWindDownMs = 1000;

// A sound index of all ones plays nothing.
inline constexpr uint32_t kNoSound = 0xFFFFFFFF;

// Internal results of the device operations beside the command layer's (ScannerCodes.h).
enum DeviceCode : int32_t {
  kOutOfMemory = -11,         // a work buffer could not be allocated
  kCameraModeRefused = -112,  // no capture can run on the current frame kind
  kCaptureRunning = -113,     // a capture is already armed
  kNoCaptureRunning = -114,   // capture-now without an armed capture
  kSensorDirty = -120,        // the surface check found dirt
  kFingerOnSensor = -121,     // the surface check found a finger
  kLightTooStrong = -122,     // the empty sensor's background is out of range
  kLightStrongWarning = 122,  // self test: bright, but usable
  kCaptureTimedOut = -118,    // the capture's time-out passed without an image
  kCaptureAborted = -119,     // the capture was aborted
  kFakeFinger = 133,          // the image of a finger judged fake
};

// Frame kinds: the camera window the scanner delivers.
enum FrameKind : int32_t {
  kFrameNone = -1,
  kFramePreview = 0,
  kFrameCapture = 1,
  kFrameRoll = 2,
  kFrameSensor = 4,
  kFrameHalfSensor = 5,
  kFrameTallRoll = 7,
};

// The stage of an armed capture (`acquisitionState`).
enum AcquisitionState : uint32_t {
  kAcquisitionIdle = 0,
  kAcquisitionPreview = 1,
  kAcquisitionCaptureFrame = 2,  // the capture frame is asked for
  kAcquisitionRollWait = 3,
  kAcquisitionRolling = 4,
};

// The window of a camera mode: x, y, width, height and its exposure.
struct ModeWindow {
  int16_t x = 0, y = 0, width = 0, height = 0, exposure = 0;
};

// Read from the scanner's configuration record at open.
struct ModelData {
  bool modelDataValid = false;
  // Type 50 only: the record's values at 48-54, at 96-104, and those at 112-120 minus those at
  // 96-104.
  std::array<int16_t, 4> geometry50Window{};
  std::array<int16_t, 5> geometry50Second{};
  std::array<int16_t, 5> geometry50Third{};
  std::array<int16_t, 4> sensorWindow{};  // x, y, width, height
  std::array<int16_t, 4> rollWindow{};
  int16_t illumination = 0;
  // Each exposure and gain is followed by a copy of the value read.
  int16_t exposureRoll = 0, exposureRollCopy = 0;
  int16_t exposurePreview = 0, exposurePreviewCopy = 0;
  int16_t exposureCapture = 0, exposureCaptureCopy = 0;
  std::array<int16_t, 4> gain{};
  std::array<int16_t, 4> gainCopy{};
  ModeWindow modeWindowSingle, modeWindowDouble, modeWindowFour;
  uint8_t hardwareMajor = 0, hardwareMinor = 0;
  uint8_t modelCode = 0;
  // The scanner's serial number: type 50 the low 32 bits of its serial block, the other types the
  // first word of the information block.
  uint32_t serialNumber = 0;
};

struct CaptureState {
  uint32_t acquisitionState = 0;  // 0 idle, 1 preview, 2 capture frame asked, 3 roll wait, 4 rolling
  bool autoCapture = false;
  int32_t captureOption = 0;
  int32_t modeIndex = 4;
  int32_t rollFrames = 0;
  int32_t rollDirection = 2;
  int32_t rollProfile = 2;
  std::array<int32_t, 5> rollProfileValues{230, 190, 23, 75, 92};
  bool captureFrameRequested = false;
  // The frame kind the capture was armed with.
  int32_t startKind = -1;
  int32_t timeoutMs = 0;
  uint64_t startTicks = 0;
  std::array<int32_t, 4> outputWindow{};  // x, y, width, height
  // Scanner sounds of the three capture events.
  uint32_t soundStart = 0;
  uint32_t soundSuccess = 0;
  uint32_t soundFailure = 1;
  // Frame-processing settings.
  bool autoContrast = false;
  int32_t contrastLevel = 0;
  int32_t effectiveContrast = 0;
  bool contrastEnhancement = false;
  bool noiseReduction = false;
  bool advancedContrast = false;
  int32_t noiseReductionLevel = 100;
  // The setting behind the noise-reduction level; the SDK sets it to 0 at every open.
  int32_t decisionOption = 0;
  // Set where the capture decision is to start counting its good frames again.
  bool restartDecision = false;
};

// The capture state a device of `deviceType` starts with.
CaptureState initialCaptureState(uint32_t deviceType);

struct ScanDevice;
// The result of an armed capture, called once on the processing thread without deviceLock: the
// device, the internal code and the image (null, 0, 0 when there is none). The pixels stay the
// device's and are valid only during the call.
using ImageCallback = void (*)(ScanDevice& device, int32_t code, const uint8_t* pixels, int32_t width, int32_t height);
// (handle, 0, frame, width, height): each call gets a new buffer of malloc that the callee owns.
using PreviewCallback = void (*)(int32_t handle, int32_t code, uint8_t* frame, int32_t width, int32_t height);

struct ScanDevice {
  // A record for the command layer: no path, no threads.
  ScanDevice(uint32_t type, const platform::DeviceClock& deviceClock);
  // The SDK's device: copies the path (at most 511 bytes) and starts both threads.
  ScanDevice(uint32_t type, const std::string& path, const platform::DeviceClock& deviceClock,
             ScannerTransport& deviceTransport);
  // Joins the threads when they were started: they must have been asked to stop first
  // (shutdownThreads); the join makes sure neither still runs when the object goes.
  ~ScanDevice();
  ScanDevice(const ScanDevice&) = delete;
  ScanDevice& operator=(const ScanDevice&) = delete;

  // Opens the pipes, reads the model data, sets the sensor up and calibrates once; `opened`.
  bool openDevice();
  void closeDevice();
  // Asks both threads to stop and wakes them; true when both confirmed within `longestWaitMs`.
  bool shutdownThreads(int64_t longestWaitMs);
  int32_t readModelData();
  int32_t warmUpFrame();
  int32_t calibrate();
  int32_t checkCalibration();
  int32_t selfTest(int32_t quick);
  // Programs the camera window of `kind`; `takeLock` is false for callers that hold deviceLock.
  int32_t setFrameKind(int32_t kind, int32_t modeIndex, bool takeLock);
  void requestAbort() { abortRequested = true; }
  // Arms a capture and wakes both threads: kCaptureRunning while one is armed, kCameraModeRefused
  // for a frame kind the threads cannot run.
  int32_t startCapture(bool automatic, int32_t modeIndex, int32_t option, int32_t timeoutMs);
  // Takes the finger that lies there now, with `timeoutMs` as the new time-out; kNoCaptureRunning
  // when no capture is armed, or the error of the capture window that could not be selected.
  int32_t captureNow(int32_t timeoutMs);
  // Reads one frame of the current frame kind into `frame`; kInvalidParameter for a kind without a
  // reader. `takeLock` is false for callers that hold deviceLock.
  int32_t getSingleFrame(Frame& frame, bool takeLock);
  // Setters of what the processing thread reads; each takes deviceLock.
  void setImageCallback(ImageCallback callback);
  void setPreviewCallback(PreviewCallback callback);
  void setRollOptions(int32_t direction, int32_t profile);
  // kInvalidParameter unless the window lies inside the finished image (capabilities 22 x 23).
  int32_t setOutputWindow(int32_t x, int32_t y, int32_t width, int32_t height);
  void setAutomaticContrast(bool on);
  // Waits until both threads have left their last capture; false when that took longer than
  // `longestWaitMs`.
  bool waitThreadsParked(int64_t longestWaitMs);
  // Whether a capture runs. A capture whose result has gone out is waited for until both threads
  // have left it (off the processing thread), so that the caller who got the result can start the
  // next one at once.
  bool captureRunning();
  // No capture is armed and both threads have left the last one.
  bool captureIdle();
  // How long a capture that is ending may take to leave both threads.
  int64_t endingCaptureWaitMs() const;
  // Whether the caller runs on the processing thread, where the capture and preview callbacks run:
  // the device cannot be stopped from there, as its stop waits for that thread.
  bool onProcessingThread() const { return std::this_thread::get_id() == processingThread_.get_id(); }
  // The preview in `parent` at the rectangle, shown from the processing thread's frames;
  // kPreviewFailed when it cannot be made or the device has no preview.
  int32_t startPreview(PreviewParent parent, int32_t left, int32_t top, int32_t right, int32_t bottom);
  int32_t stopViewWindow();
  // Whether the preview shows frames (a calibration closes it and opens it again).
  bool previewShowing() const;
  // The counter reading by which every bus transfer on the device must have ended, or 0 when each
  // runs its own time-out: the earlier of a caller's deadline (a blocking take while it arms its
  // capture) and that of a capture with a time-out, from its start until both threads have left
  // it: its time-out, then from its end kWindDownMs. Defined here, as the bus layer, which is built
  // apart from the device, reads it.
  int64_t transfersDeadline() {
    const int64_t call = callDeadline_.load();
    int64_t capture = 0;
    {
      std::lock_guard<std::mutex> hold(captureClockLock_);
      capture = captureTransfersEnd_;
    }
    return call == 0 || capture == 0 ? call + capture : std::min(call, capture);
  }
  // The caller's deadline (0: none).
  void setCallDeadline(int64_t deadline) { callDeadline_ = deadline; }

  // The capture sounds, each given as index + 1; 0 plays nothing.
  void setSounds(int32_t start, int32_t success, int32_t failure);

  // The capture window: the sensor window, or capabilities 6 x 7 without model data.
  int32_t windowWidth() const;
  int32_t windowHeight() const;

  uint32_t deviceType;
  const platform::DeviceClock& clock;
  ScannerTransport* transport = nullptr;
  uint32_t sensorClass = 0;
  ScannerPipe pipeA;  // read pipe
  ScannerPipe pipeB;  // write pipe
  // An exchange broke off: the scanner may still answer it late, so the next exchange first drops
  // what the read pipe holds. Under the device lock.
  bool exchangeOutOfStep = false;
  std::atomic<bool> capturing{false};
  std::atomic<bool> abortRequested{false};
  platform::SignalSemaphore acquisitionStart;
  platform::SignalSemaphore processingStart;
  // Re-entrant: a frame read of the acquisition thread holds it around the exchange that takes it
  // again.
  std::recursive_mutex deviceLock;
  bool opened = false;
  std::string devicePath;
  int32_t frameKind = kFrameNone;
  int32_t backgroundLevel = 0;
  int32_t secondaryLevel = 0;
  IntImage referenceImage;  // empty until the first calibration
  bool calibrated = false;
  ModelData modelData;
  CaptureState captureState;
  // Stop handshake: 1 asks the thread to end, the thread sets 2 as it leaves.
  std::atomic<uint32_t> quitAcquisition{0};
  std::atomic<uint32_t> quitProcessing{0};
  // The SDK handle the callbacks get.
  std::atomic<uint32_t> callbackHandle{0};
  // Types 48, 49 and 50: the geometric-correction tables built at open.
  CorrectionTables correctionTables;
  // The fake-finger detection level of type 50; 0 is off.
  uint32_t lfdLevel = 0;
  bool usePrimaryLevel = true;

  // Type 50: the five status words of the last frame, their running baselines and the readings
  // minus the baselines.
  std::array<uint16_t, 5> frameStatus{};
  std::array<float, 5> frameBaselines{};
  std::array<float, 5> exposureStatistics{};
  // Cleared by each capture start: the next frame sets the baselines.
  bool firstFrame = false;

  // The preview frame kind the processing thread left for the capture window.
  int32_t savedFrameKind = kFramePreview;
  // Read without the device lock, so that a capture's end is delivered while a frame read holds it.
  std::atomic<ImageCallback> imageCallback{nullptr};
  PreviewCallback previewCallback = nullptr;
  // Set by WX_SetAutomaticContrast; the capture decision steers the contrast only with it.
  bool automaticContrast = false;
  // Consecutive roll frames without visible change.
  int32_t stillFrames = 0;
  // Used on the processing thread only.
  CaptureDecision decision;
  FakeFingerDetector fakeFingerDetector;
  RollThumbnail rollThumbnail;
  // Made with the SDK's device; null for a scanner beyond the eight previews of a process.
  PreviewPointer preview;
  // The roll of this scanner: engine, composite frame and direction search.
  RolledCapture rolledCapture{clock};

 private:
  // The frames of one capture: made by the first capture start, sized by each.
  struct CaptureFrames {
    CaptureFrames(uint32_t type, int32_t width, int32_t height) : pool(static_cast<int32_t>(type), 3, width, height) {}
    FramePool pool;
    FrameQueue fullFrames{1};
  };
  // What the processing thread works from for one frame, read under deviceLock.
  struct FrameContext;

  void captureThread();
  void frameProcessingThread();
  // Ends the re-initialised capture: captureState back to its start values (modeIndex kept when
  // asked), `capturing` cleared, the sensor off when asked. The caller holds deviceLock.
  void endCapture(bool keepModeIndex, bool sensorOff);
  // The acquisition thread's check that a finger still lies on a capture frame of frame kind `kind`
  // and mode index `mode`.
  bool fingerStillThere(const Frame& frame, int32_t kind, int32_t mode);
  // The processing thread's steps of one frame.
  FrameContext frameContext();
  void processFrame(Frame& frame);
  void correctFrame(const FrameContext& context, imaging::GreyImage& frame, bool captureFrame);
  void filterFrame(const FrameContext& context, imaging::GreyImage& frame);
  void sendPreview(const FrameContext& context, const imaging::GreyImage& frame);
  // Hands the processed frame to the preview window, when it shows frames.
  void feedPreview(const imaging::GreyImage& frame, const CaptureState& state);
  // The decision on a preview frame or on a frame awaiting the roll, and the state change it asks.
  void decideOnFrame(const FrameContext& context, const imaging::GreyImage& frame, const imaging::GreyImage& copy);
  // The capture frame (filtered) and its unfiltered copy made into the delivered image.
  void finishCapture(const FrameContext& context, const imaging::GreyImage& frame, const imaging::GreyImage& copy);
  // The noise-reduction, advanced-contrast and contrast-enhancement settings of a finished image.
  FinishingFilters finishingFilters(const CaptureState& state) const;
  // A frame of the rolling state (filtered) and its unfiltered copy, with the capture state, frame
  // kind and preview callback the frame is processed under.
  void rollFrame(const CaptureState& state, int32_t kind, PreviewCallback preview, const imaging::GreyImage& frame,
                 const imaging::GreyImage& copy);
  // The time-out or the abort of the running capture; true when it ended the capture.
  bool captureExpired();
  // The scanner sound of a capture event (0 start, 1 success, 2 failure).
  void sound(int32_t event);
  void deliver(int32_t code, const uint8_t* pixels, int32_t width, int32_t height);

  // Marks a thread as back between captures.
  void park(bool& busy);

  std::unique_ptr<CaptureFrames> frames_;
  std::mutex parkLock_;
  std::condition_variable parked_;
  bool acquisitionBusy_ = false;
  bool processingBusy_ = false;
  // The contrast level of the acquisition thread's finger check; the processing thread owns
  // `effectiveContrast` and publishes it here.
  std::atomic<int32_t> fingerCheckContrast_{0};
  // The result of the armed capture is being delivered; only its end is left.
  std::atomic<bool> ending_{false};
  // The acquisition thread found the scanner gone during the armed capture.
  std::atomic<bool> deviceLost_{false};
  // Guards `captureState.timeoutMs` and `startTicks` beside the device lock: they are written under
  // both and read under either, so the time-out is checked while a frame read holds the device lock.
  std::mutex captureClockLock_;
  // Arms the capture clock; the capture's transfers end by its time-out.
  void setCaptureClock(uint64_t startTicks, int32_t timeoutMs);
  // The capture's transfers from now on are those of its wind-down.
  void windDownTransfers();
  // The bound of the capture's transfers (0: none), kept past its end until both threads have
  // left it. Under captureClockLock_.
  int64_t captureTransfersEnd_ = 0;
  std::atomic<int64_t> callDeadline_{0};
  // After a failed frame read: true when the scanner is gone (the bus said so, or the reads have
  // failed for long enough since `lastFrameTicks`); it then ends the armed capture.
  bool scannerLost(int32_t result, int failedReads, int64_t lastFrameTicks);
  void restartCaptureClock();
  // Reads one opcode-10 frame of the capture window into `frame`.
  int32_t readWindowFrame(imaging::GreyImage& frame);
  // Selects the capture window (not on type 50) and reads the frame a calibration is made of.
  int32_t readCalibrationFrame(imaging::GreyImage& frame);
  // Whether a finger lies on the calibration test image `test` of background `level`, judged
  // against the reference in use (or as it came before the first calibration).
  bool fingerBeforeReference(const imaging::GreyImage& test, int32_t level) const;

  std::thread acquisitionThread_;
  std::thread processingThread_;
};

}  // namespace wx_sdk
