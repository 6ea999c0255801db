#pragma once
// The field layout of an on-sensor database: the definitions of its additional fields, in
// definition order, numbered from 1 (field 0 is always the user identifier). The database class
// holds its layout through this base.
//
// Guard words and private block as in every class of the SDK (-22, -41).

#include <cstdint>

#include "sensor_kit/sdk/LumeriTypes.h"

namespace lumeri_sdk {

// 0 and nonzero are the two kinds of field the sensor tells apart.
using T_LUMERI_FIELD_ATTRIBUTE = uint8_t;
// The bytes of a field name.
inline constexpr uint32_t LUMERI_FIELD_NAME_LEN = 6;

struct FieldDescriptorBlock;

class LUMERI_SDK_EXPORT C_LUMERI_FieldDescriptor {
 public:
  C_LUMERI_FieldDescriptor();
  C_LUMERI_FieldDescriptor(const C_LUMERI_FieldDescriptor& source);
  C_LUMERI_FieldDescriptor& operator=(const C_LUMERI_FieldDescriptor& source);
  virtual ~C_LUMERI_FieldDescriptor();

  // Appends a definition under the next index, which o_ul_fieldIndex receives.
  int PutField(T_LUMERI_FIELD_ATTRIBUTE i_uc_fieldAttribute, uint16_t i_us_fieldMaxSize, const uint8_t* i_puc_fieldName,
               uint32_t& o_ul_fieldIndex);
  // The number of definitions (0 for an object that is not usable).
  uint32_t GetNbField();
  // Clears the size and the LUMERI_FIELD_NAME_LEN name bytes, then fills them from the definition
  // with that index; -21 when there is none.
  int GetField(uint32_t i_ul_fieldIndex, T_LUMERI_FIELD_ATTRIBUTE& o_uc_fieldAttribute, uint16_t& o_us_fieldMaxSize,
               uint8_t* o_puc_fieldName);

 protected:
  int PurgeAllFields();
  int CheckFields() const;

 private:
  int32_t guardBefore_;
  FieldDescriptorBlock* block_;
  int32_t guardAfter_;
};

}  // namespace lumeri_sdk
