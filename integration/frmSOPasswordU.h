#pragma once
// The sign-on's password dialog: made with the interface and freed with it. OK hands the typed
// password to the sign-on form, Cancel an empty text; the dialog returns nothing else.

#include <QDialog>
#include <memory>
#include <string>

class Ui_TfrmSOPassword;
class QLineEdit;
class QPushButton;

namespace qvi {

class TfrmSOPassword : public QDialog {
 public:
  TfrmSOPassword();  // no owner
  ~TfrmSOPassword() override;

  QLineEdit* Edit1;  // shown as 'X' characters
  QPushButton* Button1;
  QPushButton* Button2;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void Hand(const std::string& password);

  std::unique_ptr<Ui_TfrmSOPassword> ui_;
};

}  // namespace qvi
