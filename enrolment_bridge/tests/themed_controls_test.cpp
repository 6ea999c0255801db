// The gradient settings, the gradient library and the themed controls of the bridge, painted off
// screen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <functional>
#include <memory>

#include "enrolment_bridge/Xfsctrls.h"
#include "enrolment_bridge/Xfsgraph.h"
#include "platform/Folders.h"
#include "testing/ScriptedOperator.h"

namespace {

using namespace vss;

QImage Paint(QWidget& widget, QSize size = QSize(200, 73)) {
  widget.resize(size);
  return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A plain raised panel in the colour.
std::unique_ptr<QFrame> PlainPanel(const QColor& colour) {
  auto plain = std::make_unique<QFrame>();
  plain->setFrameStyle(QFrame::Panel | QFrame::Raised);
  plain->setAutoFillBackground(true);
  QPalette palette = plain->palette();
  palette.setColor(QPalette::Window, colour);
  plain->setPalette(palette);
  return plain;
}

// A panel in the colour with its gradient off, for a control that shows what lies under it.
std::unique_ptr<TXFPanel> PlainParent(const QColor& colour) {
  auto parent = std::make_unique<TXFPanel>();
  parent->setColor(colour);
  parent->Gradient().setActive(false);
  parent->resize(120, 60);
  return parent;
}

// While it lives the gradient library is missing, as on a system without it.
class GradientLibraryMissing {
 public:
  GradientLibraryMissing() { FreeGradientFill(); }
  ~GradientLibraryMissing() { LoadGradientFill(platform::ModuleFolder()); }
};

QImage Filled(const std::function<void(QPainter&)>& fill) {
  QImage image(40, 40, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  QPainter canvas(&image);
  fill(canvas);
  return image;
}

// The same picture but for the style's rounding of a line's shade (one step of a channel).
bool NearlySame(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      if (std::abs(p.red() - q.red()) > 1 || std::abs(p.green() - q.green()) > 1 || std::abs(p.blue() - q.blue()) > 1)
        return false;
    }
  return true;
}

bool Uniform(const QImage& image, const QColor& colour) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) != colour) return false;
  return true;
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
  EXPECT_EQ(Paint(panel), Paint(*PlainPanel(Qt::white)));
}

TEST(GradientLibrary, IsFoundBesideTheCodeAndWithoutItAnActiveGradientPaintsAsAPlainPanel) {
  EXPECT_TRUE(TXFGradient::IsAvailable());
  TXFPanel panel;
  panel.setColor(Qt::white);
  panel.Gradient().setEndColor(Qt::darkBlue);
  ASSERT_TRUE(panel.Gradient().IsActive());
  const QImage withLibrary = Paint(panel);
  {
    GradientLibraryMissing missing;
    EXPECT_FALSE(TXFGradient::IsAvailable());
    EXPECT_FALSE(panel.Gradient().IsActive());
    EXPECT_TRUE(panel.Gradient().Active()) << "the setting stays";
    EXPECT_EQ(Paint(panel), Paint(*PlainPanel(Qt::white)));
    TXFProgressBar bar;
    bar.setValue(40);
    QProgressBar standard;
    standard.setValue(40);
    EXPECT_EQ(Paint(bar, QSize(120, 20)), Paint(standard, QSize(120, 20))) << "every control paints as its standard";
  }
  EXPECT_TRUE(TXFGradient::IsAvailable());
  EXPECT_EQ(Paint(panel), withLibrary);
  EXPECT_FALSE(LoadGradientFill("/nonexistent")) << "a folder without the library";
  EXPECT_FALSE(TXFGradient::IsAvailable());
  EXPECT_TRUE(LoadGradientFill(platform::ModuleFolder()));
}

TEST(Gradient, FillOperations) {
  TXFGradientBackground gradient;
  gradient.setStartColor(Qt::white);
  gradient.setEndColor(QColor(0, 0, 200));
  const QRect all(0, 0, 40, 40);
  const auto shaded = [](const QImage& image) {
    return image.pixelColor(20, 1).lightness() > 230 && image.pixelColor(20, 38).lightness() < 120 &&
           image.pixelColor(1, 20) == image.pixelColor(38, 20);
  };
  EXPECT_TRUE(shaded(Filled([&](QPainter& c) { gradient.FillBack(c, all, Qt::red); })));
  EXPECT_TRUE(shaded(Filled([&](QPainter& c) { gradient.FillCanvas(c, Qt::red); })));
  EXPECT_TRUE(shaded(Filled([&](QPainter& c) { gradient.FillCell(c, all, gcStripedRows, Qt::red); })));
  gradient.setCells(gcSelectedCell);
  EXPECT_TRUE(Uniform(Filled([&](QPainter& c) { gradient.FillCell(c, all, gcStripedRows, Qt::red); }), Qt::red))
      << "a kind of cell not among Cells";
  // The step runs to the step colour, or to the given colour while that is the default.
  EXPECT_LT(Filled([&](QPainter& c) { gradient.FillStep(c, all, QColor(200, 0, 0)); }).pixelColor(20, 38).red(), 200);
  gradient.setStepColor(QColor(0, 160, 0));
  const QImage step = Filled([&](QPainter& c) { gradient.FillStep(c, all, Qt::red); });
  EXPECT_GT(step.pixelColor(20, 38).green(), step.pixelColor(20, 38).red());

  gradient.setActive(false);
  EXPECT_TRUE(Uniform(Filled([&](QPainter& c) { gradient.FillBack(c, all, Qt::red); }), Qt::red));
  EXPECT_TRUE(Uniform(Filled([&](QPainter& c) { gradient.FillCanvas(c, Qt::red); }), Qt::red));
  EXPECT_TRUE(Uniform(Filled([&](QPainter& c) { gradient.FillStep(c, all, Qt::red); }), QColor(0, 160, 0)));
}

TEST(UnitFunctions, ControlNeedsInvalidateWhenTransparentOrOnItsParentsBackground) {
  TXFLabel label;
  TXFStaticText text;
  TXFCheckBox check;
  TXFPanel panel;
  TXFGroupBox box;
  QLabel plain;
  QWidget parentBackgroundOnly;
  parentBackgroundOnly.setProperty(kParentBackgroundProperty, true);
  EXPECT_TRUE(label.Transparent()) << "a label is transparent by default";
  EXPECT_TRUE(ControlNeedsInvalidate(label));
  EXPECT_FALSE(ControlNeedsInvalidate(text));
  EXPECT_FALSE(ControlNeedsInvalidate(check));
  EXPECT_FALSE(ControlNeedsInvalidate(panel));
  EXPECT_FALSE(ControlNeedsInvalidate(box));
  EXPECT_FALSE(ControlNeedsInvalidate(plain));
  EXPECT_FALSE(ControlNeedsInvalidate(parentBackgroundOnly)) << "no gradient";
  text.setTransparent(true);
  check.setTransparent(true);
  panel.setParentBackground(true);
  box.setParentBackground(true);
  label.setTransparent(false);
  EXPECT_TRUE(ControlNeedsInvalidate(text));
  EXPECT_TRUE(ControlNeedsInvalidate(check));
  EXPECT_TRUE(ControlNeedsInvalidate(panel));
  EXPECT_TRUE(ControlNeedsInvalidate(box));
  EXPECT_FALSE(ControlNeedsInvalidate(label));
  EXPECT_TRUE(label.autoFillBackground()) << "an opaque label fills its own background";
  label.setTransparent(true);
  EXPECT_FALSE(label.autoFillBackground()) << "SetupParentBackground clears the control's own fill";
  EXPECT_FALSE(IsVista()) << "the process has no such entry";
}

TEST(UnitFunctions, EraseBackgroundLetsTheParentPaintUnderTheControl) {
  const std::unique_ptr<TXFPanel> parent = PlainParent(QColor(0, 0, 200));
  QWidget child(parent.get());
  child.setGeometry(30, 20, 40, 20);
  const QImage erased = Filled([&](QPainter& c) { EXPECT_TRUE(PerformEraseBackground(child, c)); });
  EXPECT_EQ(erased.pixelColor(5, 5), QColor(0, 0, 200));
  const QImage cleared = Filled([&](QPainter& c) { ClearBackground(child, c); });
  EXPECT_EQ(cleared.pixelColor(5, 5), child.palette().color(child.backgroundRole()));
  QWidget orphan;
  const QImage none = Filled([&](QPainter& c) { EXPECT_FALSE(PerformEraseBackground(orphan, c)); });
  EXPECT_EQ(none.pixelColor(5, 5), QColor(Qt::magenta));
}

TEST(Buttons, DrawingStyleAndHotState) {
  TXFButton button("OK");
  EXPECT_EQ(button.DrawingStyle(), bdsGradient);
  button.setApplyTheme(true);
  EXPECT_EQ(button.DrawingStyle(), bdsThemed);
  button.setApplyTheme(false);
  button.Gradient().setActive(false);
  EXPECT_EQ(button.DrawingStyle(), bdsClassic);
  QPushButton standard("OK");
  EXPECT_EQ(Paint(button, QSize(80, 30)), Paint(standard, QSize(80, 30))) << "classic is the standard button";

  button.Gradient().setActive(true);
  button.Gradient().setStartColor(Qt::white);
  button.Gradient().setEndColor(QColor(0, 0, 200));
  const QImage cold = Paint(button, QSize(80, 30));
  EXPECT_GT(cold.pixelColor(40, 3).lightness(), cold.pixelColor(40, 26).lightness());
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&button, &enter);
  EXPECT_TRUE(button.Hot());
  const QImage hot = Paint(button, QSize(80, 30));
  EXPECT_LT(hot.pixelColor(40, 3).lightness(), hot.pixelColor(40, 26).lightness()) << "a hot button swaps its colours";
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  EXPECT_FALSE(button.Hot());
  EXPECT_EQ(Paint(button, QSize(80, 30)), cold);
}

TEST(Buttons, GlyphLaidOutBesideTheCaption) {
  QPixmap glyph(12, 12);
  glyph.fill(Qt::red);
  struct Case {
    TButtonLayout layout;
    std::function<bool(const QRect& glyph, const QPoint& centre)> where;
  };
  const Case cases[] = {
      {blGlyphLeft, [](const QRect& g, const QPoint& c) { return g.right() < c.x(); }},
      {blGlyphRight, [](const QRect& g, const QPoint& c) { return g.left() > c.x(); }},
      {blGlyphTop, [](const QRect& g, const QPoint& c) { return g.bottom() < c.y(); }},
      {blGlyphBottom, [](const QRect& g, const QPoint& c) { return g.top() > c.y(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    TXFBitBtn button("Capture");
    button.setGlyph(glyph);
    button.setLayout(c.layout);
    button.Gradient().setEndColor(Qt::white);
    const QImage painted = Paint(button, QSize(120, 70));
    QRect red;
    for (int y = 0; y < painted.height(); ++y)
      for (int x = 0; x < painted.width(); ++x)
        if (painted.pixelColor(x, y) == QColor(Qt::red)) red |= QRect(x, y, 1, 1);
    EXPECT_EQ(red.size(), QSize(12, 12));
    EXPECT_TRUE(c.where(red, QPoint(60, 35))) << red.x() << "," << red.y();
  }
}

TEST(Buttons, TransparentSpeedButtonShowsItsParentUntilHot) {
  const std::unique_ptr<TXFPanel> parent = PlainParent(QColor(0, 120, 0));
  TXFSpeedButton button(parent.get());
  button.setGeometry(10, 10, 60, 30);
  button.setText("Go");
  button.setTransparent(true);
  button.setFineTheme(ftUnderline);
  EXPECT_TRUE(ControlNeedsInvalidate(button));
  const QImage cold = button.grab().toImage();
  EXPECT_EQ(cold.pixelColor(2, 2), QColor(0, 120, 0));
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&button, &enter);
  EXPECT_NE(button.grab().toImage().pixelColor(2, 2), QColor(0, 120, 0));
}

TEST(GroupBoxes, TitleCheckBoxActsOnTheBoxsControls) {
  struct Case {
    TXFCheckBoxAction action;
    bool checked;
    bool enabled;
  };
  const Case cases[] = {{caNone, true, true},     {caNone, false, true},  {caDisable, true, false},
                        {caDisable, false, true}, {caEnable, true, true}, {caEnable, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.action << " " << c.checked);
    TXFGroupBox box("Fingers");
    auto* inside = new QPushButton("inside", &box);
    box.setShowTitleCheckBox(true);
    EXPECT_EQ(box.TitleCheckBox().text(), "Fingers");
    EXPECT_FALSE(box.TitleCheckBox().isHidden());
    box.TitleCheckBox().setAction(c.action);
    box.TitleCheckBox().setChecked(!c.checked);
    box.TitleCheckBox().setChecked(c.checked);
    EXPECT_EQ(inside->isEnabled(), c.enabled);
    EXPECT_TRUE(box.TitleCheckBox().isEnabled());
  }
}

TEST(GroupBoxes, GradientOverTheWholeBoxOrInsideItsFrame) {
  TXFGroupBox box("Fingers");
  box.Gradient().setStartColor(Qt::white);
  box.Gradient().setEndColor(QColor(0, 0, 200));
  const QImage whole = Paint(box, QSize(160, 100));
  EXPECT_LT(whole.pixelColor(80, 97).lightness(), whole.pixelColor(80, 2).lightness() - 60);
  box.setPartialBackground(true);
  const QImage partial = Paint(box, QSize(160, 100));
  EXPECT_EQ(partial.pixelColor(1, 1).name().toStdString(), box.palette().color(QPalette::Window).name().toStdString())
      << "outside the frame";
  box.Gradient().setActive(false);
  QGroupBox standard("Fingers");
  standard.setAutoFillBackground(true);
  EXPECT_TRUE(NearlySame(Paint(box, QSize(160, 100)), Paint(standard, QSize(160, 100))));
}

TEST(GroupBoxes, RadioAndCheckGroupsArrangeTheirItemsInColumns) {
  TXFRadioGroup radios("Hand");
  radios.setColumns(2);
  radios.setItems({"Right", "Left", "Both", "Thumbs", "None"});
  auto* grid = static_cast<QGridLayout*>(radios.layout());
  const std::pair<int, int> cells[] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 5; ++i) {
    int row = -1, column = -1, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(radios.Button(i)), &row, &column, &rows, &columns);
    EXPECT_EQ(std::pair(row, column), cells[i]) << i;
  }
  EXPECT_EQ(radios.ItemIndex(), -1);
  radios.setItemIndex(3);
  EXPECT_EQ(radios.ItemIndex(), 3);
  int clicked = -1;
  radios.OnClick = [&](int index) { clicked = index; };
  radios.Button(1)->click();
  EXPECT_EQ(clicked, 1);
  EXPECT_EQ(radios.ItemIndex(), 1);
  radios.setItemIndex(-1);
  EXPECT_EQ(radios.ItemIndex(), -1);
  EXPECT_EQ(radios.Button(5), nullptr);

  TXFCheckGroup checks("Fingers");
  checks.setItems({"Thumb", "Index", "Middle"});
  checks.setChecked(0, true);
  checks.setChecked(2, true);
  checks.Button(2)->click();
  EXPECT_TRUE(checks.Checked(0));
  EXPECT_FALSE(checks.Checked(1));
  EXPECT_FALSE(checks.Checked(2));
  EXPECT_FALSE(checks.Checked(7));
  checks.setShowTitleCheckBox(true);
  checks.TitleCheckBox().setAction(caEnable);
  checks.TitleCheckBox().setChecked(true);
  checks.TitleCheckBox().setChecked(false);
  EXPECT_FALSE(checks.Button(0)->isEnabled());
}

TEST(UpDown, ClicksMoveThePositionWithinItsRangeAndTheHalfUnderTheMouseIsHot) {
  TXFUpDown arrows;
  arrows.resize(17, 40);
  arrows.setRange(0, 3);
  arrows.setIncrement(2);
  int changes = 0;
  arrows.OnChanged = [&] { ++changes; };
  const auto press = [&](QPoint at) {
    QMouseEvent down(QEvent::MouseButtonPress, at, arrows.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&arrows, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, arrows.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(&arrows, &up);
  };
  press(QPoint(8, 5));
  EXPECT_EQ(arrows.Position(), 2);
  press(QPoint(8, 5));
  EXPECT_EQ(arrows.Position(), 3) << "held at Max";
  press(QPoint(8, 5));
  EXPECT_EQ(changes, 2) << "no change at Max";
  press(QPoint(8, 35));
  EXPECT_EQ(arrows.Position(), 1);

  const QImage cold = Paint(arrows, QSize(17, 40));
  QMouseEvent move(QEvent::MouseMove, QPointF(8, 30), arrows.mapToGlobal(QPointF(8, 30)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&arrows, &move);
  EXPECT_EQ(arrows.HotHalf(), -1);
  const QImage hot = Paint(arrows, QSize(17, 40));
  EXPECT_EQ(hot.pixelColor(3, 5), cold.pixelColor(3, 5)) << "the upper half is not hot";
  EXPECT_NE(hot.pixelColor(3, 30), cold.pixelColor(3, 30));

  arrows.setOrientation(Qt::Horizontal);
  arrows.resize(40, 17);
  press(QPoint(35, 8));
  EXPECT_EQ(arrows.Position(), 3) << "right is up";
}

TEST(Bars, GradientBackgroundsAndProgressStep) {
  TXFProgressBar progress;
  progress.setTextVisible(false);
  progress.setValue(50);
  progress.Gradient().setStartColor(Qt::white);
  progress.Gradient().setEndColor(Qt::white);
  progress.Gradient().setStepColor(QColor(0, 0, 220));
  progress.Gradient().setDirection(gdHorizontal);
  progress.Gradient().setShadowFactor(0);
  const QImage bar = Paint(progress, QSize(200, 20));
  EXPECT_LT(bar.pixelColor(90, 10).lightness(), 200) << "the done half";
  EXPECT_EQ(bar.pixelColor(150, 10), QColor(Qt::white)) << "the half to go";

  for (QWidget* control : std::initializer_list<QWidget*>{new TXFStatusBar, new TXFTrackBar}) {
    std::unique_ptr<QWidget> owned(control);
    auto* gradient = static_cast<TXFGradient*>(control->property(kGradientProperty).value<void*>());
    gradient->setStartColor(Qt::white);
    gradient->setEndColor(QColor(0, 0, 200));
    const QImage painted = Paint(*control, QSize(200, 40));
    EXPECT_LT(painted.pixelColor(199, 38).lightness(), painted.pixelColor(199, 1).lightness() - 40);
  }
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
