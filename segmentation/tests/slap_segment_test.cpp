#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "segmentation/AmpScore.h"
#include "segmentation/SlapBlobs.h"
#include "segmentation/SlapSegment.h"
#include "segmentation/tests/test_images.h"
#include "simulators/SyntheticFingerprint.h"

namespace vqt_segment {
namespace {

using imaging::GreyImage;
using simulators::SlapKind;
using simulators::SlapSpec;

struct Outcome {
  std::int32_t result = 99;
  std::int32_t found = -7;
  std::int32_t type = -7;
  std::vector<FingerBoxRecord> boxes;
  std::vector<TFPImage> images;
};

Outcome Segment(const GreyImage& grey, std::int32_t expected, std::int32_t slapType, bool contrastMap = true) {
  TSlapImage slap(grey.width, grey.height);
  slap.readPacked(grey.pixels.data(), grey.width, grey.height);
  FingerImageSlots images;
  FingerBoxRecord records[4];
  const FingerBoxSlots boxes{&records[0], &records[1], &records[2], &records[3]};
  Outcome out;
  out.result = segmentSlapBoxes(slap, images, boxes, expected, out.found, slapType, out.type, contrastMap);
  EXPECT_EQ(slap.detectedSlapType(), out.result == 0 ? out.type : kSlapUnknown);
  for (std::int32_t i = 0; i < std::min(out.found, 4); ++i) {
    out.boxes.push_back(records[i]);
    out.images.emplace_back(*images[i]);
  }
  return out;
}

GreyImage Slap(SlapKind kind, int width, int height, std::uint64_t seed, double pressure = 0.5, double noise = 0.2) {
  SlapSpec spec;
  spec.kind = kind;
  spec.width = width;
  spec.height = height;
  spec.seed = seed;
  spec.pressure = pressure;
  spec.noise = noise;
  return simulators::SyntheticSlap(spec);
}

GreyImage Finger(int width, int height, std::uint64_t seed) {
  simulators::FingerSpec spec;
  spec.width = width;
  spec.height = height;
  spec.seed = seed;
  return simulators::SyntheticFinger(spec);
}

// Lays a finger on the canvas (the darker pixel wins where prints meet), clipped at its edges.
void Paste(GreyImage& canvas, const GreyImage& finger, int left, int top) {
  for (int y = 0; y < finger.height; ++y) {
    for (int x = 0; x < finger.width; ++x) {
      const int cx = left + x, cy = top + y;
      if (cx < 0 || cy < 0 || cx >= canvas.width || cy >= canvas.height) continue;
      canvas.At(cx, cy) = std::min(canvas.At(cx, cy), finger.At(x, y));
    }
  }
}

// The true finger boxes of an image, from its ink: columns holding ridge pixels form one range
// per finger (fingers of a slap stand apart), and the ink rows within a range give its height.
struct TrueBox {
  int x0, x1, y0, y1;  // inclusive
  int cx() const { return (x0 + x1) / 2; }
};

std::vector<TrueBox> TrueBoxes(const GreyImage& image) {
  constexpr std::uint8_t kInk = 160;
  constexpr int kGap = 12;
  std::vector<int> inkInColumn(image.width, 0);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) inkInColumn[x] += image.At(x, y) < kInk;
  std::vector<TrueBox> boxes;
  for (int x = 0; x < image.width;) {
    if (inkInColumn[x] < 3) {
      ++x;
      continue;
    }
    int end = x, blank = 0;
    for (int c = x; c < image.width && blank < kGap; ++c) {
      blank = inkInColumn[c] < 3 ? blank + 1 : 0;
      if (blank == 0) end = c;
    }
    TrueBox box{x, end, image.height, -1};
    for (int y = 0; y < image.height; ++y) {
      for (int c = x; c <= end; ++c) {
        if (image.At(c, y) < kInk) {
          box.y0 = std::min(box.y0, y);
          box.y1 = std::max(box.y1, y);
        }
      }
    }
    if (end - x > 40) boxes.push_back(box);
    x = end + 1;
  }
  return boxes;
}

// Whitens one finger, as a missing finger leaves the platen bare.
void Remove(GreyImage& image, const TrueBox& box) {
  for (int y = 0; y < image.height; ++y)
    for (int x = box.x0; x <= box.x1; ++x) image.At(x, y) = 250;
}

void ExpectNear(const FingerBoxRecord& got, const TrueBox& truth) {
  EXPECT_NEAR(got.cx, truth.cx(), 30);
  EXPECT_NEAR(got.tly, truth.y0, 40);
  EXPECT_LE(got.tlx, truth.cx());
  EXPECT_GE(got.tlx + got.w, truth.cx());
  EXPECT_LE(got.tly, (truth.y0 + truth.y1) / 2);
}

void ExpectImagesMatchBoxes(const Outcome& out, const GreyImage& slap) {
  for (std::size_t i = 0; i < out.boxes.size(); ++i) {
    const FingerBoxRecord& b = out.boxes[i];
    ASSERT_EQ(out.images[i].width(), std::uint32_t(b.w));
    ASSERT_EQ(out.images[i].height(), std::uint32_t(b.h));
    EXPECT_EQ(b.cx, b.tlx + b.w / 2);
    EXPECT_EQ(out.images[i].getRows()[b.h / 2][b.w / 2], slap.At(b.tlx + b.w / 2, b.tly + b.h / 2));
    EXPECT_EQ(b.angle, 0.0);
    EXPECT_EQ(b.reserved, 0);
  }
}

TEST(SegmentSlap, FourFingerSlapsOfEitherHand) {
  struct Case {
    SlapKind kind;
    int height;
    std::int32_t slapType, type;
  };
  const Case cases[] = {{SlapKind::RightFour, 1500, kSlapRightFour, kSlapRightFour},
                        {SlapKind::LeftFour, 1500, kSlapUnknown, kSlapLeftFour},
                        {SlapKind::RightFour, 1000, kSlapUnknown, kSlapRightFour},
                        {SlapKind::LeftFour, 1000, kSlapLeftFour, kSlapLeftFour}};
  for (const Case& c : cases) {
    for (std::uint64_t seed : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << ", height " << c.height << ", seed " << seed);
      const GreyImage slap = Slap(c.kind, 1600, c.height, seed);
      const std::vector<TrueBox> truth = TrueBoxes(slap);
      ASSERT_EQ(truth.size(), 4u);
      const Outcome out = Segment(slap, 4, c.slapType);
      ASSERT_EQ(out.result, 0);
      ASSERT_EQ(out.found, 4);
      EXPECT_EQ(out.type, c.type);
      for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ExpectNear(out.boxes[i], truth[i]);
        EXPECT_GE(out.boxes[i].w, 256);
        EXPECT_LE(out.boxes[i].w, 512);
        EXPECT_GT(out.boxes[i].as, 80);  // real ridges
        if (c.height == 1500) {
          // Fingers taller than the limit are cut and then trimmed.
          EXPECT_EQ(out.boxes[i].err == kBoxHeightCut || out.boxes[i].err == kBoxWidthRaised, true);
          EXPECT_GE(out.boxes[i].h, 405);
          EXPECT_LE(out.boxes[i].h, 512);
          EXPECT_EQ(out.boxes[i].cy, out.boxes[i].tly + out.boxes[i].h / 2);
        }
      }
      ExpectImagesMatchBoxes(out, slap);
    }
  }
}

TEST(SegmentSlap, TwoThumbs) {
  for (std::int32_t slapType : {kSlapThumbs, kSlapUnknown}) {
    SCOPED_TRACE(slapType);
    const GreyImage slap = Slap(SlapKind::TwoThumbs, 1600, 1500, 3);
    const std::vector<TrueBox> truth = TrueBoxes(slap);
    ASSERT_EQ(truth.size(), 2u);
    const Outcome out = Segment(slap, 2, slapType);
    ASSERT_EQ(out.result, 0);
    ASSERT_EQ(out.found, 2);
    EXPECT_EQ(out.type, kSlapThumbs);  // two expected and two found
    ExpectNear(out.boxes[0], truth[0]);
    ExpectNear(out.boxes[1], truth[1]);
    // Told to expect four, the same two thumbs give no type.
    EXPECT_EQ(Segment(slap, 4, slapType).type, kSlapUnknown);
  }
}

TEST(SegmentSlap, FaintSlapStillFindsItsFingers) {
  // A light touch on a noisy sensor. The noise also darkens the platen around the fingers, so
  // the true boxes come from the generator here, not from the ink.
  SlapSpec spec;
  spec.kind = SlapKind::RightFour;
  spec.width = 1600;
  spec.height = 1500;
  spec.seed = 4;
  spec.pressure = 0.0;
  spec.noise = 0.9;
  const simulators::SyntheticSlapPrint print = simulators::SyntheticSlapWithTruth(spec);
  ASSERT_EQ(print.fingers.size(), 4u);
  const Outcome out = Segment(print.image, 4, kSlapRightFour);
  ASSERT_EQ(out.found, 4);
  EXPECT_EQ(out.type, kSlapRightFour);
  for (int i = 0; i < 4; ++i) {
    const simulators::SlapFingerTruth& f = print.fingers[i];
    ExpectNear(out.boxes[i], TrueBox{f.box_x, f.box_x + f.box_width - 1, f.box_y, f.box_y + f.box_height - 1});
  }
}

TEST(SegmentSlap, MissingFingers) {
  GreyImage slap = Slap(SlapKind::RightFour, 1600, 1500, 5);
  const std::vector<TrueBox> truth = TrueBoxes(slap);
  ASSERT_EQ(truth.size(), 4u);
  Remove(slap, truth[2]);  // the ring finger
  const Outcome three = Segment(slap, 3, kSlapRightFour);
  ASSERT_EQ(three.result, 0);
  ASSERT_EQ(three.found, 3);
  EXPECT_EQ(three.type, kSlapUnknown);  // the type needs four boxes
  ExpectNear(three.boxes[0], truth[0]);
  ExpectNear(three.boxes[1], truth[1]);
  ExpectNear(three.boxes[2], truth[3]);
  // Two fingers left of a four-finger slap, two expected: reported as thumbs.
  Remove(slap, truth[0]);
  const Outcome two = Segment(slap, 2, kSlapRightFour);
  ASSERT_EQ(two.found, 2);
  EXPECT_EQ(two.type, kSlapThumbs);
}

TEST(SegmentSlap, StackedFingerLosesTheLowerOne) {
  GreyImage canvas(1600, 1500, 250);
  const int centres[] = {300, 700, 1100};
  for (int i = 0; i < 3; ++i) Paste(canvas, Finger(300, 450, 10 + i), centres[i] - 150, 60);
  Paste(canvas, Finger(300, 450, 20), 320 - 150, 800);  // below the first, centres 20 apart
  const Outcome out = Segment(canvas, 4, kSlapUnknown);
  ASSERT_EQ(out.result, 0);
  ASSERT_EQ(out.found, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(out.boxes[i].cx, centres[i], 30);
    EXPECT_LT(out.boxes[i].tly, 200);
  }
}

TEST(SegmentSlap, TouchingFingersAreCutApartAtTheValleyBetweenThem) {
  // Two fingers that touch make one blob wider than 512: both come back, each in its own box.
  GreyImage canvas(1600, 1000, 250);
  Paste(canvas, Finger(400, 480, 31), 200, 200);
  Paste(canvas, Finger(400, 480, 32), 470, 200);
  const Outcome out = Segment(canvas, 2, kSlapUnknown);
  ASSERT_EQ(out.result, 0);
  ASSERT_EQ(out.found, 2);
  const int centres[] = {200 + 200, 470 + 200};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const FingerBoxRecord& box = out.boxes[i];
    EXPECT_LE(box.w, 512);
    EXPECT_NEAR(box.cx, centres[i], 60);
    EXPECT_EQ(out.images[i].width(), std::uint32_t(box.w));
  }
}

// On the generator's slaps with their truth: each true finger is covered by exactly one box,
// the boxes in the fingers' order, and the hand is told also when the hand is turned.
void ExpectOneBoxPerTrueFinger(const Outcome& out, const simulators::SyntheticSlapPrint& slap) {
  ASSERT_EQ(out.found, static_cast<std::int32_t>(slap.fingers.size()));
  for (std::size_t i = 0; i < slap.fingers.size(); ++i) {
    SCOPED_TRACE(i);
    const simulators::SlapFingerTruth& f = slap.fingers[i];
    const FingerBoxRecord& box = out.boxes[i];
    // The box's centre lies on the finger's print, and its tip end near the finger's tip.
    EXPECT_GT(box.cx, f.box_x + f.box_width / 8);
    EXPECT_LT(box.cx, f.box_x + 7 * f.box_width / 8);
    EXPECT_NEAR(box.tly, f.tip_y, 80);
  }
}

TEST(SegmentSlapTruth, TouchingFingersAndTurnedHandsOfEitherHand) {
  struct Case {
    std::uint64_t seed;
    SlapKind kind;
    double rotation;
    bool touching;
    std::int32_t type;
    bool captured = false;  // as the simulated slap scanner shows it: sharp ridges on its platen
  };
  // Each slap takes a while to draw: one seed a case, a different one each.
  const Case cases[] = {
      {1, SlapKind::RightFour, 8, false, kSlapRightFour},
      {2, SlapKind::RightFour, -8, false, kSlapRightFour},
      {3, SlapKind::LeftFour, 8, false, kSlapLeftFour},
      {4, SlapKind::LeftFour, -8, false, kSlapLeftFour},

      {7, SlapKind::RightFour, 0, true, kSlapRightFour},
      {8, SlapKind::RightFour, 8, true, kSlapRightFour},
      {9, SlapKind::LeftFour, 0, true, kSlapLeftFour},
      {10, SlapKind::LeftFour, -8, true, kSlapLeftFour},
      {11, SlapKind::RightFour, -8, false, kSlapRightFour, true},
      {12, SlapKind::LeftFour, 8, true, kSlapLeftFour, true},
  };
  // The simulated slap scanner lays the slap on its platen of this grey.
  constexpr std::uint8_t kScannerPlaten = 235;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << " rotation " << c.rotation << " touching " << c.touching
                                    << " type " << c.type << " captured " << c.captured);
    SlapSpec spec;
    spec.kind = c.kind;
    spec.width = 1600;
    spec.height = 1500;
    spec.seed = c.seed;
    spec.rotation = c.rotation;
    spec.touching = c.touching;
    spec.sharp_ridges = c.captured;
    simulators::SyntheticSlapPrint slap = simulators::SyntheticSlapWithTruth(spec);
    if (c.captured)
      for (std::uint8_t& v : slap.image.pixels) v = std::min(v, kScannerPlaten);
    const Outcome out = Segment(slap.image, 4, kSlapUnknown);
    ASSERT_EQ(out.result, 0);
    ExpectOneBoxPerTrueFinger(out, slap);
    EXPECT_EQ(out.type, c.type);
  }
}

TEST(SegmentSlap, SmudgeIsReportedAsLatent) {
  GreyImage canvas(1600, 1000, 250);
  Paste(canvas, Finger(300, 450, 41), 150, 200);
  Paste(canvas, Finger(300, 450, 42), 550, 200);
  // A smear without ridges: light grey, no structure.
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      const double u = (x - 1100) / 120.0, v = (y - 420) / 190.0;
      if (u * u + v * v <= 1) canvas.At(x, y) = 175;
    }
  }
  const Outcome out = Segment(canvas, 3, kSlapUnknown);
  ASSERT_EQ(out.found, 3);
  EXPECT_NE(out.boxes[0].err, kBoxLatent);
  EXPECT_NE(out.boxes[1].err, kBoxLatent);
  EXPECT_EQ(out.boxes[2].err, kBoxLatent);  // still handed back
  EXPECT_LE(out.boxes[2].as, kLatentScore);
  EXPECT_NEAR(out.boxes[2].cx, 1100, 30);
}

// The box the driver must make of a quarter-resolution candidate, before any narrowing, trim or
// latent test.
FingerBoxRecord ExpectedBox(FingerBoxRecord q, std::int32_t W, std::int32_t H) {
  FingerBoxRecord b = q;
  b.tlx *= 4, b.tly *= 4, b.w *= 4, b.h *= 4, b.cx *= 4, b.cy *= 4;
  if (b.tlx > 20) {
    b.tlx -= 10, b.w += 10;
  } else {
    b.w += b.tlx, b.tlx = 0;
  }
  b.w = b.tlx + b.w < W - 20 ? b.w + 10 : W - b.tlx - 1;
  if (b.tly < 10) b.h += b.tly, b.tly = 0;
  if (b.tly + b.h > H - 10) b.h = H - b.tly - 1;
  b.cx = b.tlx + b.w / 2;
  if (b.h > 512) {
    b.h = 512, b.cy = b.tly + 256, b.err = kBoxHeightCut;
  } else if (b.h < 256) {
    b.h = 256, b.cy = b.tly + 128, b.err = kBoxHeightRaised;
  }
  if (b.w < 256) b.w = 256, b.cx = b.tlx + 128, b.err = kBoxWidthRaised;
  return b;
}

TEST(SegmentSlap, BoxStepsFollowTheLabelling) {
  struct Case {
    const char* name;
    int fingerWidth, fingerHeight, left, top;
    std::int32_t err;
  };
  // The labelling's light frame of 4 quarter pixels keeps every box at least 16 pixels inside
  // the slap, so the left edge is the only one a finger can be stretched to; tops and bottoms
  // keep their place (no vertical margin).
  const Case cases[] = {
      {"in the middle", 400, 400, 600, 250, kBoxOk},
      {"at the left edge: stretched to x = 0", 400, 400, -60, 250, kBoxOk},
      {"at the right edge", 400, 400, 1260, 250, kBoxOk},
      {"cut by the top", 400, 400, 600, -60, kBoxOk},
      {"cut by the bottom", 400, 400, 600, 660, kBoxOk},
      {"short: raised to 256", 420, 200, 600, 300, kBoxHeightRaised},
      {"small: both sides raised, the width counts last", 200, 200, 600, 300, kBoxWidthRaised},
      {"small at the right edge: widened past the slap", 200, 300, 1420, 300, kBoxWidthRaised},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GreyImage canvas(1600, 1000, 250);
    Paste(canvas, Finger(c.fingerWidth, c.fingerHeight, 50), c.left, c.top);
    // The labelling's own view of the slap.
    TFPImage full(canvas);
    std::uint32_t qw = 0, qh = 0;
    std::uint8_t* const* rows = full.reduceToQuarter(qw, qh);
    TFPImage quarter(qw, qh);
    std::memcpy(quarter.getRows()[0], rows[0], std::size_t(qw) * qh);
    std::vector<FingerBoxRecord> candidates;
    ASSERT_EQ(findFingerBlobs(quarter, kSlapUnknown, candidates), 0);
    ASSERT_EQ(candidates.size(), 1u);
    const FingerBoxRecord want = ExpectedBox(candidates[0], 1600, 1000);

    const Outcome out = Segment(canvas, 1, kSlapUnknown);
    ASSERT_EQ(out.result, 0);
    ASSERT_EQ(out.found, 1);
    const FingerBoxRecord& got = out.boxes[0];
    EXPECT_EQ(got.tlx, want.tlx);
    EXPECT_EQ(got.tly, want.tly);
    EXPECT_EQ(got.w, want.w);
    EXPECT_EQ(got.h, want.h);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    // The latent test comes last and overrides the size codes.
    const bool latent = got.as <= kLatentScore && meanGreyLevel(out.images[0]) >= kLatentGrey;
    EXPECT_EQ(got.err, latent ? kBoxLatent : c.err);
    EXPECT_EQ(got.as, ridgePresenceScore(out.images[0]));
    EXPECT_EQ(got.blobSize, candidates[0].blobSize);
    if (c.left < 0) {
      EXPECT_EQ(got.tlx, 0);
    }
    if (c.left + c.fingerWidth > 1600 && c.err == kBoxOk) {
      EXPECT_EQ(got.tlx + got.w, 1599);
    }
    EXPECT_GE(got.tly, 16);
    EXPECT_LE(got.tly + got.h, 1000 - 16);
    if (got.tlx + got.w > 1600) {
      // Beyond the slap the finger image is white.
      EXPECT_EQ(out.images[0].getRows()[got.h / 2][got.w - 1], 255);
    }
  }
}

TEST(SegmentSlap, NothingFoundLeavesTheSlotsAlone) {
  TSlapImage slap(800, 600);
  std::memset(slap.getRows()[0], 250, 800 * 600);
  FingerImageSlots images;
  images[0] = std::make_unique<TFPImage>(3, 3, 9);
  FingerBoxRecord record;
  record.cx = 1234;
  const FingerBoxSlots boxes{&record, nullptr, nullptr, nullptr};
  std::int32_t found = -1, type = -1;
  ASSERT_EQ(segmentSlapBoxes(slap, images, boxes, 2, found, kSlapThumbs, type, false), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(type, kSlapUnknown);
  EXPECT_EQ(images[0]->width(), 3u);
  EXPECT_EQ(record.cx, 1234);
}

TEST(SegmentSlap, OnlyTheFirstSixteenCandidatesTakePart) {
  // Twenty dark squares 195 apart: no close pairs, so the count limit alone removes boxes.
  GreyImage canvas(4000, 600, 250);
  for (int i = 0; i < 20; ++i)
    for (int y = 200; y < 340; ++y)
      for (int x = 20 + 195 * i; x < 160 + 195 * i; ++x) canvas.At(x, y) = 30;
  const Outcome out = Segment(canvas, 4, kSlapUnknown);
  ASSERT_EQ(out.found, 4);
  for (const FingerBoxRecord& box : out.boxes) EXPECT_LT(box.tlx, 20 + 195 * 16 - 10);
}

TEST(SegmentSlap, ContrastMapSwitchChangesNothing) {
  const GreyImage slap = Slap(SlapKind::LeftFour, 1600, 1000, 6);
  const Outcome on = Segment(slap, 4, kSlapUnknown, true);
  const Outcome off = Segment(slap, 4, kSlapUnknown, false);
  ASSERT_EQ(on.found, off.found);
  EXPECT_EQ(on.type, off.type);
  for (int i = 0; i < on.found; ++i) {
    EXPECT_EQ(std::memcmp(&on.boxes[i], &off.boxes[i], sizeof(FingerBoxRecord)), 0);
    EXPECT_EQ(on.images[i].toGreyImage().pixels, off.images[i].toGreyImage().pixels);
  }
}

TEST(CropRegion, CanvasRules) {
  using testing_images::Marked;
  using testing_images::Marker;
  const TFPImage source = Marked(100, 80);
  struct Case {
    const char* name;
    std::uint32_t w, h, top, left;
    std::int32_t result;
  };
  const Case cases[] = {
      {"inside", 30, 20, 10, 5, 0},
      {"past the last column and row", 40, 30, 60, 80, 0},
      {"start outside", 20, 20, 90, 120, 0},
      {"taller than the source", 50, 200, 0, 0, 0},
      {"zero width", 0, 20, 0, 0, -2},
      {"4096 high", 20, 4096, 0, 0, -2},
      {"narrower and lower", 101, 81, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFPImage destination;
    ASSERT_EQ(cropRegion(source, c.w, c.h, c.top, c.left, destination), c.result);
    if (c.result != 0) {
      EXPECT_EQ(destination.getRows(), nullptr);
      continue;
    }
    ASSERT_EQ(destination.width(), c.w);
    ASSERT_EQ(destination.height(), c.h);
    for (std::uint32_t r = 0; r < c.h; ++r) {
      for (std::uint32_t col = 0; col < c.w; ++col) {
        const std::uint32_t x = c.left + col, y = c.top + r;
        ASSERT_EQ(destination.getRows()[r][col], (x < 100 && y < 80) ? Marker(x, y) : 255) << col << "," << r;
      }
    }
  }
  // A larger destination keeps its size and takes the canvas in its top-left corner.
  TFPImage larger(60, 60, 7);
  ASSERT_EQ(cropRegion(source, 10, 10, 0, 0, larger), 0);
  EXPECT_EQ(larger.width(), 60u);
  EXPECT_EQ(larger.getRows()[9][9], Marker(9, 9));
  EXPECT_EQ(larger.getRows()[10][10], 7);
  // A source without pixels leaves the destination as it was.
  TFPImage kept(5, 5, 3);
  EXPECT_EQ(cropRegion(TFPImage(), 10, 10, 0, 0, kept), -1);
  TFPImage tiny(5, 5, 3);
  EXPECT_EQ(cropRegion(TFPImage(), 0, 0, 0, 0, tiny), -2);
}

}  // namespace
}  // namespace vqt_segment
