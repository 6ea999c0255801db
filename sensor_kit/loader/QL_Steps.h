#pragma once
// The steps of an upgrade over the loader commands. Each issues its commands on the device state's
// link, turns the outcome into one result with QL_CheckResult and writes what it learnt to the
// upgrade report. Every step but QL_OpenDevice, QL_GetFreeSpace and QL_GetSecurityOptions gives
// -430 while the device state has no open link.

#include <cstdint>
#include <vector>

#include "sensor_kit/commands/KPT100.h"
#include "sensor_kit/loader/QL_Commands.h"
#include "sensor_kit/loader/QL_Loader.h"

namespace kpt_loader {

struct DeviceState {
  uint32_t openFlag = 0;
  uint32_t baud = 0;
  char port[QL_TEXT] = {};
  char kind[QL_TEXT] = {};  // "USB" or "RS232"
  char serialNumber[QL_TEXT] = {};
  uint8_t coherent = 0;
  char reference[QL_TEXT] = {};
  char version[QL_TEXT] = {};
  char productName[QL_TEXT] = {};
  uint8_t runLevelAtOpen = 0;
  uint8_t runLevel = 0;
  std::vector<DevicePackage> packages;
  uint32_t packageCount = 0;
  KptLinkContext* link = nullptr;
};

constexpr uint32_t kUsbOpenTimeout = 60000;
constexpr uint32_t kRebootTimeout = 60000;
constexpr size_t kDescriptorText = 1024;
constexpr size_t kVersionItemRead = 15;  // characters of the version item that QL_ReadVersion keeps

void QL_InitDeviceState(DeviceState* state);

// result < 0: reported and returned; status 0: 0; else the link's last embedded error, reported.
int QL_CheckResult(const char* name, int result, uint8_t status, DeviceState* state, const QL_Loader* loader);

int QL_OpenDevice(const char* kind, const char* port, const char* serialNumber, uint32_t baud, DeviceState* state,
                  const QL_Loader* loader);
int QL_CloseDevice(DeviceState* state, const QL_Loader* loader);
int QL_ChangeRunLevel(uint8_t level, DeviceState* state, const QL_Loader* loader);
int QL_GetAll(DeviceState* state, const QL_Loader* loader);
int QL_GetAllRelease(DeviceState* state, const QL_Loader* loader);
int QL_GarbageCollector(DeviceState* state, const QL_Loader* loader);
// Erases the coherence items 5, 6 and 7 (absent ones are no fault): the sensor no longer claims a
// firmware whose packages are about to change.
int QL_EraseCoherence(DeviceState* state, const QL_Loader* loader);
int QL_SetCoherence(DeviceState* state, const QL_Loader* loader);
int QL_GetCoherence(DeviceState* state, const QL_Loader* loader);
int QL_GetDeviceInformation(DeviceState* state, const QL_Loader* loader);
int QL_ReadReference(DeviceState* state, const QL_Loader* loader);
int QL_ReadVersion(DeviceState* state, const QL_Loader* loader);
int QL_SavePackage(const uint8_t* bytes, uint32_t size, DeviceState* state, const QL_Loader* loader);
int QL_ErasePackage(uint8_t identifier, DeviceState* state, const QL_Loader* loader);
// Free bytes (cut to the int range) from the information text's "Total free Size : <n> <unit>",
// or -839 when the text has no usable size; link errors as they are.
int QL_GetFreeSpace(DeviceState* state, const QL_Loader* loader);
int QL_GetSecurityOptions(DeviceState* state, const QL_Loader* loader, uint8_t* options);

}  // namespace kpt_loader
