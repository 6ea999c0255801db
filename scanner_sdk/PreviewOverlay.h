#pragma once
// The overlays of the preview: the entry of the SDK's overlay list (of which the preview keeps
// copies of the shown ones), the colour picture the preview is painted into, and the drawing of
// one overlay over that picture.

#include <cstdint>
#include <vector>

namespace wx_sdk {

enum OverlayKind : int32_t { kOverlayText = 1, kOverlayCross = 2, kOverlayLine = 3, kOverlayQuadrangle = 4 };
// The overlay handle of a free entry, and the kind of a free slot of the preview.
inline constexpr int32_t kNoOverlay = -1;
inline constexpr int32_t kOverlayDescriptionSize = 244;

struct OverlayEntry {
  int32_t kind = kNoOverlay;
  // The caller's record of the kind, copied into the start.
  uint8_t description[kOverlayDescriptionSize] = {};
  int32_t deviceHandle = 0;
  int32_t overlayHandle = kNoOverlay;
  bool shown = false;
};

// The record size of `kind`; 0 for a kind that is none of the four.
int32_t overlayDescriptionSize(int32_t kind);

// A colour picture: pixels 0x00RRGGBB, row-major without gaps (a 32-bit TrueColor image of X).
struct PreviewPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A colour of the records (0x00BBGGRR) as a picture pixel.
uint32_t pictureColour(int32_t recordColour);

// Draws the entry over the picture with solid pens; parts outside the picture are clipped.
void drawOverlay(const OverlayEntry& entry, PreviewPicture& picture);

}  // namespace wx_sdk
