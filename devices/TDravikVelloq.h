// TDravikVelloq: the Velloq slap scanners through the slap-scanner SDK libWX_SDK.so, loaded by
// absolute path and bound entry by entry. It initialises the SDK, connects up to three scanners
// (device slots), calibrates them, sets LEDs, keys and the fake-finger level, captures slaps and
// single fingers while the live preview runs inside the caller's panel, segments captured slaps
// into finger images outlined on the preview, and reports every outcome as a code whose text it
// mirrors on optional labels.
//
// The SDK's callbacks (capture data and preview on the scanner's processing thread, keys on its
// keypad thread) carry no instance: the capture state is process-wide, the last instance built
// receives them, and one capture runs at a time per process. What they would show on a label is
// handed to the main thread, which runs it while the capture method waits.
#pragma once

#include <QPointer>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/Bitmap.h"
#include "platform/DeviceClock.h"

class QLabel;
class QWidget;

namespace platform {
class TTimer;
}

namespace devices {

namespace dravik_velloq {
struct CallbackAccess;
}

// Result codes of the component. Inside texts the SDK's own codes appear with their texts.
enum DravikVelloqCode : int {
  kVelloqOk = 0,
  kVelloqException = -1000,
  kVelloqNullValue = -1001,
  kVelloqInitialiseFailed = -1100,
  kVelloqNotInitialised = -1101,
  kVelloqUninitialiseFailed = -1102,
  kVelloqConnectFailed = -1103,
  kVelloqStartCaptureFailed = -1104,
  kVelloqDisconnectFailed = -1105,
  kVelloqAbortFailed = -1106,
  kVelloqCalibrateFailed = -1107,
  kVelloqFingerLedsFailed = -1108,
  kVelloqModeLedsFailed = -1109,
  kVelloqKeysFailed = -1110,
  kVelloqForceCaptureFailed = -1111,
  kVelloqSegmentFailed = -1112,
  kVelloqCaptureFailed = -1113,
  kVelloqCaptureAborted = -1114,
  kVelloqNoCaptureRunning = -1115,  // has no text of its own
  kVelloqFingerCountMismatch = -1116,
  kVelloqVerificationFailed = -1117,
  kVelloqSetLfdFailed = -1118,
  kVelloqGetLfdFailed = -1119,
  // The image exports.
  kVelloqExportArgumentMissing = 10001,
  kVelloqNoRawCapture = -10020,
  kVelloqBadExportType = -10021,
  kVelloqExportBufferTooSmall = -10022,
  kVelloqExportCopyFailed = -10023,
};

inline constexpr const char* kDravikVelloqVersion = "Velloq v1.60";
inline constexpr const char* kWXSDKFile = "libWX_SDK.so";
inline constexpr const char* kVelloqSingleFingerModel = "Velloq-T50";
inline constexpr int kVelloqDeviceSlots = 3;
inline constexpr int kVelloqSegmentRecords = 4;
// Consecutive centred preview frames after which a single-finger capture is forced.
inline constexpr int kVelloqCentredFramesToForce = 20;
// The longest a capture method waits for the SDK's result unless set otherwise.
inline constexpr int kVelloqDefaultCaptureWaitMs = 300'000;
inline constexpr int kVelloqDefaultForceTakeMs = 1000;
// The device log is cut to its newest half once it would pass this size.
inline constexpr std::size_t kVelloqLogCap = 1 << 20;

// The SDK's capture mode: 2 one flat finger, 3 two flat fingers, 4 left four, 5 right four,
// 19 two thumbs; any other value passes to the SDK unchanged.
enum enumCaptureType : std::int32_t {
  ctFlatFinger = 2,
  ctTwoFingers = 3,
  ctLeftFour = 4,
  ctRightFour = 5,
  ctTwoThumbs = 19,
};
// Bit mask of the keypad keys that report presses; 32 forces a capture, 64 aborts it.
enum enumKeySettings : std::uint32_t { ksForceKey = 32, ksAbortKey = 64, ksAllKeys = 127 };
// Finger selector of the finger LEDs: 0 all, 1 to 10 one finger, 11 to 17 finger groups.
enum enumFingerLEDSettings : std::int32_t { flAllFingers = 0 };
// LED colour 0 (off) to 3.
enum enumLEDColour : std::int32_t { lcOff = 0 };
// Mode LED 0 to 5.
enum enumModeLEDSettings : std::int32_t { mlFirst = 0 };
// 0 switches a mode LED off, any other value on.
enum enumLEDMode : std::int32_t { lmOff = 0, lmOn = 1 };
// Fake-finger detection level, 0 (off) upwards.
enum enumLFDLevel : std::int32_t { lfdOff = 0 };
enum enumSegmentedImageType : std::int32_t { sitRaw = 0, sitBitmap = 1, sitWSQ = 2 };

// What a connect reads of the scanner; each text ends at its field's first zero byte.
struct DeviceInformationS {
  std::int32_t DeviceType = 0;
  std::string ModelName;
  std::string SerialNumber;
  std::string HardwareVersion;
  std::string FirmwareVersion;
};

// One finger of a segmented slap.
struct SegmentRecord {
  std::int32_t FingerCode = 0;      // 1 to 10, 0 when the SDK gives none
  std::vector<std::uint8_t> Image;  // Width x Height bytes, rows without gaps
  std::int32_t ImageSize = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t QualityClass = 0;  // 1 to 5
  std::unique_ptr<Bitmap> FingerBitmap;
  std::vector<std::uint8_t> WSQData;
  std::int32_t WSQSize = 0;
};
using SegmentTable = std::array<SegmentRecord, kVelloqSegmentRecords>;

class TDravikVelloq {
 public:
  TDravikVelloq();
  ~TDravikVelloq();
  TDravikVelloq(const TDravikVelloq&) = delete;
  TDravikVelloq& operator=(const TDravikVelloq&) = delete;

  // The absolute path the SDK is loaded from: libWX_SDK.so in the folder of the module that holds
  // this component unless set (process-wide, as the SDK is). Read by InitializeVelloqInterface.
  static void setLibraryPath(const std::string& path);
  static std::string LibraryPath();

  // --- published properties
  std::string vComponentVersion() const { return kDravikVelloqVersion; }
  QWidget* vLiveDisplayPanel() const;
  bool vSegmentSlapAfterCapture() const { return segmentSlapAfterCapture_; }
  bool vVerifyFingersAfterCapture() const { return verifyFingersAfterCapture_; }
  QLabel* vReturnCode() const;
  QLabel* vReturnMessage() const;
  QLabel* vAcquisitionMessage() const;
  std::int32_t vCaptureAfter() const { return captureAfterSeconds_; }
  bool vForcedCapture() const { return forcedCapture_; }
  bool vAutoContrast() const { return autoContrast_; }
  bool vForceCaptureButtons() const { return forceCaptureButtons_; }

  void setComponentVersion(const std::string&) {}  // the version text cannot be changed
  // The SDK's preview window is placed inside this panel; null shows nothing.
  void setLiveDisplayPanel(QWidget* panel);
  void setSegmentSlapAfterCapture(bool value) { segmentSlapAfterCapture_ = value; }
  void setVerifyFingersAfterCapture(bool value) { verifyFingersAfterCapture_ = value; }
  void setReturnCodeLabel(QLabel* label);
  void setReturnMessageLabel(QLabel* label);
  // Also empties the label's caption.
  void setAcquisitionMessageLabel(QLabel* label);
  // Seconds; the forced-capture interval becomes seconds x 1000 ms (32-bit arithmetic).
  void SetCaptureAfter(std::int32_t seconds);
  std::int32_t CaptureAfterIntervalMs() const { return captureAfterMs_; }
  void SetForcedCapture(bool value) { forcedCapture_ = value; }
  void SetAutoContrast(bool value) { autoContrast_ = value; }
  void SetForceButtonsOn(bool value) { forceCaptureButtons_ = value; }
  // When set, the segmentation also keeps each finger under the save prefix.
  void setSaveSegmentImage(bool value) { saveSegmentImage_ = value; }
  // The longest a capture method waits for the SDK's result before it aborts the capture, and the
  // clock it is counted on (the system's unless set; it must outlive the component).
  void setCaptureWaitLimitMs(std::int32_t ms) { captureWaitLimitMs_ = ms; }
  void setClock(const platform::DeviceClock& clock) { clock_ = &clock; }
  // The time ForceCapture gives the SDK to deliver the current frame (which is also what is left
  // of the capture then); 1000 ms unless set.
  void setForceCaptureTakeMs(std::int32_t ms) { forceCaptureTakeMs_ = ms; }

  // --- interface
  int InitializeVelloqInterface();
  int UninitializeVelloqInterface();

  // --- scanners
  // Opens scanner `index` (0 to 2 are remembered in the slots) and reads its information when
  // `info` is given.
  int ConnectToDeviceMultiple(int index, DeviceInformationS* info);
  int ConnectToDevice(DeviceInformationS* info);
  int DisconnectFromDevice();
  int GetNumberOfConnectedDevices() const;
  // The slot's model name; empty for an index outside the slots.
  std::string GetConnectedProductName(int index) const;
  // The slot's SDK handle; -1 for a slot never filled or an index outside the slots.
  std::int32_t GetConnectedDeviceHandle(int index) const;
  // The handle of the last scanner opened.
  static std::int32_t CurrentDeviceHandle();
  // True when a call since the last connection failed because the scanner left the bus: no
  // capture can succeed until it is connected again.
  static bool ScannerLeftTheBus();

  // --- settings of the scanner
  int CalibrateDevice();
  int ManageFingerLEDs(std::int32_t handle, enumFingerLEDSettings setting, enumLEDColour colour);
  int ManageModeLEDsWXT0(std::int32_t handle, enumModeLEDSettings led, enumLEDMode mode);
  int ManageModeLEDsWXT16(std::int32_t handle, enumLEDColour colour);
  int ManageKeys(enumKeySettings mask);
  int SetLFDLevel(std::int32_t handle, enumLFDLevel level);
  // The level itself on success (0 upwards), else -1119.
  int GetLFDLevel(std::int32_t handle);

  // --- capture
  int StartCaptureMultiple(std::int32_t handle, enumCaptureType type);
  int StartCapture(enumCaptureType type);
  int VerifyCapture(std::int32_t handle, enumCaptureType type);
  int CaptureImage(int unused, enumCaptureType type);
  int ForceCapture();
  int AbortCapture(std::int32_t handle);

  // --- results of the last capture
  std::uint32_t getRawImageWidth() const;
  std::uint32_t getRawImageHeight() const;
  std::int32_t getRawImageBufferSize() const;
  // *buffer (of TImageManipulation's array allocator, or null) is released and replaced by a new
  // copy of the raw capture that the caller owns; in the enrolment bridge's build (a capacity set
  // below) the raw capture is copied into *buffer itself, -10022 when it does not fit.
  int ExportImageBufferToDblPointer(std::uint8_t** buffer);
  // The enrolment bridge's build: the caller's buffers of ExportImageBufferToDblPointer hold
  // `capacity` bytes and are kept (0: they are replaced).
  void setExportIntoCallerBuffer(std::size_t capacity) { exportBufferCapacity_ = capacity; }
  // *size: in, the buffer's size; out, width x height.
  int ExportEnrolmentImage(int type, std::uint32_t* size, std::uint8_t* buffer);
  // The bitmap of the last capture (or of the last segment converted).
  const Bitmap* CaptureBitmap() const { return bitmap_.get(); }

  // --- segmentation
  int SegmentLastCapturedSlap(std::int32_t handle);
  int SegmentVerificationCapturedSlap();
  void ResetSegmentStructure(bool forget);
  void ResetVerificationStructure(bool forget);
  // Of segment-table record 0 to 3; 0 for another index.
  std::int32_t GetSegmentWidth(int index) const;
  std::int32_t GetSegmentHeight(int index) const;
  const SegmentTable& SegmentRecords() const { return segments_; }
  const SegmentTable& VerificationRecords() const { return verification_; }
  int GetNumberOfSegmentsInSlap() const { return segmentsInSlap_; }
  int getNumberOfFingersSegmented() const;
  void VerifySlapFingers() {}
  // Reference frame of the slap type over the panel's size; unchanged without a panel.
  void CalculateScalingOfSegmentPoints(int slapType, bool isSingleFingerModel, double* xFactor, double* yFactor) const;
  int SaveSegmentedImagesToFile(enumSegmentedImageType type, const std::string& prefix);

  // An 8-bit grey bitmap of the raw image: its file bytes replace *fileBytes, and `target` (when
  // given) loads itself from them. 0, or -1000.
  static int RawImageToBitmap(const std::uint8_t* raw, int width, int height, Bitmap* target,
                              std::vector<std::uint8_t>* fileBytes);

  // --- codes, texts and the device log
  static std::string GetReturnMessage(int code);
  static std::string GetDravikWXMessage(int code);
  static std::string GetDravikWXEMessage(int code);
  // The SDK text of the last SDK failure, or the message of the last exception caught.
  static std::string LastText();
  void SetMessageLabels(int code);
  void setAcquisitionFeedback(const std::string& text);
  void DoCallBackAcMsg(const std::string& text);
  // Appends a line to ".\VelloqDev.log" in the current folder.
  static void LogIt(const std::string& line);

 private:
  friend struct dravik_velloq::CallbackAccess;

  // Needs the interface: -1101 mirrored otherwise; else runs `body`, mirroring its result. An
  // exception gives -1000 with its message as the last text.
  template <class Body>
  int Guarded(bool needsInterface, Body body);
  // The SDK failure `sdkCode` (non-zero) as the component's `code`, its text kept as last text.
  static int SdkFailure(int sdkCode, int code);
  int DeleteWorkingFiles();
  struct DeviceSlot;
  // Opens scanner `index`, reads its information into `info` when given and keeps the handle and
  // the model name in `slot` when given.
  int Connect(int index, DeviceInformationS* info, DeviceSlot* slot);
  void StopForcedCaptureTimer();
  void tmrForcedCaptureTimer();
  // The steps of the capture methods from the capture mode to the preview (how each method
  // differs: TDravikVelloq_Capture.cpp); 0, or the method's code.
  struct CapturePlan;
  int PrepareCapture(std::int32_t handle, enumCaptureType type, const CapturePlan& plan);
  // The preview inside the live panel, `tries` times; the SDK's code of the last.
  int ShowPreview(std::int32_t handle, int tries);
  // Starts the SDK's capture with the operator's texts; 0 or -1104.
  int StartSdkCapture(std::int32_t handle, bool automatic);
  // Waits for the capture-data callback, pumping the caller's messages; forces a single-finger
  // capture once it was centred long enough. False when the wait ran out of time.
  bool WaitForCapture(std::int32_t handle, bool singleFingerForcing);
  // The result of a finished capture.
  int CaptureResult(std::int32_t handle, enumCaptureType type, bool mayVerify, bool timedOut);
  // Keeps the capture delivered to a capture-data callback; the result of its follow-up steps.
  int StoreCapture(std::int32_t handle, const std::uint8_t* image, int width, int height, bool verification);
  int SegmentSlap(std::int32_t handle, SegmentTable& table, bool verification);

  QPointer<QWidget> liveDisplayPanel_;
  bool segmentSlapAfterCapture_ = false;
  bool verifyFingersAfterCapture_ = false;
  QPointer<QLabel> returnCodeLabel_;
  QPointer<QLabel> returnMessageLabel_;
  QPointer<QLabel> acquisitionMessageLabel_;
  std::int32_t captureAfterSeconds_ = 5;
  std::int32_t captureAfterMs_ = 5000;
  bool forcedCapture_ = false;
  bool autoContrast_ = false;
  bool forceCaptureButtons_ = false;
  bool saveSegmentImage_ = false;
  std::int32_t captureWaitLimitMs_ = kVelloqDefaultCaptureWaitMs;
  const platform::DeviceClock* clock_;
  std::int32_t forceCaptureTakeMs_ = kVelloqDefaultForceTakeMs;
  std::size_t exportBufferCapacity_ = 0;

  std::int32_t deviceCount_ = 0;
  struct DeviceSlot {
    std::string handle;  // the SDK handle in decimal
    std::string modelName;
  };
  std::array<DeviceSlot, kVelloqDeviceSlots> slots_;
  std::vector<std::uint8_t> rawCapture_;
  std::vector<std::uint8_t> bitmapFileBytes_;
  std::unique_ptr<Bitmap> bitmap_;
  std::unique_ptr<platform::TTimer> forcedCaptureTimer_;
  SegmentTable segments_;
  SegmentTable verification_;
  int segmentsInSlap_ = 0;
};

}  // namespace devices
