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
  block.configurationRead = 0;
  KptLinkContext* link = block.device != nullptr ? block.device->GetHandle() : nullptr;
  uint8_t fingers = 0, format = 0, status = 0;
  uint32_t total = 0, used = 0, fieldCount = kFieldRoom;
  int32_t embedded = 0;
  KptFieldDescriptor fields[kFieldRoom] = {};
  int32_t raw = KPT_BioDB_GetBaseConfig(link, block.index, &fingers, &total, &used, &fieldCount, fields, &format,
                                        &status, &embedded);
  int result = ConvertError(link, &raw, status, embedded);
  if (result == kSdkOk && format > kFormatCodeOther) result = kSdkInvalidPkFormat;
  if (result == kSdkOk) {
    block.configurationRead = 1;
    block.usedRecords = used;
    block.freeRecords = total - used;
    block.fingerCount = fingers;
    block.format = format == kFormatCodeOther ? kFormatOther : 0;
  } else {
    block.usedRecords = block.freeRecords = block.fingerCount = 0;
    block.format = 0;
  }
  SdkTrace(kTraceReturn, kName, "Ret = %d", result);
  return result;
}

}  // namespace lumeri_sdk
