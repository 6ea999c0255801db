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

void ShowMessage(const std::string& text) { ShowBox(QMessageBox::NoIcon, "ShowMessage", text); }

void MessageDlgWarning(const std::string& text) { ShowBox(QMessageBox::Warning, "MessageDlg", text); }

}  // namespace vss
