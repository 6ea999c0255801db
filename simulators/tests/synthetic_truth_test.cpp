// Ground truth of the synthetic fingers, impressions of one master, and the degradations as
// they show on the images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "simulators/SyntheticFingerprint.h"

using imaging::GreyImage;
using simulators::FingerPattern;
using simulators::FingerSpec;
using simulators::MinutiaKind;
using simulators::SlapKind;
using simulators::SlapSpec;
using simulators::SyntheticFingerWithTruth;
using simulators::SyntheticPrint;
using simulators::SyntheticSlapWithTruth;
using simulators::TrueMinutia;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock = 16;

struct BlockMeasure {
  double deviation = 0;  // grey deviation inside the block
  double coherence = 0;  // 0 no single ridge direction .. 1 one clear direction
};

// Grey deviation and gradient structure tensor coherence of each 16 x 16 block.
std::vector<BlockMeasure> MeasureBlocks(const GreyImage& image) {
  const int columns = image.width / kBlock, rows = image.height / kBlock;
  std::vector<double> gxx(static_cast<std::size_t>(columns) * rows), gyy(gxx.size()), gxy(gxx.size());
  std::vector<BlockMeasure> out(gxx.size());
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      double sum = 0, squares = 0;
      const std::size_t b = static_cast<std::size_t>(r) * columns + c;
      for (int y = r * kBlock; y < (r + 1) * kBlock; ++y)
        for (int x = c * kBlock; x < (c + 1) * kBlock; ++x) {
          const double v = image.At(x, y);
          sum += v;
          squares += v * v;
          if (x == 0 || y == 0 || x + 1 >= image.width || y + 1 >= image.height) continue;
          const double dx = image.At(x + 1, y) - image.At(x - 1, y);
          const double dy = image.At(x, y + 1) - image.At(x, y - 1);
          gxx[b] += dx * dx;
          gyy[b] += dy * dy;
          gxy[b] += dx * dy;
        }
      const double n = kBlock * kBlock;
      out[b].deviation = std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
      const double total = gxx[b] + gyy[b];
      out[b].coherence = total > 0 ? std::sqrt((gxx[b] - gyy[b]) * (gxx[b] - gyy[b]) + 4 * gxy[b] * gxy[b]) / total : 0;
    }
  return out;
}

// Share of the finger's blocks (those with ridges in the clean capture) whose ridges are still
// clear: one direction and enough contrast.
double ClearShare(const GreyImage& clean, const GreyImage& image) {
  const std::vector<BlockMeasure> reference = MeasureBlocks(clean), measured = MeasureBlocks(image);
  int finger = 0, clear = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    if (reference[i].deviation < 40 || reference[i].coherence < 0.6) continue;
    ++finger;
    clear += measured[i].deviation > 30 && measured[i].coherence > 0.7;
  }
  return finger == 0 ? 0 : double{1} * clear / finger;
}

int DarkPixels(const GreyImage& image, int below) {
  return static_cast<int>(std::count_if(image.pixels.begin(), image.pixels.end(), [&](auto v) { return v < below; }));
}

}  // namespace

// Real 500 x 500 flat fingers show about 30 to 70 minutiae; so do the masters, whatever the
// pattern, with both kinds present.
TEST(SyntheticTruth, MinutiaeAtTheDensityOfSkin) {
  for (FingerPattern pattern : {FingerPattern::Arch, FingerPattern::LeftLoop, FingerPattern::RightLoop,
                                FingerPattern::Whorl, FingerPattern::TentedArch}) {
    for (std::uint64_t seed : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "pattern " << static_cast<int>(pattern) << " seed " << seed);
      FingerSpec spec;
      spec.pattern = pattern;
      spec.seed = seed;
      const SyntheticPrint print = SyntheticFingerWithTruth(spec);
      const auto& m = print.truth.minutiae;
      EXPECT_GE(m.size(), 30u);
      EXPECT_LE(m.size(), 70u);
      const auto forks =
          std::count_if(m.begin(), m.end(), [](const TrueMinutia& t) { return t.kind == MinutiaKind::Bifurcation; });
      EXPECT_GT(forks, 5);
      EXPECT_GT(static_cast<long>(m.size()) - forks, 5);
      for (const TrueMinutia& t : m) {
        ASSERT_GE(t.x, 0);
        ASSERT_LT(t.x, spec.width);
        ASSERT_GE(t.direction, 0);
        ASSERT_LT(t.direction, 360);
        // A minutia lies on the print, not on the bare platen.
        EXPECT_LT(print.image.At(static_cast<int>(t.x), static_cast<int>(t.y)), 235);
      }
      const std::size_t cores = pattern == FingerPattern::Arch ? 0 : pattern == FingerPattern::Whorl ? 2 : 1;
      EXPECT_EQ(print.truth.cores.size(), cores);
      if (pattern == FingerPattern::TentedArch) {
        // A tent: its delta stands right under its core.
        ASSERT_EQ(print.truth.deltas.size(), 1u);
        EXPECT_GT(print.truth.deltas[0].y, print.truth.cores[0].y);
        EXPECT_NEAR(print.truth.deltas[0].x, print.truth.cores[0].x, 0.1 * spec.width);
      }
      EXPECT_EQ(SyntheticFingerWithTruth(spec).truth.minutiae.size(), m.size());
    }
  }
}

// An impression turned and shifted reports the master's minutiae turned and shifted with it;
// another seed is another master.
TEST(SyntheticTruth, ImpressionsMoveTheMastersMinutiae) {
  FingerSpec first;
  first.seed = 7;
  first.noise = 0.1;
  FingerSpec second = first;
  second.impression = 3;
  second.rotation = 12;
  second.shift_x = 14;
  second.shift_y = -9;
  second.noise = 0.3;
  const SyntheticPrint a = SyntheticFingerWithTruth(first), b = SyntheticFingerWithTruth(second);
  EXPECT_EQ(a.truth.master, b.truth.master);
  EXPECT_NE(a.image.pixels, b.image.pixels);
  FingerSpec other = first;
  other.seed = 8;
  EXPECT_NE(SyntheticFingerWithTruth(other).truth.master, a.truth.master);

  // b's minutiae are a's turned counter-clockwise by 12 degrees and moved: find the motion by
  // voting over all pairs of the same kind, then check every minutia against it.
  std::vector<TrueMinutia> all_b = b.truth.minutiae;
  all_b.insert(all_b.end(), b.truth.near_rim.begin(), b.truth.near_rim.end());
  const double turn = 12 * kPi / 180;
  auto turned = [&](const TrueMinutia& p, double& x, double& y) {
    x = std::cos(turn) * p.x + std::sin(turn) * p.y;
    y = -std::sin(turn) * p.x + std::cos(turn) * p.y;
  };
  auto paired_with = [&](double ox, double oy, bool check_directions) {
    int paired = 0;
    for (const TrueMinutia& p : a.truth.minutiae) {
      double x, y;
      turned(p, x, y);
      for (const TrueMinutia& q : all_b) {
        if (q.kind != p.kind || std::hypot(q.x - x - ox, q.y - y - oy) > 1.5) continue;
        const double d = std::fmod(p.direction + 12 - q.direction + 720, 360);
        if (check_directions) {
          EXPECT_LT(std::min(d, 360 - d), 1.0);
        }
        ++paired;
        break;
      }
    }
    return paired;
  };
  int best = 0;
  double best_x = 0, best_y = 0;
  for (const TrueMinutia& p : a.truth.minutiae) {
    double x, y;
    turned(p, x, y);
    for (const TrueMinutia& q : all_b) {
      if (q.kind != p.kind) continue;
      const int votes = paired_with(q.x - x, q.y - y, false);
      if (votes > best) best = votes, best_x = q.x - x, best_y = q.y - y;
    }
  }
  EXPECT_GT(paired_with(best_x, best_y, true), 0.8 * a.truth.minutiae.size());
}

// Elastic distortion moves minutiae by a few pixels, more at the rim than at the centre; the
// reported positions stay on the distorted ridges.
TEST(SyntheticTruth, DistortionStretchesTowardsTheRim) {
  FingerSpec plain;
  plain.seed = 5;
  FingerSpec stretched = plain;
  stretched.distortion = 1;
  const SyntheticPrint a = SyntheticFingerWithTruth(plain), b = SyntheticFingerWithTruth(stretched);
  double most = 0;
  int moved = 0;
  for (const TrueMinutia& p : a.truth.minutiae) {
    double nearest = 1e9;
    for (const TrueMinutia& q : b.truth.minutiae) nearest = std::min(nearest, std::hypot(q.x - p.x, q.y - p.y));
    if (nearest > 12) continue;  // dropped at the rim
    most = std::max(most, nearest);
    moved += nearest > 0.5;
  }
  EXPECT_GT(most, 1.5);
  EXPECT_LE(most, 9);
  EXPECT_GT(moved, 5);
  for (const TrueMinutia& q : b.truth.minutiae)
    EXPECT_LT(b.image.At(static_cast<int>(q.x), static_cast<int>(q.y)), 235);
}

// Each degradation changes the image as documented, measured on the image: the share of the
// finger's blocks with clear ridges falls as the skin dries or smears, and at full strength
// most of the finger is unreadable.
TEST(SyntheticDegradation, ClearRidgesFallAsTheSkinDegrades) {
  FingerSpec clean;
  clean.seed = 11;
  clean.noise = 0.05;
  const GreyImage reference = simulators::SyntheticFinger(clean);
  EXPECT_GT(ClearShare(reference, reference), 0.95);
  struct Case {
    const char* name;
    double FingerSpec::*amount;
  };
  for (const Case& c : {Case{"dryness", &FingerSpec::dryness}, Case{"wetness", &FingerSpec::wetness},
                        Case{"low contrast", &FingerSpec::low_contrast}, Case{"noise", &FingerSpec::noise}}) {
    SCOPED_TRACE(c.name);
    double previous = 1.01;
    for (double amount : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      FingerSpec spec = clean;
      spec.*c.amount = amount;
      const double share = ClearShare(reference, simulators::SyntheticFinger(spec));
      EXPECT_LE(share, previous + 0.02) << "at " << amount;
      previous = share;
    }
    EXPECT_LT(previous, 0.95) << "the strongest setting costs clear ridges";
    if (c.amount == &FingerSpec::dryness || c.amount == &FingerSpec::wetness) {
      EXPECT_LT(previous, 0.5) << "most of the finger unreadable at full strength";
    }
  }
}

TEST(SyntheticDegradation, ContactBlurCreasesAndBackground) {
  FingerSpec clean;
  clean.seed = 12;
  const GreyImage reference = simulators::SyntheticFinger(clean);

  FingerSpec partial = clean;
  partial.partial = 0.5;
  const double inked = DarkPixels(simulators::SyntheticFinger(partial), 150);
  EXPECT_NEAR(inked / DarkPixels(reference, 150), 0.5, 0.12) << "half the contact lost";

  FingerSpec faint = clean;
  faint.low_contrast = 1;
  const GreyImage faint_image = simulators::SyntheticFinger(faint);
  const auto [low, high] = std::minmax_element(faint_image.pixels.begin(), faint_image.pixels.end());
  EXPECT_GT(*low, 180) << "the darkest ridge stays near the platen grey";

  FingerSpec creased = clean;
  creased.creases = 1;
  EXPECT_LT(ClearShare(reference, simulators::SyntheticFinger(creased)), ClearShare(reference, reference));
  // White lines across the ridges: fewer dark pixels inside the print.
  EXPECT_LT(DarkPixels(simulators::SyntheticFinger(creased), 150), 0.97 * DarkPixels(reference, 150));

  FingerSpec smeared = clean;
  smeared.motion_blur = 1;
  EXPECT_LT(ClearShare(reference, simulators::SyntheticFinger(smeared)), 0.9);

  // An uneven platen: the bare glass around the finger is no longer flat.
  FingerSpec background = clean;
  background.background = 1;
  const GreyImage shaded = simulators::SyntheticFinger(background);
  auto corner_spread = [](const GreyImage& image) {
    int lowest = 255, highest = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 60; ++x) {
        lowest = std::min<int>(lowest, image.At(x, y));
        highest = std::max<int>(highest, image.At(x, y));
      }
    return highest - lowest;
  };
  EXPECT_GT(corner_spread(shaded), corner_spread(reference) + 10);
}

// Slaps report every finger: its finger position, its box around the ink and its master.
TEST(SyntheticSlapTruth, FingerBoxesPositionsAndMasters) {
  struct Case {
    SlapKind kind;
    std::vector<int> positions;  // left to right in the image
  };
  for (const Case& c : {Case{SlapKind::RightFour, {2, 3, 4, 5}}, Case{SlapKind::LeftFour, {10, 9, 8, 7}},
                        Case{SlapKind::TwoThumbs, {6, 1}}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    SlapSpec spec;
    spec.kind = c.kind;
    const auto slap = SyntheticSlapWithTruth(spec);
    ASSERT_EQ(slap.fingers.size(), c.positions.size());
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
      const auto& f = slap.fingers[i];
      EXPECT_EQ(f.position, c.positions[i]);
      EXPECT_GT(f.box_width, 100);
      EXPECT_GT(f.box_height, 300);
      // Inside the box there is ink; just outside it on the left, in the box's middle row, none.
      const int middle = f.box_y + f.box_height / 2;
      EXPECT_LT(slap.image.At(f.box_x + f.box_width / 2, middle) + 0, 255);
      if (f.box_x > 3) {
        EXPECT_GT(slap.image.At(f.box_x - 3, middle), 225);
      }
      EXPECT_GT(f.print.minutiae.size(), 10u);
      if (i > 0) {
        EXPECT_NE(f.print.master, slap.fingers[i - 1].print.master);
      }
    }
  }
  // Each of a person's ten fingers is its own master: no two slaps of one seed share one.
  std::vector<std::uint64_t> masters;
  for (const SlapKind kind : {SlapKind::RightFour, SlapKind::LeftFour, SlapKind::TwoThumbs}) {
    SlapSpec spec;
    spec.kind = kind;
    spec.seed = 5;
    spec.width = 480;  // small: the masters do not depend on the size
    spec.height = 300;
    for (const auto& f : SyntheticSlapWithTruth(spec).fingers) masters.push_back(f.print.master);
  }
  ASSERT_EQ(masters.size(), 10u);
  std::sort(masters.begin(), masters.end());
  EXPECT_EQ(std::adjacent_find(masters.begin(), masters.end()), masters.end());
  // A missing finger leaves its place empty; the others stay where they were.
  SlapSpec full, missing;
  missing.missing_finger = 1;
  const auto a = SyntheticSlapWithTruth(full), b = SyntheticSlapWithTruth(missing);
  ASSERT_EQ(b.fingers.size(), 3u);
  EXPECT_EQ(b.fingers[0].box_x, a.fingers[0].box_x);
  EXPECT_EQ(b.fingers[1].position, 4);
  // A turned hand turns the row of fingers: the little finger climbs towards the top.
  SlapSpec turned;
  turned.rotation = 20;
  const auto t = SyntheticSlapWithTruth(turned);
  ASSERT_EQ(t.fingers.size(), 4u);
  EXPECT_LT(t.fingers[3].box_y + t.fingers[3].box_height / 2, a.fingers[3].box_y + a.fingers[3].box_height / 2 - 100);
}
