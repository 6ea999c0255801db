#include "scanner_sdk/ParallelKernels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <opencv2/core.hpp>

#include "platform/ProcessorFeatures.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace wx_sdk {

namespace {

constexpr int kLanczosFirst = -3073;  // index of the table's first entry
constexpr int kLanczosLast = 4096;

std::size_t offset(int row, int width) { return static_cast<std::size_t>(row) * static_cast<std::size_t>(width); }

// Small loops run on the calling thread: waking the team costs more than they do. rowWork is the
// pixel operations of one row.
bool worthSharing(int rowWork, int rows) { return int64_t{rowWork} * rows >= 65'536; }

// The loops hand out their rows in shares of this many as threads come free, so a thread held up
// on a busy machine does not hold up the frame.
constexpr int kRowsPerShare = 8;

// body(r) for r = 0 .. rows - 1, on OpenCV's threads where the work is worth sharing. Its pool
// hands the shares to threads as they come free and, unlike a fork-join team, never waits for a
// thread that has not woken yet, which matters on a machine whose cores are busy.
// Under ThreadSanitizer OpenCV runs every loop on the calling thread, these and its own (the table
// look-up, the resize): its pool is not instrumented, so the checker would take its hand-offs for
// races.
#if defined(__SANITIZE_THREAD__)
[[maybe_unused]] const bool kOpenCvOnCallingThread = [] {
  cv::setNumThreads(0);
  return true;
}();
#endif

template <typename Body>
void forRows(int rows, int rowWork, Body body) {
  if (rows < 2 || !worthSharing(rowWork, rows)) {
    for (int r = 0; r < rows; ++r) body(r);
    return;
  }
  cv::parallel_for_(
      cv::Range(0, rows),
      [&](const cv::Range& share) {
        for (int r = share.start; r < share.end; ++r) body(r);
      },
      std::max(1, rows / kRowsPerShare));
}

double lanczos3(double s) {
  if (s == 0.0) return 1.0;
  if (std::fabs(s) >= 3.0) return 0.0;
  double pis = std::numbers::pi * s;
  return 3.0 * std::sin(pis) * std::sin(pis / 3.0) / (pis * pis);
}

struct LanczosTable {
  std::array<double, kLanczosLast - kLanczosFirst + 1> entries{};
  LanczosTable() {
    for (int i = kLanczosFirst; i < 3072; ++i) entries[i - kLanczosFirst] = lanczos3((i + 1) / 1024.0);
  }
  // Past either end the kernel is 0 (a position in -1 .. 0 truncates to 0 and reaches below the
  // table's start).
  double operator[](int index) const {
    return index < kLanczosFirst || index > kLanczosLast ? 0.0 : entries[index - kLanczosFirst];
  }
};

const LanczosTable& lanczosTable() {
  static const LanczosTable table;
  return table;
}

uint8_t clampToByte(double v) {
  int truncated = static_cast<int>(v);
  return static_cast<uint8_t>(truncated < 0 ? 0 : truncated > 255 ? 255 : truncated);
}

// Truncation toward zero of a table position; positions far outside any frame (and NaN) come
// back as `outside`, so that the conversion to int is always defined.
int truncatedPosition(double v, int extent, int outside) {
  if (!(v > -2.0 && v < extent + 2.0)) return outside;
  return static_cast<int>(v);
}

uint8_t bilinearSample(const uint8_t* source, int sourceWidth, int sourceHeight, double x, double y) {
  int ix = truncatedPosition(x, sourceWidth, -1);
  int iy = truncatedPosition(y, sourceHeight, -1);
  if (ix < 0 || ix >= sourceWidth - 1 || iy < 0 || iy >= sourceHeight - 1) return 255;
  double fx = x - ix, fy = y - iy;
  const uint8_t* p = source + static_cast<std::size_t>(iy) * sourceWidth + ix;
  double v =
      (1 - fx) * (1 - fy) * p[0] + fx * (1 - fy) * p[1] + (1 - fx) * fy * p[sourceWidth] + fx * fy * p[sourceWidth + 1];
  return clampToByte(v);
}

// The seven normalised weights of the taps position - 3 .. position + 3 around `v`.
void lanczosWeights(const LanczosTable& table, double v, int position, double weights[7]) {
  double sum = 0.0;
  for (int k = 0; k < 7; ++k) {
    weights[k] = table[static_cast<int>((v - (position - 3 + k)) * 1024.0 + 0.5)];
    sum += weights[k];
  }
  for (int k = 0; k < 7; ++k) weights[k] /= sum;
}

// The weights of a position depend only on its fraction f through u = f x 1024 + 0.5: the taps
// at and right of it read entries floor(u) + 1024 m, those left of it ceil(u) - 1024 m. So every
// set is one of 2 x 1025, worked out once with the very same arithmetic. An eighth weight of 0
// pads each set to the width of the wide loop.
using WeightSet = std::array<double, 8>;
struct LanczosWeightSets {
  std::vector<WeightSet> sets;
  explicit LanczosWeightSets(const LanczosTable& table) : sets(2 * 1025) {
    for (int n = 0; n <= 1024; ++n) {
      for (int fractional = 0; fractional < 2; ++fractional) {
        // A fraction whose u has this floor and is (or is not) a whole number.
        double f = (n + 0.5 * (fractional || n == 0) - 0.5) / 1024.0;
        lanczosWeights(table, f, 0, sets[2 * n + fractional].data());
      }
    }
  }
  // Nothing for a negative fraction (a position in -1 .. 0 truncates to 0).
  const double* find(double v, int position) const {
    double u = (v - position) * 1024.0 + 0.5;
    if (!(u >= 0.5)) return nullptr;
    int n = static_cast<int>(u);
    return sets[2 * n + (u != n ? 1 : 0)].data();
  }
};

const LanczosWeightSets& lanczosWeightSets() {
  static const LanczosWeightSets sets(lanczosTable());
  return sets;
}

uint8_t lanczosSample(const LanczosTable& table, const LanczosWeightSets& sets, const uint8_t* source, int sourceWidth,
                      int sourceHeight, double x, double y) {
  int ix = truncatedPosition(x, sourceWidth, -1);
  int iy = truncatedPosition(y, sourceHeight, -1);
  if (ix < 0 || ix > sourceWidth || iy < 0 || iy > sourceHeight) return 255;
  double directX[7], directY[7];
  const double* wx = sets.find(x, ix);
  const double* wy = sets.find(y, iy);
  if (wx == nullptr) lanczosWeights(table, x, ix, directX), wx = directX;
  if (wy == nullptr) lanczosWeights(table, y, iy, directY), wy = directY;
  double v = 0.0;
  bool inside = ix >= 3 && ix + 3 <= sourceWidth - 1 && iy >= 3 && iy + 3 <= sourceHeight - 1;
  for (int j = 0; j < 7; ++j) {
    int row = iy - 3 + j;
    double rowSum = 0.0;
    if (inside) {
      const uint8_t* p = source + static_cast<std::size_t>(row) * sourceWidth + (ix - 3);
      for (int k = 0; k < 7; ++k) rowSum += wx[k] * p[k];
    } else {
      bool rowInside = row >= 0 && row <= sourceHeight - 1;
      for (int k = 0; k < 7; ++k) {
        int column = ix - 3 + k;
        bool tapInside = rowInside && column >= 0 && column <= sourceWidth - 1;
        rowSum += wx[k] * (tapInside ? source[static_cast<std::size_t>(row) * sourceWidth + column] : 255);
      }
    }
    v += wy[j] * rowSum;
  }
  return clampToByte(v);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define WX_WIDE_LOOPS 1
#define WX_WIDE __attribute__((target("avx2")))

// The 7 x 7 sum at a position whose taps all lie inside and whose seven rows can each be read
// eight bytes wide from `corner` (the top-left tap). Lane j of the row sums is row j: each lane
// adds its seven products in lanczosSample's order, then the weighted rows are added one by one
// as there, so the sum is the same to the last bit.
WX_WIDE inline double lanczosInside(const uint8_t* corner, int width, const double* wx, const double* wy) {
  const __m128i zero = _mm_setzero_si128();
  __m128i r[8];
  for (int j = 0; j < 7; ++j) r[j] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(corner + offset(j, width)));
  r[7] = zero;
  // The 8 x 8 bytes transposed: columns[m] holds tap column 2m, then 2m + 1, rows 0 .. 7 each.
  __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
  __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
  __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
  const __m128i columns[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                              _mm_unpackhi_epi32(b1, b3)};
  __m256d upper = _mm256_setzero_pd(), lower = _mm256_setzero_pd();  // rows 0 .. 3 and 4 .. 7
  for (int k = 0; k < 7; ++k) {
    __m128i column = k % 2 == 0 ? columns[k / 2] : _mm_srli_si128(columns[k / 2], 8);
    __m256d weight = _mm256_set1_pd(wx[k]);
    upper = _mm256_add_pd(upper, _mm256_mul_pd(weight, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(column))));
    lower =
        _mm256_add_pd(lower, _mm256_mul_pd(weight, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(column, 4)))));
  }
  upper = _mm256_mul_pd(_mm256_loadu_pd(wy), upper);
  lower = _mm256_mul_pd(_mm256_loadu_pd(wy + 4), lower);
  alignas(32) double weighted[8];
  _mm256_store_pd(weighted, upper);
  _mm256_store_pd(weighted + 4, lower);
  double v = 0.0;
  for (int j = 0; j < 7; ++j) v += weighted[j];
  return v;
}

// One destination row of the Lanczos remap: positions whose taps all lie well inside take the
// transposed sum, the others lanczosSample.
WX_WIDE void lanczosRowWide(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* destination, int width,
                            const float* x, const float* y) {
  const LanczosTable& table = lanczosTable();
  const LanczosWeightSets& sets = lanczosWeightSets();
  for (int c = 0; c < width; ++c) {
    double xv = x[c], yv = y[c];
    int ix = truncatedPosition(xv, sourceWidth, -1);
    int iy = truncatedPosition(yv, sourceHeight, -1);
    if (ix >= 3 && ix + 4 < sourceWidth && iy >= 3 && iy + 3 < sourceHeight) {
      const double* wx = sets.find(xv, ix);
      const double* wy = sets.find(yv, iy);
      if (wx != nullptr && wy != nullptr) {
        destination[c] =
            clampToByte(lanczosInside(source + offset(iy - 3, sourceWidth) + (ix - 3), sourceWidth, wx, wy));
        continue;
      }
    }
    destination[c] = lanczosSample(table, sets, source, sourceWidth, sourceHeight, xv, yv);
  }
}
#endif

std::atomic<bool> wideWanted{true};

bool wideLoops() {
#ifdef WX_WIDE_LOOPS
  return platform::processorHasAvx2() && wideWanted.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

// p x multiplier / reference, between 0 and the maximum; a reference below 1 counts as 1.
// Both operands are exact in double (far below 2^53), so the truncated quotient is the integer
// quotient; clamping before the truncation gives the same byte, and the loops vectorise.
inline uint8_t flatPixel(uint8_t p, double multiplier, int32_t reference, double maximum) {
  double v = static_cast<double>(p) * multiplier / static_cast<double>(reference > 1 ? reference : 1);
  return static_cast<uint8_t>(static_cast<int32_t>(v < 0.0 ? 0.0 : v > maximum ? maximum : v));
}

inline int byteMaximum(int limit) { return std::clamp(limit, 0, 255); }

}  // namespace

double lanczosTableEntry(int index) { return lanczosTable()[index]; }

void useWideLoops(bool use) { wideWanted.store(use, std::memory_order_relaxed); }

void remapBilinear(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* destination, int destinationWidth,
                   int destinationHeight, const float* x, const float* y) {
  forRows(destinationHeight, destinationWidth, [&](int r) {
    std::size_t row = offset(r, destinationWidth);
    for (int c = 0; c < destinationWidth; ++c) {
      destination[row + c] = bilinearSample(source, sourceWidth, sourceHeight, x[row + c], y[row + c]);
    }
  });
}

void remapLanczos(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* destination, int destinationWidth,
                  int destinationHeight, const float* x, const float* y) {
  const int rowWork = 49 * destinationWidth;
#ifdef WX_WIDE_LOOPS
  if (wideLoops()) {
    forRows(destinationHeight, rowWork, [&](int r) {
      std::size_t start = offset(r, destinationWidth);
      lanczosRowWide(source, sourceWidth, sourceHeight, destination + start, destinationWidth, x + start, y + start);
    });
    return;
  }
#endif
  const LanczosTable& table = lanczosTable();
  const LanczosWeightSets& sets = lanczosWeightSets();
  forRows(destinationHeight, rowWork, [&](int r) {
    std::size_t row = offset(r, destinationWidth);
    for (int c = 0; c < destinationWidth; ++c) {
      destination[row + c] = lanczosSample(table, sets, source, sourceWidth, sourceHeight, x[row + c], y[row + c]);
    }
  });
}

void cubicPositions(CubicPositions& positions, float scale, int sourceWidth, int outputWidth) {
  for (auto* table : {&positions.left, &positions.centre, &positions.right, &positions.farRight}) {
    table->resize(static_cast<std::size_t>(outputWidth));
  }
  positions.fraction.resize(static_cast<std::size_t>(outputWidth));
  int last = sourceWidth - 1;
  for (int i = 0; i < outputWidth; ++i) {
    float x = static_cast<float>(i) * scale;
    if (!(x >= 0.0f)) x = 0.0f;
    if (x > static_cast<float>(sourceWidth)) x = static_cast<float>(sourceWidth);
    int ix = static_cast<int>(x);
    positions.left[i] = std::clamp(ix - 1, 0, last);
    positions.centre[i] = std::clamp(ix, 0, last);
    positions.right[i] = std::clamp(ix + 1, 0, last);
    positions.farRight[i] = std::clamp(ix + 2, 0, last);
    positions.fraction[i] = x - static_cast<float>(ix);
  }
}

void cubicRows(const CubicPositions& positions, const uint8_t* source, uint8_t* destination, int sourceWidth,
               int destinationWidth, int rows) {
  forRows(rows, destinationWidth, [&](int r) {
    const uint8_t* in = source + offset(r, sourceWidth);
    uint8_t* out = destination + offset(r, destinationWidth);
    const int32_t *left = positions.left.data(), *centre = positions.centre.data();
    const int32_t *right = positions.right.data(), *farRight = positions.farRight.data();
    const float* fraction = positions.fraction.data();
    for (int i = 0; i < destinationWidth; ++i) {
      int pm = in[left[i]], p0 = in[centre[i]];
      int p1 = in[right[i]], p2 = in[farRight[i]];
      int a = p2 - p1 - pm + p0, b = 2 * (pm - p0) + p1 - p2, c = p1 - pm;
      double t = fraction[i];
      out[i] = clampToByte(((a * t + b) * t + c) * t + p0);
    }
  });
}

void countBelow250(int64_t& count, int64_t& sum, const uint8_t* image, int width, int height) {
  // Each sampled row adds its own totals into the shared ones: exact, and no lock per pixel.
  std::atomic<int64_t> n{0}, s{0};
  forRows((height + 3) / 4, width / 16, [&](int i) {
    const uint8_t* row = image + offset(4 * i, width);
    int64_t rowCount = 0, rowSum = 0;
    for (int c = 0; c < width; c += 4) {
      if (row[c] < 250) {
        rowSum += row[c];
        ++rowCount;
      }
    }
    n += rowCount;
    s += rowSum;
  });
  count += n;
  sum += s;
}

void applyCurve(const uint8_t curve[256], uint8_t* image, int width, int height) {
  // OpenCV's table look-up shares the rows among its own threads.
  cv::Mat pixels(height, width, CV_8UC1, image);
  cv::LUT(pixels, cv::Mat(1, 256, CV_8UC1, const_cast<uint8_t*>(curve)), pixels);
}

void flatField0(int limit, uint8_t* image, const int32_t* reference, int width, int height, int referenceWidth,
                int referenceHeight, int level) {
  int maximum = byteMaximum(limit);
  int pairs = referenceWidth > 4 ? (referenceWidth - 5) / 4 + 1 : 0;
  int steps = referenceHeight >= 2 ? (referenceHeight - 2) / 4 + 1 : 0;
  forRows(steps, 2 * width, [&](int step) {
    for (int half = 0; half < 2 && 2 * step + half < height; ++half) {
      uint8_t* row = image + offset(2 * step + half, width);
      const int32_t* ref = reference + offset(4 * step + half, referenceWidth);
      for (int c = 0; c < std::min(width, 2); ++c) row[c] = flatPixel(row[c], level, ref[0], maximum);
      for (int k = 1; k <= pairs && 2 * k < width; ++k) {
        row[2 * k] = flatPixel(row[2 * k], level, ref[4 * k - 2], maximum);
        if (2 * k + 1 < width) row[2 * k + 1] = flatPixel(row[2 * k + 1], level, ref[4 * k - 1], maximum);
      }
    }
  });
}

void flatField0Half(uint8_t* image, const int32_t* reference, int width, int height, int referenceWidth, int level) {
  forRows(height, width, [&](int r) {
    uint8_t* row = image + offset(r, width);
    const int32_t* ref = reference + offset(2 * r, referenceWidth);
#pragma omp simd
    for (int c = 0; c < width; ++c) row[c] = flatPixel(row[c], level, ref[2 * c], 255);
  });
}

void flatField1(int limit, uint8_t* image, const int32_t* reference, int width, int height, int referenceWidth,
                int level) {
  int maximum = byteMaximum(limit);
  forRows(height, width, [&](int r) {
    uint8_t* row = image + offset(r, width);
    const int32_t* ref = reference + offset(r, referenceWidth);
#pragma omp simd
    for (int c = 0; c < width; ++c) row[c] = flatPixel(row[c], level, ref[c], maximum);
  });
}

void flatFieldRoll(int limit, uint8_t* image, const int32_t* reference, int width, int height, int referenceWidth,
                   int xOffset, int yOffset) {
  int maximum = byteMaximum(limit);
  forRows(height, width, [&](int r) {
    uint8_t* row = image + offset(r, width);
    const int32_t* ref = reference + offset(yOffset + r, referenceWidth) + xOffset;
#pragma omp simd
    for (int c = 0; c < width; ++c) row[c] = flatPixel(row[c], limit, ref[c], maximum);
  });
}

void flatField3(uint8_t* image, const int32_t* reference, int width, int height, int referenceWidth, int xOffset,
                int yOffset, int level) {
  forRows(height, width, [&](int r) {
    uint8_t* row = image + offset(r, width);
    const int32_t* ref = reference + offset(yOffset + 2 * r, referenceWidth) + xOffset;
#pragma omp simd
    for (int c = 0; c < width; ++c) row[c] = flatPixel(row[c], level, ref[2 * c], 255);
  });
}

void mean3x3(const uint8_t* source, int32_t* destination, int width, int height) {
  // Integer division of a non-negative sum truncates exactly as the floating-point quotient does.
  forRows(height - 2, 9 * width, [&](int i) {
    const int r = i + 1;
    const uint8_t* above = source + offset(r - 1, width);
    const uint8_t* here = above + width;
    const uint8_t* below = here + width;
    int32_t* out = destination + offset(r, width);
    // Each column's sum is worked out once and serves the three windows that hold it.
    int32_t left = above[0] + here[0] + below[0];
    int32_t middle = above[1] + here[1] + below[1];
    out[0] = (left + middle) / 6;
    for (int c = 1; c < width - 1; ++c) {
      const int32_t right = above[c + 1] + here[c + 1] + below[c + 1];
      out[c] = (left + middle + right) / 9;
      left = middle;
      middle = right;
    }
    out[width - 1] = (left + middle) / 6;
  });
}

}  // namespace wx_sdk
