// TSequence: quality, analysis and pattern class of loaded images.
#include "devices/SequenceNumbers.h"
#include "devices/TSequence.h"

namespace devices {

using sequence_numbers::In;

namespace {

constexpr const char* kPatternNotCalculated = "Not calculated";

const char* PatternText(int pattern) {
  static constexpr const char* kTexts[] = {"Arch",        "Left loop", "Right loop", "Scar",
                                           "Tented arch", "Whorl",     "Unknown"};
  if (pattern >= 1 && pattern <= 7) return kTexts[pattern - 1];
  return "Unknown pattern code";
}

}  // namespace

int TSequence::LibraryValue(const char* method, int number, bool accepted, const char* detail, bool clears, int* value,
                            LibraryGetter library) {
  return Run(method, [&] {
    if (clears && value != nullptr) *value = 0;
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!accepted) return Refuse(kSeqBadNumber, detail);
    if (value == nullptr) return static_cast<int>(kSeqNullPointer);
    if (clears) *value = 0;
    return library(SequenceHandle, number, value);
  });
}

int TSequence::GetFingerQualityScore(int number, int* score) {
  return LibraryValue("GetFingerQualityScore", number, In(number, {{1, 45}}), "(Expect 1 - 45)", true, score,
                      AwSeqQualityFingerScore);
}

int TSequence::GetFingerNFIQScore(int number, int* nfiq) {
  return LibraryValue("GetFingerNFIQScore", number, In(number, {{1, 33}}), "(Expect 1 - 33)", true, nfiq,
                      AwSeqNFIQFingerScore);
}

int TSequence::GetFingerNumberOfMinutia(int number, int* count) {
  return LibraryValue("GetFingerNumberOfMinutia", number, sequence_numbers::IsFingerImage(number),
                      "(Expect 1 - 12, 15 - 30 or 32 - 33)", true, count, AwSeqNumberMinutia);
}

int TSequence::GetFingerNumberCoreDelta(int number, int* count) {
  return LibraryValue("GetFingerNumberCoreDelta", number, sequence_numbers::IsFingerImage(number),
                      "(Expect 1 - 12 or 15 - 30 or 32 - 33)", false, count, AwSeqNumberCoreDelta);
}

int TSequence::GetQualityAnalysis(int number, int* value) {
  return LibraryValue("GetQualityAnalysis", number, In(number, {{1, 22}}), "(Expect 1 - 22)", true, value,
                      AwSeqGetQualityAnalysis);
}

int TSequence::GetNumberSlapDigits(int number, int* count) {
  return LibraryValue("GetNumberSlapDigits", number, In(number, {{13, 14}, {31, 31}, {34, 35}}),
                      "(Expect 13 - 14, 31, 34 or 35)", false, count, AwSeqNumberSlapDigits);
}

// The detail names fewer numbers than are accepted: 32 and 33 reach the library too.
int TSequence::GetSlapOrientation(int number, int* orientation) {
  return LibraryValue("GetSlapOrientation", number, In(number, {{13, 35}}), "(Expect 13 - 31 or 34 - 35)", false,
                      orientation, AwSeqGetOrientation);
}

int TSequence::ValueOf(int (TSequence::*getter)(int, int*), int number, int* code) {
  int value = 0;
  const int result = (this->*getter)(number, &value);
  if (code != nullptr) *code = result;
  return result == kSeqOk ? value : 0;
}

int TSequence::ReturnFingerQualityScore(int number, int* code) {
  return ValueOf(&TSequence::GetFingerQualityScore, number, code);
}
int TSequence::ReturnFingerNFIQScore(int number, int* code) {
  return ValueOf(&TSequence::GetFingerNFIQScore, number, code);
}
int TSequence::ReturnFingerNumberOfMinutia(int number, int* code) {
  return ValueOf(&TSequence::GetFingerNumberOfMinutia, number, code);
}
int TSequence::ReturnFingerNumberCoreDelta(int number, int* code) {
  return ValueOf(&TSequence::GetFingerNumberCoreDelta, number, code);
}
int TSequence::ReturnNumberSlapDigits(int number, int* code) {
  return ValueOf(&TSequence::GetNumberSlapDigits, number, code);
}

int TSequence::InitFingerPattern(int method, const std::string& folder) {
  return Run("InitFingerPattern", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!In(method, {{0, 1}})) return static_cast<int>(kSeqBadClassificationMethod);
    if (folder.empty()) return static_cast<int>(kSeqEmptyPatternFolder);
    const int code = AwSeqInitFingerPattern(SequenceHandle, method, folder.c_str());
    if (code == kSeqOk) patternInitialised_ = true;
    return code;
  });
}

int TSequence::GetFingerPattern(int number, int* pattern, std::string* text, float* value) {
  return Run("GetFingerPattern", [&] {
    auto preset = [&](const char* presetText) {
      if (pattern != nullptr) *pattern = 0;
      if (text != nullptr) *text = presetText;
      if (value != nullptr) *value = 0;
    };
    preset("");
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!In(number, {{1, 12}, {15, 30}})) return Refuse(kSeqBadNumber, "(Expect 1 - 12, 15 - 30)");
    if (pattern == nullptr) return static_cast<int>(kSeqNullPointer);
    if (!patternInitialised_) return static_cast<int>(kSeqPatternNotInitialised);
    preset(kPatternNotCalculated);
    float scratch = 0;
    const int code = AwSeqGetFingerPattern(SequenceHandle, number, pattern, value != nullptr ? value : &scratch);
    if (code == kSeqOk && text != nullptr) *text = PatternText(*pattern);
    return code;
  });
}

int TSequence::GetSlapHandedness(int number, int* handedness, double* value) {
  return Run("GetSlapHandedness", [&] {
    if (handedness != nullptr) *handedness = -1;
    if (value != nullptr) *value = -1.0;
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!In(number, {{13, 14}, {34, 35}})) return Refuse(kSeqBadNumber, "(Expect 13 - 14 or 34 - 35)");
    std::int32_t hand = -1;
    double score = -1.0;
    const int code = AwSeqGetHandedness(SequenceHandle, number, &hand, &score);
    if (code == kSeqOk) {
      if (handedness != nullptr) *handedness = hand;
      if (value != nullptr) *value = score;
    }
    return code;
  });
}

}  // namespace devices
