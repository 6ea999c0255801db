#pragma once
// The exported functions of libWX_SDK.so and the records they fill. All return a public code of
// SdkCodes.h, except WX_FreeImageData. Booleans travel as one byte (0 false).

#include <cstdint>

#define WX_SDK_EXPORT __attribute__((visibility("default")))

extern "C" {

// 68 bytes: the device type, then four texts of 16 bytes, each ending at its first zero byte.
struct WX_DeviceInfo {
  int32_t deviceType;
  char modelName[16];
  char serialNumber[16];
  char hardwareVersion[16];
  char firmwareVersion[16];
};
static_assert(sizeof(WX_DeviceInfo) == 68);

struct WX_SDKInfo {
  char name[16];
  char version[16];
  char buildDate[16];
};
static_assert(sizeof(WX_SDKInfo) == 48);

// Called on the device's keypad thread with the pressed keys masked by the active keys.
typedef void (*WX_KeypadCallback)(int32_t handle, uint32_t keys);

WX_SDK_EXPORT int32_t WX_InitSDK(int32_t config, int32_t option, int32_t* count);
WX_SDK_EXPORT int32_t WX_InitDevice(int32_t index, int32_t* handle);
WX_SDK_EXPORT int32_t WX_ExitDevice(int32_t handle);
WX_SDK_EXPORT int32_t WX_ExitAllDevices();
WX_SDK_EXPORT int32_t WX_GetDeviceInfo(int32_t handle, WX_DeviceInfo* info);
WX_SDK_EXPORT int32_t WX_UpgradeFirmware(int32_t handle, uint8_t* data, int32_t length);
WX_SDK_EXPORT int32_t WX_GetSDKInfo(WX_SDKInfo* info);
// The text of `code` into `text`, at most `size` bytes with the terminating zero.
WX_SDK_EXPORT int32_t WX_GetErrString(int32_t code, char* text, int32_t size);
WX_SDK_EXPORT void WX_FreeImageData(void* data);
WX_SDK_EXPORT int32_t WX_SaveBitmap(const uint8_t* image, int32_t width, int32_t height, const char* fileName);
// `out` holds `size` bytes; the bitmap needs 1078 + stride x height of them.
WX_SDK_EXPORT int32_t WX_SaveBitmapMem(const uint8_t* image, int32_t width, int32_t height, uint8_t* out, int32_t size);

WX_SDK_EXPORT int32_t WX_SetActiveKey(int32_t handle, uint32_t mask);
WX_SDK_EXPORT int32_t WX_GetKeyStatus(int32_t handle, uint32_t* keys);
WX_SDK_EXPORT int32_t WX_RegisterKeypadCallback(int32_t handle, WX_KeypadCallback callback);
WX_SDK_EXPORT int32_t WX_Beep(int32_t handle, int32_t kind);
WX_SDK_EXPORT int32_t WX_SetCaptureBeep(int32_t handle, int32_t first, int32_t second, int32_t third);
WX_SDK_EXPORT int32_t WX_SetFingerLED(int32_t handle, int32_t selector, int32_t colour);
WX_SDK_EXPORT int32_t WX_SetModeLED(int32_t handle, int32_t selector, uint8_t on);
WX_SDK_EXPORT int32_t WX_SetStatusLED(int32_t handle, int32_t colour);
WX_SDK_EXPORT int32_t WX_PlayWav(int32_t handle, const char* fileName);
WX_SDK_EXPORT int32_t WX_DisplayLCD(int32_t handle, const uint8_t* data, int32_t size, int32_t x, int32_t y,
                                    int32_t width, int32_t height);
WX_SDK_EXPORT int32_t WX_MakeLCDData(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int32_t width,
                                     int32_t height, uint8_t** out);
WX_SDK_EXPORT int32_t WX_ResetLCD(int32_t handle);

}  // extern "C"
