#pragma once
// The controls the wizard forms are drawn with, beyond Qt's own: the fingertip mark laid over a
// hand picture, the hollow rectangle that outlines a finger's box or the current thumbnail, the
// picture control that answers clicks, the turned status text and the hand pictures themselves.
// The forms' .ui files place them by these class names.

#include <QLabel>
#include <QWidget>
#include <functional>

class QMouseEvent;
class QPaintEvent;

namespace vss {

// Brush colours of a fingertip mark. The mark is painted with the mask-not-pen raster operation
// (screen AND NOT brush), so over the white fingertip each shows as the colour named here.
inline constexpr QRgb kMarkGreen = qRgb(255, 0, 255);  // selected, captured or passed
inline constexpr QRgb kMarkNone = qRgb(0, 0, 0);       // not selected: the picture unchanged
inline constexpr QRgb kMarkYellow = qRgb(0, 0, 255);   // expected but not yet done, or deselected
inline constexpr QRgb kMarkRed = qRgb(0, 255, 255);    // failed the minimum quality

// A circle of 45 x 50 pixels without an outline over one fingertip. Its tag holds the toggle
// state where a form lets the operator click it.
class TFingertipMark : public QWidget {
 public:
  explicit TFingertipMark(QWidget* parent = nullptr);

  QRgb BrushColor() const { return brush_; }
  void setBrushColor(QRgb colour);
  int Tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }

  // A press of any mouse button on the mark.
  std::function<void()> OnMouseDown;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRgb brush_ = kMarkGreen;
  int tag_ = 0;
};

// A hollow rectangle drawn with a pen of a colour and width, inside its own bounds.
class TShape : public QWidget {
 public:
  explicit TShape(QWidget* parent = nullptr);

  QColor PenColor() const { return penColor_; }
  int PenWidth() const { return penWidth_; }
  void setPen(const QColor& colour, int width);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor penColor_ = Qt::black;
  int penWidth_ = 1;
};

// A picture control: the label's pixmap, drawn stretched, with its clicks.
class TImage : public QLabel {
 public:
  explicit TImage(QWidget* parent = nullptr);

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// A text turned by Angle degrees counter-clockwise about its centre, with its clicks.
class TAngleLabel : public QLabel {
 public:
  explicit TAngleLabel(QWidget* parent = nullptr);

  int Angle() const { return angle_; }
  void setAngle(int degrees);

  std::function<void()> OnClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int angle_ = 0;
};

// The picture of a left or a right hand, seen from its back, with white fingertips; drawn
// transparent, proportionally stretched into the control. HandFingertip says where the mark of
// each finger belongs at the picture's own size.
class THandPicture : public QWidget {
 public:
  explicit THandPicture(QWidget* parent = nullptr);

  bool LeftHand() const { return leftHand_; }
  void setLeftHand(bool left);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool leftHand_ = false;
};

// The picture's own size; the forms lay it out at this size.
inline constexpr int kHandPictureWidth = 239;
inline constexpr int kHandPictureHeight = 265;
inline constexpr int kFingertipMarkWidth = 45;
inline constexpr int kFingertipMarkHeight = 50;

// The centre of the fingertip of finger 0 (thumb) to 4 (little finger) on a hand picture of its
// own size.
QPoint HandFingertip(bool leftHand, int finger);

}  // namespace vss
