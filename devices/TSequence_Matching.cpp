// TSequence: encodings and the comparison of fingers.
#include <algorithm>
#include <array>

#include "devices/SequenceNumbers.h"
#include "devices/TSequence.h"

namespace devices {

namespace {

using Encoding = std::array<unsigned char, kSequenceEncodingSize>;

// Compares fingers, either from encodings the caller kept or from images already loaded, and
// reports a score, a status or an orientation. The methods that take a finger first ask
// FingerMatchable whether the rolled image and its flat source are present; those that take two
// image numbers check only the numbers and leave missing images to the library.
// MatchFingerScoreWithOrientation joins the two ways by looking up the flat counterpart and
// calling MatchDifferentFingersWithOrientation.
constexpr const char* kFingerDetail = "(Expect 1 - 10)";
// Separate texts for the two images let the detail say which of them was refused.
constexpr const char* kImageOneDetail = "ImageOne (Expect 1 - 12, 15 - 30 or 32 - 33)";
constexpr const char* kImageTwoDetail = "ImageTwo (Expect 1 - 12, 15 - 30 or 32 - 33)";

// The flat image of fingers 1 to 10.
constexpr int kFlatCounterpart[] = {11, 15, 16, 17, 18, 12, 19, 20, 21, 22};

// Copies both encodings to the component's own scratch; false when a buffer is too small for one.
bool ReadEncodings(const unsigned char* first, std::size_t firstSize, const unsigned char* second,
                   std::size_t secondSize, Encoding& one, Encoding& two) {
  // Both sizes are tested before either copy, since copy_n reads the full encoding length whatever
  // the caller's buffer holds. Bytes beyond that length are ignored.
  if (firstSize < kSequenceEncodingSize || secondSize < kSequenceEncodingSize) return false;
  std::copy_n(first, kSequenceEncodingSize, one.begin());
  std::copy_n(second, kSequenceEncodingSize, two.begin());
  return true;
}

}  // namespace

// Thumbs map to the flat thumbs, 1 to 11 and 6 to 12; the others to the flat fingers, for example
// 2 to 15 and 7 to 19. The result 0 is not an image number and must not be passed to Present,
// which would index before its array.
int TSequence::GetMatchingSlapNumber(int finger) {
  return sequence_numbers::IsFinger(finger) ? kFlatCounterpart[finger - 1] : 0;
}

// Expects a finger already checked to be 1 to 10, because Present does not check its index.
bool TSequence::FingerMatchable(int finger) const {
  if (!Present(finger)) return false;
  // Asks for the whole slap, not the single flat finger: finger 3 needs images 3 and 13, even
  // though its flat counterpart is 16.
  if (finger >= 2 && finger <= 5) return Present(13);
  if (finger >= 7 && finger <= 10) return Present(14);
  return Present(GetMatchingSlapNumber(finger));  // the flat thumb
}

int TSequence::GetEncoding(int number, unsigned char* encoding, std::size_t encodingSize) {
  return Run("GetEncoding", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    // Only the number is checked here; whether it holds an image is left to the library's code.
    if (!sequence_numbers::IsFingerImage(number)) return Refuse(kSeqBadNumber, "(Expect 1 - 12, 15 - 30, 32 - 33)");
    if (encoding == nullptr) return static_cast<int>(kSeqNullPointer);
    // The text spells the size out, so it must follow kSequenceEncodingSize if that changes.
    if (encodingSize < kSequenceEncodingSize) return Refuse(kSeqBadBuffer, "(Expect 1200)");
    std::fill_n(encoding, kSequenceEncodingSize, 0);
    return AwSeqGetEncoding(SequenceHandle, number, encoding);
  });
}

int TSequence::MatchEncodings(const unsigned char* first, std::size_t firstSize, const unsigned char* second,
                              std::size_t secondSize, int* score) {
  return Run("MatchEncodings", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (first == nullptr || second == nullptr || score == nullptr) return static_cast<int>(kSeqNullPointer);
    // Left unfilled on purpose: ReadEncodings fills both or returns false, and then neither is
    // used. The library works on these copies, not on the caller's buffers.
    Encoding one;
    Encoding two;
    if (!ReadEncodings(first, firstSize, second, secondSize, one, two)) return static_cast<int>(kSeqBadBuffer);
    // The score is not cleared beforehand, so after a refused call it still holds the caller's old
    // value.
    return AwSeqMatchEncodings(SequenceHandle, one.data(), two.data(), score);
  });
}

int TSequence::MatchEncodingsWithOrientation(const unsigned char* first, std::size_t firstSize,
                                             const unsigned char* second, std::size_t secondSize, int* score,
                                             int* orientation) {
  return Run("MatchEncodingsWithOrientation", [&] {
    // Reset before any check, so even a call without an object leaves 0 here rather than an old
    // angle.
    if (orientation != nullptr) *orientation = 0;
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (first == nullptr || second == nullptr || score == nullptr) return static_cast<int>(kSeqNullPointer);
    Encoding one;
    Encoding two;
    if (!ReadEncodings(first, firstSize, second, secondSize, one, two)) return static_cast<int>(kSeqBadBuffer);
    // A local target lets the caller leave orientation null and keeps a value from a failed
    // comparison from reaching it.
    int turned = 0;
    const int code = AwSeqMatchEncodingsWithOrientation(SequenceHandle, one.data(), two.data(), score, &turned);
    if (code == kSeqOk && orientation != nullptr) *orientation = turned;
    return code;
  });
}

int TSequence::MatchFingerStatus(int finger, int* status) {
  return Run("MatchFingerStatus", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!sequence_numbers::IsFinger(finger)) return Refuse(kSeqBadNumber, kFingerDetail);
    if (status == nullptr) return static_cast<int>(kSeqNullPointer);
    // Comes before the status is cleared, so an unloaded finger leaves the caller's value as it
    // was.
    if (!FingerMatchable(finger)) return static_cast<int>(kSeqNotLoaded);
    *status = 0;
    return AwSeqMatchStatus(SequenceHandle, finger, status);
  });
}

int TSequence::MatchFingerScore(int finger, int* score) {
  return Run("MatchFingerScore", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!sequence_numbers::IsFinger(finger)) return Refuse(kSeqBadNumber, kFingerDetail);
    if (score == nullptr) return static_cast<int>(kSeqNullPointer);
    if (!FingerMatchable(finger)) return static_cast<int>(kSeqNotLoaded);
    *score = 0;
    int code = AwSeqMatchScore(SequenceHandle, finger, score);
    // Only this error earns a second attempt, and only one. If the repeat succeeds, its score and
    // code are used as if the first had not failed.
    if (code == AWSEQ_ERR_MATCH_SCORE) code = AwSeqMatchScore(SequenceHandle, finger, score);
    // A comparison the library could not make counts as no likeness at all.
    if (code == AWSEQ_ERR_MATCH_SCORE || code == AWSEQ_ERR_NO_MINUTIA) {
      *score = 0;
      // The caller sees success with score 0, the same as for two fingers compared without any
      // likeness. MatchDifferentFingers passes these codes on unchanged.
      code = kSeqOk;
    }
    return code;
  });
}

int TSequence::MatchFingerScoreWithOrientation(int finger, int* score, int* orientation) {
  return Run("MatchFingerScoreWithOrientation", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!sequence_numbers::IsFinger(finger)) return Refuse(kSeqBadNumber, kFingerDetail);
    if (score == nullptr) return static_cast<int>(kSeqNullPointer);
    *score = 0;
    if (!FingerMatchable(finger)) {
      // Needed only on this way out, as the method called below resets the orientation itself.
      if (orientation != nullptr) *orientation = 0;
      return static_cast<int>(kSeqNotLoaded);
    }
    // For finger 3 this compares images 3 and 16, while the check above looked at slap 13, so a
    // missing 16 is for the library to report. The inner method mirrors its own name first; this
    // one's Run ends later, so the outer name remains as the last method.
    return MatchDifferentFingersWithOrientation(finger, GetMatchingSlapNumber(finger), score, orientation);
  });
}

int TSequence::MatchDifferentFingers(int imageOne, int imageTwo, int* score) {
  return Run("MatchDifferentFingers", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    // With both numbers wrong, the detail names ImageOne. The same number twice is not refused.
    if (!sequence_numbers::IsFingerImage(imageOne)) return Refuse(kSeqBadNumber, kImageOneDetail);
    if (!sequence_numbers::IsFingerImage(imageTwo)) return Refuse(kSeqBadNumber, kImageTwoDetail);
    if (score == nullptr) return static_cast<int>(kSeqNullPointer);
    *score = 0;
    return AwSeqMatchFingers(SequenceHandle, imageOne, imageTwo, score);
  });
}

int TSequence::MatchDifferentFingersWithOrientation(int imageOne, int imageTwo, int* score, int* orientation) {
  return Run("MatchDifferentFingersWithOrientation", [&] {
    if (orientation != nullptr) *orientation = 0;
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!sequence_numbers::IsFingerImage(imageOne)) return Refuse(kSeqBadNumber, kImageOneDetail);
    if (!sequence_numbers::IsFingerImage(imageTwo)) return Refuse(kSeqBadNumber, kImageTwoDetail);
    if (score == nullptr) return static_cast<int>(kSeqNullPointer);
    *score = 0;
    int turned = 0;
    const int code = AwSeqMatchFingersWithOrientation(SequenceHandle, imageOne, imageTwo, score, &turned);
    // Written only on success; otherwise the 0 from the start of the call stands.
    if (code == kSeqOk && orientation != nullptr) *orientation = turned;
    return code;
  });
}

}  // namespace devices
