// TSequence over the recording library: the slap swaps, the hand and thumb scores and the two
// placement tests' checks, comparisons and failures.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <set>
#include <utility>

#include "devices/tests/SequenceFixture.h"

namespace devices::sequence_tests {
namespace {

// The code the scripted library functions answer with when a test wants a failure; the component
// has to hand this same value back to its caller.
constexpr int kFailure = AWSEQ_ERR_OUT_OF_MEMORY;

// Adds to the shared fixture the loading of distinguishable images, a load that fails at a chosen
// point and a uniform matching score, each set up by scripting library entry points.
class SequenceSwaps : public SequenceFake {
 protected:
  // Every number in `numbers` gets an image of its own size and grey, every finger a status.
  void LoadDistinct(const std::vector<int>& numbers) {
    for (int number : numbers) {
      // Width and grey both follow from the number: image 3 is 11 by 6 in grey 30, image 14 is 22
      // by 6 in grey 140. An image that ends up in the wrong place, or keeps its old size,
      // therefore differs from what is expected. From number 26 on the grey would no longer fit a
      // byte.
      const std::vector<unsigned char> image = Pixels(8 + number, 6, static_cast<unsigned char>(10 * number));
      ASSERT_EQ(sequence->SetFingerRAW(number, image.data(), 8 + number, 6), 0);
    }
    // Fingers 1 to 10 get 1, 2, 0, 1, 2, 0, 1, 2, 0, 1. Each pair of fingers that a swap exchanges
    // (1 and 5, 2 and 4, 6 and 10, 7 and 9, 1 and 6 and so on) thus holds two different statuses,
    // so a status left behind is noticed.
    for (int finger = 1; finger <= 10; ++finger) ASSERT_EQ(sequence->SetFingerStatus(finger, finger % 3), 0);
    // The setup's own calls are forgotten, so a test that looks at the recorded calls finds just
    // those of the method it runs.
    Library().ClearCalls();
  }
  // The k-th image handed to the library fails, and so does the component's second attempt.
  void FailLoad(int k) {
    // The component repeats a refused load once, so a single failure would be hidden by the retry.
    // With k = 3, loads 1 and 2 succeed, 3 and 4 fail, and from 5 on they succeed again, which
    // lets the component put the old images back.
    Library().Script(&AwSeqSetFingerRaw, "AwSeqSetFingerRaw",
                     [this, k](AwSeqHandle, int, const unsigned char*, int, int) {
                       ++loads;
                       return loads == k || loads == k + 1 ? kFailure : 0;
                     });
  }
  // Every finger scores `score` against its flat image and against any other.
  void ScoreAll(int score) {
    // Both scoring entry points get the same answer, so a placement test sees equal scores
    // whichever of them it uses. The score is captured by value because the scripts are still
    // called after this method has returned.
    Library().Script(&AwSeqMatchScore, "AwSeqMatchScore", [score](AwSeqHandle, int, int* value) {
      *value = score;
      return 0;
    });
    Library().Script(&AwSeqMatchFingersWithOrientation, "AwSeqMatchFingersWithOrientation",
                     [score](AwSeqHandle, int, int, int* value, int* orientation) {
                       *value = score;
                       *orientation = 0;
                       return 0;
                     });
  }

  // Counts the calls that reach FailLoad's script. Set it to 0 right before the call under test,
  // or k is counted from an earlier run.
  int loads = 0;
};

// Both ends are included: Numbers(1, 14) has 14 entries. `last` must not be below `first - 1`, as
// the negative length would turn into a huge size.
std::vector<int> Numbers(int first, int last) {
  std::vector<int> numbers(static_cast<std::size_t>(last - first + 1));
  std::iota(numbers.begin(), numbers.end(), first);
  return numbers;
}

// A swap and where each number 1 to 14 takes its image (and, for fingers, its status) from.
struct SwapCase {
  // Also the method name that vLastMethod() must report after the call, so it has to match
  // exactly.
  const char* name;
  std::function<int(TSequence&)> swap;
  // Entry number - 1 tells where that number's image comes from: a 5 in entry 0 means that 1
  // receives what 5 held. Statuses use the first ten entries only.
  std::array<int, 14> from;
};

// Each row is its own inverse: where 1 takes from 5, 5 takes from 1. The test that runs a swap
// twice and expects the starting state depends on this, so a row that rotates three numbers would
// not fit here. SwapHands leaves the flat thumbs and slaps, 11 to 14, where they are.
const SwapCase kSwaps[] = {
    {"SwapHandFingers",
     [](TSequence& s) { return s.SwapHandFingers(13); },
     {5, 4, 3, 2, 1, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    {"SwapHandFingers",
     [](TSequence& s) { return s.SwapHandFingers(14); },
     {1, 2, 3, 4, 5, 10, 9, 8, 7, 6, 11, 12, 13, 14}},
    {"SwapHands", [](TSequence& s) { return s.SwapHands(); }, {6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 11, 12, 13, 14}},
    {"SwapFlatThumbs",
     [](TSequence& s) { return s.SwapFlatThumbs(); },
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 11, 13, 14}},
    {"SwapSlaps", [](TSequence& s) { return s.SwapSlaps(); }, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 13}},
};

// Works out the state a swap should leave. It reads from `before` and writes to a copy; doing it
// in place would overwrite 1 with 5 and then copy that same image back to 5. Whatever the copy
// holds beyond these entries is expected unchanged.
HeldImages Moved(const HeldImages& before, const std::array<int, 14>& from) {
  HeldImages after = before;
  for (int number = 1; number <= 14; ++number) after.images[number - 1] = before.images[from[number - 1] - 1];
  for (int finger = 1; finger <= 10; ++finger) after.statuses[finger - 1] = before.statuses[from[finger - 1] - 1];
  return after;
}

// Runs each swap twice on each set of images: the first run must match the table, the second must
// restore the start.
TEST_F(SequenceSwaps, EachSwapMovesItsImagesAndStatusesAndUndoesItself) {
  // Everything loaded, and only the right hand with its flat thumb and slap.
  const std::vector<std::vector<int>> loads = {Numbers(1, 14), {1, 2, 3, 4, 5, 11, 13}};
  // With the second set the left hand is empty, so a swap also has to move emptiness: after
  // SwapHands the images of 1 to 5 are under 6 to 10, and 1 to 5 hold nothing.
  for (const std::vector<int>& loaded : loads) {
    for (const SwapCase& c : kSwaps) {
      SCOPED_TRACE(testing::Message() << c.name << " " << c.from[0] << " over " << loaded.size() << " images");
      // Number 0 clears every image. Without it, the left-hand images of the first set would still
      // be there when the second set is loaded.
      ASSERT_EQ(sequence->ClearFinger(0), 0);
      LoadDistinct(loaded);
      const HeldImages before = HeldBy(*sequence);
      ASSERT_EQ(c.swap(*sequence), 0);
      EXPECT_EQ(sequence->vLastMethod(), c.name);
      EXPECT_EQ(HeldBy(*sequence), Moved(before, c.from));
      ASSERT_EQ(c.swap(*sequence), 0);
      EXPECT_EQ(HeldBy(*sequence), before);
    }
  }
}

// Checks the calls rather than the resulting state, because reloading the middle finger with its
// own image would leave the same state and go unnoticed.
TEST_F(SequenceSwaps, AHandsMiddleFingerIsNeverTouched) {
  LoadDistinct(Numbers(1, 14));
  for (int slap : {13, 14}) {
    Library().ClearCalls();
    ASSERT_EQ(sequence->SwapHandFingers(slap), 0);
    // Gathers the image numbers that were loaded or cleared; in a recorded call, numbers[0] is the
    // handle and numbers[1] the image number.
    std::set<long long> touched;
    for (const char* entry : {"AwSeqSetFingerRaw", "AwSeqClearFinger"}) {
      for (const sequence_test::LibraryCall& call : Library().CallsOf(entry)) touched.insert(call.numbers[1]);
    }
    // The sets must be equal, so besides the absence of 3 or 8 this also demands that the four
    // other fingers were touched and that the slap itself was not.
    EXPECT_EQ(touched, (slap == 13 ? std::set<long long>{1, 2, 4, 5} : std::set<long long>{6, 7, 9, 10}));
  }
}

TEST_F(SequenceSwaps, SwapsRefuseWhatTheyCannotDo) {
  // 12 lies just below the accepted range, and the object still exists here, so the number is the
  // only reason to refuse.
  EXPECT_EQ(sequence->SwapHandFingers(12), kSeqBadNumber);
  EXPECT_EQ(sequence->detailText(), "(Expect 13 - 14)");
  EXPECT_EQ(sequence->vLastMethod(), "SwapHandFingers");
  // From here on the arguments are valid ones, which leaves the missing object as the reason for
  // each refusal.
  ASSERT_EQ(sequence->DestroySequenceObject(), 0);
  for (const SwapCase& c : kSwaps) EXPECT_EQ(c.swap(*sequence), kSeqNoObject) << c.name;
  bool flag = false;
  EXPECT_EQ(sequence->TestInvalidPlacement(&flag, &flag, &flag, &flag), kSeqNoObject);
  EXPECT_EQ(sequence->TestInvalidPlacement3(&flag, &flag, &flag, &flag, 1), kSeqNoObject);
  EXPECT_EQ(sequence->SwapRolledForFlat(1, 4, 4, nullptr, 0), kSeqNoObject);
}

// A load failing anywhere in a swap or in the moving placement test: the code comes back and
// every image and status is as it was.
TEST_F(SequenceSwaps, ALoadFailingPartWayPutsEverythingBack) {
  // The table is copied so that the placement test, which also reloads images while it works, can
  // go through the same loop.
  std::vector<SwapCase> calls(std::begin(kSwaps), std::end(kSwaps));
  calls.push_back({"TestInvalidPlacement",
                   [](TSequence& s) {
                     // The flags start as true so that a false written before the failure shows.
                     // The -1 below differs from kFailure and makes the comparison of the codes
                     // fail in that case.
                     bool flags[4] = {true, true, true, true};
                     const int code = s.TestInvalidPlacement(&flags[0], &flags[1], &flags[2], &flags[3]);
                     // A failed test writes none of its flags.
                     if (code != 0 && !(flags[0] && flags[1] && flags[2] && flags[3])) return -1;
                     return code;
                   },
                   {}});
  for (const SwapCase& c : calls) {
    // Tries the first load as the failing one, then the second, and so on, until the call gets
    // through. The number of loads a swap needs is therefore not written down anywhere.
    for (int k = 1;; ++k) {
      SCOPED_TRACE(testing::Message() << c.name << " " << c.from[0] << ", load " << k);
      // Stops the loop if the call keeps failing however far k moves on.
      ASSERT_LT(k, 60);
      // The script of the previous round has to go first, or it could refuse the images loaded for
      // this one.
      Library().Unscript("AwSeqSetFingerRaw");
      ASSERT_EQ(sequence->ClearFinger(0), 0);
      LoadDistinct(Numbers(1, 14));
      const HeldImages before = HeldBy(*sequence);
      // The counter is reset and the failure armed only after the starting state is loaded and
      // recorded, so load 1 is the first one of the call under test.
      loads = 0;
      FailLoad(k);
      const int code = c.swap(*sequence);
      if (code == 0) {
        // Success means that k lies past the call's last load. At k = 1 it would mean that the
        // call loads nothing and that no failure was tested at all.
        EXPECT_GT(k, 1);
        break;
      }
      EXPECT_EQ(code, kFailure);
      EXPECT_EQ(sequence->vLastMethod(), c.name);
      // The restored state covers images and statuses, including those that were already moved
      // when the load failed.
      EXPECT_EQ(HeldBy(*sequence), before);
    }
  }
}

TEST_F(SequenceSwaps, ARolledFingerGivesWayToItsSegmentedFlatImage) {
  EXPECT_EQ(sequence->SwapRolledForFlat(11, 4, 4, nullptr, 0), kSeqBadNumber);
  EXPECT_EQ(sequence->detailText(), "(Expect 1 - 10)");
  EXPECT_EQ(sequence->vLastMethod(), "SwapRolledForFlat");
  // Filled with 7, a value the refused calls below must leave in all 16 bytes.
  std::vector<unsigned char> out(16, 7);
  // Each row breaks one rule. A 4 by 4 image needs 16 bytes, so 15 is one too few, while 3 by 4
  // would fit the buffer and is refused for its side. Size 0 stands for passing no buffer, so in
  // the last two rows the buffer cannot be the reason.
  const struct {
    int x, y;
    std::size_t size;
    int code;
  } refused[] = {{3, 4, 16, kSeqOutputTooSmall},
                 {4, 3, 16, kSeqOutputTooSmall},
                 {4, 4, 15, kSeqBadBuffer},
                 {AWSEQ_LARGEST_SIDE + 1, 4, 0, AWSEQ_ERR_COLUMNS},
                 {4, AWSEQ_LARGEST_SIDE + 1, 0, AWSEQ_ERR_ROWS}};
  for (const auto& r : refused) {
    EXPECT_EQ(sequence->SwapRolledForFlat(3, r.x, r.y, r.size == 0 ? nullptr : out.data(), r.size), r.code);
  }
  // The refusals come before the library is asked for anything.
  EXPECT_TRUE(Library().Calls().empty());
  EXPECT_EQ(out, std::vector<unsigned char>(16, 7));

  // The library's segmented image: its bytes 0 to 15.
  auto segment = [](int code) {
    // The buffer is filled even when `code` is a failure, so a component that ignored the code
    // would load these bytes and be caught.
    Library().Script(&AwSeqSegmentedFingerRaw, "AwSeqSegmentedFingerRaw",
                     [code](AwSeqHandle, int, int rows, int columns, unsigned char* buffer) {
                       std::iota(buffer, buffer + rows * columns, 0);
                       return code;
                     });
  };
  segment(0);
  std::vector<unsigned char> segmented(16);
  std::iota(segmented.begin(), segmented.end(), 0);
  // The caller's buffer is optional. Without one, the size of 16 is still passed and must do no
  // harm.
  for (bool withBuffer : {false, true}) {
    // Finger 3 is loaded anew because the first pass replaced it. This also clears the recorded
    // calls, so one segmentation call is expected in each pass.
    LoadDistinct({3});
    // LoadDistinct gives finger 3 the status 0, which is also the status expected after the swap;
    // starting from 2 makes the reset visible.
    ASSERT_EQ(sequence->SetFingerStatus(3, 2), 0);
    ASSERT_EQ(sequence->SwapRolledForFlat(3, 4, 4, withBuffer ? out.data() : nullptr, out.size()), 0);
    EXPECT_EQ(sequence->vLastMethod(), "SwapRolledForFlat");
    const auto asked = Library().CallsOf("AwSeqSegmentedFingerRaw");
    ASSERT_EQ(asked.size(), 1u);
    // Rolled finger 3 has its flat image under 16, and that is the number the library is asked
    // for, with rows and columns after it.
    EXPECT_EQ(asked[0].numbers, (std::vector<long long>{kHandle, 16, 4, 4}));
    HeldImages::Image expected{true, 4, 4, segmented};
    EXPECT_EQ(HeldBy(*sequence).images[2], expected);
    EXPECT_EQ(sequence->ReturnFingerStatus(3), 0);
  }
  // The pass with a buffer has replaced the sevens with the segmented bytes.
  EXPECT_EQ(out, segmented);

  // The segmented image, the load or the status failing: finger 3 is as it was.
  const std::function<void()> failures[] = {
      [&] { segment(kFailure); },
      [this] { FailLoad(1); },
      [this] {
        // This script replaces the fixture's own, so it has to store the statuses itself. Only
        // status 0 for finger 3 is refused, which lets the component set it back to 2. It stands
        // last because the loop does not remove it, and LoadDistinct, which gives finger 3 status
        // 0, would fail in a following round.
        Library().Script(&AwSeqSetFingerMissing, "AwSeqSetFingerMissing", [this](AwSeqHandle, int finger, int status) {
          if (finger == 3 && status == 0) return kFailure;
          statuses[finger - 1] = status;
          return 0;
        });
      },
  };
  for (const auto& fail : failures) {
    // Undoes the failures of the previous round before loading; `fail` is armed only once the
    // starting state is recorded.
    segment(0);
    Library().Unscript("AwSeqSetFingerRaw");
    LoadDistinct({3, 13});
    ASSERT_EQ(sequence->SetFingerStatus(3, 2), 0);
    const HeldImages before = HeldBy(*sequence);
    loads = 0;
    fail();
    EXPECT_EQ(sequence->SwapRolledForFlat(3, 4, 4, nullptr, 0), kFailure);
    EXPECT_EQ(HeldBy(*sequence), before);
  }
}

// Goes through scores on both sides of the cut-off, a missing thumb and library codes, then a
// cleared flat image and an unreadable cut-off.
TEST_F(SequenceSwaps, ThumbScoresPassAtTheCutoffAndSkipAMissingThumb) {
  EXPECT_EQ(sequence->GetThumbScores(13, nullptr, nullptr), kSeqBadNumber);
  EXPECT_EQ(sequence->detailText(), "(Expect 11 - 12)");
  LoadDistinct({1, 11, 6, 12});
  struct Case {
    int thumb;
    int status;  // of the thumb's rolled finger
    int libraryScore;
    int libraryCode;
    int code;
    unsigned int score;
    unsigned short passed;
  };
  // With the cut-off at 20000, a score of 20000 passes and 19999 does not. Status 1 skips the
  // thumb, status 2 does not. A missing image is reported to the caller, whereas missing minutiae
  // count as an ordinary score of 0; in neither case is the 90000 the library wrote used.
  const Case cases[] = {
      {11, 0, 20000, 0, 0, 20000, 1},
      {11, 2, 19999, 0, 0, 19999, 0},
      {12, 0, 90000, 0, 0, 90000, 1},
      {12, 1, 90000, 0, 0, 0, 0},
      {11, 0, 90000, AWSEQ_ERR_NO_IMAGE, AWSEQ_ERR_NO_IMAGE, 0, 0},
      {12, 0, 90000, AWSEQ_ERR_NO_MINUTIA, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.thumb << " " << c.status << " " << c.libraryScore << " " << c.libraryCode);
    ASSERT_EQ(sequence->SetFingerStatus(c.thumb == 11 ? 1 : 6, c.status), 0);
    Library().Script(&AwSeqMatchScore, "AwSeqMatchScore", [&](AwSeqHandle, int finger, int* score) {
      // The score is asked for under the rolled finger, 1 for flat thumb 11 and 6 for 12.
      EXPECT_EQ(finger, c.thumb == 11 ? 1 : 6);
      *score = c.libraryScore;
      return c.libraryCode;
    });
    // Starting at 5, a value no case expects, shows that both outputs are written even when the
    // result is 0.
    unsigned int score = 5;
    unsigned short passed = 5;
    EXPECT_EQ(sequence->GetThumbScores(c.thumb, &score, &passed), c.code);
    EXPECT_EQ(score, c.score);
    EXPECT_EQ(passed, c.passed);
    EXPECT_EQ(sequence->vLastMethod(), "GetThumbScores");
    // Leaving out the outputs must not change the code.
    EXPECT_EQ(sequence->GetThumbScores(c.thumb, nullptr, nullptr), c.code);
  }
  // A thumb whose flat image is missing only scores nothing.
  ASSERT_EQ(sequence->ClearFinger(12), 0);
  unsigned int score = 5;
  EXPECT_EQ(sequence->GetThumbScores(12, &score, nullptr), 0);
  EXPECT_EQ(score, 0u);
  // The cut-off cannot be read: its code, with the outputs cleared.
  Library().Script(&AwSeqMatchCutoff, "AwSeqMatchCutoff", [](AwSeqHandle, int*) { return 30; });
  score = 5;
  EXPECT_EQ(sequence->GetThumbScores(11, &score, nullptr), 30);
  EXPECT_EQ(score, 0u);
}

// For each slap, the scores of its four fingers without the thumb are added and those reaching the
// cut-off of 20000 are counted.
TEST_F(SequenceSwaps, SlapScoresAddTheFingersThatCanBeScored) {
  EXPECT_EQ(sequence->GetSlapScores(12, nullptr, nullptr), kSeqBadNumber);
  EXPECT_EQ(sequence->detailText(), "(Expect 13 - 14)");
  struct Case {
    const char* name;
    int slap;
    std::vector<int> loaded;
    int missing;       // a finger marked missing, or 0
    int failing;       // a finger whose score the library refuses, or 0
    unsigned int sum;  // of 30000, 10000, 50000 and 25000 for fingers 2 to 5 (7 to 10)
    unsigned short count;
    int code;
  };
  // With all four fingers the sum is 30000 + 10000 + 50000 + 25000 = 115000, and the count is 3
  // because 10000 is below the cut-off. Marking that finger missing lowers the sum to 105000 but
  // leaves the count at 3. A refused finger adds nothing: without the 30000 of the index, 85000
  // and 2 remain.
  const Case cases[] = {
      {"all", 13, {2, 3, 4, 5, 13}, 0, 0, 115000, 3, 0},
      {"ring not loaded", 13, {2, 3, 5, 13}, 0, 0, 65000, 2, 0},
      {"middle missing", 13, {2, 3, 4, 5, 13}, 3, 0, 105000, 3, 0},
      {"no slap", 13, {2, 3, 4, 5}, 0, 0, 0, 0, 0},
      {"index refused", 13, {2, 3, 4, 5, 13}, 0, 2, 85000, 2, 0},  // only the last finger's code counts
      {"little refused", 13, {2, 3, 4, 5, 13}, 0, 5, 90000, 2, AWSEQ_ERR_NO_IMAGE},
      {"left hand", 14, {7, 8, 9, 10, 14}, 0, 0, 115000, 3, 0},
  };
  const int scores[] = {30000, 10000, 50000, 25000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(sequence->ClearFinger(0), 0);
    LoadDistinct(c.loaded);
    // The comparison yields 1, the status for missing, for that one finger and 0 for the others,
    // replacing the statuses LoadDistinct set. With `missing` at 0 no finger matches.
    for (int finger = 1; finger <= 10; ++finger) ASSERT_EQ(sequence->SetFingerStatus(finger, finger == c.missing), 0);
    const int first = c.slap == 13 ? 2 : 7;
    std::vector<int> scored;
    Library().Script(&AwSeqMatchScore, "AwSeqMatchScore", [&](AwSeqHandle, int finger, int* score) {
      scored.push_back(finger);
      *score = scores[finger - first];
      // Maps the left hand onto the right, so 7 counts as 2 and `failing` is given in right-hand
      // numbers. The score is written even when the code refuses it.
      return finger - first + 2 == c.failing ? static_cast<int>(AWSEQ_ERR_NO_IMAGE) : 0;
    });
    unsigned int sum = 5;
    unsigned short count = 5;
    EXPECT_EQ(sequence->GetSlapScores(c.slap, &sum, &count), c.code);
    EXPECT_EQ(sum, c.sum);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(sequence->vLastMethod(), "GetSlapScores");
    // A missing finger must not even be asked for, which the sum alone would not prove.
    for (int finger : scored) EXPECT_NE(finger, c.missing);
  }
}

// With equal scores no arrangement of the images matches better than the one in place, so none of
// the four flags may be raised.
TEST_F(SequenceSwaps, EqualCountsNameNoWrongPlacement) {
  LoadDistinct(Numbers(1, 14));
  for (int finger = 1; finger <= 10; ++finger) ASSERT_EQ(sequence->SetFingerStatus(finger, 0), 0);
  // 0 lies below the cut-off and the threshold of 50000, 90000 above both: first no comparison
  // passes, then all do, and the counts tie either way.
  for (int score : {0, 90000}) {
    SCOPED_TRACE(score);
    ScoreAll(score);
    const HeldImages before = HeldBy(*sequence);
    bool flags[4] = {true, true, true, true};
    ASSERT_EQ(sequence->TestInvalidPlacement(&flags[0], &flags[1], &flags[2], &flags[3]), 0);
    EXPECT_EQ(sequence->vLastMethod(), "TestInvalidPlacement");
    for (bool flag : flags) EXPECT_FALSE(flag);
    // TestInvalidPlacement moves images while it works and has to return them even when it finds
    // nothing.
    EXPECT_EQ(HeldBy(*sequence), before);
    // The first call has set the flags to false; they are raised again so that the second call has
    // to clear them itself.
    std::fill(std::begin(flags), std::end(flags), true);
    ASSERT_EQ(sequence->TestInvalidPlacement3(&flags[0], &flags[1], &flags[2], &flags[3], 50000), 0);
    for (bool flag : flags) EXPECT_FALSE(flag);
    // Null outputs are simply not written.
    EXPECT_EQ(sequence->TestInvalidPlacement(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sequence->TestInvalidPlacement3(nullptr, nullptr, nullptr, nullptr, 50000), 0);
  }
}

// TestInvalidPlacement3 remembers its comparisons, so the recorded calls show which pairs it asked
// for, how often and in which order.
TEST_F(SequenceSwaps, TheCachedTestComparesEachPairOnceInItsOrder) {
  LoadDistinct(Numbers(1, 14));
  ScoreAll(90000);
  bool flag = false;
  ASSERT_EQ(sequence->TestInvalidPlacement3(&flag, &flag, &flag, &flag, 50000), 0);
  const auto calls = Library().CallsOf("AwSeqMatchFingersWithOrientation");
  std::set<std::pair<long long, long long>> pairs;
  for (const sequence_test::LibraryCall& call : calls) pairs.insert({call.numbers[1], call.numbers[2]});
  // The set drops duplicates, so equal sizes mean that no pair was compared twice.
  EXPECT_EQ(pairs.size(), calls.size());  // r3~p3 and every other pair only once
  EXPECT_EQ(calls.size(), 36u);
  EXPECT_EQ(pairs.count({3, 16}), 1u);
  // The right hand as placed comes first, the crossed thumbs last.
  const std::vector<std::pair<long long, long long>> opening = {{2, 15}, {3, 16}, {4, 17}, {5, 18}, {1, 11}};
  for (std::size_t i = 0; i < opening.size(); ++i) {
    EXPECT_EQ(std::make_pair(calls[i].numbers[1], calls[i].numbers[2]), opening[i]);
  }
  EXPECT_EQ(std::make_pair(calls.back().numbers[1], calls.back().numbers[2]), std::make_pair(1LL, 12LL));
  // Unlike TestInvalidPlacement, this test compares across positions without moving images.
  EXPECT_TRUE(Library().CallsOf("AwSeqSetFingerRaw").empty());
  EXPECT_TRUE(Library().CallsOf("AwSeqClearFinger").empty());
}

TEST_F(SequenceSwaps, TheCachedTestStopsAtALibraryFailure) {
  LoadDistinct(Numbers(1, 14));
  // The first three codes only mean that a pair has no usable score and the test goes on; a
  // missing image ends it.
  const struct {
    int libraryCode;
    int code;
  } cases[] = {{AWSEQ_ERR_MATCH_SCORE, 0},
               {AWSEQ_ERR_NO_MINUTIA, 0},
               {AWSEQ_ERR_NO_CORE_DELTA, 0},
               {AWSEQ_ERR_NO_IMAGE, AWSEQ_ERR_NO_IMAGE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.libraryCode);
    int call = 0;
    Library().Script(&AwSeqMatchFingersWithOrientation, "AwSeqMatchFingersWithOrientation",
                     [&](AwSeqHandle, int, int, int* score, int*) {
                       *score = 90000;
                       // Only the third comparison answers with the code, so a test that goes on
                       // makes all 36 calls and one that stops makes 3.
                       return ++call == 3 ? c.libraryCode : 0;
                     });
    bool flags[4] = {true, true, true, true};
    EXPECT_EQ(sequence->TestInvalidPlacement3(&flags[0], &flags[1], &flags[2], &flags[3], 50000), c.code);
    EXPECT_EQ(call, c.code == 0 ? 36 : 3);
    if (c.code != 0) {
      EXPECT_TRUE(flags[0] && flags[1] && flags[2] && flags[3]);  // none written
    }
  }
}

TEST_F(SequenceSwaps, ACachedComparisonNeedsTheRolledAndTheFlatImage) {
  // The score passed in also tells whether the pair was compared before: with 150 the call leaves
  // everything alone, while the 200 used further down makes it do its work.
  int score = 150, orientation = 9;
  unsigned char passed = 7;
  short counter = 0;
  // Compared before: nothing happens.
  EXPECT_EQ(sequence->InvalidPlacementGetMatchScore(3, 3, &score, &orientation, &passed, &counter, 100), 0);
  EXPECT_EQ(score, 150);
  EXPECT_EQ(passed, 7);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(sequence->InvalidPlacementGetMatchScore(3, 3, nullptr, &orientation, &passed, &counter, 100),
            kSeqNullPointer);
  EXPECT_EQ(sequence->InvalidPlacementGetMatchScore(3, 3, &score, &orientation, &passed, nullptr, 100),
            kSeqNullPointer);

  Library().Script(&AwSeqMatchFingersWithOrientation, "AwSeqMatchFingersWithOrientation",
                   [](AwSeqHandle, int, int, int* value, int* turned) {
                     *value = 60000;
                     *turned = 12;
                     return 0;
                   });
  struct Case {
    const char* name;
    std::vector<int> loaded;
    short rolled, position;
    int threshold;
    bool compared;
    int score;
    unsigned char passed;
  };
  // A score equal to the threshold passes: 60000 does at 60000 but not at 60001. Position 2 needs
  // flat image 15, which slap 13 makes available, and position 1 needs flat thumb 11. Without a
  // comparison the score is 0, which still passes at a threshold of 0.
  const Case cases[] = {
      // Rolled finger 2 is not loaded: the flat image of position 2 is what must be there.
      {"both there", {3, 13}, 3, 2, 60000, true, 60000, 1},
      {"below the threshold", {3, 13}, 3, 2, 60001, true, 60000, 0},
      // The flat image decides, not a rolled image under the position's number.
      {"no flat image", {2, 3}, 3, 2, 1, false, 0, 0},
      {"no rolled image", {2, 13}, 3, 2, 1, false, 0, 0},
      {"thumbs", {6, 11}, 6, 1, 1, true, 60000, 1},
      {"nothing at threshold 0", {}, 6, 1, 0, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(sequence->ClearFinger(0), 0);
    LoadDistinct(c.loaded);
    score = 200, orientation = 9, passed = 7, counter = 4;
    EXPECT_EQ(sequence->InvalidPlacementGetMatchScore(c.rolled, c.position, &score, &orientation, &passed, &counter,
                                                      c.threshold),
              0);
    const auto calls = Library().CallsOf("AwSeqMatchFingersWithOrientation");
    ASSERT_EQ(calls.size(), c.compared ? 1u : 0u);
    if (c.compared) {
      // The library gets the flat image's number rather than the position, for example 15 for
      // position 2.
      EXPECT_EQ(calls[0].numbers,
                (std::vector<long long>{kHandle, c.rolled, TSequence::GetMatchingSlapNumber(c.position)}));
    }
    // The counter goes up by one for a comparison really made, from 4 to 5, and stays put
    // otherwise.
    EXPECT_EQ(counter, c.compared ? 5 : 4);
    EXPECT_EQ(score, c.score);
    EXPECT_EQ(orientation, c.compared ? 12 : 0);
    EXPECT_EQ(passed, c.passed);
  }
}

}  // namespace
}  // namespace devices::sequence_tests
