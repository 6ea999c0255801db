#pragma once
// TFingertipMark: the circle laid over one fingertip of a hand picture on the wizard forms. It has
// no outline and paints with mask-not-pen (the screen pixel AND the inverse of the brush), so over
// the white fingertip its brush decides what the operator sees: magenta shows green, blue shows
// yellow, aqua shows red and black shows nothing. A hidden mark leaves the picture as it is.

#include <QColor>
#include <QWidget>
#include <functional>

class QMouseEvent;
class QPaintEvent;

namespace vss {

// The brushes of the marks and what they show over a white fingertip.
inline const QColor kMarkGreen{255, 0, 255};  // selected, captured or passed
inline const QColor kMarkNone{0, 0, 0};       // not selected
inline const QColor kMarkYellow{0, 0, 255};   // expected but not yet done, or deselected
inline const QColor kMarkRed{0, 255, 255};    // failed the minimum quality

// The size of a mark.
inline constexpr int kMarkWidth = 45;
inline constexpr int kMarkHeight = 50;

class TFingertipMark : public QWidget {
 public:
  explicit TFingertipMark(QWidget* parent = nullptr);

  const QColor& BrushColor() const { return brush_; }
  void setBrushColor(const QColor& colour);

  // Where a form lets the operator click a mark: 0 selected, 1 flagged.
  int Tag = 0;
  // A mouse press (any button) on the mark; none makes the mark ignore the mouse.
  std::function<void()> OnMouseDown;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QColor brush_ = kMarkGreen;
};

}  // namespace vss
