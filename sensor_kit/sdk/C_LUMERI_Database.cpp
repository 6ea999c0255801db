#include "sensor_kit/sdk/C_LUMERI_Database.h"

#include <new>

#include "sensor_kit/commands/KPT_Bio.h"
#include "sensor_kit/sdk/C_LUMERI_Device.h"
#include "sensor_kit/sdk/SdkStatus.h"
#include "sensor_kit/sdk/SdkTrace.h"

namespace lumeri_sdk {

namespace {

constexpr uint32_t kFieldRoom = 20;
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
};

C_LUMERI_Database::C_LUMERI_Database()
    : guardBefore_(kGuardBefore), block_(new (std::nothrow) DatabaseBlock), guardAfter_(kGuardAfter) {}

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
  uint32_t total = 0, used = 0, fieldCount = kFieldRoom;
  int32_t embedded = 0;
  KptFieldDescriptor fields[kFieldRoom] = {};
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

void C_LUMERI_Database::Destroy() {
  DatabaseBlock& block = *block_;
  block.configurationRead = 0;
  block.usedRecords = block.freeRecords = 0;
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

}  // namespace lumeri_sdk
