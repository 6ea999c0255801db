#include "enrolment_bridge/WizardForm.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QWindow>

#include "enrolment_bridge/BridgeDialogs.h"
#include "enrolment_bridge/Dmidentixu.h"
#include "platform/AnsiText.h"

namespace vss {

TWizardForm::TWizardForm(TdmIdentix& dm) : QDialog(nullptr), dm_(dm) {
  setFocusPolicy(Qt::StrongFocus);
  setWindowModality(Qt::ApplicationModal);
  // No title-bar buttons: the form's own buttons and keys end it.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

void TWizardForm::ShowModal() {
  // Enter and Esc belong to the form, not to the button that has the focus.
  for (QPushButton* button : findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  QEventLoop showing;
  showing_ = &showing;
  show();
  activateWindow();
  showing.exec(QEventLoop::DialogExec);
  showing_ = nullptr;
  hide();
}

void TWizardForm::Close() {
  hide();
  if (showing_ != nullptr) showing_->quit();
}

void TWizardForm::SetStayOnTop(bool stayOnTop) {
  if (StaysOnTop() == stayOnTop) return;
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, stayOnTop);
  // Told to the window that is there, so that a shown form keeps its native windows (the slap
  // scanner's live preview among them).
  overrideWindowFlags(flags);
  if (QWindow* window = windowHandle()) {
    window->setFlags(flags);
    styleChangedSinceMade_ = true;
  }
}

void TWizardForm::setVisible(bool visible) {
  // The X11 platform makes a window whose stay-on-top style changed anew when it is next shown,
  // and the native windows inside it go with the old one while their widgets still name them (the
  // slap scanner's preview could no longer be placed in its panel). Such a form lets go of all its
  // native windows first; the show makes them anew in the current style.
  if (visible && !isVisible() && styleChangedSinceMade_) {
    destroy(true, true);
    styleChangedSinceMade_ = false;
  }
  QDialog::setVisible(visible);
}

bool TWizardForm::StaysOnTop() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

bool TWizardForm::AskYesNo(const std::string& text) {
  SetStayOnTop(false);
  if (MessageDlgConfirm(text)) return true;
  SetStayOnTop(true);
  return false;
}

void TWizardForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  setWindowTitle(QString::fromStdString(platform::AnsiToUtf8(dm_.caption)));
  setFocus(Qt::OtherFocusReason);
}

void TWizardForm::keyPressEvent(QKeyEvent* event) { FormKeyPress(event->key()); }

void TWizardForm::closeEvent(QCloseEvent* event) { event->ignore(); }

void TWizardForm::done(int) { Close(); }

}  // namespace vss
