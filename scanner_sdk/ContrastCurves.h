#pragma once
// The grey-scale operations of captured and preview frames: the contrast window of a background
// level, linear stretches, power curves, the preview's smoothed window and the compression of
// highlights. All work in place through 256-entry tables.

#include <cstdint>
#include <mutex>
#include <optional>

#include "imaging/GreyImage.h"

namespace wx_sdk {

struct ContrastWindow {
  int low = 0;
  int high = 0;
};

// The window for a background level of a sensor generation (0, 1 or 2); nothing for another
// generation or for camera modes other than 0, 1, 2 and 7.
std::optional<ContrastWindow> contrastWindowForLevel(int level, int generation, int cameraMode);

// Adds the offset (clamped to 0..255), then with `stretch` maps low..high linearly onto 0..255;
// a low or high of 256 or more takes the darkest or brightest pixel of the image instead.
void offsetAndStretch(imaging::GreyImage& image, int offset, bool stretch, int low, int high);

// Linear stretch over the level's window; false (image unchanged) where there is no window.
bool stretchByLevel(int cameraMode, int generation, int level, imaging::GreyImage& image);

// Maps low..high onto 0..255 through (j / (high - low))^e, e = 1 / (1 - c / 50), the contrast
// level c clamped to 0..40; below low 0, above high 255.
void contrastCurve(int low, int high, int contrastLevel, imaging::GreyImage& image);

// contrastCurve over the level's window; false (image unchanged) where there is no window.
bool contrastCurveByLevel(int cameraMode, int generation, int level, imaging::GreyImage& image, int contrastLevel);

// The contrast of one device's preview: a window that follows the frames' grey range with a time
// constant of about ten frames. Each device has its own.
class PreviewContrast {
 public:
  void smoothedPreviewContrast(imaging::GreyImage& image, int contrastLevel);
  ContrastWindow window() const;

 private:
  mutable std::mutex mutex_;
  float smoothedLow_ = 0.0f;
  float smoothedHigh_ = 0.0f;
};

// Compresses the grey levels 64..254 towards white when the frame's sampled pixels below 250
// average above 119 (or none is below 250); mode 1 leaves every frame unchanged.
void contrastEnhance(int mode, imaging::GreyImage& image);

}  // namespace wx_sdk
