#include "sensor_kit/sdk/C_LUMERI_Database.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "sensor_kit/commands/KPT_Bio.h"
#include "sensor_kit/sdk/C_LUMERI_Device.h"
#include "sensor_kit/sdk/C_LUMERI_User.h"
#include "sensor_kit/sdk/C_LUMERI_UserList.h"
#include "sensor_kit/sdk/SdkCommandSupport.h"
#include "sensor_kit/sdk/SdkStatus.h"
#include "sensor_kit/sdk/SdkTrace.h"

namespace lumeri_sdk {

namespace {

constexpr uint32_t kFieldDefinitions = 20;
constexpr uint32_t kNoQueryField = 0xFFFFFFFF;
constexpr uint8_t kIndexLimit = 21;
constexpr T_LUMERI_TYPE_TEMPLATE kFormatPlain = 0;
constexpr T_LUMERI_TYPE_DELETION kEraseRecords = 0;
constexpr T_LUMERI_TYPE_DELETION kDestroyBase = 1;

// The format code of the configuration and the template type it stands for.
constexpr uint8_t kFormatCodeOther = 1;
constexpr T_LUMERI_TYPE_TEMPLATE kFormatOther = 2;

}  // namespace

struct DatabaseBlock {
  uint8_t index = 0;
  C_LUMERI_Device* device = nullptr;  // not owned
  uint32_t usedRecords = 0;
  uint32_t freeRecords = 0;
  uint8_t fingerCount = 0;
  uint8_t configurationRead = 0;
  T_LUMERI_TYPE_TEMPLATE format = 0;
  uint32_t queryPosition = 0;
  uint32_t queryField = kNoQueryField;
  std::vector<uint8_t> queryData;
};

C_LUMERI_Database::C_LUMERI_Database()
    : guardBefore_(kGuardBefore), block_(new (std::nothrow) DatabaseBlock), guardAfter_(kGuardAfter) {}

C_LUMERI_Database::C_LUMERI_Database(const C_LUMERI_Database& source)
    : C_LUMERI_FieldDescriptor(source),
      guardBefore_(kGuardBefore),
      block_(new (std::nothrow) DatabaseBlock),
      guardAfter_(kGuardAfter) {
  *this = source;
}

C_LUMERI_Database& C_LUMERI_Database::operator=(const C_LUMERI_Database& source) {
  if (this == &source || Check() != kSdkOk || source.Check() != kSdkOk) return *this;
  C_LUMERI_FieldDescriptor::operator=(source);
  DatabaseBlock& block = *block_;
  const DatabaseBlock& from = *source.block_;
  block.index = from.index;
  block.device = from.device;
  block.usedRecords = from.usedRecords;
  block.freeRecords = from.freeRecords;
  block.fingerCount = from.fingerCount;
  block.configurationRead = from.configurationRead;
  block.format = from.format;
  block.queryPosition = 0;
  block.queryField = kNoQueryField;
  block.queryData.clear();
  return *this;
}

C_LUMERI_Database::~C_LUMERI_Database() {
  if (guardBefore_ != kGuardBefore || guardAfter_ != kGuardAfter) return;
  delete block_;
  block_ = nullptr;
}

int C_LUMERI_Database::Check() const { return CheckGuards(guardBefore_, block_, guardAfter_); }

void C_LUMERI_Database::Bind(uint8_t index, C_LUMERI_Device* device) {
  block_->index = index;
  block_->device = device;
  GetBaseConfig();
}

int C_LUMERI_Database::GetBaseConfig() {
  static constexpr char kName[] = "C_LUMERI_Database::GetBaseConfig";
  SdkTrace(kTraceEntry, kName, nullptr);
  DatabaseBlock& block = *block_;
  KptLinkContext* link = block.device != nullptr ? block.device->GetHandle() : nullptr;
  uint8_t fingers = 0, format = 0, status = 0;
  uint32_t total = 0, used = 0, fieldCount = kFieldDefinitions;
  int32_t embedded = 0;
  KptFieldDescriptor fields[kFieldDefinitions] = {};
  int32_t raw = KPT_BioDB_GetBaseConfig(link, block.index, &fingers, &total, &used, &fieldCount, fields, &format,
                                        &status, &embedded);
  int result = ConvertError(link, &raw, status, embedded);
  if (result == kSdkOk) {
    Destroy();
    block.configurationRead = 1;
    block.usedRecords = used;
    block.freeRecords = total - used;  // the command refuses a reply with more used than total
    block.fingerCount = fingers;
    if (format == kFormatCodeOther) {
      block.format = kFormatOther;
    } else if (format != 0) {
      result = kSdkInvalidPkFormat;
    }
  }
  for (uint32_t i = 0; result == kSdkOk && i < fieldCount; ++i) {
    uint32_t index = 0;
    result = PutField(fields[i].kind != 0 ? 1 : 0, fields[i].size, fields[i].name, index);
  }
  if (result != kSdkOk) Destroy();
  SdkTrace(kTraceReturn, kName, "Ret = %d", result);
  return result;
}

void C_LUMERI_Database::Erase() {
  DatabaseBlock& block = *block_;
  block.freeRecords += block.usedRecords;
  block.usedRecords = 0;
  block.queryPosition = 0;
  block.queryField = kNoQueryField;
  block.queryData.clear();
}

void C_LUMERI_Database::Destroy() {
  Erase();
  DatabaseBlock& block = *block_;
  block.configurationRead = 0;
  block.freeRecords = 0;
  block.fingerCount = 0;
  block.format = 0;
  PurgeAllFields();
}

int C_LUMERI_Database::Ready() {
  int result = Check();
  if (result == kSdkOk && block_->device == nullptr) result = kSdkDatabaseUnbound;
  if (result == kSdkOk && block_->configurationRead == 0) result = GetBaseConfig();
  return result;
}

template <typename Value, typename Read>
int C_LUMERI_Database::Getter(const char* function, Value& output, Read read) {
  SdkTrace(kTraceEntry, function, nullptr);
  output = 0;
  const int result = Ready();
  if (result == kSdkOk) output = read();
  SdkTrace(kTraceReturn, function, "Ret = %d, value = %d", result, static_cast<int>(output));
  return result;
}

int C_LUMERI_Database::GetNbUsedRecord(uint32_t& o_ul_nbUsedRecord) {
  return Getter("C_LUMERI_Database::GetNbUsedRecord", o_ul_nbUsedRecord, [this] { return block_->usedRecords; });
}

int C_LUMERI_Database::GetNbFreeRecord(uint32_t& o_ul_nbFreeRecord) {
  return Getter("C_LUMERI_Database::GetNbFreeRecord", o_ul_nbFreeRecord, [this] { return block_->freeRecords; });
}

int C_LUMERI_Database::GetNbTotalRecord(uint32_t& o_ul_sizeDatabase) {
  return Getter("C_LUMERI_Database::GetNbTotalRecord", o_ul_sizeDatabase,
                [this] { return block_->usedRecords + block_->freeRecords; });
}

int C_LUMERI_Database::GetNbFinger(uint8_t& o_uc_NbFinger) {
  return Getter("C_LUMERI_Database::GetNbFinger", o_uc_NbFinger, [this] { return block_->fingerCount; });
}

int C_LUMERI_Database::GetFormatPK(T_LUMERI_TYPE_TEMPLATE& o_x_TemplateType) {
  return Getter("C_LUMERI_Database::GetFormatPK", o_x_TemplateType, [this] { return block_->format; });
}

int C_LUMERI_Database::GetNbField(uint32_t& o_ul_NbField) {
  return Getter("C_LUMERI_Database::GetNbField", o_ul_NbField,
                [this] { return C_LUMERI_FieldDescriptor::GetNbField(); });
}

int C_LUMERI_Database::GetField(uint32_t i_ul_fieldIndex, T_LUMERI_FIELD_ATTRIBUTE& o_uc_fieldAttribute,
                                uint16_t& o_us_fieldMaxSize, uint8_t* o_puc_fieldName) {
  o_uc_fieldAttribute = 0;
  o_us_fieldMaxSize = 0;
  const int result = Ready();
  if (result != kSdkOk) return result;
  return C_LUMERI_FieldDescriptor::GetField(i_ul_fieldIndex, o_uc_fieldAttribute, o_us_fieldMaxSize, o_puc_fieldName);
}

int C_LUMERI_Database::Link(KptLinkContext*& link, uint8_t& index) {
  const int result = Ready();
  if (result != kSdkOk) return result;
  link = block_->device->GetHandle();
  index = block_->index;
  return kSdkOk;
}

int C_LUMERI_Database::FfdLevel() const {
  int32_t level = 0;
  if (block_->device != nullptr) block_->device->Get_FFD_SecurityLevel(&level);
  return level;
}

uint8_t C_LUMERI_Database::FingerCount() const { return block_->fingerCount; }

void C_LUMERI_Database::RecordAdded() {
  ++block_->usedRecords;
  if (block_->freeRecords != 0) --block_->freeRecords;
}

void C_LUMERI_Database::RecordRemoved() {
  if (block_->usedRecords != 0) --block_->usedRecords;
  ++block_->freeRecords;
}

int C_LUMERI_Database::GetIndex(uint8_t& o_uc_Index) {
  return Getter("C_LUMERI_Database::GetIndex", o_uc_Index, [this] { return block_->index; });
}

int C_LUMERI_Database::DbCreate(uint32_t i_ul_NbRecord, uint8_t i_uc_NbFinger,
                                T_LUMERI_TYPE_TEMPLATE i_x_TemplateType) {
  static constexpr char kName[] = "C_LUMERI_Database::DbCreate";
  SdkTrace(kTraceEntry, kName, "i_ul_NbRecord = %u, i_uc_NbFinger = %u, i_x_TemplateType = %d", i_ul_NbRecord,
           i_uc_NbFinger, i_x_TemplateType);
  int result = Check();
  if (result == kSdkOk && block_->device == nullptr) result = kSdkDatabaseUnbound;
  if (result == kSdkOk && i_x_TemplateType != kFormatPlain && i_x_TemplateType != kFormatOther) {
    result = kSdkInvalidPkFormat;
  }
  // The count travels in 16 bits: a larger one is refused rather than cut.
  if (result == kSdkOk && (i_uc_NbFinger == 0 || i_ul_NbRecord > kMaxRecords)) result = kSdkInvalidParameter;
  if (result != kSdkOk) return Returned(kName, result);
  const uint32_t fieldCount = C_LUMERI_FieldDescriptor::GetNbField();
  std::vector<KptFieldDescriptor> fields(fieldCount);
  for (uint32_t i = 0; i < fieldCount; ++i) {
    T_LUMERI_FIELD_ATTRIBUTE attribute = 0;
    C_LUMERI_FieldDescriptor::GetField(i + 1, attribute, fields[i].size, fields[i].name);
    fields[i].kind = attribute != 0 ? 1 : 0;
  }
  KptLinkContext* link = block_->device->GetHandle();
  uint8_t status = 0;
  const int raw = KPT_BioDB_CreateDb(link, block_->index, static_cast<uint16_t>(i_ul_NbRecord), i_uc_NbFinger,
                                     i_x_TemplateType == kFormatOther ? 1 : 0, static_cast<uint8_t>(fieldCount),
                                     fields.data(), &status);
  result = Converted(link, raw, status);
  GetBaseConfig();
  return Returned(kName, result);
}

int C_LUMERI_Database::DbDelete(T_LUMERI_TYPE_DELETION i_uc_DeletionType) {
  static constexpr char kName[] = "C_LUMERI_Database::DbDelete";
  SdkTrace(kTraceEntry, kName, "i_uc_DeletionType = %u", i_uc_DeletionType);
  int result = Check();
  if (result == kSdkOk && i_uc_DeletionType != kEraseRecords && i_uc_DeletionType != kDestroyBase) {
    result = kSdkInvalidParameter;
  }
  if (result == kSdkOk && block_->device == nullptr) result = kSdkDatabaseUnbound;
  if (result != kSdkOk) return Returned(kName, result);
  KptLinkContext* link = block_->device->GetHandle();
  uint8_t status = 0;
  int32_t embedded = 0;
  const int raw = i_uc_DeletionType == kDestroyBase ? KPT_BioDB_DestroyDb(link, block_->index, &status, &embedded)
                                                    : KPT_BioDB_EraseDb(link, block_->index, &status, &embedded);
  result = Converted(link, raw, status, embedded);
  if (result != kSdkOk) {
    GetBaseConfig();
  } else if (i_uc_DeletionType == kDestroyBase) {
    Destroy();
  } else {
    Erase();
  }
  return Returned(kName, result);
}

int C_LUMERI_Database::FillIndexDescriptor(int32_t i_b_Erase, uint8_t i_i_index, uint8_t* io_auc_FieldIndexDescriptor) {
  int result = Check();
  if (result == kSdkOk && (i_i_index >= kIndexLimit || io_auc_FieldIndexDescriptor == nullptr)) {
    result = kSdkInvalidParameter;
  }
  if (result != kSdkOk) return result;
  if (i_b_Erase != 0) std::memset(io_auc_FieldIndexDescriptor, 0, LUMERI_FIELD_INDEX_DESCRIPTOR_LEN);
  io_auc_FieldIndexDescriptor[i_i_index / 8] |= static_cast<uint8_t>(0x80 >> (i_i_index % 8));
  return kSdkOk;
}

int C_LUMERI_Database::ReadPublicFields(const uint8_t* i_auc_FieldIndexDescriptor, C_LUMERI_UserList& o_x_UserList) {
  static constexpr char kName[] = "C_LUMERI_Database::ReadPublicFields";
  SdkTrace(kTraceEntry, kName, nullptr);
  int result = Check();
  if (result == kSdkOk) result = o_x_UserList.Reset();
  if (result == kSdkOk && i_auc_FieldIndexDescriptor == nullptr) result = kSdkInvalidParameter;
  uint32_t total = 0;
  if (result == kSdkOk) result = GetNbTotalRecord(total);
  if (result != kSdkOk) return Returned(kName, result);
  uint8_t selected[LUMERI_FIELD_INDEX_DESCRIPTOR_LEN];
  std::memcpy(selected, i_auc_FieldIndexDescriptor, sizeof selected);
  selected[0] |= 0x80;  // the identifiers always
  std::unique_ptr<uint8_t[]> buffers(new (std::nothrow) uint8_t[static_cast<size_t>(total) * kFieldRoom]);
  std::unique_ptr<KptPublicListEntry[]> slots(new (std::nothrow) KptPublicListEntry[total]);
  if (total != 0 && (buffers == nullptr || slots == nullptr)) return Returned(kName, kSdkNoMemory);
  KptLinkContext* link = block_->device->GetHandle();
  for (uint32_t field = 0; field < kIndexLimit && result == kSdkOk; ++field) {
    if ((selected[field / 8] & (0x80 >> (field % 8))) == 0) continue;
    for (uint32_t i = 0; i < total; ++i)
      slots[i] = {0, {kFieldRoom, buffers.get() + static_cast<size_t>(i) * kFieldRoom}};
    uint32_t answered = total;
    uint8_t status = 0;
    result = Converted(link, KPT_BioDB_GetPublicListData(link, block_->index, field, &answered, slots.get(), &status),
                       status);
    for (uint32_t i = 0; i < answered && result == kSdkOk; ++i) {
      const KptPublicListEntry& slot = slots[i];
      if (field == 0) {
        C_LUMERI_User user;
        result = user.SetUserId(slot.data.capacity, slot.data.data);
        user.Bind(this, slot.recordIndex);
        if (result == kSdkOk) result = o_x_UserList.AddUser(user);
        continue;
      }
      // The value goes to the user of the same record, which is the one at the same position
      // when the sensor lists its records in one order.
      C_LUMERI_User* user = nullptr;
      if (o_x_UserList.GetUser(i, user) != kSdkOk || user->RecordIndex() != slot.recordIndex) {
        user = o_x_UserList.UserOfRecord(slot.recordIndex);
      }
      if (user != nullptr) result = user->PutField(field, slot.data.capacity, slot.data.data);
    }
  }
  return Returned(kName, result);
}

int C_LUMERI_Database::FindUser(C_LUMERI_User& user) {
  DatabaseBlock& block = *block_;
  if (block.queryData.empty() || block.queryField == kNoQueryField) return kSdkNoQuery;
  KptLinkContext* link = block.device->GetHandle();
  uint8_t status = 0;
  int32_t embedded = 0;
  const int raw = KPT_BioDB_FindUser(link, block.index, block.queryField, static_cast<uint32_t>(block.queryData.size()),
                                     block.queryData.data(), &block.queryPosition, &status, &embedded);
  const int result = Converted(link, raw, status, embedded);
  if (result != kSdkOk) return result;
  return user.SetIndexUser(block.queryPosition);
}

int C_LUMERI_Database::DbQueryFirst(uint32_t i_ul_FieldIndex, uint32_t i_ul_lenDataToFind,
                                    const uint8_t* i_puc_DataToFind, C_LUMERI_User& o_x_User) {
  static constexpr char kName[] = "C_LUMERI_Database::DbQueryFirst";
  SdkTrace(kTraceEntry, kName, "i_ul_FieldIndex = %u, i_ul_lenDataToFind = %u", i_ul_FieldIndex, i_ul_lenDataToFind);
  int result = Ready();
  if (result == kSdkOk) result = o_x_User.Reset(this);
  if (result == kSdkOk && i_ul_lenDataToFind != 0 && i_puc_DataToFind == nullptr) result = kSdkInvalidParameter;
  if (result != kSdkOk) return Returned(kName, result);
  DatabaseBlock& block = *block_;
  try {
    block.queryData.assign(i_puc_DataToFind, i_puc_DataToFind + i_ul_lenDataToFind);
  } catch (...) {
    block.queryData.clear();
    return Returned(kName, kSdkNoMemory);
  }
  block.queryField = i_ul_FieldIndex;
  block.queryPosition = 0;
  return Returned(kName, FindUser(o_x_User));
}

int C_LUMERI_Database::DbQueryNext(C_LUMERI_User& o_x_User) {
  static constexpr char kName[] = "C_LUMERI_Database::DbQueryNext";
  SdkTrace(kTraceEntry, kName, nullptr);
  int result = Ready();
  if (result == kSdkOk) result = o_x_User.Reset(this);
  if (result != kSdkOk) return Returned(kName, result);
  ++block_->queryPosition;
  return Returned(kName, FindUser(o_x_User));
}

int C_LUMERI_Database::GetUser(uint8_t i_uc_lenUserID, const uint8_t* i_puc_UserID, C_LUMERI_User& o_x_User) {
  static constexpr char kName[] = "C_LUMERI_Database::GetUser";
  SdkTrace(kTraceEntry, kName, "i_uc_lenUserID = %u", i_uc_lenUserID);
  int result = Check();
  if (result == kSdkOk) result = o_x_User.Reset(this);
  if (result == kSdkOk) result = o_x_User.SetUserId(i_uc_lenUserID, i_puc_UserID);
  return Returned(kName, result);
}

int C_LUMERI_Database::Identify(uint16_t i_us_Timeout, T_LUMERI_FAR i_us_FAR, uint32_t i_ul_CallbackCmd,
                                T_LUMERI_CALLBACK i_pf_Callback, void* i_pv_CallbackArgument, C_LUMERI_User& o_x_User,
                                uint32_t* o_pul_MatchingScore, int32_t i_i_CoderChoice) {
  static constexpr char kName[] = "C_LUMERI_Database::Identify";
  SdkTrace(kTraceEntry, kName, "i_us_Timeout = %u, i_us_FAR = %u, i_ul_CallbackCmd = 0x%08X, i_i_CoderChoice = %d",
           i_us_Timeout, i_us_FAR, i_ul_CallbackCmd, i_i_CoderChoice);
  KptLinkContext* link = nullptr;
  uint8_t index = 0;
  int result = Link(link, index);
  if (result == kSdkOk) result = o_x_User.Reset(this);
  if (result != kSdkOk) return Returned(kName, result);
  AsyncRegistration registration(link, i_pf_Callback, i_pv_CallbackArgument);
  result = registration.Register(i_ul_CallbackCmd, C_LUMERI_Device::kVerifyCallbacks);
  if (result != kSdkOk) return Returned(kName, result);
  uint8_t identifier[kIdentifierRoom];
  IlvBuffer id{sizeof identifier, identifier};
  uint32_t slotCount = C_LUMERI_FieldDescriptor::GetNbField();
  std::unique_ptr<uint8_t[]> buffers(new (std::nothrow) uint8_t[static_cast<size_t>(slotCount) * kFieldRoom + 1]);
  std::vector<IlvBuffer> slots(slotCount);
  if (buffers == nullptr) return Returned(kName, kSdkNoMemory);
  for (uint32_t i = 0; i < slotCount; ++i) slots[i] = {kFieldRoom, buffers.get() + static_cast<size_t>(i) * kFieldRoom};
  uint8_t resultByte = 0, status = 0;
  uint32_t record = 0;
  const int raw = KPT_Bio_IdentifyFFD_IdentTimer_acq_Coder(
      link, index, i_us_Timeout, i_us_FAR, i_ul_CallbackCmd, &resultByte, &record, &id, &slotCount, slots.data(),
      o_pul_MatchingScore, &status, static_cast<uint32_t>(FfdLevel()), nullptr, nullptr,
      static_cast<uint32_t>(i_i_CoderChoice));
  result = CommandResult(link, raw, status, resultByte);
  if (result == kSdkOk) result = o_x_User.SetUserId(id.capacity, id.data);
  for (uint32_t i = 0; i < slotCount && result == kSdkOk; ++i) {
    result = o_x_User.PutField(i + 1, slots[i].capacity, slots[i].data);
  }
  return Returned(kName, result);
}

int C_LUMERI_Database::IdentifyMatch(T_LUMERI_FAR i_us_FAR, C_LUMERI_TemplateList& i_x_TemplateList,
                                     C_LUMERI_User& o_x_User, uint32_t* o_pul_MatchingScore) {
  static constexpr char kName[] = "C_LUMERI_Database::IdentifyMatch";
  SdkTrace(kTraceEntry, kName, "i_us_FAR = %u", i_us_FAR);
  KptLinkContext* link = nullptr;
  uint8_t index = 0;
  std::vector<KptTemplateRecord> records;
  uint8_t sent = 0;
  int result = Link(link, index);
  if (result == kSdkOk) result = o_x_User.Reset(this);
  if (result == kSdkOk) result = TemplateRecords(i_x_TemplateList, i_x_TemplateList.PkX984Index(), &records, &sent);
  if (result != kSdkOk) return Returned(kName, result);
  uint8_t identifier[kIdentifierRoom];
  IlvBuffer id{sizeof identifier, identifier};
  uint8_t resultByte = 0, status = 0;
  uint32_t record = 0;
  const int raw = KPT_Bio_IdentifyMatch(link, index, i_us_FAR, sent, records.data(), &resultByte, &record, &id,
                                        o_pul_MatchingScore, &status);
  result = CommandResult(link, raw, status, resultByte);
  if (result == kSdkOk) result = o_x_User.SetUserId(id.capacity, id.data);
  return Returned(kName, result);
}

int C_LUMERI_Database::CancelLiveAcquisition() {
  static constexpr char kName[] = "C_LUMERI_Database::CancelLiveAcquisition";
  SdkTrace(kTraceEntry, kName, nullptr);
  int result = Check();
  if (result == kSdkOk && block_->device == nullptr) result = kSdkDatabaseUnbound;
  if (result == kSdkOk) result = block_->device->CancelLiveAcquisition();
  return Returned(kName, result);
}

}  // namespace lumeri_sdk
