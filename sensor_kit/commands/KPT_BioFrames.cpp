#include "sensor_kit/commands/KPT_BioFrames.h"

#include <cstring>

namespace kpt100 {

uint32_t ReplyTimeout(uint16_t seconds, uint32_t k) {
  return seconds == 0 ? KPT_INFINITE : (static_cast<uint32_t>(seconds) + k) * 1000u;
}

uint32_t EnrollTimeout(uint16_t seconds, bool saveRecord) {
  const uint32_t wait = ReplyTimeout(seconds, 7);
  return saveRecord && wait != KPT_INFINITE ? wait + 10000u : wait;
}

namespace {

// Whether the items from `at` to the end of the value are whole and none asks for messages (a
// callback command item with a nonzero mask).
bool ItemsAskNoMessages(const uint8_t* value, uint32_t length, uint32_t at) {
  uint32_t total = 0;
  for (; at < length; at += total) {
    const uint8_t* item = value + at;
    if (ILV_CheckWithin(item, length - at, &total) != ILV_OK) return false;
    if (ILV_GetIdentifier(item) != kItemCallback) continue;
    const uint32_t itemLength = ILV_GetLength(item);
    const uint8_t* mask = item + ILV_HeaderSize(item);
    for (uint32_t i = 0; i < itemLength; ++i) {
      if (mask[i] != 0) return false;
    }
  }
  return true;
}

}  // namespace

bool RepeatableRequest(const uint8_t* frame, uint32_t size) {
  uint32_t total = 0;
  if (frame == nullptr || ILV_CheckWithin(frame, size, &total) != ILV_OK) return false;
  // The captures' fixed bytes before their items: a verification's time-out (two bytes), FAR (two)
  // and a zero; an identification's database index before them; an enrolment's database index,
  // time-out (two), a zero, byte 4, finger count, save flag and export type.
  constexpr uint32_t kVerifyItemsAt = 5;
  constexpr uint32_t kIdentifyItemsAt = 6;
  constexpr uint32_t kEnrollItemsAt = 8;
  constexpr uint32_t kSaveFlag = 6;
  const uint8_t* value = frame + ILV_HeaderSize(frame);
  const uint32_t length = ILV_GetLength(frame);
  uint32_t itemsAt = 0;
  switch (ILV_GetIdentifier(frame)) {
    case KPT_ID_GET_DESCRIPTOR:
    case KPT_ID_DB_GET_CONFIG:
    case KPT_ID_VERIFY_MATCH:
    case KPT_ID_IDENTIFY_MATCH:
    case KPT_ID_DB_FIND_USER:
    case KPT_ID_DB_PUBLIC_LIST:
    case KPT_ID_DB_GET_DATA:
      return true;
    case KPT_ID_VERIFY:
      itemsAt = kVerifyItemsAt;
      break;
    case KPT_ID_IDENTIFY:
      itemsAt = kIdentifyItemsAt;
      break;
    case KPT_ID_ENROLL:
      // One that saves its record changes the database.
      if (length < kEnrollItemsAt || value[kSaveFlag] != 0) return false;
      itemsAt = kEnrollItemsAt;
      break;
    default:
      return false;
  }
  // A capture that asks for messages is not sent again: the damaged frame may have been one of
  // them, and the sensor would then be asked for a second capture while the first still runs (or
  // its reply is on the way, to be read as the answer of the next request). Without messages the
  // reply is the only frame a capture sends, so a damaged one says that the capture has ended.
  return length >= itemsAt && ItemsAskNoMessages(value, length, itemsAt);
}

IlvRequest::IlvRequest(uint16_t identifier, uint32_t capacity) : buffer_(capacity < 5 ? 5 : capacity) {
  ILV_Init(buffer_.data(), &length_, identifier);
  if (length_ > capacity) Fail(ILV_ERR_CAPACITY);
}

IlvRequest& IlvRequest::Bytes(const void* bytes, uint32_t count) {
  if (error_ != 0) return *this;
  if (count != 0 && bytes == nullptr) {
    Fail(KPT_ERR_NULL);
    return *this;
  }
  IlvBuffer target{static_cast<uint32_t>(buffer_.size()), buffer_.data()};
  Fail(ILV_AddData(&target, count, bytes, &length_));
  return *this;
}

IlvRequest& IlvRequest::U16(uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return Bytes(bytes, sizeof bytes);
}

IlvRequest& IlvRequest::U32(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return Bytes(bytes, sizeof bytes);
}

IlvRequest& IlvRequest::Item(uint16_t identifier, const void* bytes, uint32_t count, uint32_t itemCapacity) {
  if (error_ != 0) return *this;
  // The item's frame is bounded by its own buffer and by what is left of the request.
  const uint64_t left = buffer_.size() - length_;
  const uint64_t capacity = itemCapacity < left ? itemCapacity : left;
  IlvRequest item(identifier, static_cast<uint32_t>(capacity));
  item.Bytes(bytes, count);
  Fail(item.error());
  return Frame(item);
}

IlvRequest& IlvRequest::ItemU32(uint16_t identifier, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return Item(identifier, bytes, sizeof bytes);
}

IlvRequest& IlvRequest::Frame(const IlvRequest& nested) {
  Fail(nested.error());
  return Bytes(nested.data(), nested.size());
}

void AddTemplateRecords(IlvRequest& request, uint8_t count, const KptTemplateRecord* records, uint32_t itemCapacity) {
  if (count == 0) return;
  if (records == nullptr) return request.Fail(KPT_ERR_NULL);
  if (records[0].type == KPT_TEMPLATE_X984) {
    // An X9.84 object goes alone; the count travels as its template index.
    // Its own buffer holds the object and two item headers, never more than the item may take.
    constexpr uint32_t kX984Headers = 32;
    const uint64_t needed = static_cast<uint64_t>(records[0].size) + kX984Headers;
    IlvRequest x984(kItemX984, static_cast<uint32_t>(needed < itemCapacity ? needed : itemCapacity));
    x984.ItemU8(kItemX984Count, count).Item(KPT_TEMPLATE_X984, records[0].data, records[0].size);
    request.Frame(x984);
    return;
  }
  for (uint8_t i = 0; i < count; ++i) {
    const KptTemplateRecord& record = records[i];
    switch (record.type) {
      case 0x02:
      case 0x03:
      case 0x35:
      case 0x37:
      case KPT_TEMPLATE_DB_RECORD:
        request.Item(record.type, record.data, record.size, itemCapacity);
        break;
      case 0x41:
      case 0x6C:
      case 0x6D:
      case 0x6E:
      case 0x6F: {
        IlvRequest keyed(kItemKeyedTemplate, itemCapacity);
        const uint8_t key[2] = {record.keyIndex, static_cast<uint8_t>(record.keyIndex == 0xFF ? 1 : 0)};
        keyed.Item(kItemKeyIndex, key, sizeof key).Item(record.type, record.data, record.size);
        request.Frame(keyed);
        break;
      }
      default:
        return request.Fail(KPT_ERR_TEMPLATE_TYPE);
    }
  }
}

ReplyReader::ReplyReader(const uint8_t* frame) : frame_(frame) {
  if (frame_ != nullptr) length_ = ILV_GetLength(frame_);
}

int ReplyReader::U8(uint8_t* value) {
  if (frame_ == nullptr) return ILV_READ_SHORT;
  return ILV_ReadValue(frame_, &position_, value, 1);
}

int ReplyReader::U16(uint16_t* value) {
  uint8_t bytes[2];
  if (frame_ == nullptr || ILV_ReadValue(frame_, &position_, bytes, sizeof bytes) != ILV_OK) return ILV_READ_SHORT;
  *value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return ILV_OK;
}

int ReplyReader::U32(uint32_t* value) {
  uint8_t bytes[4];
  if (frame_ == nullptr || ILV_ReadValue(frame_, &position_, bytes, sizeof bytes) != ILV_OK) return ILV_READ_SHORT;
  *value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return ILV_OK;
}

int ReplyReader::Item(uint8_t* identifier, const uint8_t** value, uint32_t* length) {
  const uint32_t start = position_;
  uint8_t id = 0;
  uint16_t shortSize = 0;
  uint32_t size = 0;
  bool read = U8(&id) == ILV_OK && U16(&shortSize) == ILV_OK;
  size = shortSize;
  if (read && shortSize == 0xFFFF) read = U32(&size) == ILV_OK;
  if (!read || static_cast<uint64_t>(position_) + size > length_) {
    position_ = start;
    return ILV_READ_SHORT;
  }
  *identifier = id;
  *length = size;
  *value = frame_ + ILV_HeaderSize(frame_) + position_;
  position_ += size;
  return ILV_OK;
}

const uint8_t* ReplyReader::Rest(uint32_t* length) const {
  *length = position_ < length_ ? length_ - position_ : 0;
  return frame_ == nullptr ? nullptr : frame_ + ILV_HeaderSize(frame_) + position_;
}

int CopyToBuffer(IlvBuffer* target, const uint8_t* value, uint32_t length, bool allocate) {
  if (target->data == nullptr && allocate) {
    target->data = static_cast<uint8_t*>(KPT_Malloc(length == 0 ? 1 : length));
    if (target->data == nullptr) return KPT_ERR_NO_MEMORY;
    target->capacity = length;
  }
  if (target->data == nullptr || length > target->capacity) return ILV_ERR_CAPACITY;
  if (length != 0) std::memcpy(target->data, value, length);
  target->capacity = length;
  return KPT_OK;
}

int Exchange::Run(uint16_t identifier, const IlvRequest& request, uint32_t receiveTimeout, uint8_t* status,
                  int32_t* embeddedError) {
  if (request.error() != 0) return request.error();
  uint8_t* value = nullptr;
  uint8_t replyStatus = 0;
  const int result = KPT_SendReceiveTimeout(context_, kSendTimeout, receiveTimeout, identifier, request.data(),
                                            request.size(), &frame_, &size_, &value, &replyStatus, embeddedError);
  sent_ = result != KPT_ERR_BUSY && result != KPT_ERR_NOT_OPEN && result != KPT_ERR_NULL;
  if (status != nullptr) *status = replyStatus;
  // Only a status-0 reply is read further.
  if (result == KPT_OK && replyStatus != 0) KPT_FrameRelease(context_, &frame_);
  return result;
}

}  // namespace kpt100
