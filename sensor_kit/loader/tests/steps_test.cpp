// The upgrade steps over the loader commands against the simulated sensor, with their report lines.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "sensor_kit/loader/QL_Report.h"
#include "sensor_kit/loader/QL_Steps.h"
#include "sensor_kit/loader/QL_Transports.h"
#include "sensor_kit/loader/tests/BundleBuilder.h"
#include "sensor_kit/loader/tests/LoaderSensor.h"
#include "sensor_kit/serial/KPT_Tlrs232.h"
#include "simulators/SensorSimulator.h"

namespace {

using loader_testing::BundleBuilder;
using loader_testing::Bytes;
using loader_testing::MakePackage;
using loader_testing::PackageSpec;
namespace kl = kpt_loader;

constexpr const char* kHash = "00112233445566778899AABBCCDDEE";

class LoaderSteps : public loader_testing::LoaderSensorTest {
 protected:
  void SetUp() override {
    LoaderSensorTest::SetUp();
    BundleBuilder bundle;
    bundle.coherence = loader_testing::CoherenceText("KPT", "2.0", kHash);
    const Bytes bytes = bundle.Build();
    loader_.Init(kl::QL_FLAG_REPORT, nullptr);
    ASSERT_EQ(kl::QL_ReadBundle(bytes.data(), bytes.size(), &loader_), kl::QL_OK);
    kl::QL_InitDeviceState(&state_);
  }
  void TearDown() override {
    if (state_.openFlag != 0) kl::QL_CloseDevice(&state_, &loader_);
    LoaderSensorTest::TearDown();
  }

  int Open() { return kl::QL_OpenDevice("RS232", "COM5", "", 115200, &state_, &loader_); }
  std::string Report() { return qvtesting::ReadText(folder_.File(kl::QL_ReportName(loader_))); }
  std::vector<uint16_t> Identifiers() {
    std::vector<uint16_t> ids;
    for (const auto& request : Requests()) {
      uint16_t id = 0;
      std::vector<uint8_t> value;
      if (simulators::SplitIlvFrame(request, &id, &value)) ids.push_back(id);
    }
    return ids;
  }

  kl::QL_Loader loader_;
  kl::DeviceState state_;
};

TEST_F(LoaderSteps, OpenReadsWhatTheSensorHoldsAndReportsIt) {
  Mode().SetPia(5, {'K', 'P', 'T', '2', '0', '0'});
  ASSERT_EQ(Open(), kl::QL_OK);
  EXPECT_EQ(Identifiers(), (std::vector<uint16_t>{0xEE, 0x05, 0x05, 0x502, 0x502, 0x132}));
  EXPECT_EQ(state_.openFlag, 1u);
  EXPECT_STREQ(state_.reference, "KPT200");
  EXPECT_STREQ(state_.version, "");
  EXPECT_STREQ(state_.productName, "KPT200 simulated");
  EXPECT_EQ(state_.coherent, 0);
  EXPECT_EQ(state_.runLevelAtOpen, 1);
  EXPECT_EQ(state_.runLevel, 1);
  EXPECT_EQ(Open(), kl::QL_OK);  // already open: nothing sent
  EXPECT_EQ(Requests().size(), 6u);
  EXPECT_EQ(Report(),
            "\nDevice information:\n"
            "   Product Name:  KPT200 simulated\n  Serial: 0001\n  \n"
            "\nCoherence information:\n"
            "  Coherence is -N\n"
            "  The current reference is KPT200\n"
            "KPT_ReadPIA Ret ILV_STATUS = 1 EMB_ERROR = -370\n"
            "No version found\n");
}

TEST_F(LoaderSteps, AnUpgradeWalksTheRunLevelsAndLeavesTheSensorCoherent) {
  Mode().InstallPackage(MakePackage(PackageSpec()));
  const std::string longVersion = "1.0.0000000000000000";
  Mode().SetPia(6, Bytes(longVersion.begin(), longVersion.end()));
  ASSERT_EQ(Open(), kl::QL_OK);
  EXPECT_EQ(std::string(state_.version), longVersion.substr(0, 15));  // 16 characters with the terminator
  const size_t opened = Requests().size();

  // Reading the packages needs the sensor's loader: it restarts and the line is opened again.
  ASSERT_EQ(kl::QL_GetAll(&state_, &loader_), kl::QL_OK);
  EXPECT_EQ(Mode().Reboots(), 1);
  EXPECT_EQ(Mode().RunLevel(), 2);
  EXPECT_EQ(state_.runLevel, 2);
  ASSERT_EQ(state_.packageCount, 1u);
  EXPECT_STREQ(state_.packages[0].name, "package");
  const auto ids = Identifiers();
  EXPECT_EQ(std::vector<uint16_t>(ids.begin() + static_cast<long>(opened), ids.end()),
            (std::vector<uint16_t>{0x130, 0xEE, 0x104}));

  // Already at run level 2: nothing is sent.
  const size_t before = Requests().size();
  EXPECT_EQ(kl::QL_ChangeRunLevel(2, &state_, &loader_), kl::QL_OK);
  EXPECT_EQ(Requests().size(), before);

  PackageSpec other;
  other.identifier = 5;
  const Bytes package = MakePackage(other);
  EXPECT_EQ(kl::QL_SavePackage(package.data(), static_cast<uint32_t>(package.size()), &state_, &loader_), kl::QL_OK);
  EXPECT_EQ(Mode().Packages().size(), 2u);
  EXPECT_EQ(kl::QL_ErasePackage(2, &state_, &loader_), kl::QL_OK);
  EXPECT_EQ(kl::QL_ErasePackage(2, &state_, &loader_), simulators::SensorLoaderMode::kEmbeddedNoPackage);
  ASSERT_EQ(Mode().Packages().size(), 1u);
  EXPECT_EQ(Mode().Packages()[0], package);

  // Items 5 and 7 are absent to begin with: their erase failures are accepted.
  ASSERT_EQ(kl::QL_SetCoherence(&state_, &loader_), kl::QL_OK);
  EXPECT_EQ(Mode().Pia(5), (Bytes{'K', 'P', 'T'}));
  EXPECT_EQ(Mode().Pia(6), (Bytes{'2', '.', '0'}));
  EXPECT_EQ(Mode().Pia(7),
            (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
  EXPECT_EQ(kl::QL_GarbageCollector(&state_, &loader_), kl::QL_OK);

  ASSERT_EQ(kl::QL_ChangeRunLevel(1, &state_, &loader_), kl::QL_OK);
  EXPECT_EQ(Mode().RunLevel(), 1);
  ASSERT_EQ(kl::QL_GetCoherence(&state_, &loader_), kl::QL_OK);
  EXPECT_EQ(state_.coherent, 1);
  EXPECT_EQ(kl::QL_CloseDevice(&state_, &loader_), kl::QL_OK);
  EXPECT_EQ(state_.openFlag, 0u);
  EXPECT_EQ(state_.link, nullptr);

  const std::string report = Report();
  for (const char* line : {"Garbage Collector\n", "\nSet coherence:\n\tReference:KPT\n\tVersion:2.0\n\tCode Hash:",
                           "KPT_ErasePIA Ret ILV_STATUS = 1 EMB_ERROR = -370\n",
                           "KPT_ErasePackage Ret ILV_STATUS = 1 EMB_ERROR = -34\n", "  Coherence is -C\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\nin\n" << report;
  }
}

TEST_F(LoaderSteps, FreeSpaceFromTheInformationText) {
  ASSERT_EQ(Open(), kl::QL_OK);
  struct Case {
    const char* text;
    int bytes;
  };
  const Case cases[] = {
      {"Flash\r\nTotal free Size : 1.5 M\r\n", 1572864},
      {"Total free Size : 300 b", 300},
      {"Total free Size : 4 KB", 4096},
      {"Total free Size : 2 Gbytes", INT_MAX},  // cut to what the result can hold
      {"Total free Size : 7 T", kl::QL_ERR_FREE_SPACE},
      {"Total free Size : 12", kl::QL_ERR_FREE_SPACE},
      {"Total free Size : many b", kl::QL_ERR_FREE_SPACE},
      {"Free : 12 b", kl::QL_ERR_FREE_SPACE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Mode().SetInfoText(c.text);
    EXPECT_EQ(kl::QL_GetFreeSpace(&state_, &loader_), c.bytes);
  }
}

TEST_F(LoaderSteps, SecurityOptionsAndStepsWithoutALink) {
  Mode().SetSerialNumber("SN", 0x01, 0);
  uint8_t options = 0xFF;
  EXPECT_EQ(kl::QL_GetSecurityOptions(&state_, &loader_, &options), KPT_ERR_NULL);
  EXPECT_EQ(kl::QL_GetFreeSpace(&state_, &loader_), KPT_ERR_NULL);

  const std::function<int()> closed[] = {
      [&] { return kl::QL_CloseDevice(&state_, &loader_); },
      [&] { return kl::QL_ChangeRunLevel(2, &state_, &loader_); },
      [&] { return kl::QL_GetAll(&state_, &loader_); },
      [&] { return kl::QL_GetAllRelease(&state_, &loader_); },
      [&] { return kl::QL_GarbageCollector(&state_, &loader_); },
      [&] { return kl::QL_SetCoherence(&state_, &loader_); },
      [&] { return kl::QL_GetCoherence(&state_, &loader_); },
      [&] { return kl::QL_GetDeviceInformation(&state_, &loader_); },
      [&] { return kl::QL_ReadReference(&state_, &loader_); },
      [&] { return kl::QL_ReadVersion(&state_, &loader_); },
      [&] { return kl::QL_SavePackage(nullptr, 0, &state_, &loader_); },
      [&] { return kl::QL_ErasePackage(1, &state_, &loader_); },
  };
  for (size_t i = 0; i < std::size(closed); ++i) EXPECT_EQ(closed[i](), KPT_ERR_NOT_OPEN) << "step " << i;
  EXPECT_TRUE(Requests().empty());

  ASSERT_EQ(Open(), kl::QL_OK);
  EXPECT_EQ(kl::QL_GetSecurityOptions(&state_, &loader_, &options), kl::QL_OK);
  EXPECT_EQ(options, 0x01);
}

TEST_F(LoaderSteps, FailedOpensAreReportedWithTheirNames) {
  EXPECT_EQ(kl::QL_OpenDevice("RS232", "COM9", "", 115200, &state_, &loader_), RS232ERR_OPEN);
  EXPECT_EQ(kl::QL_OpenDevice("USB", "", "SN1", 0, &state_, &loader_), KPT_ERR_USB_OPEN);
  EXPECT_EQ(state_.openFlag, 0u);
  EXPECT_EQ(Report(),
            "KPT_InitCom Ret -523 ILV_STATUS = 0\n"
            "KPT_ComOpen_Router Ret -403 ILV_STATUS = 0\n");
}

}  // namespace
