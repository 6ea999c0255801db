// Feeds arbitrary line bytes to the packet receiver: it must stay inside the buffer it is given
// and end (every read past the bytes times out).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sensor_kit/serial/KPT_Tlrs232.h"
#include "sensor_kit/serial/Rs232Trace.h"
#include "sensor_kit/serial/TL_RS232.h"

namespace {

class BytesLine : public kpt_tlrs232::Rs232Line {
 public:
  BytesLine(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Read(uint8_t* buffer, uint32_t size, uint32_t) override {
    if (size_ - at_ < size) return RS232ERR_TIMEOUT;
    for (uint32_t i = 0; i < size; ++i) buffer[i] = data_[at_++];
    return TLRS232_OK;
  }
  int Write(const uint8_t*, uint32_t) override { return TLRS232_OK; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks a small capacity so the buffer-full path is reached too.
  std::vector<uint8_t> buffer(1 + data[0] * 17);
  BytesLine line(data + 1, size - 1);
  kpt_tlrs232::Rs232Trace trace;
  kpt_tlrs232::TlRs232 protocol(line, trace);
  uint32_t received = 0;
  protocol.Receive(buffer.data(), static_cast<uint32_t>(buffer.size()), &received, 100);
  if (received > buffer.size()) __builtin_trap();
  return 0;
}
