// Cipher and CRC throughput. The three-key cipher is shown next to OpenSSL's single DES run
// three times over the same body, so the two figures can be read side by side.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <random>
#include <vector>

#include "host_protocol/Generalfunctions.h"

namespace {

constexpr size_t kBodySize = 1 << 20;
constexpr uint8_t kKey1[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
constexpr uint8_t kKey2[8] = {0x0E, 0x32, 0x92, 0x32, 0xEA, 0x6D, 0x0D, 0x73};
constexpr uint8_t kKey3[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

std::vector<uint8_t> RandomBody(size_t size) {
  std::mt19937 random(1);
  std::vector<uint8_t> body(size);
  for (auto& b : body) b = static_cast<uint8_t>(random());
  return body;
}

void BM_EncryptDES3(benchmark::State& state) {
  auto body = RandomBody(kBodySize);
  for (auto _ : state) {
    relay::EncryptDES3(body.data(), static_cast<uint32_t>(body.size()), kKey1, kKey2, kKey3);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_EncryptDES3)->Unit(benchmark::kMillisecond);

void BM_OpenSslDesEcbThreeTimes(benchmark::State& state) {
  auto body = RandomBody(kBodySize);
  DES_key_schedule schedules[3];
  const uint8_t* keys[] = {kKey1, kKey2, kKey3};
  for (int i = 0; i < 3; ++i) {
    DES_cblock k;
    std::copy(keys[i], keys[i] + 8, k);
    DES_set_key_unchecked(&k, &schedules[i]);
  }
  for (auto _ : state) {
    for (auto& schedule : schedules)
      for (size_t off = 0; off < body.size(); off += 8) {
        auto* block = reinterpret_cast<DES_cblock*>(body.data() + off);
        DES_ecb_encrypt(block, block, &schedule, DES_ENCRYPT);
      }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_OpenSslDesEcbThreeTimes)->Unit(benchmark::kMillisecond);

void BM_Crc16Update32K(benchmark::State& state) {
  auto chunk = RandomBody(32 * 1024);
  uint8_t high = 0, low = 0;
  for (auto _ : state) {
    relay::Crc16Update(chunk.data(), chunk.size(), high, low);
    benchmark::DoNotOptimize(high);
    benchmark::DoNotOptimize(low);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_Crc16Update32K);

}  // namespace

BENCHMARK_MAIN();
