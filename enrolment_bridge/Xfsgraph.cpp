#include "enrolment_bridge/Xfsgraph.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <mutex>

namespace vss {

namespace {

constexpr int kLuminanceSteps = 240;
constexpr int kHotTrackFrameShade = -50;
constexpr int kPressedShade = -25;

QColor SystemWindowColour() {
  if (QGuiApplication::instance() == nullptr) return Qt::white;
  return QGuiApplication::palette().color(QPalette::Base);
}

// The two-colour fill: the first colour at the top-left corner, the second at the bottom-right.
void TwoColourFill(QPainter& canvas, const QRect& rect, const QColor& first, const QColor& second,
                   TXFGradientDirection direction) {
  const QPointF end =
      direction == gdHorizontal ? QPointF(rect.right() + 1, rect.top()) : QPointF(rect.left(), rect.bottom() + 1);
  QLinearGradient gradient(rect.topLeft(), end);
  gradient.setColorAt(0.0, first);
  gradient.setColorAt(1.0, second);
  canvas.fillRect(rect, gradient);
}

}  // namespace

bool ThemesEnabled() { return false; }

QColor ShadowColor(const QColor& colour, int factor) {
  if (factor == 0) return colour;
  static std::mutex lock;
  static QColor lastInput;
  static int lastFactor = 0;
  static QColor lastResult;
  std::lock_guard guard(lock);
  if (colour == lastInput && factor == lastFactor) return lastResult;
  const QColor hsl = colour.toHsl();
  const int shift = factor * 255 / kLuminanceSteps;
  QColor result =
      QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), std::clamp(hsl.lightness() + shift, 0, 255)).toRgb();
  lastInput = colour;
  lastFactor = factor;
  lastResult = result;
  return result;
}

TXFGradient::TXFGradient() : startColor_(SystemWindowColour()) {}

bool TXFGradient::IsActive(bool themesAllowed) const {
  return IsAvailable() && active_ && (themesAllowed || !ThemesEnabled());
}

bool TXFGradient::IsHotActive(bool themesAllowed) const {
  return IsActive(themesAllowed) && (options_ & (goHotButton | goHotTrack | goHotColor)) != 0;
}

void TXFGradient::FillRect(QPainter& canvas, const QRect& rect, bool hot, const QColor& colour, bool pressed,
                           bool rightToLeft) const {
  QColor end = endColor_.isValid() ? endColor_ : colour;
  if (hot && (options_ & goHotColor) != 0) end = hotColor_.isValid() ? hotColor_ : kDefaultHotColor;
  if (hot && (options_ & goHotTrack) != 0) {
    canvas.fillRect(rect, ShadowColor(end, kHotTrackFrameShade));
    canvas.fillRect(rect.adjusted(1, 1, -1, -1), pressed ? ShadowColor(end, kPressedShade) : end);
    return;
  }
  if ((options_ & goGradient) == 0 && !(hot && (options_ & goHotButton) != 0)) {
    canvas.fillRect(rect, end);
    return;
  }
  QColor first = startColor_;
  QColor second = ShadowColor(end, shadowFactor_);
  const bool swapped = (swapColors_ != hot) != (direction_ == gdHorizontal && rightToLeft);
  if (swapped) std::swap(first, second);
  TwoColourFill(canvas, rect, first, second, direction_);
}

bool TXFGradient::SameAs(const TXFGradient& other) const {
  return active_ == other.active_ && direction_ == other.direction_ && options_ == other.options_ &&
         swapColors_ == other.swapColors_ && startColor_ == other.startColor_ && stepColor_ == other.stepColor_ &&
         endColor_ == other.endColor_ && hotColor_ == other.hotColor_ && cells_ == other.cells_ &&
         shadowFactor_ == other.shadowFactor_;
}

void TXFGradient::Assign(const TXFGradient& other) {
  if (SameAs(other)) return;
  active_ = other.active_;
  direction_ = other.direction_;
  options_ = other.options_;
  swapColors_ = other.swapColors_;
  startColor_ = other.startColor_;
  stepColor_ = other.stepColor_;
  endColor_ = other.endColor_;
  hotColor_ = other.hotColor_;
  cells_ = other.cells_;
  shadowFactor_ = other.shadowFactor_;
  if (OnChange) OnChange();
}

bool TXFGradient::Change(const TXFGradient& other) {
  if (SameAs(other)) return false;
  Assign(other);
  return true;
}

}  // namespace vss
