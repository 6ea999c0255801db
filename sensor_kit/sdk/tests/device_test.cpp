// The SDK's device object through libLUMERI_SDK.so: against the simulated sensor over the pty
// and over the USB transport, over a fake transport of five operations that answers with the
// simulated sensor's commands, the call trace of a capture and a verification, and the guard
// words.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "sensor_kit/commands/KPT_Bio.h"
#include "sensor_kit/sdk/C_LUMERI_Device.h"
#include "sensor_kit/sdk/SdkStatus.h"
#include "sensor_kit/sdk/SdkTrace.h"
#include "simulators/SensorCommands.h"
#include "simulators/SensorPicSqueeze.h"
#include "simulators/SensorSimulator.h"
#include "simulators/SyntheticFingerprint.h"
#include "testing/HandMovedClock.h"
#include "testing/TempFolder.h"
#include "testing/UsbSensorTree.h"

namespace {

using lumeri_sdk::C_LUMERI_Database;
using lumeri_sdk::C_LUMERI_Device;
using lumeri_sdk::C_LUMERI_TemplateList;
using lumeri_sdk::T_LUMERI_CALLBACK_COMMAND;
using lumeri_sdk::T_LUMERI_CALLBACK_IMAGE_STATUS;
using simulators::FingerSpec;
using simulators::SensorCommands;
using simulators::SensorSimulator;
using Framing = SensorSimulator::Framing;
using Bytes = std::vector<uint8_t>;

constexpr char kSensorName[] = "DEV00001";

FingerSpec Finger(uint64_t master, uint64_t impression) {
  FingerSpec spec;
  spec.width = spec.height = SensorCommands::kImageSide;
  spec.seed = master;
  spec.impression = impression;
  return spec;
}

// The sensor's compact template of a master finger (made once: the generator is slow).
const Bytes& TemplateOf(uint64_t master) {
  static std::map<uint64_t, Bytes> made;
  auto found = made.find(master);
  if (found == made.end()) found = made.emplace(master, SensorCommands::TemplateOf(Finger(master, 0), 0x00)).first;
  return found->second;
}

// The asynchronous messages a callback saw, and the header of the first live image.
struct Seen {
  std::vector<int> kinds;
  Bytes liveHeader;
};

int OnMessage(void* argument, T_LUMERI_CALLBACK_COMMAND command, void* data) {
  auto* seen = static_cast<Seen*>(argument);
  seen->kinds.push_back(command);
  if (command == 2 && seen->liveHeader.empty()) {
    seen->liveHeader.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 12);
  }
  return 0;
}

void Fill(C_LUMERI_TemplateList& list, const std::vector<Bytes>& templates) {
  for (const Bytes& t : templates) {
    uint8_t index = 0;
    ASSERT_EQ(list.PutTemplate(0, static_cast<uint32_t>(t.size()), t.data(), index), 0);
  }
}

std::vector<Bytes> Templates(C_LUMERI_TemplateList& list) {
  uint8_t count = 0;
  EXPECT_EQ(list.GetNbTemplate(count), 0);
  std::vector<Bytes> out;
  for (uint8_t i = 0; i < count; ++i) {
    lumeri_sdk::T_LUMERI_TYPE_TEMPLATE type = -1;
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
    EXPECT_EQ(list.GetTemplate(i, type, length, bytes), 0);
    EXPECT_EQ(type, 0);
    out.emplace_back(bytes, bytes + length);
  }
  return out;
}

struct Descriptors {
  std::string product, sensor, software;
};

Descriptors Read(C_LUMERI_Device& device) {
  char product[300], sensor[300], software[300];
  EXPECT_EQ(device.CopyDescriptors(product, sensor, software, sizeof product), 0);
  return {product, sensor, software};
}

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
  uint8_t matched = 0;
  EXPECT_EQ(device.Identify(1, 5, list, 0, nullptr, nullptr, nullptr, 0, list, 0, 0, nullptr, matched), code);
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

TEST(DeviceObject, CopyingIsRefused) {
  // A copy would share the link and close it twice.
  static_assert(!std::is_copy_constructible_v<C_LUMERI_Device>);
  static_assert(!std::is_copy_assignable_v<C_LUMERI_Device>);
}

// --- against the simulated sensor ---

class SensorFixture : public ::testing::Test {
 protected:
  explicit SensorFixture(Framing framing) : sensor_(framing) {}
  void SetUp() override {
    ::setenv("QV_SERIAL_PORTS", ("COM5=" + sensor_.PortPath() + ";COM3=" + tree_.DevFolder() + "/ttyACM0").c_str(), 1);
    if (Usb()) {
      ASSERT_TRUE(sensor_.PlugIn(tree_.Identity("1-1", "ttyACM0", kSensorName)));
    }
    sensor_.Start();
  }
  void TearDown() override {
    device_.CloseDevice();
    TlUsb_Shutdown();
  }
  bool Usb() const { return framing_ == Framing::Envelope; }
  // By name over USB, by port number on the serial line.
  void Open() {
    if (Usb()) {
      uint32_t count = 0;
      ASSERT_EQ(device_.InitUsbDevicesNameEnum(&count), 0);
      ASSERT_EQ(device_.OpenUsbDevice(kSensorName, 7000, nullptr), 0);
    } else {
      ASSERT_EQ(device_.OpenDevice(5, 115200), 0);
    }
  }
  size_t Requests() const { return sensor_.ReceivedRequests().size(); }

  qvtesting::UsbSensorTree tree_;
  SensorSimulator sensor_;
  Framing framing_ = Framing::Packets;
  C_LUMERI_Device device_;
};

class SerialDeviceTest : public SensorFixture {
 protected:
  SerialDeviceTest() : SensorFixture(Framing::Packets) {}
};

class UsbDeviceTest : public SensorFixture {
 protected:
  UsbDeviceTest() : SensorFixture(Framing::Envelope) { framing_ = Framing::Envelope; }
};

class DeviceRoadTest : public SensorFixture, public ::testing::WithParamInterface<Framing> {
 protected:
  DeviceRoadTest() : SensorFixture(GetParam()) { framing_ = GetParam(); }
};

TEST_F(UsbDeviceTest, EnumerationAndOpenByName) {
  uint32_t count = 9;
  ASSERT_EQ(device_.InitUsbDevicesNameEnum(&count), 0);
  ASSERT_EQ(count, 1u);
  const char* name = nullptr;
  const char* properties = nullptr;
  ASSERT_EQ(device_.GetUsbDevicesNameEnum(0, name, properties), 0);
  EXPECT_STREQ(name, kSensorName);
  EXPECT_STREQ(properties, "Simulated sensor");
  const char* untouched = "untouched";
  name = properties = untouched;
  EXPECT_EQ(device_.GetUsbDevicesNameEnum(1, name, properties), lumeri_sdk::kSdkInvalidParameter);
  EXPECT_EQ(name, untouched);
  EXPECT_EQ(properties, untouched);
  EXPECT_EQ(device_.InitUsbDevicesNameEnum(nullptr), lumeri_sdk::kSdkInvalidParameter);

  // Names match exactly.
  EXPECT_EQ(device_.OpenUsbDevice("dev00001", 7000, nullptr), lumeri_sdk::kSdkNotPlugged);
  EXPECT_EQ(device_.GetHandle(), nullptr);
  ASSERT_EQ(device_.OpenUsbDevice(kSensorName, 7000, nullptr), 0);
  EXPECT_NE(device_.GetHandle(), nullptr);
  EXPECT_EQ(Read(device_).product, "Simulated sensor");
  EXPECT_EQ(device_.CloseDevice(), 0);
  EXPECT_EQ(device_.GetHandle(), nullptr);
  EXPECT_EQ(device_.CloseDevice(), 0);

  // Port -1: the first USB sensor.
  ASSERT_EQ(device_.OpenDevice(-1, 0), 0);
  EXPECT_EQ(Read(device_).sensor, "SIM-416 optical");
  ASSERT_EQ(device_.CloseDevice(), 0);

  // Not in the last enumeration (a fresh object has none): found by enumerating again, while
  // the names given out stay those of the last InitUsbDevicesNameEnum.
  C_LUMERI_Device fresh;
  EXPECT_EQ(fresh.OpenUsbDevice(kSensorName, 7000, nullptr), 0);
  EXPECT_EQ(fresh.GetUsbDevicesNameEnum(0, name, properties), lumeri_sdk::kSdkInvalidParameter);
}

TEST_F(UsbDeviceTest, AnUnpluggedSensorIsReportedAndTakenBackOncePluggedInAgain) {
  Open();
  sensor_.PlaceFingers({});  // the capture waits for a finger
  const size_t before = Requests();
  std::atomic<int> result{1};
  std::thread capture([&] {
    C_LUMERI_TemplateList list;
    result = device_.Capture(60, 1, 0, 200, 1, 0, nullptr, nullptr, list);
  });
  const bool asked = sensor_.WaitForRequests(before + 1, std::chrono::seconds(60));
  sensor_.Unplug();
  capture.join();
  ASSERT_TRUE(asked);
  EXPECT_EQ(result, lumeri_sdk::kSdkNotPlugged);
  C_LUMERI_TemplateList list;
  EXPECT_EQ(device_.Capture(10, 1, 0, 200, 1, 0, nullptr, nullptr, list), lumeri_sdk::kSdkNotPlugged);

  // Back: once the system lists it again, the same connection reaches it.
  ASSERT_TRUE(sensor_.Replug());
  C_LUMERI_Device watcher;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (uint32_t count = 0; count == 0;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    ASSERT_EQ(watcher.InitUsbDevicesNameEnum(&count), 0);
    if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sensor_.PlaceFingers({Finger(5, 1)});
  ASSERT_EQ(device_.Capture(10, 1, 0, 200, 1, 0, nullptr, nullptr, list), 0);
  EXPECT_EQ(Templates(list), std::vector<Bytes>{TemplateOf(5)});
}

TEST_F(SerialDeviceTest, PortNumbersGoThroughThePortTable) {
  ASSERT_EQ(device_.OpenDevice(5, 115200), 0);
  EXPECT_EQ(Read(device_).software, "1.0.0");
  // A port the table does not name is not opened, and the earlier link is gone.
  EXPECT_EQ(device_.OpenDevice(7, 9600), lumeri_sdk::kSdkCannotConnect);
  EXPECT_EQ(device_.GetHandle(), nullptr);
  EXPECT_EQ(device_.OpenDevice(-2, 9600), lumeri_sdk::kSdkInvalidParameter);
  // Port 0 walks the table: COM3 has no device behind it, COM5 has the sensor.
  ASSERT_EQ(device_.OpenDevice(0, 9600), 0);
  EXPECT_EQ(Read(device_).product, "Simulated sensor");
  ASSERT_EQ(device_.CloseDevice(), 0);
  // The walk stops at COM50: a sensor only at COM60 is opened by its number, not by the walk.
  ::setenv("QV_SERIAL_PORTS", ("COM60=" + sensor_.PortPath()).c_str(), 1);
  const size_t before = Requests();
  EXPECT_EQ(device_.OpenDevice(0, 9600), lumeri_sdk::kSdkCannotConnect);
  EXPECT_EQ(Requests(), before);
  ::setenv("QV_SERIAL_PORTS", "", 1);
  EXPECT_EQ(device_.OpenDevice(0, 9600), lumeri_sdk::kSdkCannotConnect);
  ::setenv("QV_SERIAL_PORTS", ("COM60=" + sensor_.PortPath()).c_str(), 1);
  EXPECT_EQ(device_.OpenDevice(60, 9600), 0);
}

TEST_P(DeviceRoadTest, DescriptorCopiesStayInsideTheCallersSize) {
  sensor_.Commands().SetDescriptors(std::string(300, 'P'), "Sensor-X", "2.1");
  Open();
  // The sensor's text is cut to the descriptor buffer's 255 bytes.
  EXPECT_EQ(Read(device_).product, std::string(255, 'P'));
  struct Case {
    uint32_t size;
    std::string product, sensor, software;  // the bytes written
  } const cases[] = {
      {4, "PPPP", "Sens", std::string("2.1\0", 4)},
      {9, "PPPPPPPPP", std::string("Sensor-X\0", 9), std::string("2.1\0", 4)},
      {0, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string product(16, '#'), sensor(16, '#'), software(16, '#');
    ASSERT_EQ(device_.CopyDescriptors(product.data(), sensor.data(), software.data(), c.size), 0);
    EXPECT_EQ(product, c.product + std::string(16 - c.product.size(), '#'));
    EXPECT_EQ(sensor, c.sensor + std::string(16 - c.sensor.size(), '#'));
    EXPECT_EQ(software, c.software + std::string(16 - c.software.size(), '#'));
  }
  char text[4];
  EXPECT_EQ(device_.CopyDescriptors(text, nullptr, text, sizeof text), lumeri_sdk::kSdkInvalidParameter);
}

TEST_P(DeviceRoadTest, CaptureOfOneAndTwoFingersWithTheMasksMessages) {
  Open();
  sensor_.PlaceFingers({Finger(5, 1), Finger(6, 1)});
  struct Case {
    uint8_t fingers;
    uint32_t mask;
    std::vector<int> kinds;
  } const cases[] = {
      {1, 1 | 2 | 4 | 8, {1, 2, 4, 8}},
      {2, 1 | 4, {1, 4, 1, 4}},
      {1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    Seen seen;
    C_LUMERI_TemplateList list;
    ASSERT_EQ(device_.Capture(10, c.fingers, 0, 200, 1, c.mask, OnMessage, &seen, list), 0);
    EXPECT_EQ(seen.kinds, c.kinds);
    if (c.mask & 2) {
      EXPECT_EQ(seen.liveHeader, (Bytes{0, 0, 208, 0, 208, 0, 0, 0, 0, 0, 44, 8}));
    }
    std::vector<Bytes> expected = {TemplateOf(5)};
    if (c.fingers == 2) expected.push_back(TemplateOf(6));
    EXPECT_EQ(Templates(list), expected);
  }
}

// The capture's reply damaged on the way, once: the serial line has the packet sent again, the
// USB link asks for the capture again; either way it succeeds far within its 67 s wait.
TEST_P(DeviceRoadTest, ACaptureWhoseReplyCameDamagedSucceedsAtOnce) {
  Open();
  sensor_.PlaceFingers({Finger(5, 1)});
  const size_t before = Requests();
  sensor_.CorruptOutgoingPackets(1);
  const platform::DeviceClock& clock = qvtesting::ProgramDeviceClock();
  const int64_t start = clock.counter();
  C_LUMERI_TemplateList list;
  ASSERT_EQ(device_.Capture(60, 1, 0, 200, 1, 0, nullptr, nullptr, list), 0);
  EXPECT_LT(clock.ticksToMs(clock.counter() - start), 30000);
  EXPECT_EQ(Templates(list), std::vector<Bytes>{TemplateOf(5)});
  EXPECT_EQ(Requests(), before + (Usb() ? 2 : 1));
}

// Reads every byte its kind declares, as a caller that is told no length must.
int ReadsWhatTheKindDeclares(void* argument, T_LUMERI_CALLBACK_COMMAND command, void* data) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t size = command == 4 ? 4 : 1;
  if (command == 2 || command == 8)
    size = 12 + static_cast<size_t>(bytes[2] | bytes[3] << 8) * (bytes[4] | bytes[5] << 8);
  unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) sum += bytes[i];
  static_cast<std::vector<std::pair<int, unsigned>>*>(argument)->emplace_back(command, sum);
  return 0;
}

Bytes AsyncMessage(uint8_t kind, const Bytes& data) {
  Bytes value = {0};
  const Bytes item = simulators::MakeIlvFrame(kind, data);
  value.insert(value.end(), item.begin(), item.end());
  return simulators::MakeIlvFrame(0x71, value);
}

TEST_P(DeviceRoadTest, MessagesShorterThanTheirKindDeclaresAreDropped) {
  Open();
  sensor_.PlaceFingers({Finger(5, 1)});
  Bytes claims416(12, 0);  // a header announcing 416 x 416 pixels, and none of them
  claims416[2] = claims416[4] = 416 & 0xFF;
  claims416[3] = claims416[5] = 416 >> 8;
  Bytes oneShort = claims416;
  oneShort[2] = oneShort[4] = 2;
  oneShort[3] = oneShort[5] = 0;
  oneShort.insert(oneShort.end(), 3, 9);  // 2 x 2 announced, 3 sent
  for (const Bytes& message :
       {AsyncMessage(2, claims416), AsyncMessage(4, {}), AsyncMessage(4, {1, 0, 1}), AsyncMessage(8, oneShort),
        AsyncMessage(1, {}), AsyncMessage(2, {1, 2, 3}), AsyncMessage(4, {1, 0, 2, 3})}) {
    sensor_.SendBeforeReply(message);
  }
  std::vector<std::pair<int, unsigned>> seen;
  C_LUMERI_TemplateList list;
  ASSERT_EQ(device_.Capture(10, 1, 0, 200, 1, 1 | 4, ReadsWhatTheKindDeclares, &seen, list), 0);
  // Only the well-formed progress message of the script, then the capture's own.
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen.front(), std::make_pair(4, 6u));
  for (const auto& [kind, sum] : seen) EXPECT_TRUE(kind == 1 || kind == 4) << kind;
}

TEST_P(DeviceRoadTest, VerifyAndVerifyMatch) {
  Open();
  C_LUMERI_TemplateList references, empty;
  Fill(references, {TemplateOf(12), TemplateOf(11)});
  struct Case {
    uint64_t master;  // of the finger on the platen
    int result;
    bool matches;
    uint32_t mask;
    std::vector<int> kinds;
  } const cases[] = {{11, 0, true, 1 | 2 | 8, {1, 2, 8}},
                     {12, 0, true, 1, {1}},
                     {13, lumeri_sdk::kSdkNoMatch, false, 1 | 4, {1}}};  // 4 is not one of Verify's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.master);
    sensor_.PlaceFingers({Finger(c.master, 2)});
    Seen seen;
    uint32_t score = 0xFFFFFFFF;
    uint8_t matched = 0xEE;
    EXPECT_EQ(device_.Verify(10, 5, references, c.mask, OnMessage, &seen, &score, &matched), c.result);
    EXPECT_EQ(seen.kinds, c.kinds);
    EXPECT_EQ(score >= simulators::kSensorMatchThreshold, c.matches) << score;
    if (c.matches) {
      EXPECT_EQ(matched, c.master == 11 ? 1 : 0);
    }
  }
  EXPECT_EQ(device_.Verify(10, 5, empty, 0, nullptr, nullptr), lumeri_sdk::kSdkNoTemplates);

  C_LUMERI_TemplateList probe, two, other;
  Fill(probe, {TemplateOf(11)});
  Fill(two, {TemplateOf(11), TemplateOf(12)});
  Fill(other, {TemplateOf(14)});
  uint32_t score = 0;
  EXPECT_EQ(device_.VerifyMatch(5, probe, references, &score), 0);
  EXPECT_EQ(score, 10000u);
  EXPECT_EQ(device_.VerifyMatch(5, probe, other, &score), lumeri_sdk::kSdkNoMatch);
  EXPECT_LT(score, simulators::kSensorMatchThreshold);
  EXPECT_EQ(device_.VerifyMatch(5, empty, references), lumeri_sdk::kSdkNoTemplates);
  EXPECT_EQ(device_.VerifyMatch(5, probe, empty), lumeri_sdk::kSdkNoTemplates);
  EXPECT_EQ(device_.VerifyMatch(5, two, references), lumeri_sdk::kSdkInvalidParameter);
}

// Raw over USB, squeezed on the serial line; the caller sees the raw image either way.
TEST_P(DeviceRoadTest, ImagesComeThroughTheDecompressor) {
  Open();
  const FingerSpec spec = Finger(7, 2);
  const imaging::GreyImage finger = simulators::SyntheticFinger(spec);
  const Bytes expected = Usb() ? finger.pixels : simulators::SqueezeSensorImage(finger).delivered.pixels;
  if (!Usb()) {
    ASSERT_NE(expected, finger.pixels);  // the squeezed form is what travelled
  }
  sensor_.PlaceFingers({spec});
  T_LUMERI_CALLBACK_IMAGE_STATUS image{};
  Seen seen;
  ASSERT_EQ(device_.GetImage(10, 0, 8, OnMessage, &seen, &image), 0);
  EXPECT_EQ(seen.kinds, (std::vector<int>{8}));
  EXPECT_EQ(Bytes(image.m_auc_Header, image.m_auc_Header + 12), (Bytes{0, 0, 0xA0, 1, 0xA0, 1, 0, 0, 0, 0, 44, 8}));
  ASSERT_NE(image.m_puc_Pixels, nullptr);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.m_puc_Pixels));
  // A second image replaces the first in the device.
  ASSERT_EQ(device_.GetImage(10, 0, 0, nullptr, nullptr, &image), 0);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.m_puc_Pixels));
  EXPECT_EQ(device_.GetImage(10, 1, 0, nullptr, nullptr, &image), lumeri_sdk::kSdkBadCompression);
  EXPECT_EQ(device_.GetImage(10, 0, 0, nullptr, nullptr, nullptr), lumeri_sdk::kSdkInvalidParameter);
}

TEST_P(DeviceRoadTest, CancelFromAnotherThreadEndsTheWaitingCommand) {
  Open();
  C_LUMERI_TemplateList references;
  Fill(references, {TemplateOf(31)});
  Seen seen;
  const std::function<int(C_LUMERI_TemplateList&)> commands[] = {
      [&](C_LUMERI_TemplateList& out) { return device_.Capture(0, 1, 0, 200, 1, 2, OnMessage, &seen, out); },
      [&](C_LUMERI_TemplateList&) { return device_.Verify(0, 5, references, 2, OnMessage, &seen); },
  };
  sensor_.PlaceFingers({});
  for (const auto& command : commands) {
    C_LUMERI_TemplateList out;
    const size_t before = Requests();
    std::atomic<int> result{1};
    std::thread waiting([&] { result = command(out); });
    ASSERT_TRUE(sensor_.WaitForRequests(before + 1, std::chrono::seconds(60)));
    EXPECT_EQ(device_.CancelLiveAcquisition(), 0);
    waiting.join();
    EXPECT_EQ(result, lumeri_sdk::kSdkAborted);
    EXPECT_EQ(Templates(out).size(), 0u);
  }
  EXPECT_TRUE(seen.kinds.empty());
  // The link still serves.
  sensor_.PlaceFingers({Finger(31, 3)});
  EXPECT_EQ(device_.Verify(10, 5, references, 0, nullptr, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, DeviceRoadTest, ::testing::Values(Framing::Packets, Framing::Envelope),
                         [](const auto& info) { return info.param == Framing::Packets ? "Serial" : "Usb"; });

// A capture and a verification with the trace on: the trace holds the calls and their results,
// never the template bytes.
TEST_F(SerialDeviceTest, TheTraceShowsNoTemplateBytes) {
  qvtesting::TempFolder folder;
  std::optional<qvtesting::CurrentFolderScope> here(folder.Path());
  std::ofstream(folder.Path() + "/" + lumeri_sdk::kTraceMarker).put('\n');
  lumeri_sdk::RestartSdkTrace("/opt/desk/app.exe");
  Open();
  sensor_.PlaceFingers({Finger(41, 1)});
  C_LUMERI_TemplateList captured;
  ASSERT_EQ(device_.Capture(10, 1, 0, 200, 1, 0, nullptr, nullptr, captured), 0);
  uint32_t score = 0;
  ASSERT_EQ(device_.Verify(10, 5, captured, 0, nullptr, nullptr, &score), 0);
  here.reset();
  lumeri_sdk::RestartSdkTrace("");
  std::ifstream in(folder.Path() + "/app.log", std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  const std::string log = read.str();
  EXPECT_NE(log.find(">>I>> C_LUMERI_Device::Capture() "), std::string::npos);
  EXPECT_NE(log.find("<<O<< C_LUMERI_Device::Verify() Ret = 0, o_pul_MatchingScore = "), std::string::npos);
  const Bytes secret = Templates(captured).at(0);
  ASSERT_GE(secret.size(), 16u);
  const std::string raw(secret.begin() + 4, secret.begin() + 16);
  std::string upper, lower;
  for (size_t i = 4; i < 16; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", secret[i]);
    upper += hex;
    std::snprintf(hex, sizeof hex, "%02x", secret[i]);
    lower += hex;
  }
  EXPECT_EQ(log.find(raw), std::string::npos);
  EXPECT_EQ(log.find(upper), std::string::npos);
  EXPECT_EQ(log.find(lower), std::string::npos);
}

// --- over a fake transport of five operations ---

// The transport answers with the simulated sensor's commands; anything else gets the error frame.
struct FakeTransport {
  SensorCommands commands;
  int openResult = 0;
  uint16_t refused = 0;  // a command answered with a refusal
  int closes = 0;
  std::vector<Bytes> sent;
  std::deque<Bytes> replies;
};
FakeTransport* g_fake = nullptr;

int FakeOpen(void** handle, const char*, uint32_t, const char*) {
  *handle = g_fake;
  return g_fake->openResult;
}

int FakeSend(void*, uint32_t, const uint8_t* bytes, uint32_t size) {
  const Bytes frame(bytes, bytes + size);
  g_fake->sent.push_back(frame);
  uint16_t identifier = 0;
  Bytes value;
  if (!simulators::SplitIlvFrame(frame, &identifier, &value) || identifier == SensorSimulator::kCancel) return 0;
  if (identifier == g_fake->refused) {
    g_fake->replies.push_back(SensorCommands::Refusal(identifier, SensorCommands::kStatusBadParameter));
  } else if (g_fake->commands.Handles(identifier)) {
    SensorCommands::Reply reply = g_fake->commands.Answer(identifier, value);
    g_fake->replies.insert(g_fake->replies.end(), reply.before.begin(), reply.before.end());
    g_fake->replies.push_back(reply.frame);
  } else {
    g_fake->replies.push_back(simulators::MakeIlvFrame(SensorSimulator::kErrorFrame, {}));
  }
  return 0;
}

int FakeReceive(void*, uint32_t, uint8_t** frame, uint32_t* size) {
  if (g_fake->replies.empty()) return KPT_USB_TIMEOUT;
  const Bytes reply = g_fake->replies.front();
  g_fake->replies.pop_front();
  *frame = static_cast<uint8_t*>(std::malloc(reply.size()));
  std::memcpy(*frame, reply.data(), reply.size());
  *size = static_cast<uint32_t>(reply.size());
  return 0;
}

int FakeRelease(void*, uint8_t** frame) {
  std::free(*frame);
  *frame = nullptr;
  return 0;
}

int FakeClose(void** handle) {
  ++g_fake->closes;
  *handle = nullptr;
  return 0;
}

class FakeTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    fake_.commands.PlaceFingers({Finger(51, 1)});
  }
  void TearDown() override {
    device_.CloseDevice();
    g_fake = nullptr;
  }
  int Open() { return device_.OpenDevice(FakeOpen, FakeSend, FakeReceive, FakeRelease, FakeClose, "fake", 7, nullptr); }
  // The value of the last frame sent.
  Bytes LastValue(uint16_t* identifier) const {
    Bytes value;
    EXPECT_FALSE(fake_.sent.empty());
    if (!fake_.sent.empty()) simulators::SplitIlvFrame(fake_.sent.back(), identifier, &value);
    return value;
  }

  FakeTransport fake_;
  C_LUMERI_Device device_;
};

TEST_F(FakeTransportTest, MaximumTemplateSizeEncoding) {
  ASSERT_EQ(Open(), 0);
  struct Case {
    uint16_t size;
    int result;
    uint8_t sent;  // the size byte of the request
  } const cases[] = {{512, 0, 1}, {1, 0, 1},    {170, 0, 170}, {255, 0, 255},
                     {0, -5, 0},  {256, -5, 0}, {511, -5, 0},  {513, -5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    C_LUMERI_TemplateList list;
    const size_t before = fake_.sent.size();
    EXPECT_EQ(device_.Capture(5, 1, 0, c.size, 1, 0, nullptr, nullptr, list), c.result);
    if (c.result != 0) {
      EXPECT_EQ(fake_.sent.size(), before);  // nothing was sent
      continue;
    }
    uint16_t identifier = 0;
    const Bytes value = LastValue(&identifier);
    ASSERT_EQ(identifier, KPT_ID_ENROLL);
    ASSERT_GE(value.size(), 8u);
    EXPECT_EQ(value[7], c.sent);
    EXPECT_EQ(Templates(list), std::vector<Bytes>{TemplateOf(51)});
  }
}

TEST_F(FakeTransportTest, CallbackBitsNeedACallback) {
  ASSERT_EQ(Open(), 0);
  struct Case {
    bool capture;
    uint32_t mask;
    int result;
  } const cases[] = {
      {true, 1, -5}, {true, 4, -5}, {true, 8, -5}, {true, 64, 0}, {false, 2, -5}, {false, 8, -5}, {false, 4, 0},
  };
  C_LUMERI_TemplateList references;
  Fill(references, {TemplateOf(51)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    C_LUMERI_TemplateList list;
    Fill(list, {Bytes{1, 2, 3}});
    const size_t before = fake_.sent.size();
    const int result = c.capture ? device_.Capture(5, 1, 0, 200, 1, c.mask, nullptr, nullptr, list)
                                 : device_.Verify(5, 5, references, c.mask, nullptr, nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(fake_.sent.size(), before + (c.result == 0 ? 1 : 0));
    // A capture empties its list first, even when it then refuses.
    if (c.capture && c.result != 0) {
      EXPECT_TRUE(Templates(list).empty());
    }
  }
  // The whole mask travels to the sensor.
  uint16_t identifier = 0;
  const Bytes value = LastValue(&identifier);
  EXPECT_EQ(identifier, KPT_ID_VERIFY);
  const Bytes mask = {0x34, 4, 0, 4, 0, 0, 0};
  EXPECT_NE(std::search(value.begin(), value.end(), mask.begin(), mask.end()), value.end());
}

TEST_F(FakeTransportTest, FailedOpens) {
  // A missing operation is an invalid parameter; the transport is not even opened.
  const lumeri_sdk::T_LUMERI_COM_OPEN open = FakeOpen;
  for (int missing = 0; missing < 5; ++missing) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(device_.OpenDevice(missing == 0 ? nullptr : open, missing == 1 ? nullptr : FakeSend,
                                 missing == 2 ? nullptr : FakeReceive, missing == 3 ? nullptr : FakeRelease,
                                 missing == 4 ? nullptr : FakeClose, "fake", 7, nullptr),
              lumeri_sdk::kSdkInvalidParameter);
  }
  EXPECT_EQ(fake_.closes, 0);
  EXPECT_TRUE(fake_.sent.empty());
  // Any other failure of the transport's open cannot connect, and the link is closed again.
  for (int raw : {-422, -10001, -1}) {
    SCOPED_TRACE(raw);
    fake_.openResult = raw;
    const int closes = fake_.closes;
    EXPECT_EQ(Open(), lumeri_sdk::kSdkCannotConnect);
    EXPECT_EQ(fake_.closes, closes + 1);
    EXPECT_EQ(device_.GetHandle(), nullptr);
  }
  // Opened, but the descriptors are refused.
  fake_.openResult = 0;
  fake_.refused = KPT_ID_GET_DESCRIPTOR;
  EXPECT_EQ(Open(), lumeri_sdk::kSdkCannotConnect);
  EXPECT_EQ(device_.GetHandle(), nullptr);
  fake_.refused = 0;
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Read(device_).product, "Simulated sensor");
}

TEST_F(FakeTransportTest, RawFramesDatabaseAndTheFfdLevel) {
  ASSERT_EQ(device_.Set_FFD_SecurityLevel(5), 0);
  ASSERT_EQ(Open(), 0);
  uint8_t* frame = nullptr;
  uint32_t size = 7;
  EXPECT_EQ(device_.ComReceive(10, &frame, nullptr), lumeri_sdk::kSdkInvalidParameter);
  const Bytes request = simulators::MakeIlvFrame(KPT_ID_GET_DESCRIPTOR, {KPT_DESCRIPTOR_FORMAT});
  ASSERT_EQ(device_.ComSend(10, request.data(), static_cast<uint32_t>(request.size())), 0);
  ASSERT_EQ(device_.ComReceive(10, &frame, &size), 0);
  EXPECT_EQ(Bytes(frame, frame + size), fake_.commands.Answer(KPT_ID_GET_DESCRIPTOR, {}).frame);
  // Nothing more to receive: the transport's time-out.
  EXPECT_EQ(device_.ComReceive(10, &frame, &size), lumeri_sdk::kSdkCallbackFailed);
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(size, 0u);

  C_LUMERI_Database database;
  EXPECT_EQ(device_.GetDatabase(1, database), lumeri_sdk::kSdkInvalidParameter);
  const size_t before = fake_.sent.size();
  EXPECT_EQ(device_.GetDatabase(0, database), 0);
  ASSERT_EQ(fake_.sent.size(), before + 1);  // the configuration was asked for
  uint16_t identifier = 0;
  EXPECT_EQ(LastValue(&identifier), Bytes{0});
  EXPECT_EQ(identifier, KPT_ID_DB_GET_CONFIG);

  // The level survives a close and goes with the capture as item 0x42.
  ASSERT_EQ(device_.CloseDevice(), 0);
  ASSERT_EQ(Open(), 0);
  int32_t level = 0;
  EXPECT_EQ(device_.Get_FFD_SecurityLevel(&level), 0);
  EXPECT_EQ(level, 5);
  EXPECT_EQ(device_.Get_FFD_SecurityLevel(nullptr), lumeri_sdk::kSdkInvalidParameter);
  C_LUMERI_TemplateList list;
  ASSERT_EQ(device_.Capture(5, 1, 0, 200, 1, 0, nullptr, nullptr, list), 0);
  const Bytes value = LastValue(&identifier);
  const Bytes item = {0x42, 4, 0, 5, 0, 0, 0};
  EXPECT_NE(std::search(value.begin(), value.end(), item.begin(), item.end()), value.end());
}

}  // namespace
