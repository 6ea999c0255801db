#pragma once
// The commands the loader sends to the sensor: descriptor and serial number as the command library
// has them, and those of the sensor's own loader (run levels, packages, the persistent item area
// PIA, free-space information, garbage collector). Each returns the link's result (0 or negative)
// and hands the reply's status byte to its caller; after a nonzero status the link's last
// embedded error tells why.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sensor_kit/commands/KPT100.h"

namespace kpt_loader {

namespace command {
constexpr uint16_t kGetDescriptor = 0x05;
constexpr uint16_t kGarbageCollector = 0x0F;
constexpr uint16_t kSecuGetSerialNumber = 0x80;
constexpr uint16_t kSavePackage = 0x101;
constexpr uint16_t kErasePackage = 0x102;
constexpr uint16_t kGetAll = 0x104;
constexpr uint16_t kChangeRunLevel = 0x130;
constexpr uint16_t kGetRunLevel = 0x132;
constexpr uint16_t kCommand150 = 0x150;
constexpr uint16_t kInfo = 0x160;
constexpr uint16_t kInfo2 = 0x161;
constexpr uint16_t kWritePIA = 0x501;
constexpr uint16_t kReadPIA = 0x502;
constexpr uint16_t kErasePIA = 0x504;
// Descriptor items of the reply.
constexpr uint8_t kProductDescriptor = 0x29;
constexpr uint8_t kSensorDescriptor = 0x2B;
constexpr uint8_t kSoftwareDescriptor = 0x2A;
}  // namespace command

namespace timeout {
constexpr uint32_t kSend = 7000;
constexpr uint32_t kLongReply = 100000;  // garbage collector, package save
constexpr uint32_t kEraseReply = 10000;
}  // namespace timeout

constexpr uint8_t kRunLevelApplication = 1;
constexpr uint8_t kRunLevelLoader = 2;

constexpr int KPT_ERR_NOT_INFO = -1;        // KPT_Info with another identifier
constexpr int KPT_ERR_REPLY_LENGTH = -342;  // a reply shorter than its fields
constexpr size_t kDeviceName = 128;         // 127 characters and the zero
constexpr size_t kSerialNumberSize = 24;

struct DeviceSubItem {
  uint8_t first = 0;
  uint16_t value = 0;
  uint8_t second = 0;
  char name[kDeviceName] = {};
};

struct DevicePackage {
  uint8_t identifier = 0;
  uint8_t day = 0;
  uint8_t month = 0;
  uint8_t year = 0;
  uint8_t erasable = 0;  // 1 when the header's erasable byte is 1
  uint8_t kind = 0;
  uint8_t flags = 0;
  uint32_t codeSize = 0;
  uint8_t check[2] = {};
  char name[kDeviceName] = {};
  uint8_t subItemCount = 0;
  std::vector<DeviceSubItem> subItems;  // kept, not used
};

// Buffers may be null (not asked for); each item is cut to its buffer's size.
int KPT_GetDescriptor(KptLinkContext* link, uint8_t format, uint8_t* status, char* product, uint32_t productSize,
                      char* sensor, uint32_t sensorSize, char* software, uint32_t softwareSize);
int KPT_GarbageCollector(KptLinkContext* link, uint8_t value, uint8_t* status);
// Outputs may be null.
int KPT_SECU_GetSerialNumber(KptLinkContext* link, uint8_t* serialNumber, uint8_t* securityOptions, uint16_t* far,
                             uint8_t* status);
int KPT_SavePackage(KptLinkContext* link, const uint8_t* package, uint32_t size, uint8_t* status);
int KPT_ErasePackage(KptLinkContext* link, uint8_t identifier, uint8_t* status);
// The installed packages; a reply whose entries do not fit it gives -601 and an empty list.
int KPT_GetAll(KptLinkContext* link, std::vector<DevicePackage>* packages, uint8_t* status);
void KPT_GetAll_Release(std::vector<DevicePackage>* packages);
// Serial: the request is only sent. USB: needs the USB client's reboot wait.
int KPT_ChangeRunLevel(KptLinkContext* link, uint8_t level, const char* kind, const char* deviceName,
                       uint32_t rebootTimeout);
int KPT_GetRunLevel(KptLinkContext* link, uint8_t* level, uint8_t* status);
// A nonzero status makes the result the link's last embedded error.
int KPT_Command150(KptLinkContext* link, const uint8_t (&bytes)[3], uint8_t* status);
// The information text into buffer, cut to size - 1 characters and terminated.
int KPT_Info(KptLinkContext* link, uint16_t identifier, char* buffer, uint32_t size, uint8_t* status);
int KPT_WritePIA(KptLinkContext* link, uint16_t item, uint16_t length, const uint8_t* data, uint8_t* status);
// At most size bytes into buffer; length receives the item's length as the sensor gave it.
int KPT_ReadPIA(KptLinkContext* link, uint16_t item, uint8_t* buffer, uint32_t size, uint32_t* length, uint8_t* status);
int KPT_ErasePIA(KptLinkContext* link, uint16_t item, uint8_t* status);

}  // namespace kpt_loader
