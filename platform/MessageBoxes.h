#pragma once
// The libraries' own message boxes: modal, on the caller's thread. Where no box can be shown or
// nobody answers one (ModalBoxesAnswered) the text goes to standard error instead and the answer
// is No.

#include <QMessageBox>
#include <string>

namespace platform {

// A box of objectName `objectName` with these buttons (objectNames "btnOK", "btnYes", "btnNo");
// the button pressed. The text is the library's 8-bit text; on standard error it follows the
// name of the library that shows it.
QMessageBox::StandardButton ShowModalBox(const char* library, QMessageBox::Icon icon, const char* objectName,
                                         const std::string& text, QMessageBox::StandardButtons buttons);

}  // namespace platform
