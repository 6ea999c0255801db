#pragma once
// The integration library's data module TDM: one instance per process, built by
// QVCreateInterface and reached by the exports and forms through DM. It owns the host session
// component, the settings store, the operating-system helper and the capture device components,
// reads and repairs the settings, keeps the trace log and holds the session's state and buffers.

#include <QLabel>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/Ini.h"
#include "components/OS.h"
#include "devices/TDravikVelloq.h"
#include "devices/THalvornKPT.h"
#include "devices/TIdentix.h"
#include "devices/TImageManipulation.h"
#include "devices/TSequence.h"
#include "host_protocol/Generalfunctions.h"
#include "host_protocol/RelayCommsU.h"
#include "integration/Idveri.h"
#include "integration/Twsq.h"
#include "integration/ZeroedBuffer.h"

class QAbstractButton;
class QWidget;

namespace components {
class TCGauge;
}

namespace qvi {

inline constexpr std::size_t kFingerSlots = 10;
inline constexpr std::size_t kImageBufferSize = 640000;
inline constexpr std::size_t kFingerDataSize = 1200;
inline constexpr std::size_t kAdditionalDataSize = 640000;
inline constexpr int kDefaultScannerDPI = 75;
inline constexpr int kDefaultScannerJPEG = 80;
// The central host's address written when the settings hold none: loopback, so that a fresh
// desk talks to nobody until it is configured.
inline constexpr const char* kDefaultHostIP = "127.0.0.1";
// A setting that holds for the interface although the settings file could not store it.
inline constexpr int32_t kSettingHeld = 1;

// The operator who captured, as the sign-on form's list of signed-on operators holds the
// current one: identifier and the encoding of the finger the operator was verified with.
struct CapturingOperator {
  std::string UserID;
  std::array<uint8_t, kFingerDataSize> Encoding{};
};

// What the single-finger capture and the verification show on the form that called them. The
// capture form fills TDM::CaptureFormView and the sign-on form TDM::SignOnView with what they
// have; a control left null or an action left empty is simply not used.
struct FingerCaptureView {
  QWidget* form = nullptr;  // shown and brought to the front
  // Where the slap scanner's live preview goes and where its guidance and "Finger acquired" are
  // shown (devices 2 and 3).
  QWidget* slapPreviewPanel = nullptr;
  QLabel* presenceLabel = nullptr;
  // The sign-on form's image that the Identix scanner draws its live frames on, and its label.
  QLabel* identixImage = nullptr;
  QLabel* identixPresenceLabel = nullptr;
  // The quality gauge and the pressure label shown beside it during a capture.
  components::TCGauge* qualityGauge = nullptr;
  QWidget* pressureLabel = nullptr;
  // Shows the slap preview panel in front of what the form shows for the other devices, or hides it.
  std::function<void(bool shown)> ShowSlapPreview;
  // The finger being captured or verified (0 none), which the form flashes while flashing is on.
  std::function<void(uint16_t finger)> SetCurrentFinger;
  std::function<void(bool on)> SetFlashing;
  // The operator marked the finger missing on the quality form: the form ticks its box.
  std::function<void(uint16_t finger)> MarkFingerMissing;
  // The operator abandoned the capture sequence on the quality form: the form goes back to
  // selecting fingers.
  std::function<void()> AbandonSequence;
};

// Results of EnrollFinger, VerifyFinger and VerifyAnyEnrolledFinger.
enum FingerCaptureCode : int16_t {
  kCaptureOk = 0,
  kCaptureCancelled = -1,
  kCaptureSkipped = -2,
  kCaptureBadFinger = -100,
  kCaptureDeviceFailed = -200,
  kCaptureDeviceNotReady = -201,
  kCaptureCompressionFailed = -300,
  kCaptureSizeOverflow = -400,
  kCaptureQualityOverflow = -401,
  kCaptureMatchFailed = -500,
  kCaptureEncodingRaised = -600,
  kCaptureEncodingRefused = -601,
};
enum FingerVerifyCode : int16_t {
  kVerifyOk = 0,
  kVerifyAborted = -1,
  kVerifyNoMatch = -2,
  kVerifyBadFinger = -100,
  kVerifyNoReference = -101,
  kVerifyDeviceFailed = -102,
};
// Finger numbers beyond the ten: any of the operator's enrolled fingers, the finger used at sign-on.
inline constexpr uint16_t kAnyEnrolledFinger = 11;
inline constexpr uint16_t kSignOnFinger = 12;

class TDM {
 public:
  // Builds the components, reads the settings (which starts the trace log) and makes the WSQ
  // object; then runs DataModuleCreate. Null when the construction failed.
  static std::unique_ptr<TDM> Create();
  TDM();
  ~TDM();
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

  // --- components
  devices::TSequence Sequence;
  devices::TImageManipulation IM;
  devices::TIdentix Identix;
  components::TOS OS;
  components::TIni Registry;
  relay::TRelayComms RelayComm;
  TIDVeri IDVeri;
  devices::TDravikVelloq WX;
  devices::THalvornKPT KPT;

  // --- single-finger capture (Dmu_Capture.cpp)
  // True when the single-finger sensor at index 0 opens; otherwise asks the operator (with
  // `ask`) and, with `retry`, tries again while the operator says Yes.
  bool DetectFingerprintScanner(bool ask, bool retry);
  // Captures one finger on the device of CaptureDevice until it is accepted, skipped, cancelled
  // or fails; a FingerCaptureCode, its text in *message. `image` holds at least
  // kImageBufferSize bytes and receives the WSQ image on success. Every pointer but
  // `image` and `cancelFlag` may be null.
  int16_t EnrollFinger(bool captureFormMode, uint16_t finger, uint8_t* cancelFlag, uint8_t* skippedFlag,
                       QAbstractButton* skipButton, QLabel* instruction, uint8_t* image, uint16_t* imageSizeOut,
                       uint16_t* qualityOut, uint8_t* encoding, uint16_t* encodingSizeOut, uint8_t* forcedFlag,
                       QAbstractButton* forceButton, std::string* message);
  static std::string GetFingerName(int finger, bool upperCase);
  // The sensor's quality events: the capture form's gauge coloured and set to the quality.
  void KPTDetectQualityChange(short quality);
  FingerCaptureView CaptureFormView;
  FingerCaptureView SignOnView;

  // --- finger verification (Dmu_Verify.cpp)
  // A live finger against `encoding` (kFingerDataSize bytes), or against Sequence's encoding of
  // `finger` when null; a FingerVerifyCode, or the slap scanner's capture code. `abortFlag` is
  // required; `instruction` and `message` may be null.
  int16_t VerifyFinger(bool captureFormMode, bool rotate, uint16_t finger, uint8_t* abortFlag, QLabel* instruction,
                       uint16_t attempts, std::string* message, const uint8_t* encoding);
  // A live finger against encodings[0 .. count-1]; *matchedOut the 1-based position of the match.
  int16_t VerifyAnyEnrolledFinger(bool captureFormMode, bool rotate, int32_t* matchedOut,
                                  const uint8_t* const* encodings, int32_t count, std::string* message,
                                  int16_t attempts, QLabel* instruction, uint8_t* abortFlag);

  // --- settings (Dmu_Settings.cpp)
  bool ReadSettings();
  // The host's and the verification service's address and port. The setters refuse a text with
  // a line break, and the host's setter a port the next creation would repair (kDataModuleRefused,
  // nothing stored); the getters report what this interface uses, whatever the settings file
  // holds by then.
  int32_t SetHostConnectionDetails(const char* address, const char* port);
  int32_t GetHostConnectionDetails(std::string& address, std::string& port);
  int32_t SetQRMConnectionDetails(const char* address, const char* port);
  int32_t GetQRMConnectionDetails(std::string& address, std::string& port);
  // A key of the settings section: the value this interface holds for it because the settings
  // file could not store it (a read-only file or folder), else the file's.
  std::string Setting(const char* key);
  // Stores the value in the settings file; where the file cannot take it, this interface holds
  // it instead and the result is false.
  bool StoreSetting(const char* key, const std::string& value);
  // The value held for the key in place of the file's, or null.
  const std::string* HeldSetting(const char* key) const;
  // The verification client reads its keys from the settings file: a value held instead is
  // handed to it, and one stored lets the file's count again. What was handed goes with the
  // data module.
  void ShareWithVerificationClient(const char* key) const;

  // --- trace log (Dmu_Trace.cpp)
  bool StartNewTraceLog();
  void WriteTraceLine(const std::string& method, const std::string& text, bool isError, const std::string& detail);

  // --- host replies and operator downloads (Dmu_HostReplies.cpp)
  // The handlers of the session component's reply events, bound at construction.
  void RelayCommCLIENTUserStaticDownloadReply(int16_t ReplyCode, const std::string& ReplyMessage, int32_t UserReference,
                                              int32_t InstitutionReference, const std::string& Name,
                                              const std::string& Surname, int32_t UserSecurityLevel, int32_t EnrollDate,
                                              int32_t EnrollTime, int16_t NumberOfFingersAvailable);
  void RelayCommCLIENTUserDataDownloadReply(int16_t ReplyCode, const std::string& ReplyMessage, int16_t FingerRanking,
                                            int16_t FingerQuality, uint16_t DataSize, const uint8_t* Data);
  void RelayCommCLIENTCivilMatchReply(int16_t ReplyCode, const std::string& ReplyMessage, int32_t HostRequestReference,
                                      int32_t EstimatedTimeForResult);
  void RelayCommCLIENTCivilMatchResultReply(int16_t ReplyCode, const std::string& ReplyMessage,
                                            int32_t HostRequestReference, const std::string& AFISId,
                                            const std::string& AFISDateTime, relay::CIVIL_MATCH_RESULT_TYPE ResultType,
                                            uint8_t WantedFlag, uint8_t Gender, uint8_t PopulationGroup,
                                            const std::string& ResultEntries);
  void ApplyUserRights(int32_t securityLevel);
  // 0, a negative code of the session component, -(10000 + reply code) or -999; the text of a
  // failure in LastErrorText.
  int32_t DownloadUserStaticDetail(const std::string& identifier, bool showProgress);
  // Fingers 1 to 10 into the download fields: 0, a negative code of the session component, a
  // positive reply code other than 22, -60371, -60372 or -999.
  int32_t DownloadUserData(const std::string& identifier, bool showProgress);
  // The same requests with nothing traced, shown or worded: 0, the failed request's code (a
  // negative code of the session component or a positive reply code other than 22), -60371 or
  // -60372.
  int32_t RequestUserData(const std::string& identifier);

  // --- user profile package (Dmu_UserProfile.cpp)
  // Packs the download fields into a new handed-out block; a block that *packageOut held is
  // released first. 0, or -999 with LastErrorText.
  int32_t StoreUserProfilePackage(const std::string& identifier, uint8_t** packageOut, bool showProgress,
                                  int32_t* lengthOut);
  // 0 or -90001 to -90005 (-999 when raised), with the text in LastErrorText.
  int32_t ValidateUserProfilePackage(const uint8_t* data, int32_t size);

  // --- capture packages (Dmu_Packages.cpp)
  // The offline data package of the applicant data and the ten finger entries into PackageData
  // and PackageLength: 0, the builder's negative code with LastErrorText, or -999.
  int32_t BuildOfflinePackage(const CapturingOperator& capturer);
  // The same, marked for the identity-verification service only.
  int32_t BuildQRMOnlyOfflinePackage(const CapturingOperator& capturer);
  // SubmissionTags built anew for either package.
  void BuildSubmissionTags(bool verificationOnly);
  // Search type 310: AdditionalDataSize (32-bit), the bytes 1 and 0, then that many bytes of
  // AdditionalData; empty for every other search type.
  std::vector<uint8_t> AdditionalDataBlock() const;
  // Replaces the start of `image` by the image's WSQ record; false, image unchanged, when the
  // codec is missing or the record would not be smaller than the raw pixels.
  bool CompressImageToWsq(uint8_t* image, int32_t width, int32_t height, uint32_t& sizeOut);

  // --- shared helpers
  void ShowProgress(const std::string& text);
  // Clears ProgressShown and lets messages run until the progress form has closed itself.
  void CloseProgress();
  void WaitWithMessages(uint16_t milliseconds);
  static int32_t TextToInt(const std::string& text);
  static int16_t TextToShort(const std::string& text);
  static std::string GetSerialAfterDash(const std::string& text);
  void ResetAdditionalDataBuffer();

  // --- the serial number of the device the fingers come from (Dmu_DeviceSerial.cpp): the
  // package's header takes DeviceSerial, its "[DS]" tag DeviceSerialText.
  // The decimal digits behind the last "-" of a text, read backwards from its end, others skipped.
  static std::string SerialDigits(const std::string& text);
  // The Identix scanner's serial: the digits 0 to 8 of the first 16 characters of its third text.
  static std::string IdentixSerial(const devices::DeviceInfo& info);
  // The single-finger sensor's, from its device name: the digits behind the name's last "-" and
  // the text after its first "-" (the digits for a name without one).
  void UseSensorSerial(const std::string& deviceName);
  // Another device's serial text.
  void UseDeviceSerial(const std::string& serial);

  // The clock of the trace file names and lines.
  relay::LocalClock Clock = relay::ReadLocalClock;

  // --- state flags
  uint8_t ProgressShown = 0;
  std::array<uint8_t, kFingerSlots> FingerMissing{};
  uint8_t TraceReady = 0;
  uint8_t DownloadAborted = 0;
  uint8_t DemoMode = 0;
  uint8_t ShowMessages = 0;
  uint8_t SupervisorOverride = 0;
  uint8_t PreviousCharges = 0;
  uint8_t AdditionalDataFlags = 0;

  // --- buffers, allocated once with their largest sizes
  std::array<ZeroedBuffer, kFingerSlots> FingerImage;
  ZeroedBuffer WorkImage;
  std::array<std::vector<uint8_t>, kFingerSlots> FingerData;
  std::vector<uint8_t> PackageData;
  uint32_t PackageLength = 0;
  std::vector<uint8_t> AdditionalData;

  // --- operator and workstation
  uint32_t StorageSerial = 0;
  uint32_t DeviceSerial = 0;
  int32_t SignedOnUserReference = 0;
  int32_t UserReference = 0;
  int32_t InstitutionReference = 0;
  int32_t SignOnSecurityLevel = 0;
  int32_t UserSecurityLevel = 0;
  int32_t EnrollDate = 0;
  int32_t EnrollTime = 0;
  uint8_t SignOnRight = 0;

  // --- texts
  std::string StorageSerialText;
  std::string VolumeName;
  std::string LibraryVersionText;
  std::string TracingPath;
  std::string TraceFileName;
  std::string ScannerName;
  std::string SoftwareVersionTag;
  std::string DeviceSerialText;
  std::string ScannerInfoText;
  // The serial number of the slap scanner connected last.
  std::string SlapScannerSerial;
  std::string ApplicationDrive;
  std::string DriveType;
  std::string LastErrorText;
  std::string UserName;
  std::string UserSurname;
  std::string EnrolmentStamp;

  // --- applicant static data
  std::string CaptureIdentifier, Name, Surname, ContactNumber;
  uint16_t Gender = 0;
  uint16_t PopulationGroup = 0;
  std::string CountryOfBirth, Address;
  int32_t DateOfBirth = 0;
  std::string PreviousConvictions, FingerprintsTakenAt;
  int32_t DateFingerprintTaken = 0;
  std::string ReasonForEnquiry, ExtraDetail1, ExtraDetail2;
  uint16_t SearchType = 0;
  std::string SubmissionTags;
  int16_t IdentifierType = 0;

  // --- per finger
  std::array<uint16_t, kFingerSlots> ImageSize{};
  std::array<uint16_t, kFingerSlots> FingerQuality{};
  std::array<uint16_t, 12> ImageWidth{};  // by finger number 1 to 11
  std::array<uint16_t, 12> ImageHeight{};
  std::array<uint16_t, kFingerSlots> FingerNumber{};

  // --- version and downloads
  uint16_t VersionNumber = 0;
  uint16_t FingersAvailable = 0;
  uint16_t DownloadIndex = 0;
  uint16_t DownloadedCount = 0;
  std::array<uint16_t, kFingerSlots> DownloadQuality{};
  std::array<uint16_t, kFingerSlots> DownloadDataSize{};
  std::array<uint16_t, kFingerSlots> DownloadRanking{};

  // --- host results and settings
  int32_t HostRequestReference = 0;
  int32_t ResultCode = 0;
  int32_t AdditionalDataSize = 0;
  int32_t ScannerDPI = kDefaultScannerDPI;
  int32_t ScannerJPEG = kDefaultScannerJPEG;
  uint8_t FingerPatternLoaded = 0;
  double DriveSize = 0;
  int32_t IntegratorValue = 0;
  int32_t SearchService = 0;
  std::unique_ptr<TWSQ> Wsq;
  uint8_t WsqLoaded = 0;
  uint8_t Rotate180 = 0;
  uint8_t TwainRegistered = 0;
  uint8_t DisplayQualityScore = 0;

  // --- devices and capture thresholds
  int16_t CaptureDevice = 0;
  uint8_t IdentixInitialised = 0;
  uint8_t IdentixCalibrated = 0;
  uint8_t IdentixDebugCapture = 0;
  uint8_t IdentixDebugSequence = 0;
  // The slap scanner was initialised and connected (by the sign-on or a capture export).
  uint8_t VelloqConnected = 0;
  // The slap-scanner interface of the slap-scanner component is initialised.
  uint8_t VelloqInitialised = 0;
  int16_t MinimumQuality = 0;
  int16_t WarningQuality = 0;
  int16_t WarningMinutiae = 0;
  int16_t MinimumNFIQ = 0;
  int16_t MinimumMinutiae = 0;
  // How long, in seconds, a verification waits for a finger on the single-finger sensor.
  uint16_t CaptureTimeout = 0;

 private:
  int32_t BuildPackage(const CapturingOperator& capturer, bool verificationOnly);
  void DataModuleCreate();
  void DataModuleDestroy();
  void BindHostReplies();
  // Shows the text in the message form when ShowMessages is set.
  void TellOperator(const std::string& text);
  // Names the settings file in ini mode; the section stays "HostRequest".
  void UseSettingsFile();
  void RepairTracing();
  // What the settings file could not store, by key; it holds for this interface.
  std::map<std::string, std::string> HeldSettings;
  // The verification service's address and port this interface hands the client: read at
  // creation, replaced by SetQRMConnectionDetails. A verification goes where the getter says,
  // whatever the settings file says by then.
  std::string QRMAddress;
  std::string QRMPort;
  void HandEndpointToVerificationClient() const;
  // Takes back what this interface handed the client.
  void ReleaseHeldServiceSettings();
  // Stores the two keys; kSettingHeld when the file could not store them, kDataModuleRefused
  // (nothing stored) for a text with a line break.
  int32_t WriteConnectionKeys(const char* addressKey, const char* portKey, const char* address, const char* port);
};

// The data module's own message box, for the few reports that come before any form of the
// interface can show them. Where nobody would answer it (no display platform, or one nobody sees
// without a scripted operator) its text goes to dm's trace, or to standard error when there is
// none, and the report goes on as if the box had been closed.
void ShowDataModuleBox(TDM& dm, const char* objectName, const std::string& text);

}  // namespace qvi
