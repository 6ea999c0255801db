#pragma once
// The field values of one record, by field index (0 is the user identifier), at most one value
// per index, in the order they were put. Bytes handed out stay owned by the list.
//
// Guard words and private block as in every class of the SDK (-22, -41).

#include <cstdint>

#include "sensor_kit/sdk/LumeriTypes.h"

namespace lumeri_sdk {

struct FieldListBlock;

class LUMERI_SDK_EXPORT C_LUMERI_FieldList {
 public:
  C_LUMERI_FieldList();
  C_LUMERI_FieldList(const C_LUMERI_FieldList& source);
  C_LUMERI_FieldList& operator=(const C_LUMERI_FieldList& source);
  virtual ~C_LUMERI_FieldList();

  // Length 0 stores nothing and gives 0; a second value for one index gives -35.
  int PutField(uint32_t i_ul_indexField, uint32_t i_ul_lenField, const uint8_t* i_puc_dataField);
  // -21 when the list holds no value for that index.
  int GetField(uint32_t i_ul_indexField, uint32_t& o_ul_lenField, uint8_t*& o_puc_dataField);

 protected:
  int GetNbField(uint32_t& o_ul_nbField);
  // Removes the value of that index when there is one.
  int DeleteField(uint32_t i_ul_indexField);
  // Removes every value.
  int ResetFields();
  int CheckFieldList() const;

 private:
  int32_t guardBefore_;
  FieldListBlock* block_;
  int32_t guardAfter_;
};

}  // namespace lumeri_sdk
