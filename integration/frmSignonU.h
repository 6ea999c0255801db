#pragma once
// The operator sign-on form: made with the interface and freed with it; its steps come with
// the exports that show it.

#include <QDialog>
#include <memory>

class Ui_TfrmSignon;
class QLabel;

namespace qvi {

class TfrmSignon : public QDialog {
 public:
  TfrmSignon();  // no owner
  ~TfrmSignon() override;

  QLabel* pnlDemoMode;  // "DEMO MODE ENABLED", shown while demo mode is on

 private:
  std::unique_ptr<Ui_TfrmSignon> ui_;
};

}  // namespace qvi
