// Building and reading back an offline data package of ten fingers of 25 KB each, with the two
// stages that cost most measured alone on the same body: compression and the cipher.
#include <benchmark/benchmark.h>

#include <random>

#include "host_protocol/Compression.h"
#include "host_protocol/Generalfunctions.h"
#include "host_protocol/OfflinePackage.h"

namespace {

class QuietPackages : public relay::TOfflinePackages {
 protected:
  void DoMessage(const std::string&, const std::string&, const std::string&, int16_t, int16_t, bool) override {}
};

relay::FingerSlots<relay::FingerData> TenFingers() {
  std::mt19937 random(5);
  relay::FingerSlots<relay::FingerData> fingers{};
  for (uint16_t i = 0; i < 10; ++i) {
    fingers[i].FingerNumber = static_cast<uint16_t>(i + 1);
    fingers[i].FingerQuality = 60;
    fingers[i].Image.resize(25 * 1024);
    for (auto& b : fingers[i].Image) b = static_cast<uint8_t>(random());  // as incompressible as WSQ
  }
  return fingers;
}

relay::ApplicantStaticData Applicant() {
  relay::ApplicantStaticData s;
  s.CaptureIdentifier = "CAP-0001";
  s.Name = "Nomsa";
  s.Surname = "Dlamini";
  s.Gender = 2;
  s.PopulationGroup = 1;
  return s;
}

std::vector<uint8_t> BuildPackage(QuietPackages& packages, const relay::FingerSlots<relay::FingerData>& fingers) {
  const std::vector<uint8_t> userData(1200, 7);
  std::vector<uint8_t> package;
  packages.BuildCivilMatchImageStoragePackage_Offline(1, 2, "OPERATOR01", 3, 4, Applicant(), 1200, userData.data(),
                                                      fingers, package, nullptr, 0, nullptr, false, nullptr);
  return package;
}

void BM_BuildOfflinePackage(benchmark::State& state) {
  QuietPackages packages;
  const auto fingers = TenFingers();
  size_t bytes = 0;
  for (auto _ : state) bytes = BuildPackage(packages, fingers).size();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BuildOfflinePackage)->Unit(benchmark::kMillisecond);

void BM_ReadOfflinePackage(benchmark::State& state) {
  QuietPackages packages;
  const auto package = BuildPackage(packages, TenFingers());
  relay::FingerSlots<uint16_t> sizes{};
  relay::FingerSlots<std::vector<uint8_t>> images;
  relay::OfflinePackageOutputs out;
  out.Fingers.ImageSize = &sizes;
  out.Fingers.Image = &images;
  for (auto _ : state)
    if (packages.ReadCivilMatchImageStoragePackage_Offline(package, true, out, false) != 0)
      state.SkipWithError("package did not read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * package.size()));
}
BENCHMARK(BM_ReadOfflinePackage)->Unit(benchmark::kMillisecond);

// The plain body's size: ten images and a little more.
constexpr size_t kBodySize = 10 * 25 * 1024 + 1200 + 200;

void BM_CompressBodyOnly(benchmark::State& state) {
  std::mt19937 random(5);
  std::vector<uint8_t> body(kBodySize);
  for (auto& b : body) b = static_cast<uint8_t>(random());
  for (auto _ : state) {
    std::vector<uint8_t> copy = body;
    uint8_t type = 0;
    relay::CompressDataZIP(copy, type);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_CompressBodyOnly)->Unit(benchmark::kMillisecond);

void BM_CipherBodyOnly(benchmark::State& state) {
  std::vector<uint8_t> body(kBodySize, 3);
  const uint8_t k1[8] = {1, 2, 3, 4, 5, 6, 7, 8}, k2[8] = {9, 8, 7, 6, 5, 4, 3, 2}, k3[8] = {4, 4, 4, 4, 5, 5, 5, 5};
  for (auto _ : state) {
    relay::EncryptDES3(body.data(), static_cast<uint32_t>(body.size()), k1, k2, k3);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_CipherBodyOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
