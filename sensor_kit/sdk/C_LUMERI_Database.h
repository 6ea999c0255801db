#pragma once
// One database of the sensor, bound to an open device with C_LUMERI_Device::GetDatabase, which
// gives it the index and the connection and makes it read the database's configuration. The
// database keeps the device it is bound to without owning it; its field layout is its base.
// The getters answer from the configuration, reading it first while it has not been read.
//
// Guard words and private block as in every class of the SDK (-22, -41).

#include <cstdint>

#include "sensor_kit/sdk/C_LUMERI_FieldDescriptor.h"
#include "sensor_kit/sdk/LumeriTypes.h"

namespace lumeri_sdk {

struct DatabaseBlock;
class C_LUMERI_Device;

class LUMERI_SDK_EXPORT C_LUMERI_Database : public C_LUMERI_FieldDescriptor {
 public:
  C_LUMERI_Database();
  C_LUMERI_Database(const C_LUMERI_Database&) = delete;
  C_LUMERI_Database& operator=(const C_LUMERI_Database&) = delete;
  ~C_LUMERI_Database() override;

  // Each output is set to 0 first; -16 before the database is bound to a device.
  int GetNbUsedRecord(uint32_t& o_ul_nbUsedRecord);
  int GetNbFreeRecord(uint32_t& o_ul_nbFreeRecord);
  int GetNbTotalRecord(uint32_t& o_ul_sizeDatabase);
  int GetNbFinger(uint8_t& o_uc_NbFinger);
  // 0, or 2 when the sensor reports its other template format.
  int GetFormatPK(T_LUMERI_TYPE_TEMPLATE& o_x_TemplateType);
  int GetNbField(uint32_t& o_ul_NbField);
  int GetField(uint32_t i_ul_fieldIndex, T_LUMERI_FIELD_ATTRIBUTE& o_uc_fieldAttribute, uint16_t& o_us_fieldMaxSize,
               uint8_t* o_puc_fieldName);

 private:
  friend class C_LUMERI_Device;

  int Check() const;
  // Called by GetDatabase: remembers the index and the device, then reads the configuration.
  void Bind(uint8_t index, C_LUMERI_Device* device);
  int GetBaseConfig();
  // Check, binding and configuration, as every getter needs them.
  int Ready();
  // A getter: the output 0, then what `read` gives once the database is ready.
  template <typename Value, typename Read>
  int Getter(const char* function, Value& output, Read read);
  // Forgets the configuration and the field layout.
  void Destroy();

  int32_t guardBefore_;
  DatabaseBlock* block_;
  int32_t guardAfter_;
};

}  // namespace lumeri_sdk
