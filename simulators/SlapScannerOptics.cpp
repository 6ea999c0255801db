#include "simulators/SlapScannerOptics.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "scanner_sdk/CorrectionTables.h"

namespace simulators {

namespace {

struct Corner {
  float frameX, frameY;  // where the table puts it in the frame
  float platenX, platenY;
};

}  // namespace

SlapScannerOptics::SlapScannerOptics(int windowWidth, int windowHeight, int frameWidth, int frameHeight)
    : frameWidth_(frameWidth), frameHeight_(frameHeight) {
  wx_sdk::CorrectionTables tables;
  wx_sdk::buildTables500(windowWidth, windowHeight, tables);
  platenWidth_ = tables.width;
  platenHeight_ = tables.height;
  const std::size_t count = static_cast<std::size_t>(frameWidth) * static_cast<std::size_t>(frameHeight);
  platenX_.assign(count, -1.0f);
  platenY_.assign(count, -1.0f);
  // The tables map the platen's pixel grid into the frame without folding it: each cell of that
  // grid, split into two triangles, covers its part of the frame, and the frame pixels inside a
  // triangle see the platen at the point of the same barycentric weights.
  auto corner = [&](int r, int c) {
    const std::size_t entry = static_cast<std::size_t>(r) * tables.width + c;
    return Corner{tables.x[entry], tables.y[entry], static_cast<float>(c), static_cast<float>(r)};
  };
  auto fill = [&](const Corner& a, const Corner& b, const Corner& c) {
    const float area = (b.frameX - a.frameX) * (c.frameY - a.frameY) - (c.frameX - a.frameX) * (b.frameY - a.frameY);
    if (std::fabs(area) < 1e-9f) return;
    const int x0 = std::max(0, static_cast<int>(std::ceil(std::min({a.frameX, b.frameX, c.frameX}))));
    const int x1 = std::min(frameWidth_ - 1, static_cast<int>(std::floor(std::max({a.frameX, b.frameX, c.frameX}))));
    const int y0 = std::max(0, static_cast<int>(std::ceil(std::min({a.frameY, b.frameY, c.frameY}))));
    const int y1 = std::min(frameHeight_ - 1, static_cast<int>(std::floor(std::max({a.frameY, b.frameY, c.frameY}))));
    constexpr float kEdge = -1e-4f;  // a pixel on an edge shared by two triangles is taken by either
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const float wb = ((x - a.frameX) * (c.frameY - a.frameY) - (c.frameX - a.frameX) * (y - a.frameY)) / area;
        const float wc = ((b.frameX - a.frameX) * (y - a.frameY) - (x - a.frameX) * (b.frameY - a.frameY)) / area;
        const float wa = 1.0f - wb - wc;
        if (wa < kEdge || wb < kEdge || wc < kEdge) continue;
        const std::size_t at = static_cast<std::size_t>(y) * frameWidth_ + x;
        platenX_[at] = wa * a.platenX + wb * b.platenX + wc * c.platenX;
        platenY_[at] = wa * a.platenY + wb * b.platenY + wc * c.platenY;
      }
    }
  };
  for (int r = 0; r + 1 < tables.height; ++r) {
    for (int c = 0; c + 1 < tables.width; ++c) {
      const Corner p00 = corner(r, c), p01 = corner(r, c + 1), p10 = corner(r + 1, c), p11 = corner(r + 1, c + 1);
      fill(p00, p01, p11);
      fill(p00, p11, p10);
    }
  }
}

imaging::GreyImage SlapScannerOptics::frameOf(const imaging::GreyImage& platen, uint8_t outside) const {
  imaging::GreyImage frame(frameWidth_, frameHeight_, outside);
  if (platen.width != platenWidth_ || platen.height != platenHeight_) return frame;
  for (int y = 0; y < frameHeight_; ++y) {
    for (int x = 0; x < frameWidth_; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * frameWidth_ + x;
      const float u = platenX_[at], v = platenY_[at];
      if (u < 0 || v < 0) continue;
      // Bilinear between the four platen pixels around the point.
      const int c = std::min(static_cast<int>(u), platenWidth_ - 2),
                r = std::min(static_cast<int>(v), platenHeight_ - 2);
      const float fu = u - c, fv = v - r;
      const float top = platen.At(c, r) + fu * (platen.At(c + 1, r) - platen.At(c, r));
      const float bottom = platen.At(c, r + 1) + fu * (platen.At(c + 1, r + 1) - platen.At(c, r + 1));
      frame.At(x, y) = static_cast<uint8_t>(std::lround(top + fv * (bottom - top)));
    }
  }
  return frame;
}

}  // namespace simulators
