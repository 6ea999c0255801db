// Match decisions of the sequence-check library on synthetic hands (testing/SyntheticHands.h):
// 100 hands of five fingers, every pattern class, each finger enrolled (impression 0) and
// captured again (impression 1). Every enrolled finger is matched against every later capture:
// the same finger (genuine), another finger of the same hand, and every finger of every other
// hand. Printed as per cent:
// - the library's false match rate (a score above AWSEQ_MATCH_THRESHOLD) for fingers of one hand
//   and of two people, and its false non-match rate;
// - the integration library's operator sign-on: the live finger is matched against each of the
//   operator's enrolled fingers and accepted at the first score above the threshold; a stranger
//   accepted is a false accept, the operator refused a false reject;
// - as the baseline, the same rates with the matcher's own default security-level line in place
//   of the library's, from the same pairs;
// - the false non-match rate on captured images: the later capture of the first fingers of the
//   set as each simulated slap-scanner type (0, 48, 50) takes it in its flat-finger mode through
//   the SDK, against the finger's enrolment, with the lowest matcher score of each type; a capture
//   the SDK did not take (its decision never came) is counted apart.
// `--hands=N` runs a smaller set, `--captured=N` captures N fingers per scanner type.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imaging/MatchScore.h"
#include "imaging/TemplateMatching.h"
#include "platform/DeviceClock.h"
#include "scanner_sdk/WX_SDK.h"
#include "simulators/SlapScannerSimulator.h"
#include "stand_ins/AwSequence.h"
#include "testing/ScannerBusFolder.h"
#include "testing/SyntheticHands.h"
#include "testing/TempFolder.h"

namespace {

using Encoding = std::array<unsigned char, AWSEQ_ENCODING_SIZE>;
using testing_support::kHandFingers;

int g_hands = 100;
int g_captured = 10;
constexpr int kWorkers = 4;

struct Finger {
  Encoding enrolled{}, later{};
  bool encoded = false;
};

std::vector<Finger> EncodeHands() {
  std::vector<Finger> fingers(static_cast<std::size_t>(g_hands * kHandFingers));
  std::vector<std::array<imaging::GreyImage, 2>> images(fingers.size());
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&images, w] {
      for (std::size_t i = static_cast<std::size_t>(w); i < images.size(); i += kWorkers)
        for (int k = 0; k < 2; ++k)
          images[i][static_cast<std::size_t>(k)] = simulators::SyntheticFinger(
              testing_support::HandFinger(static_cast<int>(i) / kHandFingers, static_cast<int>(i) % kHandFingers, k));
    });
  for (std::thread& t : workers) t.join();
  AwSeqHandle h = 0;
  AwSeqCreate(&h);
  for (std::size_t i = 0; i < fingers.size(); ++i) {
    bool encoded = true;
    for (int k = 0; k < 2; ++k) {
      const imaging::GreyImage& image = images[i][static_cast<std::size_t>(k)];
      Encoding& e = k == 0 ? fingers[i].enrolled : fingers[i].later;
      encoded = encoded && AwSeqSetFingerRaw(h, 1, image.pixels.data(), image.height, image.width) == AWSEQ_OK &&
                AwSeqGetEncoding(h, 1, e.data()) == AWSEQ_OK;
    }
    fingers[i].encoded = encoded;
  }
  AwSeqClose(&h);
  return fingers;
}

// The template inside an encoding, scored by the matcher itself.
int MatcherScore(imaging::TemplateContext* context, const Encoding& a, const Encoding& b) {
  const std::size_t la = static_cast<std::size_t>(a[12] << 8 | a[13]),
                    lb = static_cast<std::size_t>(b[12] << 8 | b[13]);
  int matched = 0, score = 0;
  imaging::matchTemplates(context, a.data() + AWSEQ_ENCODING_HEADER_SIZE, la, b.data() + AWSEQ_ENCODING_HEADER_SIZE, lb,
                          imaging::kTemplateFormat, imaging::kDefaultSecurityLevel, &matched, &score);
  return score;
}

struct Tally {
  long genuine = 0, genuineMissed = 0;
  long sameHand = 0, sameHandMatched = 0;
  long otherHand = 0, otherHandMatched = 0;
  long operators = 0, operatorsRefused = 0;
  long strangers = 0, strangersAccepted = 0;

  void SetCounters(benchmark::State& state, const char* prefix) const {
    const auto percent = [](long part, long whole) { return whole ? 100.0 * part / whole : 0.0; };
    const std::string p = prefix;
    state.counters[p + "fnmr_percent"] = percent(genuineMissed, genuine);
    state.counters[p + "fmr_same_hand_percent"] = percent(sameHandMatched, sameHand);
    state.counters[p + "fmr_other_hand_percent"] = percent(otherHandMatched, otherHand);
    state.counters[p + "sign_on_false_reject_percent"] = percent(operatorsRefused, operators);
    state.counters[p + "sign_on_false_accept_percent"] = percent(strangersAccepted, strangers);
  }
};

void BM_MatchDecisions(benchmark::State& state) {
  for (auto _ : state) {
    const std::vector<Finger> fingers = EncodeHands();
    const int n = static_cast<int>(fingers.size());
    // score[enrolled * n + later]: the library's in one pass, the matcher's beside it.
    std::vector<int> library(static_cast<std::size_t>(n) * n, -1), matcher(library.size(), -1);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers - 1; ++w)
      workers.emplace_back([&, w] {
        auto context = imaging::createTemplateContext();
        for (int e = w; e < n; e += kWorkers - 1)
          for (int l = 0; l < n; ++l)
            if (fingers[e].encoded && fingers[l].encoded)
              matcher[static_cast<std::size_t>(e * n + l)] =
                  MatcherScore(context.get(), fingers[e].enrolled, fingers[l].later);
      });
    AwSeqHandle h = 0;
    AwSeqCreate(&h);
    for (int e = 0; e < n; ++e)
      for (int l = 0; l < n; ++l)
        if (fingers[e].encoded && fingers[l].encoded)
          AwSeqMatchEncodings(h, fingers[e].enrolled.data(), fingers[l].later.data(),
                              &library[static_cast<std::size_t>(e * n + l)]);
    AwSeqClose(&h);
    for (std::thread& t : workers) t.join();

    const auto tally = [&](const std::vector<int>& scores, auto matches) {
      Tally t;
      for (int l = 0; l < n; ++l) {
        if (!fingers[l].encoded) continue;
        for (int op = 0; op < g_hands; ++op) {
          bool accepted = false;
          for (int f = 0; f < kHandFingers; ++f) {
            const int e = op * kHandFingers + f;
            if (!fingers[e].encoded) continue;
            const bool match = matches(scores[static_cast<std::size_t>(e * n + l)]);
            accepted = accepted || match;
            if (e == l) {
              ++t.genuine;
              t.genuineMissed += !match;
            } else if (op == l / kHandFingers) {
              ++t.sameHand;
              t.sameHandMatched += match;
            } else {
              ++t.otherHand;
              t.otherHandMatched += match;
            }
          }
          if (op == l / kHandFingers) {
            ++t.operators;
            t.operatorsRefused += !accepted;
          } else {
            ++t.strangers;
            t.strangersAccepted += accepted;
          }
        }
      }
      return t;
    };
    tally(library, [](int s) { return s > AWSEQ_MATCH_THRESHOLD; }).SetCounters(state, "");
    const int line = imaging::securityThreshold(imaging::kDefaultSecurityLevel);
    tally(matcher, [line](int s) { return s >= line; }).SetCounters(state, "baseline_level_line_");
    int refused = 0, highestImpostor = 0, lowestGenuine = AWSEQ_HIGHEST_SCORE;
    for (int e = 0; e < n; ++e) {
      refused += !fingers[e].encoded;
      for (int l = 0; l < n && fingers[e].encoded; ++l) {
        const int s = library[static_cast<std::size_t>(e * n + l)];
        if (s < 0) continue;
        if (e == l) lowestGenuine = std::min(lowestGenuine, s);
        if (e != l) highestImpostor = std::max(highestImpostor, s);
      }
    }
    state.counters["fingers"] = n;
    state.counters["refused"] = refused;
    state.counters["highest_impostor_score"] = highestImpostor;
    state.counters["lowest_genuine_score"] = lowestGenuine;
  }
}

void BM_CapturedGenuineMatches(benchmark::State& state) {
  platform::SystemDeviceClock clock;
  for (auto _ : state) {
    for (uint32_t type : {0u, 48u, 50u}) {
      simulators::SlapScannerSimulator scanner(qvtesting::scannerBusFolder(), type, 7000 + type, clock);
      scanner.start();
      int32_t count = 0, h = -1;
      WX_InitSDK(0, 0, &count);
      WX_InitDevice(0, &h);
      WX_SetCaptureMode(h, 2, 3, 0);
      WX_SetAutomaticCalibrate(h, 0);
      AwSeqHandle seq = 0;
      AwSeqCreate(&seq);
      long genuine = 0, missed = 0, notTaken = 0;
      int lowest = imaging::kHighestScore;
      auto context = imaging::createTemplateContext();
      for (int i = 0; i < std::min(g_captured, g_hands * kHandFingers); ++i) {
        const simulators::FingerSpec later = testing_support::HandFinger(i / kHandFingers, i % kHandFingers, 1);
        scanner.withModel([&](simulators::SlapScannerModel& model) {
          model.setFinger(later);
          model.setScene(simulators::PlatenScene::Finger);
        });
        uint8_t* image = nullptr;
        int32_t width = 0, height = 0;
        Encoding enrolled{}, live{};
        const imaging::GreyImage print =
            simulators::SyntheticFinger(testing_support::HandFinger(i / kHandFingers, i % kHandFingers, 0));
        if (WX_TakeImageData(h, 60'000, &image, &width, &height) != 0) {
          ++notTaken;
          continue;
        }
        ++genuine;
        int score = -1;
        const bool encoded = AwSeqSetFingerRaw(seq, 1, print.pixels.data(), print.height, print.width) == AWSEQ_OK &&
                             AwSeqGetEncoding(seq, 1, enrolled.data()) == AWSEQ_OK &&
                             AwSeqSetFingerRaw(seq, 1, image, height, width) == AWSEQ_OK &&
                             AwSeqGetEncoding(seq, 1, live.data()) == AWSEQ_OK &&
                             AwSeqMatchEncodings(seq, enrolled.data(), live.data(), &score) == AWSEQ_OK;
        WX_FreeImageData(image);
        missed += !encoded || score <= AWSEQ_MATCH_THRESHOLD;
        lowest = std::min(lowest, encoded ? MatcherScore(context.get(), enrolled, live) : 0);
      }
      AwSeqClose(&seq);
      WX_ExitAllDevices();
      const std::string p = "type" + std::to_string(type) + "_";
      state.counters[p + "captured"] = static_cast<double>(genuine);
      state.counters[p + "not_taken"] = static_cast<double>(notTaken);
      state.counters[p + "fnmr_percent"] = genuine ? 100.0 * missed / genuine : 0.0;
      state.counters[p + "lowest_matcher_score"] = lowest;
    }
  }
}

}  // namespace

BENCHMARK(BM_CapturedGenuineMatches)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_MatchDecisions)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--hands=", 8) == 0)
      g_hands = std::max(2, std::atoi(argv[i] + 8));
    else if (std::strncmp(argv[i], "--captured=", 11) == 0)
      g_captured = std::max(1, std::atoi(argv[i] + 11));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
