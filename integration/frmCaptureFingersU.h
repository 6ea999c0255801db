#pragma once
// The applicant fingerprint capture form: the operator marks amputated or bandaged fingers on two
// hand pictures, then the form has the data module capture every other finger in finger order,
// applies the rules for skipped fingers, re-captures two chosen fingers to verify the sequence,
// asks for confirmation, has the signed-on operator verified again on the sign-on form and has
// the data module build the offline data package. Made with the interface and freed with it.

#include <QDialog>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

class Ui_TfrmCaptureFingers;
class QCheckBox;
class QLabel;
namespace components {
class TCGauge;
}
class QPushButton;
class QTimer;

namespace qvi {

struct FingerCaptureView;

// Which of the two show handlers the next ShowModal runs.
enum class CaptureArrangement { TenFingers, ThumbsOnly };

class TfrmCaptureFingers : public QDialog {
 public:
  TfrmCaptureFingers();  // no owner
  ~TfrmCaptureFingers() override;

  // Set by the caller before the form is shown.
  void setArrangement(CaptureArrangement arrangement) { arrangement_ = arrangement; }

  // Back to the selecting state: hands panel at its place and enabled, step text and live area
  // hidden, capture enabled. Also where a cancelled quality review leaves the form.
  void ReturnToSelecting();

  // Result for the caller: 0 package built (it lies in the data module), negative a failure.
  int32_t CaptureResult = 0;
  std::string CaptureMessage;
  uint8_t SupervisorMode = 0;
  // The finger being captured or verified, 0 between fingers; written by the capture routines.
  uint16_t CurrentFinger = 0;
  // Polled by the data module's capture routines, which clear them when they start.
  uint8_t CancelRequested = 0;
  uint8_t SkipRequested = 0;
  uint8_t ForceCaptureRequested = 0;

  QWidget* pnlHeader;
  QWidget* pnlBody;
  QLabel* pnlDemoMode;  // "DEMO MODE ENABLED", shown while demo mode is on
  QLabel* lblFingerInstruction;
  QLabel* lblPresence;
  QLabel* imgLumeri;
  QLabel* lblPressure;
  components::TCGauge* gCaptureQuality;
  QWidget* Panel2;  // the slap scanner's preview area
  QPushButton* cmdSkipFinger;
  QPushButton* btnForceCapture;
  QTimer* tmrFlash;  // 300 ms, switched by the capture routines
  QTimer* tmr;       // 50 ms, switched by the caller: keeps the right form in front

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ArrangeForShow();
  void SetMarkShown(int index, bool shown);
  void ClearMarks();
  void RedrawMarksFromBoxes();
  void CaptureClicked();
  void SkipClicked();
  void CancelClicked();
  void ForceCaptureClicked();
  void FlashCurrentFinger();
  void KeepInFront();
  void HideProgress();
  // The capture sequence and its random verification; false when the form stays in selecting.
  void CaptureSequence();
  bool CaptureAllFingers(int& available, int& keyAvailable);
  bool VerifyChosenFingers(int available);
  void ResetAfterFailure();
  void Finish();
  FingerCaptureView CaptureView();

  std::unique_ptr<Ui_TfrmCaptureFingers> ui_;
  std::array<QLabel*, 10> marks_{};
  std::array<QCheckBox*, 10> boxes_{};
  std::array<bool, 10> markShown_{};
  std::array<bool, 10> clickable_{};
  CaptureArrangement arrangement_ = CaptureArrangement::TenFingers;
};

}  // namespace qvi
