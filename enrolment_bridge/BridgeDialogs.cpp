#include "enrolment_bridge/BridgeDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/AnsiText.h"

namespace vss {

namespace {

// The box's answer; No when no box can be shown.
QMessageBox::StandardButton ShowBox(QMessageBox::Icon icon, const char* objectName, const std::string& text,
                                    QMessageBox::StandardButtons buttons) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return QMessageBox::No;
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
