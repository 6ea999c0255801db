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

// --- segmentation, quality and sequence check ---
// One record per finger found: 14 int32, 56 bytes. Corners are slap pixels, multiples of 4 that
// may lie outside the image; words 11..13 carry no data.
struct WX_SegmentInfo {
  int32_t fingerCode;                                            // 1..10, 0 when not known
  int32_t topLeftX, topLeftY, topRightX, topRightY;              // fingertip side
  int32_t bottomLeftX, bottomLeftY, bottomRightX, bottomRightY;  // joint side
  int32_t qualityClass;                                          // 1 (best) .. 5, 0 cut by the edge
  int32_t rotationAngle;                                         // degrees -45..45, 0 upright
  int32_t reserved[3];
};
static_assert(sizeof(WX_SegmentInfo) == 56);

// Slap types: 1 left four, 2 right four, 3 four of either hand, 4 two thumbs, 5 two fingers, 6 one
// finger. Every array and finger image handed out is released on its own with WX_FreeImageData.
WX_SDK_EXPORT int32_t WX_Segment(const uint8_t* image, int32_t width, int32_t height, int32_t slapType, int32_t* count,
                                 WX_SegmentInfo** records, uint8_t*** images, int32_t** widths, int32_t** heights);
// Writes finger i as the bitmap "<prefix>_<ii>.bmp"; the records stay with the caller.
WX_SDK_EXPORT int32_t WX_SegmentImages(const uint8_t* image, int32_t width, int32_t height, int32_t slapType,
                                       int32_t* count, WX_SegmentInfo** records, const char* prefix);
// A blocking take (WX_TakeImageData, WX_TakeCurrentImageData) whose image is then segmented; the
// captured image stays with the caller whatever the segmentation gives.
WX_SDK_EXPORT int32_t WX_TakeImageDataSegment(int32_t handle, int32_t timeoutMs, uint8_t** image, int32_t* width,
                                              int32_t* height, int32_t* captureResult, int32_t slapType, int32_t* count,
                                              WX_SegmentInfo** records, uint8_t*** images, int32_t** widths,
                                              int32_t** heights);
WX_SDK_EXPORT int32_t WX_TakeCurrentImageDataSegment(int32_t handle, int32_t timeoutMs, uint8_t** image, int32_t* width,
                                                     int32_t* height, int32_t* captureResult, int32_t slapType,
                                                     int32_t* count, WX_SegmentInfo** records, uint8_t*** images,
                                                     int32_t** widths, int32_t** heights);
WX_SDK_EXPORT int32_t WX_SetSegRotateOption(uint8_t rotate);
WX_SDK_EXPORT int32_t WX_GetQualityScore(const uint8_t* image, int32_t width, int32_t height, int32_t* quality);
// fingerCodes[i] receives the finger code of the segmented finger that image i matches, or 0.
WX_SDK_EXPORT int32_t WX_SequenceCheck(int32_t count, uint8_t** images, int32_t* widths, int32_t* heights,
                                       uint8_t* slapImage, int32_t slapWidth, int32_t slapHeight, int32_t slapType,
                                       int32_t* fingerCodes, int32_t securityLevel);
// --- end segmentation, quality and sequence check ---

// --- preview window and overlays ---
// The window a preview is shown in: an X window id of the caller's display ($DISPLAY). With 0
// the preview is kept in memory only.
typedef unsigned long WX_Window;

// Overlay records: coordinates are pixels of the preview, colours 0x00BBGGRR; the SDK copies the
// whole record, and its last 64 bytes are not drawn from. Texts and font names end at their
// first zero byte or at the end of their field.
struct WX_OverlayText {
  int32_t x, y;
  int32_t alignment;  // 0 anchor at the top left, 2 at the top right, any other value top centre
  char text[128];
  int32_t fontHeight;
  char fontName[32];
  int32_t colour;
  uint8_t reserved[64];
};
static_assert(sizeof(WX_OverlayText) == 244);

struct WX_OverlayCross {
  int32_t x, y;
  int32_t halfWidth, halfHeight;
  int32_t colour;
  int32_t penWidth;
  uint8_t reserved[64];
};
static_assert(sizeof(WX_OverlayCross) == 88);

struct WX_OverlayLine {
  int32_t x1, y1, x2, y2;
  int32_t colour;
  int32_t penWidth;
  uint8_t reserved[64];
};
static_assert(sizeof(WX_OverlayLine) == 88);

struct WX_OverlayQuadrangle {
  int32_t x1, y1, x2, y2, x3, y3, x4, y4;
  int32_t colour;
  int32_t penWidth;
  uint8_t reserved[64];
};
static_assert(sizeof(WX_OverlayQuadrangle) == 104);

// The preview at left, top, right, bottom of `parent`'s client area; the last argument is ignored.
WX_SDK_EXPORT int32_t WX_SetViewWindow(int32_t handle, WX_Window parent, int32_t left, int32_t top, int32_t right,
                                       int32_t bottom, uint8_t flag);
// The same with the rectangle as left, top, right, bottom.
WX_SDK_EXPORT int32_t WX_SetViewWindow2(int32_t handle, WX_Window parent, const int32_t* rect, uint8_t flag);
WX_SDK_EXPORT int32_t WX_StopViewWindow(int32_t handle);
// Up to 16 overlays for all devices together; an overlay is drawn only once shown.
WX_SDK_EXPORT int32_t WX_AddOverlayText(int32_t handle, const WX_OverlayText* text, int32_t* overlayHandle);
WX_SDK_EXPORT int32_t WX_AddOverlayCross(int32_t handle, const WX_OverlayCross* cross, int32_t* overlayHandle);
WX_SDK_EXPORT int32_t WX_AddOverlayLine(int32_t handle, const WX_OverlayLine* line, int32_t* overlayHandle);
WX_SDK_EXPORT int32_t WX_AddOverlayQuadrangle(int32_t handle, const WX_OverlayQuadrangle* quadrangle,
                                              int32_t* overlayHandle);
WX_SDK_EXPORT int32_t WX_ShowOverlay(int32_t overlayHandle, uint8_t show);
WX_SDK_EXPORT int32_t WX_ShowAllOverlay(int32_t handle, uint8_t show);
WX_SDK_EXPORT int32_t WX_RemoveOverlay(int32_t overlayHandle);
WX_SDK_EXPORT int32_t WX_RemoveAllOverlay(int32_t handle);
// --- end preview window and overlays ---

}  // extern "C"
