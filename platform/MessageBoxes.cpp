#include "platform/MessageBoxes.h"

#include <QPushButton>
#include <cstdio>
#include <utility>

#include "platform/AnsiText.h"
#include "platform/DisplayPlatform.h"

namespace platform {

// A box that nobody would answer (offscreen without a scripted operator) would hold the caller
// for ever, so it is not shown.
QMessageBox::StandardButton ShowModalBox(const char* library, QMessageBox::Icon icon, const char* objectName,
                                         const std::string& text, QMessageBox::StandardButtons buttons) {
  if (!ModalBoxesAnswered()) {
    std::fprintf(stderr, "%s: %s\n", library, text.c_str());
    return QMessageBox::No;
  }
  QMessageBox box(icon, QString(), QString::fromStdString(AnsiToUtf8(text)), buttons);
  box.setObjectName(QString::fromLatin1(objectName));
  box.setTextFormat(Qt::PlainText);
  for (const auto& [button, name] : {std::pair{QMessageBox::Ok, "btnOK"}, std::pair{QMessageBox::Yes, "btnYes"},
                                     std::pair{QMessageBox::No, "btnNo"}})
    if (QAbstractButton* shown = box.button(button)) shown->setObjectName(QString::fromLatin1(name));
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace platform
