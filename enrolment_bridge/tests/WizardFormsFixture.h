#pragma once
// The fixture of the wizard form tests: a data module (with the segmentation library beside the
// test program), the scripted operator, and the operator's ways with the forms that the scripted
// operator has no words for: pressing a fingertip mark, answering the questions a form asks while
// the operator is still answering the form itself, and reading the colour a mark shows.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>
#include <memory>
#include <vector>

#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/WizardControls.h"
#include "enrolment_bridge/tests/SegmentationFolder.h"
#include "testing/ScriptedOperator.h"

namespace vss_testing {

// Answers, in order, the Yes/No and OK boxes a form shows from inside one operator's answer (the
// scripted operator's own watch is busy then): each answer is given from a timer that runs in the
// box's own loop. Made just before the click that asks. What each box said is kept; a box that
// was not shown leaves the rest unasked.
class Questions {
 public:
  explicit Questions(std::vector<QString> buttons) : buttons_(std::move(buttons)) { Arm(); }
  const QStringList& Texts() const { return texts_; }

 private:
  void Arm() {
    if (texts_.size() < static_cast<qsizetype>(buttons_.size())) QTimer::singleShot(0, [this] { Answer(); });
  }
  void Answer() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      texts_.append(box->text());
      auto* button = box->findChild<QAbstractButton*>(buttons_[texts_.size() - 1]);
      Arm();
      if (button != nullptr) QTest::mouseClick(button, Qt::LeftButton);
      return;
    }
  }

  std::vector<QString> buttons_;
  QStringList texts_;
};

class WizardForms : public ::testing::Test {
 protected:
  WizardForms() {
    PlaceSegmentationLibrary(VQT_SEGMENT_PATH);
    dm = std::make_unique<vss::TdmIdentix>();
  }
  ~WizardForms() override { EXPECT_TRUE(op.UnexpectedModals().isEmpty()); }

  // A press of the left button on the shown mark `name` of `form`.
  void PressMark(QWidget* form, const QString& name) {
    QWidget* mark = op.Control(form, name);
    ASSERT_NE(mark, nullptr);
    ASSERT_TRUE(mark->isVisible()) << name.toStdString() << " is hidden";
    QTest::mousePress(mark, Qt::LeftButton);
  }
  // The colour the operator sees at the centre of `name` on `form` as it stands.
  QColor SeenColour(QWidget* form, const QString& name) {
    QWidget* control = op.Control(form, name);
    if (control == nullptr) return QColor();
    const QPoint centre = control->mapTo(form, control->rect().center());
    return form->grab().toImage().pixelColor(centre);
  }

  qvtesting::ScriptedOperator op;
  std::unique_ptr<vss::TdmIdentix> dm;
};

// What the fingertip marks show over the white fingertip.
inline const QColor kSeenGreen(0, 255, 0);
inline const QColor kSeenYellow(255, 255, 0);
inline const QColor kSeenRed(255, 0, 0);
inline const QColor kSeenWhite(255, 255, 255);

}  // namespace vss_testing
