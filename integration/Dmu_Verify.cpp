// Finger verification: a live finger from the device of CaptureDevice, coded by the sequence
// component as finger 11 and matched against one reference encoding or against a list of them.
#include <QWidget>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "devices/TImageManipulation.h"
#include "integration/Dmu.h"
#include "integration/FingerCaptureSteps.h"
#include "integration/IdentixStartUp.h"
#include "platform/ProcessMessages.h"

namespace qvi {

using namespace finger_steps;

namespace {

constexpr const char* kMethod = "VerifyFinger";
// The sequence component's working number of a live finger.
constexpr int kLiveNumber = 11;
// The sensor is asked in waits of this many seconds, the forms served between them.
constexpr unsigned kSensorWaitSeconds = 1;
// The sensor's code for a wait that saw no finger.
constexpr int kSensorNoFinger = -19;
constexpr int kSensorSide = 416;
// One byte for each pixel of the square sensor image: 416 * 416 = 173056. It has to change
// together with kSensorSide.
constexpr std::size_t kSensorLiveSize = 173056;
constexpr uint16_t kRefusalWaitMs = 400;
// Stands in for "no limit" when the caller passes 0 attempts. It is still a bound: after 60000
// counted captures Run reports kVerifyNoMatch.
constexpr int kUnlimitedCaptures = 60000;
constexpr devices::CaptureTypes kIdentixFingerType = 1;

}  // namespace

// One verification: the live captures, their coding and matching, and the outcome.
class FingerVerification {
 public:
  // `anyFinger`: VerifyAnyEnrolledFinger, which shows one text, writes no trace lines, starts a
  // slap capture once and goes on after a failed one.
  FingerVerification(TDM& dm, bool anyFinger, bool rotate, uint8_t* abortFlag, QLabel* instruction,
                     std::string* message)
      : dm_(dm),
        anyFinger_(anyFinger),
        rotate_(rotate),
        abortFlag_(abortFlag),
        instruction_(instruction),
        message_(message) {}

  // The slap scanner's preview on the view's panel and its guidance on its presence label.
  void ShowSlapPreview(FingerCaptureView& view, bool shown) {
    // The scanner is pointed at the view's controls only when the preview is shown. Hiding it
    // leaves the panel and label as they were set and just calls the view's own handler, if it has
    // one.
    if (shown) {
      dm_.WX.setLiveDisplayPanel(view.slapPreviewPanel);
      dm_.WX.setAcquisitionMessageLabel(view.presenceLabel);
    }
    if (view.ShowSlapPreview) view.ShowSlapPreview(shown);
  }

  // Captures until one matches (`match` gives the 1-based position of the matching reference, 0
  // for none), the captures are used up, the operator aborts or a device fails. The result, or a
  // slap-scanner capture code that ended it at once (*atOnce).
  int16_t Run(int allowed, int shownFinger, const std::function<int(const uint8_t* live)>& match, bool* atOnce);

 private:
  // What one Take() tells Run. Taken: image_, width_ and height_ hold a new image. Next: the
  // capture was counted but gave no image. NotCounted: it ended before captures_ went up. Stop:
  // the device cannot go on, and the text is in *message_. Return: deviceCode_ is the final
  // result. Run treats Next and NotCounted alike; the difference lies only in the count, which the
  // From methods keep themselves.
  enum class Capture { Taken, Next, NotCounted, Stop, Return };
  Capture Take();
  Capture FromSensor();
  Capture FromIdentix();
  Capture FromVelloq();
  // Rotated when asked, handed to the sequence component and coded into `live`; false when refused.
  bool Code(std::vector<uint8_t>& live);
  Capture Stop(const std::string& text) {
    if (message_ != nullptr) *message_ = text;
    return Capture::Stop;
  }
  // Progress lines need the guidance control as well as the one-finger mode, so a caller without
  // an instruction label gets only the lines of TraceOutcome.
  void Trace(const std::string& text, bool isError = false, const std::string& detail = {}) {
    if (!anyFinger_ && instruction_ != nullptr) dm_.WriteTraceLine(kMethod, text, isError, detail);
  }
  // The outcome's lines, written with or without the guidance control.
  void TraceOutcome(const std::string& text, bool isError = false, const std::string& detail = {}) {
    if (!anyFinger_) dm_.WriteTraceLine(kMethod, text, isError, detail);
  }
  void Guide(const std::string& text) { Show(instruction_, text); }
  // The shown text stays up for the wait before the next round of Run overwrites it with a new
  // prompt. The traced text is separate because it also carries the component's code.
  void Refused(const std::string& shown, const std::string& traced) {
    Trace(traced);
    Guide(shown);
    dm_.WaitWithMessages(kRefusalWaitMs);
  }

  TDM& dm_;
  const bool anyFinger_;
  const bool rotate_;
  uint8_t* abortFlag_;
  QLabel* instruction_;
  std::string* message_;
  int captures_ = 0;
  int deviceCode_ = 0;
  // The live image of the last capture, allocated on the first.
  std::vector<uint8_t> image_;
  int width_ = 0;
  int height_ = 0;
};

// The abort flag must point to a valid byte, since it is read after each capture, and it is not
// reset here. The outcome is decided in a fixed order: captures used up without a match, then
// abort, then match, then device failure. An abort seen after a matching capture therefore still
// returns kVerifyAborted. With `allowed` at zero or below, no capture is made and the result is
// kVerifyNoMatch.
int16_t FingerVerification::Run(int allowed, int shownFinger, const std::function<int(const uint8_t* live)>& match,
                                bool* atOnce) {
  bool verified = false;
  bool stopped = false;
  std::vector<uint8_t> live(kFingerDataSize, 0);
  while (!verified && !stopped && captures_ < allowed) {
    if (instruction_ != nullptr) {
      const std::string text = anyFinger_
                                   ? std::string("Please place any one of your enrolled fingers for verification")
                                   : "Please place " + TDM::GetFingerName(shownFinger, true) + " for verification";
      Trace(text);
      Guide(text);
    }
    const Capture capture = Take();
    if (capture == Capture::Return) {
      *atOnce = true;
      // The device code is narrowed to the 16 bits of the result, so only codes from -32768 to
      // 32767 come through unchanged.
      return static_cast<int16_t>(deviceCode_);
    }
    if (capture == Capture::Stop) {
      stopped = true;
    } else if (capture == Capture::Taken && Code(live)) {
      verified = match(live.data()) > 0;
    }
    // Serving the messages first lets a pending click or key press set the abort flag before it is
    // read on the next line. Without this call, an abort made during the capture could go unseen
    // for another round.
    platform::ProcessMessages();
    if (*abortFlag_ != 0) break;
  }
  if (!verified && captures_ >= allowed) {
    TraceOutcome("Verification time-out");
    // In demo mode the label keeps the text of the last capture, while the result is still
    // kVerifyNoMatch.
    if (dm_.DemoMode == 0) Guide("Finger did not match!");
    return kVerifyNoMatch;
  }
  if (*abortFlag_ != 0) {
    TraceOutcome("User aborted fingerprint verification");
    Guide("User aborted fingerprint verification");
    return kVerifyAborted;
  }
  if (verified) return kVerifyOk;
  TraceOutcome("An error occurred with image capturing [-102]", true, message_ != nullptr ? *message_ : std::string());
  Guide("An error occurred with image capturing");
  return kVerifyDeviceFailed;
}

FingerVerification::Capture FingerVerification::Take() {
  switch (dm_.CaptureDevice) {
    case 1:
      return FromIdentix();
    case 2:
    case 3:
      return FromVelloq();
    // Device 0 and any number other than 1, 2 and 3 end up at the single-finger sensor.
    default:
      return FromSensor();
  }
}

FingerVerification::Capture FingerVerification::FromSensor() {
  devices::THalvornKPT& kpt = dm_.KPT;
  kpt.OpenDeviceByIndex(0, kSensorOpenTimeout);
  // Short waits, the abort flag read between them, let Cancel and Escape end the wait for a finger
  // (the forms are served while each waits); the setting bounds the whole wait.
  int code = kSensorNoFinger;
  // With a CaptureTimeout of 10 the sensor is asked up to ten times for one second each. With 0
  // the loop body does not run, the code stays kSensorNoFinger and the capture ends below as a
  // device error. Any other code, success included, leaves the loop at once.
  for (unsigned waited = 0; code == kSensorNoFinger && waited < dm_.CaptureTimeout; waited += kSensorWaitSeconds) {
    if (waited != 0) {
      platform::ProcessMessages();
      if (*abortFlag_ != 0) return Capture::NotCounted;
    }
    code = kpt.CaptureEnrolmentData(kSensorWaitSeconds, 1, 1, 255, false, false);
  }
  if (code == kSensorAborted) return Stop("Cancelled");
  if (code != 0) return Stop(kCaptureErrorText + kpt.GetErrorMessage(code));
  ++captures_;
  Guide("Performing fingerprint verification");
  // The buffer is made once and kept for later captures. Its size goes to the export call as the
  // capacity, so it must already be allocated when `size` is set.
  if (image_.empty()) image_.assign(kSensorLiveSize, 0);
  unsigned size = static_cast<unsigned>(image_.size());
  if (kpt.ExportEnrolmentImage(0, &size, image_.data()) != 0) return Capture::Next;
  width_ = height_ = kSensorSide;
  return Capture::Taken;
}

FingerVerification::Capture FingerVerification::FromIdentix() {
  devices::TIdentix& identix = dm_.Identix;
  if (Identix_InitializeIdentixScanner(dm_) != 0) return Stop(kIdentixNotReadyText);
  if (dm_.IdentixCalibrated == 0) return Stop(kIdentixNotCalibratedText);
  // Refused settings do not use up a capture, so Run comes back here until they are accepted or
  // the operator aborts.
  if (identix.SetCaptureSettings(kIdentixFingerType) != 0) return Capture::NotCounted;
  ++captures_;
  Show(dm_.SignOnView.identixPresenceLabel, "Place finger on device");
  identix.setLiveDisplayImage(dm_.SignOnView.identixImage);
  uint8_t* acquired = nullptr;
  int width = 0;
  int height = 0;
  const int code = identix.StartAcquisition(kIdentixFingerType, 1, &acquired, &width, &height);
  // Takes over the scanner's buffer right after the call, so every return below releases it
  // through DeleteArray. A null pointer is fine, as unique_ptr then skips the deleter.
  const std::unique_ptr<uint8_t[], void (*)(uint8_t*)> held(acquired, devices::TImageManipulation::DeleteArray);
  Show(dm_.SignOnView.identixPresenceLabel, "Finger acquired");
  if (code != devices::kIdentixImageAcquired || acquired == nullptr || width <= 0 || height <= 0) {
    return Capture::Next;
  }
  // The pixels are copied because the scanner's buffer is released on return, while Code works on
  // image_ later. Widening the width first keeps the product out of int arithmetic.
  image_.assign(acquired, acquired + static_cast<std::size_t>(width) * height);
  width_ = width;
  height_ = height;
  return Capture::Taken;
}

FingerVerification::Capture FingerVerification::FromVelloq() {
  if (dm_.VelloqConnected == 0) return Stop(kVelloqNotReadyText);
  devices::TDravikVelloq& wx = dm_.WX;
  QLabel* presence = (anyFinger_ ? dm_.SignOnView : dm_.CaptureFormView).presenceLabel;
  ++captures_;
  Show(presence, "Place finger on device");
  // The two modes differ in how they start and how they fail. With any enrolled finger, a failed
  // start costs one capture and Run goes on. With one given finger, the scanner's code is kept in
  // deviceCode_ and ends the verification at once.
  const int code = anyFinger_ ? wx.StartCaptureMultiple(wx.GetConnectedDeviceHandle(0), devices::ctFlatFinger)
                              : CaptureFlatFinger(wx);
  if (code != 0) {
    if (anyFinger_) return Capture::Next;
    deviceCode_ = code;
    // The caller shows the text with the code: a failure without one tells the operator nothing.
    if (message_ != nullptr) *message_ = kCaptureErrorText + devices::TDravikVelloq::GetReturnMessage(code);
    return Capture::Return;
  }
  uint8_t* raw = nullptr;
  if (wx.ExportImageBufferToDblPointer(&raw) != 0) return Capture::Next;
  const std::unique_ptr<uint8_t[], void (*)(uint8_t*)> held(raw, devices::TImageManipulation::DeleteArray);
  width_ = static_cast<int>(wx.getRawImageWidth());
  height_ = static_cast<int>(wx.getRawImageHeight());
  image_.assign(raw, raw + static_cast<std::size_t>(width_) * height_);
  Show(presence, "Finger acquired");
  return Capture::Taken;
}

bool FingerVerification::Code(std::vector<uint8_t>& live) {
  devices::TSequence& sequence = dm_.Sequence;
  // Turning needs both the caller's request and the Rotate180 setting. It has to come before
  // SetFingerRAW, which reads the same image_ buffer.
  if (rotate_ && dm_.Rotate180 != 0) dm_.IM.RotateImage180(image_.data(), image_.size(), width_, height_, 1);
  const int coded = sequence.SetFingerRAW(kLiveNumber, image_.data(), width_, height_);
  if (coded != 0) {
    Refused("Coding image failed", "Coding image failed [" + std::to_string(coded) + "]");
    return false;
  }
  // `live` must already have its full size, as its size is passed as the room for the encoding.
  // Run reuses the one buffer for all captures, so it holds a valid encoding only after Code
  // returned true.
  const int extracted = sequence.GetEncoding(kLiveNumber, live.data(), live.size());
  if (extracted != 0) {
    Refused("Extracting minutia failed", "Extracting minutia failed  [" + std::to_string(extracted) + "]");
    return false;
  }
  return true;
}

// Checks the finger number, fetches the reference encoding, then lets FingerVerification::Run
// capture until one matches. In capture form mode the reference belongs to `finger`; otherwise the
// number is replaced by 1 and the prompt names kSignOnFinger. An `encoding` that is given takes
// the place of the sequence component's own and must hold at least kFingerDataSize bytes.
int16_t TDM::VerifyFinger(bool captureFormMode, bool rotate, uint16_t finger, uint8_t* abortFlag, QLabel* instruction,
                          uint16_t attempts, std::string* message, const uint8_t* encoding) {
  FingerVerification run(*this, false, rotate, abortFlag, instruction, message);
  if (captureFormMode) {
    if (CaptureDevice == 3) {
      run.ShowSlapPreview(CaptureFormView, true);
      if (CaptureFormView.form != nullptr) CaptureFormView.form->setWindowTitle(QStringLiteral("Verification"));
    } else if (CaptureDevice == 1) {
      run.ShowSlapPreview(CaptureFormView, false);
    }
    // An image in the sequence component is required only when no encoding is passed, because the
    // reference is then computed from that image.
    if (finger == 0 || finger > kFingerSlots || (encoding == nullptr && Sequence.ReturnImagePresent(finger) != 1)) {
      if (message != nullptr) *message = "Incorrect finger number provided [-100]";
      return kVerifyBadFinger;
    }
  } else {
    finger = 1;
    if (CaptureDevice == 2 || CaptureDevice == 3) {
      run.ShowSlapPreview(SignOnView, true);
    } else if (CaptureDevice == 1) {
      run.ShowSlapPreview(SignOnView, false);
    }
  }
  std::vector<uint8_t> reference(kFingerDataSize, 0);
  if (encoding != nullptr) {
    std::memcpy(reference.data(), encoding, kFingerDataSize);
  } else if (const int code = Sequence.GetEncoding(finger, reference.data(), reference.size()); code != 0) {
    if (message != nullptr) *message = "Retrieve encoding error [" + std::to_string(code) + "]";
    return kVerifyNoReference;
  }
  if (CaptureFormView.SetCurrentFinger) CaptureFormView.SetCurrentFinger(finger);
  if (CaptureFormView.SetFlashing) CaptureFormView.SetFlashing(true);

  // Two captures more than asked for are granted here: 3 attempts allow 5 captures.
  // VerifyAnyEnrolledFinger takes its number as it is.
  const int allowed = attempts == 0 ? kUnlimitedCaptures : attempts + 2;
  auto match = [&](const uint8_t* live) {
    int score = 0;
    const int code = Sequence.MatchEncodings(live, kFingerDataSize, reference.data(), kFingerDataSize, &score);
    auto trace = [&](const std::string& text) {
      if (instruction != nullptr) WriteTraceLine(kMethod, text, false, {});
    };
    // A failed comparison counts as no match and the loop goes on with the next capture. Demo mode
    // changes only the text shown, not the 0 returned.
    if (code != 0) {
      trace("Matching failed  [" + std::to_string(code) + "]");
      Show(instruction, DemoMode != 0 ? "Matching success" : "Matching failed");
      WaitWithMessages(kRefusalWaitMs);
      return 0;
    }
    // The score has to be above the threshold; a score equal to kSameFingerScore does not match.
    const bool same = score > kSameFingerScore;
    const char* text = same ? kRemoveFingerText : "Fingerprint verification failed";
    trace(text);
    Show(instruction, text);
    return same ? 1 : 0;
  };
  bool atOnce = false;
  const int16_t result = run.Run(allowed, captureFormMode ? finger : kSignOnFinger, match, &atOnce);
  if (atOnce) return result;
  if (CaptureFormView.SetFlashing) CaptureFormView.SetFlashing(false);
  WaitWithMessages(kFlashIntervalMs);
  if (CaptureFormView.SetCurrentFinger) CaptureFormView.SetCurrentFinger(0);
  if (CaptureFormView.form != nullptr) CaptureFormView.form->raise();
  return result;
}

// Compares each live finger with the references in list order and stops at the first score above
// the threshold, which need not be the highest. *matchedOut is the 1-based position, so a match
// with encodings[2] gives 3, and it stays 0 when nothing matched. Each entry up to `count` must
// hold kFingerDataSize bytes.
int16_t TDM::VerifyAnyEnrolledFinger(bool, bool rotate, int32_t* matchedOut, const uint8_t* const* encodings,
                                     int32_t count, std::string* message, int16_t attempts, QLabel* instruction,
                                     uint8_t* abortFlag) {
  if (matchedOut != nullptr) *matchedOut = 0;
  FingerVerification run(*this, true, rotate, abortFlag, instruction, message);
  if (CaptureDevice == 2 || CaptureDevice == 3) run.ShowSlapPreview(SignOnView, true);
  // A null list or a negative count leaves no references, so captures are still taken but each one
  // ends as failed.
  const int32_t references = encodings != nullptr ? std::max(count, 0) : 0;
  auto match = [&](const uint8_t* live) {
    for (int32_t i = 0; i < references; ++i) {
      int score = 0;
      // One failed comparison does not end the search: after its text and a short wait the next
      // reference is tried with the same live finger.
      if (Sequence.MatchEncodings(live, kFingerDataSize, encodings[i], kFingerDataSize, &score) != 0) {
        Show(instruction, DemoMode != 0 ? "Matching success" : "Matching failed");
        WaitWithMessages(kRefusalWaitMs);
      } else if (score > kSameFingerScore) {
        if (matchedOut != nullptr) *matchedOut = i + 1;
        Show(instruction, kRemoveFingerText);
        return i + 1;
      }
    }
    Show(instruction, "Fingerprint verification failed");
    return 0;
  };
  const int allowed = attempts == 0 ? kUnlimitedCaptures : attempts;
  bool atOnce = false;
  // atOnce needs no check here, because Capture::Return is given only when anyFinger_ is false.
  return run.Run(allowed, kAnyEnrolledFinger, match, &atOnce);
}

}  // namespace qvi
