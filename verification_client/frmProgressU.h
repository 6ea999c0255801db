#pragma once
// The progress dialog of the verification functions: a borderless, modeless window that says
// which step is running under a request to be patient, above the product logo. One instance per
// loaded library, made on first need and reused; the exports show and hide it.

#include <QDialog>

class QFrame;
class QLabel;
class QShowEvent;

namespace qrm {

class TfrmProgress : public QDialog {
 public:
  TfrmProgress();  // no owner

  QFrame* pnlBody;
  QLabel* lblDetail;  // the step text
  QLabel* Label1;
  QLabel* Image2;  // the logo

 protected:
  // Centred over the screen (it has no owner), each time it is shown.
  void showEvent(QShowEvent* event) override;
};

// The library's dialog: made by the first verification call that shows progress, never freed.
inline TfrmProgress* frmProgress = nullptr;

}  // namespace qrm
