// Four-finger slaps of the generator against their truth through Segment_SlapImage3: hands
// turned either way, fingers pressed together or missing, tips cut off by the image's top edge.
// Each box lies on one finger of its own, so fingers that cannot be cut apart are not counted as
// found; the hand told is the true one, or none where it cannot be told, never the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "segmentation/VQT_Segment.h"
#include "segmentation/tests/SegmentLibrary.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

using segment_library::Bind;
using simulators::SlapKind;

// How a slap is laid: its hand, turn (degrees, counter-clockwise), fingers pressed together,
// the finger left off the platen (-1 none) and the rows cut off at the top.
struct Laying {
  bool right;
  int degrees;
  bool touching = false;
  int missing = -1;
  int cutRows = 0;
  std::uint64_t seed = 3;
};

std::string Name(const Laying& l) {
  return std::string(l.right ? "right" : "left") + " turned " + std::to_string(l.degrees) +
         (l.touching ? " touching" : "") + (l.missing >= 0 ? " missing " + std::to_string(l.missing) : "") +
         (l.cutRows > 0 ? " top " + std::to_string(l.cutRows) + " rows cut" : "") + " seed " + std::to_string(l.seed);
}

simulators::SyntheticSlapPrint Lay(const Laying& l) {
  simulators::SlapSpec spec;
  spec.kind = l.right ? SlapKind::RightFour : SlapKind::LeftFour;
  spec.width = 1600;
  spec.height = 1500;
  spec.seed = l.seed;
  spec.rotation = l.degrees;
  spec.touching = l.touching;
  spec.missing_finger = l.missing;
  simulators::SyntheticSlapPrint slap = simulators::SyntheticSlapWithTruth(spec);
  if (l.cutRows > 0) {
    imaging::GreyImage cut(spec.width, spec.height - l.cutRows, 255);
    std::copy(slap.image.pixels.begin() + static_cast<std::ptrdiff_t>(l.cutRows) * spec.width, slap.image.pixels.end(),
              cut.pixels.begin());
    slap.image = cut;
    for (simulators::SlapFingerTruth& f : slap.fingers) {
      f.tip_y -= l.cutRows;
      f.joint_y -= l.cutRows;
    }
  }
  return slap;
}

struct Cut {
  std::int32_t result = -77, detected = -77, found = -77;
  std::int32_t cx[4], cy[4], w[4], h[4], err[4];
};

Cut Segment3(const imaging::GreyImage& slap, std::uint32_t type) {
  static const auto segment3 = Bind<decltype(&::Segment_SlapImage3)>("Segment_SlapImage3");
  std::array<std::vector<std::uint8_t>, 4> buffers;
  std::array<std::uint8_t*, 4> pointers{};
  for (std::size_t i = 0; i < 4; ++i) {
    buffers[i].assign(std::size_t{512} * 512, 0);
    pointers[i] = buffers[i].data();
  }
  Cut cut;
  double angle[4];
  cut.result = segment3(slap.pixels.data(), slap.width, slap.height, type, &cut.detected, 4, &cut.found,
                        pointers.data(), 512, 512, cut.cx, cut.cy, cut.w, cut.h, angle, cut.err);
  return cut;
}

// How far a point lies from a finger's axis between its tip and its joint.
double FromAxis(double x, double y, const simulators::SlapFingerTruth& f) {
  const double dx = f.joint_x - f.tip_x, dy = f.joint_y - f.tip_y;
  const double along = std::clamp(((x - f.tip_x) * dx + (y - f.tip_y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (f.tip_x + along * dx), y - (f.tip_y + along * dy));
}

// A box's middle lies on a finger's print when it is this near the finger's axis.
constexpr double kOnTheFinger = 100;

// Every box lies on a finger, each on another; the true fingers the boxes lie on, from the left.
std::vector<std::size_t> ExpectEachBoxOnAFingerOfItsOwn(const Cut& cut, const simulators::SyntheticSlapPrint& slap) {
  std::vector<std::size_t> on;
  for (std::int32_t i = 0; i < std::min(cut.found, 4); ++i) {
    std::size_t nearest = 0;
    for (std::size_t f = 1; f < slap.fingers.size(); ++f)
      if (FromAxis(cut.cx[i], cut.cy[i], slap.fingers[f]) < FromAxis(cut.cx[i], cut.cy[i], slap.fingers[nearest]))
        nearest = f;
    EXPECT_LT(FromAxis(cut.cx[i], cut.cy[i], slap.fingers[nearest]), kOnTheFinger)
        << "box " << i << " at " << cut.cx[i] << "," << cut.cy[i] << " lies on no finger";
    if (!on.empty()) {
      EXPECT_GT(nearest, on.back()) << "box " << i << " on the finger of the box before, or out of order";
    }
    on.push_back(nearest);
  }
  return on;
}

std::int32_t TrueType(const Laying& l) { return l.right ? 13 : 14; }

// A hand turned 30 degrees either way: all four fingers, each in a box of its own, and the true
// hand, whether the caller names it or not.
void ExpectTurnedEitherWay(bool right) {
  for (const int degrees : {30, -30}) {
    const Laying l{right, degrees};
    SCOPED_TRACE(Name(l));
    const simulators::SyntheticSlapPrint slap = Lay(l);
    const Cut cut = Segment3(slap.image, degrees > 0 ? TrueType(l) : 0);
    ASSERT_EQ(cut.result, 0);
    EXPECT_EQ(cut.found, 4);
    ExpectEachBoxOnAFingerOfItsOwn(cut, slap);
    EXPECT_EQ(cut.detected, TrueType(l));
  }
}

TEST(TurnedHands, RightHandTurnedEitherWay) { ExpectTurnedEitherWay(true); }

TEST(TurnedHands, LeftHandTurnedEitherWay) { ExpectTurnedEitherWay(false); }

// Fingers pressed together, missing or cut off at the top on a turned or upright hand: each box on
// a finger of its own, so no more found than there are, and never the other hand.
TEST(TurnedHands, TouchingMissingAndCutFingers) {
  const Laying layings[] = {
      {.right = true, .degrees = 35, .touching = true, .seed = 2},
      {.right = false, .degrees = -30, .touching = true, .seed = 4},
      {.right = false, .degrees = -30, .missing = 0},
      {.right = true, .degrees = 30, .missing = 3},
      {.right = true, .degrees = 0, .cutRows = 700, .seed = 2},
      {.right = false, .degrees = 0, .cutRows = 700, .seed = 4},
  };
  for (const Laying& l : layings) {
    SCOPED_TRACE(Name(l));
    const simulators::SyntheticSlapPrint slap = Lay(l);
    const Cut cut = Segment3(slap.image, l.right ? 0 : TrueType(l));
    ASSERT_EQ(cut.result, 0);
    EXPECT_GE(cut.found, 2) << "fingers apart are found";
    EXPECT_LE(cut.found, static_cast<std::int32_t>(slap.fingers.size()));
    ExpectEachBoxOnAFingerOfItsOwn(cut, slap);
    EXPECT_TRUE(cut.detected == TrueType(l) || cut.detected == 0) << cut.detected << ": the other hand";
  }
}

}  // namespace
