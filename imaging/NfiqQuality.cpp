#include "imaging/NfiqQuality.h"

namespace imaging {

int computeNfiq(const std::uint8_t* image, int width, int height, NfiqResult* result) {
  if (!image || width < 1 || height < 1 || !result) return kNfiqNoImage;
  if (width < kNfiqBlock || height < kNfiqBlock) {
    *result = NfiqResult{};
    return kNfiqDone;
  }
  const NfiqPadded padded = padNfiqImage(image, width, height);
  const NfiqBlockMaps maps = nfiqBlockMapsOf(padded);
  *result = nfiqResultOf(maps, maps.foregroundBlocks() > 0 ? nfiqMinutiae(padded, maps) : std::vector<NfiqMinutia>{});
  return kNfiqDone;
}

NfiqResult nfiqResultOf(const NfiqBlockMaps& maps, const std::vector<NfiqMinutia>& minutiae) {
  NfiqResult out;
  const int foreground = maps.foregroundBlocks();
  double* f = out.features.values;
  f[0] = foreground;
  if (foreground == 0) return out;
  f[1] = static_cast<double>(minutiae.size());
  for (const NfiqMinutia& m : minutiae)
    for (int i = 0; i < 5; ++i)
      if (m.reliability > 0.5 + 0.1 * i) f[2 + i] += 1;
  int levels[5] = {};
  for (std::uint8_t q : maps.quality) ++levels[q];
  for (int i = 1; i <= 4; ++i) f[6 + i] = static_cast<double>(levels[i]) / foreground;
  if (minutiae.size() > 5) out.decision = classifyNfiqFeatures(out.features);
  return out;
}

}  // namespace imaging
