// The scripted operator on a small form: finding forms and controls, reading, clicking, typing,
// following a label, and modal forms that are expected or not.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "testing/ScriptedOperator.h"

namespace qvtesting {
namespace {

// A sign-on-like form: typing a name and clicking OK greets it on the label.
class TfrmGreeting : public QDialog {
 public:
  TfrmGreeting() {
    setObjectName("frmGreeting");
    auto* layout = new QVBoxLayout(this);
    txtName = new QLineEdit(this);
    txtName->setObjectName("txtName");
    lblHello = new QLabel("Who are you?", this);
    lblHello->setObjectName("lblHello");
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    layout->addWidget(txtName);
    layout->addWidget(lblHello);
    layout->addWidget(btnOK);
    connect(btnOK, &QPushButton::clicked, [this] { lblHello->setText("Hello " + txtName->text()); });
  }
  QLineEdit* txtName;
  QLabel* lblHello;
  QPushButton* btnOK;
};

TEST(ScriptedOperator, FindsShownFormsAndDrivesTheirControls) {
  ScriptedOperator op;
  TfrmGreeting form;
  EXPECT_EQ(op.FindShownForm("frmGreeting"), nullptr);
  EXPECT_EQ(op.FindForm("frmGreeting"), &form);

  form.show();
  QWidget* shown = op.WaitForForm("frmGreeting");
  ASSERT_EQ(shown, &form);
  EXPECT_EQ(op.Text(shown, "lblHello"), "Who are you?");
  EXPECT_EQ(op.Text(shown, "btnOK"), "OK");

  form.txtName->setText("old");
  op.Type(shown, "txtName", "Thandi");
  EXPECT_EQ(op.Text(shown, "txtName"), "Thandi");
  op.Click(shown, "btnOK");
  EXPECT_EQ(op.Text(shown, "lblHello"), "Hello Thandi");

  form.hide();
  EXPECT_EQ(op.FindShownForm("frmGreeting"), nullptr);
}

TEST(ScriptedOperator, ReportsWhatAnOperatorCouldNotDo) {
  ScriptedOperator op;
  TfrmGreeting form;
  form.show();
  EXPECT_NONFATAL_FAILURE(op.Control(&form, "btnCancel"), "has no control btnCancel");
  EXPECT_NONFATAL_FAILURE(op.Click(&form, "lblHello"), "no visible, enabled button");
  form.btnOK->setEnabled(false);
  EXPECT_NONFATAL_FAILURE(op.Click(&form, "btnOK"), "no visible, enabled button");
  EXPECT_NONFATAL_FAILURE(op.Type(&form, "btnOK", "x"), "is no edit");
}

TEST(ScriptedOperator, AnswersAnExpectedModalForm) {
  ScriptedOperator op;
  QMessageBox box(QMessageBox::Question, "Confirm", "Really?", QMessageBox::Yes | QMessageBox::No);
  box.setObjectName("msgConfirm");
  box.button(QMessageBox::Yes)->setObjectName("btnYes");
  op.ExpectModal("msgConfirm", [&](QWidget* form) {
    EXPECT_EQ(form, &box);
    op.Click(form, "btnYes");
  });
  EXPECT_EQ(box.exec(), QMessageBox::Yes);
  EXPECT_TRUE(op.UnexpectedModals().isEmpty());
}

// An answer that clicks from a later pass of the event loop, as a driver that posts its clicks
// does, may be outrun by rounds of the watch on a busy machine: the form is still the answer's
// then, and shown again it is expected afresh.
TEST(ScriptedOperator, AFormStaysWithItsAnswerUntilItIsHidden) {
  ScriptedOperator op;
  QMessageBox box(QMessageBox::Question, "Confirm", "Really?", QMessageBox::Yes | QMessageBox::No);
  box.setObjectName("msgConfirm");
  box.button(QMessageBox::Yes)->setObjectName("btnYes");
  // Many rounds of the watch (every 10 ms) pass before the click.
  constexpr int kClickAfterMs = 200;
  const auto clickLater = [&](QWidget* form) {
    QTimer::singleShot(kClickAfterMs, form, [&op, form] { op.Click(form, "btnYes"); });
  };
  op.ExpectModal("msgConfirm", clickLater);
  EXPECT_EQ(box.exec(), QMessageBox::Yes);
  EXPECT_TRUE(op.UnexpectedModals().isEmpty());
  int result = -1;
  EXPECT_NONFATAL_FAILURE(result = box.exec(), "unexpected modal form: msgConfirm");
  EXPECT_EQ(result, QDialog::Rejected);
}

TEST(ScriptedOperator, FailsAtOnceOnAnUnexpectedModalFormAndClosesIt) {
  ScriptedOperator op;
  QMessageBox box(QMessageBox::Warning, "Trouble", "Unable to go on", QMessageBox::Ok);
  box.setObjectName("msgTrouble");
  int result = -1;
  EXPECT_NONFATAL_FAILURE(result = box.exec(), "unexpected modal form: msgTrouble");
  EXPECT_EQ(result, QDialog::Rejected);
  ASSERT_EQ(op.UnexpectedModals().size(), 1);
  EXPECT_TRUE(op.UnexpectedModals()[0].contains("Unable to go on"));
}

// Code that asks again after each refusal would otherwise run until CTest's time-out.
TEST(ScriptedOperatorDeathTest, ModalFormsThatKeepComingUnexpectedEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ScriptedOperator op;
        for (;;) {
          QMessageBox box(QMessageBox::Question, "Retake", "Take the finger again?", QMessageBox::Retry);
          box.setObjectName("msgRetake");
          box.exec();
        }
      },
      "3 modal forms came unexpected, the last msgRetake");
}

TEST(ScriptedOperator, AnExpectedModalFormThatNeverCameFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedOperator op;
        op.ExpectModal("msgNever", [](QWidget*) {});
      },
      "msgNever was expected but never shown");
}

TEST(TextTrail, RecordsEachNewTextWhileMessagesRun) {
  ScriptedOperator op;
  TfrmGreeting form;
  TextTrail trail(op, "frmGreeting", "lblHello");
  form.show();
  for (const char* text : {"one", "one", "two", "three"}) {
    form.lblHello->setText(text);
    QApplication::processEvents();
  }
  form.lblHello->setText("hidden");  // set without a pass of the loop, then hidden
  form.hide();
  trail.Sample();
  EXPECT_EQ(trail.Texts(), QStringList({"one", "two", "three", "hidden"}));
}

}  // namespace
}  // namespace qvtesting

// Forms need the application object before anything makes a plain one.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
