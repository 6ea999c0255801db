// The enrolment bridge as the integration library binds it: found beside the library (here, the
// test program), bound by name, its interfaces created once and released again on destroy, and
// its texts behind "Identix: ". The real bridge shows the road works end to end; the recording
// bridge shows what was asked of it, in which order, and each of its variants lacks one export.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/IdentixBridge.h"
#include "integration/IdentixStartUp.h"
#include "integration/InterfaceObjects.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/SettingsKeys.h"
#include "platform/Folders.h"
#include "testing/TempFolder.h"

namespace qvi {
namespace {

namespace fs = std::filesystem;
using Result = std::pair<int32_t, std::string>;
using Lines = std::vector<std::string>;

Result Last() { return {LastCode, LastMessage}; }

// Where the library looks for the bridge.
std::string BesideTheLibrary() { return platform::ModuleFolder() + "/" + kBridgeLibraryFile; }

// Whether the library file at `path` is loaded in the process.
bool Loaded(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

class BridgeBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove(log_);
    ::setenv("RECORDING_BRIDGE_LOG", log_.c_str(), 1);
    CreateInterface("");
  }
  void TearDown() override {
    QVDestroyInterface();
    // The real bridge back beside the library, as the build places it for the capture tests.
    Place(VANDRELSLAPSCAN_PATH);
    ::unsetenv("RECORDING_BRIDGE_LOG");
    ::unsetenv("RECORDING_BRIDGE_CREATE_RESULT");
    ::unsetenv("RECORDING_BRIDGE_NO_TEXT");
  }

  void CreateInterface(const std::string& settings) {
    qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n" + settings);
    ASSERT_EQ(QVCreateInterface(), 0) << LastMessage;
  }

  // `library` beside the library under the bridge's name; nothing there when null.
  static void Place(const char* library) {
    fs::remove(BesideTheLibrary());
    if (library != nullptr) fs::create_symlink(library, BesideTheLibrary());
  }

  // The recording bridge's lines since the last call.
  Lines Calls() {
    Lines lines;
    std::istringstream text(fs::exists(log_) ? qvtesting::ReadText(log_) : std::string());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    fs::remove(log_);
    return lines;
  }

  const std::string log_ = platform::ModuleFolder() + "/bridge_calls.log";
};

TEST_F(BridgeBinding, TheRealBridgeIsBoundItsInterfacesCreatedOnceAndNothingOfItStaysAfterDestroy) {
  Place(VANDRELSLAPSCAN_PATH);
  EXPECT_EQ(LoadIdentixDll(), 0) << LastMessage;
  ASSERT_NE(BridgeModule, nullptr);
  EXPECT_NE(Bridge.IdentixEnrollPersonAndGetEnrolledFingerData, nullptr);
  EXPECT_NE(Bridge.VelloqCalibrateScanner, nullptr);
  EXPECT_EQ(Identix_CreateInterface(), 0) << LastMessage;
  EXPECT_EQ(Velloq_CreateInterface(), 0) << LastMessage;
  EXPECT_TRUE(BridgeIdentixCreated);
  EXPECT_TRUE(BridgeVelloqCreated);
  EXPECT_EQ(Last(), Result(0, kTextSuccess));

  // The bridge's own text for one of its codes.
  LastCode = -2007;
  EXPECT_EQ(GetIdentixMessage(), "Identix: Enrollment cancelled by user");

  EXPECT_EQ(QVDestroyInterface(), 0) << LastMessage;
  EXPECT_EQ(BridgeModule, nullptr);
  EXPECT_FALSE(BridgeIdentixCreated);
  EXPECT_FALSE(BridgeVelloqCreated);
  EXPECT_EQ(Bridge.IdentixGetLastMessage, nullptr);
  EXPECT_FALSE(Loaded(VANDRELSLAPSCAN_PATH)) << "the bridge stays mapped after destroy";

  // A new interface loads and creates it afresh.
  CreateInterface("");
  EXPECT_EQ(Identix_CreateInterface(), 0) << LastMessage;
  EXPECT_TRUE(Loaded(VANDRELSLAPSCAN_PATH));
}

TEST_F(BridgeBinding, WithoutTheBridgeEveryCreationTriesToLoadItAgain) {
  Place(nullptr);
  EXPECT_EQ(Identix_CreateInterface(), kBridgeNotLoaded);
  EXPECT_EQ(Last(), Result(kBridgeNotLoaded, "Failed to load VandrelSlapScan.dll"));
  EXPECT_EQ(Velloq_CreateInterface(), kBridgeNotLoaded);
  EXPECT_EQ(Last(), Result(kBridgeNotLoaded, "Failed to load VandrelSlapScan.dll"));
  EXPECT_EQ(BridgeModule, nullptr);
  EXPECT_FALSE(BridgeIdentixCreated);

  Place(RECORDING_BRIDGE_PATH);
  EXPECT_EQ(Identix_CreateInterface(), 0) << LastMessage;
  EXPECT_TRUE(BridgeIdentixCreated);
  EXPECT_EQ(Calls(), Lines{"IdentixCreateInterface 0 0"});
}

struct MissingEntryCase {
  const char* library;
  int32_t code;
  const char* text;
};

TEST_F(BridgeBinding, ABridgeLackingAnEntryIsRefusedAndUnloadedAgain) {
  const MissingEntryCase cases[] = {
      {WITHOUT_VelloqCalibrateScanner, kBridgeVelloqEntryMissing, "Failed to load function VelloqCalibrateScanner"},
      {WITHOUT_IdentixSetOverride, kBridgeIdentixEntryMissing, "Failed to load function IdentixSetOverride"},
      // The message entry is tested for both families; the later test decides.
      {WITHOUT_IdentixGetLastMessage, kBridgeVelloqEntryMissing, "Failed to load function GetLastMessage"},
      {WITHOUT_IdentixUninitializeDevice, kBridgeIdentixEntryMissing,
       "Failed to load function IdentixUninitializeDevice"},
      // Two missing: the last in the test order decides.
      {WITHOUT_IdentixSetOverride_VelloqConnectToDevice, kBridgeVelloqEntryMissing,
       "Failed to load function VelloqConnectToDevice"},
  };
  for (const MissingEntryCase& test : cases) {
    SCOPED_TRACE(test.text);
    Place(test.library);
    EXPECT_EQ(Identix_CreateInterface(), test.code);
    EXPECT_EQ(Last(), Result(test.code, test.text));
    EXPECT_EQ(BridgeModule, nullptr);
    EXPECT_EQ(Bridge.IdentixCreateInterface, nullptr);
    EXPECT_FALSE(BridgeIdentixCreated);
    EXPECT_FALSE(Loaded(test.library)) << "a refused bridge stays loaded";
    EXPECT_EQ(Velloq_CreateInterface(), test.code) << "the next creation tries afresh";
    EXPECT_EQ(Calls(), (Lines{"unloaded", "unloaded"})) << "nothing of a refused bridge is called";
  }
}

TEST_F(BridgeBinding, CreationHandsOverTheDebugSwitchAndAFailedCreationIsTriedAgain) {
  Place(RECORDING_BRIDGE_PATH);
  const std::pair<const char*, const char*> settings[] = {{"", "0 0"}, {"IdentixDebug=1\r\n", "1 1"}};
  for (const auto& [keys, arguments] : settings) {
    QVDestroyInterface();
    CreateInterface(keys);
    Calls();
    ::setenv("RECORDING_BRIDGE_CREATE_RESULT", "2019", 1);
    EXPECT_EQ(Identix_CreateInterface(), -2019);
    EXPECT_EQ(Last(), Result(-2019, "Identix: Bridge text 2019"));
    EXPECT_FALSE(BridgeIdentixCreated);
    ::unsetenv("RECORDING_BRIDGE_CREATE_RESULT");
    EXPECT_EQ(Identix_CreateInterface(), 0);
    EXPECT_EQ(Identix_CreateInterface(), 0);
    EXPECT_EQ(Velloq_CreateInterface(), 0);
    EXPECT_EQ(Calls(), (Lines{std::string("IdentixCreateInterface ") + arguments, "IdentixGetLastMessage 2019 100",
                              std::string("IdentixCreateInterface ") + arguments,
                              std::string("VelloqCreateInterface ") + arguments}));
  }
}

TEST_F(BridgeBinding, TheBridgesTextsStandBehindIdentix) {
  // Not loaded: no text to ask for, but the code still turns negative.
  LastCode = 2008;
  EXPECT_EQ(GetIdentixMessage(), "Identix: Interface not created");
  EXPECT_EQ(LastCode, -2008);

  Place(RECORDING_BRIDGE_PATH);
  ASSERT_EQ(LoadIdentixDll(), 0);
  LastCode = 2008;
  EXPECT_EQ(GetIdentixMessage(), "Identix: Bridge text 2008");
  EXPECT_EQ(LastCode, -2008);
  LastCode = -2025;
  EXPECT_EQ(GetIdentixMessage(), "Identix: Bridge text -2025");
  EXPECT_EQ(LastCode, -2025);
  ::setenv("RECORDING_BRIDGE_NO_TEXT", "1", 1);
  EXPECT_EQ(GetIdentixMessage(), "Identix: Failed to retrieve Identix message");
  EXPECT_EQ(Calls(), (Lines{"IdentixGetLastMessage 2008 100", "IdentixGetLastMessage -2025 100",
                            "IdentixGetLastMessage -2025 100"}));
}

struct ReleaseCase {
  bool identix;
  bool velloq;
  Lines calls;
};

TEST_F(BridgeBinding, DestroyLetsTheBridgeReleaseWhatItCreatedBeforeItIsUnloaded) {
  Place(RECORDING_BRIDGE_PATH);
  const ReleaseCase cases[] = {
      {true, true, {"IdentixUninitializeDevice", "IdentixDestroyInterface", "VelloqDestroyInterface", "unloaded"}},
      {true, false, {"IdentixUninitializeDevice", "IdentixDestroyInterface", "unloaded"}},
      {false, true, {"VelloqDestroyInterface", "unloaded"}},
      {false, false, {"unloaded"}},
  };
  for (const ReleaseCase& test : cases) {
    SCOPED_TRACE(testing::Message() << test.identix << test.velloq);
    CreateInterface("");
    ASSERT_EQ(LoadIdentixDll(), 0);
    if (test.identix) {
      EXPECT_EQ(Identix_CreateInterface(), 0);
    }
    if (test.velloq) {
      EXPECT_EQ(Velloq_CreateInterface(), 0);
    }
    Calls();
    EXPECT_EQ(QVDestroyInterface(), 0);
    EXPECT_EQ(Calls(), test.calls);
    EXPECT_EQ(BridgeModule, nullptr);
    EXPECT_FALSE(BridgeIdentixCreated || BridgeVelloqCreated);
    EXPECT_FALSE(Loaded(RECORDING_BRIDGE_PATH));
  }
}

TEST_F(BridgeBinding, TheReleaseKeepsTheResultBeforeItAndNeedsTheInterface) {
  LastCode = -2007;
  LastMessage = "left by the routine before";
  EXPECT_EQ(FreeIdentixDll(), -2007);
  EXPECT_EQ(Last(), Result(-2007, "left by the routine before"));

  EXPECT_EQ(QVDestroyInterface(), 0);
  EXPECT_EQ(FreeIdentixDll(), kInterfaceNotCreated);
  EXPECT_EQ(LoadIdentixDll(), kInterfaceNotCreated);
  EXPECT_EQ(Identix_CreateInterface(), kInterfaceNotCreated);
  EXPECT_EQ(Last(), Result(kInterfaceNotCreated, kTextInterfaceNotCreated));
}

TEST_F(BridgeBinding, TheDataModulesScannersLetGoAndTheResultIsReset) {
  TDM& dm = *DM;
  dm.IdentixInitialised = 1;
  dm.VelloqConnected = 1;
  LastCode = -5;
  EXPECT_EQ(Identix_UnInitializeIdentixScanner(dm), 0);
  EXPECT_EQ(Last(), Result(0, kTextSuccess));
  EXPECT_EQ(dm.IdentixInitialised, 0);
  LastCode = -5;
  EXPECT_EQ(Velloq_UnInitializeVelloqScanner(dm), 0);
  EXPECT_EQ(Last(), Result(0, kTextSuccess));
  EXPECT_EQ(dm.VelloqConnected, 0);
}

}  // namespace
}  // namespace qvi
