#pragma once
// The operator's password dialog of the sign-on: made with the interface and freed with it; its steps come with
// the exports that show it.

#include <QDialog>
#include <memory>

class Ui_TfrmSOPassword;

namespace qvi {

class TfrmSOPassword : public QDialog {
 public:
  TfrmSOPassword();  // no owner
  ~TfrmSOPassword() override;

 private:
  std::unique_ptr<Ui_TfrmSOPassword> ui_;
};

}  // namespace qvi
