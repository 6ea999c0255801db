#pragma once
// What drives the enrolment wizard from outside the bridge: the test control of the simulated
// Identix scanner behind it (the capture library's stand-in, with a queue of scripted
// acquisitions) and an operator who answers the wizard's forms in a fixed order. Both reach the
// bridge only through the stand-in's file and the forms on screen, so a test of a library that
// loads the bridge drives it the same way.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "stand_ins/tpapi.h"
#include "testing/ScriptedOperator.h"

namespace vss_testing {

// The test control of the capture library that the bridge loads (the same file).
struct TIdentixScanner {
  TIdentixScanner() : handle(::dlopen(TPAPI_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) throw std::runtime_error(::dlerror());
  }
  template <class Function>
  Function Bind(const char* name) {
    return reinterpret_cast<Function>(::dlsym(handle, name));
  }
  void* handle;
  decltype(&TPSIM_Reset) Reset = Bind<decltype(&TPSIM_Reset)>("TPSIM_Reset");
  decltype(&TPSIM_SetFrameSizes) SetFrameSizes = Bind<decltype(&TPSIM_SetFrameSizes)>("TPSIM_SetFrameSizes");
  decltype(&TPSIM_QueueAcquisition) QueueAcquisition =
      Bind<decltype(&TPSIM_QueueAcquisition)>("TPSIM_QueueAcquisition");
  decltype(&TPSIM_GetRecord) GetRecord = Bind<decltype(&TPSIM_GetRecord)>("TPSIM_GetRecord");

  // The next acquisition ends with a slap of `hand` at once.
  void QueueSlap(const TPSIM_Hand& hand) {
    const TPSIM_Step steps[] = {{TP_STATUS_STARTED, 0, 0, TPSIM_FILL_NONE},
                                {TP_STATUS_FINAL_IMAGE, 0, 0, TPSIM_FILL_SLAP}};
    QueueAcquisition(steps, 2, &hand);
  }
  // The next acquisition waits for the operator (a cancel ends it).
  void QueueWaitingAcquisition() {
    const TPSIM_Step steps[] = {{TP_STATUS_STARTED, 0, 0, TPSIM_FILL_NONE},
                                {TPSIM_WAIT_CONTROL, 0, 0, TPSIM_FILL_NONE},
                                {TP_STATUS_FINAL_IMAGE, 0, 0, TPSIM_FILL_SLAP}};
    QueueAcquisition(steps, 3, nullptr);
  }
};

inline TIdentixScanner& Scanner() {
  static TIdentixScanner scanner;
  return scanner;
}

// The generated slap that holds finger index `finger`, and the finger's place in it from the left.
inline TPSIM_Hand HandOfFinger(int finger, int32_t seed, bool onlyThatFinger) {
  TPSIM_Hand hand{TPSIM_RIGHT_FOUR, seed, finger, 0};               // right index to little, left to right
  if (finger >= 6) hand = {TPSIM_LEFT_FOUR, seed, 10 - finger, 0};  // left little to index
  if (finger == 0 || finger == 5) hand = {TPSIM_TWO_THUMBS, seed, finger == 5 ? 1 : 2, 0};
  if (!onlyThatFinger) hand.onlyFinger = 0;
  return hand;
}

// On the wizard's selection form: every finger but `kept` (finger indices) flagged as the operator
// flags it, by a click on its mark, then "Next".
inline void SelectOnly(qvtesting::ScriptedOperator& op, QWidget* form, std::initializer_list<int> kept) {
  for (int finger = 0; finger < 10; ++finger)
    if (std::find(kept.begin(), kept.end(), finger) == kept.end())
      QTest::mousePress(op.Control(form, QString("shapeSelectFinger%1").arg(finger + 1)), Qt::LeftButton);
  op.Click(form, "btnNextStep");
}

// The operator of one enrolment: the forms the wizard is to show, in order, each with what the
// operator does on it. A modal form is answered when it is shown; a form that is not modal (the
// capture form) when it is found on screen. The action runs from the event loop after the form
// came, so that a question it opens is answered too.
class WizardOperator {
 public:
  using Action = std::function<void(QWidget*)>;
  explicit WizardOperator(qvtesting::ScriptedOperator& op) : op_(op) {
    poll_.setInterval(20);
    QObject::connect(&poll_, &QTimer::timeout, [this] { PollShown(); });
  }
  ~WizardOperator() { EXPECT_TRUE(steps_.empty()) << "the wizard did not show " << Pending().toStdString(); }

  WizardOperator& Then(const QString& form, Action action, bool modal = true) {
    steps_.push_back({form, std::move(action), modal});
    if (steps_.size() == 1) Arm();
    return *this;
  }
  WizardOperator& Click(const QString& form, const QString& button) {
    return Then(form, [this, button](QWidget* shown) { op_.Click(shown, button); });
  }
  WizardOperator& Ok() { return Click("MessageDlg", "btnOK"); }
  WizardOperator& Answer(bool yes) { return Click("MessageDlg", yes ? "btnYes" : "btnNo"); }
  WizardOperator& AcceptSegmentation() { return Click("frmQCTest", "btnAccept"); }
  WizardOperator& CleanScanner() { return Click("frmCleanScannerSurface", "btnRecapture"); }

  // The texts of the message boxes answered, in order.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const QString& text : messages_) texts.push_back(text.toStdString());
    return texts;
  }
  qvtesting::ScriptedOperator& op() { return op_; }

 private:
  struct Step {
    QString form;
    Action action;
    bool modal;
  };
  void Arm() {
    if (steps_.empty()) return;
    if (!steps_.front().modal) {
      poll_.start();
      return;
    }
    op_.ExpectModal(steps_.front().form, [this](QWidget* shown) { Came(shown); });
  }
  void PollShown() {
    if (QWidget* shown = op_.FindShownForm(steps_.front().form)) {
      poll_.stop();
      Came(shown);
    }
  }
  void Came(QWidget* shown) {
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (auto* box = qobject_cast<QMessageBox*>(shown)) messages_.append(box->text());
    QTimer::singleShot(0, shown, [this, shown, action = std::move(step.action)] {
      Arm();
      action(shown);
    });
  }
  QString Pending() const {
    QStringList names;
    for (const Step& step : steps_) names.append(step.form);
    return names.join(", ");
  }

  qvtesting::ScriptedOperator& op_;
  std::deque<Step> steps_;
  QStringList messages_;
  QTimer poll_;
};

// The wizard asks for the right four fingers alone: one slap, accepted as segmented, and the
// fingers shown.
inline void CaptureTheRightFour(WizardOperator& wizard) {
  wizard.Then("TfrmSelectFingersToCapture",
              [&op = wizard.op()](QWidget* form) {
                SelectOnly(op, form, {1, 2, 3, 4});
              })
      .AcceptSegmentation()
      .Click("TfrmDisplayFingers", "btnNextStep");
}

}  // namespace vss_testing
