#pragma once
// TfrmCaptureFingers: the live step of the slap enrolment wizard. While one slap is captured it
// shows the scanner's live image, blinks the fingertip marks of the fingers to place, says how many
// fingers are expected and lets the operator cancel. It starts the capture routine of the scanner
// in use and waits for it; it captures nothing by itself.
//
// Made hidden with the interface (it links the data module's Identix live picture and instruction
// labels to its own; the data module reaches it through TdmIdentix::frmCaptureFingers) and
// shown, not modally, for the length of one CaptureSlap call.

#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/SlapGroups.h"
#include "enrolment_bridge/WizardForm.h"

class QLabel;
class QWidget;

namespace vss {

class Ui_TfrmCaptureFingers;

class TFingertipMark;

// Selects the slap-scanner variant of TfrmCaptureFingers::CaptureSlap.
struct SlapScannerCapture {};
inline constexpr SlapScannerCapture kSlapScannerCapture{};

class TfrmCaptureFingers : public TWizardForm {
 public:
  explicit TfrmCaptureFingers(TdmIdentix& dm);
  ~TfrmCaptureFingers() override;

  // Identix path: captures on whichever scanner the data module has active, through
  // TdmIdentix::CaptureSlapImage (Identix) or TdmIdentix::CaptureVelloqSlapImage (slap scanner).
  // `kind` is the slap kind code, `expected` the number of fingers to place, `message` (or null)
  // receives the outcome's text, `slapImage` the captured slap, `toCapture` one flag per finger
  // index. 0, -2025 cancelled, -1000 exception, or the capture routine's code.
  int32_t CaptureSlap(uint8_t kind, uint32_t expected, std::string* message, uint8_t*& slapImage,
                      std::span<const uint8_t, kFingerCount> toCapture);
  // Slap-scanner path: drives the data module's slap scanner component itself (connected device
  // 0), forcing the capture when fewer fingers than the slap holds are expected. As above, and
  // -1115 for a finger on the device or a dirty platen.
  int32_t CaptureSlap(SlapScannerCapture, uint8_t kind, uint32_t expected, std::string* message, uint8_t*& slapImage,
                      std::span<const uint8_t, kFingerCount> toCapture);

  // --- controls the data module and the tests reach
  QLabel* imLiveDisplay() const;
  QWidget* pnlVelloqPreview() const;
  QLabel* lblInstructionTop() const;
  QLabel* lblInstructionBottom() const;
  TFingertipMark* BlinkMark(int fingerIndex) const;  // shapeBlinkFinger1 to 10 by finger index 0 to 9
  SlapGroup Group() const { return group_; }

  // --- events
  void btnCancelEnrollmentClick();
  void timerFlashFingersTimer();

 protected:
  void showEvent(QShowEvent* event) override;
  void FormKeyPress(int key) override;

 private:
  void FormShow();
  void FormClose();
  // What both variants do before the slap group is chosen: stay on top, result and message
  // reset, the flags copied and every mark hidden.
  void BeginCapture(std::string* message, std::span<const uint8_t, kFingerCount> toCapture);
  // After it: the flash timer started, the live picture cleared, the texts set, the form shown.
  void ShowCapture(uint32_t expected);
  // The result's code and message (a slap scanner's finger-on-device codes as their own), the
  // timer stopped and the form closed.
  int32_t EndCapture(std::string* message, bool slapScanner);
  // An exception: its warning and message, -1000.
  int32_t Failed(std::string* message, const std::string& what);

  std::unique_ptr<Ui_TfrmCaptureFingers> ui_;
  std::array<TFingertipMark*, kFingerCount> marks_{};
  QTimer timerFlashFingers_;
  std::array<uint8_t, kFingerCount> flashFlags_{};
  SlapGroup group_ = kRightFourGroup;
  int32_t result_ = 0;
  int tag_ = 0;  // the blink phase
};

}  // namespace vss
