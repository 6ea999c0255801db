#pragma once
// TProgressWindow: the look of the bridge's progress windows and of its clean-scanner prompt: a
// white body at its designed size, an hourglass cursor, a title bar without buttons, centred on
// the screen each time it is shown.

#include <QDialog>

class QShowEvent;

namespace vss {

class TProgressWindow : public QDialog {
 public:
  TProgressWindow();  // no owner

 protected:
  // After the window's controls are set up.
  void SetUpLook();
  void showEvent(QShowEvent* event) override;
};

}  // namespace vss
