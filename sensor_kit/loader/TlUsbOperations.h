#pragma once
// The operation table of the USB transport client and the operations of its server mode, for
// the client's own use (TlUsbClient.cpp picks the mode).

#include <cstdint>

#include "sensor_kit/loader/UsbDeviceRecord.h"

namespace kpt_loader {

enum TlUsbMode : int { kNotStarted = 0, kServerMode = 1, kDirectMode = 2 };

struct TlUsbOperationTable {
  int (*openEx)(void**, const char*, uint32_t, const char*);
  int (*writeFrame)(void*, uint32_t, const uint8_t*, uint32_t);
  int (*readFrame)(void*, uint32_t, uint8_t**, uint32_t*);
  int (*close)(void**);
  int (*enumDevices)(UsbDeviceRecord**, uint32_t*);
  int (*serverInfos)(int32_t, int32_t, char**, uint32_t*);
  int (*lock)(void*, uint32_t);
  int (*unLock)(void*);
  int (*waitForReboot)(void*, uint32_t, const uint8_t*, uint32_t, uint32_t);
  int mode;
};

// The releases, the same in both modes; they never start the client.
int FreeFrame(void* handle, uint8_t** frame);
int ReleaseDeviceList(UsbDeviceRecord** list, uint32_t count);
int FreeServerInfos(char** text);

// The server-mode table; ServerModeInfos is its TlUsb_ServerInfos, the start-up probe.
TlUsbOperationTable ServerModeOperations();
int ServerModeInfos(int32_t first, int32_t second, char** text, uint32_t* length);

}  // namespace kpt_loader
