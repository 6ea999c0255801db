// Walks arbitrary bytes as a reply value of nested ILV frames, the way the commands read replies.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sensor_kit/commands/ILV.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A private copy: the walk must stay inside exactly these bytes.
  std::vector<uint8_t> bytes(data, data + size);
  const uint32_t available = static_cast<uint32_t>(bytes.size());
  if (ILV_Check(bytes.data(), available) == ILV_OK) {
    uint8_t status = 0;
    int32_t embedded = 0;
    ILV_GetStatus(ILV_GetValue(bytes.data()), ILV_GetLength(bytes.data()), &status, &embedded);
  }
  uint32_t offset = 0;
  while (offset < available) {
    uint32_t total = 0;
    if (ILV_CheckWithin(bytes.data() + offset, available - offset, &total) != ILV_OK) break;
    uint8_t* frame = bytes.data() + offset;
    uint16_t identifier = 0;
    uint32_t length = 0;
    uint8_t* value = nullptr;
    ILV_Parse(frame, &identifier, &length, &value);
    uint32_t position = 0;
    uint8_t sink[8];
    while (ILV_ReadValue(frame, &position, sink, length - position < 8 ? length - position : 8) == ILV_OK &&
           position < length) {
    }
    offset += total;
  }
  // Appending to the frame in a buffer of its own size never writes past it.
  if (size >= 3) {
    IlvBuffer target{available, bytes.data()};
    uint8_t extra[16] = {};
    ILV_AddData(&target, size % 17, extra, nullptr);
  }
  return 0;
}
