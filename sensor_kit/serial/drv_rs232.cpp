#include "sensor_kit/serial/drv_rs232.h"

#include <termios.h>

#include <cstdio>
#include <cstring>

#include "sensor_kit/serial/KPT_Tlrs232.h"

namespace kpt_tlrs232 {
namespace {

std::string Hex(const void* bytes, size_t size) {
  std::string text;
  char two[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02X", static_cast<const uint8_t*>(bytes)[i]);
    text += two;
  }
  return text + "\r\n";
}

std::string Field(const char* name, unsigned long value) {
  char line[96];
  std::snprintf(line, sizeof line, "\t%s = %lu\r\n", name, value);
  return line;
}

int FromStatus(platform::SerialStatus status, int timedOut) {
  switch (status) {
    case platform::SerialStatus::Ok:
      return TLRS232_OK;
    case platform::SerialStatus::TimedOut:
      return timedOut;
    default:
      return RS232ERR_ERROR;
  }
}

}  // namespace

platform::SerialTimeouts TimeoutsFor(uint32_t baudRate) {
  const uint32_t a = (10000 / (baudRate == 0 ? 1 : baudRate) + 1) * 50;
  return {a + 2, a + 1, 3 * a, a + 1, 3 * a};
}

int DrvRs232::Initialize(const char* portName, uint32_t baudRate) {
  Close();
  if (portName == nullptr || portName[0] == '\0') return RS232ERR_BAD_PARAMETER;
  const auto path = platform::SerialPortTable::FromSettings().DevicePath(portName);
  if (!path || port_.Open(*path) != platform::SerialOpen::Opened) {
    trace_.Line("drv_rs232 : RS232_Initialize : CreateFile : RS232ERR_ERROR :INVALID_HANDLE_VALUE");
    return RS232ERR_OPEN;
  }
  return ApplySettings(baudRate);
}

int DrvRs232::SetBaudRate(uint32_t baudRate) {
  if (!port_.IsOpen()) return RS232ERR_NOT_OPEN;
  return ApplySettings(baudRate);
}

int DrvRs232::ApplySettings(uint32_t baudRate) {
  std::lock_guard lock(io_);
  const char* failed = nullptr;
  if (!FlushLine()) {
    failed = "PurgeComm";
  } else {
    port_.SetTimeouts(TimeoutsFor(baudRate));
    if (!port_.SetLine(baudRate)) failed = "SetCommState";
  }
  if (failed != nullptr) {
    trace_.Line("drv_rs232 : RS232_SetBaudRate : %s : RS232ERR_ERROR", failed);
    port_.Close();
    return RS232ERR_ERROR;
  }
  baudRate_ = baudRate;
  trace_.Line("drv_rs232 : RS232_SetBaudRate : %d Bauds", static_cast<int>(baudRate));
  return TLRS232_OK;
}

void DrvRs232::Close() {
  std::lock_guard lock(io_);
  if (!port_.IsOpen()) return;
  // The last bytes written (the final acknowledgement) still reach the sensor.
  FlushLine();
  port_.Close();
}

int DrvRs232::Break(uint32_t ms) {
  {
    std::lock_guard lock(io_);
    if (!port_.IsOpen()) return RS232ERR_NOT_OPEN;
    if (!port_.SetBreak(true)) return RS232ERR_ERROR;
  }
  const platform::DeviceClock& clock = platform::processDeviceClock();
  clock.sleepUntil(clock.deadlineAfterMs(ms));
  std::lock_guard lock(io_);
  port_.SetBreak(false);
  clock.sleepUntil(clock.deadlineAfterMs(50));
  return FlushLine() ? TLRS232_OK : RS232ERR_ERROR;
}

// A purge of output would throw away what we wrote and the sensor has not taken yet (on a pty, all
// it has not read): what we wrote goes out whole, what came in unread is dropped.
bool DrvRs232::FlushLine() { return port_.Drain() && port_.DropInput(); }

int DrvRs232::Read(uint8_t* buffer, uint32_t size, uint32_t timeout) {
  std::lock_guard lock(io_);
  if (!port_.IsOpen()) return RS232ERR_NOT_OPEN;
  if (buffer == nullptr || size == 0) return RS232ERR_BAD_PARAMETER;
  const platform::SerialTimeouts saved = port_.Timeouts();
  const bool override = timeout != 0 && port_.InputQueued() == 0;
  if (override) {
    platform::SerialTimeouts once = saved;
    once.readTotalConstant = timeout;
    port_.SetTimeouts(once);
  }
  platform::SerialStatus status;
  port_.Read(buffer, size, &status);
  if (override) port_.SetTimeouts(saved);
  return FromStatus(status, RS232ERR_TIMEOUT);
}

int DrvRs232::Write(const uint8_t* bytes, uint32_t size) { return Write(bytes, size, nullptr); }

int DrvRs232::Write(const uint8_t* bytes, uint32_t size, uint32_t* written) {
  if (written != nullptr) *written = 0;
  std::lock_guard lock(io_);
  if (!port_.IsOpen()) return RS232ERR_NOT_OPEN;
  if (bytes == nullptr || size == 0) return RS232ERR_BAD_PARAMETER;
  platform::SerialStatus status;
  const size_t done = port_.Write(bytes, size, &status);
  if (written != nullptr) *written = static_cast<uint32_t>(done);
  int result = FromStatus(status, RS232ERR_WRITE_SHORT);
#ifdef KPT_LOADER_COPY
  if (result == TLRS232_OK && !port_.Drain()) result = RS232ERR_ERROR;  // the loader's copy flushes every write
#endif
  if (result != TLRS232_OK)
    trace_.Line("drv_rs232 : RS232_Write : %d of %u bytes : %d", static_cast<int>(done), size, result);
  return result;
}

int DrvRs232::GetConfig() {
  std::lock_guard lock(io_);
  if (!port_.IsOpen()) return RS232ERR_NOT_OPEN;
  // The line settings stand where the device control block was; the input queue for the line
  // status; the time-outs as they are.
  const std::string line = port_.LineSettings();
  if (line.empty()) return RS232ERR_ERROR;
  const platform::SerialTimeouts t = port_.Timeouts();
  const size_t queued = port_.InputQueued();
  std::string dump = "DCB en vrac\r\n" + Hex(line.data(), line.size()) + "DCB:\r\n" + Field("BaudRate", baudRate_) +
                     Field("ByteSize", 8) + Field("Parity", 0) + Field("StopBits", 0) + Field("fOutX", 1) +
                     Field("fInX", 1) + Field("XonChar", 0x11) + Field("XoffChar", 0x13);
  dump += "COMSTAT en vrac\r\n" + Hex(&queued, sizeof queued) + "COMSTAT:\r\n" + Field("cbInQue", queued);
  dump += "COMMTIMEOUTS en vrac\r\n" + Hex(&t, sizeof t) + "COMMTIMEOUTS:\r\n" +
          Field("ReadIntervalTimeout", t.readInterval) + Field("ReadTotalTimeoutMultiplier", t.readTotalMultiplier) +
          Field("ReadTotalTimeoutConstant", t.readTotalConstant) +
          Field("WriteTotalTimeoutMultiplier", t.writeTotalMultiplier) +
          Field("WriteTotalTimeoutConstant", t.writeTotalConstant);
  trace_.Dump(dump);
  return TLRS232_OK;
}

}  // namespace kpt_tlrs232
