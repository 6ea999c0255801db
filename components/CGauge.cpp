#include "components/CGauge.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace components {

TCGauge::TCGauge(QWidget* Parent) : QWidget(Parent) {}

void TCGauge::setMinValue(int Value) {
  if (Value > max_value_) throw std::out_of_range("TCGauge: MinValue above MaxValue");
  min_value_ = Value;
  progress_ = std::max(progress_, min_value_);
  update();
}

void TCGauge::setMaxValue(int Value) {
  if (Value < min_value_) throw std::out_of_range("TCGauge: MaxValue below MinValue");
  max_value_ = Value;
  progress_ = std::min(progress_, max_value_);
  update();
}

void TCGauge::setProgress(int Value) {
  const int shown = PercentDone();
  progress_ = std::clamp(Value, min_value_, max_value_);
  if (PercentDone() != shown) repaint();
  if (OnProgressChange) OnProgressChange(progress_);
}

int TCGauge::PercentDone() const {
  if (max_value_ == min_value_) return 0;
  return static_cast<int>(static_cast<long long>(progress_ - min_value_) * 100 /
                          (static_cast<long long>(max_value_) - min_value_));
}

void TCGauge::setKind(TCGaugeKind Value) {
  kind_ = Value;
  update();
}

void TCGauge::setShowText(bool Value) {
  show_text_ = Value;
  update();
}

QSize TCGauge::sizeHint() const { return {100, 20}; }

void TCGauge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = rect().adjusted(0, 0, -1, -1);
  const QColor fore = palette().color(QPalette::Highlight);
  const QColor back = palette().color(QPalette::Base);
  const double done = PercentDone() / 100.0;
  painter.setPen(palette().color(QPalette::WindowText));

  switch (kind_) {
    case TCGaugeKind::gkText:
      painter.fillRect(area, back);
      break;
    case TCGaugeKind::gkHorizontalBar:
      painter.fillRect(area, back);
      painter.fillRect(QRect(area.left(), area.top(), static_cast<int>(area.width() * done), area.height()), fore);
      break;
    case TCGaugeKind::gkVerticalBar: {
      painter.fillRect(area, back);
      const int filled = static_cast<int>(area.height() * done);
      painter.fillRect(QRect(area.left(), area.bottom() - filled, area.width(), filled), fore);
      break;
    }
    case TCGaugeKind::gkPie:
      painter.setBrush(back);
      painter.drawEllipse(area);
      painter.setBrush(fore);
      // Qt counts sixteenths of a degree, anticlockwise from three o'clock; the pie grows
      // clockwise from twelve.
      painter.drawPie(area, 90 * 16, -static_cast<int>(std::lround(done * 360 * 16)));
      break;
    case TCGaugeKind::gkNeedle: {
      const QRect dial(area.left(), area.top(), area.width(), area.height() * 2);
      painter.setBrush(back);
      painter.drawPie(dial, 0, 180 * 16);
      const QPointF centre(dial.center());
      const double angle = std::numbers::pi * (1 - done);
      painter.drawLine(centre,
                       centre + QPointF(std::cos(angle) * dial.width() / 2, -std::sin(angle) * dial.height() / 2));
      break;
    }
  }
  if (kind_ != TCGaugeKind::gkPie && kind_ != TCGaugeKind::gkNeedle) painter.drawRect(area);
  if (show_text_) painter.drawText(area, Qt::AlignCenter, QString::number(PercentDone()) + u'%');
}

}  // namespace components
