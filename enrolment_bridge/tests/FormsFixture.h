#pragma once
// The fixture of the wizard form tests: a data module with the segmentation library beside it,
// the Identix capture library's stand-in (scripted through its test-control entries) and the
// slap-scanner SDK with simulated scanners on its bus, each test in a working folder of its own.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "enrolment_bridge/Dmidentixu.h"
#include "platform/DeviceClock.h"
#include "scanner_sdk/tests/SdkFixture.h"
#include "simulators/SlapScannerSimulator.h"
#include "stand_ins/tpapi.h"
#include "testing/DuringCapture.h"
#include "testing/RelocatedHost.h"
#include "testing/ScriptedOperator.h"
#include "testing/TempFolder.h"

namespace vss_testing {

using qvtesting::DuringCapture;

// The Identix library's test-control entries, from the copy the data module loads.
struct IdentixScanner {
  IdentixScanner() : library(::dlopen(TPAPI_FOLDER "/libtpapi.so", RTLD_NOW | RTLD_LOCAL)) {}
  ~IdentixScanner() { ::dlclose(library); }
  template <class Entry>
  Entry Bind(const char* name) const {
    return reinterpret_cast<Entry>(::dlsym(library, name));
  }
  void Reset() const { Bind<decltype(&TPSIM_Reset)>("TPSIM_Reset")(); }
  void Script(const std::vector<TPSIM_Step>& steps) const {
    Bind<decltype(&TPSIM_ScriptAcquisition)>("TPSIM_ScriptAcquisition")(steps.data(),
                                                                        static_cast<int32_t>(steps.size()));
  }
  TPSIM_Record Record() const {
    TPSIM_Record record{};
    Bind<decltype(&TPSIM_GetRecord)>("TPSIM_GetRecord")(&record);
    return record;
  }
  void* library;
};

inline constexpr TPSIM_Step kLiveFrame{TP_STATUS_LIVE_FRAME, 0, 0, TPSIM_FILL_SLAP};
inline constexpr TPSIM_Step kFinalImage{TP_STATUS_FINAL_IMAGE, 0, 0, TPSIM_FILL_SLAP};
inline constexpr TPSIM_Step kWaitForControl{TPSIM_WAIT_CONTROL, 0, 0, TPSIM_FILL_NONE};

class FormsTest : public ::testing::Test {
 protected:
  FormsTest() : previousFolder_(std::filesystem::current_path()) {
    namespace fs = std::filesystem;
    const fs::path segmentation = fs::path(qvtesting::ProgramFolder()) / "segmentation";
    fs::create_directories(segmentation);
    if (!fs::exists(segmentation / vss::kSegmentationLibraryFile)) {
      fs::copy_file(VQT_SEGMENT_PATH, segmentation / vss::kSegmentationLibraryFile);
    }
    vss::TdmIdentix::setSegmentationFolder(segmentation.string());
    devices::TIdentix::setLibraryFolder(TPAPI_FOLDER);
    devices::TDravikVelloq::setLibraryPath(WX_SDK_PATH);
    qvtesting::scannerBusFolder();
    fs::current_path(work_.Path());  // the slap scanner component's working files
    identix_.Reset();
    dm = std::make_unique<vss::TdmIdentix>();
  }
  ~FormsTest() override {
    if (dm->identixActive != 0) dm->Identix.Uninitialize();
    if (dm->velloqConnected != 0) dm->DravikVelloq.UninitializeVelloqInterface();
    dm.reset();
    scanners_.clear();
    identix_.Reset();
    std::filesystem::current_path(previousFolder_);
  }

  // The Identix scanner initialised and connected, as the device export leaves it.
  void ConnectIdentix() {
    ASSERT_EQ(dm->Identix.Initialize(), 0);
    ASSERT_EQ(dm->Identix.ConnectToScanner(), 0);
    dm->identixActive = 1;
  }
  // Longer than any case runs (seconds).
  static constexpr std::int32_t kForcedCaptureNever = 3600;
  // A simulated slap scanner connected as device 0, as the connect export leaves it.
  simulators::SlapScannerSimulator& ConnectSlapScanner(uint32_t serial) {
    scanners_.push_back(
        std::make_unique<simulators::SlapScannerSimulator>(qvtesting::scannerBusFolder(), 0, serial, clock_));
    EXPECT_TRUE(scanners_.back()->start());
    EXPECT_EQ(dm->DravikVelloq.InitializeVelloqInterface(), 0);
    devices::DeviceInformationS info;
    EXPECT_EQ(dm->DravikVelloq.ConnectToDeviceMultiple(0, &info), 0);
    // A slap of fewer fingers is forced after five seconds of real time, which a loaded machine
    // can spend before the scripted operator answers; the forced empty-platen frame then ends the
    // capture as a failure (-1113) ahead of the cancel. No case here waits for that force.
    dm->DravikVelloq.SetCaptureAfter(kForcedCaptureNever);
    dm->velloqConnected = 1;
    return *scanners_.back();
  }

  qvtesting::ScriptedOperator op;
  IdentixScanner identix_;
  std::unique_ptr<vss::TdmIdentix> dm;

 private:
  platform::SystemDeviceClock clock_;
  std::vector<std::unique_ptr<simulators::SlapScannerSimulator>> scanners_;
  qvtesting::TempFolder work_;
  std::filesystem::path previousFolder_;
};

}  // namespace vss_testing
