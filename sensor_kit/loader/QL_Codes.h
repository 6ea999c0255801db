#pragma once
// Result codes of the firmware loader program (link and transport codes pass through as they are).

namespace kpt_loader {

enum QL_Result : int {
  QL_OK = 0,
  QL_ERR_FLAGS = -830,         // loader flags outside 0x01, 0x10, 0x20; also the default answer of an unknown question
  QL_ERR_OPEN = -831,          // the bundle file cannot be opened
  QL_ERR_CRC = -832,           // the bundle's stored CRC differs (or the file is too short to hold one)
  QL_ERR_FORMAT = -833,        // the coherence text or the directory of the bundle does not hold
  QL_ERR_NOT_COHERENT = -834,  // console: the upgrade ran but the sensor is not coherent after it
  QL_ERR_INCOMPATIBLE = -835,  // the bundle's firmware does not suit the device
  QL_ERR_NEWER = -836,         // the device's firmware is more recent (answer no)
  QL_ERR_INCOHERENT = -837,    // the device's firmware is not coherent (answer no)
  QL_ERR_IDENTICAL = -838,     // the firmware is identical (answer no)
  QL_ERR_FREE_SPACE = -839,    // the free-space text holds no usable size
  QL_ERR_NO_ROOM = -840,       // not enough free space on the device
  QL_ERR_ONLY_NBX = -841,      // the firmware is for another model
  QL_ERR_ONLY_KPT = -842,      // the firmware is for another model
  QL_ERR_REPORT_LOST = -843,   // console: the upgrade succeeded but its report could not be written
  QL_PIA_ABSENT = -370,        // embedded error: the PIA item does not exist
  QL_WARNING_PACKAGE = -34,    // embedded error taken as a warning while saving or erasing packages
};

}  // namespace kpt_loader
