#pragma once
// Internal result codes of the scanner's transport, command and frame layers. The SDK frame maps
// them to the public codes before they leave the library; each line names the condition.

#include <cstdint>

namespace wx_sdk {

enum ScannerCode : int32_t {
  kOk = 0,
  kInvalidParameter = -10,    // null data buffer, bad firmware image, buffer too small
  kBadInterfaceType = -101,   // transport: interface type not 0
  kCommandRefused = -101,     // command not allowed for the device type; WAV on type 50
  kNoDeviceList = -102,       // the bus cannot list its devices
  kEnumerationFailed = -103,  // the listing ended for another reason than running out
  kNoSuchDevice = -104,       // no device at that index
  kNoDevicePath = -105,       // the device path cannot be read (or does not fit the buffer)
  kPipeOpenFailed = -106,     // a pipe cannot be opened
  kDeviceGone = -107,         // the device has left the bus (unplugged)
  kWriteFailed = -108,        // write failed
  kWriteTimeout = -109,       // write timed out, or fewer bytes were written
  kReadFailed = -110,         // read failed
  kReadTimeout = -111,        // read timed out, or fewer bytes were read
  kNoReplyData = -114,        // a query's reply announces no data
  kWavRefused = -116,         // WAV file image not acceptable
  kQueueFull = -202,          // frame queue full (the frame stays with the caller)
  kQueueEmpty = -203,         // frame queue empty
};

}  // namespace wx_sdk
