#pragma once
// The USB bus under the scanner transport: what the transport needs of the operating system's
// device-interface enumeration and of the scanner driver's bulk pipes. Two back ends stand
// behind it: libusb for real scanners and a Unix socket per simulated scanner.
//
// Paths carry the USB product number as "_10xx" (the SDK tells the models apart by it); a pipe
// is opened by the path followed by "\PIPE_0x00" or "\PIPE_0x01".
//
// The back end is chosen by the setting "ScannerBus" (section "USB" of ".\WX_SDK.ini") or the
// environment variable WX_SCANNER_BUS, which wins: "usb" (the default) or "sim:<folder>" (the
// simulator sockets found in that folder).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceClock.h"

namespace wx_sdk {

// How one transfer ended. `bytes` is what was moved, also when the transfer failed or timed out.
// Gone: the device has left the bus (unplugged); no later transfer can reach it.
struct BusTransfer {
  enum Outcome { Done, Failed, TimedOut, Gone } outcome = Failed;
  std::size_t bytes = 0;
};

// One bulk pipe of an opened scanner. The pipe keeps the state of its transfer in flight (the
// overlapped-I/O record of the driver), so one transfer runs on a pipe at a time.
class BusPipe {
 public:
  virtual ~BusPipe() = default;
  virtual BusTransfer write(const uint8_t* buffer, std::size_t length, int64_t timeoutMs) = 0;
  virtual BusTransfer read(uint8_t* buffer, std::size_t length, int64_t timeoutMs) = 0;
  // Abandons the transfer that did not end, so the next one starts afresh.
  virtual void cancel() = 0;
  // Clears a stalled pipe and whatever the device still held for it; true when done.
  virtual bool reset() = 0;
};

class ScannerBus {
 public:
  virtual ~ScannerBus() = default;
  enum Listing { Listed, Unavailable, Interrupted };
  // The paths of the present scanners, in enumeration order. Unavailable: the bus cannot be
  // listed at all; Interrupted: the listing broke off (the paths found so far are kept).
  virtual Listing listDevices(std::vector<std::string>& paths) = 0;
  // Opens the pipe named by a device path and its pipe suffix; null when it cannot be opened.
  virtual std::unique_ptr<BusPipe> openPipe(const std::string& pipeName) = 0;
};

inline constexpr const char* kPipeSuffix0 = "\\PIPE_0x00";
inline constexpr const char* kPipeSuffix1 = "\\PIPE_0x01";

// The bus the settings name (see above). `iniFile` is the SDK's settings file.
std::unique_ptr<ScannerBus> makeScannerBus(const std::string& iniFile, const platform::DeviceClock& clock);

}  // namespace wx_sdk
