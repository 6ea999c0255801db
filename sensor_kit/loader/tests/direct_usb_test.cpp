// The USB transport client in direct mode against simulated sensors on their ptys: opening by
// serial number, frames in envelopes, the reply channels, the device list and reboot waits.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sensor_kit/loader/TlUsbClient.h"
#include "sensor_kit/loader/TlUsbCodes.h"
#include "sensor_kit/loader/tests/UsbClientFixture.h"
#include "simulators/SensorSimulator.h"

namespace {

using Bytes = std::vector<uint8_t>;
using simulators::MakeIlvFrame;
using simulators::SensorSimulator;
namespace usb = kpt_loader;

constexpr uint16_t kEcho = SensorSimulator::kEchoCommand;

class DirectUsbTest : public loader_testing::UsbClientFixture {};

TEST_F(DirectUsbTest, ListsOpensBySerialNumberAndExchangesFrames) {
  ExpectBothSensorsListed();

  EXPECT_EQ(usb::TlUsb_OpenEx(&handle_, "NOBODY", 0, "USB"), usb::kTlUsbNoSensor);
  EXPECT_EQ(handle_, nullptr);
  ASSERT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR12", 0, "USB"), 0);
  // The open identified the sensor.
  ASSERT_EQ(second_.ReceivedRequests().size(), 1u);
  EXPECT_EQ(second_.ReceivedRequests()[0], MakeIlvFrame(SensorSimulator::kIdentify, {}));
  Echo({1, 2, 3});
  EXPECT_EQ(usb::TlUsb_Lock(handle_, 10), 0);
  EXPECT_EQ(usb::TlUsb_UnLock(handle_), 0);
  int result = 0;
  int64_t moved = 0;
  EXPECT_TRUE(clock_
                  .RunAdvancing(
                      5, [&] { return Read(&result, 20); }, &moved)
                  .empty());
  EXPECT_EQ(result, usb::kTlUsbTimeout);
  EXPECT_GE(moved, 20);
  EXPECT_EQ(usb::TlUsb_WriteFrame(nullptr, 10, nullptr, 0), usb::kTlUsbNullArgument);
  EXPECT_EQ(first_.ReceivedRequests().size(), 0u);
}

// A third sensor on a tty that the port table does not name works with no setting: listed with
// its name by rule, opened by its serial number.
TEST_F(DirectUsbTest, ASensorTheTableDoesNotNameIsListedAndOpened) {
  SensorSimulator third{SensorSimulator::Framing::Envelope};
  ASSERT_TRUE(third.PlugIn(tree_.Identity("1-7", "ttyACM2", "SENSOR53")));
  third.Start();
  ExpectListed({{"SENSOR03", "COM3"}, {"SENSOR12", "COM12"}, {"SENSOR53", "COM53"}});
  ASSERT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR53", 0, "USB"), 0);
  Echo({5, 3});
  EXPECT_EQ(third.ReceivedRequests().size(), 2u);  // the identification, then the echo
}

TEST_F(DirectUsbTest, ServerInformationSaysTheServerDoesNotRun) {
  char* text = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(usb::TlUsb_ServerInfos(1, 0, &text, &length), usb::kTlUsbNullArgument);
  ASSERT_EQ(usb::TlUsb_ServerInfos(0, 0, &text, &length), 0);
  EXPECT_STREQ(text, "SERVER NOT RUNNING");
  EXPECT_EQ(length, 19u);
  usb::TlUsb_ServerInfosRelease(&text);
  EXPECT_EQ(text, nullptr);
}

TEST_F(DirectUsbTest, UnreadAsynchronousMessagesAreAcknowledgedAndDropped) {
  ASSERT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR03", 0, "USB"), 0);
  const Bytes async = MakeIlvFrame(0x71, {0x00, 0x02, 0x00, 0x00});
  first_.SendBeforeReply(async);
  first_.SendBeforeReply(async);
  ASSERT_EQ(Write(MakeIlvFrame(kEcho, {9})), 0);
  // Nobody reads while they come: each is pushed out by the next frame and acknowledged once its
  // wait for a reader has run out on the clock the test moves.
  ASSERT_TRUE(clock_.RunAdvancing(10, [&] { return first_.WaitForRequests(4, std::chrono::seconds(30)); }));
  const auto received = first_.ReceivedRequests();
  EXPECT_EQ(received[2], MakeIlvFrame(0x70, {}));
  EXPECT_EQ(received[3], MakeIlvFrame(0x70, {}));
  int result = 0;
  EXPECT_EQ(Read(&result), MakeIlvFrame(kEcho, {0, 9}));
}

TEST_F(DirectUsbTest, ErrorRepliesGoToTheChannelThatWrote) {
  ASSERT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR03", 0, "USB"), 0);
  first_.RefuseCommand(kEcho);
  ASSERT_EQ(Write(MakeIlvFrame(kEcho, {1})), 0);
  int result = 0;
  EXPECT_EQ(Read(&result), MakeIlvFrame(0x50, {}));
}

TEST_F(DirectUsbTest, ADamagedReplyIsReportedAtOnce) {
  ASSERT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR03", 0, "USB"), 0);
  ExpectDamagedReplyReported(first_);
}

TEST_F(DirectUsbTest, RebootWaitFollowsTheSensorThroughItsRestart) {
  ASSERT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR03", 0, "USB"), 0);
  const Bytes restart = MakeIlvFrame(SensorSimulator::kRestart, {1});
  // The sensor's restart passes on the clock the test moves.
  ASSERT_EQ(clock_.RunAdvancing(10,
                                [&] {
                                  return usb::TlUsb_WaitForReboot(handle_, 7000, restart.data(),
                                                                  static_cast<uint32_t>(restart.size()), 20000);
                                }),
            0);
  EXPECT_EQ(first_.Restarts(), 1);
  Echo({5, 6});
  // A sensor that does not come back in time, on the clock the test moves.
  first_.SetRestartDelay(std::chrono::milliseconds(600000));
  EXPECT_EQ(clock_.RunAdvancing(20,
                                [&] {
                                  return usb::TlUsb_WaitForReboot(handle_, 7000, restart.data(),
                                                                  static_cast<uint32_t>(restart.size()), 400);
                                }),
            usb::kTlUsbTimeout);
  EXPECT_EQ(usb::TlUsb_WriteFrame(handle_, 10, restart.data(), static_cast<uint32_t>(restart.size())),
            usb::kTlUsbNoSensor);
}

TEST_F(DirectUsbTest, UnpluggedSensorLeavesTheListAndComesBack) {
  ASSERT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR12", 0, "USB"), 0);
  second_.Unplug();
  // Once the removal is seen the handle has no device; the write waits on nothing but the list.
  for (int result = 0; result != usb::kTlUsbNoSensor;) result = Write(MakeIlvFrame(kEcho, {1}), 10);
  ASSERT_TRUE(second_.Replug());
  usb::TlUsb_Close(&handle_);
  // Opened at once: the open lets the client's monitor take in the arrival it may not have seen yet.
  ASSERT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR12", 0, "USB"), 0);
  Echo({7});
}

// Pulled out while the open waits for its identification: the open ends with the removal, not
// by its time-out.
TEST_F(DirectUsbTest, ASensorPulledOutDuringItsOpenEndsTheOpenAtOnce) {
  first_.UnplugAtRequest(SensorSimulator::kIdentify);
  EXPECT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR03", 0, "USB"), usb::kTlUsbStopped);
  EXPECT_EQ(handle_, nullptr);
  ASSERT_TRUE(first_.Replug());
  ASSERT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR03", 0, "USB"), 0);
  Echo({4});
}

TEST_F(DirectUsbTest, ReleasingAfterShutdownDoesNotStartTheClientAgain) {
  UsbDeviceRecord* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(usb::TlUsb_EnumDevices(&list, &count), 0);
  usb::TlUsb_Shutdown();
  EXPECT_EQ(usb::TlUsb_ReleaseEnumDevices(&list, count), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(usb::TlUsb_Mode(), 0);
}

}  // namespace
