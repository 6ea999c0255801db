#pragma once
// Result codes of the loader's USB transport client and of the direct sensor access.

namespace kpt_loader {

enum TlUsbCode : int {
  kTlUsbOk = 0,
  kTlUsbQuit = 1,                // a wait met a quit request
  kTlUsbNoEvent = -390,          // creating an event or mutex failed
  kTlUsbWriteFailed = -392,      // writing to the serial port failed
  kTlUsbNoMemory = -394,         // out of memory; no free reboot-wait record
  kTlUsbBadEndMark = -395,       // a frame's end mark is wrong
  kTlUsbPortOpen = -398,         // the serial port is already open
  kTlUsbPortClosed = -399,       // the serial port is not open, or a null argument to a port operation
  kTlUsbBadLength = -401,        // a frame's length check failed
  kTlUsbProtocol = -402,         // no reply, a reply of the wrong kind, a device not started
  kTlUsbNoSensor = -403,         // no sensor with that name, or no device behind the handle
  kTlUsbQueryFailed = -404,      // a wait or a device query failed
  kTlUsbNoParent = -405,         // the parent USB device was not found
  kTlUsbConfigureFailed = -406,  // configuring the serial port failed
  kTlUsbNullArgument = -412,     // null handle or argument, or the client's manager does not exist
  kTlUsbStopped = -415,          // the wait was stopped (device stopped or manager shutting down)
  kTlUsbNullFrame = -529,        // null frame given to the port writer
  kTlUsbTimeout = -553,          // time-out
};

}  // namespace kpt_loader
