#pragma once
// Serial ports as the Windows communications functions offered them, on termios.
//
// Ports are named "COMn" (also "\\.\COMn"), case-insensitively, and reach a device path only
// through the port table: the environment variable QV_SERIAL_PORTS ("COM1=/dev/ttyUSB0;COM7=
// /dev/pts/4") and the section "SerialPorts" (keys COM1..COM255) of DefaultSerialPortsFile();
// the environment wins for a name in both. A name not in the table is not opened, unless the
// system gave it to a device itself (SerialPortTable::SetGivenPorts: the USB sensors' ttys).
//
// Reads and writes follow the Windows time-out fields: a read of n bytes ends after
// readTotalMultiplier x n + readTotalConstant ms (no total limit when both are 0), or when more
// than readInterval ms pass between two bytes once the first has come (0: no interval limit); all
// three 0 waits for all n bytes. Writes end after writeTotalMultiplier x n + writeTotalConstant ms
// (both 0: no limit). Every time-out is measured on the port's device clock, by default the process's
// (processDeviceClock() as each call begins).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DeviceClock.h"

namespace platform {

// ConfigFolder() + "/devices.ini".
std::string DefaultSerialPortsFile();

class SerialPortTable {
 public:
  // The table from QV_SERIAL_PORTS and the file's section "SerialPorts".
  static SerialPortTable FromSettings(const std::string& iniFile = DefaultSerialPortsFile());
  // Entries "COMn=path" joined by ";"; malformed entries and numbers outside 1..255 are skipped.
  static SerialPortTable FromText(std::string_view text);

  // The device path of "COMn" or "\\.\COMn" (any case), or nullopt when the table has none; a
  // table from the settings also has the names given by the system.
  std::optional<std::string> DevicePath(std::string_view portName) const;
  // The port numbers in the table, ascending.
  std::vector<int> Numbers() const;
  void Set(int number, std::string path);

  // Where a port name the system gave a device itself leads now (nullopt: to no device). The
  // code that gives such names installs it, once, for its library.
  using GivenPortPath = std::optional<std::string> (*)(int number);
  static void SetGivenPorts(GivenPortPath find);

  // 1..255 for "COMn" or "\\.\COMn" (any case), else 0.
  static int PortNumber(std::string_view portName);

 private:
  std::map<int, std::string> paths_;
  bool withGivenPorts_ = false;
};

struct SerialTimeouts {
  uint32_t readInterval = 0;
  uint32_t readTotalMultiplier = 0;
  uint32_t readTotalConstant = 0;
  uint32_t writeTotalMultiplier = 0;
  uint32_t writeTotalConstant = 0;
};

// Cancelled: CancelWait() ended a ReadAvailable.
enum class SerialStatus { Ok, TimedOut, Failed, Cancelled };

enum class SerialOpen { Opened, Failed, InUse };
// XonXoff: XON/XOFF flow control both ways; None: every byte is data (binary framing).
enum class SerialFlow { XonXoff, None };

class SerialPort {
 public:
  SerialPort() = default;
  explicit SerialPort(const DeviceClock& clock) : clock_(&clock) {}
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // Opens an existing terminal device for reading and writing, exclusively: InUse when another
  // opener holds it.
  SerialOpen Open(const std::string& devicePath);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Raw 8N1 at the rate with the flow control, no modem control lines. False for a rate termios
  // does not have or a device that refuses it.
  bool SetLine(uint32_t baudRate, SerialFlow flow = SerialFlow::XonXoff);
  // Raises or drops the modem control lines DTR and RTS. True also on a line that has none (a pty
  // or a USB port without them), where there is nothing to set.
  bool SetControlLines(bool dtr, bool rts);
  void SetTimeouts(const SerialTimeouts& timeouts) { timeouts_ = timeouts; }
  const SerialTimeouts& Timeouts() const { return timeouts_; }

  // Bytes read or written before the status ended the call.
  size_t Read(void* buffer, size_t size, SerialStatus* status);
  size_t Write(const void* buffer, size_t size, SerialStatus* status);
  // For a reader thread of its own: waits without time-out until bytes arrive, then reads what
  // has come (at most `size`). Failed once the line hung up; Cancelled once CancelWait() was
  // called, from any thread, since the port was opened. A writer may use the port meanwhile.
  size_t ReadAvailable(void* buffer, size_t size, SerialStatus* status);
  void CancelWait();
  // Bytes received and not yet read.
  size_t InputQueued();
  // Drops what is queued in both directions. On a pty that includes what the far end has not read
  // yet of our writes.
  bool Purge();
  // Drops what has come in and not been read; what we wrote stays on its way.
  bool DropInput();
  // Waits until everything written has left the port.
  bool Drain();
  bool SetBreak(bool on);
  // The raw termios record of the line (for configuration dumps); empty when it cannot be read.
  std::string LineSettings() const;

 private:
  const DeviceClock& Clock() const { return clock_ != nullptr ? *clock_ : processDeviceClock(); }
  // Takes what the device holds, waiting for it until the deadline (none: without end).
  bool Fill(const DeviceClock& clock, std::optional<int64_t> deadline);

  const DeviceClock* clock_ = nullptr;
  int fd_ = -1;
  int cancel_ = -1;  // an eventfd: CancelWait's signal
  SerialTimeouts timeouts_;
  std::vector<uint8_t> input_;  // bytes taken from the device, not yet read
  size_t inputStart_ = 0;
};

}  // namespace platform
