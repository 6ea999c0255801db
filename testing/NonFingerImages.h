// Images with no finger on them, as a capture may hand over: an empty platen, a printed card
// form (text, form lines, a photo's halftone), and noise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/GreyImage.h"

namespace testing_support {

struct NonFinger {
  std::string name;
  imaging::GreyImage image;
};

inline std::vector<NonFinger> NonFingerImages() {
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  std::vector<NonFinger> all;
  all.push_back({"white", imaging::GreyImage(500, 500, 255)});
  all.push_back({"dark platen", imaging::GreyImage(500, 500, 40)});

  // A card form: rows of printed glyphs (random 5 x 7 dot patterns drawn two pixels to a dot),
  // the form's lines and boxes, and a halftone photo in one corner.
  imaging::GreyImage card(1024, 1024, 245);
  for (int row = 60; row + 14 < 1000; row += 22) {
    for (int x = 40; x + 10 < 1000; x += 12) {
      if (next() % 9 == 0) continue;  // a space between words
      const std::uint32_t glyph = next();
      for (int dot = 0; dot < 35; ++dot)
        if (glyph >> (dot % 24) & 1)
          for (int py = 0; py < 2; ++py)
            for (int px = 0; px < 2; ++px) card.At(x + (dot % 5) * 2 + px, row + (dot / 5) * 2 + py) = 20;
    }
    if (row % 88 == 60)
      for (int x = 30; x < 994; ++x) card.At(x, row + 17) = 60;
  }
  for (int y = 600; y < 900; ++y)
    for (int x = 600; x < 900; ++x) {
      const int cell = 6, cx = x % cell - cell / 2, cy = y % cell - cell / 2;
      const int radius = 1 + (x + y) / 300 % 3;
      card.At(x, y) = cx * cx + cy * cy <= radius * radius ? 30 : 240;
    }
  all.push_back({"printed card", card});
  // Its top-left part as large as a finger: glyph rows and form lines only.
  imaging::GreyImage corner(500, 500);
  for (int y = 0; y < 500; ++y)
    for (int x = 0; x < 500; ++x) corner.At(x, y) = card.At(x, y);
  all.push_back({"printed card's corner", corner});
  // Text alone: glyph rows with no form lines.
  imaging::GreyImage text(500, 500, 245);
  for (int row = 20; row + 14 < 480; row += 16)
    for (int x = 20; x + 10 < 480; x += 12) {
      if (next() % 7 == 0) continue;
      const std::uint32_t glyph = next();
      for (int dot = 0; dot < 35; ++dot)
        if (glyph >> (dot % 24) & 1)
          for (int py = 0; py < 2; ++py)
            for (int px = 0; px < 2; ++px) text.At(x + (dot % 5) * 2 + px, row + (dot / 5) * 2 + py) = 20;
    }
  all.push_back({"text", text});
  // A printed grid: dark lines every 10 pixels across and down, as close as ridges.
  imaging::GreyImage grid(500, 500, 240);
  for (int y = 0; y < 500; ++y)
    for (int x = 0; x < 500; ++x)
      if (x % 10 < 2 || y % 10 < 2) grid.At(x, y) = 30;
  all.push_back({"grid", grid});

  imaging::GreyImage noise(500, 500);
  for (std::uint8_t& p : noise.pixels) p = static_cast<std::uint8_t>(next() & 255);
  all.push_back({"noise", noise});
  return all;
}

// A printed form whose every row of text stands on a ruled line, `pitch` pixels apart, 1024 x 1024:
// the rows give it the minutiae and the ridge area of a finger, as extraction measures them, but
// over a small share of the form.
inline imaging::GreyImage RuledForm(int pitch = 14, std::uint32_t seed = 4321) {
  std::uint32_t state = seed;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  imaging::GreyImage form(1024, 1024, 245);
  for (int row = 20; row + 7 < 1010; row += pitch) {
    for (int x = 20; x + 5 < 1010; x += 13) {
      if (next() % 7 == 0) continue;  // a space between words
      const std::uint32_t glyph = next();
      for (int dot = 0; dot < 35; ++dot)
        if (glyph >> (dot % 24) & 1) form.At(x + dot % 5, row + dot / 5) = 20;
    }
    for (int x = 10; x < 1014; ++x) form.At(x, row + pitch - 3) = 60;
  }
  return form;
}

}  // namespace testing_support
