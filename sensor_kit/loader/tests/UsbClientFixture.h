#pragma once
// Two simulated sensors attached by USB (SENSOR03 on COM3, SENSOR12 on COM12, composite) and a
// handle of the USB transport client, with frame helpers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensor_kit/loader/TlUsbClient.h"
#include "sensor_kit/loader/TlUsbCodes.h"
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

  // A reply that comes damaged is reported to its reader at once, with no frame; the next
  // exchange works.
  void ExpectDamagedReplyReported(SensorSimulator& sensor) {
    sensor.CorruptOutgoingPackets(1);
    ASSERT_EQ(Write(simulators::MakeIlvFrame(SensorSimulator::kEchoCommand, {5})), 0);
    int result = 0;
    EXPECT_TRUE(Read(&result).empty());
    EXPECT_EQ(result, kpt_loader::kTlUsbBadLength);
    Echo({6});
  }

  struct Listed {
    std::string serialNumber, portName;
  };
  // The device list holds these sensors in order and is released.
  void ExpectListed(const std::vector<Listed>& expected) {
    UsbDeviceRecord* list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(kpt_loader::TlUsb_EnumDevices(&list, &count), 0);
    std::vector<Listed> listed;
    for (uint32_t i = 0; i < count; ++i) listed.push_back({list[i].serialNumber, list[i].portName});
    kpt_loader::TlUsb_ReleaseEnumDevices(&list, count);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].serialNumber, expected[i].serialNumber) << i;
      EXPECT_EQ(listed[i].portName, expected[i].portName) << i;
    }
  }
  void ExpectBothSensorsListed() { ExpectListed({{"SENSOR03", "COM3"}, {"SENSOR12", "COM12"}}); }

  qvtesting::HandMovedClock clock_;  // for the time-outs a test moves by hand
  qvtesting::UsbSensorTree tree_;
  SensorSimulator first_{SensorSimulator::Framing::Envelope}, second_{SensorSimulator::Framing::Envelope};
  void* handle_ = nullptr;
};

}  // namespace loader_testing
