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

// An 8-bit grey image object the SDK makes and its receiver owns: one block released with
// WX_FreeImageData, holding this header and, behind it, the rows (top row first, no gaps).
struct WX_Image {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;   // 8
  uint8_t palette[1024];  // 256 entries of blue, green, red and 0: entry i is grey i
  uint8_t* pixels;        // inside the same block
};

// The result of an asynchronous capture or of a take-current-image call, on the device's capture
// processing thread without any lock of the SDK held. The image (null when there is none) is a
// copy the receiver frees with WX_FreeImageData; without an image width and height are 0.
typedef void (*WX_CaptureCallback)(int32_t handle, int32_t code, WX_Image* image);
typedef void (*WX_CaptureDataCallback)(int32_t handle, int32_t code, uint8_t* image, int32_t width, int32_t height);
// Each preview frame of a running capture, code 0, as a new buffer the receiver frees with
// WX_FreeImageData.
typedef void (*WX_PreviewCallback)(int32_t handle, int32_t code, uint8_t* frame, int32_t width, int32_t height);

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

// Capture control. Out-pointers must not be null (-13). A time-out of 0 or less in
// WX_StartCapture is none; the blocking takes wait at least one 10 ms step.
WX_SDK_EXPORT int32_t WX_SetCaptureMode(int32_t handle, int32_t mode, int32_t sensitivity, uint8_t setLeds);
WX_SDK_EXPORT int32_t WX_GetCaptureMode(int32_t handle, int32_t* mode, int32_t* sensitivity);
WX_SDK_EXPORT int32_t WX_SetRollFingerOption(int32_t handle, int32_t direction, int32_t option, int32_t profile);
WX_SDK_EXPORT int32_t WX_GetRollFingerOption(int32_t handle, int32_t* direction, int32_t* option, int32_t* profile);
WX_SDK_EXPORT int32_t WX_GetImageSize(int32_t handle, int32_t* width, int32_t* height);
WX_SDK_EXPORT int32_t WX_StartCapture(int32_t handle, uint8_t autoCapture, int32_t timeoutMs);
WX_SDK_EXPORT int32_t WX_AbortCapture(int32_t handle);
WX_SDK_EXPORT int32_t WX_RegisterCaptureCallback(int32_t handle, WX_CaptureCallback callback);
WX_SDK_EXPORT int32_t WX_RegisterCaptureDataCallback(int32_t handle, WX_CaptureDataCallback callback);
WX_SDK_EXPORT int32_t WX_RegisterPreviewCallback(int32_t handle, WX_PreviewCallback callback);
WX_SDK_EXPORT int32_t WX_TakeImage(int32_t handle, int32_t timeoutMs, WX_Image** image);
WX_SDK_EXPORT int32_t WX_TakeImageData(int32_t handle, int32_t timeoutMs, uint8_t** image, int32_t* width,
                                       int32_t* height);
WX_SDK_EXPORT int32_t WX_TakeImageEx(int32_t handle, int32_t timeoutMs, int32_t finger, uint8_t useLeds,
                                     WX_Image** image);
WX_SDK_EXPORT int32_t WX_TakeImageDataEx(int32_t handle, int32_t timeoutMs, int32_t finger, uint8_t useLeds,
                                         uint8_t** image, int32_t* width, int32_t* height);
WX_SDK_EXPORT int32_t WX_TakeCurrentImage(int32_t handle, int32_t timeoutMs, WX_Image** image);
WX_SDK_EXPORT int32_t WX_TakeCurrentImageData(int32_t handle, int32_t timeoutMs, uint8_t** image, int32_t* width,
                                              int32_t* height);
WX_SDK_EXPORT int32_t WX_TakeCurrentImageEx(int32_t handle, int32_t timeoutMs, int32_t finger, uint8_t useLeds,
                                            WX_Image** image);
WX_SDK_EXPORT int32_t WX_TakeCurrentImageDataEx(int32_t handle, int32_t timeoutMs, int32_t finger, uint8_t useLeds,
                                                uint8_t** image, int32_t* width, int32_t* height);
WX_SDK_EXPORT int32_t WX_Calibrate(int32_t handle);
WX_SDK_EXPORT int32_t WX_SetAutomaticCalibrate(int32_t handle, uint8_t on);
WX_SDK_EXPORT int32_t WX_GetAutomaticCalibrate(int32_t handle, uint8_t* on);
WX_SDK_EXPORT int32_t WX_SetAutomaticContrast(int32_t handle, uint8_t on);
WX_SDK_EXPORT int32_t WX_GetAutomaticContrast(int32_t handle, uint8_t* on);
// Levels 0 to 40; others are refused with -13.
WX_SDK_EXPORT int32_t WX_SetManualContrast(int32_t handle, int32_t level);
WX_SDK_EXPORT int32_t WX_GetManualContrast(int32_t handle, int32_t* level);
WX_SDK_EXPORT int32_t WX_SetAdvancedContrastEnhancement(int32_t handle, uint8_t on);
WX_SDK_EXPORT int32_t WX_GetAdvancedContrastEnhancement(int32_t handle, uint8_t* on);
WX_SDK_EXPORT int32_t WX_SetPostProcessing(int32_t handle, uint8_t contrastEnhancement, uint8_t noiseReduction);
WX_SDK_EXPORT int32_t WX_GetPostProcessing(int32_t handle, uint8_t* contrastEnhancement, uint8_t* noiseReduction);
WX_SDK_EXPORT int32_t WX_SetPostProcessingEx(int32_t handle, uint8_t contrastEnhancement, uint8_t noiseReduction,
                                             int32_t level);
WX_SDK_EXPORT int32_t WX_GetPostProcessingEx(int32_t handle, uint8_t* contrastEnhancement, uint8_t* noiseReduction,
                                             int32_t* level);
// Type 50 only; levels 0 (off) to 6, others are refused with -13.
WX_SDK_EXPORT int32_t WX_SetLFDLevel(int32_t handle, int32_t level);
WX_SDK_EXPORT int32_t WX_GetLFDLevel(int32_t handle, int32_t* level);
WX_SDK_EXPORT int32_t WX_SelfTest(int32_t handle, int32_t kind);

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
