#pragma once
// The gradient settings of the bridge's themed controls and the painting they share: a two-colour
// gradient between a start colour and a shaded end colour, with hot-button and hot-tracking
// looks. A control owns one TXFGradient and repaints on its change notification.

#include <QColor>
#include <QRect>
#include <functional>
#include <string>

class QPainter;
class QWidget;

namespace vss {

enum TXFGradientDirection { gdHorizontal, gdVertical };

enum TXFGradientOption : unsigned { goGradient = 1, goHotButton = 2, goHotTrack = 4, goHotColor = 8 };
using TXFGradientOptions = unsigned;

enum TXFGradientCell : unsigned { gcSelectedCell = 1, gcSelectedRow = 2, gcMultiSelected = 4, gcStripedRows = 8 };
using TXFGradientCells = unsigned;
inline constexpr TXFGradientCells kAllGradientCells = gcSelectedCell | gcSelectedRow | gcMultiSelected | gcStripedRows;

enum TButtonDrawingStyle { bdsClassic, bdsThemed, bdsGradient };
enum TFineTheme { ftNoChange, ftBorder, ftUnderline };

// The colour under the mouse when HotColor is the default.
inline const QColor kDefaultHotColor{198, 211, 239};

// The system's gradient fill: the entry "GradientFill" of libmsimg32.so in the folder of the
// code that paints, loaded when the unit starts and freed when it ends. Without it no gradient is
// available and every control paints as its standard counterpart.
inline constexpr const char* kGradientLibrary = "libmsimg32.so";
inline constexpr const char* kGradientEntry = "GradientFill";
// Frees the library loaded before, then loads it from `folder`; true when the entry was found.
bool LoadGradientFill(const std::string& folder);
void FreeGradientFill();

// True when the system's kernel library exports "GetLocaleInfoEx" (the process's libraries here);
// looked up once and remembered.
bool IsVista();

// Themed drawing is off in this build, for every control.
bool ThemesEnabled();

// Erases the control's background in its window colour.
void ClearBackground(QWidget& control, QPainter& canvas);
// Lets the control's parent paint what lies under the control: the parent's background, drawn
// with the origin shifted by the control's position. False when the control has no parent.
bool PerformEraseBackground(QWidget& control, QPainter& canvas);
// Sets (or clears) the style by which the control takes its parent's background: then the
// control does not fill its background itself, and what lies under it shows.
void SetupParentBackground(QWidget& control, bool parentBackground);
// True when the control publishes a true "Transparent" property, or has a "Gradient" property
// and a true "ParentBackground" property: it must be repainted with its parent.
bool ControlNeedsInvalidate(const QWidget& control);

// The names of the properties the controls publish for ControlNeedsInvalidate.
inline constexpr const char* kTransparentProperty = "Transparent";
inline constexpr const char* kGradientProperty = "Gradient";
inline constexpr const char* kParentBackgroundProperty = "ParentBackground";

// The colour shifted in luminance by `factor` (units of a 240-step luminance scale; the button
// face shifted by -50 gives the button shadow), held within black and white. The last input and
// result are reused.
QColor ShadowColor(const QColor& colour, int factor);

// A colour field left at its default is an invalid QColor: the control's own colour is used.
class TXFGradient {
 public:
  TXFGradient();
  virtual ~TXFGradient() = default;
  TXFGradient(const TXFGradient&) = delete;
  TXFGradient& operator=(const TXFGradient&) = delete;

  // Raised by every setter that changes a field; the owning control repaints.
  std::function<void()> OnChange;

  bool Active() const { return active_; }
  TXFGradientDirection Direction() const { return direction_; }
  TXFGradientOptions Options() const { return options_; }
  bool SwapColors() const { return swapColors_; }
  QColor StartColor() const { return startColor_; }
  QColor StepColor() const { return stepColor_; }
  QColor EndColor() const { return endColor_; }
  QColor HotColor() const { return hotColor_; }
  TXFGradientCells Cells() const { return cells_; }
  int ShadowFactor() const { return shadowFactor_; }

  void setActive(bool value) { Set(active_, value); }
  void setDirection(TXFGradientDirection value) { Set(direction_, value); }
  void setOptions(TXFGradientOptions value) { Set(options_, value); }
  void setSwapColors(bool value) { Set(swapColors_, value); }
  void setStartColor(const QColor& value) { Set(startColor_, value); }
  void setStepColor(const QColor& value) { Set(stepColor_, value); }
  void setEndColor(const QColor& value) { Set(endColor_, value); }
  void setHotColor(const QColor& value) { Set(hotColor_, value); }
  void setCells(TXFGradientCells value) { Set(cells_, value); }
  void setShadowFactor(int value) { Set(shadowFactor_, value); }

  // The system's gradient fill was found.
  static bool IsAvailable();
  // Available, wanted, and either themes are allowed for the call or themes are off.
  bool IsActive(bool themesAllowed = false) const;
  bool IsHotActive(bool themesAllowed = false) const;

  // Fills the rectangle as the options say; `colour` stands for a default end colour.
  void FillRect(QPainter& canvas, const QRect& rect, bool hot, const QColor& colour, bool pressed = false,
                bool rightToLeft = false) const;

  // A control's background: the gradient (not hot, `colour` for a default end colour) when it is
  // active, else a plain fill in `colour`.
  void FillBack(QPainter& canvas, const QRect& rect, const QColor& colour) const;
  // A cell of a list or grid of the given kind: the gradient when it is active and the kind is
  // among Cells, else a plain fill in `colour`.
  void FillCell(QPainter& canvas, const QRect& rect, TXFGradientCell cell, const QColor& colour) const;
  // The done part of a progress bar: from StartColor to StepColor shaded by ShadowFactor (`colour`
  // for a default step colour) when active, else a plain fill in the step colour.
  void FillStep(QPainter& canvas, const QRect& rect, const QColor& colour) const;
  // The whole drawing area of a control: FillBack over the painter's device.
  void FillCanvas(QPainter& canvas, const QColor& colour) const;

  void Assign(const TXFGradient& other);
  // Assigns the other's settings when any differ; true when they did.
  bool Change(const TXFGradient& other);

 protected:
  void setDefaultOptions(TXFGradientOptions value) { options_ = value; }

 private:
  template <class Field, class Value>
  void Set(Field& field, const Value& value) {
    if (field == value) return;
    field = value;
    if (OnChange) OnChange();
  }
  bool SameAs(const TXFGradient& other) const;

  bool active_ = true;
  TXFGradientDirection direction_ = gdVertical;
  TXFGradientOptions options_ = goGradient;
  bool swapColors_ = false;
  QColor startColor_;
  QColor stepColor_;
  QColor endColor_;
  QColor hotColor_;
  TXFGradientCells cells_ = kAllGradientCells;
  int shadowFactor_ = -25;
};

// Panels and group boxes.
class TXFGradientBackground : public TXFGradient {};
// Progress bars: the step colour is theirs.
class TXFGradientProgress : public TXFGradient {};
// Buttons: hot colour and options, hot buttons by default.
class TXFGradientButton : public TXFGradient {
 public:
  TXFGradientButton() { setDefaultOptions(goGradient | goHotButton); }
};

}  // namespace vss
