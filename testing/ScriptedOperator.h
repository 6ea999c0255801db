#pragma once
// The operator of a form test: finds shown forms and their controls by objectName, reads texts,
// clicks and types like a user, and answers the modal forms the script expects. A modal form
// that the script does not expect fails the test at once and is closed, so a test never hangs on
// a dialog nobody is going to answer; when such forms keep coming (the third), the program ends.
//
// Needs the QApplication of the process (tests run with QT_QPA_PLATFORM=offscreen). Every
// failure is a GoogleTest failure of the running test.

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "platform/DisplayPlatform.h"

namespace qvtesting {

class ScriptedOperator {
 public:
  // Starts watching for modal forms; the watch runs whenever the event loop does.
  ScriptedOperator();
  ~ScriptedOperator();
  ScriptedOperator(const ScriptedOperator&) = delete;
  ScriptedOperator& operator=(const ScriptedOperator&) = delete;

  // The top-level form with this objectName that is on screen, or null.
  QWidget* FindShownForm(const QString& objectName) const;
  // The top-level form with this objectName, shown or hidden, or null.
  QWidget* FindForm(const QString& objectName) const;
  // Lets messages run until the form is shown; fails the test (and returns null) when it is not
  // shown within `ceiling`.
  QWidget* WaitForForm(const QString& objectName, std::chrono::milliseconds ceiling = std::chrono::seconds(10));

  // The control of `form` with this objectName; fails the test and returns null when the form
  // has none.
  QWidget* Control(QWidget* form, const QString& objectName) const;
  // What the operator reads on a label, button, edit, combo box or group box.
  QString Text(QWidget* form, const QString& control) const;
  // A left click on a button that is visible and enabled (a user cannot click any other).
  void Click(QWidget* form, const QString& control);
  // Focuses an edit, clears it and types `text` key by key.
  void Type(QWidget* form, const QString& control, const QString& text);

  // The next modal form with this objectName is handed to `answer`, which must close it. The form
  // is the answer's until it is hidden or a form of its name is expected again: an answer may
  // close it from a later pass of the event loop. One still shown the hang bound after it was
  // handed (qvtesting::kHangBound) fails the test and is closed.
  void ExpectModal(const QString& objectName, std::function<void(QWidget* form)> answer);
  // While the modal form with this objectName is shown, `attend` is called once each round of
  // the watch and must return at once (a click that opens no modal, a look, a screenshot); the
  // form is left open, and other modals are still answered or refused meanwhile. For a form
  // that works on its own while the event loop runs.
  void AttendModal(const QString& objectName, std::function<void(QWidget* form)> attend);
  // The modal forms that came unexpected (each also failed the test), by objectName or title.
  const QStringList& UnexpectedModals() const { return unexpected_; }

 private:
  void WatchModals();
  class HandedForms;

  // The library's boxes are shown while the operator is there to answer them.
  platform::ScriptedOperatorPresence presence_;
  QTimer watch_;
  std::map<QString, std::function<void(QWidget*)>> expected_;
  std::map<QString, std::function<void(QWidget*)>> attended_;
  QStringList unexpected_;
  // The forms handed to their answers and not hidden since.
  std::unique_ptr<HandedForms> handed_;
};

// The texts one control of a form shows over time: each text that differs from the one before
// is recorded while messages run (the form must be shown for its control to be found).
class TextTrail {
 public:
  TextTrail(const ScriptedOperator& op, QString form, QString control);
  TextTrail(const TextTrail&) = delete;
  TextTrail& operator=(const TextTrail&) = delete;

  // Reads the control once more now, also when its form has been hidden since it was found.
  void Sample();
  const QStringList& Texts() const { return texts_; }

 private:
  const ScriptedOperator& op_;
  QString form_;
  QString controlName_;
  QPointer<QWidget> control_;
  QStringList texts_;
  QTimer timer_;
};

// Saves a picture of the form as the PNG file `name` in $QV_SCREENSHOT_DIR, or in a temporary
// folder when that is unset; fails the test when the picture cannot be taken or saved.
void SaveScreenshot(QWidget* form, const QString& name);
// The same for a picture taken otherwise (of the screen).
void SaveScreenshot(const QImage& shot, const QString& name);

}  // namespace qvtesting
