#pragma once
// The loader's USB transport client: the twelve operations that carry whole ILV frames to USB
// sensors, behind an operation table chosen once, at the first operation. This build has direct
// mode: when a USB server answers (UsbServerChannel.h) every operation is a request to it, else the
// sensors are reached directly on their virtual serial ports (DirectDeviceManager.h).
//
// Time-outs are device milliseconds; a read that times out gives -553.

#include <cstdint>

#include "sensor_kit/loader/UsbDeviceRecord.h"

namespace kpt_loader {

inline constexpr char kServerNotRunning[] = "SERVER NOT RUNNING";

int TlUsb_Startup();
// Starts in direct mode without asking for a server (the server itself); -402 when the client
// already runs in server mode.
int TlUsb_StartupDirect();
int TlUsb_Shutdown();
// 0 not started, 1 server mode, 2 direct mode.
int TlUsb_Mode();

// Opens the sensor whose USB serial number (or reported identifier) is the name; the parameter
// and the kind are not used.
int TlUsb_OpenEx(void** handle, const char* name, uint32_t parameter, const char* kind);
int TlUsb_WriteFrame(void* handle, uint32_t timeout, const uint8_t* frame, uint32_t length);
// A new heap frame; release it with TlUsb_ReadFrameReleaseEx.
int TlUsb_ReadFrame(void* handle, uint32_t timeout, uint8_t** frame, uint32_t* length);
int TlUsb_ReadFrameReleaseEx(void* handle, uint8_t** frame);
int TlUsb_Close(void** handle);
int TlUsb_EnumDevices(UsbDeviceRecord** list, uint32_t* count);
int TlUsb_ReleaseEnumDevices(UsbDeviceRecord** list, uint32_t count);
int TlUsb_ServerInfos(int32_t first, int32_t second, char** text, uint32_t* length);
int TlUsb_ServerInfosRelease(char** text);
int TlUsb_Lock(void* handle, uint32_t timeout);
int TlUsb_UnLock(void* handle);
// Sends the frame that restarts the sensor, waits until the same sensor is back (each of its
// going and coming within the reboot time-out) and reopens the handle on it.
int TlUsb_WaitForReboot(void* handle, uint32_t timeout, const uint8_t* frame, uint32_t length, uint32_t rebootTimeout);

}  // namespace kpt_loader
