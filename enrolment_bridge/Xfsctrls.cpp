#include "enrolment_bridge/Xfsctrls.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

namespace vss {

namespace {

const QColor kSkyBlue{166, 202, 240};

}  // namespace

TXFCustomPanel::TXFCustomPanel(QWidget* parent) : QFrame(parent), color_(palette().color(QPalette::Window)) {
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  gradient_.OnChange = [this] { update(); };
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
