// The rotated-box exports and the pattern export around scripted segmenter and classifier fakes,
// then the library's own classifier on its installed files and on synthetic masters.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/TemplateExtraction.h"
#include "segmentation/AmpScore.h"
#include "segmentation/NfsegExports.h"
#include "segmentation/NfsegPipelines.h"
#include "segmentation/VQT_Segment.h"
#include "simulators/SyntheticFingerprint.h"
#include "testing/TempFolder.h"

namespace {

using namespace vqt_segment;

// A checkerboard of 4-pixel squares scores as a ridged finger; a white cut as a missing one.
imaging::GreyImage Cut(int w, int h, bool ridged) {
  imaging::GreyImage image(w, h, 255);
  if (ridged)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image.At(x, y) = ((x / 4 + y / 4) % 2) ? 30 : 220;
  return image;
}

// Hands back the segments it was given, and cuts them as ridged or white images of their size;
// records every search it was asked for.
class ScriptedSegmenter : public FingerSegmenter {
 public:
  std::vector<FingerSegment> segments;
  std::vector<bool> ridged;
  std::int32_t searchCode = 0;
  mutable std::vector<std::int32_t> hands;
  mutable std::vector<std::array<std::uint32_t, 2>> searchedSizes;

  std::int32_t findFingers(const TFPImage& image, std::int32_t hand, std::int32_t fingers,
                           std::vector<FingerSegment>& out) const override {
    hands.push_back(hand);
    searchedSizes.push_back({image.width(), image.height()});
    if (searchCode != 0) return searchCode;
    out.assign(segments.begin(), segments.begin() + std::min<std::size_t>(segments.size(), fingers));
    return 0;
  }
  std::int32_t cutFingers(const TFPImage&, const std::vector<FingerSegment>& in,
                          std::vector<imaging::GreyImage>& cuts) const override {
    cuts.clear();
    for (std::size_t i = 0; i < in.size(); ++i)
      cuts.push_back(in[i].sw > 0 ? Cut(in[i].sw, in[i].sh, i >= ridged.size() || ridged[i]) : imaging::GreyImage());
    return 0;
  }
};

FingerSegment Segment(std::int32_t sw, std::int32_t sh, std::int32_t err = 0) {
  FingerSegment s;
  s.tlx = 10;
  s.tly = 20;
  s.sx = 100 + sw;
  s.sy = 200 + sh;
  s.sw = sw;
  s.sh = sh;
  s.angle = 0.25f;
  s.err = err;
  return s;
}

struct Outputs {
  std::vector<std::vector<std::uint8_t>> buffers;
  std::array<std::uint8_t*, 4> pointers{};
  std::array<std::int32_t, 4> cx{}, cy{}, w{}, h{}, err{};
  std::array<double, 4> angle{};
  Outputs(std::uint32_t fw, std::uint32_t fh) : buffers(4, std::vector<std::uint8_t>(std::size_t{fw} * fh, 7)) {
    for (int i = 0; i < 4; ++i) pointers[i] = buffers[i].data();
  }
  BoxOutputs Boxes() { return {cx.data(), cy.data(), w.data(), h.data(), angle.data(), err.data()}; }
  // Column of the first non-white pixel of row y.
  int FirstDark(int i, std::uint32_t fw, int y) const {
    for (std::uint32_t x = 0; x < fw; ++x)
      if (buffers[i][std::size_t(y) * fw + x] != 255) return static_cast<int>(x);
    return -1;
  }
};

const std::vector<std::uint8_t> kSlap(std::size_t{1600} * 1000, 200);

TEST(RotatedBoxExports, SlapImageMapsRecordsAndPlacesHalfCanvasFingers) {
  ScriptedSegmenter segmenter;
  segmenter.segments = {Segment(300, 300), Segment(200, 300), Segment(300, 200), Segment(120, 512)};
  segmenter.ridged = {true, false, true, true};
  Outputs out(512, 512);
  ASSERT_EQ(segmentSlapImage(segmenter, kSlap.data(), 1600, 1000, 14, out.pointers.data(), 512, 512, out.Boxes()), 0);
  EXPECT_EQ(segmenter.hands, (std::vector<std::int32_t>{14}));
  // 512 - 300 is not above 300: at 0; 200 high starts at row 155; 120 wide at 195.
  const int expectedLeft[] = {0, -1, 0, 195};
  const int expectedTopRow[] = {0, 0, 155, 0};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out.FirstDark(i, 512, expectedTopRow[i]), expectedLeft[i]);
    if (expectedTopRow[i] > 0) {
      EXPECT_EQ(out.FirstDark(i, 512, expectedTopRow[i] - 1), -1);
    }
    EXPECT_EQ(out.cx[i], segmenter.segments[i].sx);
    EXPECT_EQ(out.cy[i], segmenter.segments[i].sy);
    EXPECT_EQ(out.w[i], segmenter.segments[i].sw);
    EXPECT_EQ(out.h[i], segmenter.segments[i].sh);
    EXPECT_DOUBLE_EQ(out.angle[i], 0.25f);
  }
  // The white second finger has no ridges: marked as amputated; the others keep their code.
  EXPECT_EQ(out.err, (std::array<std::int32_t, 4>{0, kAmputatedFinger, 0, 0}));
  // The 200-wide finger lies at 155 on a white canvas, 56 - 1 rows down.
  EXPECT_EQ(out.buffers[1][std::size_t(54) * 512 + 155], 255);
  TFPImage ridged(Cut(300, 300, true));
  EXPECT_GE(ridgePresenceScore(ridged), kAmputationLimit);
}

TEST(RotatedBoxExports, ChecksAndAFailedSearch) {
  ScriptedSegmenter segmenter;
  segmenter.segments = {Segment(300, 300), Segment(300, 300), Segment(300, 300), Segment(300, 300)};
  Outputs out(512, 512);
  struct Case {
    std::uint32_t width, height, type, fingerWidth;
    std::int32_t code;
  };
  for (const Case& c : {Case{4097, 1000, 13, 512, -1001}, Case{1600, 1000, 0, 512, -1002},
                        Case{1600, 1000, 16, 512, -1002}, Case{1600, 1000, 13, 255, -1003}}) {
    EXPECT_EQ(segmentSlapImage(segmenter, kSlap.data(), c.width, c.height, c.type, out.pointers.data(), c.fingerWidth,
                               512, out.Boxes()),
              c.code);
    EXPECT_EQ(segmentSlapImage2(segmenter, kSlap.data(), c.width, c.height, c.type, out.pointers.data(), c.fingerWidth,
                                512, out.Boxes()),
              c.code);
  }
  std::array<std::uint8_t*, 4> withNull = out.pointers;
  withNull[2] = nullptr;
  EXPECT_EQ(segmentSlapImage(segmenter, kSlap.data(), 1600, 1000, 13, withNull.data(), 512, 512, out.Boxes()), -1004);
  EXPECT_TRUE(segmenter.hands.empty());
  // Nothing found: no finger to copy.
  segmenter.searchCode = -20;
  EXPECT_EQ(segmentSlapImage(segmenter, kSlap.data(), 1600, 1000, 13, out.pointers.data(), 512, 512, out.Boxes()),
            -1005);
  EXPECT_EQ(out.buffers[0][0], 7);
}

TEST(RotatedBoxExports, CropKeepsTheMinimumAndTheRowCap) {
  ScriptedSegmenter segmenter;
  segmenter.segments = {Segment(300, 400), Segment(500, 700)};
  TFPImage slap(1600, 1000, 200);
  std::unique_ptr<TFPImage> images[2];
  FingerBoxRecord boxes[2];
  ASSERT_EQ(cropFingersNfseg(segmenter, slap, 13, 2, images, boxes), 0);
  EXPECT_EQ(images[0]->width(), 460u);
  EXPECT_EQ(images[0]->height(), 460u);
  EXPECT_EQ(images[1]->width(), 500u);
  EXPECT_EQ(images[1]->height(), 512u);
  EXPECT_EQ(boxes[0].w, 460);
  EXPECT_EQ(boxes[0].h, 460);
  EXPECT_EQ(boxes[1].w, 500);
  EXPECT_EQ(boxes[1].h, 512);
  EXPECT_EQ(boxes[1].tlx, 10);
  EXPECT_EQ(boxes[1].tly, 20);
  EXPECT_EQ(boxes[1].cx, 600);
  // A flat grey slap has no ridges.
  EXPECT_EQ(boxes[0].err, kAmputatedFinger);
}

TEST(RotatedBoxExports, SlapImage2SegmentsEachCropAgainAtItsPosition) {
  struct Case {
    std::uint32_t type;
    std::vector<std::int32_t> positions;
  };
  for (const Case& c : {Case{13, {2, 3, 4, 5}}, Case{14, {10, 9, 8, 7}}, Case{15, {2, 3, 4, 5}}}) {
    ScriptedSegmenter segmenter;
    segmenter.segments = {Segment(300, 400), Segment(300, 400), Segment(300, 400), Segment(300, 400)};
    Outputs out(512, 512);
    ASSERT_EQ(
        segmentSlapImage2(segmenter, kSlap.data(), 1600, 1000, c.type, out.pointers.data(), 512, 512, out.Boxes()), 0);
    std::vector<std::int32_t> expected = {static_cast<std::int32_t>(c.type)};
    expected.insert(expected.end(), c.positions.begin(), c.positions.end());
    EXPECT_EQ(segmenter.hands, expected);
    // Each crop (460 x 460) is searched again; the finger found there is centred without the
    // one-pixel pull: (512 - 300) / 2, (512 - 400) / 2.
    EXPECT_EQ(segmenter.searchedSizes[1], (std::array<std::uint32_t, 2>{460, 460}));
    EXPECT_EQ(out.FirstDark(0, 512, 56), 106);
    EXPECT_EQ(out.FirstDark(0, 512, 55), -1);
    EXPECT_EQ(out.w[0], 460);
    EXPECT_EQ(out.h[0], 460);
  }
  // A finger not found again in its crop is a failure, never a black finger with success.
  class FirstOnly : public ScriptedSegmenter {
    std::int32_t findFingers(const TFPImage& image, std::int32_t hand, std::int32_t fingers,
                             std::vector<FingerSegment>& out) const override {
      return hands.empty() ? ScriptedSegmenter::findFingers(image, hand, fingers, out) : (hands.push_back(hand), -20);
    }
  } firstOnly;
  firstOnly.segments = {Segment(300, 400), Segment(300, 400), Segment(300, 400), Segment(300, 400)};
  Outputs out(512, 512);
  EXPECT_EQ(segmentSlapImage2(firstOnly, kSlap.data(), 1600, 1000, 13, out.pointers.data(), 512, 512, out.Boxes()),
            -1005);
  EXPECT_EQ(out.buffers[0], std::vector<std::uint8_t>(std::size_t{512} * 512, 7));
  // The first search failing too.
  ScriptedSegmenter none;
  none.searchCode = -20;
  EXPECT_EQ(segmentSlapImage2(none, kSlap.data(), 1600, 1000, 13, out.pointers.data(), 512, 512, out.Boxes()), -1005);
}

TEST(RotatedBoxExports, ThumbsArePlacedOnePixelShortOfTheCentre) {
  struct Case {
    std::int32_t width;
    int left;
  };
  for (const Case& c : {Case{300, 105}, Case{511, 0}, Case{510, 0}}) {
    ScriptedSegmenter segmenter;
    segmenter.segments = {Segment(c.width, 400), Segment(c.width, 400)};
    Outputs out(512, 512);
    ASSERT_EQ(segmentThumbs(segmenter, kSlap.data(), 1600, 1000, out.pointers.data(), 512, 512), 0);
    EXPECT_EQ(segmenter.hands, (std::vector<std::int32_t>{14}));
    EXPECT_EQ(out.FirstDark(1, 512, 60), c.left);
  }
  ScriptedSegmenter segmenter;
  segmenter.segments = {Segment(300, 400)};  // one thumb only
  Outputs out(512, 512);
  EXPECT_EQ(segmentThumbs(segmenter, kSlap.data(), 1600, 1000, out.pointers.data(), 512, 512), -1015);
  segmenter.searchCode = -20;
  EXPECT_EQ(segmentThumbs(segmenter, kSlap.data(), 1600, 1000, out.pointers.data(), 512, 512), -1015);
  std::uint8_t* oneNull[3] = {out.pointers[0], nullptr, nullptr};
  EXPECT_EQ(segmentThumbs(segmenter, kSlap.data(), 1600, 1000, oneNull, 512, 512), -1004);
}

TEST(RotatedBoxExports, CoreImageCentresTheFingerArea) {
  ScriptedSegmenter segmenter;
  segmenter.segments = {Segment(300, 400)};
  const std::vector<std::uint8_t> finger(std::size_t{400} * 500, 128);
  std::vector<std::uint8_t> core(std::size_t{512} * 512, 7);
  ASSERT_EQ(getCore(segmenter, finger.data(), 400, 500, core.data(), 512, 512), 0);
  EXPECT_EQ(segmenter.hands, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(core[std::size_t(56) * 512 + 105], 255);
  EXPECT_NE(core[std::size_t(56) * 512 + 106], 255);
  EXPECT_EQ(core[std::size_t(55) * 512 + 106], 255);
  // A larger area keeps its top-left part.
  segmenter.segments = {Segment(600, 600)};
  ASSERT_EQ(getCore(segmenter, finger.data(), 400, 500, core.data(), 300, 300), 0);
  EXPECT_EQ(core[0], Cut(600, 600, true).At(0, 0));
  std::vector<std::uint8_t> untouched(16, 7);
  EXPECT_EQ(getCore(segmenter, finger.data(), 400, 500, untouched.data(), 4097, 1), -1008);
  EXPECT_EQ(getCore(segmenter, finger.data(), 400, 500, untouched.data(), 0, 512), 0);
  segmenter.segments = {Segment(0, 400)};
  EXPECT_EQ(getCore(segmenter, finger.data(), 400, 500, untouched.data(), 4, 4), -1007);
  EXPECT_EQ(untouched, std::vector<std::uint8_t>(16, 7));
  std::unique_ptr<TFPImage> result;
  EXPECT_EQ(extractCoreImage(segmenter, TFPImage(400, 500), 1, result, 4097, 4), kCoreCanvasTooLarge);
}

// The working image the classifier is handed, and what it answers.
struct ScriptedClassifier {
  std::int32_t code = 0;
  std::vector<std::uint8_t> seen;
  std::uint32_t width = 0, height = 0;
  std::string folder;
  PatternClassifier Bind() {
    return [this](const TFPImage& image, PatternResult& result, const std::string& runtimeFolder) {
      width = image.width();
      height = image.height();
      seen.assign(image.getRows()[0], image.getRows()[0] + std::size_t{width} * height);
      folder = runtimeFolder;
      result = {'W', 0.75f, 11, 22};
      return code;
    };
  }
};

TEST(PatternExport, ClassifiesTheMiddle512By480AndMapsCodes) {
  std::vector<std::uint8_t> big(std::size_t{640} * 640);
  for (int y = 0; y < 640; ++y)
    for (int x = 0; x < 640; ++x) big[std::size_t(y) * 640 + x] = static_cast<std::uint8_t>((x + 3 * y) % 251);
  ScriptedClassifier classifier;
  char cls = 0;
  float confidence = 0;
  std::int32_t coreX = 0, coreY = 0;
  ASSERT_EQ(getNistPattern(classifier.Bind(), big.data(), 640, 640, &cls, &confidence, &coreX, &coreY, "/opt/x"), 0);
  ASSERT_EQ(classifier.width, 512u);
  ASSERT_EQ(classifier.height, 480u);
  EXPECT_EQ(classifier.seen[0], big[std::size_t(80) * 640 + 64]);
  EXPECT_EQ(classifier.seen[std::size_t(479) * 512 + 511], big[std::size_t(559) * 640 + 575]);
  EXPECT_EQ(classifier.folder, "/opt/x");
  EXPECT_EQ(cls, 'W');
  EXPECT_FLOAT_EQ(confidence, 0.75f);
  EXPECT_EQ(coreX, 11);
  EXPECT_EQ(coreY, 22);

  const std::vector<std::uint8_t> small(std::size_t{400} * 400, 9);
  ASSERT_EQ(getNistPattern(classifier.Bind(), small.data(), 400, 400, &cls, &confidence, &coreX, &coreY, "f"), 0);
  EXPECT_EQ(classifier.seen[std::size_t(399) * 512 + 399], 9);
  EXPECT_EQ(classifier.seen[std::size_t(399) * 512 + 400], 255);
  EXPECT_EQ(classifier.seen[std::size_t(400) * 512], 255);

  struct Case {
    std::int32_t inner, outer;
  };
  for (const Case& c : {Case{kPatternFileMissing, -1014}, Case{kPatternNoClassifier, -1013},
                        Case{kPatternTooManyFeatures, -1013}, Case{kPatternInputsMismatch, -1013}}) {
    classifier.code = c.inner;
    char untouchedClass = 'x';
    float untouchedConfidence = -1;
    std::int32_t ux = -1, uy = -1;
    EXPECT_EQ(
        getNistPattern(classifier.Bind(), small.data(), 400, 400, &untouchedClass, &untouchedConfidence, &ux, &uy, "f"),
        c.outer);
    EXPECT_EQ(untouchedClass, 'x');
    EXPECT_EQ(ux, -1);
  }
  EXPECT_EQ(getNistPattern(classifier.Bind(), small.data(), 4097, 400, &cls, &confidence, &coreX, &coreY, "f"), -1008);
  // Too small to hold a pattern: refused before anything is classified.
  for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{127u, 400u}, std::pair{400u, 127u}}) {
    classifier.width = 0;
    EXPECT_EQ(getNistPattern(classifier.Bind(), small.data(), w, h, &cls, &confidence, &coreX, &coreY, "f"), -1008);
    EXPECT_EQ(classifier.width, 0u);
  }
  classifier.code = kPatternDone;
  EXPECT_EQ(getNistPattern(classifier.Bind(), small.data(), 128, 128, &cls, &confidence, &coreX, &coreY, "f"), 0);
  EXPECT_EQ(getNistPattern(classifier.Bind(), small.data(), 400, 400, &cls, &confidence, &coreX, &coreY, nullptr),
            -1014);
}

// A copy of the installed runtimedata to take apart.
struct RuntimeCopy {
  qvtesting::TempFolder folder;
  RuntimeCopy() {
    std::filesystem::copy(std::string(VQT_SEGMENT_DIR) + "/runtimedata", folder.Path() + "/runtimedata",
                          std::filesystem::copy_options::recursive);
  }
  std::string Path(const char* name) const { return folder.Path() + "/runtimedata/" + name; }
  void Append(const char* name, const std::string& line) const { std::ofstream(Path(name), std::ios::app) << line; }
};

// A finger as the export hands it over, 512 x 480: the files are checked before the image, and the
// stages run on a finger's ridge flow only.
const TFPImage& WorkFinger() {
  static TFPImage finger(simulators::SyntheticFinger(simulators::FingerSpec{}));
  static const bool placed = finger.resizeAndPlace(512, 480, 10, 0, 0, 0) == 0;
  EXPECT_TRUE(placed);
  return finger;
}

// `count` values of 0, one a line.
std::string Zeros(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "0\n";
  return text;
}

TEST(PatternClassifierFiles, EachMissingFileInItsOrder) {
  const char* files[] = {"parms/oas.prs",           "parms/pcasys.prs",       "weights/mlp/mlp_tmat.bin",
                         "weights/mlp/mlp_wts.bin", "weights/pnn/profvs.bin", "weights/pnn/procls.asc"};
  {
    RuntimeCopy all;
    PatternResult result;
    EXPECT_EQ(classifyPatternPcasys(WorkFinger(), result, all.folder.Path()), kPatternDone);
    EXPECT_EQ(classifyPatternPcasys(TFPImage(512, 480, 255), result, all.folder.Path()), kPatternNoFinger)
        << "a blank image has no pattern";
  }
  for (const char* missing : files) {
    SCOPED_TRACE(missing);
    RuntimeCopy copy;
    // A classifier type that would fail is not looked at before every file is there.
    copy.Append("parms/oas.prs", "cls_type 3\n");
    std::filesystem::remove(copy.Path(missing));
    PatternResult result{'x', -1, -1, -1};
    EXPECT_EQ(classifyPatternPcasys(WorkFinger(), result, copy.folder.Path()), kPatternFileMissing);
    EXPECT_EQ(result.patternClass, 'x');
  }
  RuntimeCopy mlp;
  mlp.Append("parms/pcasys.prs", "cls_type 2\n");
  std::filesystem::remove(mlp.Path("weights/pnn/procls.asc"));
  PatternResult result;
  EXPECT_EQ(classifyPatternPcasys(WorkFinger(), result, mlp.folder.Path()), kPatternFileMissing);
}

TEST(PatternClassifierFiles, ConfigurationFaults) {
  struct Case {
    const char* name;
    const char* file;
    std::string line;
    std::int32_t code;
  };
  const Case cases[] = {
      {"unknown classifier", "parms/pcasys.prs", "cls_type 3\n", kPatternNoClassifier},
      {"more features than the transform has", "parms/pcasys.prs", "nfeats 7\n", kPatternTooManyFeatures},
      {"perceptron inputs not the features", "parms/pcasys.prs", "cls_type 2\nnfeats 5\n", kPatternInputsMismatch},
      {"a class letter of no pattern", "parms/pcasys.prs", "cls_str ALRSTX\n", kPatternNoClassifier},
      {"more prototypes than listed", "parms/pcasys.prs", "pnn_nprotos 12\n", kPatternNoClassifier},
      {"a broken setting", "parms/oas.prs", "pnn_osf none\n", kPatternNoClassifier},
      {"the perceptron reads its own file", "parms/pcasys.prs", "cls_type 2\n", kPatternDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeCopy copy;
    copy.Append(c.file, c.line);
    PatternResult result;
    testing::internal::CaptureStdout();
    EXPECT_EQ(classifyPatternPcasys(WorkFinger(), result, copy.folder.Path()), c.code);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, c.code == kPatternNoClassifier && c.line == "cls_type 3\n"
                           ? "Unknown classifier type (3) 1-PNN, 2-MLP\n"
                           : "");
  }
  // A file not of its shape is refused whichever classifier would read it, also the files of the
  // classifier not chosen: junk and empty files are never run on their defaults.
  const struct {
    const char* name;
    const char* file;
    std::string content;
  } broken[] = {
      {"a cut prototype matrix", "weights/pnn/profvs.bin", "matrix 11 6\n1 2 3\n"},
      {"junk settings", "parms/oas.prs", "qwerty uiop\n"},
      {"empty settings", "parms/pcasys.prs", ""},
      {"a setting followed by junk", "parms/oas.prs", "pnn_osf 2.0 3.0\n"},
      {"junk perceptron weights", "weights/mlp/mlp_wts.bin", "junk"},
      {"empty perceptron weights", "weights/mlp/mlp_wts.bin", ""},
      {"empty prototype classes", "weights/pnn/procls.asc", ""},
      {"a class index of no class", "weights/pnn/procls.asc", "0 1 1 2 2 3 4 5 5 5 6\n"},
      {"a transform of five columns", "weights/mlp/mlp_tmat.bin",
       "matrix 6 5\n1 0 0 0 0\n0 1 0 0 0\n0 0 1 0 0\n0 0 0 1 0\n0 0 0 0 1\n0 0 0 0 0\n"},
      {"a perceptron of five outputs", "weights/mlp/mlp_wts.bin", "mlp 6 6 5 0 1\n" + Zeros(6 * 7 + 5 * 7)},
  };
  for (const auto& b : broken) {
    for (const char* classifier : {"cls_type 1\n", "cls_type 2\n"}) {
      SCOPED_TRACE(std::string(b.name) + ", " + classifier);
      RuntimeCopy copy;
      copy.Append("parms/pcasys.prs", classifier);
      std::ofstream(copy.Path(b.file), std::ios::trunc) << b.content;
      PatternResult result{'x', -1, -1, -1};
      EXPECT_EQ(classifyPatternPcasys(WorkFinger(), result, copy.folder.Path()), kPatternNoClassifier);
      EXPECT_EQ(result.patternClass, 'x');
    }
  }
}

// Synthetic masters of each pattern through the installed classifier: most are classed right
// and the core is found near the true one.
class PatternAccuracy : public testing::TestWithParam<std::pair<simulators::FingerPattern, char>> {};

TEST_P(PatternAccuracy, MostMastersClassedRightWithTheCoreNearTheTrueOne) {
  const auto [pattern, letter] = GetParam();
  int right = 0;
  const std::uint64_t seeds[] = {21, 22, 23, 24};
  for (std::uint64_t seed : seeds) {
    simulators::FingerSpec spec;
    spec.pattern = pattern;
    spec.seed = seed;
    spec.impression = seed;
    const simulators::SyntheticPrint print = simulators::SyntheticFingerWithTruth(spec);
    PatternResult result;
    TFPImage work(print.image);
    ASSERT_EQ(work.resizeAndPlace(512, 480, 10, 0, 0, 0), 0);  // what the export hands over
    ASSERT_EQ(classifyPatternPcasys(work, result, VQT_SEGMENT_DIR), kPatternDone);
    right += result.patternClass == letter;
    EXPECT_GT(result.confidence, 0.0f);
    EXPECT_LE(result.confidence, 1.0f);
    if (!print.truth.cores.empty()) {
      double nearest = 1e9;
      for (const auto& core : print.truth.cores)
        nearest = std::min(nearest, std::hypot(result.coreX - core.x, result.coreY - (core.y - 10)));
      EXPECT_LT(nearest, 12) << "seed " << seed;
    }
  }
  EXPECT_GE(right, 3) << "pattern " << letter;
}

INSTANTIATE_TEST_SUITE_P(SyntheticMasters, PatternAccuracy,
                         testing::Values(std::pair{simulators::FingerPattern::Arch, 'A'},
                                         std::pair{simulators::FingerPattern::LeftLoop, 'L'},
                                         std::pair{simulators::FingerPattern::RightLoop, 'R'},
                                         std::pair{simulators::FingerPattern::TentedArch, 'T'},
                                         std::pair{simulators::FingerPattern::Whorl, 'W'}));

}  // namespace

namespace {

// The library as a caller loads it: its new exports are there and run on their own files.
TEST(RotatedBoxExports, TheLibraryExportsThem) {
  void* handle = ::dlopen(VQT_SEGMENT_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  for (const char* name : {"Segment_SlapImage", "Segment_SlapImage2", "Segment_Thumbs", "GetCore"})
    EXPECT_NE(::dlsym(handle, name), nullptr) << name;
  const auto getPattern = reinterpret_cast<decltype(&::GetNISTPattern)>(::dlsym(handle, "GetNISTPattern"));
  ASSERT_NE(getPattern, nullptr);
  simulators::FingerSpec spec;
  spec.pattern = simulators::FingerPattern::RightLoop;
  spec.seed = 31;
  const imaging::GreyImage finger = simulators::SyntheticFinger(spec);
  char cls = 0;
  float confidence = 0;
  std::int32_t coreX = 0, coreY = 0;
  EXPECT_EQ(getPattern(finger.pixels.data(), 500, 500, &cls, &confidence, &coreX, &coreY, VQT_SEGMENT_DIR), 0);
  EXPECT_EQ(cls, 'R');
  // Noise has no pattern: nothing is written.
  imaging::GreyImage noise(500, 500);
  std::uint32_t state = 5;
  for (std::uint8_t& p : noise.pixels) {
    state = state * 1664525u + 1013904223u;
    p = static_cast<std::uint8_t>(state >> 24);
  }
  char untouched = 'x';
  EXPECT_EQ(getPattern(noise.pixels.data(), 500, 500, &untouched, &confidence, &coreX, &coreY, VQT_SEGMENT_DIR), -1013);
  EXPECT_EQ(untouched, 'x');
  qvtesting::TempFolder empty;
  EXPECT_EQ(getPattern(finger.pixels.data(), 500, 500, &cls, &confidence, &coreX, &coreY, empty.Path().c_str()), -1014);
  ::dlclose(handle);
}

}  // namespace
