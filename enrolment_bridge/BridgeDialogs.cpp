#include "enrolment_bridge/BridgeDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/AnsiText.h"

namespace vss {

namespace {

void ShowBox(QMessageBox::Icon icon, const char* objectName, const std::string& text) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  QMessageBox box(icon, QString(), QString::fromStdString(platform::AnsiToUtf8(text)), QMessageBox::Ok);
  box.setObjectName(QString::fromLatin1(objectName));
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Ok)->setObjectName(QStringLiteral("btnOK"));
  box.exec();
}

}  // namespace

bool MessageDlgConfirm(const std::string& text) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  QMessageBox box(QMessageBox::Question, QString(), QString::fromStdString(platform::AnsiToUtf8(text)),
                  QMessageBox::Yes | QMessageBox::No);
  box.setObjectName(QStringLiteral("MessageDlg"));
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Yes)->setObjectName(QStringLiteral("btnYes"));
  box.button(QMessageBox::No)->setObjectName(QStringLiteral("btnNo"));
  return box.exec() == QMessageBox::Yes;
}

void ShowMessage(const std::string& text) { ShowBox(QMessageBox::NoIcon, "ShowMessage", text); }

void MessageDlgWarning(const std::string& text) { ShowBox(QMessageBox::Warning, "MessageDlg", text); }

}  // namespace vss
