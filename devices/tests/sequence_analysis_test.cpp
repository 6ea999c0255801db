// TSequence over the recording library: quality and analysis getters, the pattern, encodings
// and matching, derived images, source images and the centring settings.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "devices/TImageManipulation.h"
#include "devices/tests/SequenceFixture.h"

namespace devices::sequence_tests {
namespace {

// One getter: the numbers it takes and whether it clears its output at entry.
struct Getter {
  const char* name;
  const char* entry;
  int (TSequence::*method)(int, int*);
  std::vector<int> accepted;  // the edges of its ranges
  std::vector<int> refused;
  const char* detail;
  bool clears;
};

const Getter kGetters[] = {
    {"GetFingerQualityScore",
     "AwSeqQualityFingerScore",
     &TSequence::GetFingerQualityScore,
     {1, 45},
     {0, 46},
     "(Expect 1 - 45)",
     true},
    {"GetFingerNFIQScore",
     "AwSeqNFIQFingerScore",
     &TSequence::GetFingerNFIQScore,
     {1, 33},
     {0, 34},
     "(Expect 1 - 33)",
     true},
    {"GetFingerNumberOfMinutia",
     "AwSeqNumberMinutia",
     &TSequence::GetFingerNumberOfMinutia,
     {1, 12, 15, 30, 32, 33},
     {0, 13, 14, 31, 34},
     "(Expect 1 - 12, 15 - 30 or 32 - 33)",
     true},
    {"GetFingerNumberCoreDelta",
     "AwSeqNumberCoreDelta",
     &TSequence::GetFingerNumberCoreDelta,
     {1, 12, 15, 30, 32, 33},
     {0, 13, 14, 31, 34},
     "(Expect 1 - 12 or 15 - 30 or 32 - 33)",
     false},
    {"GetQualityAnalysis",
     "AwSeqGetQualityAnalysis",
     &TSequence::GetQualityAnalysis,
     {1, 22},
     {0, 23},
     "(Expect 1 - 22)",
     true},
    {"GetNumberSlapDigits",
     "AwSeqNumberSlapDigits",
     &TSequence::GetNumberSlapDigits,
     {13, 14, 31, 34, 35},
     {12, 15, 30, 32, 36},
     "(Expect 13 - 14, 31, 34 or 35)",
     false},
    {"GetSlapOrientation",
     "AwSeqGetOrientation",
     &TSequence::GetSlapOrientation,
     {13, 32, 33, 35},
     {12, 36},
     "(Expect 13 - 31 or 34 - 35)",
     false},
};

TEST_F(SequenceFake, GettersTakeTheirNumbersAndClearAsTheySay) {
  for (const Getter& getter : kGetters) {
    SCOPED_TRACE(getter.name);
    for (int number : getter.accepted) {
      Library().ClearCalls();
      int value = 99;
      EXPECT_EQ((sequence.get()->*getter.method)(number, &value), 0) << number;
      ASSERT_EQ(Library().CallsOf(getter.entry).size(), 1u) << number;
      EXPECT_EQ(Library().CallsOf(getter.entry)[0].numbers, (std::vector<long long>{kHandle, number}));
      EXPECT_EQ(value, getter.clears ? 0 : 99);  // the fake writes nothing
      EXPECT_EQ(sequence->vLastMethod(), getter.name);
    }
    for (int number : getter.refused) {
      Library().ClearCalls();
      int value = 99;
      EXPECT_EQ((sequence.get()->*getter.method)(number, &value), kSeqBadNumber) << number;
      EXPECT_EQ(sequence->detailText(), getter.detail);
      EXPECT_EQ(value, getter.clears ? 0 : 99);
      EXPECT_TRUE(Library().Calls().empty());
    }
    EXPECT_EQ((sequence.get()->*getter.method)(getter.accepted[0], nullptr), kSeqNullPointer);
  }
}

TEST_F(SequenceFake, ReturnCompanionsGiveTheValueAndTheCodeApart) {
  int answer = 0;
  Library().Script(&AwSeqNFIQFingerScore, "AwSeqNFIQFingerScore", [&](AwSeqHandle, int, int* nfiq) {
    *nfiq = 3;
    return answer;
  });
  int code = -1;
  EXPECT_EQ(sequence->ReturnFingerNFIQScore(2, &code), 3);
  EXPECT_EQ(code, 0);
  answer = 73;  // nothing loaded
  EXPECT_EQ(sequence->ReturnFingerNFIQScore(2, &code), 0);
  EXPECT_EQ(code, 73);
  EXPECT_EQ(sequence->vLastMethod(), "GetFingerNFIQScore");
  EXPECT_EQ(sequence->ReturnFingerNFIQScore(34, &code), 0);
  EXPECT_EQ(code, kSeqBadNumber);
  EXPECT_EQ(sequence->ReturnNumberSlapDigits(12), 0);
  EXPECT_EQ(sequence->vLastReturnValue(), kSeqBadNumber);
}

TEST_F(SequenceFake, ThePatternNeedsItsDataAndNamesTheClass) {
  int pattern = 5;
  std::string text = "old";
  float value = 1;
  EXPECT_EQ(sequence->GetFingerPattern(1, &pattern, &text, &value), kSeqPatternNotInitialised);
  EXPECT_EQ(pattern, 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(value, 0);
  EXPECT_EQ(sequence->vLastMessage(), "Finger pattern module not initialised");

  EXPECT_EQ(sequence->InitFingerPattern(2, "/data"), kSeqBadClassificationMethod);
  EXPECT_EQ(sequence->InitFingerPattern(0, ""), kSeqEmptyPatternFolder);
  EXPECT_EQ(sequence->vLastMessage(), "Empty patern data directory provided");
  EXPECT_FALSE(sequence->vFingerPaternInitialised());
  Library().Script(&AwSeqInitFingerPattern, "AwSeqInitFingerPattern",
                   [](AwSeqHandle, int, const char* folder) { return std::string(folder) == "/data" ? 0 : 2011; });
  EXPECT_EQ(sequence->InitFingerPattern(1, "/missing"), 2011);
  EXPECT_FALSE(sequence->vFingerPaternInitialised());
  ASSERT_EQ(sequence->InitFingerPattern(1, "/data"), 0);
  EXPECT_TRUE(sequence->vFingerPaternInitialised());

  int answer = 0;
  int libraryClass = 0;
  Library().Script(&AwSeqGetFingerPattern, "AwSeqGetFingerPattern", [&](AwSeqHandle, int, int* p, float* v) {
    *p = libraryClass;
    *v = 0.75f;
    return answer;
  });
  struct Case {
    int libraryClass;
    const char* text;
  };
  const Case cases[] = {
      {0, "Unknown pattern code"}, {1, "Arch"},  {2, "Left loop"}, {3, "Right loop"},          {4, "Scar"},
      {5, "Tented arch"},          {6, "Whorl"}, {7, "Unknown"},   {8, "Unknown pattern code"}};
  for (const Case& c : cases) {
    libraryClass = c.libraryClass;
    ASSERT_EQ(sequence->GetFingerPattern(30, &pattern, &text, &value), 0);
    EXPECT_EQ(pattern, c.libraryClass);
    EXPECT_EQ(text, c.text);
    EXPECT_FLOAT_EQ(value, 0.75f);
  }
  answer = 73;
  EXPECT_EQ(sequence->GetFingerPattern(1, &pattern, &text, nullptr), 73);
  EXPECT_EQ(text, "Not calculated");
  EXPECT_EQ(sequence->GetFingerPattern(13, &pattern, &text, &value), kSeqBadNumber);
  EXPECT_EQ(sequence->detailText(), "(Expect 1 - 12, 15 - 30)");
  EXPECT_EQ(sequence->GetFingerPattern(1, nullptr, &text, &value), kSeqNullPointer);

  // A new object needs the data again.
  ASSERT_EQ(sequence->CreateSequenceObject(), 0);
  EXPECT_FALSE(sequence->vFingerPaternInitialised());
}

TEST_F(SequenceFake, HandednessIsCopiedOnlyWhenTheLibraryAnswers) {
  int answer = 61;
  Library().Script(&AwSeqGetHandedness, "AwSeqGetHandedness", [&](AwSeqHandle, int, int* hand, double* value) {
    *hand = 1;
    *value = 0.5;
    return answer;
  });
  int hand = 7;
  double value = 7;
  EXPECT_EQ(sequence->GetSlapHandedness(13, &hand, &value), 61);
  EXPECT_EQ(hand, -1);
  EXPECT_EQ(value, -1.0);
  answer = 0;
  ASSERT_EQ(sequence->GetSlapHandedness(35, &hand, nullptr), 0);
  EXPECT_EQ(hand, 1);
  EXPECT_EQ(sequence->GetSlapHandedness(31, &hand, &value), kSeqBadNumber);
  EXPECT_EQ(sequence->detailText(), "(Expect 13 - 14 or 34 - 35)");
}

TEST_F(SequenceFake, EncodingsNeedAFingerNumberAndTheirWholeBuffer) {
  std::vector<unsigned char> buffer(kSequenceEncodingSize, 0xEE);
  EXPECT_EQ(sequence->GetEncoding(13, buffer.data(), buffer.size()), kSeqBadNumber);
  EXPECT_EQ(sequence->detailText(), "(Expect 1 - 12, 15 - 30, 32 - 33)");
  EXPECT_EQ(sequence->GetEncoding(1, buffer.data(), buffer.size() - 1), kSeqBadBuffer);
  EXPECT_EQ(sequence->vLastMessage(), "Invalid memory allocated to input buffer (Expect 1200)");
  EXPECT_EQ(sequence->GetEncoding(1, nullptr, buffer.size()), kSeqNullPointer);
  EXPECT_EQ(buffer, std::vector<unsigned char>(kSequenceEncodingSize, 0xEE));
  EXPECT_TRUE(Library().CallsOf("AwSeqGetEncoding").empty());

  // The buffer is cleared before the library fills it; bytes past 1200 are not touched.
  buffer.resize(kSequenceEncodingSize + 4, 0xEE);
  Library().Script(&AwSeqGetEncoding, "AwSeqGetEncoding", [](AwSeqHandle, int, unsigned char* encoding) {
    encoding[0] = 'S';
    return 0;
  });
  ASSERT_EQ(sequence->GetEncoding(32, buffer.data(), buffer.size()), 0);
  EXPECT_EQ(buffer[0], 'S');
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(buffer[kSequenceEncodingSize - 1], 0);
  EXPECT_EQ(buffer[kSequenceEncodingSize], 0xEE);
}

TEST_F(SequenceFake, EncodingMatchesReadBothEncodingsWhole) {
  const std::vector<unsigned char> one(kSequenceEncodingSize, 1), two(kSequenceEncodingSize, 2);
  int score = 5, orientation = 5;
  EXPECT_EQ(sequence->MatchEncodings(one.data(), one.size(), two.data(), two.size(), nullptr), kSeqNullPointer);
  EXPECT_EQ(sequence->MatchEncodings(nullptr, 0, two.data(), two.size(), &score), kSeqNullPointer);
  EXPECT_EQ(sequence->MatchEncodings(one.data(), one.size(), two.data(), 1199, &score), kSeqBadBuffer);
  EXPECT_EQ(sequence->MatchEncodingsWithOrientation(one.data(), 10, two.data(), two.size(), &score, &orientation),
            kSeqBadBuffer);
  EXPECT_EQ(orientation, 0);
  EXPECT_TRUE(Library().Calls().empty());

  int answer = 0;
  Library().Script(&AwSeqMatchEncodingsWithOrientation, "AwSeqMatchEncodingsWithOrientation",
                   [&](AwSeqHandle, const unsigned char* a, const unsigned char* b, int* s, int* o) {
                     *s = a[0] * 1000 + b[kSequenceEncodingSize - 1];
                     *o = 45;
                     return answer;
                   });
  ASSERT_EQ(
      sequence->MatchEncodingsWithOrientation(one.data(), one.size(), two.data(), two.size(), &score, &orientation), 0);
  EXPECT_EQ(score, 1002);
  EXPECT_EQ(orientation, 45);
  answer = 72;
  EXPECT_EQ(
      sequence->MatchEncodingsWithOrientation(one.data(), one.size(), two.data(), two.size(), &score, &orientation),
      72);
  EXPECT_EQ(orientation, 0);
  EXPECT_EQ(sequence->vLastMethod(), "MatchEncodingsWithOrientation");
}

TEST_F(SequenceFake, FingerMatchesNeedTheFingerAndItsSlapOrFlatThumb) {
  int score = 0;
  ASSERT_EQ(Load(3), 0);
  EXPECT_EQ(sequence->MatchFingerScore(3, &score), kSeqNotLoaded);
  EXPECT_EQ(sequence->vLastMessage(), "Finger/Image not currently loaded");
  ASSERT_EQ(Load(13), 0);
  EXPECT_EQ(sequence->MatchFingerScore(3, &score), 0);
  EXPECT_EQ(sequence->MatchFingerScore(11, &score), kSeqBadNumber);
  EXPECT_EQ(sequence->detailText(), "(Expect 1 - 10)");
  EXPECT_EQ(sequence->MatchFingerScore(3, nullptr), kSeqNullPointer);

  int status = 0;
  ASSERT_EQ(Load(6), 0);
  EXPECT_EQ(sequence->MatchFingerStatus(6, &status), kSeqNotLoaded);
  ASSERT_EQ(Load(12), 0);
  EXPECT_EQ(sequence->MatchFingerStatus(6, &status), 0);
  ASSERT_EQ(Load(8), 0);
  EXPECT_EQ(sequence->MatchFingerStatus(8, &status), kSeqNotLoaded);
  ASSERT_EQ(Load(84), 0);  // a flat finger without its slap is not enough
  EXPECT_EQ(sequence->MatchFingerStatus(7, &status), kSeqNotLoaded);
}

TEST_F(SequenceFake, AFailedScoreIsRetriedAndCountsAsNoLikeness) {
  ASSERT_EQ(Load(1), 0);
  ASSERT_EQ(Load(11), 0);
  struct Case {
    std::vector<int> answers;
    int code;
    int score;
  };
  const Case cases[] = {{{0}, 0, 60000}, {{71, 0}, 0, 60000}, {{71, 71}, 0, 0},
                        {{90}, 0, 0},    {{71, 90}, 0, 0},    {{73}, 73, 60000}};
  for (const Case& c : cases) {
    std::size_t call = 0;
    Library().Script(&AwSeqMatchScore, "AwSeqMatchScore", [&](AwSeqHandle, int, int* score) {
      *score = 60000;
      return c.answers.at(call++);
    });
    int score = -1;
    EXPECT_EQ(sequence->MatchFingerScore(1, &score), c.code);
    EXPECT_EQ(score, c.score);
    EXPECT_EQ(call, c.answers.size());
  }
}

TEST_F(SequenceFake, FlatCounterpartsAndTheOrientedFingerScore) {
  const int flats[] = {0, 11, 15, 16, 17, 18, 12, 19, 20, 21, 22, 0};
  for (int finger = 0; finger <= 11; ++finger) EXPECT_EQ(TSequence::GetMatchingSlapNumber(finger), flats[finger]);

  for (int number : {6, 12, 9, 14}) ASSERT_EQ(Load(number), 0);
  int score = 5, orientation = 5;
  EXPECT_EQ(sequence->MatchFingerScoreWithOrientation(1, &score, &orientation), kSeqNotLoaded);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(orientation, 0);
  Library().ClearCalls();
  for (int finger : {6, 9}) {
    ASSERT_EQ(sequence->MatchFingerScoreWithOrientation(finger, &score, &orientation), 0);
    EXPECT_EQ(sequence->vLastMethod(), "MatchFingerScoreWithOrientation");
  }
  const auto calls = Library().CallsOf("AwSeqMatchFingersWithOrientation");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].numbers, (std::vector<long long>{kHandle, 6, 12}));
  EXPECT_EQ(calls[1].numbers, (std::vector<long long>{kHandle, 9, 21}));
}

TEST_F(SequenceFake, DifferentFingersNameTheRefusedImage) {
  int score = 0, orientation = 0;
  EXPECT_EQ(sequence->MatchDifferentFingers(13, 1, &score), kSeqBadNumber);
  EXPECT_EQ(sequence->detailText(), "ImageOne (Expect 1 - 12, 15 - 30 or 32 - 33)");
  EXPECT_EQ(sequence->MatchDifferentFingers(1, 31, &score), kSeqBadNumber);
  EXPECT_EQ(sequence->detailText(), "ImageTwo (Expect 1 - 12, 15 - 30 or 32 - 33)");
  EXPECT_EQ(sequence->MatchDifferentFingersWithOrientation(1, 34, &score, &orientation), kSeqBadNumber);
  EXPECT_EQ(sequence->MatchDifferentFingers(1, 2, nullptr), kSeqNullPointer);
  // Whether the numbers hold images is the library's question.
  EXPECT_EQ(sequence->MatchDifferentFingers(33, 2, &score), 0);
  ASSERT_EQ(Library().CallsOf("AwSeqMatchFingers").size(), 1u);
}

using RawMethod = int (TSequence::*)(int, int, int, unsigned char*, std::size_t);

TEST_F(SequenceFake, DerivedImagesCheckNumberSizeAndBuffer) {
  struct Case {
    const char* name;
    RawMethod method;
    int accepted;
    int refused;
    const char* detail;
    int bytesPerPixel;
  };
  const Case cases[] = {
      {"GetSegmentedImageRAW", &TSequence::GetSegmentedImageRAW, 35, 36, "(Expect 1 - 35)", 1},
      {"GetConstructedImageRAW", &TSequence::GetConstructedImageRAW, 31, 15, "(Expect 13, 14 or 31 )", 1},
      {"GetCroppedImageRAW", &TSequence::GetCroppedImageRAW, 45, 46, "(Expect 1 - 45)", 1},
      {"GetQualityImageRAW", &TSequence::GetQualityImageRAW, 1, 0, "(Expect 1 - 35)", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> buffer(6 * 5 * c.bytesPerPixel, 0xEE);
    auto call = [&](int number, int x, int y, unsigned char* b, std::size_t size) {
      return (sequence.get()->*c.method)(number, x, y, b, size);
    };
    EXPECT_EQ(call(c.refused, 6, 5, buffer.data(), buffer.size()), kSeqBadNumber);
    EXPECT_EQ(sequence->detailText(), c.detail);
    EXPECT_EQ(call(c.accepted, 3, 100, buffer.data(), buffer.size()), kSeqOutputTooSmall);
    EXPECT_EQ(call(c.accepted, 6, 5, nullptr, buffer.size()), kSeqNullPointer);
    EXPECT_EQ(call(c.accepted, 6, 6, buffer.data(), buffer.size()), kSeqBadBuffer);
    EXPECT_EQ(buffer, std::vector<unsigned char>(buffer.size(), 0xEE));
    EXPECT_TRUE(Library().Calls().empty());

    ASSERT_EQ(call(c.accepted, 6, 5, buffer.data(), buffer.size()), 0);
    EXPECT_EQ(buffer, std::vector<unsigned char>(buffer.size(), 0));  // cleared, the fake writes nothing
    ASSERT_EQ(Library().Calls().size(), 1u);
    EXPECT_EQ(Library().Calls()[0].numbers, (std::vector<long long>{kHandle, c.accepted, 5, 6}));  // rows first
    EXPECT_EQ(sequence->vLastMethod(), c.name);
    Library().ClearCalls();
  }
  // The details of a too small buffer.
  std::vector<unsigned char> small(10);
  ASSERT_EQ(sequence->SetImageSource(9), kSeqBadImageSource);
  EXPECT_EQ(sequence->GetSegmentedImageRAW(1, 4, 4, small.data(), small.size()), kSeqBadBuffer);
  EXPECT_EQ(sequence->detailText(), "(Expect 0 - 2)");
  EXPECT_EQ(sequence->GetCroppedImageRAW(1, 4, 4, small.data(), small.size()), kSeqBadBuffer);
  EXPECT_EQ(sequence->detailText(), "(Expect i_i_OutputX * i_i_OutputY)");
  EXPECT_EQ(sequence->GetQualityImageRAW(1, 4, 4, small.data(), small.size()), kSeqBadBuffer);
  EXPECT_EQ(sequence->detailText().rfind("(Expect i_i_OutputX * i_i_OutputY * 4) ", 0), 0u);
  EXPECT_EQ(sequence->GetQualityKeyRAW(4, 4, small.data(), small.size()), kSeqBadBuffer);
  EXPECT_EQ(sequence->detailText(), "(Expect i_i_OutputX * i_i_OutputY * 4)");
  // Sizes whose product would not fit are refused, not wrapped.
  EXPECT_EQ(sequence->GetQualityKeyRAW(1 << 30, 1 << 30, small.data(), small.size()), kSeqBadBuffer);
}

TEST_F(SequenceFake, QualityPixelsReachTheCallerTheOtherWayRound) {
  int answer = 0;
  auto paint = [&](unsigned char* buffer) {
    for (int i = 0; i < 16; ++i) {
      for (int b = 0; b < 4; ++b) buffer[i * 4 + b] = static_cast<unsigned char>(b + 1);
    }
    return answer;
  };
  Library().Script(&AwSeqQualityFingerRaw, "AwSeqQualityFingerRaw",
                   [&](AwSeqHandle, int, int, int, unsigned char* buffer) { return paint(buffer); });
  Library().Script(&AwSeqQualityKeyRaw, "AwSeqQualityKeyRaw",
                   [&](AwSeqHandle, int, int, unsigned char* buffer) { return paint(buffer); });
  std::vector<unsigned char> buffer(4 * 4 * 4);
  for (bool key : {false, true}) {
    answer = 0;
    ASSERT_EQ(key ? sequence->GetQualityKeyRAW(4, 4, buffer.data(), buffer.size())
                  : sequence->GetQualityImageRAW(1, 4, 4, buffer.data(), buffer.size()),
              0);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(std::vector<unsigned char>(buffer.begin() + i * 4, buffer.begin() + i * 4 + 4),
                (std::vector<unsigned char>{4, 3, 2, 1}));
    }
    // A failed call leaves the buffer as the library left it.
    answer = 80;
    ASSERT_EQ(key ? sequence->GetQualityKeyRAW(4, 4, buffer.data(), buffer.size())
                  : sequence->GetQualityImageRAW(1, 4, 4, buffer.data(), buffer.size()),
              80);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[3], 4);
  }
  EXPECT_EQ(sequence->vLastMethod(), "GetQualityKeyRAW");
}

TEST_F(SequenceFake, SourceImagesAreTheComponentsOwnCopies) {
  const unsigned char* pointer = reinterpret_cast<const unsigned char*>(1);
  int width = 9, height = 9;
  ASSERT_EQ(sequence->GetSourceImagePointer(5, &pointer, &width, &height), 0);
  EXPECT_EQ(pointer, nullptr);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(sequence->GetSourceImagePointer(15, &pointer, &width, &height), kSeqBadNumber);
  EXPECT_EQ(sequence->detailText(), "(Expect 1 - 14, 31 or 34 - 35)");
  unsigned char* data = nullptr;
  EXPECT_EQ(sequence->GetSourceImageData(5, &data, &width, &height), kSeqNotLoaded);
  EXPECT_EQ(data, nullptr);

  std::vector<unsigned char> image(6 * 4);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i);
  ASSERT_EQ(sequence->SetFingerRAW(5, image.data(), 6, 4), 0);
  ASSERT_EQ(sequence->GetSourceImagePointer(5, &pointer, nullptr, &height), 0);
  EXPECT_EQ(std::vector<unsigned char>(pointer, pointer + image.size()), image);
  EXPECT_EQ(height, 4);

  // The second call takes the first block back, so one block is left (the leak check sees it).
  ASSERT_EQ(sequence->GetSourceImageData(5, &data, &width, &height), 0);
  ASSERT_EQ(sequence->GetSourceImageData(5, &data, &width, &height), 0);
  EXPECT_EQ(std::vector<unsigned char>(data, data + image.size()), image);
  EXPECT_EQ(width, 6);
  EXPECT_EQ(height, 4);
  EXPECT_EQ(sequence->GetSourceImageData(5, &data, nullptr, &height), kSeqNullPointer);
  EXPECT_EQ(data, nullptr);  // taken back before the check
  EXPECT_EQ(sequence->GetSourceImageData(5, nullptr, &width, &height), kSeqNullPointer);

  // A block of the caller's own is left to the caller.
  unsigned char* own = TImageManipulation::NewArray(4);
  data = own;
  ASSERT_EQ(sequence->GetSourceImageData(5, &data, &width, &height), 0);
  EXPECT_NE(data, own);
  TImageManipulation::DeleteArray(own);
  TImageManipulation::DeleteArray(data);
}

TEST_F(SequenceFake, CentringSettingsReachTheirGroup) {
  struct Case {
    int number;
    int method;
    int min1, min2, max1, max2;
    bool all;
    int code;
    std::vector<int> reached;
  };
  const Case cases[] = {
      {17, 1, 0, 0, 10, 10, true, 0, {15, 16, 17, 18, 19, 20, 21, 22}},
      {12, 1, 1, 2, 3, 4, true, 0, {11, 12}},
      {31, 0, 0, 0, 0, 0, true, 0, {}},
      {31, 0, 0, 0, 0, 0, false, 0, {31}},
      {5, 0, 9, 9, 1, 1, false, 0, {5}},  // method 0 takes any box
      {5, 2, 0, 0, 1, 1, false, kSeqBadCentringMethod, {}},
      {5, 1, 2, 0, 1, 1, false, kSeqBadCentringBox, {}},
      {5, 1, 0, 2, 1, 1, false, kSeqBadCentringBox, {}},
      {36, 0, 0, 0, 1, 1, false, kSeqBadNumber, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    Library().ClearCalls();
    EXPECT_EQ(sequence->SetFingerprintCenteringSettings(c.number, c.method, c.min1, c.min2, c.max1, c.max2, c.all),
              c.code);
    const auto calls = Library().CallsOf("AwSeqSetCentering");
    ASSERT_EQ(calls.size(), c.reached.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // The library takes the second axis first.
      EXPECT_EQ(calls[i].numbers,
                (std::vector<long long>{kHandle, c.reached[i], c.method, c.min2, c.min1, c.max2, c.max1}));
    }
  }
  // The group stops at the first refusal.
  int calls = 0;
  Library().Script(&AwSeqSetCentering, "AwSeqSetCentering", [&](AwSeqHandle, int number, int, int, int, int, int) {
    ++calls;
    return number == 3 ? 55 : 0;
  });
  EXPECT_EQ(sequence->SetFingerprintCenteringSettings(1, 0, 0, 0, 0, 0, true), 55);
  EXPECT_EQ(calls, 3);

  Library().Script(&AwSeqCentering, "AwSeqCentering",
                   [](AwSeqHandle, int, int* method, int* rowMin, int* columnMin, int* rowMax, int* columnMax) {
                     *method = 1;
                     *rowMin = 10;
                     *columnMin = 20;
                     *rowMax = 30;
                     *columnMax = 40;
                     return 0;
                   });
  int method, min1, min2, max1, max2;
  ASSERT_EQ(sequence->GetFingerprintCenteringSettings(7, &method, &min1, &min2, &max1, &max2), 0);
  EXPECT_EQ((std::vector<int>{method, min1, min2, max1, max2}), (std::vector<int>{1, 20, 10, 40, 30}));
  EXPECT_EQ(sequence->GetFingerprintCenteringSettings(7, &method, &min1, nullptr, &max1, &max2), kSeqNullPointer);
  EXPECT_EQ(sequence->GetFingerprintCenteringSettings(0, &method, &min1, &min2, &max1, &max2), kSeqBadNumber);

  EXPECT_EQ(sequence->SetMinImageSizeForSeg(23, 100), kSeqBadNumber);
  EXPECT_EQ(sequence->detailText(), "(Expect 1 - 22)");
  Library().ClearCalls();
  ASSERT_EQ(sequence->SetMinImageSizeForSeg(22, -5), 0);  // the size goes on unchecked
  EXPECT_EQ(Library().CallsOf("AwSeqSetMinImageSize")[0].numbers, (std::vector<long long>{kHandle, 22, -5}));
}

}  // namespace
}  // namespace devices::sequence_tests
