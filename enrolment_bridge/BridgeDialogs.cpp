#include "enrolment_bridge/BridgeDialogs.h"

#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

#include "platform/AnsiText.h"
#include "platform/DisplayPlatform.h"

namespace vss {

namespace {

// The box's answer. A box that cannot be shown, or that nobody would answer (offscreen without a
// scripted operator) and so would hold the caller for ever, is not shown: its text goes to
// standard error and the answer is No.
QMessageBox::StandardButton ShowBox(QMessageBox::Icon icon, const char* objectName, const std::string& text,
                                    QMessageBox::StandardButtons buttons) {
  if (!platform::ModalBoxesAnswered()) {
    std::fprintf(stderr, "VandrelSlapScan: %s\n", text.c_str());
    return QMessageBox::No;
  }
  QMessageBox box(icon, QString(), QString::fromStdString(platform::AnsiToUtf8(text)), buttons);
  box.setObjectName(QString::fromLatin1(objectName));
  box.setTextFormat(Qt::PlainText);
  for (const auto& [button, name] : {std::pair{QMessageBox::Ok, "btnOK"}, std::pair{QMessageBox::Yes, "btnYes"},
                                     std::pair{QMessageBox::No, "btnNo"}})
    if (QAbstractButton* shown = box.button(button)) shown->setObjectName(QString::fromLatin1(name));
  return static_cast<QMessageBox::StandardButton>(box.exec());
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
