// A peer's byte stream fed to the receive path: headers, packet sequence, repeats, CRCs and
// compressed bodies, with the final confirmation after it. Must never crash or over-read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host_protocol/PacketLayer.h"

namespace {

// The stream is what the peer sent; whatever we send back is dropped.
class StreamSocket : public relay::PacketSocket {
 public:
  StreamSocket(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int SendBytes(const uint8_t*, int count) override { return count; }
  int ReceiveBytes(uint8_t* out, int count) override {
    const size_t n = std::min(static_cast<size_t>(count), size_ - offset_);
    std::copy_n(data_ + offset_, n, out);
    offset_ += n;
    return static_cast<int>(n);
  }
  int BytesWaiting() override { return static_cast<int>(size_ - offset_); }
  bool Connected() override { return offset_ < size_; }
  bool WaitForData(int count, uint32_t) override { return BytesWaiting() >= count; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (auto copy : {relay::PacketCopy::Client, relay::PacketCopy::Session}) {
    StreamSocket socket(data, size);
    relay::TCommsContainer container;
    container.MaxMessageSize = 1u << 20;
    std::vector<uint8_t> message;
    uint8_t compression = 0;
    std::string text;
    if (relay::ReceiveData(socket, container, message, compression, 1000, text, copy) == 0)
      relay::ReceiveFinalConfirmation(socket, container, text);
  }
  return 0;
}
