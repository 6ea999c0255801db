// Identification on the host: one probe, a master absent from the database, at the threshold of
// no FAR level (65535, so the search never stops early and every template is scored), searched in
// databases of 1,000 and 10,000 templates of synthetic impressions (the sensor's compact
// templates, cycled from the set file of the identification tests) through the SDK's search, each
// template prepared on its fetch as the SDK's list search does. The baseline in the same run is
// the same search with the pair score as it was before its faster tables (BaselinePairScore):
// every template prepared on its fetch and scored against the probe, the best one kept. Prints
// milliseconds per search, templates compared per second, and whether both found the same best
// template with the same score.
//
// `sensor_identify_bench --write_set=<file>` writes the set file instead (60 masters, three
// impressions each).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/sensor/BaselinePairScore.h"
#include "sensor_kit/sdk/HostMatcher.h"
#include "testing/SensorTemplateSet.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::Template;

constexpr int kSetMasters = 60;
constexpr int kSetImpressions = 3;
constexpr int kProbeMaster = 59;

struct Found {
  int32_t index = -2;
  uint16_t score = 0;
  bool operator==(const Found&) const = default;
};
struct Figures {
  double searchMs = 0;
  double baselineMs = 0;
  Found search, baseline;
};
std::map<int, Figures> g_figures;

struct VectorSource {
  std::vector<Template> templates;
  uint8_t prepared[lumeri_sdk::kPreparedTemplateSize];
};

int FetchPrepared(void* context, uint32_t index, const uint8_t** prepared) {
  auto& source = *static_cast<VectorSource*>(context);
  Template& t = source.templates[index];
  const int result = lumeri_sdk::CheckAndPrepareTemplates(1, 0, {static_cast<uint32_t>(t.size()), t.data()},
                                                          {sizeof source.prepared, source.prepared});
  *prepared = source.prepared;
  return result;
}

const testing_support::MatchTestSet& Set() {
  static const testing_support::MatchTestSet set = testing_support::ReadMatchTestSet(QV_IDENTIFY_TEST_SET);
  return set;
}

// Impressions of every master but the probe's, cycled up to `count`.
std::vector<Template> ListOf(int count) {
  std::vector<Template> list;
  const testing_support::MatchTestSet& set = Set();
  for (int i = 0; static_cast<int>(list.size()) < count; ++i) {
    const int at = i % ((kSetMasters - 1) * kSetImpressions);
    list.push_back(set.templates[static_cast<size_t>(at)]);
  }
  return list;
}

std::vector<uint8_t> PreparedProbe() {
  Template probe = Set().templates[kProbeMaster * kSetImpressions + 1];
  std::vector<uint8_t> prepared(lumeri_sdk::kPreparedTemplateSize);
  lumeri_sdk::CheckAndPrepareTemplates(1, 0, {static_cast<uint32_t>(probe.size()), probe.data()},
                                       {static_cast<uint32_t>(prepared.size()), prepared.data()});
  return prepared;
}

void BM_IdentifyInList(benchmark::State& state) {
  if (Set().templates.size() != kSetMasters * kSetImpressions) return state.SkipWithError("no set file");
  const int count = static_cast<int>(state.range(0));
  VectorSource source{ListOf(count), {}};
  const std::vector<uint8_t> probe = PreparedProbe();
  std::vector<uint8_t> workspace(lumeri_sdk::kIdentifyWorkspaceSize);
  double totalMs = 0;
  for (auto _ : state) {
    int32_t record = 0, finger = 0;
    uint16_t score = 0;
    const Clock::time_point start = Clock::now();
    const int result = lumeri_sdk::SearchTemplates({static_cast<uint32_t>(count), FetchPrepared, &source}, probe.data(),
                                                   nullptr, &record, &finger, &score, lumeri_sdk::FarThreshold(11),
                                                   workspace.data(), static_cast<uint32_t>(workspace.size()));
    totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (result != 0) return state.SkipWithError("search failed");
    benchmark::DoNotOptimize(score);
    g_figures[count].search = {record, score};
  }
  g_figures[count].searchMs = totalMs / static_cast<double>(state.iterations());
  state.counters["templates_per_s"] = benchmark::Counter(
      static_cast<double>(count) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BaselineSearch(benchmark::State& state) {
  if (Set().templates.size() != kSetMasters * kSetImpressions) return state.SkipWithError("no set file");
  const int count = static_cast<int>(state.range(0));
  VectorSource source{ListOf(count), {}};
  const std::vector<uint8_t> probe = PreparedProbe();
  std::vector<uint8_t> workspace(lumeri_sdk::kIdentifyWorkspaceSize);
  double totalMs = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    Found best{-1, 0};
    for (int i = 0; i < count; ++i) {
      const uint8_t* prepared = nullptr;
      if (FetchPrepared(&source, static_cast<uint32_t>(i), &prepared) != 0) return state.SkipWithError("not prepared");
      uint16_t score = 0;
      identify_baseline::MatchPair(probe.data() + 1, lumeri_sdk::kPreparedTemplateSize - 1, prepared + 1,
                                   lumeri_sdk::kPreparedTemplateSize - 1, &score, nullptr, workspace.data(),
                                   static_cast<uint32_t>(workspace.size()));
      if (score > best.score) best = {i, score};
    }
    totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const int32_t correction = lumeri_sdk::ListSizeCorrection(static_cast<uint32_t>(count));
    best.score = static_cast<uint16_t>(best.score > correction ? best.score - correction : 0);
    benchmark::DoNotOptimize(best);
    g_figures[count].baseline = best;
  }
  g_figures[count].baselineMs = totalMs / static_cast<double>(state.iterations());
  state.counters["templates_per_s"] = benchmark::Counter(
      static_cast<double>(count) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Interleaved, each database's search beside its baseline.
BENCHMARK(BM_IdentifyInList)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineSearch)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdentifyInList)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineSearch)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--write_set=", 12) == 0) {
      const std::string path = argv[i] + 12;
      const bool written = testing_support::WriteMatchTestSet(
          testing_support::MakeSensorTemplateSet(kSetMasters, kSetImpressions), path);
      std::fprintf(written ? stdout : stderr, "%s %s\n", written ? "wrote" : "cannot write", path.c_str());
      return written ? 0 : 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [count, f] : g_figures) {
    if (f.searchMs <= 0 || f.baselineMs <= 0) continue;
    std::printf(
        "database of %d: search %.1f ms (%.0f templates/s); the pair score as before %.1f ms (%.0f templates/s); "
        "%.2f times as fast; same best template and score: %s\n",
        count, f.searchMs, count * 1000 / f.searchMs, f.baselineMs, count * 1000 / f.baselineMs,
        f.baselineMs / f.searchMs, f.search == f.baseline ? "yes" : "NO");
  }
  return 0;
}
