// The on-sensor database: creation, records, fields and queries.

#include <cstring>

#include "sensor_kit/commands/KPT_Bio.h"
#include "sensor_kit/commands/KPT_BioFrames.h"

namespace {

using kpt100::Clear;
using kpt100::Exchange;
using kpt100::IlvRequest;
using kpt100::ReplyReader;
namespace k = kpt100;

constexpr uint32_t kShortRequest = 256;
constexpr uint32_t kRecordRequest = 8192;
constexpr uint32_t kRecordTimeout = 17000;
constexpr uint32_t kFieldDescriptor = 8;  // u16 size and six name bytes
constexpr uint32_t kConfigMinimum = 18;   // the value with its status byte
constexpr uint8_t kPublicKind = 0;
constexpr uint8_t kPrivateKind = 1;

// A command whose reply carries nothing after its status.
int Simple(KptLinkContext* context, uint16_t identifier, const IlvRequest& request, uint8_t* status,
           int32_t* embeddedError, uint32_t timeout = KPT_DEFAULT_TIMEOUT) {
  if (context == nullptr) return KPT_ERR_NULL;
  Exchange exchange(context);
  return exchange.Run(identifier, request, timeout, status, embeddedError);
}

int DatabaseOnly(KptLinkContext* context, uint16_t identifier, uint8_t databaseIndex, uint8_t* status,
                 int32_t* embeddedError) {
  Clear(status);
  IlvRequest request(identifier, kShortRequest);
  request.U8(databaseIndex);
  return Simple(context, identifier, request, status, embeddedError);
}

// An item {u32 number, u32 length, data} of the update commands.
void AddNumberedItem(IlvRequest& request, const KptFieldEntry& entry) {
  IlvRequest item(k::kItemFieldData, kRecordRequest);
  item.U32(entry.number).U32(entry.length).Bytes(entry.data, entry.length);
  request.Frame(item);
}

}  // namespace

extern "C" {

int KPT_BioDB_CreateDb(KptLinkContext* context, uint8_t databaseIndex, uint16_t recordCount, uint16_t fingerCount,
                       uint8_t flag, uint8_t fieldCount, const KptFieldDescriptor* fields, uint8_t* status) {
  Clear(status);
  if (fieldCount != 0 && fields == nullptr) return KPT_ERR_NULL;
  IlvRequest request(KPT_ID_DB_CREATE, kRecordRequest);
  request.U8(databaseIndex).U8(0).U16(recordCount).U8(static_cast<uint8_t>(fingerCount));
  for (uint8_t i = 0; i < fieldCount; ++i) {
    const KptFieldDescriptor& field = fields[i];
    if (field.kind != kPublicKind && field.kind != kPrivateKind) return KPT_REPLY_SHORT;
    uint8_t bytes[kFieldDescriptor] = {static_cast<uint8_t>(field.size), static_cast<uint8_t>(field.size >> 8)};
    std::memcpy(bytes + 2, field.name, sizeof field.name);
    request.Item(field.kind == kPublicKind ? k::kItemPublicFieldDesc : k::kItemPrivateFieldDesc, bytes, sizeof bytes);
  }
  if (flag != 0) request.ItemU8(k::kItemFlag, flag);
  return Simple(context, KPT_ID_DB_CREATE, request, status, nullptr);
}

int KPT_BioDB_EraseDb(KptLinkContext* context, uint8_t databaseIndex, uint8_t* status, int32_t* embeddedError) {
  return DatabaseOnly(context, KPT_ID_DB_ERASE, databaseIndex, status, embeddedError);
}

int KPT_BioDB_DestroyDb(KptLinkContext* context, uint8_t databaseIndex, uint8_t* status, int32_t* embeddedError) {
  return DatabaseOnly(context, KPT_ID_DB_DESTROY, databaseIndex, status, embeddedError);
}

int KPT_BioDB_DeleteUser(KptLinkContext* context, uint8_t databaseIndex, uint32_t recordIndex, uint8_t* status,
                         int32_t* embeddedError) {
  Clear(status);
  IlvRequest request(KPT_ID_DB_DELETE_USER, kShortRequest);
  request.U8(databaseIndex).ItemU32(k::kItemRecordIndex, recordIndex);
  return Simple(context, KPT_ID_DB_DELETE_USER, request, status, embeddedError);
}

int KPT_BioDbAddBaseRecord_WithNoCheckOption(KptLinkContext* context, uint8_t databaseIndex, uint8_t templateCount,
                                             const KptTemplateRecord* records, const IlvBuffer* userId,
                                             uint8_t fieldCount, const IlvBuffer* fields, uint32_t* recordIndex,
                                             uint8_t* status, uint8_t* result, uint32_t noCheckOption) {
  Clear(status);
  Clear(result);
  Clear(recordIndex, 0xFFFFFFFFu);
  if (context == nullptr || (fieldCount != 0 && fields == nullptr)) return KPT_ERR_NULL;
  IlvRequest request(KPT_ID_DB_ADD_RECORD, kRecordRequest);
  request.U8(databaseIndex);
  k::AddTemplateRecords(request, templateCount, records);
  request.Item(k::kItemUserId, userId != nullptr ? userId->data : nullptr, userId != nullptr ? userId->capacity : 0);
  for (uint8_t i = 0; i < fieldCount; ++i) request.Item(k::kItemPublicField, fields[i].data, fields[i].capacity);
  if (noCheckOption == 1) request.ItemU8(k::kItemNoCheck, 1);
  Exchange exchange(context);
  uint8_t replyStatus = 0;
  const int outcome = exchange.Run(KPT_ID_DB_ADD_RECORD, request, kRecordTimeout, &replyStatus);
  Clear(status, replyStatus);
  if (outcome != KPT_OK || replyStatus != 0) return outcome;
  ReplyReader reader(exchange.frame());
  uint8_t added = 0;
  if (reader.U8(&added) != ILV_OK) return KPT_REPLY_SHORT;
  Clear(result, added);
  if (added != 0) return KPT_OK;
  uint32_t record = 0;
  if (reader.U32(&record) != ILV_OK) return KPT_REPLY_SHORT;
  Clear(recordIndex, record);
  return KPT_OK;
}

int KPT_BioDB_FindUser(KptLinkContext* context, uint8_t databaseIndex, uint32_t fieldIndex, uint32_t keyLength,
                       const uint8_t* key, uint32_t* recordIndex, uint8_t* status, int32_t* embeddedError) {
  Clear(status);
  if (context == nullptr || recordIndex == nullptr) return KPT_ERR_NULL;
  IlvRequest request(KPT_ID_DB_FIND_USER, kRecordRequest);
  request.U8(databaseIndex).U32(fieldIndex).U32(*recordIndex).Item(k::kItemPublicField, key, keyLength);
  Exchange exchange(context);
  uint8_t replyStatus = 0;
  const int outcome = exchange.Run(KPT_ID_DB_FIND_USER, request, KPT_DEFAULT_TIMEOUT, &replyStatus, embeddedError);
  Clear(status, replyStatus);
  if (outcome != KPT_OK || replyStatus != 0) return outcome;
  ReplyReader reader(exchange.frame());
  return reader.U32(recordIndex);
}

int KPT_BioDB_GetData(KptLinkContext* context, uint8_t databaseIndex, uint32_t recordIndex, uint32_t fieldIndex,
                      uint32_t* size, uint8_t* buffer, uint8_t* status, int32_t* embeddedError) {
  Clear(status);
  if (context == nullptr || size == nullptr || (*size != 0 && buffer == nullptr)) return KPT_ERR_NULL;
  const uint32_t capacity = *size;
  if (capacity != 0) std::memset(buffer, 0, capacity);
  IlvRequest request(KPT_ID_DB_GET_DATA, kShortRequest);
  request.U8(databaseIndex).U32(fieldIndex).ItemU32(k::kItemRecordIndex, recordIndex);
  Exchange exchange(context);
  uint8_t replyStatus = 0;
  const int outcome = exchange.Run(KPT_ID_DB_GET_DATA, request, KPT_DEFAULT_TIMEOUT, &replyStatus, embeddedError);
  Clear(status, replyStatus);
  if (outcome != KPT_OK || replyStatus != 0) return outcome;
  uint32_t length = 0;
  const uint8_t* data = ReplyReader(exchange.frame()).Rest(&length);
  *size = length;
  if (length > capacity) return KPT_REPLY_SHORT;
  if (length != 0) std::memcpy(buffer, data, length);
  return KPT_OK;
}

int KPT_BioDB_GetPublicListData(KptLinkContext* context, uint8_t databaseIndex, uint32_t fieldIndex, uint32_t* count,
                                KptPublicListEntry* entries, uint8_t* status) {
  Clear(status);
  if (context == nullptr || count == nullptr || (*count != 0 && entries == nullptr)) return KPT_ERR_NULL;
  const uint32_t wanted = *count;
  IlvRequest request(KPT_ID_DB_PUBLIC_LIST, kShortRequest);
  request.U8(databaseIndex).U32(fieldIndex);
  Exchange exchange(context);
  uint8_t replyStatus = 0;
  const int outcome = exchange.Run(KPT_ID_DB_PUBLIC_LIST, request, KPT_DEFAULT_TIMEOUT, &replyStatus);
  Clear(status, replyStatus);
  if (outcome != KPT_OK || replyStatus != 0) return outcome;
  ReplyReader reader(exchange.frame());
  uint32_t listed = 0;
  if (reader.U32(&listed) != ILV_OK || listed > wanted) return KPT_REPLY_SHORT;
  *count = listed;
  for (uint32_t i = 0; i < listed; ++i) {
    uint8_t id = 0;
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (reader.Item(&id, &value, &length) != ILV_OK || id != k::kItemFieldData || length < 8) return KPT_REPLY_SHORT;
    const uint32_t record = value[0] | (value[1] << 8) | (value[2] << 16) | (static_cast<uint32_t>(value[3]) << 24);
    const uint32_t size = value[4] | (value[5] << 8) | (value[6] << 16) | (static_cast<uint32_t>(value[7]) << 24);
    KptPublicListEntry& entry = entries[i];
    if (size > length - 8u || size > entry.data.capacity || (size != 0 && entry.data.data == nullptr)) {
      return KPT_REPLY_SHORT;
    }
    entry.recordIndex = record;
    if (size != 0) std::memcpy(entry.data.data, value + 8, size);
    entry.data.capacity = size;
  }
  return KPT_OK;
}

int KPT_BioDB_GetBaseConfig(KptLinkContext* context, uint8_t databaseIndex, uint8_t* first, uint32_t* recordCapacity,
                            uint32_t* recordsUsed, uint32_t* fieldCount, KptFieldDescriptor* fields, uint8_t* item38,
                            uint8_t* status, int32_t* embeddedError) {
  Clear(status);
  if (context == nullptr || fieldCount == nullptr || (*fieldCount != 0 && fields == nullptr)) return KPT_ERR_NULL;
  const uint32_t wanted = *fieldCount;
  IlvRequest request(KPT_ID_DB_GET_CONFIG, kShortRequest);
  request.U8(databaseIndex);
  Exchange exchange(context);
  uint8_t replyStatus = 0;
  const int outcome = exchange.Run(KPT_ID_DB_GET_CONFIG, request, KPT_DEFAULT_TIMEOUT, &replyStatus, embeddedError);
  Clear(status, replyStatus);
  if (outcome != KPT_OK || replyStatus != 0) return outcome;
  if (ILV_GetLength(exchange.frame()) < kConfigMinimum) return KPT_REPLY_SHORT;
  ReplyReader reader(exchange.frame());
  uint8_t head = 0;
  uint32_t capacity = 0, used = 0, free = 0, listed = 0;
  reader.U8(&head);
  reader.U32(&capacity);
  reader.U32(&used);
  reader.U32(&free);
  reader.U32(&listed);
  if (used > capacity || free != capacity - used || listed > wanted) return KPT_REPLY_INCONSISTENT;
  Clear(first, head);
  Clear(recordCapacity, capacity);
  Clear(recordsUsed, used);
  *fieldCount = listed;
  uint32_t described = 0;
  while (!reader.AtEnd()) {
    uint8_t id = 0;
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (reader.Item(&id, &value, &length) != ILV_OK) return KPT_REPLY_INCONSISTENT;
    if (id == k::kItemFlag) {
      if (length < 1) return KPT_REPLY_INCONSISTENT;
      Clear(item38, value[0]);
      continue;
    }
    const bool known = id == k::kItemPublicFieldDesc || id == k::kItemPrivateFieldDesc;
    // More descriptors than the reply announced would pass the caller's array.
    if (!known || length > kFieldDescriptor || described >= listed) return KPT_REPLY_INCONSISTENT;
    uint8_t bytes[kFieldDescriptor] = {};
    std::memcpy(bytes, value, length);
    KptFieldDescriptor& field = fields[described++];
    field.size = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    std::memcpy(field.name, bytes + 2, sizeof field.name);
    field.zero = 0;
    field.kind = id == k::kItemPublicFieldDesc ? kPublicKind : kPrivateKind;
  }
  return KPT_OK;
}

int BIODB_UpdatePublicData(KptLinkContext* context, uint8_t databaseIndex, uint32_t recordIndex,
                           const KptFieldEntry* fields, uint8_t fieldCount, uint8_t* status) {
  Clear(status);
  if (fieldCount != 0 && fields == nullptr) return KPT_ERR_NULL;
  IlvRequest request(KPT_ID_DB_UPDATE_PUBLIC, kRecordRequest);
  request.U8(databaseIndex).U8(fieldCount).ItemU32(k::kItemRecordIndex, recordIndex);
  for (uint8_t i = 0; i < fieldCount; ++i) AddNumberedItem(request, fields[i]);
  return Simple(context, KPT_ID_DB_UPDATE_PUBLIC, request, status, nullptr);
}

int BIODB_UpdatePrivateDataFFDCoder(KptLinkContext* context, uint8_t databaseIndex, uint32_t recordIndex,
                                    const KptFieldEntry* templates, uint8_t count, uint16_t timeout, uint16_t far,
                                    uint32_t callbackCommand, uint8_t* status, uint32_t item42, uint32_t coderChoice) {
  Clear(status);
  if (count != 0 && templates == nullptr) return KPT_ERR_NULL;
  IlvRequest request(KPT_ID_DB_UPDATE_PRIVATE, kRecordRequest);
  request.U8(databaseIndex).U8(count).U16(timeout).U16(far).ItemU32(k::kItemRecordIndex, recordIndex);
  for (uint8_t i = 0; i < count; ++i) AddNumberedItem(request, templates[i]);
  request.ItemU32(k::kItemCallback, callbackCommand);
  if (item42 != 0) request.ItemU32(k::kItem42, item42);
  if (coderChoice != k::kDefaultCoder) request.ItemU32(k::kItemCoder, coderChoice);
  if (context == nullptr) return KPT_ERR_NULL;
  int outcome;
  bool sent;
  {
    Exchange exchange(context);
    outcome = exchange.Run(KPT_ID_DB_UPDATE_PRIVATE, request, k::ReplyTimeout(timeout, 17), status);
    sent = exchange.sent();
  }
  if (outcome != KPT_OK && sent) KPT_Cancel(context);
  return outcome;
}

int BIODB_UpdatePrivateDataFFD(KptLinkContext* context, uint8_t databaseIndex, uint32_t recordIndex,
                               const KptFieldEntry* templates, uint8_t count, uint16_t timeout, uint16_t far,
                               uint32_t callbackCommand, uint8_t* status, uint32_t item42) {
  return BIODB_UpdatePrivateDataFFDCoder(context, databaseIndex, recordIndex, templates, count, timeout, far,
                                         callbackCommand, status, item42, k::kDefaultCoder);
}

int BIODB_UpdatePrivateData(KptLinkContext* context, uint8_t databaseIndex, uint32_t recordIndex,
                            const KptFieldEntry* templates, uint8_t count, uint16_t timeout, uint16_t far,
                            uint32_t callbackCommand, uint8_t* status) {
  return BIODB_UpdatePrivateDataFFD(context, databaseIndex, recordIndex, templates, count, timeout, far,
                                    callbackCommand, status, 0);
}

}  // extern "C"
