// How well the quality class predicts matching, and what it costs. The accuracy run matches,
// for each of 30 masters, a clean enrolled impression against a second impression turned,
// shifted and stretched a little and degraded step by step in each way the generator knows
// (and placed ever harder: testing/QualityDegradations.h), and against the generator's hard
// impressions of the master (large turn and shift, partly lifted, one heavy degradation each),
// with the system's own matcher. It prints per class of the second impression the share of
// genuine pairs at or above the default match threshold, and per degradation step (for the hard
// impressions: per heavy degradation) the mean class, that share and the minutiae recall and
// precision of the extractor. The speed run rates a 500 x 500 finger beside a baseline of one
// 3 x 3 mean pass and the full template extraction.
//
// `imaging_quality_bench --pairs=<file>` also writes one line per pair (degradation, amount,
// class, the class's confidence, score).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/QualityClass.h"
#include "imaging/TemplateMatching.h"
#include "simulators/SyntheticFingerprint.h"
#include "testing/MinutiaeAccuracy.h"
#include "testing/QualityDegradations.h"

namespace {

using testing_support::Degradation;

constexpr int kMasters = 30;
constexpr int kHardImpressions = 20;  // per master, four of each heavy degradation
constexpr int kWorkers = 4;
std::string pairsFile;

struct Pair {
  std::size_t row = 0;  // in Rows()
  double amount = 0;
  int qualityClass = 5;
  double confidence = 0;
  int score = 0;
  testing_support::MinutiaeAccuracy minutiae;
};

// The degradations, then the hard placements.
const std::vector<Degradation>& Steps() {
  static const std::vector<Degradation> all = [] {
    std::vector<Degradation> steps = testing_support::Degradations();
    const auto& hard = testing_support::HardPlacements();
    steps.insert(steps.end(), hard.begin(), hard.end());
    return steps;
  }();
  return all;
}

// The heavy degradations of the hard impressions, each a row of its own after the steps.
struct HeavyDegradation {
  const char* name;
  double simulators::FingerSpec::*amount;
};
constexpr std::array<HeavyDegradation, 5> kHeavy = {{{"hard_dryness", &simulators::FingerSpec::dryness},
                                                     {"hard_wetness", &simulators::FingerSpec::wetness},
                                                     {"hard_blur", &simulators::FingerSpec::motion_blur},
                                                     {"hard_contrast", &simulators::FingerSpec::low_contrast},
                                                     {"hard_noise", &simulators::FingerSpec::noise}}};

// The heavy degradation a hard impression was given: the one of them that is not at the master's.
std::size_t HeavyOf(const simulators::FingerSpec& master, const simulators::FingerSpec& hard) {
  for (std::size_t h = 0; h < kHeavy.size(); ++h)
    if (hard.*kHeavy[h].amount != master.*kHeavy[h].amount) return h;
  return kHeavy.size() - 1;
}

struct Row {
  std::string name;
  double amount = 0;  // the step's amount; unused for the hard impressions' rows
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> all = [] {
    std::vector<Row> rows;
    for (const Degradation& d : Steps())
      for (double amount : d.amounts) rows.push_back({d.name, amount});
    for (const HeavyDegradation& h : kHeavy) rows.push_back({h.name, 0});
    return rows;
  }();
  return all;
}

std::vector<std::uint8_t> Extract(imaging::TemplateContext& context, const imaging::GreyImage& image) {
  std::vector<std::uint8_t> buffer(imaging::kTemplateLimit);
  int size = 0;
  if (imaging::extractTemplate(&context, image, buffer.data(), buffer.size(), &size) != imaging::kExtractionDone)
    return {};
  buffer.resize(static_cast<std::size_t>(size));
  return buffer;
}

Pair MatchPair(imaging::TemplateContext& context, const std::vector<std::uint8_t>& gallery,
               const simulators::FingerSpec& second) {
  Pair p;
  const simulators::SyntheticPrint probe = simulators::SyntheticFingerWithTruth(second);
  imaging::QualityMeasures m;
  imaging::fingerQuality(probe.image.pixels.data(), probe.image.width, probe.image.height, &p.qualityClass, &m);
  p.confidence = m.confidence;
  const std::vector<std::uint8_t> live = Extract(context, probe.image);
  p.minutiae = testing_support::MeasureMinutiae(context, probe.truth);
  int matched = 0;
  if (!gallery.empty() && !live.empty())
    imaging::matchTemplates(&context, gallery.data(), gallery.size(), live.data(), live.size(),
                            imaging::kTemplateFormat, imaging::kDefaultSecurityLevel, &matched, &p.score);
  return p;
}

std::vector<Pair> MasterPairs(int master) {
  auto context = imaging::createTemplateContext();
  const simulators::FingerSpec enrolled = testing_support::QualityMaster(master);
  const std::vector<std::uint8_t> gallery = Extract(*context, simulators::SyntheticFinger(enrolled));
  std::vector<Pair> pairs;
  std::size_t row = 0;
  for (const Degradation& d : Steps())
    for (std::size_t step = 0; step < d.amounts.size(); ++step, ++row) {
      Pair p = MatchPair(*context, gallery, testing_support::Degraded(enrolled, d, step));
      p.row = row;
      p.amount = d.amounts[step];
      pairs.push_back(p);
    }
  for (const simulators::FingerSpec& hard : simulators::HardImpressions(enrolled, kHardImpressions)) {
    const std::size_t heavy = HeavyOf(enrolled, hard);
    Pair p = MatchPair(*context, gallery, hard);
    p.row = row + heavy;
    p.amount = hard.*kHeavy[heavy].amount;
    pairs.push_back(p);
  }
  return pairs;
}

std::vector<Pair> AllPairs() {
  std::vector<std::vector<Pair>> per(kMasters);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&per, w] {
      for (int m = w; m < kMasters; m += kWorkers) per[static_cast<std::size_t>(m)] = MasterPairs(m);
    });
  for (std::thread& t : workers) t.join();
  std::vector<Pair> all;
  for (const auto& p : per) all.insert(all.end(), p.begin(), p.end());
  return all;
}

void BM_QualityPredictsMatching(benchmark::State& state) {
  std::vector<Pair> pairs;
  for (auto _ : state) pairs = AllPairs();
  const int threshold = imaging::securityThreshold(imaging::kDefaultSecurityLevel);
  std::array<std::vector<int>, 6> scores;
  for (const Pair& p : pairs) scores[static_cast<std::size_t>(p.qualityClass)].push_back(p.score);
  std::printf("genuine pairs per class of the second impression (match threshold %d):\n", threshold);
  for (int c = 1; c <= 5; ++c) {
    std::vector<int>& s = scores[static_cast<std::size_t>(c)];
    if (s.empty()) {
      std::printf("  class %d:    0 pairs\n", c);
      continue;
    }
    std::sort(s.begin(), s.end());
    const auto above = std::count_if(s.begin(), s.end(), [threshold](int v) { return v >= threshold; });
    std::printf("  class %d: %4zu pairs, %5.1f %% at or above the threshold, scores: 10th percentile %4d, median %4d\n",
                c, s.size(), 100.0 * static_cast<double>(above) / static_cast<double>(s.size()), s[s.size() / 10],
                s[s.size() / 2]);
  }
  std::printf("per degradation: mean class, share matched, minutiae recall / precision:\n");
  const std::vector<Row>& rows = Rows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    double classes = 0;
    int n = 0, matched = 0;
    testing_support::MinutiaeAccuracy minutiae;
    for (const Pair& p : pairs)
      if (p.row == r) {
        classes += p.qualityClass;
        ++n;
        matched += p.score >= threshold;
        minutiae += p.minutiae;
      }
    if (r < rows.size() - kHeavy.size())
      std::printf("  %-13s %4.2f:", rows[r].name.c_str(), rows[r].amount);
    else
      std::printf("  %-18s:", rows[r].name.c_str());
    std::printf(" class %4.2f, matched %5.1f %%, recall %4.2f, precision %4.2f\n", classes / n, 100.0 * matched / n,
                minutiae.Recall(), minutiae.Precision());
  }
  if (!pairsFile.empty()) {
    std::ofstream out(pairsFile);
    for (const Pair& p : pairs)
      out << rows[p.row].name << ' ' << p.amount << ' ' << p.qualityClass << ' ' << p.confidence << ' ' << p.score
          << '\n';
  }
  state.counters["pairs"] = static_cast<double>(pairs.size());
}

const imaging::GreyImage& Finger() {
  static const imaging::GreyImage finger = simulators::SyntheticFinger(simulators::FingerSpec{});
  return finger;
}

void BM_MeanPassBaseline(benchmark::State& state) {
  auto rows = imaging::rowImageFromGrey(Finger());
  for (auto _ : state) {
    imaging::meanFilter3x3(Finger().width, Finger().height, *rows);
    benchmark::DoNotOptimize(rows->block.get());
  }
}

void BM_ExtractionBaseline(benchmark::State& state) {
  auto context = imaging::createTemplateContext();
  std::vector<std::uint8_t> buffer(imaging::kTemplateLimit);
  for (auto _ : state) {
    int size = 0;
    benchmark::DoNotOptimize(imaging::extractTemplate(context.get(), Finger(), buffer.data(), buffer.size(), &size));
  }
}

void BM_FingerQuality(benchmark::State& state) {
  int quality = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(imaging::fingerQuality(Finger().pixels.data(), Finger().width, Finger().height, &quality));
  state.counters["class"] = quality;
}

}  // namespace

BENCHMARK(BM_QualityPredictsMatching)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_MeanPassBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractionBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FingerQuality)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--pairs=", 8) == 0) pairsFile = argv[i] + 8;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
