// Template matching, single thread, on templates of 500 x 500 synthetic fingers: matches per
// second for a genuine and an impostor pair, from the template bytes and between templates read
// once (`Read`), beside a baseline of reading the two templates into feature sets (the first
// step of every match from bytes); every impostor pair of 40 templates from their bytes (the
// aim: 20,000 a second) beside the same pairs through the former matcher and prepared
// beforehand, pairs of templates never met before, and the preparation of one template. The
// accuracy run extracts three impressions of each of 100 masters and prints the equal error rate
// and the false non-match rate at a false match rate of 0.1 % over the genuine pairs (impression
// 0 against 1 and 2) and the impostor pairs (impression 0 of every two masters), and the false
// match and non-match rates at each security level.
//
// `imaging_match_bench --write_set=<file> [--side=<pixels>]` writes such a set file instead
// (testing/MatchTestSet.h); the matching test reads the one in imaging/tests/data.
// `imaging_match_bench --write_scores=<file> --set=<set file>` writes the scores of that set's
// pairs as this matcher gives them; the matching test holds the matcher to them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/imaging/match_baseline/BaselineMatcher.h"
#include "imaging/TemplateFormat.h"
#include "imaging/TemplateMatching.h"
#include "simulators/SyntheticFingerprint.h"
#include "testing/MatchTestSet.h"

namespace {

using testing_support::Template;

constexpr int kSide = 500;
constexpr int kMasters = 100;
constexpr int kImpressions = 3;
constexpr int kWorkers = 3;

Template Extract(const simulators::FingerSpec& spec) {
  auto context = imaging::createTemplateContext();
  Template buffer(imaging::kTemplateLimit);
  int size = 0;
  if (imaging::extractTemplate(context.get(), simulators::SyntheticFinger(spec), buffer.data(), buffer.size(), &size) !=
      imaging::kExtractionDone)
    return {};
  buffer.resize(static_cast<std::size_t>(size));
  return buffer;
}

testing_support::MatchTestSet MakeSet(int side) {
  testing_support::MatchTestSet set{kMasters, kImpressions, side, std::vector<Template>(kMasters * kImpressions)};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&set, w, side] {
      for (int i = w; i < kMasters * kImpressions; i += kWorkers)
        set.templates[i] = Extract(testing_support::MatchImpression(i / kImpressions, i % kImpressions, side));
    });
  for (std::thread& t : workers) t.join();
  return set;
}

// Impressions 0 and 1 of master 0 and impression 0 of master 1.
const std::vector<Template>& Trio() {
  static const std::vector<Template> trio = {Extract(testing_support::MatchImpression(0, 0, kSide)),
                                             Extract(testing_support::MatchImpression(0, 1, kSide)),
                                             Extract(testing_support::MatchImpression(1, 0, kSide))};
  return trio;
}

void BM_ReadTwoTemplatesBaseline(benchmark::State& state) {
  const Template &a = Trio()[0], &b = Trio()[1];
  imaging::FeatureSet fa, fb;
  for (auto _ : state) {
    benchmark::DoNotOptimize(imaging::readTemplate(fa, nullptr, a.data(), a.size()));
    benchmark::DoNotOptimize(imaging::readTemplate(fb, nullptr, b.data(), b.size()));
  }
  state.SetItemsProcessed(state.iterations());
}

void MatchPair(benchmark::State& state, const Template& a, const Template& b) {
  auto context = imaging::createTemplateContext();
  int matched = 0, score = 0;
  for (auto _ : state) {
    imaging::matchTemplates(context.get(), a.data(), a.size(), b.data(), b.size(), imaging::kTemplateFormat, 1,
                            &matched, &score);
    benchmark::DoNotOptimize(score);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["score"] = score;
  state.counters["minutiae"] = a.size() > 1 ? a[1] : 0;
}

// Both templates read and related once, as a one-to-many search holds them.
void MatchPreparedPair(benchmark::State& state, const Template& a, const Template& b) {
  auto context = imaging::createTemplateContext();
  imaging::PreparedTemplate first, second;
  imaging::prepareTemplate(context.get(), a.data(), a.size(), imaging::kTemplateFormat, first);
  imaging::prepareTemplate(context.get(), b.data(), b.size(), imaging::kTemplateFormat, second);
  int matched = 0, score = 0;
  for (auto _ : state) {
    imaging::matchPreparedTemplates(context.get(), first, second, 1, &matched, &score);
    benchmark::DoNotOptimize(score);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["score"] = score;
}

// Impressions 0 and 1 of every master of the accuracy run, extracted once.
const std::vector<Template>& Gallery() {
  static const std::vector<Template> gallery = [] {
    std::vector<Template> g(2 * kMasters);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([&g, w] {
        for (int i = w; i < 2 * kMasters; i += kWorkers)
          g[i] = Extract(testing_support::MatchImpression(i % kMasters, i / kMasters, kSide));
      });
    for (std::thread& t : workers) t.join();
    return g;
  }();
  return gallery;
}

// The impostor pairs of `count` templates (impression 0 of as many masters), each pair once.
std::vector<std::pair<int, int>> ImpostorPairs(int count) {
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j) pairs.emplace_back(i, j);
  return pairs;
}

// Every impostor pair of 40 templates held as bytes, through matchTemplates with one context, as
// a desk matches one finger against many and a list against itself.
void BM_MatchImpostorsOf40(benchmark::State& state) {
  const std::vector<Template>& g = Gallery();
  const std::vector<std::pair<int, int>> pairs = ImpostorPairs(40);
  auto context = imaging::createTemplateContext();
  int matched = 0, score = 0, failed = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto [i, j] = pairs[next];
    next = next + 1 == pairs.size() ? 0 : next + 1;
    failed |= imaging::matchTemplates(context.get(), g[i].data(), g[i].size(), g[j].data(), g[j].size(),
                                      imaging::kTemplateFormat, 1, &matched, &score);
    benchmark::DoNotOptimize(score);
  }
  // A template refused would be matched in no time.
  if (failed != imaging::kMatchDone) return state.SkipWithError("a template is refused");
  state.SetItemsProcessed(state.iterations());
  state.counters["aim_per_s"] = 20000;
}

// Baseline: the same pairs from their bytes through the matcher as it was before its pair
// tables were grouped by turn alone and its pairing read partners in blocks (same scores).
void BM_MatchImpostorsOf40FormerMatcherBaseline(benchmark::State& state) {
  const std::vector<Template>& g = Gallery();
  const std::vector<std::pair<int, int>> pairs = ImpostorPairs(40);
  match_baseline::BaselineMatcher former;
  auto context = imaging::createTemplateContext();
  int matched = 0, score = 0, differing = 0;
  for (const auto& [i, j] : pairs) {  // the two give the same scores
    imaging::matchTemplates(context.get(), g[i].data(), g[i].size(), g[j].data(), g[j].size(), imaging::kTemplateFormat,
                            1, &matched, &score);
    differing += former.score(g[i].data(), g[i].size(), g[j].data(), g[j].size()) != score;
  }
  if (differing != 0) return state.SkipWithError("the former matcher scores otherwise");
  std::size_t next = 0;
  for (auto _ : state) {
    const auto [i, j] = pairs[next];
    next = next + 1 == pairs.size() ? 0 : next + 1;
    score = former.score(g[i].data(), g[i].size(), g[j].data(), g[j].size());
    benchmark::DoNotOptimize(score);
  }
  state.SetItemsProcessed(state.iterations());
}

// Baseline: the same pairs between templates prepared beforehand (matchPreparedTemplates).
void BM_MatchImpostorsOf40PreparedBaseline(benchmark::State& state) {
  const std::vector<Template>& g = Gallery();
  const std::vector<std::pair<int, int>> pairs = ImpostorPairs(40);
  auto context = imaging::createTemplateContext();
  std::vector<imaging::PreparedTemplate> prepared(40);
  for (int i = 0; i < 40; ++i)
    imaging::prepareTemplate(context.get(), g[i].data(), g[i].size(), imaging::kTemplateFormat, prepared[i]);
  int matched = 0, score = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto [i, j] = pairs[next];
    next = next + 1 == pairs.size() ? 0 : next + 1;
    imaging::matchPreparedTemplates(context.get(), prepared[i], prepared[j], 1, &matched, &score);
    benchmark::DoNotOptimize(score);
  }
  state.SetItemsProcessed(state.iterations());
}

// Pairs of templates the context has not met before (200 templates, each pair of them once in
// turn, more than the context keeps): both are read and related at every match.
void BM_MatchImpostorsUnseen(benchmark::State& state) {
  const std::vector<Template>& g = Gallery();
  auto context = imaging::createTemplateContext();
  int matched = 0, score = 0, failed = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const Template &a = g[next], &b = g[next + 1];
    next = next + 2 == g.size() ? 0 : next + 2;
    failed |= imaging::matchTemplates(context.get(), a.data(), a.size(), b.data(), b.size(), imaging::kTemplateFormat,
                                      1, &matched, &score);
    benchmark::DoNotOptimize(score);
  }
  if (failed != imaging::kMatchDone) return state.SkipWithError("a template is refused");
  state.SetItemsProcessed(state.iterations());
}

// Preparing one template (reading and relating it), the work a match from bytes saves on a
// template the context keeps.
void BM_PrepareTemplate(benchmark::State& state) {
  const Template& a = Trio()[0];
  auto context = imaging::createTemplateContext();
  imaging::PreparedTemplate prepared;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        imaging::prepareTemplate(context.get(), a.data(), a.size(), imaging::kTemplateFormat, prepared));
  state.SetItemsProcessed(state.iterations());
}

void BM_MatchGenuine(benchmark::State& state) { MatchPair(state, Trio()[0], Trio()[1]); }
void BM_MatchImpostor(benchmark::State& state) { MatchPair(state, Trio()[0], Trio()[2]); }
void BM_MatchGenuineRead(benchmark::State& state) { MatchPreparedPair(state, Trio()[0], Trio()[1]); }
void BM_MatchImpostorRead(benchmark::State& state) { MatchPreparedPair(state, Trio()[0], Trio()[2]); }

void BM_GenuineImpostorRates(benchmark::State& state) {
  for (auto _ : state) {
    const testing_support::SetScores scores = testing_support::ScoreMatchTestSet(MakeSet(kSide));
    const testing_support::ErrorRates rates =
        testing_support::MeasureErrorRates(scores.genuine, scores.impostor, 0.001);
    state.counters["eer_percent"] = 100 * rates.equal_error;
    state.counters["fnmr_at_fmr_0.1_percent"] = 100 * rates.non_match_at_fmr;
    state.counters["genuine"] = static_cast<double>(scores.genuine.size());
    state.counters["impostor"] = static_cast<double>(scores.impostor.size());
    state.counters["refused"] = scores.refused;
    // What each security level lets through on this set.
    for (int level = imaging::kLowestSecurityLevel; level <= imaging::kHighestSecurityLevel; ++level) {
      const auto passing = [level](const std::vector<int>& v) {
        return 100.0 * std::count_if(v.begin(), v.end(), [level](int s) { return imaging::reachesLevel(s, level); }) /
               static_cast<double>(v.empty() ? 1 : v.size());
      };
      state.counters["fmr_level" + std::to_string(level) + "_percent"] = passing(scores.impostor);
      state.counters["fnmr_level" + std::to_string(level) + "_percent"] = 100 - passing(scores.genuine);
    }
  }
}

}  // namespace

BENCHMARK(BM_ReadTwoTemplatesBaseline);
BENCHMARK(BM_MatchGenuine);
BENCHMARK(BM_MatchImpostor);
BENCHMARK(BM_MatchGenuineRead);
BENCHMARK(BM_MatchImpostorRead);
BENCHMARK(BM_MatchImpostorsOf40);
BENCHMARK(BM_MatchImpostorsOf40FormerMatcherBaseline);
BENCHMARK(BM_MatchImpostorsOf40PreparedBaseline);
BENCHMARK(BM_MatchImpostorsUnseen);
BENCHMARK(BM_PrepareTemplate);
BENCHMARK(BM_GenuineImpostorRates)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  std::string path, scores_path, set_path;
  int side = kSide;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--write_set=", 12) == 0) path = argv[i] + 12;
    if (std::strncmp(argv[i], "--side=", 7) == 0) side = std::atoi(argv[i] + 7);
    if (std::strncmp(argv[i], "--write_scores=", 15) == 0) scores_path = argv[i] + 15;
    if (std::strncmp(argv[i], "--set=", 6) == 0) set_path = argv[i] + 6;
  }
  if (!scores_path.empty()) {
    const testing_support::MatchTestSet set = testing_support::ReadMatchTestSet(set_path);
    const bool written =
        !set.templates.empty() &&
        testing_support::WriteStoredScores({testing_support::HashOfBytes(testing_support::ReadWholeFile(set_path)),
                                            testing_support::ScoreMatchTestSet(set)},
                                           scores_path);
    std::fprintf(written ? stdout : stderr, "%s %s\n", written ? "wrote" : "cannot write", scores_path.c_str());
    return written ? 0 : 1;
  }
  if (!path.empty()) {
    const bool written = testing_support::WriteMatchTestSet(MakeSet(side), path);
    std::fprintf(written ? stdout : stderr, "%s %s\n", written ? "wrote" : "cannot write", path.c_str());
    return written ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
