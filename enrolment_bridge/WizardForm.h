#pragma once
// The common frame of the wizard forms: a window that is shown modally until one of its buttons
// closes it (hiding it meanwhile, as the quality form does around a recapture, does not end the
// showing), whose caption is the data module's caption each time it opens, that can be switched
// between staying on top and the normal style around its questions, and that sees the keys
// before its controls do.

#include <QDialog>
#include <QEventLoop>
#include <string>

class QKeyEvent;
class QShowEvent;
class QCloseEvent;

namespace vss {

class TdmIdentix;

class TWizardForm : public QDialog {
 public:
  explicit TWizardForm(TdmIdentix& dm);

  // Shows the form modally; returns when Close is called (or the dialog is done).
  void ShowModal();
  // Ends ShowModal and hides the form.
  void Close();

  // The window stays above the others (true) or has the normal style; a shown form keeps its
  // window (and the native windows inside it) and is shown in its new style at once.
  void SetStayOnTop(bool stayOnTop);
  bool StaysOnTop() const;
  // A question with Yes and No, asked with the form in the normal style; after No the form stays
  // on top again. True for Yes.
  bool AskYesNo(const std::string& text);

  // A form whose style changed since its window was made is shown in new native windows.
  void setVisible(bool visible) override;

 protected:
  // The keys of the form, pressed wherever the focus is; Qt::Key_Escape and Qt::Key_Return /
  // Qt::Key_Enter.
  virtual void FormKeyPress(int key) = 0;

  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // The window has no way to be closed but its buttons and keys.
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

  TdmIdentix& dm_;

 private:
  QEventLoop* showing_ = nullptr;
  // The style was told to the window after it was made.
  bool styleChangedSinceMade_ = false;
};

}  // namespace vss
