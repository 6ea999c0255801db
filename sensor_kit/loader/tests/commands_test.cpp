// The loader's commands against the simulated sensor: the request bytes on the line and the
// replies as parsed.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Registry.h"
#include "sensor_kit/loader/QL_Commands.h"
#include "sensor_kit/loader/QL_Transports.h"
#include "sensor_kit/loader/tests/BundleBuilder.h"
#include "sensor_kit/loader/tests/LoaderSensor.h"
#include "simulators/SensorSimulator.h"

namespace {

using loader_testing::Bytes;
using loader_testing::MakePackage;
using loader_testing::PackageSpec;
using simulators::MakeIlvFrame;
namespace kl = kpt_loader;

class LoaderCommands : public loader_testing::LoaderSensorTest {
 protected:
  void SetUp() override {
    LoaderSensorTest::SetUp();
    Mode().SetRunLevel(2);
  }
  void TearDown() override {
    if (link_ != nullptr) KPT_CloseCom(&link_);
    LoaderSensorTest::TearDown();
  }
  void Open(uint32_t baud = 9600) { ASSERT_EQ(KPT_InitCom(&link_, "RS232", "COM5", baud), KPT_OK); }

  KptLinkContext* link_ = nullptr;
};

TEST_F(LoaderCommands, EachCommandSendsItsRequestBytes) {
  Open();
  const Bytes package = MakePackage(PackageSpec());
  Bytes saved = {0xFE, static_cast<uint8_t>(package.size() + 2), 0x00, 0x01, 0x01};
  saved.insert(saved.end(), package.begin(), package.end());
  uint8_t status = 0xFF, level = 0;
  char text[64];
  uint8_t buffer[16];
  uint32_t length = 0;
  std::vector<kl::DevicePackage> list;
  const uint8_t pia[] = {'1', '.', '2'};
  struct Case {
    const char* name;
    std::function<int()> call;
    Bytes request;
  };
  const Case cases[] = {
      {"KPT_GetDescriptor",
       [&] { return kl::KPT_GetDescriptor(link_, 0x2F, &status, text, sizeof text, nullptr, 0, nullptr, 0); },
       {0x05, 0x01, 0x00, 0x2F}},
      {"KPT_GarbageCollector", [&] { return kl::KPT_GarbageCollector(link_, 0, &status); }, {0x0F, 0x01, 0x00, 0x00}},
      {"KPT_SECU_GetSerialNumber",
       [&] { return kl::KPT_SECU_GetSerialNumber(link_, nullptr, nullptr, nullptr, &status); },
       {0x80, 0x00, 0x00}},
      {"KPT_SavePackage",
       [&] { return kl::KPT_SavePackage(link_, package.data(), static_cast<uint32_t>(package.size()), &status); },
       saved},
      {"KPT_GetAll", [&] { return kl::KPT_GetAll(link_, &list, &status); }, {0xFE, 0x02, 0x00, 0x04, 0x01}},
      {"KPT_ErasePackage",
       [&] { return kl::KPT_ErasePackage(link_, 2, &status); },
       {0xFE, 0x03, 0x00, 0x02, 0x01, 0x02}},
      {"KPT_GetRunLevel", [&] { return kl::KPT_GetRunLevel(link_, &level, &status); }, {0xFE, 0x02, 0x00, 0x32, 0x01}},
      {"KPT_Command150",
       [&] {
         return kl::KPT_Command150(link_, {3, 4, 0}, &status);
       },
       {0xFE, 0x05, 0x00, 0x50, 0x01, 0x03, 0x04, 0x00}},
      {"KPT_Info",
       [&] { return kl::KPT_Info(link_, 0x160, text, sizeof text, &status); },
       {0xFE, 0x02, 0x00, 0x60, 0x01}},
      {"KPT_WritePIA",
       [&] { return kl::KPT_WritePIA(link_, 6, sizeof pia, pia, &status); },
       {0xFE, 0x09, 0x00, 0x01, 0x05, 0x06, 0x00, 0x03, 0x00, '1', '.', '2'}},
      {"KPT_ReadPIA",
       [&] { return kl::KPT_ReadPIA(link_, 6, buffer, sizeof buffer, &length, &status); },
       {0xFE, 0x04, 0x00, 0x02, 0x05, 0x06, 0x00}},
      {"KPT_ErasePIA", [&] { return kl::KPT_ErasePIA(link_, 6, &status); }, {0xFE, 0x04, 0x00, 0x04, 0x05, 0x06, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    status = 0xFF;
    EXPECT_EQ(c.call(), KPT_OK);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(Requests().empty());
    EXPECT_EQ(Requests().back(), c.request);
  }
  // The run-level change is only sent: the sensor restarts without a reply.
  const size_t before = Requests().size();
  EXPECT_EQ(kl::KPT_ChangeRunLevel(link_, 1, "RS232", "COM5", 60000), KPT_OK);
  while (Mode().Reboots() == 0) std::this_thread::yield();
  ASSERT_EQ(Requests().size(), before + 1);
  EXPECT_EQ(Requests().back(), (Bytes{0xFE, 0x03, 0x00, 0x30, 0x01, 0x01}));
  EXPECT_EQ(Mode().RunLevel(), 1);
}

TEST_F(LoaderCommands, RepliesAreParsedIntoTheCallersBuffers) {
  Mode().SetProductDescriptor("Product Name: KPT300\r\n");
  Mode().SetSoftwareBase("Soft 2.1");
  Mode().SetSerialNumber("SN0123456789ABCDEFGHIJKL", 0x01, 0x1234);
  Mode().SetPia(5, {'K', 'P', 'T', '_', 'W', 'S', 'Q'});
  Open();

  uint8_t status = 0;
  char product[5], sensor[64], software[64];
  ASSERT_EQ(kl::KPT_GetDescriptor(link_, 0x2F, &status, product, 4, sensor, sizeof sensor, software, sizeof software),
            KPT_OK);
  EXPECT_EQ(std::string(product, 4), "Prod");
  EXPECT_STREQ(sensor, "Sensor: optical");
  EXPECT_STREQ(software, "Soft 2.1-N");

  uint8_t serial[24], options = 0;
  uint16_t far = 0;
  ASSERT_EQ(kl::KPT_SECU_GetSerialNumber(link_, serial, &options, &far, &status), KPT_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial), 24), "SN0123456789ABCDEFGHIJKL");
  EXPECT_EQ(options, 0x01);
  EXPECT_EQ(far, 0x1234);

  uint8_t level = 0;
  ASSERT_EQ(kl::KPT_GetRunLevel(link_, &level, &status), KPT_OK);
  EXPECT_EQ(level, 2);

  uint8_t data[4] = {};
  uint32_t length = 0;
  ASSERT_EQ(kl::KPT_ReadPIA(link_, 5, data, sizeof data, &length, &status), KPT_OK);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(Bytes(data, data + 4), (Bytes{'K', 'P', 'T', '_'}));

  // An absent item: status 1 and the sensor's embedded error.
  EXPECT_EQ(kl::KPT_ReadPIA(link_, 6, data, sizeof data, &length, &status), KPT_OK);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(KPT_GetLastEmbeddedError(link_), simulators::SensorLoaderMode::kEmbeddedAbsent);
  EXPECT_EQ(length, 0u);

  char info[16];
  Mode().SetInfoText("Total free Size : 300 b\r\n");
  ASSERT_EQ(kl::KPT_Info(link_, 0x161, info, sizeof info, &status), KPT_OK);
  EXPECT_STREQ(info, "Total free Size");
  EXPECT_EQ(kl::KPT_Info(link_, 0x162, info, sizeof info, &status), kl::KPT_ERR_NOT_INFO);

  // A refused post-command gives the embedded error itself.
  sensor_.ScriptReply(MakeIlvFrame(0x150, {0x01, 0xB3, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(kl::KPT_Command150(link_, {3, 4, 0}, &status), -77);
  EXPECT_EQ(status, 1);
}

Bytes LongForm(uint16_t identifier, const Bytes& value) {
  Bytes frame = {0xFE, 0xFF, 0xFF};
  const uint32_t stored = static_cast<uint32_t>(value.size() + 2);
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<uint8_t>(stored >> shift));
  frame.push_back(static_cast<uint8_t>(identifier));
  frame.push_back(static_cast<uint8_t>(identifier >> 8));
  frame.insert(frame.end(), value.begin(), value.end());
  return frame;
}

TEST_F(LoaderCommands, InstalledPackagesInEitherLengthFormAndBrokenLists) {
  PackageSpec boot;
  boot.identifier = 1;
  boot.name = "BOOT";
  boot.erasable = 0;
  PackageSpec bio;
  bio.identifier = 9;
  bio.name = std::string(150, 'b');
  bio.erasable = 7;  // only 1 counts as erasable
  bio.day = 1, bio.month = 2, bio.year = 3;
  bio.flags = 0x02;
  bio.codeSize = 4242;
  bio.check[0] = 9, bio.check[1] = 8;
  Mode().InstallPackage(MakePackage(boot));
  Mode().InstallPackage(MakePackage(bio));
  Open();

  uint8_t status = 0;
  std::vector<kl::DevicePackage> list;
  ASSERT_EQ(kl::KPT_GetAll(link_, &list, &status), KPT_OK);
  const auto check = [](const std::vector<kl::DevicePackage>& packages) {
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0].identifier, 1);
    EXPECT_STREQ(packages[0].name, "BOOT");
    EXPECT_EQ(packages[0].erasable, 0);
    const auto& p = packages[1];
    EXPECT_EQ(p.identifier, 9);
    EXPECT_EQ(std::string(p.name), std::string(127, 'b'));
    EXPECT_EQ(p.erasable, 0);
    EXPECT_EQ(p.day, 1);
    EXPECT_EQ(p.month, 2);
    EXPECT_EQ(p.year, 3);
    EXPECT_EQ(p.flags, 0x02);
    EXPECT_EQ(p.codeSize, 4242u);
    EXPECT_EQ(p.check[0], 9);
    EXPECT_EQ(p.check[1], 8);
    ASSERT_EQ(p.subItemCount, 1);
    ASSERT_EQ(p.subItems.size(), 1u);
    EXPECT_EQ(p.subItems[0].first, 1);
    EXPECT_EQ(p.subItems[0].value, 0x0102);
    EXPECT_EQ(p.subItems[0].second, 2);
    EXPECT_STREQ(p.subItems[0].name, "main");
  };
  check(list);

  // The same list in the 32-bit length form: its header is 4 bytes longer.
  uint8_t* frame = nullptr;
  uint32_t size = 0;
  const Bytes request = MakeIlvFrame(0x104, {});
  ASSERT_EQ(KPT_SendReceive(link_, 0x104, request.data(), static_cast<uint32_t>(request.size()), &frame, &size, nullptr,
                            nullptr, nullptr),
            KPT_OK);
  Bytes value(frame + 5, frame + size);
  KPT_FrameRelease(link_, &frame);
  sensor_.ScriptReply(LongForm(0x104, value));
  ASSERT_EQ(kl::KPT_GetAll(link_, &list, &status), KPT_OK);
  check(list);

  struct Broken {
    const char* what;
    Bytes data;
  };
  Bytes entryOver = value;
  entryOver[3] = 0x10;  // the first entry's length past the reply
  Bytes tail = value;
  tail.insert(tail.end(), {0x01, 0x00});  // two bytes where a length should stand
  Bytes subOver = value;
  subOver[1 + 4 + 26] = 0xF0;  // the first entry's sub-item step past the entry
  for (const Broken& b : {Broken{"entry past the reply", entryOver}, Broken{"half a length", tail},
                          Broken{"sub-items past the entry", subOver}}) {
    SCOPED_TRACE(b.what);
    sensor_.ScriptReply(MakeIlvFrame(0x104, b.data));
    EXPECT_EQ(kl::KPT_GetAll(link_, &list, &status), ILV_ERR_SIZE);
    EXPECT_TRUE(list.empty());
  }
  kl::KPT_GetAll_Release(&list);
}

TEST_F(LoaderCommands, TheLoadersLinkDiffersFromTheCommandLibrarys) {
  // The UART reply's status is not examined: a sensor that refuses it is still opened.
  sensor_.RefuseCommand(0xEE);
  platform::Registry registry(platform::RegistryStore::InFolder(folder_.Path() + "/qv-fingerprint/registry"));
  registry.SetRootKey(platform::RegRootKey::LocalMachine);
  ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\HALVORN SA\\DOR", true));
  registry.WriteInteger("Debug", 1);
  registry.WriteString("PathTrace", folder_.Path());
  Open(115200);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0],
            (Bytes{0xEE, 0x0D, 0x00, 0x06, 0x0A, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x08, 0x01, 0x00, 0x02, 0x00, 0x00}));
  uint8_t level = 0, status = 0;
  EXPECT_EQ(kl::KPT_GetRunLevel(link_, &level, &status), KPT_OK);
  KPT_CloseCom(&link_);
  // No trace although the switch is on.
  EXPECT_FALSE(std::filesystem::exists(folder_.File("COM5_tlrs232_TraceRelease.txt")));

  // The USB client's table is there; no sensor of that name is.
  KptLinkContext* usb = reinterpret_cast<KptLinkContext*>(&level);
  EXPECT_EQ(KPT_InitCom(&usb, "USB", "SN1", 60000), KPT_ERR_USB_OPEN);
  EXPECT_EQ(usb, nullptr);
}

}  // namespace
