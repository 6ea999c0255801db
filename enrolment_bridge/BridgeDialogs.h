#pragma once
// The bridge's own message boxes: modal, on the caller's thread, with an OK button. Without a
// widgets application in the process nothing is shown.

#include <string>

namespace vss {

// A plain message box (objectName "ShowMessage").
void ShowMessage(const std::string& text);
// A warning box with an OK button (objectName "MessageDlg").
void MessageDlgWarning(const std::string& text);
// A confirmation box with Yes and No (objectName "MessageDlg", buttons btnYes and btnNo); true
// for Yes. Without a widgets application: false.
bool MessageDlgConfirm(const std::string& text);

}  // namespace vss
