#pragma once
// The bridge's themed controls. The wizard forms use one of them: every form's bottom button bar
// is a TXFPanel with its gradient switched off (SetUpButtonBar), so it shows as a plain white
// panel. The others (buttons, labels, check boxes, group boxes, up-down arrows and bars) are
// offered to any form: each owns its gradient and repaints when it changes, and paints as its
// standard counterpart while the gradient is off or not available.

#include <QCheckBox>
#include <QColor>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <functional>
#include <vector>

#include "enrolment_bridge/Xfsgraph.h"

class QAbstractButton;
class QEnterEvent;
class QGridLayout;
class QPaintEvent;

namespace vss {

// A raised panel in its colour, or filled with its gradient when that is active and the panel
// does not take its parent's background; then its caption, centred.
class TXFCustomPanel : public QFrame {
 public:
  explicit TXFCustomPanel(QWidget* parent = nullptr);

  TXFGradientBackground& Gradient() { return gradient_; }
  const TXFGradientBackground& Gradient() const { return gradient_; }
  bool ShowCaption() const { return showCaption_; }
  void setShowCaption(bool value);
  const QString& Caption() const { return caption_; }
  void setCaption(const QString& value);
  const QColor& Color() const { return color_; }
  void setColor(const QColor& value);
  // A panel that takes its parent's background lets the parent paint under it.
  bool ParentBackground() const { return parentBackground_; }
  void setParentBackground(bool value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintBackground(QPainter& canvas);

  TXFGradientBackground gradient_;
  bool showCaption_ = true;
  QString caption_;
  QColor color_;
  bool parentBackground_ = false;
};

class TXFPanel : public TXFCustomPanel {
 public:
  using TXFCustomPanel::TXFCustomPanel;
};

// A push button drawn by its DrawingStyle: with the style's look when it applies the theme or
// its gradient is off, else filled with its gradient (hot under the mouse, shaded when pressed)
// and bordered with a bevel, or with a thin line when Fine.
class TXFButton : public QPushButton {
 public:
  explicit TXFButton(QWidget* parent = nullptr);
  explicit TXFButton(const QString& caption, QWidget* parent = nullptr);

  TXFGradientButton& Gradient() { return gradient_; }
  const TXFGradientButton& Gradient() const { return gradient_; }
  bool ApplyTheme() const { return applyTheme_; }
  void setApplyTheme(bool value);
  bool Fine() const { return fine_; }
  void setFine(bool value);
  bool WordWrap() const { return wordWrap_; }
  void setWordWrap(bool value);
  // Themed when ApplyTheme, gradient when the gradient is active, else classic.
  TButtonDrawingStyle DrawingStyle() const;
  // The mouse is over the button.
  bool Hot() const { return hot_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // The caption (and a glyph) inside the border, in the gradient look.
  virtual void PaintContents(QPainter& canvas, const QRect& area);

 private:
  TXFGradientButton gradient_;
  bool applyTheme_ = false;
  bool fine_ = false;
  bool wordWrap_ = false;
  bool hot_ = false;
};

enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

// A TXFButton with a glyph beside its caption.
class TXFBitBtn : public TXFButton {
 public:
  using TXFButton::TXFButton;

  const QPixmap& Glyph() const { return glyph_; }
  void setGlyph(const QPixmap& value);
  TButtonLayout Layout() const { return layout_; }
  void setLayout(TButtonLayout value);
  // Pixels between glyph and caption.
  int Spacing() const { return spacing_; }
  void setSpacing(int value);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void PaintContents(QPainter& canvas, const QRect& area) override;

 private:
  QPixmap glyph_;
  TButtonLayout layout_ = blGlyphLeft;
  int spacing_ = 4;
};

// A flat tool button in the gradient look of TXFButton; FineTheme shows the border or underlines
// the caption only under the mouse; a Transparent one shows its parent's background until the
// mouse is over it.
class TXFSpeedButton : public QToolButton {
 public:
  explicit TXFSpeedButton(QWidget* parent = nullptr);

  TXFGradientButton& Gradient() { return gradient_; }
  TFineTheme FineTheme() const { return fineTheme_; }
  void setFineTheme(TFineTheme value);
  bool Transparent() const { return transparent_; }
  void setTransparent(bool value);
  bool Hot() const { return hot_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  TXFGradientButton gradient_;
  TFineTheme fineTheme_ = ftNoChange;
  bool transparent_ = false;
  bool hot_ = false;
};

// A control that can show its parent's background in place of its own.
template <class Base>
class TXFTransparentControl : public Base {
 public:
  TXFTransparentControl(const QString& caption, QWidget* parent, bool transparent) : Base(caption, parent) {
    Apply(transparent);
  }
  bool Transparent() const { return transparent_; }
  void setTransparent(bool value) {
    if (value == transparent_) return;
    Apply(value);
    this->update();
  }

 private:
  void Apply(bool value) {
    transparent_ = value;
    this->setProperty(kTransparentProperty, value);
    SetupParentBackground(*this, value);
  }
  bool transparent_ = false;
};

// Transparent by default.
class TXFLabel : public TXFTransparentControl<QLabel> {
 public:
  explicit TXFLabel(const QString& caption = QString(), QWidget* parent = nullptr)
      : TXFTransparentControl(caption, parent, true) {}
};

class TXFStaticText : public TXFTransparentControl<QLabel> {
 public:
  explicit TXFStaticText(const QString& caption = QString(), QWidget* parent = nullptr)
      : TXFTransparentControl(caption, parent, false) {}
};

class TXFCheckBox : public TXFTransparentControl<QCheckBox> {
 public:
  explicit TXFCheckBox(const QString& caption = QString(), QWidget* parent = nullptr)
      : TXFTransparentControl(caption, parent, false) {}
};

class TXFRadioButton : public TXFTransparentControl<QRadioButton> {
 public:
  explicit TXFRadioButton(const QString& caption = QString(), QWidget* parent = nullptr)
      : TXFTransparentControl(caption, parent, false) {}
};

// What the title check box of a group box does to the box's other controls when it is ticked:
// nothing, disables them (and enables them when cleared), or enables them (disables when cleared).
enum TXFCheckBoxAction { caNone, caDisable, caEnable };

class TXFGroupCheckBox : public TXFCheckBox {
 public:
  using TXFCheckBox::TXFCheckBox;
  TXFCheckBoxAction Action() const { return action_; }
  void setAction(TXFCheckBoxAction value) { action_ = value; }

 private:
  TXFCheckBoxAction action_ = caNone;
};

// A group box on its gradient background (over the whole box, or with PartialBackground from the
// middle of its title down), or on its parent's; with TitleCheckBox shown, a check box in place of the
// title that acts on the box's controls.
class TXFGroupBox : public QGroupBox {
 public:
  explicit TXFGroupBox(const QString& caption = QString(), QWidget* parent = nullptr);

  TXFGradientBackground& Gradient() { return gradient_; }
  bool PartialBackground() const { return partialBackground_; }
  void setPartialBackground(bool value);
  bool ParentBackground() const { return parentBackground_; }
  void setParentBackground(bool value);
  // The title check box; hidden until ShowTitleCheckBox, and then it carries the title.
  TXFGroupCheckBox& TitleCheckBox() { return *checkBox_; }
  void setShowTitleCheckBox(bool value);
  bool ShowTitleCheckBox() const { return showCheckBox_; }
  // Enables or disables the box's controls as the title check box's action says.
  void ApplyCheckBoxAction();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void PlaceCheckBox();

  TXFGradientBackground gradient_;
  bool partialBackground_ = false;
  bool parentBackground_ = false;
  bool showCheckBox_ = false;
  TXFGroupCheckBox* checkBox_;
};

// A group box of buttons made from Items, laid out in Columns, filled column by column.
class TXFCustomButtonGroup : public TXFGroupBox {
 public:
  using TXFGroupBox::TXFGroupBox;

  const QStringList& Items() const { return items_; }
  void setItems(const QStringList& value);
  int Columns() const { return columns_; }
  void setColumns(int value);
  QAbstractButton* Button(int index) const;

  // Raised when the operator clicks a button, with its index.
  std::function<void(int)> OnClick;

 protected:
  virtual QAbstractButton* NewButton(const QString& caption) = 0;

 private:
  void Arrange();

  QStringList items_;
  int columns_ = 1;
  std::vector<QAbstractButton*> buttons_;
};

// One of the items chosen: ItemIndex, -1 for none.
class TXFRadioGroup : public TXFCustomButtonGroup {
 public:
  using TXFCustomButtonGroup::TXFCustomButtonGroup;
  int ItemIndex() const;
  void setItemIndex(int value);

 protected:
  QAbstractButton* NewButton(const QString& caption) override;
};

// Each item ticked or not.
class TXFCheckGroup : public TXFCustomButtonGroup {
 public:
  using TXFCustomButtonGroup::TXFCustomButtonGroup;
  bool Checked(int index) const;
  void setChecked(int index, bool value);

 protected:
  QAbstractButton* NewButton(const QString& caption) override;
};

// Up and down arrows, flat and drawn here: each half filled with the gradient, the one under the
// mouse hot, an arrow that cannot move further greyed. A click moves Position by Increment within
// Min and Max.
class TXFUpDown : public QWidget {
 public:
  explicit TXFUpDown(QWidget* parent = nullptr);

  TXFGradientButton& Gradient() { return gradient_; }
  int Min() const { return min_; }
  int Max() const { return max_; }
  void setRange(int min, int max);
  int Position() const { return position_; }
  void setPosition(int value);
  int Increment() const { return increment_; }
  void setIncrement(int value) { increment_ = value; }
  Qt::Orientation Orientation() const { return orientation_; }
  void setOrientation(Qt::Orientation value);
  // The half under the mouse: 1 up (or right), -1 down (or left), 0 none.
  int HotHalf() const { return hotHalf_; }

  QSize sizeHint() const override;

  // Raised when a click changed Position.
  std::function<void()> OnChanged;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int HalfAt(const QPoint& point) const;
  QRect HalfRect(int half) const;

  TXFGradientButton gradient_;
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  int increment_ = 1;
  Qt::Orientation orientation_ = Qt::Vertical;
  int hotHalf_ = 0;
  int pressedHalf_ = 0;
};

// A status bar on its gradient background.
class TXFStatusBar : public QStatusBar {
 public:
  explicit TXFStatusBar(QWidget* parent = nullptr);
  TXFGradientBackground& Gradient() { return gradient_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TXFGradientBackground gradient_;
};

// A track bar on its gradient background.
class TXFTrackBar : public QSlider {
 public:
  explicit TXFTrackBar(QWidget* parent = nullptr);
  TXFGradientBackground& Gradient() { return gradient_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TXFGradientBackground gradient_;
};

// A progress bar whose bar is its gradient background and whose done part is its gradient's step
// fill; the style's bar while the gradient is off.
class TXFProgressBar : public QProgressBar {
 public:
  explicit TXFProgressBar(QWidget* parent = nullptr);
  TXFGradientProgress& Gradient() { return gradient_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TXFGradientProgress gradient_;
};

// The height of a wizard form's bottom button bar.
inline constexpr int kButtonBarHeight = 73;

// The settings of a wizard form's bottom bar: 73 pixels high, white, gradient off (horizontal,
// sky-blue end, colours swapped, should it be switched on), no caption, raised.
void SetUpButtonBar(TXFPanel& panel);

}  // namespace vss
