#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imaging/TemplateExtraction.h"
#include "simulators/SyntheticFingerprint.h"
#include "testing/VariedImpressions.h"

namespace {

// 64-bit FNV-1a over the bytes of every result of an extraction.
struct Digest {
  std::uint64_t value = 14695981039346656037ull;
  void Add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
  }
  template <class T>
  void AddAll(const T& values) {
    Add(values.data(), values.size() * sizeof(values[0]));
  }
};

// Impression `impression` (0..2) of master `master`; every fifth master on an image that is not
// square.
simulators::FingerSpec DigestImpression(int master, int impression) {
  simulators::FingerSpec spec = testing_support::VariedImpression(master, impression);
  if (master % 5 == 1) {
    spec.width = 300 + 17 * impression;
    spec.height = 411 - 9 * impression;
  }
  return spec;
}

}  // namespace

// Every result of the extraction (result code, template bytes, minutiae, block map, singular
// points, ridge value) of 72 impressions, bit for bit as the extraction gave them when the
// digests were taken: a faster pipeline must give the same.
TEST(TemplateExtraction, SyntheticImpressionsGiveTheirStoredResults) {
  constexpr std::uint64_t kDigests[24][3] = {
      {0x3af24ba3377e504dull, 0x9a304e372f5ed5bcull, 0xa0fe4b8854738e84ull},
      {0xd305fc2e15418ef0ull, 0xe7dc885b6d699d4aull, 0x2e21e8b4592c6cf2ull},
      {0x2440144a99394b92ull, 0x4699f20d6f93f9b4ull, 0x03455451d6ee56d1ull},
      {0x9263027a1d6ab15aull, 0xd3310824ebe2e4caull, 0x2360834f02f98fe3ull},
      {0x39bed3b197dafb6full, 0x458e9abcd7b99695ull, 0xf7c2277516065ba0ull},
      {0xc531b6c1634edbc2ull, 0x87ac510ffa06cacbull, 0x697ce344622b650cull},
      {0xe7a843d4ba8aca4bull, 0xad5e0dff11451cf0ull, 0xc91d4dc48813aedeull},
      {0x6594b5fae1a60413ull, 0x364e649b75414037ull, 0xad40a77d311ca7f2ull},
      {0xee1c366e7c905087ull, 0x36137c4e6b634f3eull, 0xdc7ccc83aec7e2d6ull},
      {0x56b786512c28796bull, 0x2a23848653123606ull, 0x7af7fd9e8e696709ull},
      {0xdc7f733202e00f05ull, 0xf8e54ca60af19c56ull, 0x8a9d2adf796c700aull},
      {0x7c03187d7223ba05ull, 0x5d3f54fe7f4394abull, 0x2a82aa992e38d9aeull},
      {0x16c636bee1da6199ull, 0x25c612ac14f5e8d0ull, 0x68b28555e682e9b3ull},
      {0x2c5033e78f831213ull, 0x59b93a3b7a7be781ull, 0x44fb6576eb3e32a5ull},
      {0x76f0ed1beee329adull, 0xe3138b3a069d6c13ull, 0x1ff4fd13fbb1c2cfull},
      {0x05d12af3686bdd74ull, 0xf27959dca91b8feeull, 0xedbe99c1d222d4b0ull},
      {0x0d097831395f7e79ull, 0xc0fd81f0671b2809ull, 0x45d8dc20ac143061ull},
      {0x71cec3a3ea686e29ull, 0xf10509525faf6a18ull, 0x0e55483ef6020210ull},
      {0x06efd993a33afe05ull, 0x80184a033496705dull, 0x62710571eaa41dd4ull},
      {0x75037d223f204970ull, 0x1ea566718c8c35eaull, 0xae973eb432b7499dull},
      {0xc596958ca7fc5942ull, 0x35df0120c79e0fadull, 0xfe5f849571ffda63ull},
      {0x28db3a6383a68d41ull, 0x5349a9be36f38145ull, 0x167414082938fe93ull},
      {0xc1a7fc74bb580d9full, 0x0f881f387602bdfbull, 0xc4d65cf0163fb18eull},
      {0xb53120d52b14bddaull, 0x8ce8d2b5de5a2101ull, 0x9897530d8c72ff47ull},
  };
  auto context = imaging::createTemplateContext();
  std::vector<std::uint8_t> buffer(imaging::kTemplateLimit);
  for (int master = 0; master < 24; ++master) {
    for (int impression = 0; impression < 3; ++impression) {
      const imaging::GreyImage image = simulators::SyntheticFinger(DigestImpression(master, impression));
      std::fill(buffer.begin(), buffer.end(), 0);
      int size = 0;
      const int result = imaging::extractTemplate(context.get(), image, buffer.data(), buffer.size(), &size);
      const imaging::FeatureSet& fs = *context->features[0];
      const imaging::SingularPointList& sp = *context->singularPoints[0];
      Digest d;
      d.Add(&result, sizeof result);
      d.Add(&size, sizeof size);
      d.Add(buffer.data(), static_cast<std::size_t>(std::max(size, 0)));
      d.Add(&fs.count, sizeof fs.count);
      d.AddAll(fs.x);
      d.AddAll(fs.y);
      d.AddAll(fs.angle);
      d.AddAll(fs.quality);
      d.AddAll(fs.type);
      d.AddAll(fs.blockMap);
      d.Add(&sp.count, sizeof sp.count);
      d.AddAll(sp.x);
      d.AddAll(sp.y);
      d.AddAll(sp.direction);
      d.AddAll(sp.kind);
      d.Add(&sp.ridgeValue, sizeof sp.ridgeValue);
      EXPECT_EQ(d.value, kDigests[master][impression]) << "master " << master << " impression " << impression;
    }
  }
}
