// TSequence: moving images between numbers to undo a wrong placement of the hands, the scores of
// a hand and a thumb against the match cut-off, and the two tests that find which wrong placement
// best explains the scores of the rolled images against the flat ones.
//
// Flat position n is the flat counterpart of finger n (GetMatchingSlapNumber). A verdict is four
// flags: hands exchanged, right hand reversed, left hand reversed, thumbs exchanged.
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "devices/SequenceNumbers.h"
#include "devices/TSequence.h"

namespace devices {

using sequence_numbers::kStatusMissing;

struct TSequence::Arrangement {
  struct Image {
    int number = 0;
    bool held = false;  // present with a copy and a size; otherwise the number is cleared
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
  };
  std::vector<Image> images;
  std::array<int, 10> statuses{};

  const Image& Of(int number) const {
    return *std::find_if(images.begin(), images.end(), [number](const Image& image) { return image.number == number; });
  }
};

namespace {

constexpr int kRightSlap = 13;
constexpr int kLeftSlap = 14;
constexpr int kRightFlatThumb = 11;
constexpr int kLeftFlatThumb = 12;
// A score cell of TestInvalidPlacement3 that has not been compared yet.
constexpr int kNotCompared = 200;

// The counts of passing comparisons under each hypothesis: R the hands in their own boxes, X the
// hands exchanged; 1 as placed, 2 the hand's fingers reversed, 3 reversed with the flat thumbs
// exchanged.
struct PlacementCounts {
  short R1 = 0, R2 = 0, R3 = 0, L1 = 0, L2 = 0, L3 = 0;
  short XR1 = 0, XR2 = 0, XR3 = 0, XL1 = 0, XL2 = 0, XL3 = 0;
};

struct HandsVerdict {
  bool exchanged = false;
  bool rightReversed = false;
  bool leftReversed = false;
};

// Ties give false throughout.
HandsVerdict JudgeHands(const PlacementCounts& c) {
  HandsVerdict verdict;
  const int straight = c.R1 + c.R2 + c.R3 + c.L1 + c.L2 + c.L3;
  const int crossed = c.XR1 + c.XR2 + c.XR3 + c.XL1 + c.XL2 + c.XL3;
  verdict.exchanged = straight < crossed;
  if (!verdict.exchanged) {
    verdict.rightReversed = c.R1 < c.R2 || c.R1 < c.R3;
    verdict.leftReversed = c.L1 < c.L2 || c.L1 < c.L3;
  } else {
    verdict.rightReversed = c.XR1 < c.XR2 || c.XR1 < c.XR3;
    verdict.leftReversed = c.XL1 < c.XL2 || c.XL1 < c.XL3;
  }
  return verdict;
}

void Report(const HandsVerdict& verdict, bool thumbsExchanged, bool* handsExchanged, bool* rightReversed,
            bool* leftReversed, bool* thumbs) {
  if (handsExchanged != nullptr) *handsExchanged = verdict.exchanged;
  if (rightReversed != nullptr) *rightReversed = verdict.rightReversed;
  if (leftReversed != nullptr) *leftReversed = verdict.leftReversed;
  if (thumbs != nullptr) *thumbs = thumbsExchanged;
}

// A rolled finger and the flat position it is compared with.
struct Pair {
  short rolled;
  short position;
};

// The five comparisons of one count of TestInvalidPlacement3: four slap fingers and a thumb.
struct CountPairs {
  std::array<Pair, 4> slap;
  Pair thumb;
};

// The slap fingers of one hand (flat positions 2-5 or 7-10) against the rolled boxes they meet
// when that hand was rolled in its own or in the other hand's boxes, in order or reversed.
constexpr std::array<Pair, 4> kRightPlaced = {{{2, 2}, {3, 3}, {4, 4}, {5, 5}}};
constexpr std::array<Pair, 4> kRightReversed = {{{4, 2}, {3, 3}, {2, 4}, {1, 5}}};
constexpr std::array<Pair, 4> kLeftPlaced = {{{7, 7}, {8, 8}, {9, 9}, {10, 10}}};
constexpr std::array<Pair, 4> kLeftReversed = {{{9, 7}, {8, 8}, {7, 9}, {6, 10}}};
constexpr std::array<Pair, 4> kRightInLeft = {{{7, 2}, {8, 3}, {9, 4}, {10, 5}}};
constexpr std::array<Pair, 4> kRightInLeftReversed = {{{9, 2}, {8, 3}, {7, 4}, {6, 5}}};
constexpr std::array<Pair, 4> kLeftInRight = {{{2, 7}, {3, 8}, {4, 9}, {5, 10}}};
constexpr std::array<Pair, 4> kLeftInRightReversed = {{{4, 7}, {3, 8}, {2, 9}, {1, 10}}};

constexpr CountPairs kR1{kRightPlaced, {1, 1}};
constexpr CountPairs kR2{kRightReversed, {5, 1}};
constexpr CountPairs kR3{kRightReversed, {10, 1}};
constexpr CountPairs kL1{kLeftPlaced, {6, 6}};
constexpr CountPairs kL2{kLeftReversed, {10, 6}};
constexpr CountPairs kL3{kLeftReversed, {5, 6}};
constexpr CountPairs kXR1{kRightInLeft, {6, 1}};
constexpr CountPairs kXR2{kRightInLeftReversed, {10, 1}};
constexpr CountPairs kXR3{kRightInLeftReversed, {5, 1}};
constexpr CountPairs kXL1{kLeftInRight, {1, 6}};
constexpr CountPairs kXL2{kLeftInRightReversed, {5, 6}};
constexpr CountPairs kXL3{kLeftInRightReversed, {10, 6}};
constexpr Pair kRightThumbOnLeft{1, 6};
constexpr Pair kLeftThumbOnRight{6, 1};
constexpr Pair kRightThumbPlaced{1, 1};
constexpr Pair kLeftThumbPlaced{6, 6};

}  // namespace

TSequence::Arrangement TSequence::Hold(std::initializer_list<int> numbers) {
  Arrangement held;
  for (int number : numbers) {
    Arrangement::Image image;
    image.number = number;
    const int i = number - 1;
    image.held = Present(number) && !ImageCopy[i].empty() && ImageWidth[i] > 0 && ImageHeight[i] > 0;
    if (image.held) {
      image.width = ImageWidth[i];
      image.height = ImageHeight[i];
      image.pixels = ImageCopy[i];
    }
    held.images.push_back(std::move(image));
  }
  for (int finger = 1; finger <= 10; ++finger) GetFingerStatus(finger, &held.statuses[finger - 1]);
  return held;
}

void TSequence::PutBack(const Arrangement& held) {
  for (const Arrangement::Image& image : held.images) {
    const int i = image.number - 1;
    const bool same = image.held ? Present(image.number) && ImageWidth[i] == image.width &&
                                       ImageHeight[i] == image.height && ImageCopy[i] == image.pixels
                                 : !Present(image.number) && ImageCopy[i].empty();
    if (same) continue;
    if (image.held) {
      SetFingerRAW(image.number, image.pixels.data(), image.width, image.height);
    } else {
      ClearFinger(image.number);
    }
  }
  for (int finger = 1; finger <= 10; ++finger) SetFingerStatus(finger, held.statuses[finger - 1]);
}

int TSequence::Exchange(int first, int second, const Arrangement& held, bool withStatuses) {
  for (const auto& [target, source] : {std::pair{first, second}, std::pair{second, first}}) {
    const Arrangement::Image& image = held.Of(source);
    const int code =
        image.held ? SetFingerRAW(target, image.pixels.data(), image.width, image.height) : ClearFinger(target);
    if (code != kSeqOk) return code;
    if (withStatuses) SetFingerStatus(target, held.statuses[source - 1]);
  }
  return kSeqOk;
}

int TSequence::Guarded(std::initializer_list<int> numbers, const std::function<int(const Arrangement&)>& swap) {
  const Arrangement held = Hold(numbers);
  const int code = swap(held);
  if (code != kSeqOk) PutBack(held);
  return code;
}

int TSequence::SwapRolledForFlat(int finger, int OutputX, int OutputY, unsigned char* image, std::size_t imageSize) {
  return Run("SwapRolledForFlat", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!sequence_numbers::IsFinger(finger)) return Refuse(kSeqBadNumber, "(Expect 1 - 10)");
    if (OutputX < sequence_numbers::kLeastOutputSide || OutputY < sequence_numbers::kLeastOutputSide) {
      return static_cast<int>(kSeqOutputTooSmall);
    }
    // The image becomes the finger's: a side the library cannot load is refused as it would be.
    if (OutputX > AWSEQ_LARGEST_SIDE) return static_cast<int>(AWSEQ_ERR_COLUMNS);
    if (OutputY > AWSEQ_LARGEST_SIDE) return static_cast<int>(AWSEQ_ERR_ROWS);
    const std::size_t bytes = static_cast<std::size_t>(OutputX) * static_cast<std::size_t>(OutputY);
    if (image != nullptr && imageSize < bytes) return static_cast<int>(kSeqBadBuffer);
    std::vector<unsigned char> flat(bytes);
    int code = GetSegmentedImageRAW(GetMatchingSlapNumber(finger), OutputX, OutputY, flat.data(), flat.size());
    if (code != kSeqOk) return code;
    return Guarded({finger}, [&](const Arrangement&) {
      int loaded = SetFingerRAW(finger, flat.data(), OutputX, OutputY);
      if (loaded != kSeqOk) return loaded;
      if (image != nullptr) std::copy(flat.begin(), flat.end(), image);
      return SetFingerStatus(finger, sequence_numbers::kStatusFlat);
    });
  });
}

int TSequence::SwapHandFingers(int slap) {
  return Run("SwapHandFingers", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (slap != kRightSlap && slap != kLeftSlap) return Refuse(kSeqBadNumber, "(Expect 13 - 14)");
    // The thumb and the little finger change places, and the index and the ring finger; the
    // middle finger stays.
    const int thumb = slap == kRightSlap ? 1 : 6;
    return Guarded({thumb, thumb + 1, thumb + 3, thumb + 4}, [&](const Arrangement& held) {
      const int code = Exchange(thumb + 4, thumb, held, true);
      return code != kSeqOk ? code : Exchange(thumb + 3, thumb + 1, held, true);
    });
  });
}

int TSequence::SwapHands() {
  return Run("SwapHands", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    return Guarded({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, [&](const Arrangement& held) {
      for (int finger = 1; finger <= 5; ++finger) {
        const int code = Exchange(finger, finger + 5, held, true);
        if (code != kSeqOk) return code;
      }
      return static_cast<int>(kSeqOk);
    });
  });
}

int TSequence::SwapFlatThumbs() {
  return Run("SwapFlatThumbs", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    return Guarded({kRightFlatThumb, kLeftFlatThumb},
                   [&](const Arrangement& held) { return Exchange(kRightFlatThumb, kLeftFlatThumb, held, false); });
  });
}

int TSequence::SwapSlaps() {
  return Run("SwapSlaps", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    return Guarded({kRightSlap, kLeftSlap}, [&](const Arrangement& held) {
      for (int finger = 1; finger <= 10; ++finger) SetFingerStatus(finger, sequence_numbers::kStatusWhileLoading);
      const int code = Exchange(kRightSlap, kLeftSlap, held, false);
      for (int finger = 1; finger <= 10; ++finger) SetFingerStatus(finger, held.statuses[finger - 1]);
      return code;
    });
  });
}

int TSequence::GetThumbScores(int thumb, unsigned int* score, unsigned short* passed) {
  return Run("GetThumbScores", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (thumb != kRightFlatThumb && thumb != kLeftFlatThumb) return Refuse(kSeqBadNumber, "(Expect 11 - 12)");
    int cutoff = 0;
    int code = GetMatchCutoff(&cutoff);
    if (score != nullptr) *score = 0;
    if (passed != nullptr) *passed = 0;
    if (code != kSeqOk) return code;
    const int finger = thumb == kRightFlatThumb ? 1 : 6;
    int status = kStatusMissing;
    code = GetFingerStatus(finger, &status);
    if (code != kSeqOk || status == kStatusMissing) return code;
    int value = 0;
    code = MatchFingerScore(finger, &value);
    if (code == kSeqOk) {
      if (score != nullptr) *score = static_cast<unsigned int>(value);
      if (passed != nullptr) *passed = value >= cutoff ? 1 : 0;
    }
    // A missing image only lowers the count.
    return code == kSeqNotLoaded ? static_cast<int>(kSeqOk) : code;
  });
}

int TSequence::GetSlapScores(int slap, unsigned int* sum, unsigned short* count) {
  return Run("GetSlapScores", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (slap != kRightSlap && slap != kLeftSlap) return Refuse(kSeqBadNumber, "(Expect 13 - 14)");
    int cutoff = 0;
    int code = GetMatchCutoff(&cutoff);
    if (sum != nullptr) *sum = 0;
    if (count != nullptr) *count = 0;
    if (code != kSeqOk) return code;
    unsigned int total = 0;
    unsigned short passing = 0;
    const int index = slap == kRightSlap ? 2 : 7;
    for (int finger = index; finger < index + 4; ++finger) {
      int status = kStatusMissing;
      code = GetFingerStatus(finger, &status);
      if (code != kSeqOk || status == kStatusMissing) continue;
      int value = 0;
      code = MatchFingerScore(finger, &value);
      if (code != kSeqOk) continue;
      total += static_cast<unsigned int>(value);
      if (value >= cutoff) ++passing;
    }
    if (sum != nullptr) *sum = total;
    if (count != nullptr) *count = passing;
    return code == kSeqNotLoaded ? static_cast<int>(kSeqOk) : code;
  });
}

int TSequence::ScoreSide(int slap, unsigned short* slapCount, unsigned int* thumbScore, unsigned short* thumbPassed) {
  unsigned int sum = 0;
  const int code = GetSlapScores(slap, &sum, slapCount);
  if (code != kSeqOk) return code;
  return GetThumbScores(slap == kRightSlap ? kRightFlatThumb : kLeftFlatThumb, thumbScore, thumbPassed);
}

int TSequence::TestInvalidPlacement(bool* handsExchanged, bool* rightReversed, bool* leftReversed,
                                    bool* thumbsExchanged) {
  return Run("TestInvalidPlacement", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    int cutoff = 0;
    int code = GetMatchCutoff(&cutoff);
    if (code != kSeqOk) return code;
    PlacementCounts c;
    // The thumb scores, rolled thumb first: T16 is the right thumb against the left flat thumb.
    unsigned int T11 = 0, T66 = 0, T16 = 0, T61 = 0;
    code = Guarded({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, kRightFlatThumb, kLeftFlatThumb}, [&](const Arrangement&) {
      unsigned short slap = 0, pass = 0;
      unsigned int thumb = 0;
      int step = kSeqOk;
      // Each step runs only while the ones before it succeeded.
      auto ok = [&step](int result) { return (step = result) == kSeqOk; };
      auto side = [&](int hand, unsigned int* score) { return ok(ScoreSide(hand, &slap, score, &pass)); };
      auto thumbPass = [&](int flat, unsigned int* score) { return ok(GetThumbScores(flat, score, &pass)); };
      if (!side(kRightSlap, &T11)) return step;
      c.R1 = static_cast<short>(slap + pass);
      if (!side(kLeftSlap, &T66)) return step;
      c.L1 = static_cast<short>(slap + pass);
      if (!ok(SwapHandFingers(kRightSlap)) || !side(kRightSlap, &thumb)) return step;
      c.R2 = static_cast<short>(slap + pass);
      c.R3 = static_cast<short>(slap);
      if (!ok(SwapHandFingers(kLeftSlap)) || !side(kLeftSlap, &thumb)) return step;
      c.L2 = static_cast<short>(slap + pass);
      c.L3 = static_cast<short>(slap);
      if (!ok(SwapFlatThumbs()) || !thumbPass(kRightFlatThumb, &thumb)) return step;
      c.R3 = static_cast<short>(c.R3 + pass);
      if (!thumbPass(kLeftFlatThumb, &thumb)) return step;
      c.L3 = static_cast<short>(c.L3 + pass);
      if (!ok(SwapHands()) || !side(kRightSlap, &thumb)) return step;
      c.XR3 = static_cast<short>(slap + pass);
      c.XR2 = static_cast<short>(slap);
      if (!side(kLeftSlap, &thumb)) return step;
      c.XL3 = static_cast<short>(slap + pass);
      c.XL2 = static_cast<short>(slap);
      if (!ok(SwapFlatThumbs()) || !thumbPass(kRightFlatThumb, &thumb)) return step;
      c.XR2 = static_cast<short>(c.XR2 + pass);
      if (!thumbPass(kLeftFlatThumb, &thumb)) return step;
      c.XL2 = static_cast<short>(c.XL2 + pass);
      if (!ok(SwapHandFingers(kRightSlap)) || !side(kRightSlap, &thumb)) return step;
      c.XR1 = static_cast<short>(slap + pass);
      if (!ok(SwapHandFingers(kLeftSlap)) || !side(kLeftSlap, &thumb)) return step;
      c.XL1 = static_cast<short>(slap + pass);
      if (!ok(SwapHands()) || !ok(SwapFlatThumbs())) return step;
      if (!thumbPass(kRightFlatThumb, &T16) || !thumbPass(kLeftFlatThumb, &T61)) return step;
      ok(SwapFlatThumbs());
      return step;
    });
    if (code != kSeqOk) return code;
    const HandsVerdict hands = JudgeHands(c);
    const auto t11 = static_cast<int>(T11), t66 = static_cast<int>(T66);
    const auto t16 = static_cast<int>(T16), t61 = static_cast<int>(T61);
    const bool thumbs = hands.exchanged ? t16 < t11 && t61 < t66 : t16 > t11 && t61 > t66;
    Report(hands, thumbs, handsExchanged, rightReversed, leftReversed, thumbsExchanged);
    return static_cast<int>(kSeqOk);
  });
}

int TSequence::InvalidPlacementGetMatchScore(short rolled, short position, int* score, int* orientation,
                                             unsigned char* passed, short* counter, int threshold) {
  if (score == nullptr || orientation == nullptr || passed == nullptr || counter == nullptr) {
    return static_cast<int>(kSeqNullPointer);
  }
  if (*score != kNotCompared) return static_cast<int>(kSeqOk);
  int code = kSeqOk;
  const int flat = GetMatchingSlapNumber(position);
  if (flat != 0 && ReturnImagePresent(rolled) == 1 && ReturnImagePresent(flat) == 1) {
    ++*counter;
    code = MatchDifferentFingersWithOrientation(rolled, flat, score, orientation);
    // A comparison the library could not make is no likeness at all.
    if (code == AWSEQ_ERR_MATCH_SCORE || code == AWSEQ_ERR_NO_MINUTIA || code == AWSEQ_ERR_NO_CORE_DELTA) {
      *score = 0;
      *orientation = 0;
      code = kSeqOk;
    }
  } else {
    *score = 0;
    *orientation = 0;
  }
  *passed = *score >= threshold ? 1 : 0;
  return code;
}

int TSequence::TestInvalidPlacement3(bool* handsExchanged, bool* rightReversed, bool* leftReversed,
                                     bool* thumbsExchanged, int threshold) {
  return Run("TestInvalidPlacement", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    struct Cell {
      int score = kNotCompared;
      int orientation = 0;
      unsigned char passed = 0;
    };
    std::array<Cell, 100> table{};
    short counter = 0;
    auto cell = [&table](Pair pair) -> Cell& { return table[(pair.rolled - 1) * 10 + (pair.position - 1)]; };
    auto compare = [&](Pair pair) {
      Cell& c = cell(pair);
      return InvalidPlacementGetMatchScore(pair.rolled, pair.position, &c.score, &c.orientation, &c.passed, &counter,
                                           threshold);
    };
    // The comparisons in their order; one already made is not made again.
    std::vector<Pair> order;
    auto add = [&order](const CountPairs& count, bool slap, bool thumb) {
      if (slap) order.insert(order.end(), count.slap.begin(), count.slap.end());
      if (thumb) order.push_back(count.thumb);
    };
    for (const CountPairs* count : {&kR1, &kL1, &kR2, &kL2}) add(*count, true, true);
    add(kR3, false, true);
    add(kL3, false, true);
    add(kXR3, true, true);
    add(kXL3, true, true);
    add(kXR2, false, true);
    add(kXL2, false, true);
    add(kXR1, true, true);
    add(kXL1, true, true);
    order.push_back(kLeftThumbOnRight);
    order.push_back(kRightThumbOnLeft);
    for (Pair pair : order) {
      const int code = compare(pair);
      if (code != kSeqOk) return code;
    }
    auto count = [&](const CountPairs& pairs) {
      int passing = cell(pairs.thumb).passed;
      for (Pair pair : pairs.slap) passing += cell(pair).passed;
      return static_cast<short>(passing);
    };
    PlacementCounts c;
    c.R1 = count(kR1), c.R2 = count(kR2), c.R3 = count(kR3);
    c.L1 = count(kL1), c.L2 = count(kL2), c.L3 = count(kL3);
    c.XR1 = count(kXR1), c.XR2 = count(kXR2), c.XR3 = count(kXR3);
    c.XL1 = count(kXL1), c.XL2 = count(kXL2), c.XL3 = count(kXL3);
    const HandsVerdict hands = JudgeHands(c);
    const int t11 = cell(kRightThumbPlaced).passed, t66 = cell(kLeftThumbPlaced).passed;
    const int t16 = cell(kRightThumbOnLeft).passed, t61 = cell(kLeftThumbOnRight).passed;
    const bool thumbs = hands.exchanged ? t61 < t11 && t16 < t66 : t61 > t11 && t16 > t66;
    Report(hands, thumbs, handsExchanged, rightReversed, leftReversed, thumbsExchanged);
    return static_cast<int>(kSeqOk);
  });
}

}  // namespace devices
