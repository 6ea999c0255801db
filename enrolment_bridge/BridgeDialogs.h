#pragma once
// The bridge's own message boxes: modal, on the caller's thread. Where no box can be shown or
// nobody answers one (platform::ModalBoxesAnswered) the text goes to standard error instead and a
// question is answered No.

#include <string>

namespace vss {

// A plain message box (objectName "ShowMessage").
void ShowMessage(const std::string& text);
// A warning, an information and an error box with an OK button (objectName "MessageDlg").
void MessageDlgWarning(const std::string& text);
void MessageDlgInformation(const std::string& text);
void MessageDlgError(const std::string& text);
// A confirmation with Yes and No (objectName "MessageDlg", buttons "btnYes" and "btnNo"); true
// for Yes.
bool MessageDlgConfirm(const std::string& text);

}  // namespace vss
