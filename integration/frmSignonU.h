#pragma once
// The operator sign-on form: made with the interface and freed with it. Shown by the sign-on
// export, it fetches the operator's profile and finger records from the host, signs the operator
// on and verifies a live finger (or, for an operator whose profile asks for it, a typed
// password); shown again after a capture, it verifies the operator of the current slot locally.
// It owns the list of up to ten signed-on operators.

#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

#include "integration/OperatorSlots.h"

class Ui_TfrmSignon;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace qvi {

struct CapturingOperator;
struct FingerCaptureView;

// Codes the form leaves in SignOnResult besides 0 (verified), the session component's negative
// codes and the host's positive reply codes.
enum SignOnFormCode : int32_t {
  kSignOnNoFingers = -60370,
  kSignOnDownloadAborted = -60371,
  kSignOnFingerCountMismatch = -60372,
  kSignOnException = -60373,
  kSignOnNoRights = -60374,
  kSignOnNotVerified = -60398,
  kSignOnCanceled = -60399,
};

// The captures the sign-on allows the operator; the verification after a capture allows any.
inline constexpr uint16_t kSignOnVerificationAttempts = 3;
inline constexpr uint16_t kCaptureVerificationAttempts = 0;

class TfrmSignon : public QDialog {
 public:
  TfrmSignon();  // no owner
  ~TfrmSignon() override;

  // Shows the form modally; returns once it has closed, with the outcome in SignOnResult.
  void ShowModal();
  // After a capture: the current slot's operator verified once more with a live finger, with
  // imgTopVerify shown meanwhile when `showPicture`; a failure is shown in the message form.
  // Returns SignOnResult.
  int32_t VerifyCapturingOperator(bool showPicture);
  // The current slot's operator with the encoding of the finger it was verified with.
  CapturingOperator CurrentOperator() const;

  // --- controls that the exports, the capture form and the data module's verification drive
  QLabel* Label6;          // second title line: "User sign-on" or "User verification"
  QLabel* lblCurrentUser;  // "Current user:  " + identifier while the operator is verified
  QLineEdit* txtIDNumber;  // upper case, at most 20 characters; locked: the sign-on starts by itself
  QLabel* lblInstruction;
  QLabel* lblPresence;  // the sensor's or slap scanner's guidance
  QWidget* pnlScan;     // the single-finger sensor's and slap scanner's live area
  QLabel* imgLumeri;
  QWidget* pnlIdentixScan;
  QLabel* imgIdentixLiveDisplay;
  QLabel* lblIdentixPresence;
  QWidget* pnlVelloq;    // the slap scanner's live preview
  QLabel* imgTopVerify;  // shown by the capture exports while they verify the operator
  QLabel* pnlDemoMode;   // "DEMO MODE ENABLED", shown while demo mode is on
  QPushButton* cmdSignOn;
  QPushButton* cmdCancel;
  QPushButton* cmdClose;
  // Keeps the form (or the message form) in front; the caller starts it before ShowModal and
  // stops it after.
  QTimer tmr;

  // --- what the caller reads after ShowModal: 0 verified, a negative code (SignOnFormCode or
  // the session component's) or a positive host reply code; and the text of the last failure.
  int32_t SignOnResult = 0;
  std::string SignOnMessage;
  // Captures allowed for the operator's finger: kSignOnVerificationAttempts at sign-on,
  // kCaptureVerificationAttempts when a capture verifies its operator.
  uint16_t VerificationAttempts = kSignOnVerificationAttempts;
  // The slot of the operator the form handled; set by the capture and profile exports before
  // they use the form.
  uint16_t CurrentSlot = 0;
  // Every slot empty when the form is made.
  OperatorSlotList OperatorSlots;

  // --- set while the form runs
  // What the password dialog handed back (empty after Cancel); cleared once compared.
  std::string TypedPassword;
  // Set by Cancel; the data module's verification stops when it becomes non-zero.
  uint8_t CancelRequested = 0;
  // 1 while the password dialog is up, so that tmr does not cover it.
  uint8_t PasswordDialogShowing = 0;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // Closing by the window's own button counts as Close.
  void reject() override;

 private:
  void ResetForm();
  void tmrStartProcessTimer();
  void tmrTimer();
  void cmdCancelClick();
  void cmdCloseClick();
  void RunSignOnSequence();
  // Steps of the sequence; each false when it closed the form.
  bool SignOnAtHost(const std::string& identifier);
  // True, with the sign-on ended as canceled, when Cancel was pressed during the host requests
  // (the running request gives up its wait for the reply).
  bool CanceledAtHost();
  void StoreOperator(const std::string& identifier);
  bool VerifySlotOperator(const std::string& identifier);
  bool VerifyPassword(SignedOnOperator& slot);
  // The end step; `downloaded` when the operator's data came from the host this time.
  void Finish(bool verified, bool downloaded);
  // A failed request: trace line, message, result, form closed.
  void ReportRequestFailure(const char* request, int32_t code);
  // Progress hidden, `shown` in the message form, the result set and the form closed.
  void Fail(int32_t code, const std::string& shown, const std::string& result);
  void CloseForm();
  // What the data module's capture and verification show on this form.
  FingerCaptureView SignOnView();

  std::unique_ptr<Ui_TfrmSignon> ui_;
  QWidget* pnlBody_;
  QTimer tmrStartProcess_;
};

}  // namespace qvi
