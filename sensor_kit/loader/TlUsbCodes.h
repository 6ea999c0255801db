#pragma once
// Result codes of the loader's USB transport client, of the direct sensor access and of the USB
// server channel.

namespace kpt_loader {

enum TlUsbCode : int {
  kTlUsbOk = 0,
  kTlUsbQuit = 1,                   // a wait met a quit request
  kTlUsbNoEvent = -390,             // creating an event or mutex failed
  kTlUsbWriteFailed = -392,         // writing to the serial port failed
  kTlUsbServerTooOld = -393,        // the server is older than the reference version (secure write)
  kTlUsbNoMemory = -394,            // out of memory; no free reboot-wait record
  kTlUsbBadEndMark = -395,          // a frame's end mark is wrong
  kTlUsbPortOpen = -398,            // the serial port is already open
  kTlUsbPortClosed = -399,          // the serial port is not open, or a null argument to a port operation
  kTlUsbBadLength = -401,           // a frame's length check failed
  kTlUsbProtocol = -402,            // no reply, a reply of the wrong kind, a device not started
  kTlUsbNoSensor = -403,            // no sensor with that name, or no device behind the handle
  kTlUsbQueryFailed = -404,         // a wait or a device query failed
  kTlUsbNoParent = -405,            // the parent USB device was not found
  kTlUsbConfigureFailed = -406,     // configuring the serial port failed
  kTlUsbNullArgument = -412,        // null handle or argument, or the client's manager does not exist
  kTlUsbAbandoned = -413,           // a mutex could not be recovered from its dead owner
  kTlUsbReleaseFailed = -414,       // setting, resetting or releasing an event or mutex failed
  kTlUsbStopped = -415,             // the wait was stopped (device stopped or manager shutting down)
  kTlUsbNullServerArgument = -417,  // a null argument to a server-channel operation
  kTlUsbServerEnded = -418,         // the server ended during the exchange
  kTlUsbServerFailure = -419,       // a wait or a shared-memory mapping failed, or a reply of the wrong size
  kTlUsbServerTimeout = -421,       // the server did not answer in time
  kTlUsbServerNotRunning = -422,    // the server does not run (or its objects are not to be trusted)
  kTlUsbReplyAwaited = -426,        // a write while a reply is still awaited
  kTlUsbNullFrame = -529,           // null frame given to the port writer
  kTlUsbTimeout = -553,             // time-out
};

}  // namespace kpt_loader
