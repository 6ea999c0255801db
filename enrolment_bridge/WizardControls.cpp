#include "enrolment_bridge/WizardControls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cmath>

namespace vss {

TFingertipMark::TFingertipMark(QWidget* parent) : QWidget(parent) {
  resize(kFingertipMarkWidth, kFingertipMarkHeight);
  setCursor(Qt::PointingHandCursor);
}

void TFingertipMark::setBrushColor(QRgb colour) {
  if (brush_ == colour) return;
  brush_ = colour;
  update();
}

void TFingertipMark::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  // Screen AND NOT brush: over white, magenta shows green, blue yellow, aqua red, black nothing.
  canvas.setCompositionMode(QPainter::RasterOp_NotSourceAndDestination);
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(QColor(brush_));
  canvas.drawEllipse(rect());
}

void TFingertipMark::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (OnMouseDown) OnMouseDown();
}

TShape::TShape(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void TShape::setPen(const QColor& colour, int width) {
  penColor_ = colour;
  penWidth_ = width;
  update();
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(penColor_);
  // The outline lies inside the bounds, as a shape control draws it.
  QPainterPath outline;
  outline.addRect(rect());
  outline.addRect(rect().adjusted(penWidth_, penWidth_, -penWidth_, -penWidth_));
  canvas.drawPath(outline);
}

TImage::TImage(QWidget* parent) : QLabel(parent) {
  setScaledContents(true);
  setAlignment(Qt::AlignCenter);
}

void TImage::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  if (event->button() == Qt::LeftButton && OnClick) OnClick();
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event) {
  QLabel::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton && OnDblClick) OnDblClick();
}

TAngleLabel::TAngleLabel(QWidget* parent) : QLabel(parent) {}

void TAngleLabel::setAngle(int degrees) {
  angle_ = degrees;
  update();
}

void TAngleLabel::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  canvas.setRenderHint(QPainter::TextAntialiasing);
  // The text is made smaller where it would not fit along its line through the control.
  const double turn = qDegreesToRadians(static_cast<double>(angle_));
  const double across = std::abs(std::cos(turn)) > 1e-6 ? width() / std::abs(std::cos(turn)) : 1e9;
  const double down = std::abs(std::sin(turn)) > 1e-6 ? height() / std::abs(std::sin(turn)) : 1e9;
  const double room = 0.9 * std::min(across, down);
  QFont shown = font();
  const double length = QFontMetricsF(shown).horizontalAdvance(text());
  if (length > room && length > 0) shown.setPointSizeF(shown.pointSizeF() * room / length);
  canvas.setFont(shown);
  canvas.setPen(palette().color(foregroundRole()));
  canvas.translate(width() / 2.0, height() / 2.0);
  canvas.rotate(-angle_);
  const QFontMetricsF metrics(shown);
  canvas.drawText(QPointF(-metrics.horizontalAdvance(text()) / 2.0, metrics.ascent() / 2.0 - metrics.descent() / 2.0),
                  text());
}

void TAngleLabel::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  if (event->button() == Qt::LeftButton && OnClick) OnClick();
}

namespace {

// A right hand seen from its back, thumb on the left, at the picture's own size; the left hand is
// its mirror image.
struct Finger {
  QRectF box;    // the straight fingers: from the tip down into the palm
  double angle;  // the thumb: turned about its base, degrees clockwise from upright
};
constexpr double kFingerRound = 17;
const QRectF kPalm(62, 120, 138, 138);
const Finger kFingers[] = {
    {QRectF(78, 100, 36, 115), -37},  // thumb: upright box, turned about its bottom centre
    {QRectF(66, 40, 34, 120), 0},    {QRectF(104, 14, 34, 140), 0},
    {QRectF(142, 30, 34, 130), 0},   {QRectF(180, 70, 28, 100), 0},
};
constexpr double kTipFromTop = 22;
const QColor kSkin(236, 208, 178);
const QColor kOutline(128, 96, 64);

QTransform ThumbTurn() {
  const QRectF& thumb = kFingers[0].box;
  QTransform turn;
  turn.translate(thumb.center().x(), thumb.bottom());
  turn.rotate(kFingers[0].angle);
  turn.translate(-thumb.center().x(), -thumb.bottom());
  return turn;
}

QPointF RightHandFingertip(int finger) {
  const QRectF& box = kFingers[finger].box;
  const QPointF tip(box.center().x(), box.top() + kTipFromTop);
  return finger == 0 ? ThumbTurn().map(tip) : tip;
}

}  // namespace

QPoint HandFingertip(bool leftHand, int finger) {
  const QPointF tip = RightHandFingertip(finger);
  const double x = leftHand ? kHandPictureWidth - 1 - tip.x() : tip.x();
  return QPoint(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(tip.y())));
}

THandPicture::THandPicture(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  resize(kHandPictureWidth, kHandPictureHeight);
}

void THandPicture::setLeftHand(bool left) {
  leftHand_ = left;
  update();
}

void THandPicture::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  canvas.setRenderHint(QPainter::Antialiasing);
  const double scale = std::min(width() / double(kHandPictureWidth), height() / double(kHandPictureHeight));
  canvas.translate((width() - kHandPictureWidth * scale) / 2, (height() - kHandPictureHeight * scale) / 2);
  canvas.scale(scale, scale);
  if (leftHand_) {
    canvas.translate(kHandPictureWidth - 1, 0);
    canvas.scale(-1, 1);
  }
  QPainterPath hand;
  hand.addRoundedRect(kPalm, 30, 30);
  for (int finger = 0; finger < 5; ++finger) {
    QPainterPath one;
    one.addRoundedRect(kFingers[finger].box, kFingerRound, kFingerRound);
    hand = hand.united(finger == 0 ? ThumbTurn().map(one) : one);
  }
  canvas.setPen(QPen(kOutline, 2));
  canvas.setBrush(kSkin);
  canvas.drawPath(hand);
  canvas.setPen(QPen(kOutline, 1));
  canvas.setBrush(Qt::white);
  for (int finger = 0; finger < 5; ++finger) {
    const QPointF tip = RightHandFingertip(finger);
    canvas.save();
    canvas.translate(tip);
    canvas.rotate(kFingers[finger].angle);
    canvas.drawEllipse(QPointF(0, 0), 13, 17);
    canvas.restore();
  }
}

}  // namespace vss
