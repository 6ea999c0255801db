#pragma once
// Two simulated sensors attached by USB (SENSOR03 on COM3, SENSOR12 on COM12, composite) and a
// handle of the USB transport client, with frame helpers.

#include <gtest/gtest.h>

#include <vector>

#include "sensor_kit/loader/TlUsbClient.h"
#include "simulators/SensorSimulator.h"
#include "testing/HandMovedClock.h"
#include "testing/UsbSensorTree.h"

namespace loader_testing {

class UsbClientFixture : public ::testing::Test {
 protected:
  using Bytes = std::vector<uint8_t>;
  using SensorSimulator = simulators::SensorSimulator;

  void SetUp() override {
    ASSERT_TRUE(first_.PlugIn(tree_.Identity("1-1", "ttyACM0", "SENSOR03")));
    ASSERT_TRUE(second_.PlugIn(tree_.Identity("1-4", "ttyACM1", "SENSOR12", true)));
    first_.Start();
    second_.Start();
  }
  void TearDown() override {
    if (handle_ != nullptr) kpt_loader::TlUsb_Close(&handle_);
    kpt_loader::TlUsb_Shutdown();
  }

  int Write(const Bytes& frame, uint32_t timeout = 7000) {
    return kpt_loader::TlUsb_WriteFrame(handle_, timeout, frame.data(), static_cast<uint32_t>(frame.size()));
  }
  // The next frame on the handle; empty on failure (the code in *result).
  Bytes Read(int* result, uint32_t timeout = 7000) {
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    *result = kpt_loader::TlUsb_ReadFrame(handle_, timeout, &frame, &length);
    Bytes bytes = frame != nullptr ? Bytes(frame, frame + length) : Bytes();
    kpt_loader::TlUsb_ReadFrameReleaseEx(handle_, &frame);
    return bytes;
  }
  // The echo command's reply: status 0, then the payload.
  static Bytes EchoReply(Bytes payload) {
    payload.insert(payload.begin(), 0);
    return simulators::MakeIlvFrame(SensorSimulator::kEchoCommand, payload);
  }
  void Echo(const Bytes& payload) {
    ASSERT_EQ(Write(simulators::MakeIlvFrame(SensorSimulator::kEchoCommand, payload)), 0);
    int result = 0;
    EXPECT_EQ(Read(&result), EchoReply(payload));
    EXPECT_EQ(result, 0);
  }

  // The device list holds both sensors in order and is released.
  void ExpectBothSensorsListed() {
    UsbDeviceRecord* list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(kpt_loader::TlUsb_EnumDevices(&list, &count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(list[0].serialNumber, "SENSOR03");
    EXPECT_STREQ(list[0].portName, "COM3");
    EXPECT_STREQ(list[1].serialNumber, "SENSOR12");
    EXPECT_STREQ(list[1].portName, "COM12");
    kpt_loader::TlUsb_ReleaseEnumDevices(&list, count);
    EXPECT_EQ(list, nullptr);
  }

  qvtesting::HandMovedClock clock_;  // for the time-outs a test moves by hand
  qvtesting::UsbSensorTree tree_;
  SensorSimulator first_{SensorSimulator::Framing::Envelope}, second_{SensorSimulator::Framing::Envelope};
  void* handle_ = nullptr;
};

}  // namespace loader_testing
