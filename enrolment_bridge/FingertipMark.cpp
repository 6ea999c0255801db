#include "enrolment_bridge/FingertipMark.h"

#include <QMouseEvent>
#include <QPainter>

namespace vss {

TFingertipMark::TFingertipMark(QWidget* parent) : QWidget(parent) {
  // Only the circle is painted; what lies under the rest of the rectangle stays.
  setAttribute(Qt::WA_NoSystemBackground);
  resize(kMarkWidth, kMarkHeight);
}

void TFingertipMark::setBrushColor(const QColor& colour) {
  if (brush_ == colour) return;
  brush_ = colour;
  update();
}

void TFingertipMark::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  // Mask-not-pen: the screen pixel AND the inverse of the brush.
  canvas.setCompositionMode(QPainter::RasterOp_NotSourceAndDestination);
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(brush_);
  canvas.drawEllipse(rect());
}

void TFingertipMark::mousePressEvent(QMouseEvent* event) {
  if (OnMouseDown) {
    OnMouseDown();
    event->accept();
  } else {
    QWidget::mousePressEvent(event);
  }
}

}  // namespace vss
