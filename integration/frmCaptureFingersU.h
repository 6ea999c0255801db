#pragma once
// The applicant fingerprint capture form: made with the interface and freed with it; its steps come with
// the exports that show it.

#include <QDialog>
#include <memory>

class Ui_TfrmCaptureFingers;
class QLabel;

namespace qvi {

class TfrmCaptureFingers : public QDialog {
 public:
  TfrmCaptureFingers();  // no owner
  ~TfrmCaptureFingers() override;

  QLabel* pnlDemoMode;  // "DEMO MODE ENABLED", shown while demo mode is on

 private:
  std::unique_ptr<Ui_TfrmCaptureFingers> ui_;
};

}  // namespace qvi
