#pragma once
// One database of the sensor, bound to an open device with C_LUMERI_Device::GetDatabase, which
// gives it the index and the connection and makes it read the database's configuration. The
// database keeps the device it is bound to without owning it.
//
// Guard words and private block as in every class of the SDK (-22, -41).

#include <cstdint>

#include "sensor_kit/sdk/LumeriTypes.h"

namespace lumeri_sdk {

struct DatabaseBlock;
class C_LUMERI_Device;

class LUMERI_SDK_EXPORT C_LUMERI_Database {
 public:
  C_LUMERI_Database();
  C_LUMERI_Database(const C_LUMERI_Database&) = delete;
  C_LUMERI_Database& operator=(const C_LUMERI_Database&) = delete;
  virtual ~C_LUMERI_Database();

 private:
  friend class C_LUMERI_Device;

  int Check() const;
  // Called by GetDatabase: remembers the index and the device, then reads the configuration.
  void Bind(uint8_t index, C_LUMERI_Device* device);
  int GetBaseConfig();

  int32_t guardBefore_;
  DatabaseBlock* block_;
  int32_t guardAfter_;
};

}  // namespace lumeri_sdk
