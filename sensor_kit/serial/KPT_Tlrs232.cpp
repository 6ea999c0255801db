// The exports over one process-wide port, protocol and trace.

#include "sensor_kit/serial/KPT_Tlrs232.h"

#include <atomic>
#include <new>
#include <string>

#include "platform/DeviceClock.h"
#include "sensor_kit/serial/Rs232Trace.h"
#include "sensor_kit/serial/TL_RS232.h"
#include "sensor_kit/serial/drv_rs232.h"

namespace kpt_tlrs232 {
namespace {

// The handle callers hold: one token for the one port, so a handle dropped by a caller that
// opens again is not lost memory.
struct Token {
  uint32_t marker = 0x52533233;
};

struct Layer {
  Token token;
  Rs232Trace trace;
  DrvRs232 driver{trace};
  TlRs232 protocol{driver, trace};
  std::atomic<bool> initialised{false};
};

Layer& TheLayer() {
  static Layer* layer = new Layer;  // lives to the end of the process, as the library's globals did
  return *layer;
}

// The trace file takes the port's short name ("COM3" of "\\.\COM3").
std::string ShortName(const char* portName) {
  std::string name = portName != nullptr ? portName : "";
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  return name;
}

// The settling pause around a change of the line.
void Pause(int64_t ms) {
  const platform::DeviceClock& clock = platform::processDeviceClock();
  clock.sleepUntil(clock.deadlineAfterMs(ms));
}

}  // namespace
}  // namespace kpt_tlrs232

using kpt_tlrs232::Pause;
using kpt_tlrs232::TheLayer;

extern "C" {

int TLRS232_Initialize(void** handle, const char* portName, uint32_t baudRate) {
  auto& layer = TheLayer();
  if (layer.initialised) {
    void* none = nullptr;
    TLRS232_Close(&none);
  }
  layer.trace.Open(kpt_tlrs232::ShortName(portName));
  layer.trace.Banner("Initialize ***********************************************************");
  const int result = layer.driver.Initialize(portName, baudRate);
  if (result != TLRS232_OK) return result;
  layer.protocol.ForgetTakenPackets();
  layer.initialised = true;
  if (handle != nullptr) *handle = &layer.token;
  return TLRS232_OK;
}

int TLRS232_OpenEx(void** handle, const char* portName, uint32_t baudRate) {
  return TLRS232_Initialize(handle, portName, baudRate);
}

int TLRS232_IsInitialize(void) { return TheLayer().driver.IsOpen() ? 1 : 0; }

int TLRS232_SetBaudRate(void* handle, uint32_t baudRate) {
  auto& layer = TheLayer();
  if (!layer.initialised) return TLRS232_ERR_NOT_INIT;
  Pause(100);
  return layer.driver.SetBaudRate(baudRate);
}

int TLRS232_Close(void** handle) {
  auto& layer = TheLayer();
  if (!layer.initialised) return TLRS232_OK;
  Pause(100);
  layer.driver.Close();
  layer.trace.Banner("Close ***********************************************************");
  layer.trace.Close();
  layer.initialised = false;
  if (handle != nullptr) *handle = nullptr;
  return TLRS232_OK;
}

int TLRS232_Send(void* handle, const uint8_t* bytes, uint32_t size) {
  auto& layer = TheLayer();
  if (!layer.initialised) return TLRS232_ERR_NOT_INIT;
  if (bytes == nullptr || size == 0) return RS232ERR_BAD_PARAMETER;
  return layer.protocol.Send(bytes, size);
}

int TLRS232_SendEx(void* handle, uint32_t timeout, const uint8_t* bytes, uint32_t size) {
  return TLRS232_Send(handle, bytes, size);
}

int TLRS232_Receive(void* handle, uint8_t* buffer, uint32_t capacity, uint32_t* size, uint32_t timeout) {
  auto& layer = TheLayer();
  if (size != nullptr) *size = 0;
  if (!layer.initialised) return TLRS232_ERR_NOT_INIT;
  if (buffer == nullptr || capacity == 0 || size == nullptr) return RS232ERR_BAD_PARAMETER;
  return layer.protocol.Receive(buffer, capacity, size, timeout);
}

int TLRS232_ReceiveEx(void* handle, uint32_t timeout, uint8_t** buffer, uint32_t* size) {
  if (buffer == nullptr || size == nullptr) return RS232ERR_BAD_PARAMETER;
  *size = 0;
  *buffer = new (std::nothrow) uint8_t[TLRS232_RECEIVE_EX_CAPACITY];
  if (*buffer == nullptr) return RS232ERR_ERROR;
  return TLRS232_Receive(handle, *buffer, TLRS232_RECEIVE_EX_CAPACITY, size, timeout);
}

int TLRS232_ReceiveFreeEx(void* handle, uint8_t** buffer) {
  if (buffer != nullptr && *buffer != nullptr) {
    delete[] * buffer;
    *buffer = nullptr;
  }
  return TLRS232_OK;
}

int TLRS232_Break(void* handle, uint32_t ms) {
  auto& layer = TheLayer();
  if (!layer.initialised) return TLRS232_ERR_NOT_INIT;
  return layer.driver.Break(ms);
}

int TLRS232_Write(void* handle, const uint8_t* bytes, uint32_t size, uint32_t* written) {
  auto& layer = TheLayer();
  if (!layer.initialised) return TLRS232_ERR_NOT_INIT;
  return layer.driver.Write(bytes, size, written);
}

int TLRS232_Read(void* handle, uint8_t* buffer, uint32_t size, uint32_t timeout) {
  auto& layer = TheLayer();
  if (!layer.initialised) return TLRS232_ERR_NOT_INIT;
  return layer.driver.Read(buffer, size, timeout);
}

int TLRS232_GetConfig(void* handle) {
  auto& layer = TheLayer();
  if (!layer.initialised) return TLRS232_ERR_NOT_INIT;
  return layer.driver.GetConfig();
}

}  // extern "C"
