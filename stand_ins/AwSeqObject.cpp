#include "stand_ins/AwSeqObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/SlapSegmentation.h"
#include "stand_ins/AwSequence.h"

namespace awsequence {
namespace {

constexpr int kRightSlaps[] = {13, 34};
constexpr int kLeftSlaps[] = {14, 35};
constexpr int kThumbSlap = 31;
constexpr int kWideCutOffset = 8;  // 23-30 follow 15-22
// A finger wider than this share of the median finger is probably two fingers together.
constexpr double kJoinedWidthShare = 1.6;
// Dark pixels in the platen band above the fingertips that point at a dirty scanner.
constexpr int kDarkLevel = 100;
constexpr double kDirtyShare = 0.01;
constexpr int kTipClearance = 16;

bool contains(const int* first, const int* last, int v) { return std::find(first, last, v) != last; }
bool isRightSlap(int n) { return contains(std::begin(kRightSlaps), std::end(kRightSlaps), n); }
bool isLeftSlap(int n) { return contains(std::begin(kLeftSlaps), std::end(kLeftSlaps), n); }
bool loadable(int n) {
  if (n >= AWSEQ_FIRST_ALIAS && n <= AWSEQ_LAST_ALIAS) return true;
  if (n < AWSEQ_LOWEST_IMAGE || n > AWSEQ_HIGHEST_IMAGE || n == 39 || n == 42) return false;
  return !(n >= 23 && n <= 30) && n != 32 && n != 33;
}

}  // namespace

bool insideBox(const std::array<int, 8>& b, int x, int y) {
  static constexpr int kOrder[4] = {0, 1, 3, 2};
  int sign = 0;
  for (int k = 0; k < 4; ++k) {
    const int a = kOrder[k], c = kOrder[(k + 1) % 4];
    const long cross = static_cast<long>(b[2 * c] - b[2 * a]) * (y - b[2 * a + 1]) -
                       static_cast<long>(b[2 * c + 1] - b[2 * a + 1]) * (x - b[2 * a]);
    if (cross == 0) continue;
    const int s = cross > 0 ? 1 : -1;
    if (sign == 0) sign = s;
    if (s != sign) return false;
  }
  return true;
}

namespace {

struct Rect {
  int x0, y0, x1, y1;  // x1, y1 excluded
};

Rect boundsOf(const std::array<int, 8>& corners) {
  const imaging::BoxBounds b = imaging::boxBounds(corners);
  return {b.left, b.top, b.right, b.bottom};
}

Rect clipped(Rect r, int width, int height) {
  return {std::clamp(r.x0, 0, width), std::clamp(r.y0, 0, height), std::clamp(r.x1, 0, width),
          std::clamp(r.y1, 0, height)};
}

// The slot numbers (first fingertip cut) of the fingers found, in image order. A complete hand
// is placed by order; with fingers missing, a gap between neighbours well above the smallest one
// marks where a finger is missing, and a finger missing at an end is taken to be on the side
// of the platen with more room.
std::vector<int> cutNumbers(int slap, const imaging::SegmentationResult& r, int width) {
  const int slots = slap == kThumbSlap ? 2 : 4;
  std::vector<double> centre(static_cast<std::size_t>(r.count));
  for (int i = 0; i < r.count; ++i) {
    const Rect b = boundsOf(r.boxes[static_cast<std::size_t>(i)]);
    centre[static_cast<std::size_t>(i)] = (b.x0 + b.x1) / 2.0;
  }
  // Image order runs from the left: index to little on a right hand, little to index on a left
  // hand, left thumb then right thumb.
  std::vector<int> imageSlot(static_cast<std::size_t>(r.count));
  int next = 0;
  double smallest = 0;
  for (int i = 1; i < r.count; ++i) {
    const double gap = centre[static_cast<std::size_t>(i)] - centre[static_cast<std::size_t>(i) - 1];
    smallest = i == 1 ? gap : std::min(smallest, gap);
  }
  smallest = std::max(smallest, 1.0);
  for (int i = 0; i < r.count; ++i) {
    if (i > 0 && r.count < slots && r.count > 1) {
      const double gap = centre[static_cast<std::size_t>(i)] - centre[static_cast<std::size_t>(i) - 1];
      next += std::max(1, static_cast<int>(std::lround(gap / smallest)));
    } else if (i > 0) {
      ++next;
    }
    imageSlot[static_cast<std::size_t>(i)] = std::min(next, slots - 1);
  }
  // Slots still free go to the side of the platen with more room: the hand lies about centred.
  const int spare = slots - 1 - (r.count ? imageSlot.back() : 0);
  if (spare > 0 && r.count > 1) {
    const double room = centre.front() - (width - centre.back());
    const int shift = std::clamp(static_cast<int>(std::lround(room / smallest)), 0, spare);
    for (int& k : imageSlot) k += shift;
  }
  if (slap == kThumbSlap && r.count == 1)  // the half of the platen it lies on
    imageSlot[0] = centre[0] < width / 2.0 ? 0 : 1;
  std::vector<int> numbers;
  for (int i = 0; i < r.count; ++i) {
    const int k = imageSlot[static_cast<std::size_t>(i)];
    if (slap == kThumbSlap)
      numbers.push_back(k == 0 ? 33 : 32);
    else if (isRightSlap(slap))
      numbers.push_back(15 + k);
    else
      numbers.push_back(22 - k);
  }
  return numbers;
}

}  // namespace

bool isSlap(int n) { return isRightSlap(n) || isLeftSlap(n) || n == kThumbSlap; }
bool isFingertipCut(int n) { return (n >= 15 && n <= 22) || n == 32 || n == 33; }

Sequence::Sequence() = default;

imaging::TemplateContext& Sequence::context() {
  if (!context_) context_ = imaging::createTemplateContext();
  return *context_;
}

int Sequence::setImageSource(int source) {
  if (source < AWSEQ_SOURCE_UNKNOWN || source > AWSEQ_SOURCE_CARD_SCAN) return AWSEQ_ERR_INVALID_IMAGE_SOURCE;
  source_ = source;
  return AWSEQ_OK;
}

int Sequence::setMatchCutoff(int cutoff) {
  if (cutoff < 0 || cutoff > AWSEQ_HIGHEST_SCORE) return AWSEQ_ERR_MATCH_CUTOFF;
  cutoff_ = cutoff;
  return AWSEQ_OK;
}

int Sequence::warningCode(int index) const {
  if (index < 0 || index >= warningCount()) return 0;
  return warnings_[static_cast<std::size_t>(index)];
}

int Sequence::setFingerMissing(int finger, int status) {
  if (finger < 1 || finger > kFingers) return AWSEQ_ERR_INVALID_FINGER;
  if (status < AWSEQ_FINGER_PRESENT || status > AWSEQ_FINGER_UNCHECKED) return AWSEQ_ERR_MISSING_VALUE;
  missing_[static_cast<std::size_t>(finger - 1)] = status;
  return AWSEQ_OK;
}

int Sequence::fingerMissing(int finger, int* status) const {
  if (finger < 1 || finger > kFingers) return AWSEQ_ERR_INVALID_FINGER;
  *status = missing_[static_cast<std::size_t>(finger - 1)];
  return AWSEQ_OK;
}

int Sequence::setImage(int number, const std::uint8_t* pixels, int rows, int columns) {
  if (!loadable(number)) return AWSEQ_ERR_INVALID_FINGER;
  if (rows < 1 || rows > AWSEQ_LARGEST_SIDE) return AWSEQ_ERR_ROWS;
  if (columns < 1 || columns > AWSEQ_LARGEST_SIDE) return AWSEQ_ERR_COLUMNS;
  if (number >= AWSEQ_FIRST_ALIAS) number = 15 + number - AWSEQ_FIRST_ALIAS;
  warnings_.clear();
  clear(number);
  const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  if (std::all_of(pixels, pixels + count, [&](std::uint8_t v) { return v == pixels[0]; })) return AWSEQ_ERR_EMPTY_IMAGE;
  if (isSlap(number) && (rows < imaging::kSmallestSlapSide || columns < imaging::kSmallestSlapSide))
    return AWSEQ_ERR_INVALID_IMAGE;
  Slot& s = slot(number);
  s.image = imaging::GreyImage(pixels, columns, rows);
  s.present = true;
  if (!isSlap(number)) return AWSEQ_OK;
  const int code = segmentSlap(number);
  if (code != AWSEQ_OK) clear(number);
  return code;
}

void Sequence::clearCuts(int slap) {
  for (int n = 1; n <= kSlots; ++n)
    if (slot(n).parent == slap) slot(n) = Slot{};
}

int Sequence::clear(int number) {
  if (number < 0 || number > kSlots) return AWSEQ_ERR_INVALID_FINGER;
  if (number == 0) {
    for (Slot& s : slots_) s = Slot{};
    return AWSEQ_OK;
  }
  if (isSlap(number)) clearCuts(number);
  slot(number) = Slot{};
  return AWSEQ_OK;
}

int Sequence::segmentSlap(int number) {
  Slot& slap = slot(number);
  const imaging::GreyImage& image = slap.image;
  auto work = imaging::createSegmentationContext(image.width, image.height);
  if (!work) return AWSEQ_ERR_INVALID_IMAGE;
  imaging::SegmentationResult result;
  int code;
  if (number == kThumbSlap) {
    code = imaging::segmentTwoFingers(image.pixels.data(), image.width, image.height, work.get(), &result, 0);
  } else {
    const int kind = isRightSlap(number) ? imaging::kRightHand : imaging::kLeftHand;
    code = imaging::segmentFourFingers(image.pixels.data(), image.width, image.height, work.get(), &result, kind);
    // A hand segmented cleanly as asked is that hand; one that looks like the other hand is the other.
    if (code == imaging::kSegmentationDone || code == imaging::kSegmentationOtherHand) {
      const bool right = (kind == imaging::kRightHand) == (code == imaging::kSegmentationDone);
      slap.handedness = right ? AWSEQ_HAND_RIGHT : AWSEQ_HAND_LEFT;
      slap.handClarity = 1.0;
    }
  }
  if (result.count == 0) return AWSEQ_ERR_INVALID_IMAGE;
  if (code == imaging::kSegmentationInconsistentSizes) warnings_.push_back(AWSEQ_WARN_JOINED_FINGERS);

  const std::vector<int> numbers = cutNumbers(number, result, image.width);
  std::vector<int> widths;
  bool trimmed = false;
  int highestTip = image.height;
  for (int i = 0; i < result.count; ++i) {
    const auto& box = result.boxes[static_cast<std::size_t>(i)];
    const Rect whole = boundsOf(box);
    const Rect tip = clipped(whole, image.width, image.height);
    trimmed = trimmed || tip.x0 != whole.x0 || tip.y0 != whole.y0 || tip.x1 != whole.x1 || tip.y1 != whole.y1;
    highestTip = std::min(highestTip, tip.y0);
    widths.push_back(whole.x1 - whole.x0);
    const int n = numbers[static_cast<std::size_t>(i)];
    const int least = n <= kSizedNumbers ? minimumSize_[static_cast<std::size_t>(n - 1)] : 0;
    if (tip.x1 - tip.x0 < std::max(1, least) || tip.y1 - tip.y0 < std::max(1, least)) continue;
    // The fingertip cut keeps only the box; the wide cut keeps a quarter of the box's width more
    // on either side and everything round it.
    const int margin = (whole.x1 - whole.x0) / 4;
    const Rect wide = clipped({whole.x0 - margin, whole.y0 - margin, whole.x1 + margin, whole.y1 + margin}, image.width,
                              image.height);
    for (const auto& [target, r, keepOutside] :
         {std::tuple{n, tip, false}, std::tuple{n < 32 ? n + kWideCutOffset : 0, wide, true}}) {
      if (target == 0) continue;
      Slot& cut = slot(target);
      cut = Slot{};
      cut.present = true;
      cut.parent = number;
      cut.offsetX = r.x0;
      cut.offsetY = r.y0;
      cut.angle = -result.angles[static_cast<std::size_t>(i)];
      cut.box = box;
      cut.image = imaging::GreyImage(r.x1 - r.x0, r.y1 - r.y0, 255);
      for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
          if (keepOutside || insideBox(box, x, y)) cut.image.At(x - r.x0, y - r.y0) = image.At(x, y);
    }
    ++slap.digits;
  }
  if (slap.digits == 0) return AWSEQ_ERR_INVALID_IMAGE;
  std::vector<int> sorted = widths;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  if (code != imaging::kSegmentationInconsistentSizes &&
      std::any_of(widths.begin(), widths.end(), [&](int w) { return w > kJoinedWidthShare * median; }))
    warnings_.push_back(AWSEQ_WARN_JOINED_FINGERS);
  // The platen above the fingertips should be clean.
  const int band = highestTip - kTipClearance;
  if (band > 0) {
    long dark = 0;
    for (int y = 0; y < band; ++y)
      for (int x = 0; x < image.width; ++x) dark += image.At(x, y) < kDarkLevel;
    if (dark > kDirtyShare * band * image.width) warnings_.push_back(AWSEQ_WARN_DIRTY_SCANNER);
  }
  if (trimmed) warnings_.push_back(AWSEQ_WARN_FINGER_TRIMMED);
  return AWSEQ_OK;
}

int Sequence::slapDigits(int number, int* count) const {
  if (!isSlap(number)) return AWSEQ_ERR_INVALID_FINGER;
  const Slot& s = slot(number);
  if (!s.present) return AWSEQ_ERR_NO_IMAGE;
  *count = s.digits;
  return AWSEQ_OK;
}

int Sequence::orientation(int number, int* degrees) const {
  if (number < 13 || number > kCentredNumbers) return AWSEQ_ERR_INVALID_FINGER;
  const Slot& s = slot(number);
  if (!s.present) return AWSEQ_ERR_NO_IMAGE;
  if (!isSlap(number)) {
    *degrees = s.angle;
    return AWSEQ_OK;
  }
  int sum = 0, n = 0;
  for (const Slot& cut : slots_)
    if (cut.present && cut.parent == number && cut.image.width > 0) {
      sum += cut.angle;
      ++n;
    }
  *degrees = n ? sum / n : 0;
  return AWSEQ_OK;
}

int Sequence::handedness(int number, int* hand, double* value) const {
  if (!isRightSlap(number) && !isLeftSlap(number)) return AWSEQ_ERR_INVALID_FINGER;
  const Slot& s = slot(number);
  if (!s.present) return AWSEQ_ERR_NO_IMAGE;
  *hand = s.handedness;
  *value = s.handClarity;
  return AWSEQ_OK;
}

int Sequence::setCentring(int number, const Centring& c) {
  if (number < 1 || number > kCentredNumbers) return AWSEQ_ERR_INVALID_FINGER;
  if (c.method != AWSEQ_CENTRE_MIDDLE && c.method != AWSEQ_CENTRE_IN_BOX) return AWSEQ_ERR_CENTRE_METHOD;
  // A box with a minimum above its maximum cannot be centred in.
  if (c.method == AWSEQ_CENTRE_IN_BOX && (c.rowMin > c.rowMax || c.columnMin > c.columnMax))
    return AWSEQ_ERR_CENTRE_METHOD;
  centring_[static_cast<std::size_t>(number - 1)] = c;
  return AWSEQ_OK;
}

int Sequence::centring(int number, Centring* c) const {
  if (number < 1 || number > kCentredNumbers) return AWSEQ_ERR_INVALID_FINGER;
  *c = centring_[static_cast<std::size_t>(number - 1)];
  return AWSEQ_OK;
}

int Sequence::setMinImageSize(int number, int size) {
  if (number < 1 || number > kSizedNumbers) return AWSEQ_ERR_INVALID_FINGER;
  if (size < 0 || size > kLargestMinimumSize) return AWSEQ_ERR_MIN_PIXEL;
  minimumSize_[static_cast<std::size_t>(number - 1)] = size;
  return AWSEQ_OK;
}

}  // namespace awsequence
