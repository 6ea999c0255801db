// Every pointer of every export given as null, one at a time: the call is refused with that
// export's code and writes nothing; and the rotated-box exports on synthetic slaps against
// their truth.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "segmentation/NfsegPipelines.h"
#include "segmentation/VQT_Segment.h"
#include "segmentation/tests/SegmentLibrary.h"
#include "simulators/SyntheticFingerprint.h"

namespace export_calls {
namespace {

constexpr double kPi = 3.14159265358979323846;

using segment_library::Bind;

// All arguments of every export, valid, marked so that a write shows.
struct Arguments {
  static constexpr std::uint32_t kSide = 300, kFinger = 256;
  std::vector<std::uint8_t> slap = std::vector<std::uint8_t>(std::size_t{kSide} * kSide, 250);
  std::array<std::vector<std::uint8_t>, 10> buffers;
  std::array<std::uint8_t*, 10> images{};
  std::array<const std::uint8_t*, 10> inputs{};
  std::int32_t detected = -77, found = -77, qc = -77, count = -77, coreX = -77, coreY = -77;
  std::int32_t cx[4], cy[4], w[4], h[4], err[4];
  double angle[4];
  std::uint8_t amputated[4] = {0, 0, 0, 0};
  std::uint8_t flags[10];
  char cls = 'x';
  float confidence = -1;
  Arguments() {
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      buffers[i].assign(std::size_t{kSide} * kSide, 0xAB);
      images[i] = buffers[i].data();
      inputs[i] = slap.data();
    }
    std::fill(std::begin(cx), std::end(cx), -77);
    std::fill(std::begin(cy), std::end(cy), -77);
    std::fill(std::begin(w), std::end(w), -77);
    std::fill(std::begin(h), std::end(h), -77);
    std::fill(std::begin(err), std::end(err), -77);
    std::fill(std::begin(angle), std::end(angle), -77.0);
    std::fill(std::begin(flags), std::end(flags), 0xAB);
  }
  bool Untouched() const {
    bool same = detected == -77 && found == -77 && qc == -77 && count == -77 && coreX == -77 && coreY == -77 &&
                cls == 'x' && confidence == -1;
    for (int i = 0; i < 4; ++i)
      same = same && cx[i] == -77 && cy[i] == -77 && w[i] == -77 && h[i] == -77 && err[i] == -77 && angle[i] == -77.0;
    for (std::uint8_t f : flags) same = same && f == 0xAB;
    for (const auto& b : buffers)
      same = same && std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0xAB; });
    return same;
  }
};

// Which pointer a case makes null; the call passes null where its name is asked for.
struct Nulls {
  std::string name;
  template <typename T>
  T* operator()(const char* argument, T* pointer) const {
    return name == argument ? nullptr : pointer;
  }
};

using Call = std::function<std::int32_t(Arguments&, const Nulls&)>;

std::int32_t Slap4(Arguments& a, const Nulls& n) {
  static const auto f = Bind<decltype(&::Segment_SlapImage4)>("Segment_SlapImage4");
  return f(n("slap", a.slap.data()), a.kSide, a.kSide, 13, n("detected", &a.detected), 4, n("found", &a.found),
           a.images.data(), a.kFinger, a.kFinger, n("cx", a.cx), n("cy", a.cy), n("w", a.w), n("h", a.h),
           n("angle", a.angle), n("err", a.err), 0, 0, n("qc", &a.qc), n("amputated", a.amputated));
}
std::int32_t Slap3(Arguments& a, const Nulls& n) {
  static const auto f = Bind<decltype(&::Segment_SlapImage3)>("Segment_SlapImage3");
  return f(n("slap", a.slap.data()), a.kSide, a.kSide, 13, n("detected", &a.detected), 4, n("found", &a.found),
           a.images.data(), a.kFinger, a.kFinger, n("cx", a.cx), n("cy", a.cy), n("w", a.w), n("h", a.h),
           n("angle", a.angle), n("err", a.err));
}
template <int Version>
std::int32_t RotatedBox(Arguments& a, const Nulls& n) {
  static const auto f = Bind<decltype(&::Segment_SlapImage)>(Version == 1 ? "Segment_SlapImage" : "Segment_SlapImage2");
  return f(n("slap", a.slap.data()), a.kSide, a.kSide, 13, a.images.data(), a.kFinger, a.kFinger, n("cx", a.cx),
           n("cy", a.cy), n("w", a.w), n("h", a.h), n("angle", a.angle), n("err", a.err));
}
std::int32_t Thumbs(Arguments& a, const Nulls& n) {
  static const auto f = Bind<decltype(&::Segment_Thumbs)>("Segment_Thumbs");
  return f(n("slap", a.slap.data()), a.kSide, a.kSide, a.images.data(), a.kFinger, a.kFinger);
}
std::int32_t Amp(Arguments& a, const Nulls& n) {
  static const auto f = Bind<decltype(&::CheckAmpStatus)>("CheckAmpStatus");
  return f(a.inputs.data(), a.kSide, a.kSide, n("count", &a.count), n("flags", a.flags));
}
std::int32_t Rotate(Arguments& a, const Nulls& n) {
  static const auto f = Bind<decltype(&::RotateFinger)>("RotateFinger");
  return f(n("finger", a.slap.data()), a.kSide, a.kSide, 10, n("rotated", a.images[0]));
}
std::int32_t Core(Arguments& a, const Nulls& n) {
  static const auto f = Bind<decltype(&::GetCore)>("GetCore");
  return f(n("finger", a.slap.data()), a.kSide, a.kSide, n("core", a.images[0]), a.kFinger, a.kFinger);
}
std::int32_t Pattern(Arguments& a, const Nulls& n) {
  static const auto f = Bind<decltype(&::GetNISTPattern)>("GetNISTPattern");
  return f(n("finger", a.slap.data()), a.kSide, a.kSide, n("class", &a.cls), n("confidence", &a.confidence),
           n("coreX", &a.coreX), n("coreY", &a.coreY), VQT_SEGMENT_DIR);
}

TEST(ExportPointers, EachNullIsRefusedWithItsCodeAndNothingWritten) {
  struct Case {
    const char* exportName;
    Call call;
    const char* argument;
    std::int32_t code;
  };
  std::vector<Case> cases;
  for (const char* slapExport :
       {"Segment_SlapImage4", "Segment_SlapImage3", "Segment_SlapImage", "Segment_SlapImage2"}) {
    const std::string name = slapExport;
    const Call call = name == "Segment_SlapImage4"   ? Call(Slap4)
                      : name == "Segment_SlapImage3" ? Call(Slap3)
                      : name == "Segment_SlapImage"  ? Call(RotatedBox<1>)
                                                     : Call(RotatedBox<2>);
    cases.push_back({slapExport, call, "slap", -1001});
    for (const char* box : {"cx", "cy", "w", "h", "angle", "err"}) cases.push_back({slapExport, call, box, -1004});
    if (name == "Segment_SlapImage4" || name == "Segment_SlapImage3") {
      cases.push_back({slapExport, call, "detected", -1004});
      cases.push_back({slapExport, call, "found", -1004});
    }
  }
  cases.push_back({"Segment_SlapImage4", Slap4, "qc", -1004});
  cases.push_back({"Segment_SlapImage4", Slap4, "amputated", -1018});
  cases.push_back({"Segment_Thumbs", Thumbs, "slap", -1001});
  cases.push_back({"CheckAmpStatus", Amp, "count", -1020});
  cases.push_back({"CheckAmpStatus", Amp, "flags", -1020});
  cases.push_back({"RotateFinger", Rotate, "finger", -1009});
  cases.push_back({"RotateFinger", Rotate, "rotated", -1006});
  cases.push_back({"GetCore", Core, "finger", -1009});
  cases.push_back({"GetCore", Core, "core", -1006});
  cases.push_back({"GetNISTPattern", Pattern, "finger", -1009});
  for (const char* out : {"class", "confidence", "coreX", "coreY"})
    cases.push_back({"GetNISTPattern", Pattern, out, -1013});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exportName) + " without " + c.argument);
    Arguments a;
    EXPECT_EQ(c.call(a, Nulls{c.argument}), c.code);
    EXPECT_TRUE(a.Untouched());
  }
  // With every pointer given, the same calls run: a blank slap has no finger to cut, which is no
  // failure.
  Arguments a;
  EXPECT_EQ(Slap4(a, Nulls{}), 0);
  EXPECT_EQ(a.found, 0);
  EXPECT_EQ(Amp(a, Nulls{}), 0);
  EXPECT_EQ(a.count, 10);
  EXPECT_EQ(Rotate(a, Nulls{}), 0);
}

// The slaps the rotated-box tests cut: both hands, turned either way.
simulators::SyntheticSlapPrint TurnedSlap(simulators::SlapKind kind, std::uint64_t seed, double rotation) {
  simulators::SlapSpec spec;
  spec.kind = kind;
  spec.width = 1600;
  spec.height = 1500;
  spec.seed = seed;
  spec.rotation = rotation;
  return simulators::KeptSyntheticSlap(spec);
}

struct BoxCall {
  std::array<std::vector<std::uint8_t>, 4> buffers;
  std::array<std::uint8_t*, 4> pointers{};
  std::int32_t cx[4], cy[4], w[4], h[4], err[4];
  double angle[4];
  BoxCall() {
    for (int i = 0; i < 4; ++i) {
      buffers[i].assign(std::size_t{512} * 512, 0);
      pointers[i] = buffers[i].data();
    }
  }
  std::int32_t Run(int version, const imaging::GreyImage& slap, std::uint32_t type) {
    static const auto one = Bind<decltype(&::Segment_SlapImage)>("Segment_SlapImage");
    static const auto two = Bind<decltype(&::Segment_SlapImage2)>("Segment_SlapImage2");
    return (version == 1 ? one : two)(slap.pixels.data(), slap.width, slap.height, type, pointers.data(), 512, 512, cx,
                                      cy, w, h, angle, err);
  }
};

// Image rows grow downwards: a hand turned counter-clockwise on the screen gives positive box
// angles, and each finger is cut upright.
TEST(RotatedBoxExports, BoxAnglesTurnWithTheHandBothWays) {
  struct Case {
    simulators::SlapKind kind;
    std::uint32_t type;
    double rotation;
  };
  const Case cases[] = {{simulators::SlapKind::RightFour, 13, 15},
                        {simulators::SlapKind::RightFour, 13, -15},
                        {simulators::SlapKind::LeftFour, 14, 12},
                        {simulators::SlapKind::LeftFour, 14, -12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    const simulators::SyntheticSlapPrint slap = TurnedSlap(c.kind, 5, c.rotation);
    ASSERT_EQ(slap.fingers.size(), 4u);
    BoxCall call;
    ASSERT_EQ(call.Run(1, slap.image, c.type), 0);
    double found = 0, truth = 0;
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(std::signbit(call.angle[i]), std::signbit(c.rotation));
      EXPECT_NEAR(call.angle[i] * 180 / kPi, slap.fingers[i].angle, 12.0);
      found += call.angle[i] * 180 / kPi / 4;
      truth += slap.fingers[i].angle / 4;
      // The box stands over the finger's print.
      const simulators::SlapFingerTruth& f = slap.fingers[i];
      EXPECT_GT(call.cx[i], f.box_x);
      EXPECT_LT(call.cx[i], f.box_x + f.box_width);
    }
    EXPECT_NEAR(found, truth, 4.0);
  }
}

// Every finger that Segment_SlapImage2 hands back holds a print on white; none comes back black.
TEST(RotatedBoxExports, SlapImage2HandsBackEveryFingerOrFails) {
  for (std::uint64_t seed : {1, 2}) {
    for (double rotation : {-8.0, 8.0}) {
      SCOPED_TRACE(seed * 100 + rotation);
      const auto kind = seed == 1 ? simulators::SlapKind::RightFour : simulators::SlapKind::LeftFour;
      const simulators::SyntheticSlapPrint slap = TurnedSlap(kind, seed, rotation);
      BoxCall call;
      ASSERT_EQ(call.Run(2, slap.image, seed == 1 ? 13 : 14), 0);
      for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& b = call.buffers[i];
        EXPECT_GT(std::count(b.begin(), b.end(), 255), 10000);
        EXPECT_GT(std::count_if(b.begin(), b.end(), [](std::uint8_t v) { return v < 128; }), 3000);
      }
    }
  }
  // Each finger whole: the right little finger of these slaps was found again in its crop as a
  // fingertip of 110-125 rows. A finger missing is a failure, never a second fingertip.
  struct Case {
    std::uint64_t seed;
    int missing;
    std::int32_t code;
  };
  for (const Case& c : {Case{1, -1, 0}, Case{5, -1, 0}, Case{1, 1, -1005}, Case{5, 3, -1005}}) {
    SCOPED_TRACE(c.seed * 10 + c.missing);
    simulators::SlapSpec spec;
    spec.width = 1600;
    spec.height = 1500;
    spec.seed = c.seed;
    spec.missing_finger = c.missing;
    const imaging::GreyImage slap = simulators::SyntheticSlap(spec);
    BoxCall call;
    ASSERT_EQ(call.Run(2, slap, 13), c.code);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const auto& b = call.buffers[i];
      if (c.code != 0) {
        EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0; })) << "written";
        continue;
      }
      int printRows = 0;
      for (std::size_t y = 0; y < 512; ++y)
        printRows +=
            std::count_if(b.begin() + y * 512, b.begin() + (y + 1) * 512, [](std::uint8_t v) { return v < 128; }) > 20;
      EXPECT_GT(printRows, 440) << "a fingertip";
    }
  }
  // A slap without fingers: a failure, with no black finger reported as cut.
  BoxCall blank;
  EXPECT_EQ(blank.Run(2, imaging::GreyImage(1600, 1500, 250), 13), -1005);
}

// A finger cut by the slap's edge (half the little finger beyond the right edge) is marked as not
// whole (5), as Segment_SlapImage3 marks it; the whole fingers, and every finger of the slap
// before the cut, are not.
TEST(RotatedBoxExports, AFingerCutByTheSlapsEdgeIsMarked) {
  const simulators::SyntheticSlapPrint slap = TurnedSlap(simulators::SlapKind::RightFour, 3, 0);
  const simulators::SlapFingerTruth& little = slap.fingers[3];
  imaging::GreyImage cut(little.box_x + little.box_width / 2, slap.image.height, 255);
  for (int y = 0; y < cut.height; ++y)
    for (int x = 0; x < cut.width; ++x) cut.At(x, y) = slap.image.At(x, y);
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    BoxCall whole, half;
    ASSERT_EQ(whole.Run(version, slap.image, 13), 0);
    ASSERT_EQ(half.Run(version, cut, 13), 0);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_NE(whole.err[i], 5);
      EXPECT_EQ(half.err[i] == 5, i == 3);
    }
  }
}

// Each thumb is cut from its tip to its first joint, on thumbs drawn well below the joint.
TEST(RotatedBoxExports, ThumbsAreCutToTheirFirstJoint) {
  for (std::uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    simulators::SlapSpec spec;
    spec.kind = simulators::SlapKind::TwoThumbs;
    spec.width = 1600;
    spec.height = 1500;
    spec.seed = seed;
    spec.below_joint = true;
    const simulators::SyntheticSlapPrint slap = simulators::SyntheticSlapWithTruth(spec);
    vqt_segment::TFPImage image(slap.image);
    std::unique_ptr<vqt_segment::TFPImage> thumbs[2];
    vqt_segment::FingerBoxRecord boxes[2];
    ASSERT_EQ(vqt_segment::segmentFingersNfseg(vqt_segment::ownFingerSegmenter(), image, 14, 2, thumbs, boxes), 0);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      const simulators::SlapFingerTruth& f = slap.fingers[static_cast<std::size_t>(i)];
      const double length = std::hypot(f.joint_x - f.tip_x, f.joint_y - f.tip_y);
      EXPECT_NEAR(boxes[i].h, length, 0.1 * length);
      EXPECT_LT(std::hypot(boxes[i].cx - (f.tip_x + f.joint_x) / 2, boxes[i].cy - (f.tip_y + f.joint_y) / 2), 40);
    }
    // Through the export: each thumb down to its joint fits the canvas and lies on it whole.
    std::array<std::vector<std::uint8_t>, 2> buffers{std::vector<std::uint8_t>(std::size_t{512} * 512),
                                                     std::vector<std::uint8_t>(std::size_t{512} * 512)};
    std::uint8_t* pointers[2] = {buffers[0].data(), buffers[1].data()};
    static const auto segmentThumbs = Bind<decltype(&::Segment_Thumbs)>("Segment_Thumbs");
    ASSERT_EQ(segmentThumbs(slap.image.pixels.data(), 1600, 1500, pointers, 512, 512), 0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(buffers[i][std::size_t{511} * 512 + 256], 255) << i;
  }
}

}  // namespace
}  // namespace export_calls
