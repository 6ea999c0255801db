// Frame, information, model-record and key-status replies from a scanner: the input is what the
// read pipe delivers, transfer by transfer. Whatever the reply headers announce, nothing may be
// written beyond the caller's buffers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/DeviceClock.h"
#include "scanner_sdk/ScannerCommands.h"

namespace {

// A pipe whose reads give the next bytes of the input; writes always succeed.
class InputPipe final : public wx_sdk::BusPipe {
 public:
  InputPipe(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  wx_sdk::BusTransfer write(const uint8_t*, std::size_t length, int64_t) override {
    return {wx_sdk::BusTransfer::Done, length};
  }
  wx_sdk::BusTransfer read(uint8_t* buffer, std::size_t length, int64_t) override {
    std::size_t taken = std::min(length, size_ - at_);
    std::memcpy(buffer, data_ + at_, taken);
    at_ += taken;
    return {taken == 0 ? wx_sdk::BusTransfer::TimedOut : wx_sdk::BusTransfer::Done, taken};
  }
  void cancel() override {}
  bool reset() override { return true; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the device type and the buffer, the second the reply that is read.
  if (size < 2) return 0;
  static const platform::ManualDeviceClock clock;
  const uint32_t types[4] = {0, 32, 48, 50};
  wx_sdk::ScanDevice device(types[data[0] % 4], clock);
  device.pipeA = std::make_unique<InputPipe>(data + 2, size - 2);
  device.pipeB = std::make_unique<InputPipe>(nullptr, 0);
  std::vector<uint8_t> frame(data[0] & 0x80 ? wx_sdk::kFrame50Bytes : 4096);
  int32_t width, height;
  uint32_t status, keys;
  switch (data[1] % 10) {
    case 0:
      wx_sdk::readPreviewFrame(device, frame, width, height);
      break;
    case 1:
      wx_sdk::readRollFrame(device, frame, width, height);
      break;
    case 2:
      wx_sdk::readHalfSensorFrame(device, frame, width, height);
      break;
    case 3:
      wx_sdk::readCaptureFrame(device, frame, width, height);
      break;
    case 4:
      wx_sdk::readSensorFrame(device, frame, width, height);
      break;
    case 5:
      wx_sdk::readConfigPage(device, 0, frame, status);
      break;
    case 6:
      wx_sdk::readDeviceInfo50(device, frame);
      break;
    case 7:
      wx_sdk::readInfoBlock(device, frame);
      break;
    case 8:
      wx_sdk::readModelRecord(device, frame);
      break;
    default:
      wx_sdk::readKeyStatus(device, keys);
      break;
  }
  return 0;
}
