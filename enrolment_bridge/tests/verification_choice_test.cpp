// The two fingers the random verification asks for again.

#include <gtest/gtest.h>

#include "enrolment_bridge/Dmidentixu.h"

namespace {

// Runs rows of availability and NFIQ values, both indexed by finger 0 to 9, through the choice
// function and compares the ordered pair it returns; shorter initialisers leave the remaining
// fingers at zero.
struct ChoiceCase {
  const char* name;
  std::array<uint8_t, 10> available;
  std::array<int32_t, 10> nfiq;
  int first;
  int second;
};

// Eligibility outranks quality: in the second row finger 1 with NFIQ 4 precedes finger 3 with NFIQ
// 2, which then beats finger 4 on the lower index.
TEST(VerificationChoice, BestThumbIndexOrMiddleFingersFirstThenAnyOther) {
  constexpr int kNone = vss::kNoVerificationFinger;
  const ChoiceCase cases[] = {
      {"lowest NFIQ first, the lower index on a tie", {0, 1, 1, 0, 0, 0, 1, 0, 0, 0}, {0, 3, 1, 0, 0, 0, 1}, 2, 6},
      {"ring and little fingers only after the eligible ones",
       {0, 1, 0, 1, 1, 0, 0, 0, 0, 0},
       {0, 4, 0, 2, 2, 0, 0, 0, 0, 0},
       1,
       3},
      {"a single finger is verified alone", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 5}, 7, kNone},
      {"NFIQ 6 and above never qualifies", {1, 1, 0, 0, 1, 0, 1, 0, 0, 0}, {6, 255, 0, 0, 5, 0, 2}, 6, 4},
      {"no eligible finger: only a second one", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {6, 0, 0, 0, 5}, kNone, 4},
      {"unavailable fingers are passed over", {0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 2, 1, 1, 1}, 6, kNone},
      {"nothing available", {}, {}, kNone, kNone},
  };
  for (const ChoiceCase& test : cases) {
    const auto [first, second] = vss::ChooseVerificationFingers(test.available, test.nfiq);
    // A mismatch does not end the loop, so the row's name tells which case failed.
    EXPECT_EQ(first, test.first) << test.name;
    EXPECT_EQ(second, test.second) << test.name;
  }
}

}  // namespace
