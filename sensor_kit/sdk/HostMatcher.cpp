// Template checks and preparation, the template access of a list, and the list search.

#include <algorithm>
#include <array>
#include <cstring>

#include "sensor_kit/sdk/HostMatcher.h"
#include "sensor_kit/sdk/SdkStatus.h"

namespace lumeri_sdk {

namespace {

constexpr uint8_t kMarker = 0xFF;
constexpr uint32_t kCompactMarkerAt = 5;
constexpr uint32_t kFixedMarkerAt = 21;
constexpr uint32_t kFixedCountAt = 16;
constexpr uint32_t kFixedHeaderAt = 24;
constexpr uint32_t kFixedMinutiaeAt = 64;
constexpr uint32_t kCompactMinutiaeAt = 8;
constexpr uint8_t kCompactVersion = 2;
constexpr uint8_t kRecordVersion = 3;
constexpr uint8_t kRecordFlags = 4;
constexpr uint8_t kMostFirstHeaderValue = 76;
constexpr uint32_t kDirections = 64;

constexpr std::array<uint16_t, kHighestFarLevel + 1> kFarThresholds = {2000, 2500, 2750, 3000, 3250, 3500,
                                                                       4000, 4500, 5000, 6000, 10000};
// Entry m - 1 for a list of m templates: about 500 log10 m.
constexpr std::array<int16_t, 100> kListCorrection = {
    0,   150, 238, 301, 349, 389, 422, 451, 477, 500, 520, 539, 556, 573, 588, 602, 615, 627, 639, 650,
    661, 671, 680, 690, 698, 707, 715, 723, 731, 738, 745, 752, 759, 766, 772, 778, 784, 790, 796, 801,
    806, 812, 817, 822, 827, 831, 836, 841, 845, 849, 854, 858, 862, 866, 870, 874, 878, 882, 885, 889,
    893, 896, 900, 903, 906, 909, 913, 916, 919, 922, 925, 928, 931, 934, 937, 940, 943, 946, 948, 951,
    954, 956, 959, 962, 964, 967, 969, 972, 974, 977, 979, 981, 984, 986, 988, 991, 993, 995, 997, 1000};

struct PreparedMinutia {
  uint8_t x, y, direction, quality;
};

struct MinutiaList {
  int count = 0;
  uint32_t qualitySum = 0;
  std::array<PreparedMinutia, kMaxMatcherMinutiae> minutiae{};
};

uint32_t HistogramBytes(uint32_t n) { return (n + 71) / 8; }

bool UnpackCompact(const uint8_t* bytes, uint32_t n, MinutiaList& list) {
  list.count = static_cast<int>(n);
  list.qualitySum = static_cast<uint32_t>(bytes[2] << 8 | bytes[3]);
  for (uint32_t i = 0; i < n; ++i) {
    list.minutiae[i] = {bytes[kCompactMinutiaeAt + 2 * i], bytes[kCompactMinutiaeAt + 2 * i + 1], 0, 0};
  }
  uint8_t directions[kMaxMatcherMinutiae];
  if (!ReadDirectionHistogram(bytes + kCompactMinutiaeAt + 2 * n, n, directions)) return false;
  for (uint32_t i = 0; i < n; ++i) list.minutiae[i].direction = directions[i];
  return true;
}

void UnpackFixed(const uint8_t* bytes, uint32_t n, MinutiaList& list) {
  list.count = static_cast<int>(n);
  list.qualitySum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = bytes + kFixedMinutiaeAt + 4 * i;
    const uint32_t word = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    const PreparedMinutia m = {static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24),
                               static_cast<uint8_t>((word >> 10) & 63), static_cast<uint8_t>((word >> 2) & 15)};
    list.minutiae[i] = m;
    list.qualitySum += m.quality;
  }
}

// The record after the header byte: version, flags, two header values, count, quality sum,
// coordinates, direction histogram, the 4-byte block.
void WriteRecord(MinutiaList& list, const uint8_t header[2], const uint8_t block[4], uint8_t* record) {
  auto* begin = list.minutiae.begin();
  std::sort(begin, begin + list.count, [](const PreparedMinutia& a, const PreparedMinutia& b) {
    if (a.direction != b.direction) return a.direction < b.direction;
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.quality < b.quality;
  });
  const uint32_t n = static_cast<uint32_t>(list.count);
  record[0] = kRecordVersion;
  record[1] = kRecordFlags;
  record[2] = std::min(header[0], kMostFirstHeaderValue);
  record[3] = header[1];
  record[4] = static_cast<uint8_t>(n);
  record[5] = static_cast<uint8_t>(list.qualitySum >> 8);
  record[6] = static_cast<uint8_t>(list.qualitySum);
  for (uint32_t i = 0; i < n; ++i) {
    record[7 + 2 * i] = list.minutiae[i].x;
    record[8 + 2 * i] = list.minutiae[i].y;
  }
  uint8_t* histogram = record + 7 + 2 * n;
  std::fill(histogram, histogram + HistogramBytes(n), 0xFF);
  uint32_t bit = 0, at = 0;
  for (uint32_t direction = 0; direction < kDirections; ++direction) {
    for (; at < n && list.minutiae[at].direction == direction; ++at, ++bit) {
      histogram[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
    }
    ++bit;  // the closing 1
  }
  std::memcpy(histogram + HistogramBytes(n), block, 4);
}

// Source bytes of the prepared form's pieces.
struct SourceLayout {
  uint8_t headerByte;
  uint8_t header[2];
  uint8_t block[4];
};

int CheckCompact(const MatcherSource& source, bool markerDiffers, uint32_t* count) {
  const uint8_t* b = source.data;
  if (source.size > kCompactTemplateLimit || source.size < kCompactMinutiaeAt) return kMatcherBadTemplate;
  if ((b[0] & 0x0F) != kCompactVersion || (b[kCompactMarkerAt] != kMarker) != markerDiffers) {
    return kMatcherBadTemplate;
  }
  const uint32_t n = b[1] & 0x7F;
  if (n > kMaxMatcherMinutiae || source.size < kCompactMinutiaeAt + 2 * n + HistogramBytes(n)) {
    return kMatcherBadTemplate;
  }
  *count = n;
  return kMatcherOk;
}

int CheckFixed(const MatcherSource& source, bool markerDiffers, uint32_t* count) {
  const uint8_t* b = source.data;
  if (source.size != kFixedTemplateSize || (b[kFixedMarkerAt] != kMarker) != markerDiffers) {
    return kMatcherBadTemplate;
  }
  const uint32_t n = b[kFixedCountAt] | b[kFixedCountAt + 1] << 8;
  if (n > kMaxMatcherMinutiae) return kMatcherBadTemplate;
  *count = n;
  return kMatcherOk;
}

// The buffer FetchListTemplate prepares into, one per process.
uint8_t g_fetched[kPreparedTemplateSize];

}  // namespace

bool ReadDirectionHistogram(const uint8_t* histogram, uint32_t n, uint8_t* directions) {
  const uint32_t bits = HistogramBytes(n) * 8;
  uint32_t bit = 0, at = 0;
  for (uint32_t direction = 0; direction < kDirections; ++direction) {
    for (;;) {
      if (bit >= bits) return false;
      const bool one = (histogram[bit / 8] >> (bit % 8)) & 1;
      ++bit;
      if (one) break;
      if (at == n) return false;
      directions[at++] = static_cast<uint8_t>(direction);
    }
  }
  return at == n;
}

uint16_t FarThreshold(int32_t farLevel) {
  return farLevel >= 0 && farLevel <= kHighestFarLevel ? kFarThresholds[static_cast<size_t>(farLevel)] : 65535;
}

int32_t ListSizeCorrection(uint32_t templates) {
  int32_t correction = 0;
  while (templates > 100) {
    templates = (templates + 7) / 10;
    correction += 500;
  }
  return templates == 0 ? correction : correction + kListCorrection[templates - 1];
}

int CheckAndPrepareTemplates(uint8_t formatFlag, uint8_t markerFlag, const MatcherSource& source,
                             const MatcherTarget& target) {
  if (source.data == nullptr || source.size == 0 || formatFlag > 1) return kMatcherBadArgument;
  const bool compact = formatFlag == 1;
  const bool markerDiffers = markerFlag != 0;
  uint32_t n = 0;
  int result = compact ? CheckCompact(source, markerDiffers, &n) : CheckFixed(source, markerDiffers, &n);
  if (result != kMatcherOk) return result;
  if (target.data == nullptr || target.capacity < kPreparedTemplateSize) return kMatcherBadArgument;

  const uint8_t* b = source.data;
  MinutiaList list;
  SourceLayout layout{};
  if (compact) {
    if (!UnpackCompact(b, n, list)) return kMatcherCompactFailed;
    layout = {static_cast<uint8_t>(b[0] & 0xF0), {b[6], b[7]}, {b[4], b[5], b[6], b[7]}};
    source.data[1] = static_cast<uint8_t>(n);  // the accepted count, bit 7 cleared
  } else {
    UnpackFixed(b, n, list);
    layout = {b[kFixedHeaderAt], {b[18], b[19]}, {b[20], b[21], b[18], b[19]}};
  }
  std::memset(target.data, 0, kPreparedTemplateSize);
  target.data[0] = layout.headerByte;
  WriteRecord(list, layout.header, layout.block, target.data + 1);
  return kMatcherOk;
}

int ConvertListTemplate(C_LUMERI_TemplateList& list, uint8_t index, uint32_t capacity, uint8_t* output) {
  T_LUMERI_TYPE_TEMPLATE type = 0;
  uint32_t length = 0;
  uint8_t* bytes = nullptr;
  int32_t result = list.GetTemplate(index, type, length, bytes);
  if (result != kSdkOk) return result;
  if (type < 0 || type > 3) return kMatcherBadKind;
  const uint8_t compact = type == 0 || type == 2;
  const uint8_t markerDiffers = type == 1 || type == 2;
  result = CheckAndPrepareTemplates(compact, markerDiffers, {length, bytes}, {capacity, output});
  return result == kMatcherOk ? kSdkOk : ConvertError(nullptr, &result, 0, 0);
}

int CountListTemplates(C_LUMERI_TemplateList& list, uint32_t* count, uint8_t* flag) {
  uint8_t templates = 0;
  const int result = list.GetNbTemplate(templates);
  if (result != kSdkOk) return result;
  *count = templates;
  *flag = 1;
  return kSdkOk;
}

int FetchListTemplate(C_LUMERI_TemplateList& list, const uint8_t* index, void* /*unused*/, uint8_t** output) {
  *output = nullptr;
  const int result = ConvertListTemplate(list, *index, sizeof g_fetched, g_fetched);
  if (result == kSdkOk) *output = g_fetched;
  return result;
}

std::mutex& SearchLock() {
  static std::mutex lock;
  return lock;
}

int SearchTemplates(const TemplateSource& source, const uint8_t* probe, const void* reserved, int32_t* recordIndex,
                    int32_t* fingerIndex, uint16_t* score, uint16_t threshold, uint8_t* workspace,
                    uint32_t workspaceSize) {
  const uint32_t n = source.count;  // one finger per template
  if (n == 0) return kMatcherEmptyList;
  if (n > kMaxListTemplates) return kMatcherTooLarge;
  if (reserved != nullptr) return kMatcherReserved;
  if (workspace == nullptr || workspaceSize < MatchPairWorkspaceSize()) return kMatcherTooLarge;
  if (probe == nullptr || recordIndex == nullptr || fingerIndex == nullptr || score == nullptr) {
    return kMatcherBadKind;
  }
  const int32_t correction = ListSizeCorrection(n);
  const int32_t earlyStop = int32_t{threshold} + correction;
  *recordIndex = -1;
  *fingerIndex = -1;
  int32_t best = 0;
  const int probeReady = PrepareProbeScoring(probe + 1, kPreparedTemplateSize - 1, workspace, workspaceSize);
  if (probeReady != kMatcherOk) return probeReady;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* prepared = nullptr;
    const int fetched = source.fetch(source.context, i, &prepared);
    if (fetched == kTemplateEmpty) continue;
    if (fetched != kSdkOk) return fetched;
    uint16_t pair = 0;
    const int matched =
        ScoreAgainstProbe(prepared + 1, kPreparedTemplateSize - 1, &pair, nullptr, workspace, workspaceSize);
    if (matched != kMatcherOk) return matched;
    if (pair > best) {
      best = pair;
      *recordIndex = static_cast<int32_t>(i);
      *fingerIndex = 0;
    }
    if (pair >= earlyStop) break;
  }
  *score = static_cast<uint16_t>(best > correction ? best - correction : 0);
  return kMatcherOk;
}

namespace {

int FetchFromList(void* context, uint32_t index, const uint8_t** prepared) {
  auto& list = *static_cast<C_LUMERI_TemplateList*>(context);
  const auto at = static_cast<uint8_t>(index);  // a list holds at most 200
  T_LUMERI_TYPE_TEMPLATE type = 0;
  uint32_t length = 0;
  uint8_t* bytes = nullptr;
  const int result = list.GetTemplate(at, type, length, bytes);
  if (result != kSdkOk) return result;
  if (length == 0) return kTemplateEmpty;
  uint8_t* fetched = nullptr;
  const int converted = FetchListTemplate(list, &at, nullptr, &fetched);
  *prepared = fetched;
  return converted;
}

}  // namespace

int IdentifyInList(C_LUMERI_TemplateList& list, const uint8_t* probe, const void* reserved, int32_t* recordIndex,
                   int32_t* fingerIndex, uint16_t* score, uint16_t threshold, uint8_t* workspace,
                   uint32_t workspaceSize) {
  uint32_t count = 0;
  uint8_t flag = 0;
  const int counted = CountListTemplates(list, &count, &flag);
  if (counted != kSdkOk) return counted;
  std::lock_guard lock(SearchLock());
  return SearchTemplates({count, FetchFromList, &list}, probe, reserved, recordIndex, fingerIndex, score, threshold,
                         workspace, workspaceSize);
}

}  // namespace lumeri_sdk
