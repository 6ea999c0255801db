// The data module's settings: written back with their defaults when the file is absent, repaired
// when damaged, applied to the host session component; the connection details; a settings file
// that is not one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "components/Ini.h"
#include "integration/Dmu.h"
#include "integration/InterfaceObjects.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/SettingsKeys.h"
#include "platform/Folders.h"
#include "testing/TempFolder.h"

namespace qvi {
namespace {

namespace fs = std::filesystem;

class Settings : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove(SettingsFilePath()); }

  static void Write(const std::string& lines) { qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\n" + lines); }
  static std::string Key(const char* key) {
    components::TIni ini;
    ini.setUseRegistry(false);
    ini.setFileName(SettingsFilePath());
    return ini.ReadString(kSettingsSection, key);
  }
};

TEST_F(Settings, AnAbsentFileGetsEveryDefaultWrittenBack) {
  TDM dm;
  const struct {
    const char* key;
    std::string value;
  } written[] = {
      {kKeyUploadReference, "1"},
      {kKeyHostIP, kDefaultHostIP},
      {kKeyHostPort, "7000"},
      {kKeyPacketSize, "8000"},
      {kKeyTimeout, "30000"},
      {kKeyTracingPath, platform::DataFolder() + "/Trace Files"},
      {kKeyTracingEnabled, "0"},
      {kKeyHalvornMinimumQuality, "50"},
      {kKeyAwareWarningQuality, "3"},
      {kKeyAwareMinimumQuality, "4"},
      {kKeyAwareWarningMinutiae, "30"},
      {kKeyAwareMinimumMinutiae, "20"},
      {kKeyCaptureTimeout, "30"},
      // An absent message level reads as 0, which is in range; the scanner and debug keys are
      // never written.
      {kKeyMessageLevel, kNoData},
      {kKeyScannerName, kNoData},
      {kKeyIdentixDebug, kNoData},
      {kKeyTimingPath, kNoData},
  };
  for (const auto& entry : written) EXPECT_EQ(Key(entry.key), entry.value) << entry.key;

  EXPECT_EQ(dm.RelayComm.vHostIP(), kDefaultHostIP);
  EXPECT_EQ(dm.RelayComm.vHostPort(), "7000");
  EXPECT_EQ(dm.RelayComm.vPacketSize(), 8000);
  EXPECT_EQ(dm.RelayComm.vTimeout(), 30000);
  EXPECT_EQ(dm.RelayComm.vMessageLevel(), 0);
  EXPECT_FALSE(dm.RelayComm.vShowErrorMessages());
  EXPECT_EQ(dm.MinimumQuality, 50);
  EXPECT_EQ(dm.WarningQuality, 3);
  EXPECT_EQ(dm.MinimumNFIQ, 4);
  EXPECT_EQ(dm.WarningMinutiae, 30);
  EXPECT_EQ(dm.MinimumMinutiae, 20);
  EXPECT_EQ(dm.CaptureTimeout, 30);
  EXPECT_EQ(dm.ScannerName, "");
  EXPECT_EQ(dm.ScannerDPI, 75);
  EXPECT_EQ(dm.ScannerJPEG, 80);
  EXPECT_EQ(dm.IdentixDebugCapture, 0);
  // An absent "Tracing enabled" counts as on: the first interface traces.
  EXPECT_EQ(dm.TraceReady, 1);
  EXPECT_TRUE(fs::exists(dm.TraceFileName)) << dm.TraceFileName;
  EXPECT_EQ(fs::path(dm.TraceFileName).parent_path(), fs::path(platform::DataFolder() + "/Trace Files"));
  EXPECT_EQ(dm.WsqLoaded, 1);
  EXPECT_TRUE(dm.Wsq->CompressionAvailable());
  EXPECT_EQ(dm.DisplayQualityScore, 1);
}

TEST_F(Settings, DamagedValuesAreRepairedAndApplied) {
  const struct Case {
    const char* key;
    const char* value;
    const char* stored;
    std::function<int(TDM&)> applied;
    int expected;
  } cases[] = {
      {kKeyHostPort, "700", "7000", [](TDM& dm) { return std::stoi(dm.RelayComm.vHostPort()); }, 7000},
      {kKeyHostPort, "70a0", "7000", [](TDM& dm) { return std::stoi(dm.RelayComm.vHostPort()); }, 7000},
      {kKeyHostPort, "8080", "8080", [](TDM& dm) { return std::stoi(dm.RelayComm.vHostPort()); }, 8080},
      // A port a connection cannot have.
      {kKeyHostPort, "99999", "7000", [](TDM& dm) { return std::stoi(dm.RelayComm.vHostPort()); }, 7000},
      {kKeyHostPort, "0000", "7000", [](TDM& dm) { return std::stoi(dm.RelayComm.vHostPort()); }, 7000},
      {kKeyHostPort, "65535", "65535", [](TDM& dm) { return std::stoi(dm.RelayComm.vHostPort()); }, 65535},
      // The whole number is judged: 73536 is out of range, not 8000 cut from it.
      {kKeyPacketSize, "73536", "8000", [](TDM& dm) { return dm.RelayComm.vPacketSize(); }, 8000},
      {kKeyTimeout, "66536", "30000", [](TDM& dm) { return dm.RelayComm.vTimeout(); }, 30000},
      {kKeyPacketSize, "999", "8000", [](TDM& dm) { return dm.RelayComm.vPacketSize(); }, 8000},
      {kKeyPacketSize, "size", "8000", [](TDM& dm) { return dm.RelayComm.vPacketSize(); }, 8000},
      {kKeyMessageLevel, "9", "2", [](TDM& dm) { return int{dm.RelayComm.vMessageLevel()}; }, 2},
      // Whole numbers, neither cut to 16 bits (65537 is not 1) nor kept negative.
      {kKeyMessageLevel, "65537", "2", [](TDM& dm) { return int{dm.RelayComm.vMessageLevel()}; }, 2},
      {kKeyMessageLevel, "-1", "2", [](TDM& dm) { return int{dm.RelayComm.vMessageLevel()}; }, 2},
      {kKeyMessageLevel, "1", "1", [](TDM& dm) { return int{dm.RelayComm.vMessageLevel()}; }, 1},
      {kKeyHalvornMinimumQuality, "65586", "50", [](TDM& dm) { return int{dm.MinimumQuality}; }, 50},
      {kKeyAwareWarningMinutiae, "65556", "30", [](TDM& dm) { return int{dm.WarningMinutiae}; }, 30},
      {kKeyAwareMinimumMinutiae, "40000", "20", [](TDM& dm) { return int{dm.MinimumMinutiae}; }, 20},
      {kKeyAwareMinimumMinutiae, "32767", "32767", [](TDM& dm) { return int{dm.MinimumMinutiae}; }, 32767},
      {kKeyTimeout, "100", "30000", [](TDM& dm) { return dm.RelayComm.vTimeout(); }, 30000},
      {kKeyTimeout, "45000", "45000", [](TDM& dm) { return dm.RelayComm.vTimeout(); }, 45000},
      {kKeyUploadReference, "-3", "1", [](TDM&) { return 0; }, 0},
      {kKeyHalvornMinimumQuality, "10", "50", [](TDM& dm) { return int{dm.MinimumQuality}; }, 50},
      {kKeyAwareWarningQuality, "6", "3", [](TDM& dm) { return int{dm.WarningQuality}; }, 3},
      {kKeyAwareWarningMinutiae, "19", "30", [](TDM& dm) { return int{dm.WarningMinutiae}; }, 30},
      {kKeyAwareMinimumMinutiae, "15", "15", [](TDM& dm) { return int{dm.MinimumMinutiae}; }, 15},
      {kKeyAwareMinimumMinutiae, "5", "20", [](TDM& dm) { return int{dm.MinimumMinutiae}; }, 20},
      {kKeyCaptureTimeout, "0", "30", [](TDM& dm) { return int{dm.CaptureTimeout}; }, 30},
      {kKeyCaptureTimeout, "601", "30", [](TDM& dm) { return int{dm.CaptureTimeout}; }, 30},
      {kKeyCaptureTimeout, "5", "5", [](TDM& dm) { return int{dm.CaptureTimeout}; }, 5},
      {kKeyScannerDPI, "300", "300", [](TDM& dm) { return dm.ScannerDPI; }, 300},
      {kKeyIdentixDebug, "x", "x", [](TDM& dm) { return dm.IdentixDebugCapture + dm.IdentixDebugSequence; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    Write(std::string("Tracing enabled=0\r\nnot a line of settings\r\n") + c.key + "=" + c.value + "\r\n");
    TDM dm;
    EXPECT_EQ(Key(c.key), c.stored);
    EXPECT_EQ(c.applied(dm), c.expected);
  }
}

// A settings file that cannot be written (here a folder in its place, which fails every write
// whoever runs the test, and reads as no file): every default holds for the interface, and so
// does every value set later, which then reads back as set.
TEST_F(Settings, WhatTheFileCannotStoreHoldsForTheInterface) {
  fs::create_directory(SettingsFilePath());
  {
    TDM dm;
    EXPECT_EQ(dm.RelayComm.vHostIP(), kDefaultHostIP);
    EXPECT_EQ(dm.RelayComm.vHostPort(), "7000");
    EXPECT_EQ(dm.RelayComm.vPacketSize(), 8000);
    EXPECT_EQ(dm.RelayComm.vTimeout(), 30000);
    EXPECT_EQ(dm.MinimumQuality, 50);
    EXPECT_EQ(dm.MinimumNFIQ, 4);
    EXPECT_EQ(dm.TracingPath, platform::DataFolder() + "/Trace Files");
    std::string address;
    std::string port;
    EXPECT_EQ(dm.GetHostConnectionDetails(address, port), 0);
    EXPECT_EQ(address + ":" + port, std::string(kDefaultHostIP) + ":7000");

    EXPECT_EQ(dm.SetHostConnectionDetails("10.20.30.40", "7100"), kSettingHeld);
    EXPECT_EQ(dm.RelayComm.vHostIP(), "10.20.30.40");
    EXPECT_EQ(dm.RelayComm.vHostPort(), "7100");
    EXPECT_EQ(dm.GetHostConnectionDetails(address, port), 0);
    EXPECT_EQ(address + ":" + port, "10.20.30.40:7100");
    EXPECT_EQ(dm.SetQRMConnectionDetails("10.9.9.9", "8443"), kSettingHeld);
    EXPECT_EQ(dm.GetQRMConnectionDetails(address, port), 0);
    EXPECT_EQ(address + ":" + port, "10.9.9.9:8443");
    ASSERT_NE(dm.HeldSetting(kKeyQRMPort), nullptr);

    // Once the file can take a value again, the file's counts.
    fs::remove(SettingsFilePath());
    EXPECT_TRUE(dm.StoreSetting(kKeyQRMPort, "8444"));
    EXPECT_EQ(dm.HeldSetting(kKeyQRMPort), nullptr);
    EXPECT_EQ(Key(kKeyQRMPort), "8444");
  }
  fs::remove(SettingsFilePath());
}

TEST_F(Settings, TheMinimumNfiqIsNotBelowTheWarningQuality) {
  Write("Tracing enabled=0\r\nLivescan Aware warning quality=4\r\nLivescan Aware minimum quality=3\r\n");
  TDM dm;
  EXPECT_EQ(dm.MinimumNFIQ, 4);
  EXPECT_EQ(Key(kKeyAwareMinimumQuality), "4");
}

TEST_F(Settings, TracingSwitchedOnStartsAFileAndIsSwitchedOffAgain) {
  qvtesting::TempFolder folder;
  const std::string tracing = folder.Path() + "/desk/traces";
  Write("Tracing enabled=1\r\nTracing path=" + tracing + "\r\n");
  TDM dm;
  EXPECT_EQ(dm.TraceReady, 1);
  EXPECT_EQ(fs::path(dm.TraceFileName).parent_path(), fs::path(tracing));
  EXPECT_EQ(Key(kKeyTracingEnabled), "0");
  EXPECT_EQ(Key(kKeyTracingPath), tracing);

  TDM next;
  EXPECT_EQ(next.TraceReady, 0) << "the next interface traces only when switched on again";
}

TEST_F(Settings, AnUncreatableTracingFolderFallsBackToTheDefault) {
  qvtesting::TempFolder folder;
  qvtesting::WriteText(folder.File("plain"), "a file, not a folder");
  Write("Tracing enabled=1\r\nTracing path=" + folder.File("plain") + "/traces\r\n");
  TDM dm;
  EXPECT_EQ(dm.TracingPath, platform::DataFolder() + "/Trace Files");
  EXPECT_EQ(Key(kKeyTracingPath), dm.TracingPath);
  EXPECT_EQ(dm.TraceReady, 1);
}

TEST_F(Settings, ConnectionDetailsGoToTheFileAndOnlyTheHostOnesToTheComponent) {
  Write("Tracing enabled=0\r\n");
  TDM dm;
  std::string address;
  std::string port;
  EXPECT_EQ(dm.GetQRMConnectionDetails(address, port), 0);
  EXPECT_EQ(address, kNoData);
  EXPECT_EQ(port, kNoData);

  EXPECT_EQ(dm.SetHostConnectionDetails("10.20.30.40", "7100"), 0);
  EXPECT_EQ(dm.RelayComm.vHostIP(), "10.20.30.40");
  EXPECT_EQ(dm.RelayComm.vHostPort(), "7100");
  EXPECT_EQ(dm.SetQRMConnectionDetails("10.9.9.9", "8443"), 0);
  EXPECT_EQ(dm.RelayComm.vHostIP(), "10.20.30.40") << "the verification service is not the host";
  EXPECT_EQ(dm.RelayComm.vHostPort(), "7100");
  EXPECT_EQ(dm.GetHostConnectionDetails(address, port), 0);
  EXPECT_EQ(address + ":" + port, "10.20.30.40:7100");
  EXPECT_EQ(dm.GetQRMConnectionDetails(address, port), 0);
  EXPECT_EQ(address + ":" + port, "10.9.9.9:8443");
  EXPECT_EQ(dm.SetHostConnectionDetails(nullptr, "1"), -999);
  // A port the settings would repair is refused, and neither text is taken.
  EXPECT_EQ(dm.SetHostConnectionDetails("10.1.1.1", "99999"), -1);
  EXPECT_EQ(dm.RelayComm.vHostIP(), "10.20.30.40");
  EXPECT_EQ(dm.RelayComm.vHostPort(), "7100");
  EXPECT_EQ(dm.GetHostConnectionDetails(address, port), 0);
  EXPECT_EQ(address + ":" + port, "10.20.30.40:7100");
}

// Desks beside one program share its settings file. Each uses and reports the details it set,
// whatever another desk wrote since.
TEST_F(Settings, ADeskUsesAndReportsTheConnectionDetailsItSet) {
  Write("Tracing enabled=0\r\n");
  TDM dm;
  const auto otherDeskSets = [](const char* port) {
    components::TIni ini;
    ini.setUseRegistry(false);
    ini.setFileName(SettingsFilePath());
    ini.WriteString(kSettingsSection, kKeyHostPort, port);
    ini.WriteString(kSettingsSection, kKeyQRMPort, port);
  };
  ASSERT_EQ(dm.SetHostConnectionDetails("10.20.30.40", "7100"), 0);
  ASSERT_EQ(dm.SetQRMConnectionDetails("10.9.9.9", "8443"), 0);
  otherDeskSets("7200");
  std::string address;
  std::string port;
  EXPECT_EQ(dm.GetHostConnectionDetails(address, port), 0);
  EXPECT_EQ(address + ":" + port, "10.20.30.40:7100");
  EXPECT_EQ(dm.RelayComm.vHostPort(), "7100");
  EXPECT_EQ(dm.GetQRMConnectionDetails(address, port), 0);
  EXPECT_EQ(address + ":" + port, "10.9.9.9:8443");
}

TEST(DataModule, SmallHelpers) {
  EXPECT_EQ(TDM::GetSerialAfterDash("KPT-1234-5"), "1234-5");
  EXPECT_EQ(TDM::GetSerialAfterDash("12345"), "");
  EXPECT_EQ(TDM::GetSerialAfterDash("KPT-"), "");
  EXPECT_EQ(TDM::TextToInt("-42"), -42);
  EXPECT_EQ(TDM::TextToInt("4x"), 0);
  EXPECT_EQ(TDM::TextToInt(""), 0);
  EXPECT_EQ(TDM::TextToShort("70000"), 4464);
}

TEST(DataModule, BuffersAndTheAdditionalDataBlock) {
  TDM dm;
  for (std::size_t slot = 0; slot < kFingerSlots; ++slot) {
    EXPECT_EQ(dm.FingerImage[slot].size(), kImageBufferSize);
    EXPECT_EQ(dm.FingerData[slot].size(), kFingerDataSize);
  }
  EXPECT_EQ(dm.WorkImage.size(), kImageBufferSize);
  dm.ResetAdditionalDataBuffer();
  const uint8_t* block = dm.AdditionalData.data();
  dm.AdditionalData[1000] = 7;
  dm.ResetAdditionalDataBuffer();
  EXPECT_EQ(dm.AdditionalData.data(), block) << "allocated once";
  EXPECT_EQ(dm.AdditionalData.size(), kAdditionalDataSize);
  EXPECT_EQ(dm.AdditionalData[1000], 0);
}

// A settings file that is no regular file, or larger than any, is neither read nor written: the
// creation waits on no FIFO and reads no device to its end, the defaults hold, and the trace says
// why. The thing at the file's place is left as it was.
TEST_F(Settings, ASettingsFileThatIsNoRegularFileIsNotRead) {
  const std::string path = SettingsFilePath();
  constexpr std::uintmax_t kLargerThanAny = std::uintmax_t{2} << 20;
  const struct {
    const char* name;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, "not a regular file"},
      {"a folder", [&] { fs::create_directory(path); }, "not a regular file"},
      {"a file larger than any",
       [&] {
         Write("Taveno Host Port=7100\r\n");
         fs::resize_file(path, kLargerThanAny);
       },
       "larger than such a file can be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path);
    c.make();
    const fs::file_type type = fs::symlink_status(path).type();
    ASSERT_EQ(QVCreateInterface(), 0) << LastMessage;
    EXPECT_EQ(DM->RelayComm.vHostPort(), "7000");
    EXPECT_EQ(DM->RelayComm.vTimeout(), 30000);
    ASSERT_EQ(DM->TraceReady, 1) << "tracing is on by default";
    const std::string trace = qvtesting::ReadText(DM->TraceFileName);
    EXPECT_NE(trace.find(",ERROR,ReadSettings,Settings file not read: the defaults hold," + path + ": " + c.reason),
              std::string::npos)
        << trace;
    EXPECT_EQ(QVDestroyInterface(), 0);
    EXPECT_EQ(fs::symlink_status(path).type(), type);
    if (type == fs::file_type::regular) {
      EXPECT_EQ(fs::file_size(path), kLargerThanAny);
    }
  }
  fs::remove_all(path);
}

}  // namespace
}  // namespace qvi
