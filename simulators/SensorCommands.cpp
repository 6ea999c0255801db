#include "simulators/SensorCommands.h"

#include <algorithm>

#include "simulators/SensorPicSqueeze.h"
#include "simulators/SensorRequestItems.h"
#include "simulators/SensorSimulator.h"

namespace simulators {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kDescriptors = 0x05;
constexpr uint16_t kVerify = 0x20;
constexpr uint16_t kEnroll = 0x21;
constexpr uint16_t kVerifyMatch = 0x23;
constexpr uint16_t kIdentify = 0x22;
constexpr uint16_t kUpdatePrivate = 0x3D;
constexpr uint8_t kItemDbRecord = 0x3A;
constexpr uint16_t kAsync = 0x71;
constexpr uint8_t kItemCallback = 0x34;
constexpr uint8_t kItemFormat = 0x38;
constexpr uint8_t kItemImage = 0x3D;
constexpr uint8_t kItemCompression = 0x3E;
constexpr uint8_t kItemFfd = 0x56;
constexpr uint8_t kItemMatchedIndex = 0x63;
enum : uint32_t { kAskGuidance = 1, kAskLiveImage = 2, kAskProgress = 4, kAskLastImage = 8 };

GreyImage Preview(const GreyImage& image) {
  GreyImage preview(image.width / 2, image.height / 2, 255, image.ppi / 2);
  for (int y = 0; y < preview.height; ++y) {
    for (int x = 0; x < preview.width; ++x) {
      const int sum = image.At(2 * x, 2 * y) + image.At(2 * x + 1, 2 * y) + image.At(2 * x, 2 * y + 1) +
                      image.At(2 * x + 1, 2 * y + 1);
      preview.At(x, y) = static_cast<uint8_t>(sum / 4);
    }
  }
  return preview;
}

Bytes Async(uint8_t kind, const Bytes& data) {
  Bytes value = {0};
  PutSensorItem(value, kind, data);
  return MakeIlvFrame(kAsync, value);
}

// The master alone, as the sensor's templates know it: the impression left at its defaults.
FingerSpec MasterOf(const FingerSpec& spec) {
  FingerSpec master;
  master.width = spec.width;
  master.height = spec.height;
  master.seed = spec.seed;
  master.pattern = spec.pattern;
  master.ridge_period = spec.ridge_period;
  return master;
}

uint32_t CallbackMask(const std::vector<SensorItem>& items) {
  for (const SensorItem& item : items) {
    if (item.identifier == kItemCallback) return SensorU32(item.value);
  }
  return 0;
}

// Whether the image request (item 0x3D: the image kind, then item 0x3E {compression, 0}) asks
// for the squeezed form.
bool SqueezedAsked(const std::vector<SensorItem>& items) {
  for (const SensorItem& item : items) {
    if (item.identifier != kItemImage || item.value.empty()) continue;
    const auto nested = SensorItems(item.value, 1);
    if (!nested) return false;
    for (const SensorItem& option : *nested) {
      if (option.identifier == kItemCompression && !option.value.empty()) {
        return option.value[0] == pic_squeeze::image_header::kKindSqueezed;
      }
    }
  }
  return false;
}

// The final image in the requested form; an image the squeezer cannot take (sides not
// multiples of 4) goes raw, which a receiver decodes as well.
Bytes FinalImage(const GreyImage& image, bool squeezed) {
  if (squeezed) {
    SqueezedImage out = SqueezeSensorImage(image);
    if (!out.record.empty()) return std::move(out.record);
  }
  return SensorRawImage(image);
}

bool Asked(const std::vector<SensorItem>& items, uint8_t identifier) {
  for (const SensorItem& item : items) {
    if (item.identifier == identifier) return true;
  }
  return false;
}

struct Best {
  uint32_t score = 0;
  uint8_t index = 0;
};

// The best of the candidates against the probe.
Best BestMatch(const std::vector<SensorMinutia>& probe, const std::vector<std::vector<SensorMinutia>>& candidates,
               size_t from) {
  Best best;
  for (size_t i = from; i < candidates.size(); ++i) {
    const uint32_t score = SensorMatchScore(candidates[i], probe);
    if (score > best.score) best = {score, static_cast<uint8_t>(i - from)};
  }
  return best;
}

// The result byte, and the score as the FFD item when the request asks for it.
Bytes MatchReply(const Best& best, const std::vector<SensorItem>& items, bool withIndex) {
  Bytes out = {0, best.score >= kSensorMatchThreshold ? SensorCommands::kMatch : SensorCommands::kNoMatch};
  if (withIndex) out.push_back(best.index);
  if (Asked(items, kItemFfd)) {
    Bytes score;
    PutSensorU32(score, best.score);
    PutSensorItem(out, kItemFfd, score);
  }
  return out;
}

}  // namespace

SensorCommands::SensorCommands() { fingers_.push_back({FingerSpec{kImageSide, kImageSide}, {}}); }

void SensorCommands::PlaceFingers(std::vector<FingerSpec> fingers) {
  // Drawn as they are placed, so that a command answers in the sensor's own time and not in the
  // time the simulator takes to draw (seconds under the sanitizers, against the host's time-out).
  std::vector<Finger> placed;
  for (const FingerSpec& spec : fingers) placed.push_back({spec, SyntheticFinger(spec)});
  std::lock_guard lock(mutex_);
  for (const Finger& finger : placed) MinutiaeOf(finger.spec);
  fingers_ = std::move(placed);
}

bool SensorCommands::FingerPresent() const {
  std::lock_guard lock(mutex_);
  return !fingers_.empty();
}

void SensorCommands::SetDescriptors(std::string product, std::string sensor, std::string software) {
  std::lock_guard lock(mutex_);
  product_ = std::move(product);
  sensor_ = std::move(sensor);
  software_ = std::move(software);
}

std::vector<uint8_t> SensorCommands::TemplateOf(const FingerSpec& finger, uint8_t exportCode) {
  const auto code = TemplateCodeForExport(exportCode);
  if (!code) return {};
  return WriteSensorTemplate(code->format, SensorMinutiae(SyntheticFingerWithTruth(MasterOf(finger)).truth.minutiae));
}

void SensorCommands::SetDatabase(std::optional<DatabaseConfig> config) {
  std::lock_guard lock(mutex_);
  database_.Set(std::move(config));
}

bool SensorCommands::Handles(uint16_t identifier) const {
  return identifier == kDescriptors || identifier == kVerify || identifier == kEnroll || identifier == kVerifyMatch ||
         database_.Handles(identifier) || Captures(identifier);
}

bool SensorCommands::Captures(uint16_t identifier) const {
  return identifier == kVerify || identifier == kEnroll || identifier == kIdentify || identifier == kUpdatePrivate;
}

uint16_t SensorCommands::CaptureSeconds(uint16_t identifier, const std::vector<uint8_t>& value) {
  // Enrolment and identification: the database index, then the time-out; the update after a
  // verification: the database index and the count first; verification: the time-out first.
  const size_t at = identifier == kEnroll || identifier == kIdentify ? 1 : identifier == kUpdatePrivate ? 2 : 0;
  return value.size() < at + 2 ? 0 : static_cast<uint16_t>(value[at] | (value[at + 1] << 8));
}

std::vector<uint8_t> SensorCommands::Refusal(uint16_t identifier, uint8_t status) {
  Bytes value = {status};
  PutSensorU32(value, static_cast<uint32_t>(-static_cast<int32_t>(status)));
  return MakeIlvFrame(identifier, value);
}

SensorCommands::Finger& SensorCommands::FingerAt(size_t index) {
  Finger& finger = fingers_[index % fingers_.size()];
  if (finger.image.Empty()) finger.image = SyntheticFinger(finger.spec);
  return finger;
}

const std::vector<SensorMinutia>& SensorCommands::MinutiaeOf(const FingerSpec& spec) {
  const auto key =
      std::make_tuple(spec.seed, static_cast<int>(spec.pattern), spec.ridge_period, spec.width, spec.height);
  auto found = masters_.find(key);
  if (found == masters_.end()) {
    found = masters_.emplace(key, SensorMinutiae(SyntheticFingerWithTruth(MasterOf(spec)).truth.minutiae)).first;
  }
  return found->second;
}

SensorCommands::Reply SensorCommands::Answer(uint16_t identifier, const std::vector<uint8_t>& value) {
  std::lock_guard lock(mutex_);
  if (identifier == kDescriptors) return {{}, Descriptors()};
  if (database_.Handles(identifier)) return {{}, database_.Answer(identifier, value)};
  if (identifier == kVerifyMatch) return VerifyMatch(value);
  if (fingers_.empty()) return {{}, Refusal(identifier, kStatusTimeout)};
  if (identifier == kIdentify || identifier == kUpdatePrivate) return LiveDatabase(identifier, value);
  return identifier == kEnroll ? Enroll(value) : Verify(value);
}

std::vector<uint8_t> SensorCommands::Descriptors() const {
  Bytes value = {0};
  PutSensorItem(value, 0x29, Bytes(product_.begin(), product_.end()));
  PutSensorItem(value, 0x2B, Bytes(sensor_.begin(), sensor_.end()));
  PutSensorItem(value, 0x2A, Bytes(software_.begin(), software_.end()));
  return MakeIlvFrame(kDescriptors, value);
}

SensorCommands::Reply SensorCommands::LiveDatabase(uint16_t identifier, const std::vector<uint8_t>& value) {
  // Database index, time-out and FAR (identification) or count, time-out and FAR (update), 00.
  const auto items = SensorItems(value, 6);
  const Finger& finger = FingerAt(0);
  Reply reply;
  const uint32_t mask = items ? CallbackMask(*items) : 0;
  if (mask & kAskGuidance) reply.before.push_back(Async(kAskGuidance, {0}));
  if (mask & kAskLiveImage) reply.before.push_back(Async(kAskLiveImage, SensorRawImage(Preview(finger.image))));
  if (mask & kAskLastImage) reply.before.push_back(Async(kAskLastImage, SensorRawImage(finger.image)));
  const std::vector<SensorMinutia>& probe = MinutiaeOf(finger.spec);
  reply.frame = identifier == kIdentify ? database_.Identify(value, probe) : database_.VerifyAndUpdate(value, probe);
  return reply;
}

SensorCommands::Reply SensorCommands::Enroll(const std::vector<uint8_t>& value) {
  // Database index, time-out, 00, enrolment type, finger count, save flag, template request.
  const auto items = value.size() >= 8 ? SensorItems(value, 8) : std::nullopt;
  if (!items || value[5] == 0) return {{}, Refusal(kEnroll, kStatusBadParameter)};
  const uint8_t fingers = value[5];
  const bool templates = value[7] != 0;
  uint8_t exportCode = 0;
  for (const SensorItem& item : *items) {
    if (item.identifier == kItemFormat && !item.value.empty()) exportCode = item.value[0];
  }
  const auto code = TemplateCodeForExport(exportCode);
  if (templates && !code) return {{}, Refusal(kEnroll, kStatusBadParameter)};
  const uint32_t mask = CallbackMask(*items);
  Reply reply;
  std::vector<const Finger*> captured;
  for (uint8_t i = 0; i < fingers; ++i) {
    const Finger& finger = FingerAt(i);
    captured.push_back(&finger);
    if (mask & kAskGuidance) reply.before.push_back(Async(kAskGuidance, {0}));
    if (mask & kAskLiveImage) reply.before.push_back(Async(kAskLiveImage, SensorRawImage(Preview(finger.image))));
    if ((mask & kAskProgress) && finalImages_) {
      // One acquisition a finger: its number (1 the first), a byte not read, acquisition 1 of 1,
      // then its live image whole.
      reply.before.push_back(Async(kAskProgress, {static_cast<uint8_t>(i + 1), 0, 1, 1}));
      if (mask & kAskLiveImage) reply.before.push_back(Async(kAskLiveImage, SensorRawImage(finger.image)));
    } else if (mask & kAskProgress) {
      reply.before.push_back(Async(kAskProgress, {i, fingers, 1, 0}));
    }
    if (mask & kAskLastImage) reply.before.push_back(Async(kAskLastImage, SensorRawImage(finger.image)));
  }
  uint32_t record = nextRecord_++;
  if (value[6] != 0) {
    // Saved: a record of the database with the request's identifier and fields.
    std::vector<std::vector<SensorMinutia>> minutiae;
    for (const Finger* finger : captured) minutiae.push_back(MinutiaeOf(finger->spec));
    const SensorDatabase::Stored stored = database_.Enrol(*items, std::move(minutiae));
    if (stored.status != 0) {
      reply.frame = Refusal(kEnroll, stored.status);
      return reply;
    }
    record = stored.record;
  }
  Bytes out = {0, 0};
  PutSensorU32(out, record);
  if (templates) {
    for (const Finger* finger : captured) {
      PutSensorItem(out, code->itemIdentifier, WriteSensorTemplate(code->format, MinutiaeOf(finger->spec)));
    }
  }
  if (Asked(*items, kItemImage)) {
    const bool squeezed = SqueezedAsked(*items);
    for (const Finger* finger : captured) PutSensorItem(out, kItemImage, FinalImage(finger->image, squeezed));
  }
  reply.frame = MakeIlvFrame(kEnroll, out);
  return reply;
}

SensorCommands::Reply SensorCommands::Verify(const std::vector<uint8_t>& value) {
  // Time-out, FAR, 00, then the templates and the options.
  const auto items = value.size() >= 5 ? SensorItems(value, 5) : std::nullopt;
  if (!items) return {{}, Refusal(kVerify, kStatusBadParameter)};
  bool foreign = false;
  auto templates = SensorTemplatesOf(*items, &foreign);
  // A database record stands for its templates.
  const auto record = std::find_if(items->begin(), items->end(),
                                   [](const SensorItem& item) { return item.identifier == kItemDbRecord; });
  if (templates && record != items->end() && templates->empty()) {
    auto stored = database_.RecordTemplates(record->value);
    if (!stored) return {{}, Refusal(kVerify, kStatusUnknownUser)};
    templates = std::move(stored);
    foreign = false;
  }
  if (!templates || foreign || templates->empty()) return {{}, Refusal(kVerify, kStatusBadTemplate)};
  const uint32_t mask = CallbackMask(*items);
  const Finger& finger = FingerAt(0);
  Reply reply;
  if (mask & kAskGuidance) reply.before.push_back(Async(kAskGuidance, {0}));
  if (mask & kAskLiveImage) reply.before.push_back(Async(kAskLiveImage, SensorRawImage(Preview(finger.image))));
  if (mask & kAskLastImage) reply.before.push_back(Async(kAskLastImage, SensorRawImage(finger.image)));
  const Best best = BestMatch(MinutiaeOf(finger.spec), *templates, 0);
  Bytes out = MatchReply(best, *items, false);
  if (Asked(*items, kItemMatchedIndex)) PutSensorItem(out, kItemMatchedIndex, {best.index});
  reply.frame = MakeIlvFrame(kVerify, out);
  return reply;
}

SensorCommands::Reply SensorCommands::VerifyMatch(const std::vector<uint8_t>& value) {
  // FAR, the probe, the references, and the FFD request.
  const auto items = value.size() >= 2 ? SensorItems(value, 2) : std::nullopt;
  if (!items) return {{}, Refusal(kVerifyMatch, kStatusBadParameter)};
  bool foreign = false;
  const auto templates = SensorTemplatesOf(*items, &foreign);
  if (!templates || foreign || templates->size() < 2) return {{}, Refusal(kVerifyMatch, kStatusBadTemplate)};
  const Bytes out = MatchReply(BestMatch((*templates)[0], *templates, 1), *items, true);
  return {{}, MakeIlvFrame(kVerifyMatch, out)};
}

}  // namespace simulators
