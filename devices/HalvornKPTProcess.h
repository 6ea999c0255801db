// What the units of THalvornKPT share: the entries of the loaded interface library and the
// process-wide capture state that the sensor callback fills. Internal to the component.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sensor_kit/interface/LumeriSDKInterface.h"

namespace devices {

class THalvornKPT;

namespace halvorn_kpt {

inline constexpr std::size_t kTemplateSlotBytes = 512;

struct Entries {
  decltype(&new_CLUMERI_device_class) create = nullptr;
  decltype(&delete_CLUMERI_device_class) destroy = nullptr;
  decltype(&CLUMERI_InitUsbDevicesNameEnum) initNames = nullptr;
  decltype(&CLUMERI_GetUSBDeviceNames) names = nullptr;
  decltype(&CLUMERI_OpenDevice) open = nullptr;
  decltype(&CLUMERI_CloseDevice) close = nullptr;
  decltype(&CLUMERI_GetDeviceDescriptors) descriptors = nullptr;
  decltype(&CLUMERI_Capture) capture = nullptr;
  decltype(&CLUMERI_Verify) verify = nullptr;
  decltype(&CLUMERI_VerifyMatch) verifyMatch = nullptr;
  decltype(&CLUMERI_CancelLiveAcquisition) cancel = nullptr;
  decltype(&CLUMERI_GetErrorMessage) message = nullptr;
  decltype(&CLUMERI_GetVersion) version = nullptr;
};

// One finger's last final image; the buffer is kept for reuse when the sizes go to 0.
struct ImageSlot {
  std::vector<std::uint8_t> pixels;
  unsigned width = 0;
  unsigned height = 0;
};

struct TemplateSlot {
  std::uint8_t type = 0;
  std::uint32_t length = 0;
  std::array<std::uint8_t, kTemplateSlotBytes> data{};
};

struct Process {
  void* library = nullptr;
  Entries entries;
  bool present = false;  // the library and all its entries are there
  THalvornKPT* receiver = nullptr;
  // A capture or verification runs beside the main thread's event loop: the callback hands its
  // messages over to that thread.
  bool handingOver = false;
  short fingerNumber = 0;
  short acquisitionNumber = 0;
  short numberOfAcquisitions = 99;
  std::array<ImageSlot, 2> images;
  std::array<TemplateSlot, 2> templates;

  // No image final until a progress message makes the two numbers equal; no image held.
  void ResetCapture() {
    acquisitionNumber = 0;
    numberOfAcquisitions = 99;
    for (ImageSlot& slot : images) slot.width = slot.height = 0;
  }
};

Process& Shared();

}  // namespace halvorn_kpt
}  // namespace devices
