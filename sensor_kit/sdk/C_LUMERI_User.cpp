#include "sensor_kit/sdk/C_LUMERI_User.h"

#include <memory>
#include <new>
#include <vector>

#include "sensor_kit/commands/KPT_Bio.h"
#include "sensor_kit/sdk/SdkCommandSupport.h"
#include "sensor_kit/sdk/SdkStatus.h"
#include "sensor_kit/sdk/SdkTrace.h"

namespace lumeri_sdk {

namespace {

// The record key of a verification: the user identifier.
constexpr uint16_t kKeyUserId = 0x04;
constexpr uint8_t kMaxSize512Code = 1;

}  // namespace

struct UserBlock {
  C_LUMERI_Database* database = nullptr;  // not owned
  uint32_t recordIndex = C_LUMERI_User::kNoRecord;
  std::vector<uint8_t> userId;  // also field 0 of the field list
  int32_t noCheck = 0;
};

C_LUMERI_User::C_LUMERI_User()
    : guardBefore_(kGuardBefore), block_(new (std::nothrow) UserBlock), guardAfter_(kGuardAfter) {}

C_LUMERI_User::C_LUMERI_User(uint8_t i_uc_lenUserID, const uint8_t* i_puc_UserID) : C_LUMERI_User() {
  if (Check() == kSdkOk) SetUserId(i_uc_lenUserID, i_puc_UserID);
}

C_LUMERI_User::C_LUMERI_User(const C_LUMERI_User& source)
    : C_LUMERI_TemplateList(source),
      C_LUMERI_FieldList(source),
      guardBefore_(kGuardBefore),
      block_(new (std::nothrow) UserBlock),
      guardAfter_(kGuardAfter) {
  if (Check() != kSdkOk || source.Check() != kSdkOk) return;
  try {
    block_->userId = source.block_->userId;
  } catch (...) {
    DeleteUserId();
  }
  block_->database = source.block_->database;
}

C_LUMERI_User& C_LUMERI_User::operator=(const C_LUMERI_User& source) {
  if (this == &source || Check() != kSdkOk || source.Check() != kSdkOk) return *this;
  C_LUMERI_TemplateList::operator=(source);
  C_LUMERI_FieldList::operator=(source);
  try {
    block_->userId = source.block_->userId;
  } catch (...) {
    DeleteUserId();
  }
  block_->database = source.block_->database;
  block_->recordIndex = kNoRecord;
  block_->noCheck = 0;
  return *this;
}

C_LUMERI_User::~C_LUMERI_User() {
  if (guardBefore_ != kGuardBefore || guardAfter_ != kGuardAfter) return;
  delete block_;
  block_ = nullptr;
}

int C_LUMERI_User::Check() const {
  int result = CheckGuards(guardBefore_, block_, guardAfter_);
  if (result == kSdkOk) result = CheckFieldList();
  return result;
}

int C_LUMERI_User::Reset(C_LUMERI_Database* database) {
  const int result = Check();
  if (result != kSdkOk) return result;
  DeleteUserId();
  ResetFields();
  Copy(C_LUMERI_TemplateList());
  block_->noCheck = 0;
  block_->database = database;
  return kSdkOk;
}

int C_LUMERI_User::Prepare(KptLinkContext*& link, uint8_t& index) {
  int result = Check();
  if (result == kSdkOk && block_->database == nullptr) result = kSdkUserUnbound;
  if (result == kSdkOk) result = block_->database->Link(link, index);
  return result;
}

void C_LUMERI_User::Bind(C_LUMERI_Database* database, uint32_t recordIndex) {
  block_->database = database;
  block_->recordIndex = recordIndex;
}

C_LUMERI_Database* C_LUMERI_User::BoundDatabase() const { return block_->database; }

uint32_t C_LUMERI_User::RecordIndex() const { return block_->recordIndex; }

void C_LUMERI_User::DeleteUserId() {
  DeleteField(0);
  block_->userId.clear();
  block_->recordIndex = kNoRecord;
}

int C_LUMERI_User::SetUserId(uint32_t i_ul_lenUserID, const uint8_t* i_puc_UserID) {
  DeleteUserId();
  if (i_ul_lenUserID == 0) return kSdkOk;
  if (i_puc_UserID == nullptr) return kSdkInvalidParameter;
  try {
    block_->userId.assign(i_puc_UserID, i_puc_UserID + i_ul_lenUserID);
  } catch (...) {
    return kSdkNoMemory;
  }
  const int result = PutField(0, i_ul_lenUserID, i_puc_UserID);
  if (result != kSdkOk) block_->userId.clear();
  return result;
}

int C_LUMERI_User::GetIndexUser(uint32_t& o_ul_RecordIndex) {
  if (block_->recordIndex != kNoRecord) {
    o_ul_RecordIndex = block_->recordIndex;
    return kSdkOk;
  }
  KptLinkContext* link = nullptr;
  uint8_t index = 0;
  int result = Prepare(link, index);
  if (result != kSdkOk) return result;
  uint32_t record = 0;  // the search starts at the first record
  uint8_t status = 0;
  int32_t embedded = 0;
  const std::vector<uint8_t>& id = block_->userId;
  const int raw =
      KPT_BioDB_FindUser(link, index, 0, static_cast<uint32_t>(id.size()), id.data(), &record, &status, &embedded);
  result = Converted(link, raw, status, embedded);
  if (result != kSdkOk) return result;
  block_->recordIndex = record;
  o_ul_RecordIndex = record;
  return kSdkOk;
}

int C_LUMERI_User::SetIndexUser(uint32_t i_ul_RecordIndex) {
  KptLinkContext* link = nullptr;
  uint8_t index = 0;
  int result = Prepare(link, index);
  if (result != kSdkOk) return result;
  uint8_t buffer[C_LUMERI_Database::kFieldRoom];
  uint32_t size = sizeof buffer;
  uint8_t status = 0;
  int32_t embedded = 0;
  const int raw = KPT_BioDB_GetData(link, index, i_ul_RecordIndex, 0, &size, buffer, &status, &embedded);
  result = Converted(link, raw, status, embedded);
  if (result == kSdkOk) result = SetUserId(size, buffer);
  if (result == kSdkOk) block_->recordIndex = i_ul_RecordIndex;
  return result;
}

int C_LUMERI_User::LoadField(uint32_t fieldIndex) {
  KptLinkContext* link = nullptr;
  uint8_t index = 0;
  uint32_t record = 0;
  int result = Prepare(link, index);
  if (result == kSdkOk) result = GetIndexUser(record);
  if (result != kSdkOk) return result;
  uint8_t buffer[C_LUMERI_Database::kFieldRoom];
  uint32_t size = sizeof buffer;
  uint8_t status = 0;
  int32_t embedded = 0;
  const int raw = KPT_BioDB_GetData(link, index, record, fieldIndex, &size, buffer, &status, &embedded);
  result = Converted(link, raw, status, embedded);
  if (result != kSdkOk) return result;
  if (fieldIndex != 0) return PutField(fieldIndex, size, buffer);
  result = SetUserId(size, buffer);
  if (result == kSdkOk) block_->recordIndex = record;  // the identifier of this very record
  return result;
}

int C_LUMERI_User::GetField(uint32_t i_ul_FieldIndex, uint32_t& o_ul_LenField, uint8_t*& o_puc_DataField) {
  static constexpr char kName[] = "C_LUMERI_User::GetField";
  SdkTrace(kTraceEntry, kName, "i_ul_FieldIndex = %u", i_ul_FieldIndex);
  int result = Check();
  if (result != kSdkOk) return Returned(kName, result);
  result = C_LUMERI_FieldList::GetField(i_ul_FieldIndex, o_ul_LenField, o_puc_DataField);
  if (result != kSdkNoSuchField) return Returned(kName, result);
  result = LoadField(i_ul_FieldIndex);
  if (result == kSdkOk) result = C_LUMERI_FieldList::GetField(i_ul_FieldIndex, o_ul_LenField, o_puc_DataField);
  return Returned(kName, result);
}

int C_LUMERI_User::SetNoCheckOnTemplateForDBStore(int32_t i_b_NoCheckOnTemplate) {
  const int result = Check();
  if (result == kSdkOk) block_->noCheck = i_b_NoCheckOnTemplate;
  return result;
}

namespace {

// The values of fields 1..n as {length, bytes} pairs, {0, null} for a field the user lacks.
std::vector<IlvBuffer> FieldPairs(C_LUMERI_FieldList& values, uint32_t first, uint32_t last) {
  std::vector<IlvBuffer> pairs;
  for (uint32_t field = first; field <= last; ++field) {
    uint32_t length = 0;
    uint8_t* data = nullptr;
    if (values.GetField(field, length, data) != kSdkOk) length = 0, data = nullptr;
    pairs.push_back({length, data});
  }
  return pairs;
}

}  // namespace

int C_LUMERI_User::DbStore() {
  static constexpr char kName[] = "C_LUMERI_User::DbStore";
  SdkTrace(kTraceEntry, kName, nullptr);
  KptLinkContext* link = nullptr;
  uint8_t index = 0;
  int result = Prepare(link, index);
  if (result != kSdkOk) return Returned(kName, result);
  C_LUMERI_Database& database = *block_->database;
  const uint32_t layoutFields = database.C_LUMERI_FieldDescriptor::GetNbField();
  std::vector<KptTemplateRecord> records;
  uint32_t values = 0;
  uint8_t sent = 0;
  result = TemplateRecords(*this, PkX984Index(), &records, &sent);
  if (result == kSdkOk && sent > database.FingerCount()) result = kSdkTooManyTemplates;
  if (result == kSdkOk) result = GetNbField(values);
  if (result == kSdkOk && values > layoutFields + 1) result = kSdkTooManyFields;
  if (result == kSdkOk) {
    std::vector<IlvBuffer> pairs = FieldPairs(*this, 1, layoutFields);
    const IlvBuffer id{static_cast<uint32_t>(block_->userId.size()), block_->userId.data()};
    uint32_t record = kNoRecord;
    uint8_t status = 0, added = 0;
    const int raw = KPT_BioDbAddBaseRecord_WithNoCheckOption(link, index, sent, records.data(), &id,
                                                             static_cast<uint8_t>(pairs.size()), pairs.data(), &record,
                                                             &status, &added, static_cast<uint32_t>(block_->noCheck));
    result = CommandResult(link, raw, status, added);
    if (result == kSdkOk) block_->recordIndex = record;
  }
  block_->noCheck = 0;
  if (result == kSdkOk) {
    database.RecordAdded();
  } else {
    database.GetBaseConfig();
  }
  return Returned(kName, result);
}

int C_LUMERI_User::DbDelete() {
  static constexpr char kName[] = "C_LUMERI_User::DbDelete";
  SdkTrace(kTraceEntry, kName, nullptr);
  KptLinkContext* link = nullptr;
  uint8_t index = 0;
  uint32_t record = 0;
  int result = Prepare(link, index);
  if (result != kSdkOk) return Returned(kName, result);
  result = GetIndexUser(record);
  if (result == kSdkOk) {
    uint8_t status = 0;
    int32_t embedded = 0;
    result = Converted(link, KPT_BioDB_DeleteUser(link, index, record, &status, &embedded), status, embedded);
    DeleteUserId();
  }
  if (result == kSdkOk) {
    block_->database->RecordRemoved();
  } else {
    block_->database->GetBaseConfig();
  }
  return Returned(kName, result);
}

int C_LUMERI_User::ValueRecords(std::vector<KptFieldEntry>* entries) {
  const uint32_t layoutFields = block_->database->C_LUMERI_FieldDescriptor::GetNbField();
  for (uint32_t field = 1; field <= layoutFields; ++field) {
    uint32_t length = 0;
    uint8_t* data = nullptr;
    if (C_LUMERI_FieldList::GetField(field, length, data) != kSdkOk) continue;
    if (length > 0xFFFF) return kSdkInvalidParameter;  // the record carries a 16-bit length
    entries->push_back({data, static_cast<uint16_t>(length), static_cast<uint8_t>(field)});
  }
  return kSdkOk;
}

int C_LUMERI_User::DbUpdatePublicFields() {
  static constexpr char kName[] = "C_LUMERI_User::DbUpdatePublicFields";
  SdkTrace(kTraceEntry, kName, nullptr);
  KptLinkContext* link = nullptr;
  uint8_t index = 0;
  uint32_t record = 0;
  std::vector<KptFieldEntry> entries;
  int result = Prepare(link, index);
  if (result == kSdkOk) result = GetIndexUser(record);
  if (result == kSdkOk) result = ValueRecords(&entries);
  if (result != kSdkOk) return Returned(kName, result);
  uint8_t status = 0;
  const int raw =
      BIODB_UpdatePublicData(link, index, record, entries.data(), static_cast<uint8_t>(entries.size()), &status);
  return Returned(kName, Converted(link, raw, status));
}

int C_LUMERI_User::DbVerifyAndUpdate(uint16_t i_us_Timeout, T_LUMERI_FAR i_us_FAR, uint32_t i_ul_CallbackCmd,
                                     T_LUMERI_CALLBACK i_pf_Callback, void* i_pv_CallbackArgument,
                                     int32_t i_i_CoderChoice) {
  static constexpr char kName[] = "C_LUMERI_User::DbVerifyAndUpdate";
  SdkTrace(kTraceEntry, kName, "i_us_Timeout = %u, i_us_FAR = %u, i_ul_CallbackCmd = 0x%08X, i_i_CoderChoice = %d",
           i_us_Timeout, i_us_FAR, i_ul_CallbackCmd, i_i_CoderChoice);
  KptLinkContext* link = nullptr;
  uint8_t index = 0;
  uint32_t record = 0;
  std::vector<KptFieldEntry> entries;
  int result = Prepare(link, index);
  if (result != kSdkOk) return Returned(kName, result);
  AsyncRegistration registration(link, i_pf_Callback, i_pv_CallbackArgument);
  result = registration.Register(i_ul_CallbackCmd, C_LUMERI_Device::kVerifyCallbacks);
  if (result == kSdkOk) result = GetIndexUser(record);
  if (result == kSdkOk) result = ValueRecords(&entries);
  if (result != kSdkOk) return Returned(kName, result);
  uint8_t status = 0;
  const int raw = BIODB_UpdatePrivateDataFFDCoder(
      link, index, record, entries.data(), static_cast<uint8_t>(entries.size()), i_us_Timeout, i_us_FAR,
      i_ul_CallbackCmd, &status, static_cast<uint32_t>(block_->database->FfdLevel()),
      static_cast<uint32_t>(i_i_CoderChoice));
  return Returned(kName, Converted(link, raw, status));
}

int C_LUMERI_User::Enroll(uint16_t i_us_Timeout, uint8_t i_uc_FingerNumber, T_LUMERI_TYPE_TEMPLATE i_x_TemplateType,
                          uint32_t i_ul_CallbackCmd, T_LUMERI_CALLBACK i_pf_Callback, void* i_pv_CallbackArgument,
                          int32_t i_i_CoderChoice) {
  static constexpr char kName[] = "C_LUMERI_User::Enroll";
  SdkTrace(kTraceEntry, kName,
           "i_us_Timeout = %u, i_uc_FingerNumber = %u, i_x_TemplateType = %d, i_ul_CallbackCmd = 0x%08X, "
           "i_i_CoderChoice = %d",
           i_us_Timeout, i_uc_FingerNumber, i_x_TemplateType, i_ul_CallbackCmd, i_i_CoderChoice);
  KptLinkContext* link = nullptr;
  uint8_t index = 0;
  int result = Prepare(link, index);
  if (result != kSdkOk) return Returned(kName, result);
  C_LUMERI_Database& database = *block_->database;
  std::vector<std::unique_ptr<uint8_t[]>> owned(i_uc_FingerNumber);
  std::vector<IlvBuffer> buffers(i_uc_FingerNumber);
  for (uint8_t i = 0; i < i_uc_FingerNumber; ++i) {
    owned[i].reset(new (std::nothrow) uint8_t[kEnrollRoom]);
    if (owned[i] == nullptr) return Returned(kName, kSdkNoMemory);
    buffers[i] = {kEnrollRoom, owned[i].get()};
  }
  std::vector<IlvBuffer> pairs = FieldPairs(*this, 0, database.C_LUMERI_FieldDescriptor::GetNbField());
  uint8_t resultByte = 0, status = 0;
  uint32_t record = kNoRecord;
  {
    AsyncRegistration registration(link, i_pf_Callback, i_pv_CallbackArgument);
    result = registration.Register(i_ul_CallbackCmd, C_LUMERI_Device::kCaptureCallbacks);
    if (result != kSdkOk) return Returned(kName, result);
    const KptExportRequest exported{buffers.data(), kMaxSize512Code};
    const int raw = KPT_Bio_EnrollTokenExpCodFFDCoder(
        link, index, i_us_Timeout, 0, i_uc_FingerNumber, 1, TemplateTypeToExportIlv(i_x_TemplateType),
        static_cast<uint8_t>(pairs.size()), pairs.data(), i_ul_CallbackCmd, &exported, nullptr, &resultByte, &record,
        &status, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, static_cast<uint32_t>(database.FfdLevel()),
        static_cast<uint32_t>(i_i_CoderChoice));
    result = CommandResult(link, raw, status, resultByte);
  }
  if (result != kSdkOk) {
    database.GetBaseConfig();
    return Returned(kName, result);
  }
  block_->recordIndex = record;
  database.RecordAdded();
  for (uint8_t i = 0; i < i_uc_FingerNumber && result == kSdkOk; ++i) {
    uint8_t position = 0;
    result = PutTemplate(i_x_TemplateType, buffers[i].capacity, buffers[i].data, position);
  }
  return Returned(kName, result);
}

int C_LUMERI_User::Verify(uint16_t i_us_Timeout, T_LUMERI_FAR i_us_FAR, uint32_t i_ul_CallbackCmd,
                          T_LUMERI_CALLBACK i_pf_Callback, void* i_pv_CallbackArgument, uint32_t* o_pul_MatchingScore,
                          uint8_t* o_puc_ExportNumPk, int32_t i_i_CoderChoice) {
  static constexpr char kName[] = "C_LUMERI_User::Verify";
  SdkTrace(kTraceEntry, kName, "i_us_Timeout = %u, i_us_FAR = %u, i_ul_CallbackCmd = 0x%08X, i_i_CoderChoice = %d",
           i_us_Timeout, i_us_FAR, i_ul_CallbackCmd, i_i_CoderChoice);
  KptLinkContext* link = nullptr;
  uint8_t index = 0;
  int result = Prepare(link, index);
  if (result != kSdkOk) return Returned(kName, result);
  AsyncRegistration registration(link, i_pf_Callback, i_pv_CallbackArgument);
  result = registration.Register(i_ul_CallbackCmd, C_LUMERI_Device::kVerifyCallbacks);
  if (result != kSdkOk) return Returned(kName, result);
  std::vector<uint8_t> id;
  try {
    id = block_->userId;
  } catch (...) {
    return Returned(kName, kSdkNoMemory);
  }
  const IlvBuffer key{static_cast<uint32_t>(id.size()), id.data()};
  uint8_t resultByte = 0, status = 0;
  const int raw = KPT_Bio_VerifyDbFFD_Export_Num_Pk_UEPS_Sign_Coder(
      link, kKeyUserId, i_us_Timeout, i_us_FAR, index, &key, i_ul_CallbackCmd, &resultByte, o_pul_MatchingScore,
      &status, static_cast<uint32_t>(block_->database->FfdLevel()), o_puc_ExportNumPk, nullptr, nullptr,
      static_cast<uint32_t>(i_i_CoderChoice));
  return Returned(kName, CommandResult(link, raw, status, resultByte));
}

int C_LUMERI_User::CancelLiveAcquisition() {
  static constexpr char kName[] = "C_LUMERI_User::CancelLiveAcquisition";
  SdkTrace(kTraceEntry, kName, nullptr);
  int result = Check();
  if (result == kSdkOk && block_->database == nullptr) result = kSdkUserUnbound;
  if (result == kSdkOk) result = block_->database->CancelLiveAcquisition();
  return Returned(kName, result);
}

}  // namespace lumeri_sdk
