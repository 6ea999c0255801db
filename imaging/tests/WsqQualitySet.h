// The images on which the WSQ encoder's quality at a given size is measured, by the codec test
// (the small ones) and by the quality benchmark (all), and the figures the encoder gave for
// them before it sent every subband the standard sends (for the prints that fill a card's box:
// before it measured the variances over whole subbands where the coarsest hold little in their
// middle): each image asked for 1 % less, the same and 1 % more than its size at 0.75 and at
// 2.25 bits per pixel.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/GreyImage.h"
#include "simulators/SyntheticFingerprint.h"

namespace imaging::wsq_quality {

inline double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double e = static_cast<double>(a[i]) - b[i];
    sum += e * e;
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// A card's printed frame near its border and a label beside it: hard black edges.
inline void DrawCardFrame(GreyImage& image) {
  const int side = image.width;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const bool frame = std::min(std::min(x, y), std::min(side - 1 - x, side - 1 - y)) / 3 == 4;
      const bool label = y >= 24 && y < 36 && x >= 30 && x < 150 && ((x / 3) % 3 == 0 || y == 24 || y == 35);
      if (frame || label) image.At(x, y) = 0;
    }
  }
}

// A finger pressed on a card: the frame's edges are carried by the finest subbands, where the
// finger's ridges give them little variance.
inline GreyImage FingerOnCard(int side, std::uint64_t seed) {
  simulators::FingerSpec spec;
  spec.width = spec.height = side;
  spec.seed = seed;
  spec.pattern = simulators::FingerPattern::RightLoop;
  GreyImage image = simulators::SyntheticFinger(spec);
  DrawCardFrame(image);
  return image;
}

// An inked print that fills a card's box, faint and scanned clean, in its frame: over the middle
// of the image the coarsest subbands hold little variance, and most of the image's contrast is
// the frame's.
inline GreyImage PrintOnCard(int side, std::uint64_t seed) {
  simulators::FingerSpec spec;
  spec.width = spec.height = side * 13 / 10;
  spec.seed = seed;
  spec.pattern = simulators::FingerPattern::RightLoop;
  spec.pressure = 1;
  spec.noise = 0;
  spec.low_contrast = 0.5;
  const GreyImage print = simulators::SyntheticFinger(spec);
  GreyImage image(side, side);
  const int offset = (print.width - side) / 2;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) image.At(x, y) = print.At(x + offset, y + offset);
  DrawCardFrame(image);
  return image;
}

struct Sample {
  std::string name;
  bool small;  // cheap enough for the sanitized test build
  std::function<GreyImage()> make;
};

inline simulators::FingerSpec Finger(int side, std::uint64_t seed, simulators::FingerPattern pattern) {
  simulators::FingerSpec spec;
  spec.width = spec.height = side;
  spec.seed = seed;
  spec.pattern = pattern;
  return spec;
}

inline std::vector<Sample> Samples() {
  using simulators::FingerPattern;
  using simulators::SlapKind;
  auto finger = [](simulators::FingerSpec spec) { return [spec] { return simulators::SyntheticFinger(spec); }; };
  auto slap = [](SlapKind kind, double noise) {
    simulators::SlapSpec spec;
    spec.kind = kind;
    spec.noise = noise;
    return [spec] { return simulators::SyntheticSlap(spec); };
  };
  simulators::FingerSpec noisy = Finger(500, 500, FingerPattern::Whorl);
  noisy.noise = 0.8;
  noisy.pressure = 0.2;
  simulators::FingerSpec dry = Finger(500, 31, FingerPattern::TentedArch);
  dry.dryness = 0.5;
  dry.rotation = 20;
  simulators::FingerSpec wet = Finger(512, 32, FingerPattern::LeftLoop);
  wet.wetness = 0.4;
  wet.pressure = 0.8;
  simulators::FingerSpec rolled = Finger(800, 800, FingerPattern::RightLoop);
  rolled.ridge_period = 10;
  return {
      {"loop 416", true, finger(Finger(416, 416, FingerPattern::LeftLoop))},
      {"whorl 500", true, finger(Finger(500, 500, FingerPattern::Whorl))},
      {"noisy 500", true, finger(noisy)},
      {"card 512", true, [] { return FingerOnCard(512, 7); }},
      {"arch 512", false, finger(Finger(512, 512, FingerPattern::Arch))},
      {"dry 500", false, finger(dry)},
      {"wet 512", false, finger(wet)},
      {"rolled 800", false, finger(rolled)},
      {"card 800", false, [] { return FingerOnCard(800, 8); }},
      {"card print 512", true, [] { return PrintOnCard(512, 7); }},
      {"card print 800", false, [] { return PrintOnCard(800, 8); }},
      {"right slap", false, slap(SlapKind::RightFour, 0.2)},
      {"left slap", false, slap(SlapKind::LeftFour, 0.5)},
      {"two thumbs", false, slap(SlapKind::TwoThumbs, 0.2)},
  };
}

// A stream's size in bytes and the PSNR of its decoded image in dB.
struct Point {
  double size = 0;
  double psnr = 0;
};

struct PreviousFigures {
  const char* sample;
  double bits_per_pixel;
  std::array<Point, 3> points;  // asked for 0.99, 1 and 1.01 times the size
};

// What the previous encoder gave at a size between those it was measured at (or a little
// beyond): linear in the log of the size between the two nearest points.
inline double PreviousPsnrAt(const PreviousFigures& f, double size) {
  std::array<Point, 3> p = f.points;
  std::sort(p.begin(), p.end(), [](const Point& a, const Point& b) { return a.size < b.size; });
  const int i = size < p[1].size ? 0 : 1;
  if (p[i + 1].size == p[i].size) return std::max(p[i].psnr, p[i + 1].psnr);
  return p[i].psnr + (p[i + 1].psnr - p[i].psnr) * std::log(size / p[i].size) / std::log(p[i + 1].size / p[i].size);
}

inline const std::vector<PreviousFigures>& Previous() {
  static const std::vector<PreviousFigures> figures = {
      {"loop 416", 0.75, {{{16053, 36.021}, {16232, 36.076}, {16383, 36.126}}}},
      {"loop 416", 2.25, {{{48262, 41.960}, {48752, 42.013}, {49250, 42.070}}}},
      {"whorl 500", 0.75, {{{23257, 35.970}, {23517, 36.018}, {23496, 36.017}}}},
      {"whorl 500", 2.25, {{{69661, 41.575}, {70373, 41.620}, {71012, 41.661}}}},
      {"noisy 500", 0.75, {{{23233, 29.028}, {23491, 29.094}, {23683, 29.143}}}},
      {"noisy 500", 2.25, {{{69615, 35.937}, {70186, 35.994}, {70865, 36.061}}}},
      {"card 512", 0.75, {{{24385, 31.055}, {24631, 31.105}, {24862, 31.098}}}},
      {"card 512", 2.25, {{{72944, 40.627}, {73864, 40.836}, {73811, 40.831}}}},
      {"arch 512", 0.75, {{{24150, 36.393}, {24424, 36.456}, {24632, 36.522}}}},
      {"arch 512", 2.25, {{{72405, 42.043}, {73080, 42.094}, {73866, 42.147}}}},
      {"dry 500", 0.75, {{{23241, 35.186}, {23489, 35.235}, {23747, 35.292}}}},
      {"dry 500", 2.25, {{{69695, 41.300}, {70398, 41.354}, {71066, 41.407}}}},
      {"wet 512", 0.75, {{{24392, 35.320}, {24671, 35.388}, {24948, 35.451}}}},
      {"wet 512", 2.25, {{{73086, 41.528}, {73771, 41.591}, {74539, 41.655}}}},
      {"rolled 800", 0.75, {{{59909, 36.981}, {60594, 37.028}, {61211, 37.067}}}},
      {"rolled 800", 2.25, {{{178588, 42.083}, {180346, 42.133}, {182145, 42.176}}}},
      {"card 800", 0.75, {{{59488, 32.578}, {60053, 32.576}, {60672, 32.610}}}},
      {"card 800", 2.25, {{{178323, 41.293}, {180090, 41.339}, {181984, 41.388}}}},
      {"card print 512", 0.75, {{{24345, 32.935}, {24577, 33.038}, {24856, 33.152}}}},
      {"card print 512", 2.25, {{{72940, 42.518}, {73637, 42.602}, {74519, 42.687}}}},
      {"card print 800", 0.75, {{{59540, 33.866}, {60065, 33.932}, {60716, 34.016}}}},
      {"card print 800", 2.25, {{{178652, 43.497}, {180361, 43.550}, {181960, 43.614}}}},
      {"right slap", 0.75, {{{149018, 38.539}, {150579, 38.572}, {152027, 38.606}}}},
      {"right slap", 2.25, {{{445526, 42.922}, {450226, 42.965}, {454802, 43.012}}}},
      {"left slap", 0.75, {{{148888, 33.884}, {150481, 33.927}, {152120, 33.973}}}},
      {"left slap", 2.25, {{{444404, 39.724}, {448832, 39.776}, {453290, 39.829}}}},
      {"two thumbs", 0.75, {{{148819, 38.762}, {149819, 38.781}, {151208, 38.814}}}},
      {"two thumbs", 2.25, {{{445558, 43.126}, {450094, 43.170}, {454759, 43.217}}}},
  };
  return figures;
}

}  // namespace imaging::wsq_quality
