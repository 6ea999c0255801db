// Enrolment, identification, verification and matching, and the device commands.

#include <cstring>

#include "sensor_kit/commands/KPT_Bio.h"
#include "sensor_kit/commands/KPT_BioFrames.h"

namespace {

using kpt100::Clear;
using kpt100::Exchange;
using kpt100::IlvRequest;
using kpt100::ReplyReader;
namespace k = kpt100;

constexpr uint32_t kEnrollRequest = 8192;
constexpr uint32_t kUserItem = 256;
constexpr uint32_t kIdentifyRequest = 256;
constexpr uint32_t kVerifyRequest = 8192;
constexpr uint32_t kVerifyItem = 2048;
constexpr uint32_t kMatchRequest = 13824;
constexpr uint32_t kMatchTimeout = 17000;
constexpr uint32_t kDbKeyLimit = 1023;
constexpr uint32_t kBlock36 = 36;
constexpr uint32_t kSignature = 8;
constexpr uint8_t kHit = 1;
constexpr uint8_t kFalseFinger = 0x22;
constexpr uint8_t kMoistFinger = 0x23;
const uint8_t kAskFfd[] = {k::kItemFfd, 0x01, 0x00, 0x01};

uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The FFD item of a reply: identifier 0x56 and a u32 value.
int ReadFfdItem(ReplyReader& reader, uint32_t* ffd) {
  uint8_t id = 0;
  const uint8_t* value = nullptr;
  uint32_t length = 0;
  if (reader.Item(&id, &value, &length) != ILV_OK) return KPT_REPLY_SHORT;
  if (id != k::kItemFfd) return KPT_OK;
  if (length < 4) return KPT_REPLY_SHORT;
  *ffd = Read32(value);
  return KPT_OK;
}

// Per-finger items of one identifier into an array (entries without data get a block).
int ReadFingerItems(ReplyReader& reader, uint8_t fingers, uint8_t expected, IlvBuffer* array) {
  for (uint8_t i = 0; i < fingers; ++i) {
    uint8_t id = 0;
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (reader.Item(&id, &value, &length) != ILV_OK) return KPT_REPLY_SHORT;
    if (id != expected) return KPT_ERR_UNEXPECTED_ITEM;
    if (array == nullptr) continue;
    const int result = k::CopyToBuffer(&array[i], value, length, true);
    if (result != KPT_OK) return result;
  }
  return KPT_OK;
}

struct EnrollOutputs {
  uint8_t fingers;
  const KptExportRequest* exportRequest;
  const KptImageRequest* imageRequest;
  uint8_t* enrollResult;
  uint32_t* recordIndex;
  uint8_t extraSelector;
  IlvBuffer* extra[3];
};

int ParseEnroll(const uint8_t* frame, const EnrollOutputs& out) {
  ReplyReader reader(frame);
  uint8_t result = 0;
  if (reader.U8(&result) != ILV_OK) return KPT_REPLY_SHORT;
  Clear(out.enrollResult, result);
  if (result != 0 && result != kFalseFinger && result != kMoistFinger) return KPT_OK;
  if (result == 0) {
    uint32_t record = 0;
    if (reader.U32(&record) != ILV_OK) return KPT_REPLY_SHORT;
    Clear(out.recordIndex, record);
    const KptExportRequest* exported = out.exportRequest;
    if (exported != nullptr && exported->type != 0 && exported->templates != nullptr) {
      bool x984 = false;
      for (uint8_t i = 0; i < out.fingers; ++i) {
        IlvBuffer& entry = exported->templates[i];
        // An X9.84 object holds every finger: the other entries stay empty.
        if (x984) {
          entry.capacity = 0;
          continue;
        }
        uint8_t id = 0;
        const uint8_t* value = nullptr;
        uint32_t length = 0;
        if (reader.Item(&id, &value, &length) != ILV_OK) return KPT_REPLY_SHORT;
        const int copied = k::CopyToBuffer(&entry, value, length, false);
        if (copied != KPT_OK) return copied;
        x984 = id == KPT_TEMPLATE_X984;
      }
    }
  }
  if (out.imageRequest != nullptr) {
    const int images = ReadFingerItems(reader, out.fingers, k::kItemImage, out.imageRequest->images);
    if (images != KPT_OK) return images;
  }
  if (out.extraSelector != 0 && out.extra[0] != nullptr) {
    for (uint8_t i = 0; i < out.fingers; ++i) {
      int extra = ReadFingerItems(reader, 1, k::kItemExtra58, out.extra[0] + i);
      if (extra == KPT_OK && out.extraSelector != 2) {
        extra = ReadFingerItems(reader, 1, k::kItemExtra59, out.extra[1] == nullptr ? nullptr : out.extra[1] + i);
      }
      if (extra == KPT_OK && out.extraSelector != 1) {
        extra = ReadFingerItems(reader, 1, k::kItemExtra5A, out.extra[2] == nullptr ? nullptr : out.extra[2] + i);
      }
      if (extra != KPT_OK) return extra;
    }
  }
  return KPT_OK;
}

struct IdentifyOutputs {
  uint32_t* recordIndex;
  IlvBuffer* userId;
  uint32_t userIdCapacity;
  uint32_t* fieldCount;
  uint32_t fieldsWanted;
  IlvBuffer* fields;
  uint32_t* ffd;
  uint8_t* block36;
  IlvBuffer* lastBlock;
  uint32_t lastBlockCapacity;
};

// Copies into a caller buffer whose capacity was taken at entry.
int CopyBounded(IlvBuffer* target, uint32_t capacity, const uint8_t* value, uint32_t length) {
  if (target == nullptr) return KPT_OK;
  target->capacity = capacity;
  const int result = k::CopyToBuffer(target, value, length, false);
  if (result != KPT_OK) target->capacity = 0;  // nothing was copied
  return result;
}

// The items after the result (and the record index of a hit), to the end of the value.
int ParseIdentifyItems(ReplyReader& reader, IdentifyOutputs& out) {
  uint32_t stored = 0;
  while (!reader.AtEnd()) {
    uint8_t id = 0;
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (reader.Item(&id, &value, &length) != ILV_OK) return KPT_REPLY_SHORT;
    int result = KPT_OK;
    switch (id) {
      case k::kItemUserId:
        result = CopyBounded(out.userId, out.userIdCapacity, value, length);
        break;
      case k::kItemPublicField:
        if (out.fields != nullptr && stored < out.fieldsWanted) {
          result = k::CopyToBuffer(&out.fields[stored], value, length, false);
          if (result == KPT_OK) ++stored;
        }
        break;
      case k::kItemFfd:
        if (length < 4) return KPT_REPLY_SHORT;
        Clear(out.ffd, Read32(value));
        break;
      case k::kItemBlock36:
        if (out.block36 != nullptr) std::memcpy(out.block36, value, length < kBlock36 ? length : kBlock36);
        break;
      case k::kItemLastBlock:
        result = CopyBounded(out.lastBlock, out.lastBlockCapacity, value, length);
        break;
      default:
        break;
    }
    if (result != KPT_OK) return result;
  }
  Clear(out.fieldCount, stored);
  return KPT_OK;
}

int VerifyWithRecord(KptLinkContext* context, uint16_t keyIdentifier, uint16_t timeout, uint16_t far,
                     uint8_t databaseIndex, const IlvBuffer* keyValue, uint32_t callbackCommand, uint8_t* result,
                     uint32_t* ffd, uint8_t* status, uint32_t item42, uint8_t* exportNumPk, const uint32_t* challenge,
                     uint8_t* signature, uint32_t coderChoice) {
  Clear(status);
  // The record: the database index, then the key as one ILV of at most 1023 bytes.
  IlvRequest key(keyIdentifier, kDbKeyLimit);
  if (keyValue != nullptr) key.Bytes(keyValue->data, keyValue->capacity);
  if (key.error() != 0) return key.error();
  uint8_t data[1 + kDbKeyLimit];
  data[0] = databaseIndex;
  std::memcpy(data + 1, key.data(), key.size());
  const KptTemplateRecord record{key.size() + 1, data, KPT_TEMPLATE_DB_RECORD, 0};
  return KPT_Bio_VerifyFFD_Export_Num_Pk_UEPS_Sign_Coder(context, timeout, far, 1, &record, callbackCommand, result,
                                                         ffd, status, item42, exportNumPk, challenge, signature,
                                                         coderChoice);
}

}  // namespace

extern "C" {

int KPT_Bio_EnrollTokenExpCodFFDCoderDetectMode(
    KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint8_t byte4, uint8_t fingerCount,
    uint8_t saveRecord, uint8_t item38, uint8_t userCount, const IlvBuffer* users, uint32_t callbackCommand,
    const KptExportRequest* exportRequest, const KptImageRequest* imageRequest, uint8_t* enrollResult,
    uint32_t* recordIndex, uint8_t* status, uint32_t dataOption, uint32_t dataLength, const uint8_t* data,
    uint8_t item39, uint8_t extraSelector, IlvBuffer* extra58, IlvBuffer* extra59, IlvBuffer* extra5A, uint32_t item42,
    uint32_t coderChoice, uint8_t detectModeChoice) {
  Clear(status);
  if (dataOption > 1) return KPT_ERR_DATA_OPTION;
  if (context == nullptr || (userCount != 0 && users == nullptr)) return KPT_ERR_NULL;
  IlvRequest request(KPT_ID_ENROLL, kEnrollRequest);
  request.U8(databaseIndex).U16(timeout).U8(0).U8(byte4).U8(fingerCount).U8(saveRecord);
  request.U8(exportRequest != nullptr ? exportRequest->type : 0);
  for (uint8_t i = 0; i < userCount; ++i) {
    request.Item(i == 0 ? k::kItemUserId : k::kItemPublicField, users[i].data, users[i].capacity, kUserItem);
  }
  if (callbackCommand != 0) request.ItemU32(k::kItemCallback, callbackCommand);
  if (item38 != 0) request.ItemU8(k::kItemFlag, item38);
  if (imageRequest != nullptr) {
    IlvRequest image(k::kItemImage, kEnrollRequest);
    const uint8_t format[2] = {imageRequest->compression, 0};
    image.U8(imageRequest->kind).Item(k::kItemImageFormat, format, sizeof format);
    request.Frame(image);
  }
  if (dataOption == 1) {
    IlvRequest application(k::kItemAppData, kEnrollRequest);
    application.U8(1).U32(dataLength).Bytes(data, dataLength);
    request.Frame(application);
  }
  if (item39 != 0) request.ItemU8(k::kItemEnroll39, item39);
  if (extraSelector != 0) request.ItemU8(k::kItemExtra58, extraSelector);
  if (item42 != 0) request.ItemU32(k::kItem42, item42);
  if (coderChoice != k::kDefaultCoder) request.ItemU32(k::kItemCoder, coderChoice);
  if (detectModeChoice != k::kDefaultDetectMode) request.ItemU8(k::kItemDetectMode, detectModeChoice);

  const uint32_t wait = k::EnrollTimeout(timeout, saveRecord != 0);
  uint8_t replyStatus = 0;
  int result;
  bool sent;
  {
    Exchange exchange(context);
    result = exchange.Run(KPT_ID_ENROLL, request, wait, &replyStatus);
    sent = exchange.sent();
    Clear(status, replyStatus);
    if (result == KPT_OK && replyStatus == 0) {
      const EnrollOutputs outputs{fingerCount,
                                  exportRequest,
                                  imageRequest,
                                  enrollResult,
                                  recordIndex,
                                  extraSelector,
                                  {extra58, extra59, extra5A}};
      result = ParseEnroll(exchange.frame(), outputs);
    }
  }
  // A failed exchange or reply stops the acquisition the request started.
  if (result != KPT_OK && sent) KPT_Cancel(context);
  return result;
}

int KPT_Bio_EnrollTokenExpCodFFDCoder(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint8_t byte4,
                                      uint8_t fingerCount, uint8_t saveRecord, uint8_t item38, uint8_t userCount,
                                      const IlvBuffer* users, uint32_t callbackCommand,
                                      const KptExportRequest* exportRequest, const KptImageRequest* imageRequest,
                                      uint8_t* enrollResult, uint32_t* recordIndex, uint8_t* status,
                                      uint32_t dataOption, uint32_t dataLength, const uint8_t* data, uint8_t item39,
                                      uint8_t extraSelector, IlvBuffer* extra58, IlvBuffer* extra59, IlvBuffer* extra5A,
                                      uint32_t item42, uint32_t coderChoice) {
  return KPT_Bio_EnrollTokenExpCodFFDCoderDetectMode(
      context, databaseIndex, timeout, byte4, fingerCount, saveRecord, item38, userCount, users, callbackCommand,
      exportRequest, imageRequest, enrollResult, recordIndex, status, dataOption, dataLength, data, item39,
      extraSelector, extra58, extra59, extra5A, item42, coderChoice, k::kDefaultDetectMode);
}

int KPT_Bio_EnrollTokenExpCodFFD(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint8_t byte4,
                                 uint8_t fingerCount, uint8_t saveRecord, uint8_t item38, uint8_t userCount,
                                 const IlvBuffer* users, uint32_t callbackCommand,
                                 const KptExportRequest* exportRequest, const KptImageRequest* imageRequest,
                                 uint8_t* enrollResult, uint32_t* recordIndex, uint8_t* status, uint32_t dataOption,
                                 uint32_t dataLength, const uint8_t* data, uint8_t item39, uint8_t extraSelector,
                                 IlvBuffer* extra58, IlvBuffer* extra59, IlvBuffer* extra5A, uint32_t item42) {
  return KPT_Bio_EnrollTokenExpCodFFDCoder(context, databaseIndex, timeout, byte4, fingerCount, saveRecord, item38,
                                           userCount, users, callbackCommand, exportRequest, imageRequest, enrollResult,
                                           recordIndex, status, dataOption, dataLength, data, item39, extraSelector,
                                           extra58, extra59, extra5A, item42, k::kDefaultCoder);
}

int KPT_Bio_EnrollTokenExportCoder(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint8_t byte4,
                                   uint8_t fingerCount, uint8_t saveRecord, uint8_t item38, uint8_t userCount,
                                   const IlvBuffer* users, uint32_t callbackCommand,
                                   const KptExportRequest* exportRequest, const KptImageRequest* imageRequest,
                                   uint8_t* enrollResult, uint32_t* recordIndex, uint8_t* status, uint32_t dataOption,
                                   uint32_t dataLength, const uint8_t* data, uint8_t item39, uint8_t extraSelector,
                                   IlvBuffer* extra58, IlvBuffer* extra59, IlvBuffer* extra5A) {
  return KPT_Bio_EnrollTokenExpCodFFD(context, databaseIndex, timeout, byte4, fingerCount, saveRecord, item38,
                                      userCount, users, callbackCommand, exportRequest, imageRequest, enrollResult,
                                      recordIndex, status, dataOption, dataLength, data, item39, extraSelector, extra58,
                                      extra59, extra5A, 0);
}

int KPT_Bio_EnrollToken(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint8_t byte4,
                        uint8_t fingerCount, uint8_t saveRecord, uint8_t item38, uint8_t userCount,
                        const IlvBuffer* users, uint32_t callbackCommand, const KptExportRequest* exportRequest,
                        const KptImageRequest* imageRequest, uint8_t* enrollResult, uint32_t* recordIndex,
                        uint8_t* status, uint32_t dataOption, uint32_t dataLength, const uint8_t* data,
                        uint8_t item39) {
  return KPT_Bio_EnrollTokenExportCoder(context, databaseIndex, timeout, byte4, fingerCount, saveRecord, item38,
                                        userCount, users, callbackCommand, exportRequest, imageRequest, enrollResult,
                                        recordIndex, status, dataOption, dataLength, data, item39, 0, nullptr, nullptr,
                                        nullptr);
}

int KPT_Bio_Enroll(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint8_t byte4, uint8_t fingerCount,
                   uint8_t saveRecord, uint8_t item38, uint8_t userCount, const IlvBuffer* users,
                   uint32_t callbackCommand, const KptExportRequest* exportRequest, const KptImageRequest* imageRequest,
                   uint8_t* enrollResult, uint32_t* recordIndex, uint8_t* status) {
  return KPT_Bio_EnrollToken(context, databaseIndex, timeout, byte4, fingerCount, saveRecord, item38, userCount, users,
                             callbackCommand, exportRequest, imageRequest, enrollResult, recordIndex, status, 0, 0,
                             nullptr, 0);
}

int KPT_Bio_IdentifyFFD_IdentTimer_acq_Coder(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout,
                                             uint16_t far, uint32_t callbackCommand, uint8_t* result,
                                             uint32_t* recordIndex, IlvBuffer* userId, uint32_t* fieldCount,
                                             IlvBuffer* fields, uint32_t* ffd, uint8_t* status, uint32_t item42,
                                             uint8_t* block36, IlvBuffer* lastBlock, uint32_t coderChoice) {
  Clear(status);
  Clear(result);
  Clear(recordIndex, 0xFFFFFFFFu);
  IdentifyOutputs out{recordIndex,
                      userId,
                      userId != nullptr ? userId->capacity : 0,
                      fieldCount,
                      fieldCount != nullptr ? *fieldCount : 0,
                      fields,
                      ffd,
                      block36,
                      lastBlock,
                      lastBlock != nullptr ? lastBlock->capacity : 0};
  if (userId != nullptr) userId->capacity = 0;
  if (lastBlock != nullptr) lastBlock->capacity = 0;
  if (fieldCount != nullptr) *fieldCount = 0;
  Clear(ffd);
  if (block36 != nullptr) std::memset(block36, 0, kBlock36);
  if (context == nullptr) return KPT_ERR_NULL;

  // Items of a few bytes each, well inside their 20-byte buffers.
  IlvRequest request(KPT_ID_IDENTIFY, kIdentifyRequest);
  request.U8(databaseIndex).U16(timeout).U16(far).U8(0).ItemU32(k::kItemCallback, callbackCommand);
  if (ffd != nullptr) request.ItemU8(k::kItemFfd, 1);
  if (item42 != 0) request.ItemU32(k::kItem42, item42);
  if (coderChoice != k::kDefaultCoder) request.ItemU32(k::kItemCoder, coderChoice);
  if (block36 != nullptr) request.ItemU8(k::kItemBlock36, 1);
  if (lastBlock != nullptr) request.ItemU8(k::kItemLastBlock, 1);

  uint8_t replyStatus = 0;
  int outcome;
  bool sent;
  {
    Exchange exchange(context);
    outcome = exchange.Run(KPT_ID_IDENTIFY, request, k::ReplyTimeout(timeout, 17), &replyStatus);
    sent = exchange.sent();
    Clear(status, replyStatus);
    if (outcome == KPT_OK && replyStatus == 0) {
      ReplyReader reader(exchange.frame());
      uint8_t found = 0;
      uint32_t record = 0;
      if (reader.U8(&found) != ILV_OK || (found == kHit && reader.U32(&record) != ILV_OK)) {
        outcome = KPT_REPLY_SHORT;
      } else {
        Clear(result, found);
        Clear(recordIndex, record);
        outcome = ParseIdentifyItems(reader, out);
      }
    }
  }
  if (outcome != KPT_OK && sent) KPT_Cancel(context);
  return outcome == KPT_OK ? replyStatus : outcome;
}

int KPT_Bio_IdentifyFFD_IdentTimer_acq(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint16_t far,
                                       uint32_t callbackCommand, uint8_t* result, uint32_t* recordIndex,
                                       IlvBuffer* userId, uint32_t* fieldCount, IlvBuffer* fields, uint32_t* ffd,
                                       uint8_t* status, uint32_t item42, uint8_t* block36, IlvBuffer* lastBlock) {
  return KPT_Bio_IdentifyFFD_IdentTimer_acq_Coder(context, databaseIndex, timeout, far, callbackCommand, result,
                                                  recordIndex, userId, fieldCount, fields, ffd, status, item42, block36,
                                                  lastBlock, k::kDefaultCoder);
}

int KPT_Bio_IdentifyFFD_IdentTimer(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint16_t far,
                                   uint32_t callbackCommand, uint8_t* result, uint32_t* recordIndex, IlvBuffer* userId,
                                   uint32_t* fieldCount, IlvBuffer* fields, uint32_t* ffd, uint8_t* status,
                                   uint32_t item42, uint8_t* block36) {
  return KPT_Bio_IdentifyFFD_IdentTimer_acq(context, databaseIndex, timeout, far, callbackCommand, result, recordIndex,
                                            userId, fieldCount, fields, ffd, status, item42, block36, nullptr);
}

int KPT_Bio_IdentifyFFD(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint16_t far,
                        uint32_t callbackCommand, uint8_t* result, uint32_t* recordIndex, IlvBuffer* userId,
                        uint32_t* fieldCount, IlvBuffer* fields, uint32_t* ffd, uint8_t* status, uint32_t item42) {
  return KPT_Bio_IdentifyFFD_IdentTimer(context, databaseIndex, timeout, far, callbackCommand, result, recordIndex,
                                        userId, fieldCount, fields, ffd, status, item42, nullptr);
}

int KPT_Bio_Identify(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint16_t far,
                     uint32_t callbackCommand, uint8_t* result, uint32_t* recordIndex, IlvBuffer* userId,
                     uint32_t* fieldCount, IlvBuffer* fields, uint32_t* ffd, uint8_t* status) {
  return KPT_Bio_IdentifyFFD(context, databaseIndex, timeout, far, callbackCommand, result, recordIndex, userId,
                             fieldCount, fields, ffd, status, 0);
}

int KPT_Bio_Identify_ex(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint16_t far,
                        uint32_t callbackCommand, uint8_t* result, uint32_t* recordIndex, IlvBuffer* userId,
                        uint32_t* fieldCount, IlvBuffer* fields, uint32_t* ffd, uint8_t* status, uint8_t* block36) {
  return KPT_Bio_IdentifyFFD_IdentTimer(context, databaseIndex, timeout, far, callbackCommand, result, recordIndex,
                                        userId, fieldCount, fields, ffd, status, 0, block36);
}

int KPT_Bio_Identify_ex_acq(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint16_t far,
                            uint32_t callbackCommand, uint8_t* result, uint32_t* recordIndex, IlvBuffer* userId,
                            uint32_t* fieldCount, IlvBuffer* fields, uint32_t* ffd, uint8_t* status, uint8_t* block36,
                            IlvBuffer* lastBlock) {
  return KPT_Bio_IdentifyFFD_IdentTimer_acq(context, databaseIndex, timeout, far, callbackCommand, result, recordIndex,
                                            userId, fieldCount, fields, ffd, status, 0, block36, lastBlock);
}

int KPT_Bio_VerifyFFD_Export_Num_Pk_UEPS_Sign_Coder(KptLinkContext* context, uint16_t timeout, uint16_t far,
                                                    uint8_t count, const KptTemplateRecord* records,
                                                    uint32_t callbackCommand, uint8_t* result, uint32_t* ffd,
                                                    uint8_t* status, uint32_t item42, uint8_t* exportNumPk,
                                                    const uint32_t* challenge, uint8_t* signature,
                                                    uint32_t coderChoice) {
  Clear(status);
  Clear(result);
  Clear(ffd);
  Clear(exportNumPk);
  if (challenge != nullptr && signature != nullptr) std::memset(signature, 0, kSignature);
  if (context == nullptr) return KPT_ERR_NULL;
  IlvRequest request(KPT_ID_VERIFY, kVerifyRequest);
  request.U16(timeout).U16(far).U8(0);
  k::AddTemplateRecords(request, count, records, kVerifyItem);
  request.ItemU32(k::kItemCallback, callbackCommand);
  if (ffd != nullptr) request.ItemU8(k::kItemFfd, 1);
  if (item42 != 0) request.ItemU32(k::kItem42, item42);
  if (coderChoice != k::kDefaultCoder) request.ItemU32(k::kItemCoder, coderChoice);
  if (exportNumPk != nullptr) request.ItemU8(k::kItemExportNumPk, 1);
  if (challenge != nullptr) request.ItemU32(k::kItemChallenge, *challenge);

  int outcome;
  bool sent;
  {
    Exchange exchange(context);
    uint8_t replyStatus = 0;
    outcome = exchange.Run(KPT_ID_VERIFY, request, k::ReplyTimeout(timeout, 7), &replyStatus);
    sent = exchange.sent();
    Clear(status, replyStatus);
    if (outcome == KPT_OK && replyStatus == 0) {
      ReplyReader reader(exchange.frame());
      uint8_t matched = 0;
      outcome = reader.U8(&matched);
      Clear(result, matched);
      if (outcome == KPT_OK && ffd != nullptr && !reader.AtEnd()) outcome = ReadFfdItem(reader, ffd);
      uint8_t id = 0;
      const uint8_t* value = nullptr;
      uint32_t length = 0;
      if (outcome == KPT_OK && exportNumPk != nullptr && !reader.AtEnd()) {
        outcome = reader.Item(&id, &value, &length);
        if (outcome == KPT_OK && id == k::kItemExportNumPk && length < 1) outcome = KPT_REPLY_SHORT;
        if (outcome == KPT_OK && id == k::kItemExportNumPk) *exportNumPk = value[0];
      }
      const bool signs =
          challenge != nullptr && *challenge != 0 && (matched == kHit || *challenge == KPT_CHALLENGE_SIGN_ONLY);
      if (outcome == KPT_OK && signs && !reader.AtEnd()) {
        outcome = reader.Item(&id, &value, &length);
        if (outcome == KPT_OK && id == k::kItemChallenge && signature != nullptr) {
          std::memcpy(signature, value, length < kSignature ? length : kSignature);
        }
      }
    }
  }
  if (outcome != KPT_OK && sent) KPT_Cancel(context);
  return outcome;
}

int KPT_Bio_VerifyFFD_Export_Num_Pk_UEPS_Sign(KptLinkContext* context, uint16_t timeout, uint16_t far, uint8_t count,
                                              const KptTemplateRecord* records, uint32_t callbackCommand,
                                              uint8_t* result, uint32_t* ffd, uint8_t* status, uint32_t item42,
                                              uint8_t* exportNumPk, const uint32_t* challenge, uint8_t* signature) {
  return KPT_Bio_VerifyFFD_Export_Num_Pk_UEPS_Sign_Coder(context, timeout, far, count, records, callbackCommand, result,
                                                         ffd, status, item42, exportNumPk, challenge, signature,
                                                         k::kDefaultCoder);
}

int KPT_Bio_VerifyFFD_Export_Num_Pk(KptLinkContext* context, uint16_t timeout, uint16_t far, uint8_t count,
                                    const KptTemplateRecord* records, uint32_t callbackCommand, uint8_t* result,
                                    uint32_t* ffd, uint8_t* status, uint32_t item42, uint8_t* exportNumPk) {
  return KPT_Bio_VerifyFFD_Export_Num_Pk_UEPS_Sign(context, timeout, far, count, records, callbackCommand, result, ffd,
                                                   status, item42, exportNumPk, nullptr, nullptr);
}

int KPT_Bio_VerifyFFD(KptLinkContext* context, uint16_t timeout, uint16_t far, uint8_t count,
                      const KptTemplateRecord* records, uint32_t callbackCommand, uint8_t* result, uint32_t* ffd,
                      uint8_t* status, uint32_t item42) {
  return KPT_Bio_VerifyFFD_Export_Num_Pk(context, timeout, far, count, records, callbackCommand, result, ffd, status,
                                         item42, nullptr);
}

int KPT_Bio_Verify(KptLinkContext* context, uint16_t timeout, uint16_t far, uint8_t count,
                   const KptTemplateRecord* records, uint32_t callbackCommand, uint8_t* result, uint32_t* ffd,
                   uint8_t* status) {
  return KPT_Bio_VerifyFFD(context, timeout, far, count, records, callbackCommand, result, ffd, status, 0);
}

int KPT_Bio_VerifyDbFFD_Export_Num_Pk_UEPS_Sign_Coder(KptLinkContext* context, uint16_t keyIdentifier, uint16_t timeout,
                                                      uint16_t far, uint8_t databaseIndex, const IlvBuffer* keyValue,
                                                      uint32_t callbackCommand, uint8_t* result, uint32_t* ffd,
                                                      uint8_t* status, uint32_t item42, uint8_t* exportNumPk,
                                                      const uint32_t* challenge, uint8_t* signature,
                                                      uint32_t coderChoice) {
  return VerifyWithRecord(context, keyIdentifier, timeout, far, databaseIndex, keyValue, callbackCommand, result, ffd,
                          status, item42, exportNumPk, challenge, signature, coderChoice);
}

int KPT_Bio_VerifyDbFFD_Export_Num_Pk(KptLinkContext* context, uint16_t keyIdentifier, uint16_t timeout, uint16_t far,
                                      uint8_t databaseIndex, const IlvBuffer* keyValue, uint32_t callbackCommand,
                                      uint8_t* result, uint32_t* ffd, uint8_t* status, uint32_t item42,
                                      uint8_t* exportNumPk) {
  return VerifyWithRecord(context, keyIdentifier, timeout, far, databaseIndex, keyValue, callbackCommand, result, ffd,
                          status, item42, exportNumPk, nullptr, nullptr, k::kDefaultCoder);
}

int KPT_Bio_VerifyDbFFD(KptLinkContext* context, uint16_t keyIdentifier, uint16_t timeout, uint16_t far,
                        uint8_t databaseIndex, const IlvBuffer* keyValue, uint32_t callbackCommand, uint8_t* result,
                        uint32_t* ffd, uint8_t* status, uint32_t item42) {
  return KPT_Bio_VerifyDbFFD_Export_Num_Pk(context, keyIdentifier, timeout, far, databaseIndex, keyValue,
                                           callbackCommand, result, ffd, status, item42, nullptr);
}

int KPT_Bio_VerifyDbUserIDFFD(KptLinkContext* context, uint16_t timeout, uint16_t far, uint8_t databaseIndex,
                              const IlvBuffer* userId, uint32_t callbackCommand, uint8_t* result, uint32_t* ffd,
                              uint8_t* status, uint32_t item42) {
  return KPT_Bio_VerifyDbFFD(context, k::kItemUserId, timeout, far, databaseIndex, userId, callbackCommand, result, ffd,
                             status, item42);
}

int KPT_Bio_VerifyDbUserID(KptLinkContext* context, uint16_t timeout, uint16_t far, uint8_t databaseIndex,
                           const IlvBuffer* userId, uint32_t callbackCommand, uint8_t* result, uint32_t* ffd,
                           uint8_t* status) {
  return KPT_Bio_VerifyDbUserIDFFD(context, timeout, far, databaseIndex, userId, callbackCommand, result, ffd, status,
                                   0);
}

int KPT_Bio_VerifyDbIndex(KptLinkContext* context, uint16_t timeout, uint16_t far, uint8_t databaseIndex,
                          uint32_t recordIndex, uint32_t callbackCommand, uint8_t* result, uint32_t* ffd,
                          uint8_t* status) {
  uint8_t index[4] = {static_cast<uint8_t>(recordIndex), static_cast<uint8_t>(recordIndex >> 8),
                      static_cast<uint8_t>(recordIndex >> 16), static_cast<uint8_t>(recordIndex >> 24)};
  const IlvBuffer key{sizeof index, index};
  return KPT_Bio_VerifyDbFFD(context, k::kItemRecordIndex, timeout, far, databaseIndex, &key, callbackCommand, result,
                             ffd, status, 0);
}

int KPT_Bio_VerifyMatch(KptLinkContext* context, uint8_t count1, const KptTemplateRecord* records1, uint8_t count2,
                        const KptTemplateRecord* records2, uint16_t far, uint8_t* result, uint8_t* secondResult,
                        uint32_t* ffd, uint8_t* status) {
  Clear(status);
  Clear(result);
  Clear(secondResult);
  Clear(ffd);
  if (context == nullptr) return KPT_ERR_NULL;
  IlvRequest request(KPT_ID_VERIFY_MATCH, kMatchRequest);
  request.U16(far);
  k::AddTemplateRecords(request, count1, records1);
  k::AddTemplateRecords(request, count2, records2);
  if (ffd != nullptr) request.Bytes(kAskFfd, sizeof kAskFfd);
  Exchange exchange(context);
  uint8_t replyStatus = 0;
  int outcome = exchange.Run(KPT_ID_VERIFY_MATCH, request, KPT_DEFAULT_TIMEOUT, &replyStatus);
  Clear(status, replyStatus);
  if (outcome != KPT_OK || replyStatus != 0) return outcome;
  ReplyReader reader(exchange.frame());
  uint8_t first = 0, second = 0;
  if (reader.U8(&first) != ILV_OK || reader.U8(&second) != ILV_OK) return KPT_REPLY_SHORT;
  Clear(result, first);
  Clear(secondResult, second);
  if (ffd != nullptr && !reader.AtEnd()) outcome = ReadFfdItem(reader, ffd);
  return outcome;
}

int KPT_Bio_IdentifyMatch(KptLinkContext* context, uint8_t databaseIndex, uint16_t far, uint8_t count,
                          const KptTemplateRecord* records, uint8_t* result, uint32_t* recordIndex, IlvBuffer* userId,
                          uint32_t* ffd, uint8_t* status) {
  Clear(status);
  Clear(result);
  Clear(recordIndex, 0xFFFFFFFFu);
  Clear(ffd);
  const uint32_t capacity = userId != nullptr ? userId->capacity : 0;
  if (userId != nullptr) userId->capacity = 0;
  if (context == nullptr) return KPT_ERR_NULL;
  IlvRequest request(KPT_ID_IDENTIFY_MATCH, kMatchRequest);
  request.U8(databaseIndex).U16(far);
  k::AddTemplateRecords(request, count, records);
  if (ffd != nullptr) request.Bytes(kAskFfd, sizeof kAskFfd);
  Exchange exchange(context);
  uint8_t replyStatus = 0;
  int outcome = exchange.Run(KPT_ID_IDENTIFY_MATCH, request, kMatchTimeout, &replyStatus);
  Clear(status, replyStatus);
  if (outcome != KPT_OK || replyStatus != 0) return outcome;
  ReplyReader reader(exchange.frame());
  uint8_t found = 0;
  if (reader.U8(&found) != ILV_OK) return KPT_REPLY_SHORT;
  Clear(result, found);
  if (found == kHit) {
    uint32_t record = 0;
    uint8_t id = 0;
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (reader.U32(&record) != ILV_OK || reader.Item(&id, &value, &length) != ILV_OK) return KPT_REPLY_SHORT;
    Clear(recordIndex, record);
    outcome = CopyBounded(userId, capacity, value, length);
  }
  if (outcome == KPT_OK && ffd != nullptr && !reader.AtEnd()) outcome = ReadFfdItem(reader, ffd);
  return outcome;
}

void KPT_Cancel(KptLinkContext* context) {
  kpt100::NoteCancel(context);
  uint8_t frame[3];
  uint32_t length = 0;
  ILV_Init(frame, &length, KPT_ID_CANCEL);
  KPT_ComSend(context, KPT_DEFAULT_TIMEOUT, frame, length);
}

int KPT_Sensor_Light(KptLinkContext* context, uint16_t timeout, uint32_t callbackCommand, uint8_t* status) {
  Clear(status);
  if (context == nullptr) return KPT_ERR_NULL;
  IlvRequest request(KPT_ID_SENSOR_LIGHT, 64);
  request.U16(timeout);
  if (callbackCommand != 0) request.ItemU32(k::kItemCallback, callbackCommand);
  Exchange exchange(context);
  return exchange.Run(KPT_ID_SENSOR_LIGHT, request, k::ReplyTimeout(timeout, 7), status);
}

int KPT_GetDescriptor(KptLinkContext* context, uint8_t format, uint8_t* status, uint8_t* product, uint32_t productSize,
                      uint8_t* sensor, uint32_t sensorSize, uint8_t* software, uint32_t softwareSize) {
  Clear(status);
  struct Target {
    uint8_t id;
    uint8_t* buffer;
    uint32_t size;
  } const targets[] = {
      {KPT_DESC_PRODUCT, product, productSize},
      {KPT_DESC_SENSOR, sensor, sensorSize},
      {KPT_DESC_SOFTWARE, software, softwareSize},
  };
  for (const Target& target : targets) {
    if (target.buffer != nullptr) std::memset(target.buffer, 0, target.size);
  }
  if (context == nullptr) return KPT_ERR_NULL;
  IlvRequest request(KPT_ID_GET_DESCRIPTOR, 16);
  request.U8(format);
  Exchange exchange(context);
  const int outcome = exchange.Run(KPT_ID_GET_DESCRIPTOR, request, KPT_DEFAULT_TIMEOUT, status);
  if (outcome != KPT_OK || exchange.frame() == nullptr) return outcome;
  // The walk stops at the end of the value, or at an item that runs past it.
  ReplyReader reader(exchange.frame());
  uint8_t id = 0;
  const uint8_t* value = nullptr;
  uint32_t length = 0;
  while (reader.Item(&id, &value, &length) == ILV_OK) {
    for (const Target& target : targets) {
      if (target.id != id || target.buffer == nullptr) continue;
      std::memcpy(target.buffer, value, length < target.size ? length : target.size);
    }
  }
  return KPT_OK;
}

}  // extern "C"
