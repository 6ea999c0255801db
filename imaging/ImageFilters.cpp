#include "imaging/ImageFilters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/ProcessorFeatures.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imaging {
namespace {

// The one box mean: rowAt(y) gives row y's pixels, which are replaced by their window means.
// The running totals of a row are kept in `Total`, whose wrapped differences give each window's
// sum exactly as `Sum`.
template <class Total, class Sum, class RowAt>
void BoxMeanOf(int width, int height, RowAt rowAt, int radius) {
  // Rows y - radius - 1 .. y + radius are alive at once; no more than the image has.
  const int ring = static_cast<int>(std::min<long long>(2LL * radius + 2, height));
  std::vector<std::uint8_t> saved(static_cast<std::size_t>(ring) * width);
  std::vector<std::int32_t> columns(static_cast<std::size_t>(width), 0);
  // The window's width at each column, cut at the border.
  std::vector<double> widths(static_cast<std::size_t>(width));
  std::vector<Sum> sums(static_cast<std::size_t>(width));
  std::vector<Total> totals(static_cast<std::size_t>(width) + 1, 0);
  for (int x = 0; x < width; ++x)
    widths[x] = static_cast<double>(std::min<long long>(width - 1, static_cast<long long>(x) + radius) -
                                    std::max<long long>(0, static_cast<long long>(x) - radius) + 1);
  auto slot = [&](int row) { return saved.data() + static_cast<std::size_t>(row % ring) * width; };
  int added = -1;
  for (int y = 0; y < height; ++y) {
    const int last = static_cast<int>(std::min<long long>(height - 1, static_cast<long long>(y) + radius));
    while (added < last) {
      ++added;
      std::uint8_t* copy = slot(added);
      std::memcpy(copy, rowAt(added), static_cast<std::size_t>(width));
      for (int x = 0; x < width; ++x) columns[x] += copy[x];
    }
    const long long leaving = static_cast<long long>(y) - radius - 1;
    if (leaving >= 0) {
      const std::uint8_t* copy = slot(static_cast<int>(leaving));
      for (int x = 0; x < width; ++x) columns[x] -= copy[x];
    }
    const long long first = std::max<long long>(0, static_cast<long long>(y) - radius);
    const double rows_inside = static_cast<double>(last - first + 1);
    // The window sums from the running totals of the column sums, then the quotients side by
    // side. Sums and counts are exact doubles; a quotient that is not whole lies at least
    // 1 / count below the next integer, far more than the rounding of a quotient of at most 255,
    // so it truncates to the exact one.
    if constexpr (std::is_same_v<Total, std::uint32_t>) {
      runningTotals(columns.data(), width, totals.data());
    } else {
      Total total = 0;
      for (int x = 0; x < width; ++x) totals[x + 1] = total += static_cast<Total>(columns[x]);
    }
    windowSumsOfRow(totals.data(), width, radius, sums.data());
    std::uint8_t* out = rowAt(y);
    for (int x = 0; x < width; ++x)
      out[x] = static_cast<std::uint8_t>(static_cast<double>(sums[x]) / (rows_inside * widths[x]));
  }
}

template <class RowAt>
void BoxMean(int width, int height, RowAt rowAt, int radius) {
  if (width < 1 || height < 1 || radius < 0) return;
  // A window's sum fits an int where the largest window holds fewer than 2^31 / 255 pixels; then
  // 32-bit totals, wrapping, still give it exactly, and the row runs on twice as many lanes.
  const long long side = 2LL * radius + 1;
  const long long most = std::min<long long>(side, width) * std::min<long long>(side, height) * 255;
  if (most < (1LL << 31))
    BoxMeanOf<std::uint32_t, std::int32_t>(width, height, rowAt, radius);
  else
    BoxMeanOf<unsigned long long, long long>(width, height, rowAt, radius);
}

}  // namespace

void runningTotals(const std::int32_t* values, int count, std::uint32_t* totals) {
  totals[0] = 0;
  int i = 0;
#if defined(__SSE2__)
  // Eight at a time: the totals within each four by two shifted additions, the second four's
  // raised by the first four's, and only then the carry of all before them, so that each eight
  // wait for the last eight's carry by one addition.
  const auto withinFour = [](__m128i v) {
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    return _mm_add_epi32(v, _mm_slli_si128(v, 8));
  };
  __m128i carry = _mm_setzero_si128();
  for (; i + 8 <= count; i += 8) {
    const __m128i first = withinFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)));
    __m128i second = withinFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 4)));
    second = _mm_add_epi32(second, _mm_shuffle_epi32(first, _MM_SHUFFLE(3, 3, 3, 3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(totals + i + 1), _mm_add_epi32(first, carry));
    second = _mm_add_epi32(second, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(totals + i + 5), second);
    carry = _mm_shuffle_epi32(second, _MM_SHUFFLE(3, 3, 3, 3));
  }
#endif
  for (; i < count; ++i) totals[i + 1] = totals[i] + static_cast<std::uint32_t>(values[i]);
}

void meanFilter3x3(int width, int height, RowImage& image) { boxMeanFilter(width, height, image, 1); }

PLATFORM_AVX2_CLONES void boxMeanFilterFlat(int width, int height, std::uint8_t* pixels, int radius) {
  BoxMean(
      width, height, [&](int y) { return pixels + static_cast<std::size_t>(y) * width; }, radius);
}

PLATFORM_AVX2_CLONES void boxMeanFilter(int width, int height, RowImage& image, int radius) {
  BoxMean(
      width, height, [&](int y) { return image[y]; }, radius);
}

void copyRowImage(int rowBytes, int rowCount, const RowImage& source, RowImage& destination) {
  for (int y = 0; y < rowCount; ++y) std::memcpy(destination[y], source[y], static_cast<std::size_t>(rowBytes));
}

PLATFORM_AVX2_CLONES void localContrastStretch(int width, int height, const RowImage& image, RowImage& mean,
                                               int radius) {
  if (width < 1 || height < 1) return;
  // D is the box mean of |mean - image| over the same window.
  const auto deviation = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      deviation[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(std::abs(mean[y][x] - image[y][x]));
  boxMeanFilterFlat(width, height, deviation.get(), radius);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int d = deviation[static_cast<std::size_t>(y) * width + x];
      const int m = mean[y][x], g = image[y][x];
      const int lo = d > m ? 0 : m - d;
      const int hi = std::min(255, m + d);
      int out;
      if (hi == lo)
        out = g;
      else if (g <= lo)
        out = 0;
      else if (g >= hi)
        out = 255;
      else
        out = (g - lo) * 255 / (hi - lo);
      mean[y][x] = static_cast<std::uint8_t>(out);
    }
  }
}

void enhanceContrast(int width, int height, const RowImage& image, RowImage& out, int radius) {
  copyRowImage(width, height, image, out);
  boxMeanFilter(width, height, out, radius);
  localContrastStretch(width, height, image, out, radius);
  meanFilter3x3(width, height, out);
  meanFilter3x3(width, height, out);
}

}  // namespace imaging
