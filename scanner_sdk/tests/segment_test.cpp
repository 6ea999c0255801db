// The segmentation exports on synthetic slaps: records and finger images against the slaps' true
// boxes per slap type, the warnings with their outputs, the finger images with the rotation option
// off and on, bitmap files, quality classes, the sequence check and the take-and-segment variants
// on a simulated scanner.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/QualityClass.h"
#include "imaging/SlapSegmentation.h"
#include "imaging/TemplateMatching.h"
#include "scanner_sdk/FingerImages.h"
#include "scanner_sdk/GreyBitmap.h"
#include "scanner_sdk/SdkCodes.h"
#include "scanner_sdk/SdkManager.h"
#include "scanner_sdk/tests/SdkFixture.h"
#include "simulators/SyntheticFingerprint.h"
#include "stand_ins/AwSeqEncoding.h"
#include "testing/HangGuard.h"
#include "testing/NonFingerImages.h"

namespace wx_sdk::sdktest {
namespace {

using simulators::SlapKind;
using simulators::SyntheticSlapPrint;

// Half the scanner's size keeps the generator quick; the fingers stay as wide as ten ridges.
constexpr int kSlapWidth = 800, kSlapHeight = 500;

struct SlapKey {
  SlapKind kind;
  int missing;
  double rotation, pressure;
  auto tied() const { return std::make_tuple(static_cast<int>(kind), missing, rotation, pressure); }
  bool operator<(const SlapKey& other) const { return tied() < other.tied(); }
};

const SyntheticSlapPrint& Slap(SlapKind kind, int missing = -1, double rotation = 0, double pressure = 0.5) {
  static std::map<SlapKey, SyntheticSlapPrint> made;
  const SlapKey key{kind, missing, rotation, pressure};
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  simulators::SlapSpec spec;
  spec.kind = kind;
  spec.width = kSlapWidth;
  spec.height = kSlapHeight;
  spec.missing_finger = missing;
  spec.rotation = rotation;
  spec.pressure = pressure;
  return made.emplace(key, simulators::SyntheticSlapWithTruth(spec)).first->second;
}

uint8_t Pixel(const imaging::GreyImage& image, int x, int y) {
  return image.pixels[static_cast<std::size_t>(y) * image.width + x];
}

// Everything a segmentation hands out, each part released on its own.
struct Segmented {
  int32_t count = -1;
  WX_SegmentInfo* records = nullptr;
  uint8_t** images = nullptr;
  int32_t *widths = nullptr, *heights = nullptr;

  Segmented() = default;
  Segmented(const Segmented&) = delete;
  Segmented& operator=(const Segmented&) = delete;
  ~Segmented() {
    for (int32_t i = 0; images != nullptr && i < count; ++i) WX_FreeImageData(images[i]);
    WX_FreeImageData(records);
    WX_FreeImageData(images);
    WX_FreeImageData(widths);
    WX_FreeImageData(heights);
  }
  bool empty() const {
    return count == 0 && records == nullptr && images == nullptr && widths == nullptr && heights == nullptr;
  }
  std::array<int, 8> corners(int i) const {
    const WX_SegmentInfo& r = records[i];
    return {r.topLeftX,    r.topLeftY,    r.topRightX,    r.topRightY,
            r.bottomLeftX, r.bottomLeftY, r.bottomRightX, r.bottomRightY};
  }
};

int32_t Segment(const imaging::GreyImage& image, int32_t slapType, Segmented& out) {
  return WX_Segment(image.pixels.data(), image.width, image.height, slapType, &out.count, &out.records, &out.images,
                    &out.widths, &out.heights);
}

class SegmentTest : public SdkTest {
 protected:
  // The image exports ask only that the SDK found a scanner.
  SegmentTest() {
    addScanner(0, 8100);
    int32_t count = 0;
    const int32_t result = WX_InitSDK(0, 0, &count);
    EXPECT_TRUE(result == WX_OK || result == WX_ERR_ALREADY_INITIALIZED) << result;
    WX_SetSegRotateOption(0);
  }
  ~SegmentTest() override { WX_SetSegRotateOption(0); }
};

// The finger's true box holds the centre of its quadrilateral, and the quadrilateral's bounds
// cover most of the true box's width and height.
void ExpectOnTruth(const Segmented& got, int i, const simulators::SlapFingerTruth& truth) {
  const auto c = got.corners(i);
  const double cx = (c[0] + c[2] + c[4] + c[6]) / 4.0, cy = (c[1] + c[3] + c[5] + c[7]) / 4.0;
  EXPECT_GE(cx, truth.box_x);
  EXPECT_LE(cx, truth.box_x + truth.box_width);
  EXPECT_GE(cy, truth.box_y);
  EXPECT_LE(cy, truth.box_y + truth.box_height);
  const int left = std::max(std::min(c[0], c[4]), truth.box_x);
  const int right = std::min(std::max(c[2], c[6]), truth.box_x + truth.box_width);
  EXPECT_GE(right - left, truth.box_width / 2);
  const int top = std::max(std::min(c[1], c[3]), truth.box_y);
  const int bottom = std::min(std::max(c[5], c[7]), truth.box_y + truth.box_height);
  EXPECT_GE(bottom - top, truth.box_height / 2)
      << "box " << c[1] << ".." << c[5] << " truth " << truth.box_y << "+" << truth.box_height;
}

TEST_F(SegmentTest, SlapTypesGiveTheFingersOfTheTrueBoxes) {
  struct Case {
    const char* name;
    SlapKind kind;
    int missing;
    int32_t slapType, result;
    std::vector<int32_t> codes;
  };
  const Case cases[] = {
      {"left four", SlapKind::LeftFour, -1, 1, WX_OK, {10, 9, 8, 7}},
      {"right four", SlapKind::RightFour, -1, 2, WX_OK, {2, 3, 4, 5}},
      {"four of either hand", SlapKind::RightFour, -1, 3, WX_OK, {0, 0, 0, 0}},
      {"two thumbs", SlapKind::TwoThumbs, -1, 4, WX_OK, {6, 1}},
      {"two fingers", SlapKind::TwoThumbs, -1, 5, WX_OK, {0, 0}},
      {"left hand asked as right", SlapKind::LeftFour, -1, 2, WX_ERR_HAND_TYPE, {2, 3, 4, 5}},
      {"a finger missing", SlapKind::RightFour, 1, 2, WX_ERR_FEWER_FINGERS, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SyntheticSlapPrint& slap = Slap(c.kind, c.missing);
    Segmented got;
    ASSERT_EQ(Segment(slap.image, c.slapType, got), c.result);
    ASSERT_EQ(got.count, static_cast<int32_t>(c.codes.size()));
    ASSERT_EQ(slap.fingers.size(), c.codes.size());
    for (int i = 0; i < got.count; ++i) {
      SCOPED_TRACE(i);
      const WX_SegmentInfo& r = got.records[i];
      EXPECT_EQ(r.fingerCode, c.codes[i]);
      ExpectOnTruth(got, i, slap.fingers[i]);
      for (int word = 0; word < 8; ++word) EXPECT_EQ(got.corners(i)[word] % 4, 0);
      EXPECT_GE(r.qualityClass, 1);
      EXPECT_LE(r.qualityClass, 5);
      EXPECT_GE(r.rotationAngle, -45);
      EXPECT_LE(r.rotationAngle, 45);
      for (int32_t word : r.reserved) EXPECT_EQ(word, 0);
      EXPECT_GT(got.widths[i], 0);
      EXPECT_GT(got.heights[i], 0);
    }
  }
}

// A finger cut by the image's edge (half the little finger beyond the right edge) is marked by
// its record: no quality class is given for part of a finger; the whole fingers keep theirs.
TEST_F(SegmentTest, AFingerCutByTheImagesEdgeHasNoClass) {
  const SyntheticSlapPrint& slap = Slap(SlapKind::RightFour);
  const simulators::SlapFingerTruth& little = slap.fingers[3];
  imaging::GreyImage cut(little.box_x + little.box_width / 2, slap.image.height, 255);
  for (int y = 0; y < cut.height; ++y)
    for (int x = 0; x < cut.width; ++x)
      cut.pixels[static_cast<std::size_t>(y) * cut.width + x] = Pixel(slap.image, x, y);
  Segmented got;
  ASSERT_EQ(Segment(cut, 2, got), WX_OK);
  ASSERT_EQ(got.count, 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    if (i == 3) {
      EXPECT_EQ(got.records[i].qualityClass, 0);
    } else {
      EXPECT_GE(got.records[i].qualityClass, 1);
    }
  }
}

// Thumbs shown down past their first joint, as a full-size two-thumb slap shows them: each box
// reaches from the tip to the joint's crease.
TEST_F(SegmentTest, ThumbBoxesReachTheirFirstJoint) {
  simulators::SlapSpec spec;
  spec.kind = SlapKind::TwoThumbs;
  spec.width = 1600;
  spec.height = 1500;
  spec.below_joint = true;
  const SyntheticSlapPrint slap = simulators::SyntheticSlapWithTruth(spec);
  Segmented got;
  ASSERT_EQ(Segment(slap.image, 4, got), WX_OK);
  ASSERT_EQ(got.count, 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const simulators::SlapFingerTruth& f = slap.fingers[static_cast<std::size_t>(i)];
    const auto c = got.corners(i);
    const double tipX = (c[0] + c[2]) / 2.0, tipY = (c[1] + c[3]) / 2.0;
    const double jointX = (c[4] + c[6]) / 2.0, jointY = (c[5] + c[7]) / 2.0;
    const double length = std::hypot(f.joint_x - f.tip_x, f.joint_y - f.tip_y);
    EXPECT_NEAR(std::hypot(jointX - tipX, jointY - tipY), length, 0.1 * length);
    EXPECT_LT(std::hypot(jointX - f.joint_x, jointY - f.joint_y), 0.1 * length);
    for (int word = 0; word < 8; ++word) EXPECT_EQ(c[word] % 4, 0);
    EXPECT_GE(got.heights[i], 0.9 * length) << "the finger image down to the joint";
  }
}

TEST_F(SegmentTest, OneFingerAndRefusedSlaps) {
  simulators::FingerSpec spec;
  const imaging::GreyImage finger = simulators::SyntheticFinger(spec);
  Segmented one;
  ASSERT_EQ(Segment(finger, 6, one), WX_OK);
  ASSERT_EQ(one.count, 1);
  EXPECT_EQ(one.records[0].fingerCode, 0);
  EXPECT_LE(one.records[0].qualityClass, 3) << "a clean finger";

  // Refusals hand out nothing.
  const imaging::GreyImage white(kSlapWidth, kSlapHeight);
  const imaging::GreyImage& slap = Slap(SlapKind::RightFour).image;
  struct Refusal {
    const imaging::GreyImage* image;
    int32_t slapType, result;
  };
  for (const Refusal& r : {Refusal{&slap, 0, WX_ERR_INVALID_PARAMETER}, Refusal{&slap, 7, WX_ERR_INVALID_PARAMETER},
                           Refusal{&white, 2, WX_ERR_SEGMENT}, Refusal{&white, 6, WX_ERR_SEGMENT}}) {
    SCOPED_TRACE(r.slapType);
    Segmented got;
    got.count = 0;
    EXPECT_EQ(Segment(*r.image, r.slapType, got), r.result);
    EXPECT_TRUE(got.empty());
  }
  Segmented tiny;
  EXPECT_EQ(
      WX_Segment(slap.pixels.data(), 8, 8, 2, &tiny.count, &tiny.records, &tiny.images, &tiny.widths, &tiny.heights),
      WX_ERR_INVALID_PARAMETER);
  EXPECT_EQ(WX_Segment(slap.pixels.data(), slap.width, slap.height, 2, &tiny.count, nullptr, &tiny.images, &tiny.widths,
                       &tiny.heights),
            WX_ERR_INVALID_PARAMETER);
}

// An image without a finger's ridge flow is no finger: noise cut as one finger, and a printed
// form that extraction takes for a finger, matched against itself. The quality class stays the
// one NFIQ gives (noise is rated as any image is).
TEST_F(SegmentTest, ImagesWithoutRidgeFlowAreNoFinger) {
  imaging::GreyImage noise(1000, 1000);
  uint32_t state = 5;
  for (uint8_t& p : noise.pixels) {
    state = state * 1664525u + 1013904223u;
    p = static_cast<uint8_t>(state >> 24);
  }
  Segmented got;
  got.count = 0;
  EXPECT_EQ(Segment(noise, 6, got), WX_ERR_SEGMENT);
  EXPECT_TRUE(got.empty());
  int32_t quality = 0;
  EXPECT_EQ(WX_GetQualityScore(noise.pixels.data(), 800, 800, &quality), WX_OK);

  const imaging::GreyImage form = testing_support::RuledForm();
  EXPECT_EQ(imaging::verifyFingerPair(form.pixels.data(), form.width, form.height, form.pixels.data(), form.width,
                                      form.height, 1),
            imaging::kPairNotExtracted);
  const imaging::GreyImage finger = simulators::SyntheticFinger(simulators::FingerSpec{});
  EXPECT_EQ(imaging::verifyFingerPair(finger.pixels.data(), finger.width, finger.height, finger.pixels.data(),
                                      finger.width, finger.height, 1),
            imaging::kPairMatched);
}

// Rotation off: the finger image is the clipped bounding box of its corners, slap pixels inside
// the quadrilateral and 255 outside. On: the turned quadrilateral, as long as its sides.
TEST_F(SegmentTest, FingerImagesWithTheRotationOptionOffAndOn) {
  const imaging::GreyImage& slap = Slap(SlapKind::RightFour, -1, 12).image;
  Segmented off, on;
  ASSERT_EQ(Segment(slap, 2, off), WX_OK);
  ASSERT_EQ(WX_SetSegRotateOption(7), WX_OK);
  EXPECT_EQ(SdkManager::instance().segRotation, 1);
  ASSERT_EQ(Segment(slap, 2, on), WX_OK);
  ASSERT_EQ(off.count, 4);
  ASSERT_EQ(on.count, 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto c = off.corners(i);
    EXPECT_NE(off.records[i].rotationAngle, 0) << "a turned hand";
    const int x0 = std::max(0, std::min(c[0], c[4])), x1 = std::min(slap.width - 1, std::max(c[2], c[6]));
    const int y0 = std::max(0, std::min(c[1], c[3])), y1 = std::min(slap.height - 1, std::max(c[5], c[7]));
    ASSERT_EQ(off.widths[i], x1 - x0 + 1);
    ASSERT_EQ(off.heights[i], y1 - y0 + 1);
    std::size_t mismatches = 0, whiteOff = 0, whiteOn = 0;
    for (int y = 0; y < off.heights[i]; ++y)
      for (int x = 0; x < off.widths[i]; ++x) {
        const uint8_t got = off.images[i][static_cast<std::size_t>(y) * off.widths[i] + x];
        const uint8_t want = pointInQuad(c, x0 + x, y0 + y) ? Pixel(slap, x0 + x, y0 + y) : 255;
        mismatches += got != want;
        whiteOff += got == 255;
      }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(on.widths[i], static_cast<int>(std::hypot(c[2] - c[0], c[3] - c[1]) + 0.5));
    EXPECT_EQ(on.heights[i], static_cast<int>(std::hypot(c[4] - c[0], c[5] - c[1]) + 0.5));
    for (int p = 0; p < on.widths[i] * on.heights[i]; ++p) whiteOn += on.images[i][p] == 255;
    // The upright finger fills its image; the bounding box of a turned one leaves white corners.
    EXPECT_LT(static_cast<double>(whiteOn) / (on.widths[i] * on.heights[i]),
              static_cast<double>(whiteOff) / (off.widths[i] * off.heights[i]));
  }
}

// Boxes made by hand: the inside test on corners and edges, sizes, a box leaving the slap and
// the index bounds.
TEST_F(SegmentTest, FingerImageSizesAndCutsOfHandMadeBoxes) {
  const std::array<int, 8> square{10, 10, 20, 10, 10, 20, 20, 20};
  struct Point {
    int x, y;
    bool inside;
  };
  for (const Point& p : {Point{10, 10, true}, Point{20, 20, true}, Point{15, 10, true}, Point{20, 15, true},
                         Point{15, 15, true}, Point{9, 15, false}, Point{15, 21, false}, Point{21, 21, false}}) {
    EXPECT_EQ(pointInQuad(square, p.x, p.y), p.inside) << p.x << "," << p.y;
  }
  auto context = imaging::createSegmentationContext(64, 48);
  ASSERT_NE(context, nullptr);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) (*context->work[0])[y][x] = static_cast<uint8_t>(x + y);
  imaging::SegmentationResult result;
  result.count = 1;
  result.boxes[0] = {-8, 40, 36, 40, -8, 60, 36, 60};  // leaves the slap to the left and below
  result.angles[0] = 0;
  struct Size {
    int rotate, width, height;
  };
  for (const Size& s : {Size{0, 37, 8}, Size{1, 44, 20}}) {
    SCOPED_TRACE(s.rotate);
    int w = 0, h = 0, score = -1;
    ASSERT_EQ(fingerImageSize(context.get(), &result, &w, &h, 0, s.rotate), kFingerImageDone);
    EXPECT_EQ(w, s.width);
    EXPECT_EQ(h, s.height);
    std::vector<uint8_t> cut(static_cast<std::size_t>(w) * h);
    ASSERT_EQ(extractFingerImage(context.get(), &result, cut.data(), w, h, &score, 0, s.rotate), kFingerImageDone);
    EXPECT_EQ(imaging::scoreToQualityClass(score), 5) << "no ridges";
    if (s.rotate == 0) {
      EXPECT_EQ(cut[0], 0 + 40);  // slap pixel (0, 40)
    } else {
      EXPECT_EQ(cut[0], 255) << "turned box left of the slap";
      EXPECT_EQ(cut[static_cast<std::size_t>(h - 1) * w + w - 1], 255) << "below the slap";
      EXPECT_EQ(cut[static_cast<std::size_t>(2) * w + 20], 12 + 42) << "slap pixel (12, 42)";
    }
    EXPECT_EQ(extractFingerImage(context.get(), &result, cut.data(), w + 1, h, &score, 0, s.rotate), kFingerImageFailed)
        << "a buffer of another size";
  }
  // A box turned by 30 degrees about its centre (32, 24) on a slap whose pixel (x, y) is x + 2y:
  // the output pixel 4 rows above the centre comes from (32 + 2, 24 - 4 cos 30), that is 75.07.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) (*context->work[0])[y][x] = static_cast<uint8_t>(x + 2 * y);
  result.boxes[0] = {22, 19, 42, 19, 22, 29, 42, 29};
  result.angles[0] = 30;
  int w = 0, h = 0, score = 0;
  ASSERT_EQ(fingerImageSize(context.get(), &result, &w, &h, 0, 1), kFingerImageDone);
  ASSERT_EQ(w, 20);
  ASSERT_EQ(h, 10);
  std::vector<uint8_t> turned(static_cast<std::size_t>(w) * h);
  ASSERT_EQ(extractFingerImage(context.get(), &result, turned.data(), w, h, &score, 0, 1), kFingerImageDone);
  EXPECT_EQ(turned[static_cast<std::size_t>(1) * w + 10], 75);

  EXPECT_EQ(fingerImageSize(context.get(), &result, &w, &h, 1, 0), kFingerImageFailed);
  EXPECT_EQ(fingerImageSize(context.get(), &result, &w, &h, -1, 0), kFingerImageFailed);
  EXPECT_EQ(fingerImageSize(nullptr, &result, &w, &h, 0, 0), kFingerImageNoContext);
  result.boxes[0] = {100, 0, 120, 0, 100, 20, 120, 20};  // right of the slap
  EXPECT_EQ(fingerImageSize(context.get(), &result, &w, &h, 0, 0), kFingerImageFailed);
}

TEST_F(SegmentTest, SegmentImagesWritesOneBitmapPerFinger) {
  qvtesting::TempFolder folder;
  const imaging::GreyImage& slap = Slap(SlapKind::RightFour).image;
  const std::string prefix = folder.File("slap");
  int32_t count = 0;
  WX_SegmentInfo* records = nullptr;
  ASSERT_EQ(WX_SegmentImages(slap.pixels.data(), slap.width, slap.height, 2, &count, &records, prefix.c_str()), WX_OK);
  ASSERT_EQ(count, 4);
  Segmented reference;
  ASSERT_EQ(Segment(slap, 2, reference), WX_OK);
  for (int i = 0; i < count; ++i) {
    const std::string name = prefix + "_0" + std::to_string(i) + ".bmp";
    ASSERT_TRUE(std::filesystem::exists(name)) << name;
    EXPECT_EQ(std::filesystem::file_size(name), bitmapFileSize(reference.widths[i], reference.heights[i]));
    EXPECT_EQ(records[i].fingerCode, reference.records[i].fingerCode);
  }
  WX_FreeImageData(records);
  const std::string notFolder = folder.File("plain");
  qvtesting::WriteText(notFolder, "x");

  // A warning writes nothing, and its records stay with the caller; so do the records of a save
  // that fails, and of a name too long to build.
  struct Case {
    const char* name;
    const imaging::GreyImage* image;
    std::string prefix;
    int32_t result;
  };
  const Case cases[] = {
      {"fewer fingers", &Slap(SlapKind::RightFour, 2).image, folder.File("few"), WX_ERR_FEWER_FINGERS},
      {"a file in place of the folder", &slap, notFolder + "/slap", WX_ERR_WRITE_BITMAP},
      {"name too long", &slap, folder.File(std::string(5000, 'a')), WX_ERR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records = nullptr;
    EXPECT_EQ(WX_SegmentImages(c.image->pixels.data(), c.image->width, c.image->height, 2, &count, &records,
                               c.prefix.c_str()),
              c.result);
    EXPECT_NE(records, nullptr);
    WX_FreeImageData(records);
  }
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    files += entry.path().extension() == ".bmp";
  EXPECT_EQ(files, 4u) << "only the first slap's fingers";
}

TEST_F(SegmentTest, QualityScoreOfEachFingerAndOfBlankOrMissingImages) {
  const imaging::GreyImage& slap = Slap(SlapKind::RightFour).image;
  Segmented got;
  ASSERT_EQ(Segment(slap, 2, got), WX_OK);
  for (int i = 0; i < got.count; ++i) {
    int32_t quality = -1;
    ASSERT_EQ(WX_GetQualityScore(got.images[i], got.widths[i], got.heights[i], &quality), WX_OK);
    EXPECT_EQ(quality, got.records[i].qualityClass) << i;
  }
  const std::vector<uint8_t> white(300 * 300, 255);
  int32_t quality = -1;
  EXPECT_EQ(WX_GetQualityScore(white.data(), 300, 300, &quality), WX_OK);
  EXPECT_EQ(quality, 5);
  quality = -1;
  EXPECT_EQ(WX_GetQualityScore(nullptr, 300, 300, &quality), WX_ERR_QUALITY);
  EXPECT_EQ(WX_GetQualityScore(white.data(), 0, 300, &quality), WX_ERR_QUALITY);
  EXPECT_EQ(quality, -1) << "left unchanged";
  EXPECT_EQ(WX_GetQualityScore(white.data(), 300, 300, nullptr), WX_ERR_INVALID_PARAMETER);
}

// Single-finger captures are the thumbs of a second, lighter impression of the same hand.
// The fingers of a slap cut out at their true boxes, as single-finger captures.
struct FingerCaptures {
  explicit FingerCaptures(const SyntheticSlapPrint& slap) {
    for (const auto& f : slap.fingers) {
      std::vector<uint8_t> cut;
      for (int y = f.box_y; y < f.box_y + f.box_height; ++y)
        for (int x = f.box_x; x < f.box_x + f.box_width; ++x) cut.push_back(Pixel(slap.image, x, y));
      pixels.push_back(std::move(cut));
      widths.push_back(f.box_width);
      heights.push_back(f.box_height);
    }
    for (auto& cut : pixels) images.push_back(cut.data());
  }
  std::vector<std::vector<uint8_t>> pixels;
  std::vector<uint8_t*> images;
  std::vector<int32_t> widths, heights;
};

TEST_F(SegmentTest, SequenceCheckNamesEachCaptureAndFindsASwap) {
  const SyntheticSlapPrint& slap = Slap(SlapKind::TwoThumbs);
  const SyntheticSlapPrint& later = Slap(SlapKind::TwoThumbs, -1, 0, 0.3);
  ASSERT_EQ(later.fingers.size(), 2u);
  FingerCaptures cut(later);
  std::vector<std::vector<uint8_t>>& captures = cut.pixels;
  std::vector<int32_t>& widths = cut.widths;
  std::vector<int32_t>& heights = cut.heights;
  const auto kept = captures;
  std::vector<uint8_t> slapPixels = slap.image.pixels;
  struct Case {
    const char* name;
    std::vector<int> order;  // of the captures: 0 left thumb, 1 right thumb
    std::vector<int32_t> codes;
  };
  const Case cases[] = {
      {"the right order", {0, 1}, {6, 1}},
      {"swapped", {1, 0}, {1, 6}},
      {"one thumb twice", {1, 1}, {1, 0}},  // no finger is named twice
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t*> images;
    std::vector<int32_t> w, h;
    for (int k : c.order) {
      images.push_back(captures[static_cast<std::size_t>(k)].data());
      w.push_back(widths[static_cast<std::size_t>(k)]);
      h.push_back(heights[static_cast<std::size_t>(k)]);
    }
    std::vector<int32_t> codes(c.order.size(), -1);
    ASSERT_EQ(WX_SequenceCheck(static_cast<int32_t>(images.size()), images.data(), w.data(), h.data(),
                               slapPixels.data(), slap.image.width, slap.image.height, 4, codes.data(), 0),
              WX_OK);
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(captures, kept) << "the captures are left as they were";
  }

  // A slap with a thumb missing is returned as segmentation gave it, codes untouched; no
  // capture at all is refused.
  std::vector<uint8_t*> images{captures[0].data()};
  std::vector<int32_t> codes{-1};
  std::vector<uint8_t> oneThumb = Slap(SlapKind::TwoThumbs, 1).image.pixels;
  EXPECT_EQ(WX_SequenceCheck(1, images.data(), widths.data(), heights.data(), oneThumb.data(), kSlapWidth, kSlapHeight,
                             4, codes.data(), 2),
            WX_ERR_FEWER_FINGERS);
  EXPECT_EQ(codes[0], -1);
  EXPECT_EQ(WX_SequenceCheck(0, images.data(), widths.data(), heights.data(), slapPixels.data(), kSlapWidth,
                             kSlapHeight, 4, codes.data(), 2),
            WX_ERR_INVALID_PARAMETER);
}

// Each capture is named after the finger it matches best, also at the lenient levels, where a
// capture matches more than one finger of the slap: the fingers of right-hand slaps checked
// against their own slap.
TEST_F(SegmentTest, SequenceCheckNamesTheBestMatchingFinger) {
  for (double pressure : {0.5, 0.7}) {
    const SyntheticSlapPrint& slap = Slap(SlapKind::RightFour, -1, 0, pressure);
    FingerCaptures captures(slap);
    std::vector<uint8_t> slapPixels = slap.image.pixels;
    for (int32_t level = 1; level <= 3; ++level) {
      SCOPED_TRACE(testing::Message() << "pressure " << pressure << ", level " << level);
      std::vector<int32_t> codes(captures.images.size(), -1);
      ASSERT_EQ(WX_SequenceCheck(static_cast<int32_t>(codes.size()), captures.images.data(), captures.widths.data(),
                                 captures.heights.data(), slapPixels.data(), slap.image.width, slap.image.height, 2,
                                 codes.data(), level),
                WX_OK);
      EXPECT_EQ(codes, (std::vector<int32_t>{2, 3, 4, 5}));
    }
  }
}

TEST_F(SegmentTest, TakesThenSegmentsTheCapturedSlap) {
  WX_ExitAllDevices();
  scanners_.clear();
  simulators::SlapScannerSimulator& scanner = addScanner(0, 8200);
  const int32_t h = openScanner(0);
  ASSERT_EQ(WX_SetCaptureMode(h, 4, 3, 0), WX_OK);
  // No sensor check: the fingers lie on the platen from the start.
  ASSERT_EQ(WX_SetAutomaticCalibrate(h, 0), WX_OK);
  scanner.withModel([](simulators::SlapScannerModel& model) { model.setScene(simulators::PlatenScene::Slap); });

  // In order: a blocking take; an invalid slap type, refused before anything is captured; a
  // current-frame take before any capture runs, which hands over nothing; the current frame of a
  // running manual capture.
  using Take = decltype(&WX_TakeImageDataSegment);
  struct Case {
    const char* name;
    Take take;
    bool startManual;
    int32_t slapType, result, captureResult, fingers;
  };
  const Case cases[] = {
      {"blocking take", WX_TakeImageDataSegment, false, 2, WX_OK, WX_OK, 4},
      {"invalid slap type", WX_TakeImageDataSegment, false, 9, WX_ERR_INVALID_PARAMETER, 1, 0},
      {"slap type 0", WX_TakeImageDataSegment, false, 0, WX_ERR_INVALID_PARAMETER, 1, 0},
      {"no capture running", WX_TakeCurrentImageDataSegment, false, 2, WX_ERR_CAPTURE_NOT_RUNNING,
       WX_ERR_CAPTURE_NOT_RUNNING, 0},
      {"current frame", WX_TakeCurrentImageDataSegment, true, 3, WX_OK, WX_OK, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.startManual) {
      ASSERT_EQ(WX_StartCapture(h, 0, 0), WX_OK);
    }
    uint8_t* image = nullptr;
    int32_t width = 0, height = 0, captureResult = 1;
    Segmented got;
    got.count = 0;
    EXPECT_EQ(c.take(h, 60'000, &image, &width, &height, &captureResult, c.slapType, &got.count, &got.records,
                     &got.images, &got.widths, &got.heights),
              c.result);
    EXPECT_EQ(captureResult, c.captureResult);
    EXPECT_EQ(got.count, c.fingers);
    if (c.fingers == 0) {
      EXPECT_TRUE(got.empty());
    }
    if (c.captureResult != WX_OK) {
      EXPECT_EQ(image, nullptr);
      continue;
    }
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(width, 1600);
    EXPECT_EQ(height, 1500);
    WX_FreeImageData(image);
  }
}

// Puts `scene` on the platen once the capture reads the empty one, as a person puts the fingers
// down.
std::future<void> arriveOnceRead(simulators::SlapScannerSimulator& scanner, simulators::PlatenScene scene) {
  return std::async(std::launch::async, [&scanner, scene] {
    qvtesting::AwaitOrEnd("the capture's first frame", [&] {
      std::size_t frames = 0;
      scanner.withModel([&](simulators::SlapScannerModel& model) { frames = model.framesSinceScene(); });
      return frames != 0;
    });
    scanner.withModel([&](simulators::SlapScannerModel& model) { model.setScene(scene); });
  });
}

// Clean fingers as each simulated scanner type captures them (the slap types' fingers cut from
// their slaps) are of the best two quality classes.
TEST_F(SegmentTest, CleanCapturedFingersRateOneOrTwoOnEveryType) {
  struct Case {
    uint32_t type;
    int32_t mode;
    simulators::PlatenScene scene;
  } const cases[] = {{0, 4, simulators::PlatenScene::Slap},
                     {48, 4, simulators::PlatenScene::Slap},
                     {50, 2, simulators::PlatenScene::Finger}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    WX_ExitAllDevices();
    scanners_.clear();
    simulators::SlapScannerSimulator& scanner = addScanner(c.type, 8300 + static_cast<uint32_t>(i));
    const int32_t h = openScanner(0);
    ASSERT_EQ(WX_SetCaptureMode(h, c.mode, 3, 0), WX_OK);
    ASSERT_EQ(WX_SetAutomaticCalibrate(h, 0), WX_OK);
    scanner.withModel([&](simulators::SlapScannerModel& model) { model.prepareScene(c.scene); });
    std::future<void> arrive = arriveOnceRead(scanner, c.scene);
    uint8_t* image = nullptr;
    int32_t width = 0, height = 0, captureResult = 1;
    Segmented got;
    const bool slap = c.scene == simulators::PlatenScene::Slap;
    const int32_t taken = WX_TakeImageDataSegment(h, 60'000, &image, &width, &height, &captureResult, slap ? 2 : 6,
                                                  &got.count, &got.records, &got.images, &got.widths, &got.heights);
    arrive.wait();
    ASSERT_EQ(taken, WX_OK);
    ASSERT_EQ(captureResult, WX_OK);
    WX_FreeImageData(image);
    ASSERT_EQ(got.count, slap ? 4 : 1);
    // The finger's minutiae, for the message of a failure (worked out only then).
    auto minutiae = [&](int32_t f) {
      imaging::QualityMeasures m;
      int quality = 0;
      imaging::fingerQuality(got.images[f], got.widths[f], got.heights[f], &quality, &m);
      return m.minutiae;
    };
    for (int32_t f = 0; f < got.count; ++f) {
      EXPECT_LE(got.records[f].qualityClass, 2)
          << "finger " << f << ": " << got.widths[f] << " x " << got.heights[f] << ", " << minutiae(f) << " minutiae";
    }
  }
}

// Hands turned far on the simulated scanner, as it captures them: the four fingers whole, from
// tip to joint (its fingers are 630 to 810 pixels long there, their tips alone about 200), or a
// failure code.
TEST_F(SegmentTest, TurnedHandsCapturedComeBackWholeOrFail) {
  struct Case {
    simulators::SlapKind hand;
    double degrees;
  } const cases[] = {{simulators::SlapKind::RightFour, 40}, {simulators::SlapKind::LeftFour, -40}};
  constexpr double kShortestFinger = 500;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << (c.hand == simulators::SlapKind::RightFour ? "right " : "left ") << c.degrees);
    WX_ExitAllDevices();
    scanners_.clear();
    simulators::SlapScannerSimulator& scanner = addScanner(0, 8320 + static_cast<uint32_t>(i));
    scanner.withModel([&](simulators::SlapScannerModel& model) {
      model.setSlapKind(c.hand);
      model.setSlapTurn(c.degrees);
    });
    const int32_t h = openScanner(0);
    ASSERT_EQ(WX_SetCaptureMode(h, 4, 3, 0), WX_OK);
    ASSERT_EQ(WX_SetAutomaticCalibrate(h, 0), WX_OK);
    scanner.withModel([](simulators::SlapScannerModel& model) { model.prepareScene(simulators::PlatenScene::Slap); });
    uint8_t* image = nullptr;
    int32_t width = 0, height = 0, captureResult = 1;
    Segmented got;
    std::future<void> arrive = arriveOnceRead(scanner, simulators::PlatenScene::Slap);
    const int32_t taken = WX_TakeImageDataSegment(h, 60'000, &image, &width, &height, &captureResult,
                                                  c.hand == simulators::SlapKind::RightFour ? 2 : 1, &got.count,
                                                  &got.records, &got.images, &got.widths, &got.heights);
    arrive.wait();
    WX_FreeImageData(image);
    ASSERT_EQ(captureResult, WX_OK);
    if (taken != WX_OK) continue;
    ASSERT_EQ(got.count, 4);
    for (int32_t f = 0; f < 4; ++f) {
      const WX_SegmentInfo& r = got.records[f];
      const double length = std::hypot((r.bottomLeftX + r.bottomRightX - r.topLeftX - r.topRightX) / 2.0,
                                       (r.bottomLeftY + r.bottomRightY - r.topLeftY - r.topRightY) / 2.0);
      EXPECT_GT(length, kShortestFinger) << "finger " << f << " cut short";
      EXPECT_NEAR(r.rotationAngle, -c.degrees, 15) << "finger " << f;
    }
  }
}

// A clean finger as each simulated scanner type captures it on its own (the flat-finger mode)
// matches the generator's own image of it above the sequence-check library's same-finger line:
// the platen's geometry survives the sensor's columns and the SDK's correction, and the finger
// lies inside the flat-finger window.
TEST_F(SegmentTest, CleanCapturedFingersMatchTheirEnrolmentOnEveryType) {
  for (uint32_t type : {0u, 48u, 50u}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    WX_ExitAllDevices();
    scanners_.clear();
    const uint32_t serial = 8310 + type;
    simulators::SlapScannerSimulator& scanner = addScanner(type, serial);
    const int32_t h = openScanner(0);
    ASSERT_EQ(WX_SetCaptureMode(h, 2, 3, 0), WX_OK);
    ASSERT_EQ(WX_SetAutomaticCalibrate(h, 0), WX_OK);
    scanner.withModel([](simulators::SlapScannerModel& model) { model.prepareScene(simulators::PlatenScene::Finger); });
    std::future<void> arrive = arriveOnceRead(scanner, simulators::PlatenScene::Finger);
    uint8_t* image = nullptr;
    int32_t width = 0, height = 0;
    const int32_t taken = WX_TakeImageData(h, 60'000, &image, &width, &height);
    arrive.wait();
    ASSERT_EQ(taken, WX_OK);
    simulators::FingerSpec enrolled;
    enrolled.seed = serial;  // the finger the simulator shows
    const imaging::GreyImage reference = simulators::SyntheticFinger(enrolled);
    auto context = imaging::createTemplateContext();
    std::vector<uint8_t> live(4096), stored(4096);
    int liveSize = 0, storedSize = 0;
    const int extracted =
        imaging::extractTemplate(context.get(), image, width, height, live.data(), live.size(), &liveSize);
    WX_FreeImageData(image);
    ASSERT_EQ(extracted, imaging::kExtractionDone);
    ASSERT_EQ(imaging::extractTemplate(context.get(), reference, stored.data(), stored.size(), &storedSize),
              imaging::kExtractionDone);
    int matched = 0, score = 0;
    ASSERT_EQ(imaging::matchTemplates(context.get(), stored.data(), static_cast<std::size_t>(storedSize), live.data(),
                                      static_cast<std::size_t>(liveSize), imaging::kTemplateFormat,
                                      imaging::kDefaultSecurityLevel, &matched, &score),
              imaging::kMatchDone);
    EXPECT_GT(score, awsequence::kSameFingerLine) << width << " x " << height;
  }
}

// Without a scanner found the image exports refuse before looking at their arguments.
TEST_F(SegmentTest, ImageExportsNeedAScannerFound) {
  WX_ExitAllDevices();
  scanners_.clear();
  int32_t count = -1;
  ASSERT_EQ(WX_InitSDK(0, 0, &count), WX_OK);
  ASSERT_EQ(count, 0);
  const imaging::GreyImage& slap = Slap(SlapKind::RightFour).image;
  Segmented got;
  EXPECT_EQ(Segment(slap, 2, got), WX_ERR_NO_DEVICE);
  int32_t quality = 0;
  EXPECT_EQ(WX_GetQualityScore(slap.pixels.data(), 100, 100, &quality), WX_ERR_NO_DEVICE);
  EXPECT_EQ(WX_SequenceCheck(1, nullptr, nullptr, nullptr, nullptr, 0, 0, 4, nullptr, 2), WX_ERR_NO_DEVICE);
  EXPECT_EQ(WX_SetSegRotateOption(1), WX_OK) << "needs no scanner";
}

}  // namespace
}  // namespace wx_sdk::sdktest
