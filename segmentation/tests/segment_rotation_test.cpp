// Hands turned in steps of 5 degrees from -45 to 45, right and left: each finger's box against the
// generator's truth, through the finger search the slap-scanner SDK and the rotated-box exports
// share, through Segment_SlapImage, and the hand Segment_SlapImage3 tells. Whole fingers or a
// failure code: never a success with fingertips, never the other hand.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/SlapSegmentation.h"
#include "segmentation/VQT_Segment.h"
#include "segmentation/tests/SegmentLibrary.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using segment_library::Bind;

struct Turned {
  bool right;
  int degrees;
};

std::string Name(const ::testing::TestParamInfo<Turned>& info) {
  return std::string(info.param.right ? "Right" : "Left") + (info.param.degrees < 0 ? "Minus" : "Plus") +
         std::to_string(std::abs(info.param.degrees));
}

std::vector<Turned> AllTurns(bool right) {
  std::vector<Turned> turns;
  for (int degrees = -45; degrees <= 45; degrees += 5) turns.push_back({right, degrees});
  return turns;
}

// The length from tip to joint, and the middle of that line, of a finger of the truth.
double TrueLength(const simulators::SlapFingerTruth& f) { return std::hypot(f.joint_x - f.tip_x, f.joint_y - f.tip_y); }

// A box of a found finger lies over the true one and is as long: within a tenth of the finger's
// length on each count.
void ExpectTrueBox(double centreX, double centreY, double length, const simulators::SlapFingerTruth& f) {
  const double truth = TrueLength(f);
  EXPECT_NEAR(length, truth, 0.1 * truth) << "cut short or too long";
  EXPECT_LT(std::hypot(centreX - (f.tip_x + f.joint_x) / 2, centreY - (f.tip_y + f.joint_y) / 2), 0.1 * truth);
}

class TurnedHand : public ::testing::TestWithParam<Turned> {
 protected:
  static simulators::SyntheticSlapPrint Slap(const Turned& t) {
    simulators::SlapSpec spec;
    spec.kind = t.right ? simulators::SlapKind::RightFour : simulators::SlapKind::LeftFour;
    spec.width = 1600;
    spec.height = 1500;
    spec.seed = 3;
    spec.rotation = t.degrees;
    return simulators::SyntheticSlapWithTruth(spec);
  }
};

TEST_P(TurnedHand, EveryFingerWholeOrAFailure) {
  const Turned t = GetParam();
  const simulators::SyntheticSlapPrint slap = Slap(t);
  ASSERT_EQ(slap.fingers.size(), 4u);
  const int width = slap.image.width, height = slap.image.height;

  // The finger search of the SDK's WX_Segment and of the rotated-box exports.
  {
    SCOPED_TRACE("finger search");
    std::unique_ptr<imaging::SegmentationContext> context = imaging::createSegmentationContext(width, height);
    imaging::SegmentationResult result;
    const int code = imaging::segmentFourFingers(slap.image.pixels.data(), width, height, context.get(), &result,
                                                 t.right ? imaging::kRightHand : imaging::kLeftHand);
    if (std::abs(t.degrees) < 45) {
      EXPECT_EQ(code, imaging::kSegmentationDone);
    }
    if (code == imaging::kSegmentationDone) {
      ASSERT_EQ(result.count, 4);
      for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::array<int, 8>& b = result.boxes[static_cast<std::size_t>(i)];
        ExpectTrueBox((b[0] + b[2] + b[4] + b[6]) / 4.0, (b[1] + b[3] + b[5] + b[7]) / 4.0,
                      std::hypot(b[4] - b[0], b[5] - b[1]), slap.fingers[static_cast<std::size_t>(i)]);
      }
    }
  }

  // The rotated-box export: boxes of whole fingers at their angle, or a failure.
  const std::uint32_t type = t.right ? 13 : 14;
  {
    SCOPED_TRACE("Segment_SlapImage");
    static const auto segment = Bind<decltype(&::Segment_SlapImage)>("Segment_SlapImage");
    std::array<std::vector<std::uint8_t>, 4> buffers;
    std::array<std::uint8_t*, 4> pointers{};
    for (int i = 0; i < 4; ++i) {
      buffers[i].assign(std::size_t{512} * 512, 0);
      pointers[i] = buffers[i].data();
    }
    std::int32_t cx[4], cy[4], w[4], h[4], err[4];
    double angle[4];
    const std::int32_t code =
        segment(slap.image.pixels.data(), width, height, type, pointers.data(), 512, 512, cx, cy, w, h, angle, err);
    if (std::abs(t.degrees) < 45) {
      EXPECT_EQ(code, 0);
    }
    if (code == 0) {
      for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const simulators::SlapFingerTruth& f = slap.fingers[static_cast<std::size_t>(i)];
        ExpectTrueBox(cx[i], cy[i], h[i], f);
        // The box turns with the hand; each finger splays from it by up to 15 degrees.
        EXPECT_NEAR(angle[i] * 180 / kPi, f.angle, 15.0);
      }
    }
  }

  // The own segmentation tells the hand of a hand turned far, where its tips misled it: the true
  // one, or none; never the other, whether the caller names the hand or not.
  if (std::abs(t.degrees) >= 30) {
    SCOPED_TRACE("Segment_SlapImage3");
    static const auto segment3 = Bind<decltype(&::Segment_SlapImage3)>("Segment_SlapImage3");
    for (const std::uint32_t given : {type, 0u}) {
      SCOPED_TRACE(given);
      std::array<std::vector<std::uint8_t>, 4> buffers;
      std::array<std::uint8_t*, 4> pointers{};
      for (int i = 0; i < 4; ++i) {
        buffers[i].assign(std::size_t{512} * 512, 0);
        pointers[i] = buffers[i].data();
      }
      std::int32_t detected = -1, found = -1, cx[4], cy[4], w[4], h[4], err[4];
      double angle[4];
      const std::int32_t code = segment3(slap.image.pixels.data(), width, height, given, &detected, 4, &found,
                                         pointers.data(), 512, 512, cx, cy, w, h, angle, err);
      if (code != 0) continue;
      EXPECT_TRUE(detected == static_cast<std::int32_t>(type) || detected == 0) << detected << ": the other hand";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RightHand, TurnedHand, ::testing::ValuesIn(AllTurns(true)), Name);
INSTANTIATE_TEST_SUITE_P(LeftHand, TurnedHand, ::testing::ValuesIn(AllTurns(false)), Name);

}  // namespace
