// The bridge's themed controls on an X server of the test's own, read back from the screen: every
// control of the units on one form, with their gradients on, beside the wizard forms' button bar.
// With QV_SCREENSHOT_DIR set, the screen's picture of the form is saved there.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>

#include "enrolment_bridge/Xfsctrls.h"
#include "enrolment_bridge/Xfsgraph.h"
#include "testing/PumpUntil.h"
#include "testing/ScriptedOperator.h"

namespace {

using namespace vss;

const QColor kStart(255, 255, 255);
const QColor kEnd(120, 160, 230);

template <class Control>
Control* Themed(Control* control) {
  control->Gradient().setStartColor(kStart);
  control->Gradient().setEndColor(kEnd);
  return control;
}

QImage OnScreen(const QWidget& widget) {
  const QRect area(widget.mapToGlobal(QPoint(0, 0)), widget.size());
  return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

TEST(ThemedControlsOnScreen, EveryControlPaintsOnARealXServer) {
  // The program runs from a copy: the gradient library is taken from where it was built.
  ASSERT_TRUE(LoadGradientFill(MSIMG32_FOLDER));

  QDialog form;
  form.setObjectName("frmThemedControls");
  form.setWindowTitle("Themed controls");
  auto* layout = new QVBoxLayout(&form);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* body = new QGridLayout;
  body->setContentsMargins(12, 12, 12, 12);
  layout->addLayout(body);

  auto* buttons = Themed(new TXFGroupBox("Buttons"));
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->addWidget(Themed(new TXFButton("Gradient")));
  auto* fine = Themed(new TXFButton("Fine"));
  fine->setFine(true);
  buttonRow->addWidget(fine);
  auto* glyphButton = Themed(new TXFBitBtn("Glyph"));
  QPixmap glyph(16, 16);
  glyph.fill(QColor(0, 140, 0));
  glyphButton->setGlyph(glyph);
  buttonRow->addWidget(glyphButton);
  auto* speed = Themed(new TXFSpeedButton);
  speed->setText("Speed");
  speed->setFineTheme(ftBorder);
  buttonRow->addWidget(speed);
  body->addWidget(buttons, 0, 0, 1, 2);

  auto* texts = Themed(new TXFGroupBox("Texts and checks"));
  texts->setPartialBackground(true);
  auto* textColumn = new QVBoxLayout(texts);
  textColumn->addWidget(new TXFLabel("A transparent label"));
  textColumn->addWidget(new TXFStaticText("Static text"));
  auto* check = new TXFCheckBox("Check box");
  check->setTransparent(true);
  check->setChecked(true);
  textColumn->addWidget(check);
  auto* radio = new TXFRadioButton("Radio button");
  radio->setTransparent(true);
  textColumn->addWidget(radio);
  body->addWidget(texts, 1, 0);

  auto* hands = Themed(new TXFRadioGroup("Radio group"));
  hands->setColumns(2);
  hands->setItems({"Right", "Left", "Thumbs", "All"});
  hands->setItemIndex(0);
  body->addWidget(hands, 1, 1);

  auto* fingers = Themed(new TXFCheckGroup("Check group"));
  fingers->setItems({"Index", "Middle", "Ring"});
  fingers->setShowTitleCheckBox(true);
  fingers->TitleCheckBox().setAction(caEnable);
  fingers->TitleCheckBox().setChecked(true);
  fingers->setChecked(1, true);
  body->addWidget(fingers, 2, 0);

  auto* bars = Themed(new TXFGroupBox("Bars"));
  auto* barColumn = new QGridLayout(bars);
  auto* progress = Themed(new TXFProgressBar);
  progress->Gradient().setStepColor(QColor(40, 150, 60));
  progress->setValue(60);
  barColumn->addWidget(progress, 0, 0);
  auto* arrows = Themed(new TXFUpDown);
  arrows->setPosition(5);
  barColumn->addWidget(arrows, 0, 1);
  auto* track = Themed(new TXFTrackBar);
  track->setValue(30);
  barColumn->addWidget(track, 1, 0, 1, 2);
  body->addWidget(bars, 2, 1);

  auto* status = Themed(new TXFStatusBar);
  status->showMessage("Status bar");
  layout->addWidget(status);
  auto* bar = new TXFPanel;
  SetUpButtonBar(*bar);
  auto* barButtons = new QHBoxLayout(bar);
  barButtons->addStretch();
  barButtons->addWidget(new QPushButton("Cancel"));
  barButtons->addWidget(new QPushButton("Next"));
  layout->addWidget(bar);

  form.move(10, 10);
  form.show();
  // The form is on the screen once its button bar shows there white and its status bar's gradient
  // runs from the start colour down to the shaded end.
  const auto painted = [&] {
    const QImage barShot = OnScreen(*bar);
    const QImage statusShot = OnScreen(*status);
    return !barShot.isNull() && barShot.pixelColor(8, bar->height() / 2) == QColor(Qt::white) &&
           statusShot.pixelColor(statusShot.width() / 2, 1).lightness() >
               statusShot.pixelColor(statusShot.width() / 2, statusShot.height() - 2).lightness() + 30;
  };
  ASSERT_TRUE(qvtesting::PumpUntil(painted, std::chrono::seconds(30)));

  const QImage box = OnScreen(*buttons);
  EXPECT_GT(box.pixelColor(4, 4).lightness(), box.pixelColor(4, box.height() - 4).lightness() + 30)
      << "a group box's gradient";
  const QImage done = OnScreen(*progress);
  EXPECT_GT(done.pixelColor(done.width() / 4, done.height() / 2).green(),
            done.pixelColor(done.width() / 4, done.height() / 2).red())
      << "the done part of the progress bar in its step colour";
  const QImage glyphShot = OnScreen(*glyphButton);
  bool glyphShown = false;
  for (int x = 0; x < glyphShot.width(); ++x)
    glyphShown |= glyphShot.pixelColor(x, glyphShot.height() / 2) == glyph.toImage().pixelColor(0, 0);
  EXPECT_TRUE(glyphShown);

  qvtesting::SaveScreenshot(OnScreen(form), "bridge-themed-controls.png");
}

}  // namespace
