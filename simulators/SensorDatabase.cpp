#include "simulators/SensorDatabase.h"

#include <algorithm>
#include <cstring>

#include "simulators/SensorCommands.h"
#include "simulators/SensorSimulator.h"

namespace simulators {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kConfig = 0x07;
constexpr uint16_t kIdentify = 0x22;
constexpr uint16_t kIdentifyMatch = 0x24;
constexpr uint16_t kCreate = 0x30;
constexpr uint16_t kErase = 0x32;
constexpr uint16_t kStore = 0x35;
constexpr uint16_t kDeleteUser = 0x36;
constexpr uint16_t kFind = 0x38;
constexpr uint16_t kDestroy = 0x3B;
constexpr uint16_t kUpdatePublic = 0x3C;
constexpr uint16_t kUpdatePrivate = 0x3D;
constexpr uint16_t kPublicList = 0x3E;
constexpr uint16_t kGetData = 0x3F;

constexpr uint8_t kItemUserId = 0x04;
constexpr uint8_t kItemPublicFieldDesc = 0x0F;
constexpr uint8_t kItemPublicField = 0x14;
constexpr uint8_t kItemPrivateFieldDesc = 0x31;
constexpr uint8_t kItemFieldData = 0x32;
constexpr uint8_t kItemRecord = 0x36;
constexpr uint8_t kItemFlag = 0x38;
constexpr uint8_t kItemFfd = 0x56;
constexpr size_t kFieldNameSize = 6;

// Status bytes of the refusals.
constexpr uint8_t kFull = 0x04;
constexpr uint8_t kNoMatch = 0xE3;
constexpr uint8_t kNotFound = 0xE6;
constexpr uint8_t kNoSuchField = 0xE9;
constexpr uint8_t kFieldTooLong = 0xEB;
constexpr uint8_t kBaseExists = 0xF6;
constexpr uint8_t kNoBase = 0xF7;
constexpr uint8_t kAlreadyEnrolled = 0xF8;
constexpr uint8_t kBadUserId = 0xFC;
constexpr uint8_t kBadTemplate = 0xFD;
constexpr uint8_t kBadParameter = 0xFE;
// Identification results.
constexpr uint8_t kHit = 1;
constexpr uint8_t kMiss = 2;

Bytes Refused(uint16_t identifier, uint8_t status) { return SensorCommands::Refusal(identifier, status); }

Bytes Accepted(uint16_t identifier, Bytes after = {}) {
  after.insert(after.begin(), 0);
  return MakeIlvFrame(identifier, after);
}

const SensorItem* ItemOf(const std::vector<SensorItem>& items, uint8_t identifier) {
  for (const SensorItem& item : items) {
    if (item.identifier == identifier) return &item;
  }
  return nullptr;
}

bool Asked(const std::vector<SensorItem>& items, uint8_t identifier) { return ItemOf(items, identifier) != nullptr; }

void PutScore(Bytes& out, const std::vector<SensorItem>& items, uint32_t score) {
  if (!Asked(items, kItemFfd)) return;
  Bytes value;
  PutSensorU32(value, score);
  PutSensorItem(out, kItemFfd, value);
}

}  // namespace

void SensorDatabase::Set(std::optional<Config> config) {
  config_ = std::move(config);
  records_.clear();
  nextRecord_ = 0;
  if (!config_) return;
  const uint32_t preset = std::min(config_->used, config_->capacity);
  for (uint32_t i = 0; i < preset; ++i) {
    const std::string id = "RECORD" + std::to_string(i);
    Add(Bytes(id.begin(), id.end()), {}, {});
  }
}

bool SensorDatabase::Handles(uint16_t identifier) const {
  switch (identifier) {
    case kConfig:
    case kCreate:
    case kErase:
    case kDestroy:
    case kStore:
    case kDeleteUser:
    case kFind:
    case kGetData:
    case kPublicList:
    case kUpdatePublic:
    case kIdentifyMatch:
      return true;
    default:
      return false;
  }
}

Bytes SensorDatabase::Answer(uint16_t identifier, const Bytes& value) {
  if (identifier == kCreate) return Create(value);
  // Only database 0 exists, when it exists.
  if (!config_ || value.empty() || value[0] != 0) return Refused(identifier, kNoBase);
  switch (identifier) {
    case kConfig:
      return Configuration(value);
    case kErase:
      records_.clear();
      return Accepted(kErase);
    case kDestroy:
      Set(std::nullopt);
      return Accepted(kDestroy);
    case kStore:
      return Store(value);
    case kDeleteUser:
      return Delete(value);
    case kFind:
      return Find(value);
    case kGetData:
      return GetData(value);
    case kPublicList:
      return PublicList(value);
    case kUpdatePublic:
      return UpdatePublic(value);
    default:
      return IdentifyMatch(value);
  }
}

Bytes SensorDatabase::Configuration(const Bytes& value) const {
  (void)value;
  const Config& base = *config_;
  const uint32_t used = static_cast<uint32_t>(records_.size());
  Bytes out = {base.fingers};
  PutSensorU32(out, base.capacity);
  PutSensorU32(out, used);
  PutSensorU32(out, base.capacity - used);
  PutSensorU32(out, static_cast<uint32_t>(base.fields.size()));
  PutSensorItem(out, kItemFlag, {base.format});
  for (const Field& field : base.fields) {
    // The size, then the name cut or padded to its field.
    Bytes definition(2 + kFieldNameSize, 0);
    definition[0] = static_cast<uint8_t>(field.size);
    definition[1] = static_cast<uint8_t>(field.size >> 8);
    std::copy_n(field.name.begin(), std::min(field.name.size(), kFieldNameSize), definition.begin() + 2);
    PutSensorItem(out, field.secret ? kItemPrivateFieldDesc : kItemPublicFieldDesc, definition);
  }
  return Accepted(kConfig, out);
}

Bytes SensorDatabase::Create(const Bytes& value) {
  // Database index, 00, record count (u16), finger count; the field definitions and the flag.
  const auto items = value.size() >= 5 ? SensorItems(value, 5) : std::nullopt;
  if (!items || value[0] != 0) return Refused(kCreate, kBadParameter);
  if (config_) return Refused(kCreate, kBaseExists);
  Config base;
  base.capacity = value[2] | (value[3] << 8);
  base.fingers = value[4];
  if (base.capacity == 0 || base.fingers == 0) return Refused(kCreate, kBadParameter);
  for (const SensorItem& item : *items) {
    if (item.identifier == kItemFlag && !item.value.empty()) base.format = item.value[0] != 0 ? 1 : 0;
    if (item.identifier != kItemPublicFieldDesc && item.identifier != kItemPrivateFieldDesc) continue;
    if (item.value.size() != 2 + kFieldNameSize) return Refused(kCreate, kBadParameter);
    Field field;
    field.size = static_cast<uint16_t>(item.value[0] | (item.value[1] << 8));
    field.name.assign(item.value.begin() + 2, item.value.end());
    field.name.resize(strnlen(field.name.c_str(), kFieldNameSize));
    field.secret = item.identifier == kItemPrivateFieldDesc;
    base.fields.push_back(field);
  }
  Set(base);
  return Accepted(kCreate);
}

SensorDatabase::Stored SensorDatabase::Add(Bytes userId, std::vector<Bytes> fields,
                                           std::vector<std::vector<SensorMinutia>> templates) {
  if (userId.empty()) return {kBadUserId, 0};
  if (records_.size() >= config_->capacity) return {kFull, 0};
  for (const Record& record : records_) {
    if (record.userId == userId) return {kAlreadyEnrolled, 0};
  }
  if (fields.size() > config_->fields.size()) return {kBadParameter, 0};
  Record record;
  record.index = nextRecord_;
  record.userId = std::move(userId);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].size() > config_->fields[i].size) return {kFieldTooLong, 0};
    if (!fields[i].empty()) record.fields[static_cast<uint32_t>(i + 1)] = std::move(fields[i]);
  }
  record.templates = std::move(templates);
  ++nextRecord_;
  records_.push_back(std::move(record));
  return {0, records_.back().index};
}

SensorDatabase::Stored SensorDatabase::Enrol(const std::vector<SensorItem>& items,
                                             std::vector<std::vector<SensorMinutia>> templates) {
  if (!config_) return {kNoBase, 0};
  const SensorItem* id = ItemOf(items, kItemUserId);
  std::vector<Bytes> fields;
  for (const SensorItem& item : items) {
    if (item.identifier == kItemPublicField) fields.push_back(item.value);
  }
  return Add(id != nullptr ? id->value : Bytes{}, std::move(fields), std::move(templates));
}

Bytes SensorDatabase::Store(const Bytes& value) {
  // Database index; the templates, the identifier, the fields and the no-check option.
  const auto items = SensorItems(value, 1);
  if (!items) return Refused(kStore, kBadParameter);
  bool foreign = false;
  auto templates = SensorTemplatesOf(*items, &foreign);
  if (!templates || foreign || templates->empty() || templates->size() > config_->fingers) {
    return Refused(kStore, kBadTemplate);
  }
  const Stored stored = Enrol(*items, std::move(*templates));
  if (stored.status != 0) return Refused(kStore, stored.status);
  Bytes out = {0};  // the result byte: stored
  PutSensorU32(out, stored.record);
  return Accepted(kStore, out);
}

SensorDatabase::Record* SensorDatabase::RecordAt(uint32_t index) {
  for (Record& record : records_) {
    if (record.index == index) return &record;
  }
  return nullptr;
}

const SensorDatabase::Record* SensorDatabase::RecordAt(uint32_t index) const {
  return const_cast<SensorDatabase*>(this)->RecordAt(index);
}

const Bytes* SensorDatabase::FieldOf(const Record& record, uint32_t field) const {
  static const Bytes kAbsent;
  if (field == 0) return &record.userId;
  if (field > config_->fields.size()) return nullptr;
  const auto found = record.fields.find(field);
  return found != record.fields.end() ? &found->second : &kAbsent;
}

Bytes SensorDatabase::Delete(const Bytes& value) {
  const auto items = SensorItems(value, 1);
  const SensorItem* item = items ? ItemOf(*items, kItemRecord) : nullptr;
  if (item == nullptr) return Refused(kDeleteUser, kBadParameter);
  const uint32_t index = SensorU32(item->value);
  const auto found =
      std::find_if(records_.begin(), records_.end(), [&](const Record& record) { return record.index == index; });
  if (found == records_.end()) return Refused(kDeleteUser, kNotFound);
  records_.erase(found);
  return Accepted(kDeleteUser);
}

Bytes SensorDatabase::Find(const Bytes& value) const {
  // Database index, field index, the record to start at; the key.
  const auto items = value.size() >= 9 ? SensorItems(value, 9) : std::nullopt;
  const SensorItem* key = items ? ItemOf(*items, kItemPublicField) : nullptr;
  if (key == nullptr) return Refused(kFind, kBadParameter);
  const uint32_t field = SensorU32(value, 1), start = SensorU32(value, 5);
  if (field > config_->fields.size()) return Refused(kFind, kNoSuchField);
  for (const Record& record : records_) {
    if (record.index < start || *FieldOf(record, field) != key->value) continue;
    Bytes out;
    PutSensorU32(out, record.index);
    return Accepted(kFind, out);
  }
  return Refused(kFind, kNotFound);
}

Bytes SensorDatabase::GetData(const Bytes& value) const {
  // Database index, field index; the record.
  const auto items = value.size() >= 5 ? SensorItems(value, 5) : std::nullopt;
  const SensorItem* item = items ? ItemOf(*items, kItemRecord) : nullptr;
  if (item == nullptr) return Refused(kGetData, kBadParameter);
  const Record* record = RecordAt(SensorU32(item->value));
  if (record == nullptr) return Refused(kGetData, kNotFound);
  const Bytes* data = FieldOf(*record, SensorU32(value, 1));
  if (data == nullptr) return Refused(kGetData, kNoSuchField);
  return Accepted(kGetData, *data);
}

Bytes SensorDatabase::PublicList(const Bytes& value) const {
  if (value.size() < 5) return Refused(kPublicList, kBadParameter);
  const uint32_t field = SensorU32(value, 1);
  if (field > config_->fields.size()) return Refused(kPublicList, kNoSuchField);
  Bytes out;
  PutSensorU32(out, static_cast<uint32_t>(records_.size()));
  for (const Record& record : records_) {
    const Bytes& data = *FieldOf(record, field);
    Bytes entry;
    PutSensorU32(entry, record.index);
    PutSensorU32(entry, static_cast<uint32_t>(data.size()));
    entry.insert(entry.end(), data.begin(), data.end());
    PutSensorItem(out, kItemFieldData, entry);
  }
  return Accepted(kPublicList, out);
}

uint8_t SensorDatabase::ApplyFields(Record& record, const std::vector<SensorItem>& items) const {
  std::map<uint32_t, Bytes> fields = record.fields;
  for (const SensorItem& item : items) {
    if (item.identifier != kItemFieldData) continue;
    const uint32_t number = SensorU32(item.value), length = SensorU32(item.value, 4);
    if (item.value.size() < 8 || item.value.size() - 8 != length) return kBadParameter;
    if (number == 0 || number > config_->fields.size()) return kNoSuchField;
    if (length > config_->fields[number - 1].size) return kFieldTooLong;
    fields[number] = Bytes(item.value.begin() + 8, item.value.end());
  }
  record.fields = std::move(fields);
  return 0;
}

Bytes SensorDatabase::UpdatePublic(const Bytes& value) {
  // Database index, field count; the record and the fields.
  const auto items = value.size() >= 2 ? SensorItems(value, 2) : std::nullopt;
  const SensorItem* item = items ? ItemOf(*items, kItemRecord) : nullptr;
  if (item == nullptr) return Refused(kUpdatePublic, kBadParameter);
  Record* record = RecordAt(SensorU32(item->value));
  if (record == nullptr) return Refused(kUpdatePublic, kNotFound);
  const uint8_t status = ApplyFields(*record, *items);
  return status != 0 ? Refused(kUpdatePublic, status) : Accepted(kUpdatePublic);
}

std::pair<const SensorDatabase::Record*, uint32_t> SensorDatabase::Best(const std::vector<SensorMinutia>& probe) const {
  std::pair<const Record*, uint32_t> best{nullptr, 0};
  for (const Record& record : records_) {
    for (const auto& stored : record.templates) {
      const uint32_t score = SensorMatchScore(stored, probe);
      if (score > best.second) best = {&record, score};
    }
  }
  return best;
}

Bytes SensorDatabase::Identify(const Bytes& value, const std::vector<SensorMinutia>& probe) {
  // Database index, time-out, FAR, 00; the options.
  const auto items = value.size() >= 6 ? SensorItems(value, 6) : std::nullopt;
  if (!items) return Refused(kIdentify, kBadParameter);
  if (!config_ || value[0] != 0) return Refused(kIdentify, kNoBase);
  const auto [record, score] = Best(probe);
  Bytes out;
  if (record == nullptr || score < kSensorMatchThreshold) {
    out.push_back(kMiss);
  } else {
    out.push_back(kHit);
    PutSensorU32(out, record->index);
    PutSensorItem(out, kItemUserId, record->userId);
    for (uint32_t field = 1; field <= config_->fields.size(); ++field) {
      PutSensorItem(out, kItemPublicField, *FieldOf(*record, field));
    }
  }
  PutScore(out, *items, score);
  return Accepted(kIdentify, out);
}

Bytes SensorDatabase::IdentifyMatch(const Bytes& value) const {
  // Database index, FAR; the templates and the score request.
  const auto items = value.size() >= 3 ? SensorItems(value, 3) : std::nullopt;
  if (!items) return Refused(kIdentifyMatch, kBadParameter);
  bool foreign = false;
  const auto templates = SensorTemplatesOf(*items, &foreign);
  if (!templates || foreign || templates->empty()) return Refused(kIdentifyMatch, kBadTemplate);
  std::pair<const Record*, uint32_t> best{nullptr, 0};
  for (const auto& probe : *templates) {
    const auto candidate = Best(probe);
    if (candidate.second > best.second) best = candidate;
  }
  Bytes out;
  if (best.first == nullptr || best.second < kSensorMatchThreshold) {
    out.push_back(kMiss);
  } else {
    out.push_back(kHit);
    PutSensorU32(out, best.first->index);
    PutSensorItem(out, kItemUserId, best.first->userId);
  }
  PutScore(out, *items, best.second);
  return Accepted(kIdentifyMatch, out);
}

Bytes SensorDatabase::VerifyAndUpdate(const Bytes& value, const std::vector<SensorMinutia>& probe) {
  // Database index, count, time-out, FAR; the record, the fields and the options.
  const auto items = value.size() >= 6 ? SensorItems(value, 6) : std::nullopt;
  const SensorItem* item = items ? ItemOf(*items, kItemRecord) : nullptr;
  if (item == nullptr) return Refused(kUpdatePrivate, kBadParameter);
  if (!config_ || value[0] != 0) return Refused(kUpdatePrivate, kNoBase);
  Record* record = RecordAt(SensorU32(item->value));
  if (record == nullptr) return Refused(kUpdatePrivate, kNotFound);
  uint32_t best = 0;
  for (const auto& stored : record->templates) best = std::max(best, SensorMatchScore(stored, probe));
  if (best < kSensorMatchThreshold) return Refused(kUpdatePrivate, kNoMatch);
  const uint8_t status = ApplyFields(*record, *items);
  return status != 0 ? Refused(kUpdatePrivate, status) : Accepted(kUpdatePrivate);
}

std::optional<std::vector<std::vector<SensorMinutia>>> SensorDatabase::RecordTemplates(const Bytes& key) const {
  if (!config_ || key.empty() || key[0] != 0) return std::nullopt;
  const auto items = SensorItems(key, 1);
  const SensorItem* id = items ? ItemOf(*items, kItemUserId) : nullptr;
  if (id == nullptr) return std::nullopt;
  for (const Record& record : records_) {
    if (record.userId == id->value) return record.templates;
  }
  return std::nullopt;
}

}  // namespace simulators
