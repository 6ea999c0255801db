// The exports over the loader's USB transport client.

#include "stand_ins/KPT_TlUsb.h"

#include "sensor_kit/loader/TlUsbClient.h"
#include "sensor_kit/loader/TlUsbCodes.h"

extern "C" {

int TlUsb_OpenEx(void** handle, const char* name, uint32_t parameter, const char* kind) {
  return kpt_loader::TlUsb_OpenEx(handle, name, parameter, kind);
}

int TlUsb_WriteFrame(void* handle, uint32_t timeout, const uint8_t* frame, uint32_t length) {
  return kpt_loader::TlUsb_WriteFrame(handle, timeout, frame, length);
}

int TlUsb_ReadFrame(void* handle, uint32_t timeout, uint8_t** frame, uint32_t* length) {
  const int result = kpt_loader::TlUsb_ReadFrame(handle, timeout, frame, length);
  return result == kpt_loader::kTlUsbTimeout ? TLUSB_TIMEOUT : result;
}

int TlUsb_ReadFrameReleaseEx(void* handle, uint8_t** frame) {
  return kpt_loader::TlUsb_ReadFrameReleaseEx(handle, frame);
}

int TlUsb_Close(void** handle) { return kpt_loader::TlUsb_Close(handle); }

int TlUsb_EnumDevices(UsbDeviceRecord** list, uint32_t* count) { return kpt_loader::TlUsb_EnumDevices(list, count); }

int TlUsb_ReleaseEnumDevices(UsbDeviceRecord** list, uint32_t count) {
  return kpt_loader::TlUsb_ReleaseEnumDevices(list, count);
}

int TlUsb_ServerInfos(int32_t first, int32_t second, char** text, uint32_t* length) {
  return kpt_loader::TlUsb_ServerInfos(first, second, text, length);
}

int TlUsb_ServerInfosRelease(char** text) { return kpt_loader::TlUsb_ServerInfosRelease(text); }

int TlUsb_Lock(void* handle, uint32_t timeout) { return kpt_loader::TlUsb_Lock(handle, timeout); }

int TlUsb_UnLock(void* handle) { return kpt_loader::TlUsb_UnLock(handle); }

int TlUsb_WaitForReboot(void* handle, uint32_t timeout, const uint8_t* frame, uint32_t length, uint32_t rebootTimeout) {
  return kpt_loader::TlUsb_WaitForReboot(handle, timeout, frame, length, rebootTimeout);
}

int TlUsb_Shutdown(void) { return kpt_loader::TlUsb_Shutdown(); }

}  // extern "C"
