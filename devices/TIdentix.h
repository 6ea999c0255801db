// TIdentix: an Identix slap scanner through the Identix capture library (libtpapi.so), loaded by
// absolute path and bound entry by entry. Every method keeps its result as the last code,
// mirrors text and code on the two optional labels, and returns GetLastReturnedCode.
//
// The library calls its status callback on a thread of its own and that callback carries no
// instance, so the acquisition state is process-wide and one acquisition runs at a time per
// process. Whatever the callback would show (live frames, the operator's event) is handed to the
// main thread, which runs it while StartAcquisition waits.
#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/DeviceClock.h"

class QLabel;

namespace devices {

class TImageManipulation;

// Result codes of the component; 8001 to 9002 are the library's own, passed on unchanged.
enum IdentixCode : int {
  kIdentixOk = 0,
  kIdentixImageAcquired = 100,
  kIdentixNotInitialised = 8001,
  kIdentixDeviceTimeout = 8005,  // also: an acquisition not ended within the component's bound
  kIdentixLibraryNotLoaded = -100,
  kIdentixAccessViolation = -101,
  kIdentixCalibrationNotSupported = -102,
  kIdentixNotConnected = -103,
  kIdentixCaptureTypeNotSupported = -104,
  kIdentixAutoCaptureNotSupported = -105,
  kIdentixInvalidParameter = -106,
  kIdentixNotCalibrated = -107,
  kIdentixImageRejected = -108,
  kIdentixAcquisitionCancelled = -109,
  kIdentixAcquisitionFailed = -110,
  kIdentixImageCopyFailed = -111,
  kIdentixAcquisitionRunning = -112,
  kIdentixCaptureTypeFailed = -113,
  kIdentixEntriesMissing = -114,
};

// The text of a component or library code.
std::string IdentixCodeText(int code);

// The component's capture types 0 to 17; the library's type is v for 0 to 2 and v + 1 above.
using CaptureTypes = int;
inline constexpr CaptureTypes kCaptureTypeCount = 18;

enum ImageResolution { dpiFiveHundred = 0, dpiOneThousand = 1 };
enum FingerContactQuality { Minimum = 0, Okay = 1, Good = 2 };
// Status LED position (0 to 2) and colour (0 to 3).
using Progress = int;
using LEDColours = int;

// The four texts of the library's device information, each exactly its field's length.
struct DeviceInfo {
  std::string Text1;  // 8 bytes
  std::string Text2;  // 16
  std::string Text3;  // 16: holds the serial digits
  std::string Text4;  // 12
};

// Statuses: 1 first live frame, 2 and 7 passed on from the library, 3 quality frame, 4 aborted,
// 5 final image, 6 rejected by the operator, 8 failed.
using TAcquisitionStatus = std::function<void(int32_t Status)>;

class TIdentix {
 public:
  TIdentix();
  ~TIdentix();
  TIdentix(const TIdentix&) = delete;
  TIdentix& operator=(const TIdentix&) = delete;

  // Where the library is loaded from: the folder of the module that holds this component unless
  // set (process-wide, as the library is).
  static void setLibraryFolder(const std::string& folder);
  static std::string LibraryFolder();

  // --- published properties
  const std::string& vComponentVersion() const { return componentVersion_; }
  QLabel* vLastReturnedMessage() const { return messageLabel_; }
  QLabel* vLastReturnedMessageCode() const { return codeLabel_; }
  QLabel* vLiveDisplayImage() const { return liveDisplayImage_; }
  bool vPerformRTQA() const { return performRTQA_; }
  bool vPerformOperatorReview() const { return performOperatorReview_; }
  ImageResolution vImageResolution() const { return imageResolution_; }
  FingerContactQuality vFingerContactQuality() const { return fingerContactQuality_; }
  TAcquisitionStatus OnAcquisitionStatus;

  void setComponentVersion(const std::string&) {}  // the version text cannot be changed
  void setLastReturnMessageLabel(QLabel* label) { messageLabel_ = label; }
  void setLastReturnCodeLabel(QLabel* label) { codeLabel_ = label; }
  // Also the image the acquisition callback draws on, process-wide.
  void setLiveDisplayImage(QLabel* image);
  void setPerformRTQA(bool value) { performRTQA_ = value; }
  void setPerformOperatorReview(bool value) { performOperatorReview_ = value; }
  // Also sets the process-wide resolution: 500 or 1000 dots per inch.
  void setImageResolutionProperty(ImageResolution value);
  void setFingerContactQuality(FingerContactQuality value) { fingerContactQuality_ = value; }
  // The longest an acquisition waits for the library's end before it cancels it (300 s unless
  // set), and the clock it is counted on (the system's unless set; it must outlive the component).
  void setAcquisitionWaitLimitMs(std::int32_t ms) { acquisitionWaitLimitMs_ = ms; }
  void setClock(const platform::DeviceClock& clock) { clock_ = &clock; }

  // --- library and scanner
  int Initialize();
  int LoadDllAndDllFunctions();
  void FreeDllAndDllFunctions();
  int Uninitialize();
  int ConnectToScanner();
  int GetScannerInformation(DeviceInfo* info);
  int ResetScanner();

  // --- capture type, calibration and settings
  int GetCaptureType(CaptureTypes type);
  int CheckCaptureTypeSupported(CaptureTypes type);
  int CheckAutoCaptureSupported(CaptureTypes type);
  int CheckCalibrationSupported(CaptureTypes type);
  int IsScannerCalibrated(CaptureTypes type);
  int CalibrateCaptureType(CaptureTypes type);
  int SetImageResolution(CaptureTypes type, int32_t dpi);
  int GetMaxVideoDimensions(CaptureTypes type, int* width, int* height);
  int GetFinishedImageDimension(CaptureTypes type, int* width, int* height);
  int SetContactQuality(FingerContactQuality quality);
  int SetCaptureTimeouts(int32_t first, int32_t second, int32_t third);
  int SetNumberOfFingersRequired(int32_t count);
  int SetCaptureSettings(CaptureTypes type);

  // --- acquisition
  // Blocks, serving the caller's messages, until the library ends the acquisition. On 100 the
  // block in *image (of TImageManipulation's array allocator) is released and replaced by a new
  // one of width x height bytes that the caller owns.
  int StartAcquisition(CaptureTypes type, int32_t fingersRequired, std::uint8_t** image, int* width, int* height);
  int CancelAcquisition();
  int ForceCapture();
  int AcceptImage();
  int RejectImage();
  int SetStatusLED(bool all, Progress position, LEDColours colour);

  // --- last code and message
  int GetLastReturnedCode() const;
  std::string GetLastReturnedMessage() const;
  void DoMessage();

  // The library's current capture type (process-wide).
  static int32_t LibraryCaptureType();

 private:
  bool Ready() const { return initialised_ && connected_; }
  // Stores the code as the last code, mirrors it and returns GetLastReturnedCode.
  int Finish(int code);
  // A capability check of the library for the type (which check: TIdentix.cpp); `noCode` when
  // the flag is zero, `typeFailure` (0: the failure's own code) when the type cannot be mapped.
  int CheckFlag(CaptureTypes type, int check, int noCode, int typeFailure);
  // A method's body with the rule that any exception stores -101.
  int Guarded(const std::function<int()>& body);
  int SendControl(int32_t control);
  // Waits, serving the caller's messages, until the library ends the acquisition; false when the
  // bound passed first (the acquisition is then cancelled, and given up if the cancel is not heard).
  bool AwaitAcquisitionEnd();
  // The two size queries: -106 for a missing output, the type mapped, then `ask` fills the sizes.
  int Dimensions(CaptureTypes type, int* width, int* height, const std::function<int(int&, int&)>& ask);

  std::string componentVersion_ = "Identix TP-4100 v2.0.3";
  QPointer<QLabel> messageLabel_;
  QPointer<QLabel> codeLabel_;
  QPointer<QLabel> liveDisplayImage_;
  bool performRTQA_ = false;
  bool performOperatorReview_ = false;
  ImageResolution imageResolution_ = dpiFiveHundred;
  FingerContactQuality fingerContactQuality_ = Minimum;
  std::int32_t acquisitionWaitLimitMs_ = 300'000;
  const platform::DeviceClock* clock_;

  bool initialised_ = false;
  bool connected_ = false;
  bool autoCaptureSupported_ = false;
  std::unique_ptr<TImageManipulation> imageManipulation_;

  friend class TIdentixDrawing;  // draws the callback's frames through imageManipulation_
};

}  // namespace devices
