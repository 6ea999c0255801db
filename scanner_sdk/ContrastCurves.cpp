#include "scanner_sdk/ContrastCurves.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "scanner_sdk/ParallelKernels.h"

namespace wx_sdk {

namespace {

struct LevelWindows {
  int k;
  std::array<int, 15> lows;  // background levels 110, 120, ..., 250
};

constexpr LevelWindows kWindows[3] = {
    {10, {49, 53, 56, 59, 62, 65, 68, 72, 75, 78, 81, 84, 87, 90, 93}},
    {17, {32, 33, 34, 36, 37, 39, 40, 42, 43, 44, 45, 46, 47, 49, 51}},
    {20, {39, 40, 41, 43, 44, 46, 47, 49, 50, 51, 52, 53, 54, 56, 58}},
};

using Curve = std::array<uint8_t, 256>;

// Entries below low are 0, above high 255; entry low + j gets ramp(j, high - low), 0 when the
// window is a single level.
template <typename Ramp>
Curve windowCurve(int low, int high, Ramp ramp) {
  Curve curve{};
  for (int v = 0; v < 256; ++v) {
    if (v < low) {
      curve[v] = 0;
    } else if (v > high) {
      curve[v] = 255;
    } else {
      int span = high - low;
      curve[v] = span == 0 ? 0 : static_cast<uint8_t>(std::clamp(ramp(v - low, span), 0, 255));
    }
  }
  return curve;
}

void mapThrough(const Curve& curve, imaging::GreyImage& image) {
  if (image.pixels.size() != image.PixelCount() || image.pixels.empty()) return;
  applyCurve(curve.data(), image.pixels.data(), image.width, image.height);
}

Curve highlightCurve() {
  Curve curve{};
  for (int v = 0; v < 64; ++v) curve[v] = static_cast<uint8_t>(v);
  for (int i = 0; i <= 190; ++i) curve[64 + i] = static_cast<uint8_t>(std::lround(64.0 + i * i / 191.0));
  curve[255] = 255;
  return curve;
}

}  // namespace

std::optional<ContrastWindow> contrastWindowForLevel(int level, int generation, int cameraMode) {
  bool modeHasWindow = cameraMode == 0 || cameraMode == 1 || cameraMode == 2 || cameraMode == 7;
  if (!modeHasWindow || generation < 0 || generation > 2) return std::nullopt;
  const LevelWindows& table = kWindows[generation];
  ContrastWindow window;
  window.high = level - table.k;
  if (level < 110) {
    window.low = table.lows[0];
  } else if (level >= 250) {
    window.low = table.lows[14];
  } else {
    int i = (level - 110) / 10;
    window.low = table.lows[i] + (table.lows[i + 1] - table.lows[i]) * (level % 10) / 10;
  }
  return window;
}

void offsetAndStretch(imaging::GreyImage& image, int offset, bool stretch, int low, int high) {
  if (offset != 0) {
    Curve shifted{};
    for (int v = 0; v < 256; ++v) shifted[v] = static_cast<uint8_t>(std::clamp(v + offset, 0, 255));
    mapThrough(shifted, image);
  }
  if (!stretch) return;
  if ((low >= 256 || high >= 256) && !image.pixels.empty()) {
    auto [darkest, brightest] = std::minmax_element(image.pixels.begin(), image.pixels.end());
    low = *darkest;
    high = *brightest;
  }
  mapThrough(windowCurve(low, high,
                         [](int j, int span) {
                           float factor = 255.0f / static_cast<float>(span);
                           return static_cast<int>(std::lround(static_cast<float>(j) * factor));
                         }),
             image);
}

bool stretchByLevel(int cameraMode, int generation, int level, imaging::GreyImage& image) {
  std::optional<ContrastWindow> window = contrastWindowForLevel(level, generation, cameraMode);
  if (!window) return false;
  offsetAndStretch(image, 0, true, window->low, window->high);
  return true;
}

void contrastCurve(int low, int high, int contrastLevel, imaging::GreyImage& image) {
  double exponent = 1.0 / (1.0 - std::clamp(contrastLevel, 0, 40) / 50.0);
  // The + 0.5 rounds: the value is then truncated, so level 0 over 0..255 is the identity.
  mapThrough(windowCurve(low, high,
                         [exponent](int j, int span) {
                           double v = 255.0 * std::pow(static_cast<double>(j) / span, exponent) + 0.5;
                           return static_cast<int>(std::clamp(v, 0.0, 255.0));
                         }),
             image);
}

bool contrastCurveByLevel(int cameraMode, int generation, int level, imaging::GreyImage& image, int contrastLevel) {
  std::optional<ContrastWindow> window = contrastWindowForLevel(level, generation, cameraMode);
  if (!window) return false;
  contrastCurve(window->low, window->high, contrastLevel, image);
  return true;
}

void PreviewContrast::smoothedPreviewContrast(imaging::GreyImage& image, int contrastLevel) {
  if (image.pixels.empty()) return;
  auto [darkest, brightest] = std::minmax_element(image.pixels.begin(), image.pixels.end());
  float range = static_cast<float>(*brightest - *darkest);
  float targetLow = static_cast<float>(*darkest) + 0.25f * range;
  float targetHigh = static_cast<float>(*brightest) - 0.125f * range;
  ContrastWindow current;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    smoothedLow_ += 0.1f * (targetLow - smoothedLow_);
    smoothedHigh_ += 0.1f * (targetHigh - smoothedHigh_);
    current = {static_cast<int>(smoothedLow_), static_cast<int>(smoothedHigh_)};
  }
  contrastCurve(current.low, current.high, contrastLevel, image);
}

ContrastWindow PreviewContrast::window() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {static_cast<int>(smoothedLow_), static_cast<int>(smoothedHigh_)};
}

void contrastEnhance(int mode, imaging::GreyImage& image) {
  if (mode == 1 || image.pixels.size() != image.PixelCount()) return;
  int64_t count = 0, sum = 0;
  countBelow250(count, sum, image.pixels.data(), image.width, image.height);
  if (count != 0 && sum / count <= 119) return;
  static const Curve curve = highlightCurve();
  mapThrough(curve, image);
}

}  // namespace wx_sdk
