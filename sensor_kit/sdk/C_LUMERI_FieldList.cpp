#include "sensor_kit/sdk/C_LUMERI_FieldList.h"

#include <algorithm>
#include <new>
#include <vector>

#include "sensor_kit/sdk/SdkStatus.h"
#include "sensor_kit/sdk/SdkTrace.h"

namespace lumeri_sdk {

struct FieldValue {
  uint32_t index = 0;
  std::vector<uint8_t> bytes;
};

struct FieldListBlock {
  std::vector<FieldValue> values;  // the order they were put in
};

C_LUMERI_FieldList::C_LUMERI_FieldList()
    : guardBefore_(kGuardBefore), block_(new (std::nothrow) FieldListBlock), guardAfter_(kGuardAfter) {}

C_LUMERI_FieldList::C_LUMERI_FieldList(const C_LUMERI_FieldList& source) : C_LUMERI_FieldList() { *this = source; }

C_LUMERI_FieldList& C_LUMERI_FieldList::operator=(const C_LUMERI_FieldList& source) {
  if (this == &source || CheckFieldList() != kSdkOk || source.CheckFieldList() != kSdkOk) return *this;
  try {
    block_->values = source.block_->values;
  } catch (...) {
    block_->values.clear();  // no memory for the copy: no values rather than half of them
  }
  return *this;
}

C_LUMERI_FieldList::~C_LUMERI_FieldList() {
  if (guardBefore_ != kGuardBefore || guardAfter_ != kGuardAfter) return;
  delete block_;
  block_ = nullptr;
}

int C_LUMERI_FieldList::CheckFieldList() const { return CheckGuards(guardBefore_, block_, guardAfter_); }

int C_LUMERI_FieldList::PutField(uint32_t i_ul_indexField, uint32_t i_ul_lenField, const uint8_t* i_puc_dataField) {
  static constexpr char kName[] = "C_LUMERI_FieldList::PutField";
  SdkTrace(kTraceEntry, kName, "i_ul_indexField = %u, i_ul_lenField = %u", i_ul_indexField, i_ul_lenField);
  int result = CheckFieldList();
  if (result == kSdkOk && i_ul_lenField != 0) {
    std::vector<FieldValue>& values = block_->values;
    const bool present = std::any_of(values.begin(), values.end(),
                                     [&](const FieldValue& value) { return value.index == i_ul_indexField; });
    if (present) {
      result = kSdkAlreadyPresent;
    } else if (i_puc_dataField == nullptr) {
      result = kSdkInvalidParameter;
    } else {
      try {
        values.push_back({i_ul_indexField, std::vector<uint8_t>(i_puc_dataField, i_puc_dataField + i_ul_lenField)});
      } catch (...) {
        result = kSdkNoMemory;
      }
    }
  }
  SdkTrace(kTraceReturn, kName, "Ret = %d", result);
  return result;
}

int C_LUMERI_FieldList::GetField(uint32_t i_ul_indexField, uint32_t& o_ul_lenField, uint8_t*& o_puc_dataField) {
  int result = CheckFieldList();
  if (result != kSdkOk) return result;
  for (FieldValue& value : block_->values) {
    if (value.index != i_ul_indexField) continue;
    o_ul_lenField = static_cast<uint32_t>(value.bytes.size());
    o_puc_dataField = value.bytes.data();
    return kSdkOk;
  }
  return kSdkNoSuchField;
}

int C_LUMERI_FieldList::GetNbField(uint32_t& o_ul_nbField) {
  o_ul_nbField = 0;
  const int result = CheckFieldList();
  if (result == kSdkOk) o_ul_nbField = static_cast<uint32_t>(block_->values.size());
  return result;
}

int C_LUMERI_FieldList::DeleteField(uint32_t i_ul_indexField) {
  const int result = CheckFieldList();
  if (result != kSdkOk) return result;
  std::erase_if(block_->values, [&](const FieldValue& value) { return value.index == i_ul_indexField; });
  return kSdkOk;
}

int C_LUMERI_FieldList::ResetFields() {
  const int result = CheckFieldList();
  if (result == kSdkOk) block_->values.clear();
  return result;
}

}  // namespace lumeri_sdk
