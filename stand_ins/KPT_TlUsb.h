/* libKPT_TlUsb.so: the sensor's USB transport, twelve operations that carry whole ILV frames.
 * When the USB server (KPT_TlUsbServer, endpoint name QV_TLUSB_SERVER) answers at the first
 * operation, every operation is a request to it; else sensors are reached directly on their
 * virtual serial ports. A read that times out gives -10000. The device list is an array of
 * records whose second text is the name TlUsb_OpenEx takes and whose fourth is the port name. */
#ifndef KPT_TLUSB_H
#define KPT_TLUSB_H

#include <stdint.h>

#include "sensor_kit/loader/UsbDeviceRecord.h"

#define TLUSB_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The sensor went away: no device is behind the handle any more, or a wait on it was stopped by
 * its removal. The USB server went away: it ended during the exchange, or it does not run. A
 * read while a reply is awaited: the sensor's next frame came damaged (wrong length check or end
 * mark) and was dropped. */
enum {
  TLUSB_OK = 0,
  TLUSB_DAMAGED_END = -395,
  TLUSB_DAMAGED_LENGTH = -401,
  TLUSB_NO_DEVICE = -403,
  TLUSB_STOPPED = -415,
  TLUSB_SERVER_ENDED = -418,
  TLUSB_SERVER_NOT_RUNNING = -422,
  TLUSB_TIMEOUT = -10000
};

TLUSB_EXPORT int TlUsb_OpenEx(void** handle, const char* name, uint32_t parameter, const char* kind);
TLUSB_EXPORT int TlUsb_WriteFrame(void* handle, uint32_t timeout, const uint8_t* frame, uint32_t length);
TLUSB_EXPORT int TlUsb_ReadFrame(void* handle, uint32_t timeout, uint8_t** frame, uint32_t* length);
TLUSB_EXPORT int TlUsb_ReadFrameReleaseEx(void* handle, uint8_t** frame);
TLUSB_EXPORT int TlUsb_Close(void** handle);
TLUSB_EXPORT int TlUsb_EnumDevices(UsbDeviceRecord** list, uint32_t* count);
TLUSB_EXPORT int TlUsb_ReleaseEnumDevices(UsbDeviceRecord** list, uint32_t count);
/* The server's information; without a server, for (0, 0), "SERVER NOT RUNNING" and its length
 * with the terminator. */
TLUSB_EXPORT int TlUsb_ServerInfos(int32_t first, int32_t second, char** text, uint32_t* length);
TLUSB_EXPORT int TlUsb_ServerInfosRelease(char** text);
TLUSB_EXPORT int TlUsb_Lock(void* handle, uint32_t timeout);
TLUSB_EXPORT int TlUsb_UnLock(void* handle);
TLUSB_EXPORT int TlUsb_WaitForReboot(void* handle, uint32_t timeout, const uint8_t* frame, uint32_t length,
                                     uint32_t rebootTimeout);
/* Ends the client (at program end): its sensors are closed and its device list forgotten. */
TLUSB_EXPORT int TlUsb_Shutdown(void);

/* The twelve operations in the order a link binds them. */
typedef struct TlUsbOperations {
  int (*openEx)(void** handle, const char* name, uint32_t parameter, const char* kind);
  int (*writeFrame)(void* handle, uint32_t timeout, const uint8_t* frame, uint32_t length);
  int (*readFrame)(void* handle, uint32_t timeout, uint8_t** frame, uint32_t* length);
  int (*readFrameReleaseEx)(void* handle, uint8_t** frame);
  int (*close)(void** handle);
  int (*enumDevices)(UsbDeviceRecord** list, uint32_t* count);
  int (*releaseEnumDevices)(UsbDeviceRecord** list, uint32_t count);
  int (*serverInfos)(int32_t first, int32_t second, char** text, uint32_t* length);
  int (*serverInfosRelease)(char** text);
  int (*lock)(void* handle, uint32_t timeout);
  int (*unLock)(void* handle);
  int (*waitForReboot)(void* handle, uint32_t timeout, const uint8_t* frame, uint32_t length, uint32_t rebootTimeout);
} TlUsbOperations;

#ifdef __cplusplus
}
#endif

#endif
