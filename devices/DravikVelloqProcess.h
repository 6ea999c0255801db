// What the units of TDravikVelloq share: the entries of the loaded SDK, bound by name with the
// SDK's ordinals kept as their map, and the process-wide state that the SDK's callbacks reach.
// Internal to the component.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "devices/TDravikVelloq.h"
#include "scanner_sdk/SdkCodes.h"
#include "scanner_sdk/WX_SDK.h"

namespace devices {
namespace dravik_velloq {

// The 29 entries the component uses.
struct Entries {
  decltype(&WX_InitSDK) InitSDK = nullptr;
  decltype(&WX_InitDevice) InitDevice = nullptr;
  decltype(&WX_ExitDevice) ExitDevice = nullptr;
  decltype(&WX_ExitAllDevices) ExitAllDevices = nullptr;
  decltype(&WX_GetDeviceInfo) GetDeviceInfo = nullptr;
  decltype(&WX_SetCaptureMode) SetCaptureMode = nullptr;
  decltype(&WX_StartCapture) StartCapture = nullptr;
  decltype(&WX_AbortCapture) AbortCapture = nullptr;
  decltype(&WX_RegisterCaptureDataCallback) RegisterCaptureDataCallback = nullptr;
  decltype(&WX_RegisterPreviewCallback) RegisterPreviewCallback = nullptr;
  decltype(&WX_TakeImageData) TakeImageData = nullptr;
  decltype(&WX_TakeCurrentImageData) TakeCurrentImageData = nullptr;
  decltype(&WX_Segment) Segment = nullptr;
  decltype(&WX_Calibrate) Calibrate = nullptr;
  decltype(&WX_SetAutomaticCalibrate) SetAutomaticCalibrate = nullptr;
  decltype(&WX_SetAdvancedContrastEnhancement) SetAdvancedContrastEnhancement = nullptr;
  decltype(&WX_SetViewWindow) SetViewWindow = nullptr;
  decltype(&WX_StopViewWindow) StopViewWindow = nullptr;
  decltype(&WX_AddOverlayQuadrangle) AddOverlayQuadrangle = nullptr;
  decltype(&WX_ShowAllOverlay) ShowAllOverlay = nullptr;
  decltype(&WX_RemoveAllOverlay) RemoveAllOverlay = nullptr;
  decltype(&WX_SetActiveKey) SetActiveKey = nullptr;
  decltype(&WX_RegisterKeypadCallback) RegisterKeypadCallback = nullptr;
  decltype(&WX_SetFingerLED) SetFingerLED = nullptr;
  decltype(&WX_SetModeLED) SetModeLED = nullptr;
  decltype(&WX_SetStatusLED) SetStatusLED = nullptr;
  decltype(&WX_FreeImageData) FreeImageData = nullptr;
  decltype(&WX_SetLFDLevel) SetLFDLevel = nullptr;
  decltype(&WX_GetLFDLevel) GetLFDLevel = nullptr;
};

// The SDK's ordinal of each entry beside its name.
struct EntryName {
  int ordinal;
  const char* name;
};
inline constexpr int kEntryCount = 29;
extern const EntryName kEntryNames[kEntryCount];

struct Process {
  // Set while the SDK is bound; the library stays mapped once loaded (its threads may outlive a
  // call).
  void* library = nullptr;
  Entries entries;
  TDravikVelloq* receiver = nullptr;
  std::atomic<bool> initialised{false};
  std::atomic<std::int32_t> currentHandle{0};
  // The scanner of the running capture, which a forced capture ends.
  std::atomic<std::int32_t> captureHandle{0};
  // The SDK said the connected scanner has left the bus (unplugged); a new connection clears it.
  std::atomic<bool> scannerGone{false};

  // The capture state: written by the capture-data callback, read by the waiting method after it
  // has seen `captureRunning` cleared.
  std::atomic<bool> captureRunning{false};
  std::atomic<int> lastCaptureCode{0};
  std::atomic<bool> ownCode{false};
  std::atomic<std::int32_t> slapType{6};
  std::atomic<int> guidanceCounter{0};
  std::atomic<std::uint32_t> rawWidth{0};
  std::atomic<std::uint32_t> rawHeight{0};
  std::atomic<std::int32_t> rawSize{0};
  int fingersSegmented = 0;

  std::mutex textLock;
  std::string lastText;

  std::string slapBitmapPath;
  std::string segmentPrefix;
  std::string savePrefix;
  // The working files written since the last clean-up.
  std::mutex filesLock;
  std::vector<std::string> workingFiles;
};

Process& Shared();

void SetLastText(const std::string& text);
// The message of the exception being handled.
std::string ExceptionText(std::exception_ptr error);
// Remembers a working file for the next clean-up.
void AddWorkingFile(const std::string& path);

// The segmentation's outputs, each released with the SDK's allocator when the holder goes.
struct SegmentOutputs {
  explicit SegmentOutputs(const Entries& sdk) : free(sdk.FreeImageData) {}
  ~SegmentOutputs() {
    if (images != nullptr) {
      for (std::int32_t i = 0; i < count; ++i) free(images[i]);
    }
    free(images);
    free(records);
    free(widths);
    free(heights);
  }
  SegmentOutputs(const SegmentOutputs&) = delete;
  SegmentOutputs& operator=(const SegmentOutputs&) = delete;
  // Releases finger image i before the others.
  void freeImage(std::int32_t i) {
    free(images[i]);
    images[i] = nullptr;
  }
  // All arrays there for `count` fingers.
  bool complete() const {
    return count > 0 && records != nullptr && images != nullptr && widths != nullptr && heights != nullptr;
  }

  decltype(&WX_FreeImageData) free;
  std::int32_t count = 0;
  WX_SegmentInfo* records = nullptr;
  std::uint8_t** images = nullptr;
  std::int32_t* widths = nullptr;
  std::int32_t* heights = nullptr;
};

// The SDK's callbacks, reaching the component through the process-wide receiver.
void VelloqCaptureDataCallback(std::int32_t handle, std::int32_t code, std::uint8_t* image, std::int32_t width,
                               std::int32_t height);
void VelloqVerificationCaptureDataCallback(std::int32_t handle, std::int32_t code, std::uint8_t* image,
                                           std::int32_t width, std::int32_t height);
void VelloqPreviewCallback(std::int32_t handle, std::int32_t code, std::uint8_t* frame, std::int32_t width,
                           std::int32_t height);
void VelloqKeypadCallback(std::int32_t handle, std::uint32_t keys);

// The guidance text of a one-finger segment of a preview frame: its first corner and size; the
// counter is reset or counted on.
const char* Guidance(std::int32_t x1, std::int32_t y1, std::int32_t width, std::int32_t height, int& counter);

struct CallbackAccess;

// The overlay outlining segment `record` on the preview, its corners divided by the factors.
WX_OverlayQuadrangle SegmentOutline(const WX_SegmentInfo& record, double xFactor, double yFactor);

}  // namespace dravik_velloq

template <class Body>
int TDravikVelloq::Guarded(bool needsInterface, Body body) {
  int code = kVelloqOk;
  try {
    if (needsInterface && !dravik_velloq::Shared().initialised) {
      code = kVelloqNotInitialised;
    } else {
      code = body();
    }
  } catch (...) {
    dravik_velloq::SetLastText(dravik_velloq::ExceptionText(std::current_exception()));
    code = kVelloqException;
  }
  SetMessageLabels(code);
  return code;
}

}  // namespace devices
