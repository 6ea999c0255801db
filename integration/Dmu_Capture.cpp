// Single-finger capture: the sensor's detection, the finger names of the guidance texts, the
// quality gauge and EnrollFinger on each device family.
#include <QAbstractButton>
#include <QPalette>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "components/CGauge.h"
#include "devices/TImageManipulation.h"
#include "integration/Dmu.h"
#include "integration/FingerCaptureSteps.h"
#include "integration/IdentixStartUp.h"
#include "integration/InterfaceObjects.h"
#include "integration/frmMessageU.h"
#include "integration/frmProgressU.h"
#include "integration/frmSingleFingerQualityU.h"
#include "platform/AnsiText.h"
#include "platform/ProcessMessages.h"

namespace qvi {

using namespace finger_steps;

namespace {

struct FingerName {
  const char* upper;
  const char* mixed;
};
// By finger number 1 to 12.
constexpr std::array<FingerName, 12> kFingerNames = {{
    {"RIGHT THUMB", "Right THUMB"},
    {"RIGHT INDEX FINGER", "Right INDEX finger"},
    {"RIGHT MIDDLE FINGER", "Right MIDDLE finger"},
    {"RIGHT RING FINGER", "Right RING finger"},
    {"RIGHT LITTLE FINGER", "Right LITTLE finger"},
    {"LEFT THUMB", "Left THUMB"},
    {"LEFT INDEX FINGER", "Left INDEX finger"},
    {"LEFT MIDDLE FINGER", "Left MIDDLE finger"},
    {"LEFT RING FINGER", "Left RING finger"},
    {"LEFT LITTLE FINGER", "Left LITTLE finger"},
    {"ONE OF YOUR ENROLLED FINGERS", "one of your enrolled finger"},
    {"THE FINGER USED AT SIGNON", "the finger used at signon"},
}};

// The gauge's colour for a quality: red, orange above 30, green above 60, lime above 80.
QColor QualityColour(int quality) {
  if (quality > 80) return QColor(0, 255, 0);
  if (quality > 60) return QColor(0, 128, 0);
  if (quality > 30) return QColor(255, 128, 0);
  return QColor(255, 0, 0);
}

constexpr const char* kMethod = "EnrollFinger";
constexpr unsigned kOpenTimeoutDetect = 1500;
constexpr unsigned kSensorCaptureSeconds = 5;
// The sensor codes that say the finger was not taken well: the run of good acquisitions starts again.
constexpr int kSensorLatent = -19;
constexpr int kSensorBadQuality = -2;
constexpr int kGaugeMaximumAgain = 130;
constexpr int kGaugeMaximumFirst = 140;
constexpr int kSensorGoodInARow = 3;
constexpr int kSkipAfterAttempts = 5;
constexpr int kForceAfterAttempts = 3;
constexpr int kSkipAfterRecaptures = 2;
constexpr int kRingLittleAllowance = 15;
constexpr uint16_t kCaptureBeforeWaitMs = 300;
constexpr int kForcedUnknownQuality = 255;
constexpr devices::CaptureTypes kIdentixFingerType = 1;
constexpr const char* kImageTooLargeText = "the image does not fit the finger's buffer";

void SetEnabled(QAbstractButton* button, bool enabled) {
  if (button != nullptr) button->setEnabled(enabled);
}

}  // namespace

// One call of EnrollFinger: the caller's arguments and the counters of its passes.
class FingerEnrolment {
 public:
  FingerEnrolment(TDM& dm, bool captureFormMode, uint16_t finger)
      : dm_(dm), captureForm_(captureFormMode), finger_(finger) {}

  uint8_t* cancelFlag = nullptr;
  uint8_t* skippedFlag = nullptr;
  QAbstractButton* skipButton = nullptr;
  QLabel* instruction = nullptr;
  uint8_t* image = nullptr;
  uint16_t* imageSizeOut = nullptr;
  uint16_t* qualityOut = nullptr;
  uint8_t* encoding = nullptr;
  uint16_t* encodingSizeOut = nullptr;
  uint8_t* forcedFlag = nullptr;
  QAbstractButton* forceButton = nullptr;
  std::string* message = nullptr;

  int16_t Run();

 private:
  // A pass's outcome: the capture ends with `code`, another pass follows, or the image in
  // `image` is taken on to the acceptance steps.
  enum class Step { End, EndAtOnce, Again, Accept };

  FingerCaptureView& View() { return captureForm_ ? dm_.CaptureFormView : dm_.SignOnView; }
  void PrepareForms();
  void StartButtons();
  Step Pass();
  Step SensorPass();
  Step VelloqSinglePass();
  Step IdentixPass();
  Step VelloqPass();
  // Devices 1 and 2: the image stands when its NFIQ score is below the minimum.
  Step NfiqCheck();
  // Devices 0 and 3: quality, the fingers captured before and the operator's review.
  Step Accept();
  Step Review(int quality);
  int16_t EndProcessing();
  Step End(int16_t code, const std::string& text);
  Step BadQuality(int code);
  void CountAttempt();
  void Acquired();
  void Guide(const std::string& text);
  void Trace(const std::string& text, bool isError = false, const std::string& detail = {});
  // The finger number the image lives under in the sequence component.
  int Number() const { return captureForm_ ? finger_ : 1; }
  int Allowance() const {
    return finger_ == 4 || finger_ == 5 || finger_ == 9 || finger_ == 10 ? kRingLittleAllowance : 0;
  }
  bool Forced() const { return forcedFlag != nullptr && *forcedFlag != 0; }
  void SetGaugeMaximum();
  bool FitsImage(int width, int height) const;
  // The size of the image taken, also kept as the finger's size in the data module.
  void KeepSize(int width, int height);
  void KeepSlapSize();
  // The slap scanner's raw image into `image`; false when there is none or it does not fit.
  bool TakeSlapImage();

  TDM& dm_;
  const bool captureForm_;
  const uint16_t finger_;
  int attempts_ = 0;
  int good_ = 0;
  int recaptures_ = 0;
  int16_t code_ = kCaptureOk;
  int lastDeviceCode_ = 0;
  // Seconds the sensor has waited for a finger since it last read one.
  unsigned waitedSeconds_ = 0;
  int width_ = 0;
  int height_ = 0;
};

std::string TDM::GetFingerName(int finger, bool upperCase) {
  if (finger < 1 || finger > static_cast<int>(kFingerNames.size())) return "UNKNOWN";
  const FingerName& name = kFingerNames[finger - 1];
  return upperCase ? name.upper : name.mixed;
}

bool TDM::DetectFingerprintScanner(bool ask, bool retry) {
  constexpr const char* kMethodName = "DetectFingerprintScanner";
  for (;;) {
    if (KPT.OpenDeviceByIndex(0, kOpenTimeoutDetect) == 0) return true;
    if (retry) WriteTraceLine(kMethodName, "No HALVORN LumeriSmart could be detected", true, {});
    if (frmProgress != nullptr && frmProgress->isVisible()) ProgressShown = 0;
    if (!retry) {
      if (ask && frmMessage != nullptr) frmMessage->ShowText("No HALVORN LumeriSmart could be detected.", false);
      return false;
    }
    if (!ask || frmMessage == nullptr ||
        frmMessage->ShowText("No HALVORN LumeriSmart scanner could be detected.  Please correct the problem and "
                             "select Yes.  Select No to quit.",
                             true) != kAnswerYes) {
      WriteTraceLine(kMethodName, "No HALVORN LumeriSmart could be detected - Exit", true, {});
      return false;
    }
  }
}

void TDM::KPTDetectQualityChange(short quality) {
  components::TCGauge* gauge = CaptureFormView.qualityGauge;
  if (gauge == nullptr) return;
  QPalette palette = gauge->palette();
  palette.setColor(QPalette::Highlight, QualityColour(quality));
  gauge->setPalette(palette);
  gauge->setProgress(quality);
}

}  // namespace qvi

namespace qvi {

int16_t TDM::EnrollFinger(bool captureFormMode, uint16_t finger, uint8_t* cancelFlag, uint8_t* skippedFlag,
                          QAbstractButton* skipButton, QLabel* instruction, uint8_t* image, uint16_t* imageSizeOut,
                          uint16_t* qualityOut, uint8_t* encoding, uint16_t* encodingSizeOut, uint8_t* forcedFlag,
                          QAbstractButton* forceButton, std::string* message) {
  FingerEnrolment run(*this, captureFormMode, finger);
  run.cancelFlag = cancelFlag;
  run.skippedFlag = skippedFlag;
  run.skipButton = skipButton;
  run.instruction = instruction;
  run.image = image;
  run.imageSizeOut = imageSizeOut;
  run.qualityOut = qualityOut;
  run.encoding = encoding;
  run.encodingSizeOut = encodingSizeOut;
  run.forcedFlag = forcedFlag;
  run.forceButton = forceButton;
  run.message = message;
  return run.Run();
}

int16_t FingerEnrolment::Run() {
  if (imageSizeOut != nullptr) *imageSizeOut = 0;
  if (qualityOut != nullptr) *qualityOut = 0;
  if (encodingSizeOut != nullptr) *encodingSizeOut = 0;
  PrepareForms();
  // Refused before anything starts: finger 0 would otherwise clear every finger of the sequence.
  if (captureForm_ && (finger_ == 0 || finger_ > kFingerSlots)) {
    if (message != nullptr) *message = "Invalid finger number provided [" + std::to_string(finger_) + "]";
    return kCaptureBadFinger;
  }
  StartButtons();
  for (;;) {
    Step step = Pass();
    if (step == Step::Accept) step = Accept();
    if (step == Step::EndAtOnce) return code_;
    if (step == Step::End) break;
    platform::ProcessMessages();
    if (*cancelFlag != 0) {
      End(kCaptureCancelled, "Image capture canceled");
      break;
    }
    if (skippedFlag != nullptr && *skippedFlag != 0) {
      End(kCaptureSkipped, "Image capture skipped");
      break;
    }
  }
  return EndProcessing();
}

void FingerEnrolment::PrepareForms() {
  FingerCaptureView& view = View();
  const bool slapPreview = captureForm_ ? dm_.CaptureDevice == 3 : dm_.CaptureDevice == 2 || dm_.CaptureDevice == 3;
  if (slapPreview) {
    dm_.WX.setLiveDisplayPanel(view.slapPreviewPanel);
    dm_.WX.setAcquisitionMessageLabel(view.presenceLabel);
  }
  if (view.ShowSlapPreview) view.ShowSlapPreview(slapPreview);
  if (captureForm_ && view.form != nullptr && !view.form->isVisible()) view.form->show();
}

void FingerEnrolment::StartButtons() {
  FingerCaptureView& capture = dm_.CaptureFormView;
  if (capture.SetCurrentFinger) capture.SetCurrentFinger(finger_);
  if (capture.SetFlashing) capture.SetFlashing(true);
  if (skipButton != nullptr) {
    skipButton->setEnabled(false);
    if (frmSingleFingerQuality != nullptr) frmSingleFingerQuality->cmdSkipFinger->setEnabled(false);
    if (skippedFlag != nullptr) *skippedFlag = 0;
  }
  SetEnabled(forceButton, false);
  *cancelFlag = 0;
  if (capture.qualityGauge != nullptr) {
    capture.qualityGauge->setProgress(0);
    capture.qualityGauge->show();
  }
  if (capture.pressureLabel != nullptr) capture.pressureLabel->show();
}

FingerEnrolment::Step FingerEnrolment::Pass() {
  if (instruction != nullptr) {
    const int shown = captureForm_ ? finger_ : kAnyEnrolledFinger;
    const std::string text = "Please place " + TDM::GetFingerName(shown, true) + " for capturing";
    Trace(text);
    Guide(text);
  }
  switch (dm_.CaptureDevice) {
    case 1:
      return IdentixPass();
    case 2:
      return VelloqPass();
    case 3:
      return VelloqSinglePass();
    default:
      return SensorPass();
  }
}

FingerEnrolment::Step FingerEnrolment::SensorPass() {
  devices::THalvornKPT& kpt = dm_.KPT;
  if (kpt.OpenDeviceByIndex(0, kSensorOpenTimeout) != 0) {
    End(kCaptureDeviceNotReady, "Failed to initialize device");
    return Step::EndAtOnce;
  }
  SetGaugeMaximum();
  // The sensor answers a step that saw no finger as it answers a latent image, so both count as
  // waiting: the setting bounds the time since the sensor last read a finger, and the last step
  // asks only for what is left of it.
  const unsigned bound = std::max<unsigned>(dm_.CaptureTimeout, 1);
  const unsigned step = std::min(kSensorCaptureSeconds, bound > waitedSeconds_ ? bound - waitedSeconds_ : 1);
  const int code = kpt.CaptureEnrolmentData(step, 1, 1, 255, false, false);
  waitedSeconds_ = code == kSensorLatent ? waitedSeconds_ + step : 0;
  if (code == kSensorLatent || code == kSensorBadQuality) good_ = 0;
  if (code == 0 || code == kSensorLatent || code == kSensorBadQuality) {
    ++good_;
  } else if (code == kSensorAborted) {
    return End(kCaptureCancelled, "Cancelled");
  } else {
    return End(kCaptureDeviceFailed, kCaptureErrorText + kpt.GetErrorMessage(code));
  }
  CountAttempt();
  if (good_ < kSensorGoodInARow && !Forced()) {
    if (waitedSeconds_ < bound) return Step::Again;
    return End(kCaptureDeviceFailed, kCaptureErrorText + kpt.GetErrorMessage(code));
  }
  Acquired();
  unsigned size = static_cast<unsigned>(kImageBufferSize);
  const int exported = kpt.ExportEnrolmentImage(0, &size, image);
  if (exported != 0) return End(kCaptureDeviceFailed, kCaptureErrorText + kpt.GetErrorMessage(exported));
  width_ = kpt.GetImageX(0);
  height_ = kpt.GetImageY(0);
  return Step::Accept;
}

FingerEnrolment::Step FingerEnrolment::VelloqSinglePass() {
  if (dm_.VelloqConnected == 0) return End(kCaptureDeviceFailed, kVelloqNotReadyText);
  devices::TDravikVelloq& wx = dm_.WX;
  try {
    if (lastDeviceCode_ != 0 && wx.CalibrateDevice() != 0) {
      End(kCaptureDeviceNotReady, "Failed to initialize device");
      return Step::EndAtOnce;
    }
    SetGaugeMaximum();
    const int code = CaptureFlatFinger(wx);
    lastDeviceCode_ = code;
    KeepSlapSize();
    if (code == kSensorLatent || code == kSensorBadQuality) good_ = 0;
    if (code == 0 || code == kSensorLatent || code == kSensorBadQuality) {
      ++good_;
    } else if (code == devices::kVelloqCaptureAborted) {
      return End(kCaptureCancelled, "Cancelled");
    } else {
      return End(kCaptureDeviceFailed, kCaptureErrorText + devices::TDravikVelloq::GetReturnMessage(code));
    }
    CountAttempt();
    if (good_ == 0 && !Forced()) return Step::Again;
    Acquired();
    if (!TakeSlapImage()) return End(kCaptureDeviceFailed, std::string(kCaptureErrorText) + kImageTooLargeText);
    return Step::Accept;
  } catch (const std::exception&) {
    End(kCaptureDeviceFailed, kVelloqNotReadyText);
    return Step::EndAtOnce;
  }
}

FingerEnrolment::Step FingerEnrolment::IdentixPass() {
  devices::TIdentix& identix = dm_.Identix;
  if (Identix_InitializeIdentixScanner(dm_) != 0) return End(kCaptureDeviceFailed, kIdentixNotReadyText);
  if (dm_.IdentixCalibrated == 0) return End(kCaptureDeviceNotReady, kIdentixNotCalibratedText);
  if (identix.SetCaptureSettings(kIdentixFingerType) != 0) return End(kCaptureDeviceFailed, kIdentixNotReadyText);
  CountAttempt();
  identix.setLiveDisplayImage(dm_.SignOnView.identixImage);
  uint8_t* live = nullptr;
  int width = 0;
  int height = 0;
  const int code = identix.StartAcquisition(kIdentixFingerType, 1, &live, &width, &height);
  const std::unique_ptr<uint8_t[], void (*)(uint8_t*)> held(live, devices::TImageManipulation::DeleteArray);
  if (code != devices::kIdentixImageAcquired || live == nullptr || !FitsImage(width, height)) return Step::Again;
  std::memcpy(image, live, static_cast<std::size_t>(width) * height);
  KeepSize(width, height);
  return NfiqCheck();
}

FingerEnrolment::Step FingerEnrolment::VelloqPass() {
  if (dm_.VelloqConnected == 0) return End(kCaptureDeviceFailed, kVelloqNotReadyText);
  devices::TDravikVelloq& wx = dm_.WX;
  try {
    CountAttempt();
    const int code = wx.StartCaptureMultiple(wx.GetConnectedDeviceHandle(0), devices::ctFlatFinger);
    KeepSlapSize();
    if (code != 0 || !TakeSlapImage()) return Step::Again;
  } catch (const std::exception&) {
    End(kCaptureDeviceFailed, kVelloqNotReadyText);
    return Step::EndAtOnce;
  }
  return NfiqCheck();
}

FingerEnrolment::Step FingerEnrolment::NfiqCheck() {
  Guide("Performing fingerprint coding");
  devices::TSequence& sequence = dm_.Sequence;
  const int number = Number();
  int code = sequence.SetFingerRAW(number, image, width_, height_);
  int nfiq = 0;
  if (code == 0) code = sequence.GetFingerNFIQScore(number, &nfiq);
  if (dm_.SupervisorOverride == 0 && (code != 0 || nfiq >= dm_.MinimumNFIQ)) return BadQuality(code);
  return End(kCaptureOk, {});
}

FingerEnrolment::Step FingerEnrolment::Accept() {
  devices::TSequence& sequence = dm_.Sequence;
  const int number = Number();
  const int handOver = sequence.SetFingerRAW(number, image, width_, height_);
  int quality = 0;
  int code = handOver;
  if (handOver == 0) {
    code = sequence.GetFingerQualityScore(number, &quality);
  } else if (Forced()) {
    quality = kForcedUnknownQuality;
  }
  if (!Forced() && dm_.SupervisorOverride == 0) {
    if (code != 0 || quality < dm_.MinimumQuality - Allowance()) return BadQuality(code);
    // The same finger must not come again as another finger.
    for (int lower = 1; lower < number; ++lower) {
      if (sequence.ReturnImagePresent(lower) != 1) continue;
      int score = 0;
      const int matched = sequence.MatchDifferentFingers(number, lower, &score);
      if (matched != 0) {
        return End(kCaptureMatchFailed, "An error occured during image matching [" + std::to_string(matched) +
                                            "]:  " + sequence.vLastMessage());
      }
      if (score > kSameFingerScore) {
        good_ = 0;
        Trace("Finger captured before");
        if (instruction != nullptr) {
          Guide("Finger captured before");
          dm_.WaitWithMessages(kCaptureBeforeWaitMs);
        }
        return Step::Again;
      }
    }
  }
  if (!captureForm_) return End(kCaptureOk, {});
  return Review(quality);
}

FingerEnrolment::Step FingerEnrolment::Review(int quality) {
  const int limit = dm_.SupervisorOverride != 0 ? kAnyQualityLimit : dm_.MinimumNFIQ;
  std::string text;
  // Without the interface's quality form there is nobody to ask: the image stands as captured.
  const int answer = frmSingleFingerQuality != nullptr
                         ? frmSingleFingerQuality->ReviewImage(finger_, width_, height_, image, &text, limit, quality)
                         : kReviewAccept;
  if (forcedFlag != nullptr) *forcedFlag = 0;
  switch (answer) {
    case kReviewAccept: {
      uint32_t size = 0;
      if (!dm_.CompressImageToWsq(image, width_, height_, size)) {
        return End(kCaptureCompressionFailed, "An error occured during image compression [-300]");
      }
      if (size > UINT16_MAX) return End(kCaptureSizeOverflow, "Image size conversion error [-400]");
      if (imageSizeOut != nullptr) *imageSizeOut = static_cast<uint16_t>(size);
      if (quality < 0 || quality > UINT16_MAX)
        return End(kCaptureQualityOverflow, "Image quality conversion error [-401]");
      if (qualityOut != nullptr) *qualityOut = static_cast<uint16_t>(quality);
      Trace(kRemoveFingerText);
      Guide(kRemoveFingerText);
      return End(kCaptureOk, {});
    }
    case kReviewSkip:
      if (skippedFlag != nullptr) *skippedFlag = 1;
      if (dm_.CaptureFormView.MarkFingerMissing) dm_.CaptureFormView.MarkFingerMissing(finger_);
      return End(kCaptureSkipped, "Image capture skipped");
    case kReviewCancel:
      if (dm_.CaptureFormView.AbandonSequence) dm_.CaptureFormView.AbandonSequence();
      *cancelFlag = 1;
      return End(kCaptureCancelled, "Image capture canceled");
    default:
      if (++recaptures_ > kSkipAfterRecaptures && frmSingleFingerQuality != nullptr) {
        frmSingleFingerQuality->cmdSkipFinger->setEnabled(true);
      }
      return Step::Again;
  }
}

int16_t FingerEnrolment::EndProcessing() {
  FingerCaptureView& capture = dm_.CaptureFormView;
  if (capture.qualityGauge != nullptr) capture.qualityGauge->setProgress(0);
  if (instruction != nullptr && code_ != kCaptureOk) {
    if (code_ == kCaptureCancelled) {
      Trace("User aborted fingerprint capturing");
      Guide("User aborted fingerprint capturing");
    } else if (code_ == kCaptureSkipped) {
      Trace("Finger skipped");
      Guide("User selected to skip finger");
    } else {
      Trace("An error occurred with enrolment", true, dm_.KPT.GetErrorMessage(code_));
      Guide("An error occurred with image capturing");
    }
  }
  devices::TSequence& sequence = dm_.Sequence;
  if (code_ != kCaptureOk) {
    sequence.ClearFinger(Number());
  } else if (encoding != nullptr) {
    std::fill_n(encoding, kFingerDataSize, uint8_t{0});
    try {
      const int code = sequence.GetEncoding(Number(), encoding, kFingerDataSize);
      if (code != 0) {
        End(kCaptureEncodingRefused, "Minutia export error [" + std::to_string(code) + "]");
      } else if (encodingSizeOut != nullptr) {
        *encodingSizeOut = static_cast<uint16_t>(kFingerDataSize);
      }
    } catch (const std::exception&) {
      End(kCaptureEncodingRaised, "Minutia memory error");
    }
  }
  if (code_ == kCaptureOk && message != nullptr) *message = "Finger enrolment success";
  if (capture.SetFlashing) capture.SetFlashing(false);
  dm_.WaitWithMessages(kFlashIntervalMs);
  if (capture.SetCurrentFinger) capture.SetCurrentFinger(0);
  return code_;
}

FingerEnrolment::Step FingerEnrolment::End(int16_t code, const std::string& text) {
  code_ = code;
  if (message != nullptr && !text.empty()) *message = text;
  return Step::End;
}

FingerEnrolment::Step FingerEnrolment::BadQuality(int code) {
  good_ = 0;
  Trace("Bad image quality captured  [" + std::to_string(code) + "]");
  Guide("Bad image quality captured");
  return Step::Again;
}

void FingerEnrolment::CountAttempt() {
  ++attempts_;
  if (attempts_ > kSkipAfterAttempts) {
    SetEnabled(skipButton, true);
    if (frmSingleFingerQuality != nullptr) frmSingleFingerQuality->cmdSkipFinger->setEnabled(true);
  }
  if (attempts_ > kForceAfterAttempts) SetEnabled(forceButton, true);
}

void FingerEnrolment::Acquired() {
  Show(View().presenceLabel, "Finger acquired");
  Guide("Performing fingerprint coding");
}

void FingerEnrolment::Guide(const std::string& text) { Show(instruction, text); }

void FingerEnrolment::Trace(const std::string& text, bool isError, const std::string& detail) {
  dm_.WriteTraceLine(kMethod, text, isError, detail);
}

void FingerEnrolment::SetGaugeMaximum() {
  components::TCGauge* gauge = dm_.CaptureFormView.qualityGauge;
  if (gauge != nullptr) gauge->setMaxValue(good_ != 0 ? kGaugeMaximumAgain : kGaugeMaximumFirst);
}

bool FingerEnrolment::FitsImage(int width, int height) const {
  return width > 0 && height > 0 && static_cast<std::size_t>(width) * height <= kImageBufferSize;
}

void FingerEnrolment::KeepSize(int width, int height) {
  width_ = width;
  height_ = height;
  dm_.ImageWidth[finger_ < dm_.ImageWidth.size() ? finger_ : 0] = static_cast<uint16_t>(width);
  dm_.ImageHeight[finger_ < dm_.ImageHeight.size() ? finger_ : 0] = static_cast<uint16_t>(height);
}

void FingerEnrolment::KeepSlapSize() {
  KeepSize(static_cast<int>(dm_.WX.getRawImageWidth()), static_cast<int>(dm_.WX.getRawImageHeight()));
}

bool FingerEnrolment::TakeSlapImage() {
  if (!FitsImage(width_, height_)) return false;
  uint8_t* raw = nullptr;
  if (dm_.WX.ExportImageBufferToDblPointer(&raw) != 0) return false;
  const std::unique_ptr<uint8_t[], void (*)(uint8_t*)> held(raw, devices::TImageManipulation::DeleteArray);
  std::memcpy(image, raw, static_cast<std::size_t>(width_) * height_);
  return true;
}

}  // namespace qvi
