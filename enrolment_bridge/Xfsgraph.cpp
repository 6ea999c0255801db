#include "enrolment_bridge/Xfsgraph.h"

#include <dlfcn.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <mutex>

#include "platform/Folders.h"
#include "stand_ins/msimg32.h"

namespace vss {

namespace {

constexpr int kLuminanceSteps = 240;
constexpr int kHotTrackFrameShade = -50;
constexpr int kPressedShade = -25;

QColor SystemWindowColour() {
  if (QGuiApplication::instance() == nullptr) return Qt::white;
  return QGuiApplication::palette().color(QPalette::Base);
}

// The loaded gradient library and its entry; loaded when the unit starts, freed when it ends.
class GradientFillLibrary {
 public:
  GradientFillLibrary() { Load(platform::ModuleFolder()); }
  ~GradientFillLibrary() { Free(); }

  bool Load(const std::string& folder) {
    Free();
    handle_ = ::dlopen((folder + "/" + kGradientLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) entry_ = reinterpret_cast<GradientFillEntry>(::dlsym(handle_, kGradientEntry));
    return entry_ != nullptr;
  }
  void Free() {
    entry_ = nullptr;
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
  }
  GradientFillEntry Entry() const { return entry_; }

 private:
  void* handle_ = nullptr;
  GradientFillEntry entry_ = nullptr;
};

GradientFillLibrary& GradientLibrary() {
  static GradientFillLibrary library;
  return library;
}

// Loaded as the unit starts.
[[maybe_unused]] const bool kLoadedAtStart = (GradientLibrary(), true);

TRIVERTEX Vertex(int x, int y, const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return TRIVERTEX{x,
                   y,
                   static_cast<std::uint16_t>(rgb.red() * 256),
                   static_cast<std::uint16_t>(rgb.green() * 256),
                   static_cast<std::uint16_t>(rgb.blue() * 256),
                   0xFF00};
}

// The two-colour fill: the first colour at the top-left corner, the second at the bottom-right,
// by the system's gradient fill; a plain fill in the second colour without it.
void TwoColourFill(QPainter& canvas, const QRect& rect, const QColor& first, const QColor& second,
                   TXFGradientDirection direction) {
  const GradientFillEntry fill = GradientLibrary().Entry();
  if (fill == nullptr || rect.isEmpty()) {
    canvas.fillRect(rect, second);
    return;
  }
  QImage image(rect.size(), QImage::Format_RGB32);
  TGradientSurface surface{reinterpret_cast<std::uint32_t*>(image.bits()), image.width(), image.height(),
                           static_cast<std::int32_t>(image.bytesPerLine() / 4)};
  const TRIVERTEX vertices[] = {Vertex(0, 0, first), Vertex(image.width(), image.height(), second)};
  const GRADIENT_RECT mesh{0, 1};
  if (fill(&surface, vertices, 2, &mesh, 1, direction == gdHorizontal ? GRADIENT_FILL_RECT_H : GRADIENT_FILL_RECT_V))
    canvas.drawImage(rect.topLeft(), image);
  else
    canvas.fillRect(rect, second);
}

}  // namespace

bool LoadGradientFill(const std::string& folder) { return GradientLibrary().Load(folder); }

void FreeGradientFill() { GradientLibrary().Free(); }

bool IsVista() {
  static const bool found = ::dlsym(RTLD_DEFAULT, "GetLocaleInfoEx") != nullptr;
  return found;
}

bool ThemesEnabled() { return false; }

void ClearBackground(QWidget& control, QPainter& canvas) {
  canvas.fillRect(control.rect(), control.palette().color(control.backgroundRole()));
}

bool PerformEraseBackground(QWidget& control, QPainter& canvas) {
  QWidget* parent = control.parentWidget();
  if (parent == nullptr) return false;
  // The parent's own painting, without its children (the control among them).
  parent->render(&canvas, QPoint(0, 0), QRegion(control.geometry()), QWidget::DrawWindowBackground);
  return true;
}

void SetupParentBackground(QWidget& control, bool parentBackground) {
  control.setAutoFillBackground(!parentBackground);
  control.setAttribute(Qt::WA_NoSystemBackground, parentBackground);
}

bool ControlNeedsInvalidate(const QWidget& control) {
  if (control.property(kTransparentProperty).toBool()) return true;
  return control.property(kGradientProperty).isValid() && control.property(kParentBackgroundProperty).toBool();
}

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

bool TXFGradient::IsAvailable() { return GradientLibrary().Entry() != nullptr; }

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

void TXFGradient::FillBack(QPainter& canvas, const QRect& rect, const QColor& colour) const {
  if (IsActive())
    FillRect(canvas, rect, false, colour, false, canvas.layoutDirection() == Qt::RightToLeft);
  else
    canvas.fillRect(rect, colour);
}

void TXFGradient::FillCell(QPainter& canvas, const QRect& rect, TXFGradientCell cell, const QColor& colour) const {
  if ((cells_ & cell) != 0)
    FillBack(canvas, rect, colour);
  else
    canvas.fillRect(rect, colour);
}

void TXFGradient::FillStep(QPainter& canvas, const QRect& rect, const QColor& colour) const {
  const QColor step = stepColor_.isValid() ? stepColor_ : colour;
  if (!IsActive()) {
    canvas.fillRect(rect, step);
    return;
  }
  QColor first = startColor_;
  QColor second = ShadowColor(step, shadowFactor_);
  if (swapColors_) std::swap(first, second);
  TwoColourFill(canvas, rect, first, second, direction_);
}

void TXFGradient::FillCanvas(QPainter& canvas, const QColor& colour) const {
  if (canvas.device() == nullptr) return;
  FillBack(canvas, QRect(0, 0, canvas.device()->width(), canvas.device()->height()), colour);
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
