#include "imaging/QualityClass.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/RidgeOrientation.h"
#include "imaging/TemplateExtraction.h"

namespace imaging {
namespace {

constexpr int kFewestMinutiae = 5;
constexpr double kFullContactBlocks = 450;
constexpr double kPlentyOfMinutiae = 35;
constexpr int kAgreeingCodes = 10;  // 15 degrees in orientation codes
// Noise shares from which ridges count as fully clear, and at which as not clear at all.
constexpr double kClearNoiseShare = 0.03, kUnclearNoiseShare = 0.09;
constexpr double kBestClassFrom = 0.92;
constexpr double kClassStep = 0.08;

bool Foreground(std::uint8_t code) { return code != kBlockBackground && code != kNotMeasurable; }

// Share of the foreground blocks' grey variance that is pixel noise: the energy left after a
// 3 x 3 mean, which ridges about ten pixels apart hardly pass, against the block's variance.
double NoiseShare(const std::uint8_t* pixels, int w, int h, const FeatureSet& fs, const ExtractionSettings& s) {
  std::unique_ptr<RowImage> smooth = allocRowImage(w, h);
  for (int y = 0; y < h; ++y) std::memcpy((*smooth)[y], pixels + static_cast<std::size_t>(y) * w, w);
  meanFilter3x3(w, h, *smooth);
  double noise = 0, total = 0;
  for (int r = 0; r < fs.blockRows; ++r)
    for (int c = 0; c < fs.blockColumns; ++c) {
      if (!Foreground(fs.blockMap[static_cast<std::size_t>(r) * kBlockMapSide + c])) continue;
      double sum = 0, squares = 0, residual = 0;
      // The map starts at the template's origin.
      const int x0 = s.originX + c * kBlockSize, y0 = s.originY + r * kBlockSize;
      if (x0 < 0 || y0 < 0 || x0 + kBlockSize > w || y0 + kBlockSize > h) continue;
      for (int y = y0; y < y0 + kBlockSize; ++y)
        for (int x = x0; x < x0 + kBlockSize; ++x) {
          const double p = pixels[static_cast<std::size_t>(y) * w + x], d = p - (*smooth)[y][x];
          sum += p;
          squares += p * p;
          residual += d * d;
        }
      const double n = kBlockSize * kBlockSize;
      total += squares / n - (sum / n) * (sum / n);
      noise += residual / n;
    }
  return total > 0 ? std::min(1.0, noise / total) : 1;
}

void Measure(const FeatureSet& fs, QualityMeasures& m) {
  m.minutiae = fs.count;
  for (int i = 0; i < fs.count; ++i) m.reliableMinutiae += 1.0 - fs.quality[i] / 255.0;
  int clear = 0;
  for (int r = 0; r < fs.blockRows; ++r)
    for (int c = 0; c < fs.blockColumns; ++c) {
      const std::uint8_t code = fs.blockMap[static_cast<std::size_t>(r) * kBlockMapSide + c];
      if (!Foreground(code)) continue;
      ++m.foregroundBlocks;
      bool agrees = true;
      for (int rr = std::max(0, r - 1); rr <= std::min(fs.blockRows - 1, r + 1); ++rr)
        for (int cc = std::max(0, c - 1); cc <= std::min(fs.blockColumns - 1, c + 1); ++cc) {
          const std::uint8_t other = fs.blockMap[static_cast<std::size_t>(rr) * kBlockMapSide + cc];
          if (Foreground(other) && foldedCodeDifference(code, other) > kAgreeingCodes) agrees = false;
        }
      clear += agrees;
    }
  m.flowAgreement = m.foregroundBlocks ? static_cast<double>(clear) / m.foregroundBlocks : 0;
}

double ValueOf(const QualityMeasures& m) {
  const double contact = std::min(1.0, m.foregroundBlocks / kFullContactBlocks);
  const double clarity =
      std::clamp((kUnclearNoiseShare - m.noiseShare) / (kUnclearNoiseShare - kClearNoiseShare), 0.0, 1.0);
  const double minutiae = std::min(1.0, m.reliableMinutiae / kPlentyOfMinutiae);
  return 0.3 * contact + 0.4 * clarity + 0.2 * minutiae + 0.1 * m.flowAgreement;
}

int ClassOf(const QualityMeasures& m) {
  if (m.minutiae <= kFewestMinutiae || m.foregroundBlocks == 0) return 5;
  for (int c = 1; c < 5; ++c)
    if (m.value >= kBestClassFrom - (c - 1) * kClassStep) return c;
  return 5;
}

}  // namespace

int fingerQuality(const std::uint8_t* image, int width, int height, int* qualityClass, QualityMeasures* measures) {
  if (!image || width < 1 || height < 1 || !qualityClass) return kQualityNoImage;
  // The central part the extractor takes.
  const int w = std::min(width, kLargestExtractedSide), h = std::min(height, kLargestExtractedSide);
  const int x0 = (width - w) / 2, y0 = (height - h) / 2;
  std::vector<std::uint8_t> part(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(part.data() + static_cast<std::size_t>(y) * w, image + static_cast<std::size_t>(y0 + y) * width + x0,
                w);
  auto context = createTemplateContext();
  // Refusal only means too few minutiae or unclear ridges: the features found still count.
  std::vector<std::uint8_t> record(kTemplateLimit);
  extractTemplate(context.get(), part.data(), w, h, record.data(), record.size(), nullptr);
  QualityMeasures m;
  Measure(*context->features[0], m);
  m.noiseShare = NoiseShare(part.data(), w, h, *context->features[0], context->settings);
  m.value = ValueOf(m);
  *qualityClass = ClassOf(m);
  if (measures) *measures = m;
  return kQualityDone;
}

int computeQualityScore(const std::uint8_t* image, int width, int height, int* score) {
  if (!score) return kQualityNoImage;
  int quality = 0;
  const int code = fingerQuality(image, width, height, &quality);
  if (code == kQualityDone) *score = 20 * (6 - quality);
  return code;
}

int scoreToQualityClass(int score) {
  switch (score) {
    case 100:
      return 1;
    case 80:
      return 2;
    case 60:
      return 3;
    case 40:
      return 4;
    case 20:
      return 5;
    default:
      return 0;
  }
}

}  // namespace imaging
