#include "enrolment_bridge/Xfsctrls.h"

#include <qdrawutil.h>
#include <QEnterEvent>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <QVariant>
#include <algorithm>

namespace vss {

namespace {

const QColor kSkyBlue{166, 202, 240};
constexpr int kShadowShade = -50;

// Publishes the control's gradient for ControlNeedsInvalidate.
void PublishGradient(QWidget& control, TXFGradient& gradient) {
  control.setProperty(kGradientProperty, QVariant::fromValue(static_cast<void*>(&gradient)));
  gradient.OnChange = [&control] { control.update(); };
}

// The face of a button in the gradient look: the gradient (hot under the mouse when the
// gradient has a hot option, shaded when pressed), then its border: a bevel, a thin line when
// fine, none when flat and neither hot nor pressed.
void PaintGradientFace(QPainter& canvas, const QWidget& button, const TXFGradient& gradient, bool hot, bool down,
                       bool fine, bool flat) {
  const QColor face = button.palette().color(QPalette::Button);
  const bool hotLook = hot && gradient.IsHotActive();
  gradient.FillRect(canvas, button.rect(), hotLook || down, face, down, button.layoutDirection() == Qt::RightToLeft);
  if (flat && !hot && !down) return;
  if (fine) {
    canvas.setPen(ShadowColor(face, kShadowShade));
    canvas.drawRect(button.rect().adjusted(0, 0, -1, -1));
  } else {
    qDrawShadePanel(&canvas, button.rect(), button.palette(), down, 1);
  }
}

void PaintCaption(QPainter& canvas, const QWidget& button, const QRect& area, const QString& caption, bool wordWrap,
                  bool underline) {
  QFont font = button.font();
  font.setUnderline(underline);
  canvas.setFont(font);
  canvas.setPen(
      button.palette().color(button.isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  canvas.drawText(area, Qt::AlignCenter | Qt::TextShowMnemonic | (wordWrap ? Qt::TextWordWrap : 0), caption);
}

}  // namespace

TXFCustomPanel::TXFCustomPanel(QWidget* parent) : QFrame(parent), color_(palette().color(QPalette::Window)) {
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  PublishGradient(*this, gradient_);
  setProperty(kParentBackgroundProperty, false);
}

void TXFCustomPanel::setShowCaption(bool value) {
  if (showCaption_ == value) return;
  showCaption_ = value;
  update();
}

void TXFCustomPanel::setCaption(const QString& value) {
  if (caption_ == value) return;
  caption_ = value;
  update();
}

void TXFCustomPanel::setColor(const QColor& value) {
  if (color_ == value) return;
  color_ = value;
  update();
}

void TXFCustomPanel::setParentBackground(bool value) {
  if (parentBackground_ == value) return;
  parentBackground_ = value;
  setProperty(kParentBackgroundProperty, value);
  setAttribute(Qt::WA_OpaquePaintEvent, !value);
  update();
}

void TXFCustomPanel::PaintBackground(QPainter& canvas) {
  if (parentBackground_) return;  // the parent has painted what lies under the panel
  if (gradient_.IsActive()) {
    gradient_.FillRect(canvas, rect(), false, color_, false, layoutDirection() == Qt::RightToLeft);
  } else {
    canvas.fillRect(rect(), color_);
  }
}

void TXFCustomPanel::paintEvent(QPaintEvent* event) {
  {
    QPainter canvas(this);
    PaintBackground(canvas);
    if (showCaption_ && !caption_.isEmpty()) canvas.drawText(contentsRect(), Qt::AlignCenter, caption_);
  }
  QFrame::paintEvent(event);  // the bevels
}

TXFButton::TXFButton(QWidget* parent) : TXFButton(QString(), parent) {}

TXFButton::TXFButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  PublishGradient(*this, gradient_);
}

void TXFButton::setApplyTheme(bool value) {
  if (applyTheme_ == value) return;
  applyTheme_ = value;
  update();
}

void TXFButton::setFine(bool value) {
  if (fine_ == value) return;
  fine_ = value;
  update();
}

void TXFButton::setWordWrap(bool value) {
  if (wordWrap_ == value) return;
  wordWrap_ = value;
  updateGeometry();
  update();
}

TButtonDrawingStyle TXFButton::DrawingStyle() const {
  if (applyTheme_) return bdsThemed;
  return gradient_.IsActive() ? bdsGradient : bdsClassic;
}

void TXFButton::enterEvent(QEnterEvent* event) {
  hot_ = true;
  update();
  QPushButton::enterEvent(event);
}

void TXFButton::leaveEvent(QEvent* event) {
  hot_ = false;
  update();
  QPushButton::leaveEvent(event);
}

void TXFButton::paintEvent(QPaintEvent* event) {
  if (DrawingStyle() != bdsGradient) {
    QPushButton::paintEvent(event);
    return;
  }
  QPainter canvas(this);
  const bool down = isDown() || isChecked();
  PaintGradientFace(canvas, *this, gradient_, hot_, down, fine_, isFlat());
  PaintContents(canvas, rect().adjusted(4, 2, -4, -2).translated(down ? 1 : 0, down ? 1 : 0));
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect().adjusted(3, 3, -3, -3);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &canvas, this);
  }
}

void TXFButton::PaintContents(QPainter& canvas, const QRect& area) {
  PaintCaption(canvas, *this, area, text(), wordWrap_, false);
}

void TXFBitBtn::setGlyph(const QPixmap& value) {
  glyph_ = value;
  updateGeometry();
  update();
}

void TXFBitBtn::setLayout(TButtonLayout value) {
  if (layout_ == value) return;
  layout_ = value;
  updateGeometry();
  update();
}

void TXFBitBtn::setSpacing(int value) {
  if (spacing_ == value) return;
  spacing_ = value;
  updateGeometry();
  update();
}

QSize TXFBitBtn::sizeHint() const {
  const QSize caption = fontMetrics().size(Qt::TextShowMnemonic, text());
  const QSize glyph = glyph_.isNull() ? QSize() : glyph_.deviceIndependentSize().toSize();
  const bool beside = layout_ == blGlyphLeft || layout_ == blGlyphRight;
  const int gap = glyph.isEmpty() || caption.isEmpty() ? 0 : spacing_;
  const QSize contents = beside
                             ? QSize(glyph.width() + gap + caption.width(), std::max(glyph.height(), caption.height()))
                             : QSize(std::max(glyph.width(), caption.width()), glyph.height() + gap + caption.height());
  return (contents + QSize(16, 10)).expandedTo(QPushButton::sizeHint());
}

void TXFBitBtn::paintEvent(QPaintEvent* event) {
  if (DrawingStyle() == bdsGradient) {
    TXFButton::paintEvent(event);
    return;
  }
  // The style's button with the glyph beside the caption, as the style lays out an icon.
  QStylePainter canvas(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.icon = QIcon(glyph_);
  option.iconSize = glyph_.isNull() ? QSize() : glyph_.deviceIndependentSize().toSize();
  canvas.drawControl(QStyle::CE_PushButton, option);
}

void TXFBitBtn::PaintContents(QPainter& canvas, const QRect& area) {
  if (glyph_.isNull()) {
    TXFButton::PaintContents(canvas, area);
    return;
  }
  const QSize glyph = glyph_.deviceIndependentSize().toSize();
  const QSize caption = fontMetrics().size(Qt::TextShowMnemonic, text());
  const int gap = text().isEmpty() ? 0 : spacing_;
  const bool beside = layout_ == blGlyphLeft || layout_ == blGlyphRight;
  const QSize whole = beside ? QSize(glyph.width() + gap + caption.width(), std::max(glyph.height(), caption.height()))
                             : QSize(std::max(glyph.width(), caption.width()), glyph.height() + gap + caption.height());
  QRect block(QPoint(), whole);
  block.moveCenter(area.center());
  QRect glyphRect(QPoint(), glyph);
  QRect captionRect(QPoint(), caption);
  switch (layout_) {
    case blGlyphLeft:
      glyphRect.moveTopLeft(QPoint(block.left(), block.center().y() - glyph.height() / 2));
      captionRect.moveTopLeft(QPoint(glyphRect.right() + 1 + gap, block.center().y() - caption.height() / 2));
      break;
    case blGlyphRight:
      captionRect.moveTopLeft(QPoint(block.left(), block.center().y() - caption.height() / 2));
      glyphRect.moveTopLeft(QPoint(captionRect.right() + 1 + gap, block.center().y() - glyph.height() / 2));
      break;
    case blGlyphTop:
      glyphRect.moveTopLeft(QPoint(block.center().x() - glyph.width() / 2, block.top()));
      captionRect.moveTopLeft(QPoint(block.center().x() - caption.width() / 2, glyphRect.bottom() + 1 + gap));
      break;
    case blGlyphBottom:
      captionRect.moveTopLeft(QPoint(block.center().x() - caption.width() / 2, block.top()));
      glyphRect.moveTopLeft(QPoint(block.center().x() - glyph.width() / 2, captionRect.bottom() + 1 + gap));
      break;
  }
  canvas.drawPixmap(glyphRect, glyph_);
  PaintCaption(canvas, *this, captionRect, text(), false, false);
}

TXFSpeedButton::TXFSpeedButton(QWidget* parent) : QToolButton(parent) {
  setAutoRaise(true);
  PublishGradient(*this, gradient_);
  setProperty(kTransparentProperty, false);
}

void TXFSpeedButton::setFineTheme(TFineTheme value) {
  if (fineTheme_ == value) return;
  fineTheme_ = value;
  update();
}

void TXFSpeedButton::setTransparent(bool value) {
  if (transparent_ == value) return;
  transparent_ = value;
  setProperty(kTransparentProperty, value);
  SetupParentBackground(*this, value);
  update();
}

void TXFSpeedButton::enterEvent(QEnterEvent* event) {
  hot_ = true;
  update();
  QToolButton::enterEvent(event);
}

void TXFSpeedButton::leaveEvent(QEvent* event) {
  hot_ = false;
  update();
  QToolButton::leaveEvent(event);
}

void TXFSpeedButton::paintEvent(QPaintEvent* event) {
  if (!gradient_.IsActive()) {
    QToolButton::paintEvent(event);
    return;
  }
  QPainter canvas(this);
  const bool down = isDown() || isChecked();
  if (transparent_ && !hot_ && !down)
    PerformEraseBackground(*this, canvas);
  else
    PaintGradientFace(canvas, *this, gradient_, hot_, down, true, fineTheme_ == ftBorder || fineTheme_ == ftUnderline);
  QRect area = rect().adjusted(2, 2, -2, -2);
  if (!icon().isNull()) {
    const QRect iconRect(area.topLeft() + QPoint((area.width() - iconSize().width()) / 2, 2), iconSize());
    icon().paint(&canvas, iconRect);
    area.setTop(iconRect.bottom() + 1);
  }
  PaintCaption(canvas, *this, area, text(), false, fineTheme_ == ftUnderline && hot_);
}

TXFGroupBox::TXFGroupBox(const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent), checkBox_(new TXFGroupCheckBox(caption, this)) {
  PublishGradient(*this, gradient_);
  setProperty(kParentBackgroundProperty, false);
  SetupParentBackground(*this, false);
  checkBox_->hide();
  QObject::connect(checkBox_, &QCheckBox::toggled, this, [this] { ApplyCheckBoxAction(); });
}

void TXFGroupBox::setPartialBackground(bool value) {
  if (partialBackground_ == value) return;
  partialBackground_ = value;
  update();
}

void TXFGroupBox::setParentBackground(bool value) {
  if (parentBackground_ == value) return;
  parentBackground_ = value;
  setProperty(kParentBackgroundProperty, value);
  SetupParentBackground(*this, value);
  update();
}

void TXFGroupBox::setShowTitleCheckBox(bool value) {
  if (showCheckBox_ == value) return;
  showCheckBox_ = value;
  checkBox_->setText(title());
  checkBox_->setVisible(value);
  PlaceCheckBox();
  update();
}

void TXFGroupBox::ApplyCheckBoxAction() {
  const TXFCheckBoxAction action = checkBox_->Action();
  if (action == caNone) return;
  const bool enabled = checkBox_->isChecked() == (action == caEnable);
  for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (control != checkBox_) control->setEnabled(enabled);
}

void TXFGroupBox::PlaceCheckBox() {
  if (!showCheckBox_) return;
  QStyleOptionGroupBox option;
  initStyleOption(&option);
  const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
  const QSize size = checkBox_->sizeHint();
  checkBox_->setGeometry(QRect(QPoint(label.left(), label.center().y() - size.height() / 2), size));
}

void TXFGroupBox::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  PlaceCheckBox();
}

bool TXFGroupBox::event(QEvent* event) {
  const bool handled = QGroupBox::event(event);
  // The check box carries the title, also when the title or the font changes.
  if (showCheckBox_ && (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutRequest)) {
    checkBox_->setText(title());
    PlaceCheckBox();
  }
  return handled;
}

void TXFGroupBox::paintEvent(QPaintEvent* event) {
  if (!parentBackground_ && !gradient_.IsActive() && !showCheckBox_) {
    QGroupBox::paintEvent(event);  // over the background Qt has filled
    return;
  }
  QPainter canvas(this);
  QStyleOptionGroupBox option;
  initStyleOption(&option);
  const QColor colour = palette().color(QPalette::Window);
  if (parentBackground_) {
    PerformEraseBackground(*this, canvas);
  } else if (gradient_.IsActive()) {
    // Partly: from the middle of the title down, inside the frame's line.
    QRect area = rect();
    if (partialBackground_) {
      ClearBackground(*this, canvas);
      const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
      area.setTop(label.isEmpty() ? 0 : label.center().y());
    }
    gradient_.FillBack(canvas, area, colour);
  } else {
    ClearBackground(*this, canvas);
  }
  if (showCheckBox_) option.text.clear();  // the check box shows it
  style()->drawComplexControl(QStyle::CC_GroupBox, &option, &canvas, this);
}

void TXFCustomButtonGroup::setItems(const QStringList& value) {
  if (items_ == value) return;
  items_ = value;
  Arrange();
}

void TXFCustomButtonGroup::setColumns(int value) {
  value = std::max(value, 1);
  if (columns_ == value) return;
  columns_ = value;
  Arrange();
}

QAbstractButton* TXFCustomButtonGroup::Button(int index) const {
  return index >= 0 && index < static_cast<int>(buttons_.size()) ? buttons_[static_cast<std::size_t>(index)] : nullptr;
}

void TXFCustomButtonGroup::Arrange() {
  for (QAbstractButton* button : buttons_) delete button;
  buttons_.clear();
  delete layout();
  auto* grid = new QGridLayout(this);
  const int count = static_cast<int>(items_.size());
  const int rows = (count + columns_ - 1) / columns_;
  for (int i = 0; i < count; ++i) {
    QAbstractButton* button = NewButton(items_[i]);
    buttons_.push_back(button);
    grid->addWidget(button, i % rows, i / rows);
    QObject::connect(button, &QAbstractButton::clicked, this, [this, i] {
      if (OnClick) OnClick(i);
    });
  }
  ApplyCheckBoxAction();
}

QAbstractButton* TXFRadioGroup::NewButton(const QString& caption) {
  auto* button = new TXFRadioButton(caption, this);
  button->setTransparent(true);
  return button;
}

int TXFRadioGroup::ItemIndex() const {
  for (int i = 0; i < static_cast<int>(Items().size()); ++i)
    if (Button(i)->isChecked()) return i;
  return -1;
}

void TXFRadioGroup::setItemIndex(int value) {
  if (QAbstractButton* button = Button(value)) {
    button->setChecked(true);
    return;
  }
  // None chosen: the buttons leave their group's exclusiveness for the clearing.
  for (int i = 0; i < static_cast<int>(Items().size()); ++i) {
    Button(i)->setAutoExclusive(false);
    Button(i)->setChecked(false);
    Button(i)->setAutoExclusive(true);
  }
}

QAbstractButton* TXFCheckGroup::NewButton(const QString& caption) {
  auto* button = new TXFCheckBox(caption, this);
  button->setTransparent(true);
  return button;
}

bool TXFCheckGroup::Checked(int index) const {
  const QAbstractButton* button = Button(index);
  return button != nullptr && button->isChecked();
}

void TXFCheckGroup::setChecked(int index, bool value) {
  if (QAbstractButton* button = Button(index)) button->setChecked(value);
}

TXFUpDown::TXFUpDown(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  gradient_.setOptions(goGradient | goHotTrack);
  PublishGradient(*this, gradient_);
}

void TXFUpDown::setRange(int min, int max) {
  min_ = min;
  max_ = std::max(min, max);
  setPosition(position_);
}

void TXFUpDown::setPosition(int value) {
  value = std::clamp(value, min_, max_);
  if (position_ == value) return;
  position_ = value;
  update();
}

void TXFUpDown::setOrientation(Qt::Orientation value) {
  if (orientation_ == value) return;
  orientation_ = value;
  updateGeometry();
  update();
}

QSize TXFUpDown::sizeHint() const { return orientation_ == Qt::Vertical ? QSize(17, 24) : QSize(24, 17); }

int TXFUpDown::HalfAt(const QPoint& point) const {
  if (!rect().contains(point)) return 0;
  // Up is the top half, or the right half across.
  if (orientation_ == Qt::Vertical) return point.y() < height() / 2 ? 1 : -1;
  return point.x() >= width() / 2 ? 1 : -1;
}

QRect TXFUpDown::HalfRect(int half) const {
  if (orientation_ == Qt::Vertical)
    return half > 0 ? QRect(0, 0, width(), height() / 2) : QRect(0, height() / 2, width(), height() - height() / 2);
  return half > 0 ? QRect(width() / 2, 0, width() - width() / 2, height()) : QRect(0, 0, width() / 2, height());
}

void TXFUpDown::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  const QColor face = palette().color(QPalette::Button);
  for (const int half : {1, -1}) {
    const QRect area = HalfRect(half);
    const bool hot = half == hotHalf_ && gradient_.IsHotActive();
    const bool pressed = half == pressedHalf_;
    if (gradient_.IsActive())
      gradient_.FillRect(canvas, area, hot || pressed, face, pressed);
    else
      canvas.fillRect(area, face);
    canvas.setPen(ShadowColor(face, kShadowShade));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRect(area.adjusted(0, 0, -1, -1));
    const bool canMove = half > 0 ? position_ < max_ : position_ > min_;
    const QColor arrow =
        palette().color(canMove && isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    const QPointF c = QRectF(area).center();
    const double r = std::max(2.0, std::min(area.width(), area.height()) / 4.0);
    QPolygonF triangle;
    if (orientation_ == Qt::Vertical)
      triangle << QPointF(c.x() - r, c.y() + half * r / 2) << QPointF(c.x() + r, c.y() + half * r / 2)
               << QPointF(c.x(), c.y() - half * r / 2);
    else
      triangle << QPointF(c.x() - half * r / 2, c.y() - r) << QPointF(c.x() - half * r / 2, c.y() + r)
               << QPointF(c.x() + half * r / 2, c.y());
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(arrow);
    canvas.drawPolygon(triangle);
  }
}

void TXFUpDown::mouseMoveEvent(QMouseEvent* event) {
  const int half = HalfAt(event->position().toPoint());
  if (half != hotHalf_) {
    hotHalf_ = half;
    update();
  }
}

void TXFUpDown::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressedHalf_ = HalfAt(event->position().toPoint());
  const int before = position_;
  setPosition(position_ + pressedHalf_ * increment_);
  update();
  if (position_ != before && OnChanged) OnChanged();
}

void TXFUpDown::mouseReleaseEvent(QMouseEvent*) {
  pressedHalf_ = 0;
  update();
}

void TXFUpDown::leaveEvent(QEvent*) {
  hotHalf_ = 0;
  update();
}

TXFStatusBar::TXFStatusBar(QWidget* parent) : QStatusBar(parent) { PublishGradient(*this, gradient_); }

void TXFStatusBar::paintEvent(QPaintEvent* event) {
  {
    QPainter canvas(this);
    gradient_.FillBack(canvas, rect(), palette().color(QPalette::Window));
  }
  QStatusBar::paintEvent(event);
}

TXFTrackBar::TXFTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setTickPosition(QSlider::TicksBelow);
  PublishGradient(*this, gradient_);
}

void TXFTrackBar::paintEvent(QPaintEvent* event) {
  {
    QPainter canvas(this);
    gradient_.FillBack(canvas, rect(), palette().color(QPalette::Window));
  }
  QSlider::paintEvent(event);
}

TXFProgressBar::TXFProgressBar(QWidget* parent) : QProgressBar(parent) { PublishGradient(*this, gradient_); }

void TXFProgressBar::paintEvent(QPaintEvent* event) {
  if (!gradient_.IsActive()) {
    QProgressBar::paintEvent(event);
    return;
  }
  QPainter canvas(this);
  const QColor base = palette().color(QPalette::Base);
  gradient_.FillBack(canvas, rect(), base);
  const int span = maximum() - minimum();
  const double done = span > 0 ? static_cast<double>(value() - minimum()) / span : 0.0;
  QRect step = rect().adjusted(1, 1, -1, -1);
  if (orientation() == Qt::Horizontal)
    step.setWidth(static_cast<int>(step.width() * done));
  else
    step.setTop(step.bottom() + 1 - static_cast<int>(step.height() * done));
  if (!step.isEmpty()) gradient_.FillStep(canvas, step, palette().color(QPalette::Highlight));
  canvas.setPen(ShadowColor(palette().color(QPalette::Button), kShadowShade));
  canvas.drawRect(rect().adjusted(0, 0, -1, -1));
  if (isTextVisible()) {
    canvas.setPen(palette().color(QPalette::Text));
    canvas.drawText(rect(), Qt::AlignCenter, text());
  }
}

void SetUpButtonBar(TXFPanel& panel) {
  panel.setFixedHeight(kButtonBarHeight);
  panel.setColor(Qt::white);
  panel.Gradient().setActive(false);
  panel.Gradient().setDirection(gdHorizontal);
  panel.Gradient().setEndColor(kSkyBlue);
  panel.Gradient().setSwapColors(true);
  panel.setShowCaption(false);
  panel.setFrameStyle(QFrame::Panel | QFrame::Raised);
}

}  // namespace vss
