#include "segmentation/ImageRotate.h"

#include <atomic>
#include <cstring>

#include "platform/ProcessorFeatures.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vqt_segment {
namespace {

std::atomic<bool> wideRotation{true};

// Inside only where all four neighbours exist.
std::uint8_t SampleOrWhite(const TFPImage& source, PointD p) {
  const double lastX = static_cast<double>(source.width()) - 1.0;
  const double lastY = static_cast<double>(source.height()) - 1.0;
  if (!(p.x >= 0.0 && p.x < lastX && p.y >= 0.0 && p.y < lastY)) return 255;
  const auto ix = static_cast<std::uint32_t>(p.x);
  const auto iy = static_cast<std::uint32_t>(p.y);
  return static_cast<std::uint8_t>(bilinearAt(source.getRows(), ix, iy, p.x - ix, p.y - iy));
}

// Fills `width` bytes of one output row: byte c shows the source at the rotation of the point
// (c + offsetX, pointY).
void SampleRow(const TFPImage& source, const PointRotation& rotation, std::uint8_t* out, std::uint32_t width,
               double offsetX, double pointY, std::uint32_t first) {
  for (std::uint32_t c = first; c < width; ++c)
    out[c] = SampleOrWhite(source, rotation.apply(PointD{c + offsetX, pointY}));
}

#if defined(__GNUC__) && defined(__x86_64__)
// SampleRow four pixels at a time: each lane computes the point, the inside test and the three
// interpolations with the same operations in the same order, so the bytes are the same; the four
// neighbours of a lane come from two reads over the contiguous pixel block.
__attribute__((target("avx2"))) void SampleRowWide(const TFPImage& source, const PointRotation& rotation,
                                                   std::uint8_t* out, std::uint32_t width, double offsetX,
                                                   double pointY) {
  const int sourceWidth = static_cast<int>(source.width());
  const std::uint8_t* pixels = source.getRows()[0];
  const auto* block = reinterpret_cast<const int*>(pixels);
  const __m256d lastX = _mm256_set1_pd(static_cast<double>(source.width()) - 1.0);
  const __m256d lastY = _mm256_set1_pd(static_cast<double>(source.height()) - 1.0);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d cosine = _mm256_set1_pd(rotation.cosine()), sine = _mm256_set1_pd(rotation.sine());
  const __m256d centreX = _mm256_set1_pd(rotation.centreX()), centreY = _mm256_set1_pd(rotation.centreY());
  const double dy = pointY - rotation.centreY();
  const __m256d sineDy = _mm256_set1_pd(rotation.sine() * dy), cosineDy = _mm256_set1_pd(rotation.cosine() * dy);
  const __m128i byteMask = _mm_set1_epi32(0xff), rowStep = _mm_set1_epi32(sourceWidth - 2);
  std::uint32_t c = 0;
  for (; c + 4 <= width; c += 4) {
    const __m256d column = _mm256_add_pd(
        _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(static_cast<int>(c)), _mm_setr_epi32(0, 1, 2, 3))),
        _mm256_set1_pd(offsetX));
    const __m256d dx = _mm256_sub_pd(column, centreX);
    const __m256d x = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(cosine, dx), sineDy), centreX);
    const __m256d y = _mm256_add_pd(_mm256_sub_pd(cosineDy, _mm256_mul_pd(sine, dx)), centreY);
    const __m256d insideX = _mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ), _mm256_cmp_pd(x, lastX, _CMP_LT_OQ));
    const __m256d insideY = _mm256_and_pd(_mm256_cmp_pd(y, zero, _CMP_GE_OQ), _mm256_cmp_pd(y, lastY, _CMP_LT_OQ));
    const __m256d inside = _mm256_and_pd(insideX, insideY);
    // Lanes outside read nothing: their positions are set to 0 and their gathers masked off.
    const __m128i insideLanes = _mm256_cvtpd_epi32(_mm256_and_pd(inside, _mm256_set1_pd(-1.0)));
    const __m128i ix = _mm256_cvttpd_epi32(_mm256_and_pd(x, inside));
    const __m128i iy = _mm256_cvttpd_epi32(_mm256_and_pd(y, inside));
    const __m256d fx = _mm256_sub_pd(x, _mm256_cvtepi32_pd(ix));
    const __m256d fy = _mm256_sub_pd(y, _mm256_cvtepi32_pd(iy));
    const __m128i index = _mm_add_epi32(_mm_mullo_epi32(iy, _mm_set1_epi32(sourceWidth)), ix);
    __m128i top, bottom;  // (x, y) and (x + 1, y), (x, y + 1) and (x + 1, y + 1) in the low two bytes
    if (_mm256_movemask_pd(inside) == 0xf) {
      // All four inside, as nearly everywhere: two loads of two bytes each, cheaper than gathers.
      alignas(16) int at[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
      const auto pair = [pixels](int offset) {
        std::uint16_t two;
        std::memcpy(&two, pixels + offset, sizeof two);
        return static_cast<int>(two);
      };
      top = _mm_setr_epi32(pair(at[0]), pair(at[1]), pair(at[2]), pair(at[3]));
      bottom = _mm_setr_epi32(pair(at[0] + sourceWidth), pair(at[1] + sourceWidth), pair(at[2] + sourceWidth),
                              pair(at[3] + sourceWidth));
    } else {
      // Pixels (x, y) and (x + 1, y) are the first two bytes at the index; (x, y + 1) and
      // (x + 1, y + 1) the last two bytes of the word two before the next row's pixel, which
      // keeps both reads inside the block.
      top = _mm_mask_i32gather_epi32(_mm_setzero_si128(), block, index, insideLanes, 1);
      bottom = _mm_srli_epi32(
          _mm_mask_i32gather_epi32(_mm_setzero_si128(), block, _mm_add_epi32(index, rowStep), insideLanes, 1), 16);
    }
    // The differences of neighbours in integers: of whole numbers this small, exactly the
    // differences of their doubles.
    const __m128i q00 = _mm_and_si128(top, byteMask), q01 = _mm_and_si128(_mm_srli_epi32(top, 8), byteMask);
    const __m128i q10 = _mm_and_si128(bottom, byteMask), q11 = _mm_and_si128(_mm_srli_epi32(bottom, 8), byteMask);
    const __m256d p00 = _mm256_cvtepi32_pd(q00), p10 = _mm256_cvtepi32_pd(q10);
    const __m256d upper = _mm256_add_pd(p00, _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(q01, q00)), fx));
    const __m256d lower = _mm256_add_pd(p10, _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(q11, q10)), fx));
    const __m256d value = _mm256_add_pd(upper, _mm256_mul_pd(_mm256_sub_pd(lower, upper), fy));
    const __m256d chosen = _mm256_blendv_pd(_mm256_set1_pd(255.0), value, inside);
    const __m128i bytes = _mm256_cvttpd_epi32(chosen);
    const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(bytes, bytes), _mm_setzero_si128());
    const int four = _mm_cvtsi128_si32(packed);
    std::memcpy(out + c, &four, sizeof four);
  }
  SampleRow(source, rotation, out, width, offsetX, pointY, c);
}
#endif

// One output row, four pixels at a time where the processor has AVX2.
void SampleRowFast(const TFPImage& source, const PointRotation& rotation, std::uint8_t* out, std::uint32_t width,
                   double offsetX, double pointY) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (source.getRows() != nullptr && platform::processorHasAvx2() && wideRotation.load(std::memory_order_relaxed)) {
    SampleRowWide(source, rotation, out, width, offsetX, pointY);
    return;
  }
#endif
  SampleRow(source, rotation, out, width, offsetX, pointY, 0);
}

}  // namespace

void useWideRotation(bool use) { wideRotation.store(use, std::memory_order_relaxed); }

void rotateImage(TFPImage& image, double angle) {
  const std::uint32_t width = image.width();
  const std::uint32_t height = image.height();
  if (image.getRows() == nullptr) return;
  RowArray<std::uint8_t> turned = alloc2DUnset<std::uint8_t>(height, width);  // every row is sampled whole
  if (turned.empty()) throw std::bad_alloc();
  const PointRotation rotation(angle, width / 2, height / 2);
  for (std::uint32_t y = 0; y < height; ++y) SampleRowFast(image, rotation, turned.rows()[y], width, 0.0, double(y));
  std::memcpy(image.getRows()[0], turned.block(), static_cast<std::size_t>(width) * height);
  image.syncBitmap();
}

void copyRotatedRegion(const TFPImage& source, std::uint8_t* const* destination, double angle, std::uint32_t w,
                       std::uint32_t h, std::uint32_t centreX, std::uint32_t centreY, std::int32_t x0,
                       std::int32_t y0) {
  PointD start;
  rotatePoint(start, PointD{double(x0), double(y0)}, -angle, centreX, centreY);
  const PointRotation rotation(angle, centreX, centreY);
  for (std::uint32_t r = 0; r < h; ++r) SampleRowFast(source, rotation, destination[r], w, start.x, r + start.y);
}

}  // namespace vqt_segment
