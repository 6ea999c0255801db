// The gradient settings and the panel of the bridge's themed controls, painted off screen.

#include <gtest/gtest.h>

#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QVBoxLayout>

#include "enrolment_bridge/Xfsctrls.h"
#include "enrolment_bridge/Xfsgraph.h"
#include "testing/ScriptedOperator.h"

namespace {

using namespace vss;

QImage Paint(QWidget& widget) {
  widget.resize(200, 73);
  return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(Gradient, DefaultsOfEachKind) {
  TXFGradientBackground background;
  EXPECT_TRUE(background.Active());
  EXPECT_EQ(background.Direction(), gdVertical);
  EXPECT_EQ(background.Options(), goGradient);
  EXPECT_FALSE(background.SwapColors());
  EXPECT_FALSE(background.EndColor().isValid());
  EXPECT_FALSE(background.HotColor().isValid());
  EXPECT_EQ(background.Cells(), gcSelectedCell | gcSelectedRow | gcMultiSelected | gcStripedRows);
  EXPECT_EQ(background.ShadowFactor(), -25);
  EXPECT_TRUE(background.IsActive());
  EXPECT_FALSE(background.IsHotActive());
  TXFGradientButton button;
  EXPECT_EQ(button.Options(), goGradient | goHotButton);
  EXPECT_TRUE(button.IsHotActive());
  background.setActive(false);
  EXPECT_FALSE(background.IsActive());
}

TEST(Gradient, OnlyARealChangeIsNotified) {
  TXFGradientBackground gradient;
  int changes = 0;
  gradient.OnChange = [&] { ++changes; };
  gradient.setShadowFactor(-25);
  gradient.setDirection(gdVertical);
  EXPECT_EQ(changes, 0);
  gradient.setSwapColors(true);
  gradient.setEndColor(Qt::blue);
  EXPECT_EQ(changes, 2);

  TXFGradientBackground same;
  same.setSwapColors(true);
  same.setEndColor(Qt::blue);
  EXPECT_FALSE(gradient.Change(same));
  gradient.Assign(same);
  EXPECT_EQ(changes, 2);

  same.setShadowFactor(-40);
  EXPECT_TRUE(gradient.Change(same));
  EXPECT_EQ(gradient.ShadowFactor(), -40);
  EXPECT_EQ(changes, 3);
}

TEST(Gradient, ShadowShiftsLuminanceOnly) {
  const QColor face(212, 208, 200);
  EXPECT_EQ(ShadowColor(face, 0), face);
  const QColor darker = ShadowColor(face, -50);
  EXPECT_LT(darker.lightness(), face.lightness() - 40);
  EXPECT_NEAR(darker.hslHue(), face.hslHue(), 2);
  EXPECT_EQ(ShadowColor(face, -50), darker);  // the remembered result
  EXPECT_GT(ShadowColor(face, 25).lightness(), face.lightness());
  EXPECT_EQ(ShadowColor(Qt::black, -25), QColor(Qt::black));
  EXPECT_EQ(ShadowColor(Qt::white, 25), QColor(Qt::white));
}

TEST(Panel, WithItsGradientOffPaintsAsAPlainPanel) {
  TXFPanel panel;
  panel.setColor(Qt::white);
  panel.Gradient().setActive(false);
  panel.Gradient().setEndColor(Qt::darkBlue);
  QFrame plain;
  plain.setFrameStyle(QFrame::Panel | QFrame::Raised);
  plain.setAutoFillBackground(true);
  QPalette palette = plain.palette();
  palette.setColor(QPalette::Window, Qt::white);
  plain.setPalette(palette);
  EXPECT_EQ(Paint(panel), Paint(plain));
}

TEST(Panel, ActiveGradientRunsFromTheStartToTheShadedEndColour) {
  TXFPanel panel;
  panel.setColor(Qt::white);
  panel.Gradient().setStartColor(Qt::white);
  panel.Gradient().setEndColor(QColor(0, 0, 200));
  const QImage vertical = Paint(panel);
  const QColor top = vertical.pixelColor(100, 3);
  const QColor bottom = vertical.pixelColor(100, 69);
  EXPECT_GT(top.lightness(), 240);
  EXPECT_LT(bottom.lightness(), 120);
  EXPECT_EQ(vertical.pixelColor(10, 36), vertical.pixelColor(190, 36));  // no change across

  panel.Gradient().setSwapColors(true);
  const QImage swapped = Paint(panel);
  EXPECT_LT(swapped.pixelColor(100, 3).lightness(), 120);
  EXPECT_GT(swapped.pixelColor(100, 69).lightness(), 240);

  panel.Gradient().setDirection(gdHorizontal);
  const QImage horizontal = Paint(panel);
  EXPECT_LT(horizontal.pixelColor(3, 36).lightness(), 120);
  EXPECT_GT(horizontal.pixelColor(196, 36).lightness(), 240);
}

TEST(Panel, ButtonBarOfTheWizardForms) {
  QDialog form;
  form.setObjectName("frmButtonBar");
  form.resize(480, 200);
  auto* layout = new QVBoxLayout(&form);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch();
  auto* bar = new TXFPanel(&form);
  bar->setCaption("never shown");
  SetUpButtonBar(*bar);
  auto* buttons = new QHBoxLayout(bar);
  buttons->addStretch();
  buttons->addWidget(new QPushButton("Cancel", bar));
  buttons->addWidget(new QPushButton("Next", bar));
  layout->addWidget(bar);

  EXPECT_EQ(bar->height(), kButtonBarHeight);
  EXPECT_EQ(bar->Color(), QColor(Qt::white));
  EXPECT_FALSE(bar->Gradient().Active());
  EXPECT_EQ(bar->Gradient().Direction(), gdHorizontal);
  EXPECT_EQ(bar->Gradient().EndColor(), QColor(166, 202, 240));
  EXPECT_TRUE(bar->Gradient().SwapColors());
  EXPECT_FALSE(bar->ShowCaption());

  form.show();
  const QImage painted = bar->grab().toImage();
  EXPECT_EQ(painted.pixelColor(6, bar->height() / 2), QColor(Qt::white));
  qvtesting::SaveScreenshot(&form, "bridge-button-bar.png");
}

}  // namespace
