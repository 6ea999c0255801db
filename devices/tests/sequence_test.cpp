// TSequence over the recording library: the object, image numbers and aliases, statuses, the
// cut-off, warnings, version, the codes and their texts, and the labels.
#include <gtest/gtest.h>

#include <QLabel>
#include <set>
#include <string>

#include "devices/tests/SequenceFixture.h"

namespace devices::sequence_tests {
namespace {

// The numbers SetFingerRAW accepts. Those left out, such as 23 to 30, 32 and 33, are refused as
// loads, although a slap can make these present.
const std::set<int> kLoadable = [] {
  std::set<int> numbers;
  for (int n = 1; n <= 22; ++n) numbers.insert(n);
  for (int n : {31, 34, 35, 36, 37, 38, 40, 41, 43, 44, 45}) numbers.insert(n);
  for (int n = 80; n <= 87; ++n) numbers.insert(n);
  return numbers;
}();

// Follows the object through creation, a second creation and destruction, and checks what each
// step does to the images held and to the last result.
TEST_F(SequenceFake, ConstructionCreatesTheObjectAndSetsTheCutoff) {
  EXPECT_TRUE(sequence->vSequenceObjectExist());
  // The cut-off is already set by the constructor, without a call from the test.
  EXPECT_EQ(sequence->vMatchCutoff(), 20000);
  EXPECT_EQ(sequence->vLastMethod(), "Constructor");
  EXPECT_EQ(sequence->vLastReturnValue(), 0);
  EXPECT_EQ(sequence->vLastMessage(), "Function completed successfully");
  EXPECT_EQ(sequence->vVersionInt(), 20000);
  EXPECT_EQ(sequence->vVersionString(), "Aware Sequence Component V03.00.00");
  EXPECT_FALSE(sequence->vFingerPaternInitialised());

  // A fresh object: the old one is closed, the image source is 1 and the images are gone.
  ASSERT_EQ(Load(1), 0);
  // Creating again while an object exists must close the old handle exactly once, or it would
  // leak.
  ASSERT_EQ(sequence->CreateSequenceObject(), 0);
  ASSERT_EQ(Library().CallsOf("AwSeqClose").size(), 1u);
  ASSERT_EQ(Library().CallsOf("AwSeqSetImageSource").size(), 1u);
  EXPECT_EQ(Library().CallsOf("AwSeqSetImageSource")[0].numbers, (std::vector<long long>{kHandle, 1}));
  EXPECT_EQ(sequence->ReturnImagePresent(1), 0);

  // Destroying keeps the images; the library-backed methods then refuse.
  ASSERT_EQ(Load(2), 0);
  EXPECT_EQ(sequence->DestroySequenceObject(), 0);
  EXPECT_FALSE(sequence->vSequenceObjectExist());
  EXPECT_EQ(sequence->ReturnImagePresent(2), 1);
  // Destroying twice is allowed and counts as success.
  EXPECT_EQ(sequence->DestroySequenceObject(), 0);  // nothing to close
  int value = 5;
  // All arguments are valid, so only the missing object can cause the refusals. The list is
  // evaluated from left to right, and the message checked below belongs to its last call.
  for (int code : {Load(1), sequence->ClearFinger(1), sequence->GetMatchCutoff(&value), sequence->SetMatchCutoff(10),
                   sequence->GetFingerNFIQScore(1, &value), sequence->MatchFingerScore(1, &value)}) {
    EXPECT_EQ(code, kSeqNoObject);
  }
  EXPECT_EQ(sequence->vLastMessage(), "Sequencing object not created");
}

TEST_F(SequenceFake, AFailedCreateLeavesNoObjectAndNoCutoff) {
  // The script has to be in place before the local object is built, because its constructor makes
  // the call. The fixture's own sequence already exists and is not affected.
  Library().Script(&AwSeqCreate, "AwSeqCreate", [](AwSeqHandle*) { return 20; });
  TSequence failed;
  EXPECT_FALSE(failed.vSequenceObjectExist());
  // The constructor stops at the failed creation: the cut-off stays 0 and the library's code 20
  // remains the last result.
  EXPECT_EQ(failed.vMatchCutoff(), 0);
  EXPECT_EQ(failed.vLastMethod(), "Constructor");
  EXPECT_EQ(failed.vLastReturnValue(), 20);
  EXPECT_EQ(failed.vLastMessage(), "NULL pointer address");
}

TEST_F(SequenceFake, SetFingerRawAcceptsItsNumbersOnly) {
  // Runs past both ends and through the gaps, so a number accepted or refused by mistake shows up.
  for (int number = -1; number <= 90; ++number) {
    SCOPED_TRACE(number);
    Library().ClearCalls();
    const int code = Load(number);
    if (kLoadable.count(number) != 0) {
      EXPECT_EQ(code, 0);
      ASSERT_EQ(Library().CallsOf("AwSeqSetFingerRaw").size(), 1u);
      // The library gets the number as given and the height before the width.
      EXPECT_EQ(Library().CallsOf("AwSeqSetFingerRaw")[0].numbers, (std::vector<long long>{kHandle, number, 6, 8}));
    } else {
      EXPECT_EQ(code, kSeqBadNumber);
      // A refused number never reaches the library.
      EXPECT_TRUE(Library().CallsOf("AwSeqSetFingerRaw").empty());
      EXPECT_EQ(sequence->vLastMessage(),
                "Invalid finger/image number provided (Expect 1 - 31, 34 - 37, 38, 40, 41 - 45)");
    }
  }
}

// The checks come before the old image is cleared, so a bad call does not cost the caller the
// image already held.
TEST_F(SequenceFake, SetFingerRawRefusesMissingPixelsAndEmptySizesBeforeClearing) {
  const std::vector<unsigned char> image = Pixels(4, 4);
  EXPECT_EQ(sequence->SetFingerRAW(1, nullptr, 4, 4), kSeqNullPointer);
  EXPECT_EQ(sequence->SetFingerRAW(1, image.data(), 0, 4), kSeqZeroDimensions);
  EXPECT_EQ(sequence->vLastMessage(), "Zero image dimensions found");
  EXPECT_EQ(sequence->SetFingerRAW(1, image.data(), 4, 0), kSeqZeroDimensions);
  // A negative side is treated like an empty one.
  EXPECT_EQ(sequence->SetFingerRAW(1, image.data(), -4, 4), kSeqZeroDimensions);
  // No recorded call at all also means that no clear was sent.
  EXPECT_TRUE(Library().Calls().empty());
}

// Numbers 80 to 87 stand for 15 to 22, the slot being the number less 65. The library loads under
// the alias, whereas clearing, quality data and presence go by the slot.
TEST_F(SequenceFake, AnAliasLoadsTheLibrarysNumberAndKeepsTheImageUnderItsSlot) {
  ASSERT_EQ(Load(80, 10, 12), 0);
  ASSERT_EQ(Library().CallsOf("AwSeqSetFingerRaw").size(), 1u);
  EXPECT_EQ(Library().CallsOf("AwSeqSetFingerRaw")[0].numbers[1], 80);
  // The old image of 15 is cleared and the quality data is asked for 15.
  ASSERT_EQ(Library().CallsOf("AwSeqClearFinger").size(), 1u);
  EXPECT_EQ(Library().CallsOf("AwSeqClearFinger")[0].numbers[1], 15);
  EXPECT_EQ(Library().CallsOf("AwSeqGetQualityDataSize")[0].numbers[1], 15);
  EXPECT_EQ(sequence->ReturnImagePresent(15), 1);
  // The alias is good for loading only; asking for its presence is refused.
  EXPECT_EQ(sequence->ReturnImagePresent(80), kSeqBadNumber);
  EXPECT_EQ(sequence->vLastMessage(), "Invalid finger/image number provided (Expect 1 - 45)");
  EXPECT_EQ(sequence->vLastMethod(), "ReturnImagePresent");

  ASSERT_EQ(Load(87), 0);
  EXPECT_EQ(sequence->ReturnImagePresent(22), 1);
  // The neighbouring slot stays empty, which would catch a mapping that is off by one.
  EXPECT_EQ(sequence->ReturnImagePresent(21), 0);
}

// Loading a slap makes other numbers present without loading them. Clearing 13, 14 or 31 takes
// those away again, while clearing 34 or 35 leaves them.
TEST_F(SequenceFake, SlapsMakeTheirFingersPresentAndClearingTakesThemAway) {
  struct Case {
    int slap;
    std::set<int> derived;
    bool clearingRemovesThem;
    size_t qualityQueries;
  };
  const std::set<int> right = {15, 16, 17, 18, 23, 24, 25, 26};
  const std::set<int> left = {19, 20, 21, 22, 27, 28, 29, 30};
  const Case cases[] = {
      {13, right, true, 13},  {14, left, true, 13},  {31, {32, 33}, true, 3},
      {34, right, false, 13}, {35, left, false, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slap);
    // Needed between the cases because 34 leaves its derived numbers behind, and they would be
    // counted as present in the case of 35.
    ASSERT_EQ(sequence->ClearFinger(0), 0);
    Library().ClearCalls();
    ASSERT_EQ(Load(c.slap), 0);
    EXPECT_EQ(Library().CallsOf("AwSeqGetQualityDataSize").size(), c.qualityQueries);
    // Looks at all 45 numbers, so a slap that makes too many present fails as well as one that
    // makes too few.
    for (int number = 1; number <= 45; ++number) {
      const bool expected = number == c.slap || c.derived.count(number) != 0;
      EXPECT_EQ(sequence->ReturnImagePresent(number), expected ? 1 : 0) << number;
    }
    ASSERT_EQ(sequence->ClearFinger(c.slap), 0);
    EXPECT_EQ(sequence->ReturnImagePresent(c.slap), 0);
    for (int number : c.derived) EXPECT_EQ(sequence->ReturnImagePresent(number), c.clearingRemovesThem ? 0 : 1);
  }
}

// 46 and -1 lie just outside the range; 0 is inside it and stands for all images.
TEST_F(SequenceFake, ClearingChecksItsNumberAndAFailedClearStillForgetsTheCopy) {
  EXPECT_EQ(sequence->ClearFinger(46), kSeqBadNumber);
  EXPECT_EQ(sequence->vLastMessage(), "Invalid finger/image number provided (Expect 0 - 45)");
  EXPECT_EQ(sequence->ClearFinger(-1), kSeqBadNumber);

  ASSERT_EQ(Load(13), 0);
  ASSERT_EQ(Load(2, 20, 30), 0);
  // From here the library refuses each clear with 29, after both images were loaded normally.
  Library().Script(&AwSeqClearFinger, "AwSeqClearFinger", [](AwSeqHandle, int) { return 29; });
  EXPECT_EQ(sequence->ClearFinger(2), 29);
  // Starting at 9 shows that the zeros are written; asking for the size of an empty number is not
  // an error.
  unsigned int width = 9, height = 9;
  ASSERT_EQ(sequence->GetFingerDimensions(2, &width, &height), 0);
  EXPECT_EQ(width, 0u);
  EXPECT_EQ(height, 0u);
  EXPECT_EQ(sequence->ReturnImagePresent(2), 0);
  // A refused slap clear keeps what the slap made available.
  EXPECT_EQ(sequence->ClearFinger(13), 29);
  // The slap's own copy goes even though the library refused, but the fingers derived from it go
  // only with a successful clear.
  EXPECT_EQ(sequence->ReturnImagePresent(13), 0);
  EXPECT_EQ(sequence->ReturnImagePresent(16), 1);
}

// The component sets all ten statuses to 2 for the time of a load and then restores them, whether
// the load succeeded or not.
TEST_F(SequenceFake, StatusesAreTwoWhileAnImageIsHandedOverAndComeBackAfterwards) {
  // The fixture's array plays the library's statuses; all three values occur, so restoring one
  // fixed value would not pass.
  statuses = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
  const std::array<int, 10> before = statuses;
  std::vector<std::array<int, 10>> seen;
  int answer = 0;
  // Takes a copy at the moment of the hand-over, the only time the temporary statuses can be seen.
  // `answer` is captured by reference, so changing it later changes what the script returns.
  Library().Script(&AwSeqSetFingerRaw, "AwSeqSetFingerRaw", [&](AwSeqHandle, int, const unsigned char*, int, int) {
    seen.push_back(statuses);
    return answer;
  });
  ASSERT_EQ(Load(3), 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::array<int, 10>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2}));
  EXPECT_EQ(statuses, before);

  // Refused twice: the code, the number stays cleared, the statuses as before.
  ASSERT_EQ(Load(4), 0);
  answer = 50;
  EXPECT_EQ(Load(4), 50);
  EXPECT_EQ(sequence->vLastMessage(), "Invalid image");
  // The number was loaded just before and has now lost its image, because the old one is cleared
  // before the new one is handed over.
  EXPECT_EQ(sequence->ReturnImagePresent(4), 0);
  EXPECT_EQ(statuses, before);
}

// A first refusal is forgotten if the second attempt succeeds; if both fail, the caller gets the
// second code.
TEST_F(SequenceFake, APositiveCodeIsRetriedOnce) {
  struct Case {
    std::vector<int> answers;
    int code;
    bool present;
  };
  // {60, 50} must come back as 50 and {50, 60} as 60, which tells the last code apart from the
  // first or the larger one.
  const Case cases[] = {{{0}, 0, true}, {{50, 0}, 0, true}, {{60, 50}, 50, false}, {{50, 60}, 60, false}};
  for (const Case& c : cases) {
    std::size_t call = 0;
    // at() throws when an attempt goes beyond the list, so a third try fails the test.
    Library().Script(&AwSeqSetFingerRaw, "AwSeqSetFingerRaw",
                     [&](AwSeqHandle, int, const unsigned char*, int, int) { return c.answers.at(call++); });
    EXPECT_EQ(Load(5), c.code);
    EXPECT_EQ(call, c.answers.size());
    EXPECT_EQ(sequence->ReturnImagePresent(5), c.present ? 1 : 0);
  }
}

TEST_F(SequenceFake, FingerStatusesAreCheckedAndReadBack) {
  EXPECT_EQ(sequence->SetFingerStatus(1, 3), kSeqBadStatus);
  EXPECT_EQ(sequence->vLastMessage(), "Invalid finger status provided(Expect 0 - 2)");
  EXPECT_EQ(sequence->SetFingerStatus(0, 1), kSeqBadNumber);
  EXPECT_EQ(sequence->vLastMessage(), "Invalid finger/image number provided (Expect 1 - 10)");
  ASSERT_EQ(sequence->SetFingerStatus(10, 1), 0);
  EXPECT_EQ(statuses[9], 1);

  int status = 0;
  EXPECT_EQ(sequence->GetFingerStatus(11, &status), kSeqBadNumber);
  // A refused query still writes the output, as 1 for missing.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(sequence->GetFingerStatus(3, nullptr), kSeqNullPointer);
  // Changed behind the component's back, so the 2 can be read only by asking the library.
  statuses[2] = 2;
  ASSERT_EQ(sequence->GetFingerStatus(3, &status), 0);
  EXPECT_EQ(status, 2);

  int code = -1;
  EXPECT_EQ(sequence->ReturnFingerStatus(3, &code), 2);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sequence->vLastMethod(), "ReturnFingerStatus");
  // A library code comes apart from the status, which reads as missing.
  Library().Script(&AwSeqFingerMissing, "AwSeqFingerMissing", [](AwSeqHandle, int, int* value) {
    *value = 0;
    return 65;
  });
  // The script wrote 0, but with its code of 65 that value is not used and the finger reads as
  // missing.
  EXPECT_EQ(sequence->ReturnFingerStatus(3, &code), 1);
  EXPECT_EQ(code, 65);
  EXPECT_EQ(sequence->vLastReturnValue(), 65);
  EXPECT_EQ(sequence->ReturnFingerStatus(12, &code), 1);
  EXPECT_EQ(code, kSeqBadNumber);
}

// The accepted range is 0 to 200000 with both ends included; 200001 and -1 are the nearest values
// outside.
TEST_F(SequenceFake, TheCutoffIsCheckedAndReadBackFromTheLibrary) {
  EXPECT_EQ(sequence->SetMatchCutoff(200001), kSeqBadCutoff);
  EXPECT_EQ(sequence->vLastMessage(), "Invalid MatchCutoff provided (Expect 0 - 200000)");
  EXPECT_EQ(sequence->vMatchCutoff(), 20000);
  EXPECT_EQ(sequence->SetMatchCutoff(-1), kSeqBadCutoff);
  ASSERT_EQ(sequence->SetMatchCutoff(0), 0);
  EXPECT_EQ(sequence->vMatchCutoff(), 0);
  EXPECT_EQ(sequence->vLastMethod(), "SetMatchCutoff");
  // A refused set still reads the library's value back.
  Library().Script(&AwSeqSetMatchCutoff, "AwSeqSetMatchCutoff", [](AwSeqHandle, int) { return 23; });
  // Sets the library's value apart from both the old cut-off and the requested 100, so only a
  // fresh read can give 45000. The refusal's code, 23, is still what the caller gets.
  cutoff = 45000;
  EXPECT_EQ(sequence->SetMatchCutoff(100), 23);
  EXPECT_EQ(sequence->vMatchCutoff(), 45000);
  EXPECT_EQ(sequence->GetMatchCutoff(nullptr), kSeqNullPointer);
}

TEST_F(SequenceFake, ImageSourcesAreZeroToTwo) {
  for (int source : {-1, 3}) {
    EXPECT_EQ(sequence->SetImageSource(source), kSeqBadImageSource);
    // The accepted range is kept as detail; the message for this code, checked below, does not
    // include it.
    EXPECT_EQ(sequence->detailText(), "(Expect 0 - 2)");
  }
  EXPECT_EQ(sequence->vLastMessage(), "Invalid image source provided");
  EXPECT_EQ(sequence->SetImageSource(2), 0);
  // Only the valid source reached the library; the two refused ones did not.
  EXPECT_EQ(Library().CallsOf("AwSeqSetImageSource").size(), 1u);
}

// GetWarningCount returns the number itself and leaves 0 as the last result; a negative count is
// taken as an error code instead.
TEST_F(SequenceFake, WarningsAreCountedAndIndexed) {
  int count = 1;
  // `count` is captured by reference, so the assignments further down change the library's answer
  // without a new script.
  Library().Script(&AwSeqGetWarningCount, "AwSeqGetWarningCount", [&](AwSeqHandle) { return count; });
  Library().Script(&AwSeqGetWarningCode, "AwSeqGetWarningCode", [](AwSeqHandle, int index) { return 10000 + index; });
  EXPECT_EQ(sequence->GetWarningCount(), 1);
  EXPECT_EQ(sequence->vLastReturnValue(), 0);
  EXPECT_EQ(sequence->GetWarningCode(0), 10000);
  EXPECT_EQ(sequence->vLastMessage(), "Possible joined fingers");
  EXPECT_EQ(sequence->GetWarningCode(2), kSeqBadWarningIndex);
  // With one warning the last index is 0, and the detail names both the request and that limit.
  EXPECT_EQ(sequence->detailText(), "Requested 2 last index available is 0");
  EXPECT_EQ(sequence->vLastMessage(), "Invalid warning index");
  EXPECT_EQ(sequence->GetWarningCode(-1), kSeqBadWarningIndex);
  count = 0;
  EXPECT_EQ(sequence->GetWarningCode(0), kSeqNoWarnings);
  count = -1;
  EXPECT_EQ(sequence->GetWarningCount(), -1);
  EXPECT_EQ(sequence->vLastReturnValue(), -1);
  // A failed count takes precedence: its code is returned and no warning is looked up.
  EXPECT_EQ(sequence->GetWarningCode(0), -1);
}

TEST_F(SequenceFake, TheLibraryVersionIsAtMostFiftyCharacters) {
  // The script reads this variable on each call, so the loop changes the version by assigning to
  // it.
  const char* answer = nullptr;
  Library().Script(&AwSeqGetVersion, "AwSeqGetVersion", [&](AwSeqHandle) { return answer; });
  struct Case {
    const char* library;
    std::string text;
    int code;
  };
  // The table keeps a pointer into this string, so it has to live as long as the cases. Its 60
  // characters must come back cut to 50, without an error.
  const std::string sixty(60, 'v');
  const Case cases[] = {
      {nullptr, "", kSeqVersionNull},
      {"", "", kSeqVersionEmpty},
      {"Sequence check library, version 3.9.15 r10846", "Sequence check library, version 3.9.15 r10846", 0},
      {sixty.c_str(), std::string(50, 'v'), 0},
  };
  for (const Case& c : cases) {
    answer = c.library;
    // This call sets the last method and code, so the two checks after it depend on its coming
    // first.
    EXPECT_EQ(sequence->vDLLVersionString(), c.text);
    EXPECT_EQ(sequence->vLastMethod(), "GetSequenceVersion");
    EXPECT_EQ(sequence->vLastReturnValue(), c.code);
  }
}

TEST_F(SequenceFake, TheLastResultIsMirroredOnTheLabels) {
  QLabel code, method;
  // Held by pointer so that this one label can be destroyed while the sequence still refers to it.
  auto message = std::make_unique<QLabel>();
  sequence->setLabelReturnValue(&code);
  sequence->setLabelMethod(&method);
  sequence->setLabelMessage(message.get());
  EXPECT_EQ(sequence->vLabelMethod(), &method);

  EXPECT_EQ(sequence->ClearFinger(46), kSeqBadNumber);
  EXPECT_EQ(code.text().toStdString(), "-1100");
  EXPECT_EQ(method.text().toStdString(), "ClearFinger");
  EXPECT_EQ(message->text().toStdString(), "Invalid finger/image number provided (Expect 0 - 45)");

  // A label that is gone is no longer written.
  message.reset();
  // A successful call still updates the two remaining labels after the third has been deleted.
  ASSERT_EQ(sequence->ClearFinger(1), 0);
  // The sequence notices the deletion by itself and returns null instead of a dangling pointer.
  EXPECT_EQ(sequence->vLabelMessage(), nullptr);
  EXPECT_EQ(code.text().toStdString(), "0");
  EXPECT_EQ(method.text().toStdString(), "ClearFinger");
  EXPECT_EQ(sequence->vLastMessage(), "Function completed successfully");

  // The destructor lets the labels go before it reports.
  sequence.reset();
  // Had the destructor reported with the labels still attached, this text would have changed.
  EXPECT_EQ(method.text().toStdString(), "ClearFinger");
}

// Needs no fixture, as the lookup is a free function that takes nothing but the code.
TEST(SequenceCodes, TheTableHoldsItsTextsAndOnlyThose) {
  int known = 0;
  for (int code = -2000; code <= 11000; ++code) {
    // A search limited to position 0 tests for the prefix. A code counts as known when its text is
    // not the fallback, so adding or removing a text within this range changes the 133 below.
    if (SequenceCodeText(code).rfind("Unknown Aware return code (", 0) != 0) ++known;
  }
  EXPECT_EQ(known, 133);
  struct Case {
    int code;
    const char* text;
  };
  // Texts are compared exactly, including odd spelling, double spaces and the space at the end of
  // one of them, so tidying one up in the table breaks the test. 34 is a gap between known codes,
  // and 32 and 1001 share one text.
  const Case cases[] = {
      {0, "Function completed successfully"},
      {34, "Unknown Aware return code (34)"},
      {-1, "Unknown Aware return code (-1)"},
      {32, "NULL image pointer"},
      {1001, "NULL image pointer"},
      {301, "Manual construction:  To few points"},
      {2042, "ERR_AWPAT_SYS_CALLOCFAILED "},
      {2048, "ERR_AWPAT_SYS_READWTS_MALLOCFAILED"},
      {10002, "Slap construction required finger trimming"},
      {-1107, "Invalid orientation angle provided (Expect -90 - 90)"},
      {-1108, "Invalid angle span provided (Expect 0 - 180)"},
      {-1109, "Invalid increment provided (Expect 1 - 10)"},
      {-1119, "No warnings exist"},
  };
  for (const Case& c : cases) EXPECT_EQ(SequenceCodeText(c.code), c.text) << c.code;
}

// Only these four codes get the detail of the last call appended. The refused image source merely
// supplies a detail to look for.
TEST_F(SequenceFake, FourTextsCarryTheDetail) {
  ASSERT_EQ(sequence->SetImageSource(5), kSeqBadImageSource);  // detail "(Expect 0 - 2)"
  struct Case {
    int code;
    std::string text;
  };
  // The detail follows the text directly, so the missing space before the bracket of the status
  // message belongs to the expected result. The code that produced the detail does not show it
  // itself.
  const Case cases[] = {
      {kSeqException, "An exception occurred during execution (Expect 0 - 2)"},
      {kSeqBadNumber, "Invalid finger/image number provided (Expect 0 - 2)"},
      {kSeqBadBuffer, "Invalid memory allocated to input buffer (Expect 0 - 2)"},
      {kSeqBadStatus, "Invalid finger status provided(Expect 0 - 2)"},
      {kSeqBadImageSource, "Invalid image source provided"},
      {50, "Invalid image"},
  };
  for (const Case& c : cases) {
    std::string text;
    // Asking for a text must leave the stored detail alone, as the later cases still rely on the
    // one set at the start.
    sequence->GetErrorMessage(c.code, &text);
    EXPECT_EQ(text, c.text);
  }
  sequence->GetErrorMessage(0, nullptr);  // nothing to write to
}

}  // namespace
}  // namespace devices::sequence_tests
