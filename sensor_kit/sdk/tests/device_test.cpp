// The SDK's device object through libLUMERI_SDK.so: the guard words, the closed object, the FFD
// level.

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "sensor_kit/sdk/C_LUMERI_Device.h"
#include "sensor_kit/sdk/SdkStatus.h"

namespace {

using lumeri_sdk::C_LUMERI_Database;
using lumeri_sdk::C_LUMERI_Device;
using lumeri_sdk::C_LUMERI_TemplateList;

// Every public method of an object that is not usable gives the code.
void ExpectEveryMethodGives(C_LUMERI_Device& device, int code) {
  uint32_t count = 0;
  const char* name = nullptr;
  const char* properties = nullptr;
  uint8_t* frame = nullptr;
  uint32_t size = 0;
  int32_t level = 0;
  char text[8];
  C_LUMERI_TemplateList list;
  C_LUMERI_Database database;
  lumeri_sdk::T_LUMERI_CALLBACK_IMAGE_STATUS image{};
  EXPECT_EQ(device.InitUsbDevicesNameEnum(&count), code);
  EXPECT_EQ(device.GetUsbDevicesNameEnum(0, name, properties), code);
  EXPECT_EQ(device.OpenUsbDevice("SIM0001", 0, nullptr), code);
  EXPECT_EQ(device.OpenDevice(1, 9600), code);
  EXPECT_EQ(device.OpenDevice(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), code);
  const uint8_t byte = 0;
  EXPECT_EQ(device.ComSend(0, &byte, 1), code);
  EXPECT_EQ(device.ComReceive(0, &frame, &size), code);
  EXPECT_EQ(device.CloseDevice(), code);
  EXPECT_EQ(device.GetDatabase(0, database), code);
  EXPECT_EQ(device.GetInternalError(), code);
  EXPECT_EQ(device.CopyDescriptors(text, text, text, sizeof text), code);
  EXPECT_EQ(device.Capture(1, 1, 0, 200, 1, 0, nullptr, nullptr, list), code);
  EXPECT_EQ(device.Verify(1, 5, list, 0, nullptr, nullptr), code);
  EXPECT_EQ(device.VerifyMatch(5, list, list), code);
  EXPECT_EQ(device.GetImage(1, 0, 0, nullptr, nullptr, &image), code);
  EXPECT_EQ(device.CancelLiveAcquisition(), code);
  EXPECT_EQ(device.Set_FFD_SecurityLevel(1), code);
  EXPECT_EQ(device.Get_FFD_SecurityLevel(&level), code);
  EXPECT_EQ(device.GetHandle(), nullptr);
}

TEST(DeviceObject, BrokenGuardsAndDestroyedObjectsAreRefused) {
  // The guards stand behind the table pointer and at the end, around the buffers and the block.
  for (const size_t guard : {sizeof(void*), sizeof(C_LUMERI_Device) - sizeof(void*)}) {
    C_LUMERI_Device device;
    ASSERT_EQ(device.Set_FFD_SecurityLevel(3), 0);
    auto* raw = reinterpret_cast<unsigned char*>(&device);
    int32_t kept = 0;
    std::memcpy(&kept, raw + guard, sizeof kept);
    const int32_t stray = kept + 1;
    std::memcpy(raw + guard, &stray, sizeof stray);
    ExpectEveryMethodGives(device, lumeri_sdk::kSdkCorrupted);
    std::memcpy(raw + guard, &kept, sizeof kept);
    int32_t level = 0;
    EXPECT_EQ(device.Get_FFD_SecurityLevel(&level), 0);
    EXPECT_EQ(level, 3);
  }
  alignas(C_LUMERI_Device) unsigned char storage[sizeof(C_LUMERI_Device)];
  auto* device = new (storage) C_LUMERI_Device;
  device->~C_LUMERI_Device();
  ExpectEveryMethodGives(*device, lumeri_sdk::kSdkDestroyed);
}

}  // namespace
