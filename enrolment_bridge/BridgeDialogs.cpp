#include "enrolment_bridge/BridgeDialogs.h"

#include "platform/MessageBoxes.h"

namespace vss {

namespace {

QMessageBox::StandardButton ShowBox(QMessageBox::Icon icon, const char* objectName, const std::string& text,
                                    QMessageBox::StandardButtons buttons) {
  return platform::ShowModalBox("VandrelSlapScan", icon, objectName, text, buttons);
}

}  // namespace

void ShowMessage(const std::string& text) { ShowBox(QMessageBox::NoIcon, "ShowMessage", text, QMessageBox::Ok); }

void MessageDlgWarning(const std::string& text) { ShowBox(QMessageBox::Warning, "MessageDlg", text, QMessageBox::Ok); }

void MessageDlgInformation(const std::string& text) {
  ShowBox(QMessageBox::Information, "MessageDlg", text, QMessageBox::Ok);
}

void MessageDlgError(const std::string& text) { ShowBox(QMessageBox::Critical, "MessageDlg", text, QMessageBox::Ok); }

bool MessageDlgConfirm(const std::string& text) {
  return ShowBox(QMessageBox::Question, "MessageDlg", text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace vss
