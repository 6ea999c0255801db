#include "sensor_kit/sdk/C_LUMERI_FieldDescriptor.h"

#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "sensor_kit/sdk/SdkStatus.h"
#include "sensor_kit/sdk/SdkTrace.h"

namespace lumeri_sdk {

struct FieldDefinition {
  uint32_t index = 0;
  T_LUMERI_FIELD_ATTRIBUTE attribute = 0;
  uint16_t maxSize = 0;
  std::array<uint8_t, LUMERI_FIELD_NAME_LEN> name{};
};

struct FieldDescriptorBlock {
  uint32_t m_ul_nbField = 0;
  std::vector<FieldDefinition> fields;  // definition order
};

C_LUMERI_FieldDescriptor::C_LUMERI_FieldDescriptor()
    : guardBefore_(kGuardBefore), block_(new (std::nothrow) FieldDescriptorBlock), guardAfter_(kGuardAfter) {}

C_LUMERI_FieldDescriptor::C_LUMERI_FieldDescriptor(const C_LUMERI_FieldDescriptor& source)
    : C_LUMERI_FieldDescriptor() {
  *this = source;
}

C_LUMERI_FieldDescriptor& C_LUMERI_FieldDescriptor::operator=(const C_LUMERI_FieldDescriptor& source) {
  if (this == &source || CheckFields() != kSdkOk || source.CheckFields() != kSdkOk) return *this;
  try {
    block_->fields = source.block_->fields;
    block_->m_ul_nbField = source.block_->m_ul_nbField;
  } catch (...) {
    PurgeAllFields();  // no memory for the copy: an empty layout rather than half of one
  }
  return *this;
}

C_LUMERI_FieldDescriptor::~C_LUMERI_FieldDescriptor() {
  if (guardBefore_ != kGuardBefore || guardAfter_ != kGuardAfter) return;
  delete block_;
  block_ = nullptr;
}

int C_LUMERI_FieldDescriptor::CheckFields() const { return CheckGuards(guardBefore_, block_, guardAfter_); }

int C_LUMERI_FieldDescriptor::PutField(T_LUMERI_FIELD_ATTRIBUTE i_uc_fieldAttribute, uint16_t i_us_fieldMaxSize,
                                       const uint8_t* i_puc_fieldName, uint32_t& o_ul_fieldIndex) {
  static constexpr char kName[] = "C_LUMERI_FieldDescriptor::PutField";
  SdkTrace(kTraceEntry, kName, "i_uc_fieldAttribute = %d, i_us_fieldMaxSize = %u", i_uc_fieldAttribute,
           i_us_fieldMaxSize);
  int result = CheckFields();
  if (result == kSdkOk && i_puc_fieldName == nullptr) result = kSdkInvalidParameter;
  if (result == kSdkOk) {
    FieldDefinition definition;
    definition.index = block_->m_ul_nbField + 1;
    definition.attribute = i_uc_fieldAttribute;
    definition.maxSize = i_us_fieldMaxSize;
    std::memcpy(definition.name.data(), i_puc_fieldName, LUMERI_FIELD_NAME_LEN);
    try {
      block_->fields.push_back(definition);
      block_->m_ul_nbField = definition.index;
      o_ul_fieldIndex = definition.index;
    } catch (...) {
      result = kSdkNoMemory;
    }
  }
  SdkTrace(kTraceReturn, kName, "Ret = %d", result);
  return result;
}

uint32_t C_LUMERI_FieldDescriptor::GetNbField() { return CheckFields() == kSdkOk ? block_->m_ul_nbField : 0; }

int C_LUMERI_FieldDescriptor::GetField(uint32_t i_ul_fieldIndex, T_LUMERI_FIELD_ATTRIBUTE& o_uc_fieldAttribute,
                                       uint16_t& o_us_fieldMaxSize, uint8_t* o_puc_fieldName) {
  static constexpr char kName[] = "C_LUMERI_FieldDescriptor::GetField";
  SdkTrace(kTraceEntry, kName, "i_ul_fieldIndex = %u", i_ul_fieldIndex);
  int result = CheckFields();
  if (result != kSdkOk) {
    SdkTrace(kTraceReturn, kName, "Ret = %d", result);
    return result;
  }
  o_us_fieldMaxSize = 0;
  if (o_puc_fieldName != nullptr) std::memset(o_puc_fieldName, 0, LUMERI_FIELD_NAME_LEN);
  result = kSdkNoSuchField;
  for (const FieldDefinition& definition : block_->fields) {
    if (definition.index != i_ul_fieldIndex) continue;
    o_uc_fieldAttribute = definition.attribute;
    o_us_fieldMaxSize = definition.maxSize;
    if (o_puc_fieldName != nullptr) std::memcpy(o_puc_fieldName, definition.name.data(), LUMERI_FIELD_NAME_LEN);
    result = kSdkOk;
    break;
  }
  SdkTrace(kTraceReturn, kName, "Ret = %d", result);
  return result;
}

int C_LUMERI_FieldDescriptor::PurgeAllFields() {
  const int result = CheckFields();
  if (result != kSdkOk) return result;
  block_->fields.clear();
  block_->m_ul_nbField = 0;
  return kSdkOk;
}

}  // namespace lumeri_sdk
