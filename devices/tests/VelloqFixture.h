#pragma once
// TDravikVelloq on the real libWX_SDK.so with simulated scanners in the one folder of the SDK
// tests' fixture, which the SDK's bus lists. Each test runs in a fresh current folder, where the
// component writes its log and segment bitmaps, and leaves the interface uninitialised.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "devices/TDravikVelloq.h"
#include "platform/DeviceClock.h"
#include "platform/ProcessMessages.h"
#include "scanner_sdk/tests/SdkFixture.h"
#include "simulators/SlapScannerSimulator.h"
#include "testing/TempFolder.h"

namespace devices::velloqtest {

using qvtesting::scannerBusFolder;

// An entry of the SDK the component loaded, for what the test checks behind its back.
template <class Function>
Function SdkEntry(const char* name) {
  static void* library = dlopen(WX_SDK_PATH, RTLD_NOW | RTLD_LOCAL);
  return reinterpret_cast<Function>(dlsym(library, name));
}

class VelloqTest : public ::testing::Test {
 protected:
  VelloqTest() : previousFolder_(std::filesystem::current_path()) {
    scannerBusFolder();
    TDravikVelloq::setLibraryPath(WX_SDK_PATH);
    std::filesystem::current_path(work_.Path());
    velloq_.setReturnCodeLabel(&codeLabel_);
    velloq_.setReturnMessageLabel(&messageLabel_);
    velloq_.setAcquisitionMessageLabel(&acquisitionLabel_);
  }
  ~VelloqTest() override {
    velloq_.UninitializeVelloqInterface();
    scanners_.clear();
    std::filesystem::current_path(previousFolder_);
  }

  // A scanner of `type`; serials order the sockets and so the device indexes.
  simulators::SlapScannerSimulator& addScanner(uint32_t type, uint32_t serial) {
    scanners_.push_back(std::make_unique<simulators::SlapScannerSimulator>(scannerBusFolder(), type, serial, clock_));
    EXPECT_TRUE(scanners_.back()->start());
    return *scanners_.back();
  }
  void scene(std::size_t index, simulators::PlatenScene platen) {
    scanners_[index]->withModel([&](simulators::SlapScannerModel& model) { model.setScene(platen); });
  }
  // What the frames read through the capture window show instead of the scene (none: the scene).
  void captureScene(std::size_t index, std::optional<simulators::PlatenScene> platen) {
    scanners_[index]->withModel([&](simulators::SlapScannerModel& model) { model.setCaptureScene(platen); });
  }
  // The scene's frames made ahead, so that a later change answers the next frame at once.
  void prepare(std::size_t index, simulators::PlatenScene platen) {
    scanners_[index]->withModel([&](simulators::SlapScannerModel& model) { model.prepareScene(platen); });
  }
  // Initialises the interface and connects the scanners added, in order.
  void connectAll() {
    ASSERT_EQ(velloq_.InitializeVelloqInterface(), kVelloqOk) << velloq_.GetReturnMessage(kVelloqInitialiseFailed);
    for (std::size_t i = 0; i < scanners_.size(); ++i) {
      DeviceInformationS info;
      ASSERT_EQ(velloq_.ConnectToDeviceMultiple(static_cast<int>(i), &info), kVelloqOk)
          << messageLabel_.text().toStdString();
    }
  }
  std::string text(const QLabel& label) const { return label.text().toStdString(); }

  platform::SystemDeviceClock clock_;
  std::vector<std::unique_ptr<simulators::SlapScannerSimulator>> scanners_;
  qvtesting::TempFolder work_;
  std::filesystem::path previousFolder_;
  QLabel codeLabel_, messageLabel_, acquisitionLabel_;
  TDravikVelloq velloq_;
};

}  // namespace devices::velloqtest
