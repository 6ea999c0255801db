#include "sensor_kit/loader/QL_Commands.h"

#include <cstring>

#include "sensor_kit/commands/ILV.h"
#include "sensor_kit/loader/PackageHeader.h"
#include "sensor_kit/loader/QL_Text.h"
#include "sensor_kit/loader/QL_Transports.h"

namespace kpt_loader {
namespace {

// A reply frame held until the end of the command.
struct Reply {
  explicit Reply(KptLinkContext* link) : link(link) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { KPT_FrameRelease(link, &frame); }

  KptLinkContext* link;
  uint8_t* frame = nullptr;
  uint32_t size = 0;
  const uint8_t* data = nullptr;  // after the status byte
  uint32_t dataLength = 0;
};

std::vector<uint8_t> BuildRequest(uint16_t identifier, const void* value, uint32_t valueLength, int* result) {
  std::vector<uint8_t> frame(static_cast<size_t>(valueLength) + 9);
  uint32_t length = 0;
  ILV_Init(frame.data(), &length, identifier);
  *result = ILV_AddValue(frame.data(), static_cast<uint32_t>(frame.size()), &length, value, valueLength);
  frame.resize(length);
  return frame;
}

int Exchange(KptLinkContext* link, uint16_t identifier, const void* value, uint32_t valueLength, Reply* reply,
             uint8_t* status, uint32_t sendTimeout = KPT_DEFAULT_TIMEOUT,
             uint32_t receiveTimeout = KPT_DEFAULT_TIMEOUT) {
  if (status != nullptr) *status = 0;
  if (static_cast<uint64_t>(valueLength) + 9 > UINT32_MAX) return ILV_ERR_CAPACITY;
  int result = ILV_OK;
  const std::vector<uint8_t> request = BuildRequest(identifier, value, valueLength, &result);
  if (result != ILV_OK) return result;
  uint8_t* at = nullptr;
  result =
      KPT_SendReceiveTimeout(link, sendTimeout, receiveTimeout, identifier, request.data(),
                             static_cast<uint32_t>(request.size()), &reply->frame, &reply->size, &at, status, nullptr);
  if (result == KPT_OK && at != nullptr) {
    reply->data = at;
    reply->dataLength = ILV_GetLength(reply->frame) - 1;
  }
  return result;
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

std::string_view TextAt(const uint8_t* from, size_t length) {
  return std::string_view(reinterpret_cast<const char*>(from), length);
}

// The sub-items of one installed-package entry; false when they do not lie inside it.
bool ReadSubItems(const uint8_t* entry, size_t size, DevicePackage* package) {
  namespace h = package_header;
  if (size < h::kSubItemStep + 4) return false;
  const uint64_t countAt = h::kSubItemStep + static_cast<uint64_t>(ReadLe32(entry + h::kSubItemStep));
  if (countAt >= size) return false;
  package->subItemCount = entry[countAt];
  const uint64_t first = countAt + h::kSubItemsAfterCount;
  if (first + static_cast<uint64_t>(package->subItemCount) * h::kSubItemSize > size) return false;
  package->subItems.resize(package->subItemCount);
  for (size_t i = 0; i < package->subItems.size(); ++i) {
    const uint64_t at = first + i * h::kSubItemSize;
    const uint8_t* item = entry + at;
    DeviceSubItem& sub = package->subItems[i];
    sub.first = item[0];
    sub.value = ReadLe16(item + 1);
    sub.second = item[3];
    const uint64_t nameAt = at + ReadLe32(item + h::kSubItemNameStep);
    if (nameAt >= size) return false;
    const void* zero = std::memchr(entry + nameAt, 0, size - nameAt);
    if (zero == nullptr) return false;
    QL_CopyText(sub.name, TextAt(entry + nameAt, static_cast<const uint8_t*>(zero) - (entry + nameAt)));
  }
  return true;
}

// The entries of a KPT_GetAll reply, walked within the reply's own value whatever its length form.
bool ReadPackageList(const uint8_t* data, uint32_t length, std::vector<DevicePackage>* packages) {
  uint64_t at = 0;
  while (at < length) {
    if (length - at < 4) return false;
    const uint64_t size = ReadLe32(data + at);
    at += 4;
    if (size > length - at) return false;
    const uint8_t* entry = data + at;
    PackageHeaderFields fields;
    if (!ReadPackageHeader(entry, static_cast<size_t>(size), &fields)) return false;
    DevicePackage package;
    package.identifier = fields.identifier;
    package.day = fields.day;
    package.month = fields.month;
    package.year = fields.year;
    package.erasable = fields.erasable == 1 ? 1 : 0;
    package.kind = fields.kind;
    package.flags = fields.flags;
    package.codeSize = fields.codeSize;
    package.check[0] = fields.check[0];
    package.check[1] = fields.check[1];
    QL_CopyText(package.name, TextAt(entry + fields.nameOffset, fields.nameLength));
    if (!ReadSubItems(entry, static_cast<size_t>(size), &package)) return false;
    packages->push_back(std::move(package));
    at += size;
  }
  return true;
}

}  // namespace

int KPT_GetDescriptor(KptLinkContext* link, uint8_t format, uint8_t* status, char* product, uint32_t productSize,
                      char* sensor, uint32_t sensorSize, char* software, uint32_t softwareSize) {
  struct Target {
    uint8_t item;
    char* buffer;
    uint32_t size;
  };
  const Target targets[] = {{command::kProductDescriptor, product, productSize},
                            {command::kSensorDescriptor, sensor, sensorSize},
                            {command::kSoftwareDescriptor, software, softwareSize}};
  for (const auto& t : targets) {
    if (t.buffer != nullptr && t.size != 0) std::memset(t.buffer, 0, t.size);
  }
  Reply reply(link);
  const int result = Exchange(link, command::kGetDescriptor, &format, 1, &reply, status);
  if (result != KPT_OK || reply.data == nullptr) return result;
  uint32_t at = 0;
  while (at < reply.dataLength) {
    uint32_t total = 0;
    const uint8_t* item = reply.data + at;
    if (ILV_CheckWithin(item, reply.dataLength - at, &total) != ILV_OK) break;
    const uint16_t identifier = ILV_GetIdentifier(item);
    for (const auto& t : targets) {
      if (t.item != identifier || t.buffer == nullptr) continue;
      const uint32_t length = ILV_GetLength(item);
      std::memcpy(t.buffer, item + ILV_HeaderSize(item), length < t.size ? length : t.size);
    }
    at += total;
  }
  return result;
}

int KPT_GarbageCollector(KptLinkContext* link, uint8_t value, uint8_t* status) {
  Reply reply(link);
  return Exchange(link, command::kGarbageCollector, &value, 1, &reply, status, timeout::kSend, timeout::kLongReply);
}

int KPT_SECU_GetSerialNumber(KptLinkContext* link, uint8_t* serialNumber, uint8_t* securityOptions, uint16_t* far,
                             uint8_t* status) {
  Reply reply(link);
  const int result = Exchange(link, command::kSecuGetSerialNumber, nullptr, 0, &reply, status);
  if (result != KPT_OK || reply.data == nullptr) return result;
  if (reply.dataLength < kSerialNumberSize + 3) return KPT_ERR_REPLY_LENGTH;
  if (serialNumber != nullptr) std::memcpy(serialNumber, reply.data, kSerialNumberSize);
  if (securityOptions != nullptr) *securityOptions = reply.data[kSerialNumberSize];
  if (far != nullptr) *far = ReadLe16(reply.data + kSerialNumberSize + 1);
  return result;
}

int KPT_SavePackage(KptLinkContext* link, const uint8_t* package, uint32_t size, uint8_t* status) {
  Reply reply(link);
  return Exchange(link, command::kSavePackage, package, size, &reply, status, timeout::kSend, timeout::kLongReply);
}

int KPT_ErasePackage(KptLinkContext* link, uint8_t identifier, uint8_t* status) {
  Reply reply(link);
  return Exchange(link, command::kErasePackage, &identifier, 1, &reply, status, timeout::kSend, timeout::kEraseReply);
}

int KPT_GetAll(KptLinkContext* link, std::vector<DevicePackage>* packages, uint8_t* status) {
  if (packages == nullptr) return KPT_ERR_NULL;
  packages->clear();
  Reply reply(link);
  const int result = Exchange(link, command::kGetAll, nullptr, 0, &reply, status);
  if (result != KPT_OK || reply.data == nullptr) return result;
  if (!ReadPackageList(reply.data, reply.dataLength, packages)) {
    packages->clear();
    return ILV_ERR_SIZE;
  }
  return result;
}

void KPT_GetAll_Release(std::vector<DevicePackage>* packages) {
  if (packages == nullptr) return;
  packages->clear();
  packages->shrink_to_fit();
}

int KPT_ChangeRunLevel(KptLinkContext* link, uint8_t level, const char* kind, const char* deviceName,
                       uint32_t rebootTimeout) {
  if (link == nullptr) return KPT_ERR_NULL;
  int result = ILV_OK;
  const std::vector<uint8_t> request = BuildRequest(command::kChangeRunLevel, &level, 1, &result);
  if (result != ILV_OK) return result;
  const uint32_t size = static_cast<uint32_t>(request.size());
  // Over USB the client's reboot wait follows the sensor (the one the link was opened on) through
  // its restart.
  if (QL_UsbKind(kind)) return KPT_WaitForReboot(link, timeout::kSend, request.data(), size, rebootTimeout);
  return KPT_ComSend(link, timeout::kSend, request.data(), size);
}

int KPT_GetRunLevel(KptLinkContext* link, uint8_t* level, uint8_t* status) {
  Reply reply(link);
  const int result = Exchange(link, command::kGetRunLevel, nullptr, 0, &reply, status);
  if (result != KPT_OK || reply.data == nullptr) return result;
  if (reply.dataLength < 1) return KPT_ERR_REPLY_LENGTH;
  if (level != nullptr) *level = reply.data[0];
  return result;
}

int KPT_Command150(KptLinkContext* link, const uint8_t (&bytes)[3], uint8_t* status) {
  Reply reply(link);
  uint8_t seen = 0;
  const int result = Exchange(link, command::kCommand150, bytes, sizeof bytes, &reply, &seen);
  if (status != nullptr) *status = seen;
  if (result == KPT_OK && seen != 0) return KPT_GetLastEmbeddedError(link);
  return result;
}

int KPT_Info(KptLinkContext* link, uint16_t identifier, char* buffer, uint32_t size, uint8_t* status) {
  if (status != nullptr) *status = 0;
  if (identifier != command::kInfo && identifier != command::kInfo2) return KPT_ERR_NOT_INFO;
  if (buffer == nullptr || size == 0) return KPT_ERR_NULL;
  buffer[0] = '\0';
  Reply reply(link);
  const int result = Exchange(link, identifier, nullptr, 0, &reply, status);
  if (result == KPT_OK && reply.data != nullptr) QL_CopyText(buffer, size, TextAt(reply.data, reply.dataLength));
  return result;
}

int KPT_WritePIA(KptLinkContext* link, uint16_t item, uint16_t length, const uint8_t* data, uint8_t* status) {
  std::vector<uint8_t> value(4 + static_cast<size_t>(length));
  Put16(value.data(), item);
  Put16(value.data() + 2, length);
  if (length != 0) {
    if (data == nullptr) return KPT_ERR_NULL;
    std::memcpy(value.data() + 4, data, length);
  }
  Reply reply(link);
  return Exchange(link, command::kWritePIA, value.data(), static_cast<uint32_t>(value.size()), &reply, status);
}

int KPT_ReadPIA(KptLinkContext* link, uint16_t item, uint8_t* buffer, uint32_t size, uint32_t* length,
                uint8_t* status) {
  if (length != nullptr) *length = 0;
  uint8_t value[2];
  Put16(value, item);
  Reply reply(link);
  const int result = Exchange(link, command::kReadPIA, value, sizeof value, &reply, status);
  if (result != KPT_OK || reply.data == nullptr) return result;
  if (reply.dataLength < 2) return KPT_ERR_REPLY_LENGTH;
  const uint32_t stated = ReadLe16(reply.data);
  if (stated > reply.dataLength - 2) return KPT_ERR_REPLY_LENGTH;
  if (buffer != nullptr && stated != 0) std::memcpy(buffer, reply.data + 2, stated < size ? stated : size);
  if (length != nullptr) *length = stated;
  return result;
}

int KPT_ErasePIA(KptLinkContext* link, uint16_t item, uint8_t* status) {
  uint8_t value[2];
  Put16(value, item);
  Reply reply(link);
  return Exchange(link, command::kErasePIA, value, sizeof value, &reply, status);
}

}  // namespace kpt_loader
