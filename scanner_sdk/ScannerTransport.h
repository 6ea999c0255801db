#pragma once
// The lowest layer of the SDK: finds the attached scanners, hands out the path of scanner N,
// opens the two bulk pipes of one scanner and moves bytes through a pipe with a time-out per
// call. It knows nothing of commands or frames. It has no lock: enumeration runs under the SDK
// manager's lock, and every transfer on a scanner's pipes under that scanner's device lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "scanner_sdk/ScannerBus.h"
#include "scanner_sdk/ScannerCodes.h"

namespace wx_sdk {

// One open pipe; empty until opened.
using ScannerPipe = std::unique_ptr<BusPipe>;

// Only USB interfaces are known.
inline constexpr int32_t kUsbInterface = 0;
// The size of the SDK's device path buffers.
inline constexpr std::size_t kDevicePathSize = 512;
// The product number in the path of the model whose pipes are the other way round.
inline constexpr const char* kSwappedPipesMarker = "_1027";

class ScannerTransport {
 public:
  explicit ScannerTransport(std::unique_ptr<ScannerBus> bus);

  // The process's transport, on the bus the settings file ".\WX_SDK.ini" names, made at first use.
  static ScannerTransport& instance();

  // 0 with the number of present scanners (written whenever the bus could be listed),
  // kBadInterfaceType, kNoDeviceList or kEnumerationFailed.
  int32_t countDevices(int32_t interfaceType, int32_t& count);
  // Copies the path of scanner `index` with its terminating zero into `path`, which holds
  // `capacity` bytes. A path that does not fit is not cut (a cut path could name another
  // device): kNoDevicePath, with an empty text when there is room for one.
  int32_t getDevicePath(int32_t interfaceType, int32_t index, char* path, std::size_t capacity);
  // Opens the read and the write pipe; kPipeOpenFailed when either fails (a read pipe that did
  // open stays in `readPipe`, closed with its owner).
  int32_t openPipes(const std::string& devicePath, ScannerPipe& readPipe, ScannerPipe& writePipe);

  // Moves exactly `length` bytes. A failure gives kWriteFailed / kReadFailed, a time-out or a short
  // transfer kWriteTimeout / kReadTimeout; both leave the pipe with nothing pending, and a read
  // that did not succeed also resets its pipe. A device that left the bus gives kDeviceGone.
  static int32_t usbWrite(BusPipe& pipe, const uint8_t* buffer, std::size_t length, int64_t timeoutMs);
  static int32_t usbRead(BusPipe& pipe, uint8_t* buffer, std::size_t length, int64_t timeoutMs);
  // 0 when the pipe was reset, -1 when the driver refused.
  static int32_t resetPipe(BusPipe& pipe);

 private:
  std::unique_ptr<ScannerBus> bus_;
};

}  // namespace wx_sdk
