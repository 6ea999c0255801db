// The row kernels: their numbers at the edges, and the same bytes whatever the thread count.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <opencv2/core.hpp>
#include <vector>

#include "scanner_sdk/ParallelKernels.h"

namespace wx_sdk {
namespace {

// A frame with structure in both directions and every grey level.
std::vector<uint8_t> patternFrame(int width, int height) {
  std::vector<uint8_t> frame(static_cast<std::size_t>(width) * height);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c)
      frame[static_cast<std::size_t>(r) * width + c] = static_cast<uint8_t>((r * 7 + c * 13 + r * c) % 256);
  }
  return frame;
}

// Tables that wander around the frame and out of it.
void wavyTables(int width, int height, int sourceWidth, int sourceHeight, std::vector<float>& x,
                std::vector<float>& y) {
  x.resize(static_cast<std::size_t>(width) * height);
  y.resize(x.size());
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      std::size_t i = static_cast<std::size_t>(r) * width + c;
      x[i] = static_cast<float>(-4.0 + c * (sourceWidth + 8.0) / width + 3.0 * std::sin(r * 0.1));
      y[i] = static_cast<float>(-4.0 + r * (sourceHeight + 8.0) / height + 2.5 * std::cos(c * 0.07));
    }
  }
}

TEST(ParallelKernels, SameBytesWithOneAndEightThreads) {
  // Large enough that every kernel shares its rows; odd so that the shares are uneven.
  constexpr int kW = 331, kH = 203;
  const std::vector<uint8_t> frame = patternFrame(kW, kH);
  std::vector<int32_t> reference(static_cast<std::size_t>(2 * kW) * (2 * kH));
  for (std::size_t i = 0; i < reference.size(); ++i) reference[i] = static_cast<int32_t>(90 + (i * 37) % 160);
  std::vector<float> x, y;
  wavyTables(kW, kH, kW, kH, x, y);
  uint8_t curve[256];
  for (int v = 0; v < 256; ++v) curve[v] = static_cast<uint8_t>(255 - v);

  // Each kernel writes its result into `out` from the same inputs.
  using Run = std::function<void(std::vector<uint8_t> & out)>;
  struct {
    const char* name;
    Run run;
  } const kernels[] = {
      {"remapBilinear",
       [&](auto& out) { remapBilinear(frame.data(), kW, kH, out.data(), kW, kH, x.data(), y.data()); }},
      {"remapLanczos", [&](auto& out) { remapLanczos(frame.data(), kW, kH, out.data(), kW, kH, x.data(), y.data()); }},
      {"cubicRows",
       [&](auto& out) {
         CubicPositions positions;
         cubicPositions(positions, 0.77f, kW, kW);
         cubicRows(positions, frame.data(), out.data(), kW, kW, kH);
       }},
      {"applyCurve", [&](auto& out) { out = frame, applyCurve(curve, out.data(), kW, kH); }},
      {"flatField0",
       [&](auto& out) {
         out = frame;
         flatField0(200, out.data(), reference.data(), kW, kH, 2 * kW, 2 * kH, 200);
       }},
      {"flatField0Half",
       [&](auto& out) { out = frame, flatField0Half(out.data(), reference.data(), kW, kH, 2 * kW, 180); }},
      {"flatField1",
       [&](auto& out) { out = frame, flatField1(230, out.data(), reference.data(), kW, kH, 2 * kW, 230); }},
      {"flatFieldRoll",
       [&](auto& out) { out = frame, flatFieldRoll(210, out.data(), reference.data(), kW, kH, 2 * kW, 5, 9); }},
      {"flatField3",
       [&](auto& out) { out = frame, flatField3(out.data(), reference.data(), kW, kH, 2 * kW, 1, 1, 190); }},
      {"mean3x3",
       [&](auto& out) {
         std::vector<int32_t> mean(frame.size(), -1);
         mean3x3(frame.data(), mean.data(), kW, kH);
         for (std::size_t i = 0; i < mean.size(); ++i) out[i] = static_cast<uint8_t>(mean[i]);
       }},
      {"countBelow250",
       [&](auto& out) {
         int64_t count = 0, sum = 0;
         countBelow250(count, sum, frame.data(), kW, kH);
         out.assign(frame.size(), 0);
         std::memcpy(out.data(), &count, sizeof count);
         std::memcpy(out.data() + sizeof count, &sum, sizeof sum);
       }},
  };
  int before = cv::getNumThreads();
  for (const auto& kernel : kernels) {
    SCOPED_TRACE(kernel.name);
    std::vector<uint8_t> one(frame.size(), 0), eight(frame.size(), 0);
    cv::setNumThreads(1);
    kernel.run(one);
    cv::setNumThreads(8);
    kernel.run(eight);
    EXPECT_EQ(one, eight);
    EXPECT_NE(one, std::vector<uint8_t>(frame.size(), 0));  // the kernel did write
  }
  cv::setNumThreads(before);
}

TEST(ParallelKernels, BilinearInterpolatesUpToTheSecondLastColumnAndRow) {
  constexpr int kW = 6, kH = 4;
  std::vector<uint8_t> frame(kW * kH);
  for (int r = 0; r < kH; ++r) {
    for (int c = 0; c < kW; ++c) frame[r * kW + c] = static_cast<uint8_t>(10 * c + 60 * r);
  }
  struct {
    float x, y;
    int expected;
  } const cases[] = {
      {4.5f, 0.0f, 45},    // ix = width - 2: interpolates
      {4.99f, 1.0f, 109},  // 49.9 + 60, truncated
      {5.0f, 0.0f, 255},   // ix = width - 1
      {1.0f, 2.5f, 160},   // iy = height - 2
      {1.0f, 3.0f, 255},   // iy = height - 1
      {-0.5f, 0.0f, 0},    // truncation toward zero keeps -0.5 at column 0: 1.5 x 0 - 0.5 x 10 clamps to 0
      {-1.0f, 0.0f, 255}, {2.25f, 1.5f, 112},  // 22.5 + 90
      {NAN, 1.0f, 255},   {1e30f, 1.0f, 255},
  };
  for (const auto& test : cases) {
    uint8_t out = 0;
    remapBilinear(frame.data(), kW, kH, &out, 1, 1, &test.x, &test.y);
    EXPECT_EQ(out, test.expected) << test.x << ", " << test.y;
  }
}

double lanczos3(double s) {
  if (s == 0) return 1;
  if (std::fabs(s) >= 3) return 0;
  return 3 * std::sin(std::numbers::pi * s) * std::sin(std::numbers::pi * s / 3) /
         (std::numbers::pi * s * std::numbers::pi * s);
}

TEST(ParallelKernels, LanczosAtAnIntegerPositionUsesTheShiftedTableEntries) {
  // At x = 5.0 the seven taps 2 .. 8 read entries 3072, 2048, 1024, 0, -1023, -2047, -3071.
  const int entries[7] = {3072, 2048, 1024, 0, -1023, -2047, -3071};
  double weights[7], sum = 0;
  for (int k = 0; k < 7; ++k) {
    double expected = entries[k] >= 3072 ? 0.0 : lanczos3((entries[k] + 1) / 1024.0);
    EXPECT_DOUBLE_EQ(lanczosTableEntry(entries[k]), expected) << entries[k];
    weights[k] = expected;
    sum += expected;
  }
  EXPECT_EQ(lanczosTableEntry(3072), 0.0);
  EXPECT_EQ(lanczosTableEntry(-1), 1.0);
  EXPECT_NE(weights[4], 0.0);  // a neighbour keeps a little weight
  // One row of a 16-row image that is constant down its columns: the vertical weights sum to one.
  constexpr int kW = 12, kH = 16;
  std::vector<uint8_t> frame(kW * kH);
  for (int r = 0; r < kH; ++r) {
    for (int c = 0; c < kW; ++c) frame[r * kW + c] = static_cast<uint8_t>(c % 2 == 0 ? 40 : 240);
  }
  double v = 0;
  for (int k = 0; k < 7; ++k) v += weights[k] / sum * frame[2 + k];
  float x = 5.0f, y = 8.0f;
  uint8_t out = 0;
  remapLanczos(frame.data(), kW, kH, &out, 1, 1, &x, &y);
  EXPECT_EQ(out, static_cast<int>(v));
  EXPECT_NEAR(out, frame[5], 2);
  EXPECT_NE(out, frame[5]);
  // Outside the frame: past the width, and the taps beyond the border count as white.
  struct {
    float x, y;
    bool white;
  } const outside[] = {{13.0f, 8.0f, true}, {-1.0f, 8.0f, true}, {5.0f, 17.0f, true}, {12.0f, 8.0f, false}};
  for (const auto& test : outside) {
    remapLanczos(frame.data(), kW, kH, &out, 1, 1, &test.x, &test.y);
    if (test.white) {
      EXPECT_EQ(out, 255) << test.x << ", " << test.y;
    } else {
      EXPECT_GT(out, 200) << "the white taps past the edge pull up the dark column";
    }
  }
}

// The interpolation written out tap by tap from the kernel's definition.
int lanczosByHand(const std::vector<uint8_t>& frame, int width, int height, float xf, float yf) {
  double x = xf, y = yf;
  int ix = static_cast<int>(x), iy = static_cast<int>(y);
  auto weights = [](double v, int at, double w[7]) {
    double sum = 0;
    for (int k = 0; k < 7; ++k) {
      int entry = static_cast<int>((v - (at - 3 + k)) * 1024.0 + 0.5);
      w[k] = entry >= 3072 || entry < -3073 ? 0.0 : lanczos3((entry + 1) / 1024.0);
      sum += w[k];
    }
    for (int k = 0; k < 7; ++k) w[k] /= sum;
  };
  double wx[7], wy[7], v = 0;
  weights(x, ix, wx);
  weights(y, iy, wy);
  for (int j = 0; j < 7; ++j) {
    double row = 0;
    for (int k = 0; k < 7; ++k) {
      int r = iy - 3 + j, c = ix - 3 + k;
      row += wx[k] * (r < 0 || r >= height || c < 0 || c >= width ? 255 : frame[r * width + c]);
    }
    v += wy[j] * row;
  }
  return std::clamp(static_cast<int>(v), 0, 255);
}

TEST(ParallelKernels, LanczosMatchesTheTapByTapDefinition) {
  constexpr int kW = 40, kH = 30;
  const std::vector<uint8_t> frame = patternFrame(kW, kH);
  std::vector<float> x, y;
  // Fractions of every kind: whole-number and half-step multiples of 1/1024, arbitrary ones, the
  // edges of the frame and positions just left of column 0.
  for (int i = 0; i <= 2048; i += 7) x.push_back(6.0f + static_cast<float>(i) / 2048.0f);
  for (float v : {0.0f, 0.3f, 2.9999f, 36.5f, 38.75f, 39.2f, 39.99f, -0.25f, -0.999f}) x.push_back(v);
  for (std::size_t i = 0; i < x.size(); ++i)
    y.push_back(i % 3 == 0 ? 12.0f + static_cast<float>(i) / 97.0f : x[i] * 0.7f);
  std::vector<uint8_t> out(x.size());
  remapLanczos(frame.data(), kW, kH, out.data(), static_cast<int>(x.size()), 1, x.data(), y.data());
  for (std::size_t i = 0; i < x.size(); ++i)
    EXPECT_EQ(out[i], lanczosByHand(frame, kW, kH, x[i], y[i])) << x[i] << ", " << y[i];
}

// The AVX2 loop against the plain one: tables that wander in and out of a frame with every grey
// level, and a white frame whose normalised weights sit right at the truncation to 254 or 255.
TEST(ParallelKernels, LanczosWideAndPlainLoopsGiveTheSameBytes) {
  constexpr int kW = 97, kH = 61;
  std::vector<float> x, y;
  wavyTables(kW, kH, kW, kH, x, y);
  for (const std::vector<uint8_t>& frame : {patternFrame(kW, kH), std::vector<uint8_t>(kW * kH, 255)}) {
    std::vector<uint8_t> plain(frame.size()), wide(frame.size());
    useWideLoops(false);
    remapLanczos(frame.data(), kW, kH, plain.data(), kW, kH, x.data(), y.data());
    useWideLoops(true);
    remapLanczos(frame.data(), kW, kH, wide.data(), kW, kH, x.data(), y.data());
    EXPECT_EQ(plain, wide);
  }
}

TEST(ParallelKernels, CubicRowsKeepAConstantAndHitTheSamples) {
  std::vector<uint8_t> row(9, 100), out(40);
  const float fractions[] = {0.0f, 0.1f, 0.25f, 0.5f, 0.9f};
  for (float f : fractions) {
    CubicPositions positions;
    cubicPositions(positions, 1.0f, 9, 9);
    for (float& t : positions.fraction) t = f;
    cubicRows(positions, row.data(), out.data(), 9, 9, 1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], 100) << f << " " << i;
  }
  // At scale 1 every output column lands on its sample; at 0.5 the even ones do.
  const std::vector<uint8_t> ramp = {0, 30, 90, 20, 255, 7, 100, 180};
  CubicPositions positions;
  cubicPositions(positions, 0.5f, 8, 16);
  EXPECT_EQ(positions.left[0], 0);
  EXPECT_EQ(positions.farRight[15], 7);
  EXPECT_FLOAT_EQ(positions.fraction[3], 0.5f);
  cubicRows(positions, ramp.data(), out.data(), 8, 16, 1);
  for (int i = 0; i < 16; i += 2) EXPECT_EQ(out[i], ramp[i / 2]) << i;
  // Positions beyond the row stay inside it.
  cubicPositions(positions, 3.0f, 8, 16);
  for (int i = 0; i < 16; ++i) EXPECT_LE(positions.centre[i], 7);
  cubicRows(positions, ramp.data(), out.data(), 8, 16, 1);
}

TEST(ParallelKernels, FlatFieldNumbers) {
  struct {
    uint8_t pixel;
    int32_t reference;
    int limit, level;
    int expected;
  } const cases[] = {
      {128, 200, 220, 220, 140}, {128, 100, 220, 220, 220},  // limited
      {128, 0, 220, 220, 220},                               // a zero reference never divides
      {0, 0, 220, 220, 0},       {128, -5, 255, 0, 0},       // level 0 scales to black
      {200, 100, 300, 300, 255},                             // a limit above 255 still fits a byte
  };
  for (const auto& test : cases) {
    uint8_t pixel = test.pixel;
    flatField1(test.limit, &pixel, &test.reference, 1, 1, 1, test.level);
    EXPECT_EQ(pixel, test.expected) << int(test.pixel) << " " << test.reference << " " << test.level;
  }
}

TEST(ParallelKernels, FlatFieldGeometries) {
  // The reference is 200 everywhere but at one entry (100): with pixels of 100 and level 200 only
  // the pixels that use that entry become 200.
  constexpr int kRefW = 12, kRefH = 8, kW = 6, kH = 4;
  using Run = std::function<void(uint8_t*, const int32_t*)>;
  const Run half = [](uint8_t* image, const int32_t* reference) {
    flatField0(255, image, reference, kW, kH, kRefW, kRefH, 200);
  };
  const Run halfOfFour = [](uint8_t* image, const int32_t* reference) {
    flatField0Half(image, reference, kW, kH, kRefW, 200);
  };
  const Run binned = [](uint8_t* image, const int32_t* reference) {
    flatField3(image, reference, 5, 3, kRefW, 1, 2, 200);
  };
  const Run window = [](uint8_t* image, const int32_t* reference) {
    flatFieldRoll(200, image, reference, kW, kH, kRefW, 3, 4);
  };
  struct {
    const char* name;
    const Run& run;
    int width, refRow, refColumn;
    std::vector<std::pair<int, int>> pixels;  // (row, column) of the pixels that use the entry
  } const cases[] = {
      {"pairs: columns 0 and 1", half, kW, 0, 0, {{0, 0}, {0, 1}}},
      {"pairs: column 4k - 2", half, kW, 1, 6, {{1, 4}}},
      {"pairs: column 4k - 1", half, kW, 4, 3, {{2, 3}}},
      {"pairs: the last rows", half, kW, 5, 7, {{3, 5}}},
      {"pairs: unused rows", half, kW, 2, 2, {}},
      {"every second entry", halfOfFour, kW, 6, 10, {{3, 5}}},
      {"every second entry: odd ones unused", halfOfFour, kW, 1, 1, {}},
      {"binned from an origin", binned, 5, 6, 7, {{2, 3}}},
      {"window at an origin", window, kW, 5, 4, {{1, 1}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<int32_t> reference(kRefW * kRefH, 200);
    reference[test.refRow * kRefW + test.refColumn] = 100;
    std::vector<uint8_t> image(kW * kH, 100);
    test.run(image.data(), reference.data());
    for (int r = 0; r < kH; ++r) {
      for (int c = 0; c < test.width; ++c) {
        bool uses = std::find(test.pixels.begin(), test.pixels.end(), std::pair{r, c}) != test.pixels.end();
        EXPECT_EQ(image[r * test.width + c], uses ? 200 : 100) << r << "," << c;
      }
    }
  }
}

TEST(ParallelKernels, CountBelow250VisitsEveryFourthRowAndColumn) {
  constexpr int kW = 9, kH = 9;
  std::vector<uint8_t> image(kW * kH, 10);  // off the grid: ignored
  for (int r = 0; r < kH; r += 4) {
    for (int c = 0; c < kW; c += 4) image[r * kW + c] = 100;
  }
  image[0] = 250;  // on the grid but not below 250
  image[4 * kW + 8] = 249;
  int64_t count = 0, sum = 0;
  countBelow250(count, sum, image.data(), kW, kH);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(sum, 7 * 100 + 249);
}

TEST(ParallelKernels, Mean3x3OfAConstantIsTheConstant) {
  constexpr int kW = 7, kH = 5;
  std::vector<uint8_t> image(kW * kH, 77);
  std::vector<int32_t> out(kW * kH, -1);
  mean3x3(image.data(), out.data(), kW, kH);
  for (int r = 0; r < kH; ++r) {
    for (int c = 0; c < kW; ++c) EXPECT_EQ(out[r * kW + c], r == 0 || r == kH - 1 ? -1 : 77) << r << "," << c;
  }
}

}  // namespace
}  // namespace wx_sdk
