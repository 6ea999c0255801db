#pragma once
// Whether Qt's forms can start here. QApplication ends the whole process when its display
// platform cannot be opened; a library that shows a form in its caller's process asks first.

#include <optional>
#include <string>

namespace platform {

// The first display platform that Qt would try and that can be opened now: the candidates of
// QT_QPA_PLATFORM (a ";" list) or, without it, Qt's default for the session (wayland for a
// wayland session, then xcb). A candidate counts when its plugin is installed and: xcb, the X
// server of DISPLAY accepts a connection; wayland, the compositor's socket accepts one;
// offscreen or minimal, always. Other platforms are never chosen. Nothing when none qualifies.
std::optional<std::string> UsableDisplayPlatform();

// The QApplication for forms, made when the process has no application object and a display
// platform can be opened, told to use that platform. Returns whether the application object
// (made now or before) can show forms.
bool EnsureFormsApplication();

// Whether a modal box shown now is answered by someone: there is an application object for forms,
// and its platform is one a person sees, or a scripted operator declared itself (offscreen or
// minimal).
bool ModalBoxesAnswered();

// Declares, while it lives, a scripted operator that answers the modal forms of the process (a
// test's, the main job's desk). The declaration lives on the application object, so every
// library in the process sees it.
class ScriptedOperatorPresence {
 public:
  ScriptedOperatorPresence();
  ~ScriptedOperatorPresence();
  ScriptedOperatorPresence(const ScriptedOperatorPresence&) = delete;
  ScriptedOperatorPresence& operator=(const ScriptedOperatorPresence&) = delete;

 private:
  // Made before the application object, it declares nothing.
  bool counted_;
};

}  // namespace platform
