#include "scanner_sdk/ScannerTransport.h"

#include <cstring>
#include <vector>

#include "scanner_sdk/ScannerClock.h"

namespace wx_sdk {

ScannerTransport::ScannerTransport(std::unique_ptr<ScannerBus> bus) : bus_(std::move(bus)) {}

ScannerTransport& ScannerTransport::instance() {
  static ScannerTransport transport(makeScannerBus("./WX_SDK.ini", sdkClock()));
  return transport;
}

int32_t ScannerTransport::countDevices(int32_t interfaceType, int32_t& count) {
  if (interfaceType != kUsbInterface) return kBadInterfaceType;
  std::vector<std::string> paths;
  ScannerBus::Listing listing = bus_->listDevices(paths);
  if (listing == ScannerBus::Unavailable) return kNoDeviceList;
  count = static_cast<int32_t>(paths.size());
  return listing == ScannerBus::Listed ? kOk : kEnumerationFailed;
}

int32_t ScannerTransport::getDevicePath(int32_t interfaceType, int32_t index, char* path, std::size_t capacity) {
  if (interfaceType != kUsbInterface) return kBadInterfaceType;
  std::vector<std::string> paths;
  if (bus_->listDevices(paths) == ScannerBus::Unavailable) return kNoDeviceList;
  if (index < 0 || static_cast<std::size_t>(index) >= paths.size()) return kNoSuchDevice;
  const std::string& found = paths[static_cast<std::size_t>(index)];
  if (path == nullptr || found.size() + 1 > capacity) {
    if (path != nullptr && capacity > 0) path[0] = '\0';
    return kNoDevicePath;
  }
  std::memcpy(path, found.c_str(), found.size() + 1);
  return kOk;
}

int32_t ScannerTransport::openPipes(const std::string& devicePath, ScannerPipe& readPipe, ScannerPipe& writePipe) {
  bool swapped = devicePath.find(kSwappedPipesMarker) != std::string::npos;
  readPipe = bus_->openPipe(devicePath + (swapped ? kPipeSuffix1 : kPipeSuffix0));
  if (!readPipe) return kPipeOpenFailed;
  writePipe = bus_->openPipe(devicePath + (swapped ? kPipeSuffix0 : kPipeSuffix1));
  if (!writePipe) return kPipeOpenFailed;
  return kOk;
}

int32_t ScannerTransport::usbWrite(BusPipe& pipe, const uint8_t* buffer, std::size_t length, int64_t timeoutMs) {
  BusTransfer transfer = pipe.write(buffer, length, timeoutMs);
  if (transfer.outcome == BusTransfer::Done && transfer.bytes == length) return kOk;
  if (transfer.outcome == BusTransfer::Gone) return kDeviceGone;
  pipe.cancel();
  // A stalled write pipe stays halted until it is reset, which would fail every later command.
  resetPipe(pipe);
  return transfer.outcome == BusTransfer::Failed ? kWriteFailed : kWriteTimeout;
}

int32_t ScannerTransport::usbRead(BusPipe& pipe, uint8_t* buffer, std::size_t length, int64_t timeoutMs) {
  BusTransfer transfer = pipe.read(buffer, length, timeoutMs);
  if (transfer.outcome == BusTransfer::Done && transfer.bytes == length) return kOk;
  if (transfer.outcome == BusTransfer::Gone) return kDeviceGone;
  pipe.cancel();
  resetPipe(pipe);
  return transfer.outcome == BusTransfer::Failed ? kReadFailed : kReadTimeout;
}

int32_t ScannerTransport::resetPipe(BusPipe& pipe) { return pipe.reset() ? 0 : -1; }

}  // namespace wx_sdk
