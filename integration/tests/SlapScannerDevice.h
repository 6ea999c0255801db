// The slap scanner as capture device 3, or as the four-finger scanner of device 2, in the
// integration tests: a simulated scanner on the slap-scanner SDK's bus, initialised, connected
// and calibrated through the data module's component. The component writes its device log in the
// current folder, so the test works in a folder of its own while the scanner is attached.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "devices/TDravikVelloq.h"
#include "integration/Dmu.h"
#include "integration/InterfaceObjects.h"
#include "platform/DeviceClock.h"
#include "scanner_sdk/tests/SdkFixture.h"
#include "simulators/SlapScannerModel.h"
#include "simulators/SlapScannerSimulator.h"

namespace qvi::testsupport {

class SlapScannerDevice {
 public:
  // Call under ASSERT_NO_FATAL_FAILURE once the data module exists (and after
  // qvtesting::scannerBusFolder() named the bus before it was created). `type`: the scanner's
  // model, a four-finger scanner for the slaps of device 2.
  void Attach(const std::string& workFolder, uint32_t type = 50) {
    previousFolder_ = std::filesystem::current_path();
    std::filesystem::current_path(workFolder);
    scanner_ = std::make_unique<simulators::SlapScannerSimulator>(qvtesting::scannerBusFolder(), type, 4861, clock_);
    ASSERT_TRUE(scanner_->start());
    ASSERT_EQ(DM->WX.InitializeVelloqInterface(), devices::kVelloqOk);
    devices::DeviceInformationS info;
    ASSERT_EQ(DM->WX.ConnectToDeviceMultiple(0, &info), devices::kVelloqOk);
    ASSERT_EQ(DM->WX.CalibrateDevice(), devices::kVelloqOk);
    DM->VelloqConnected = 1;
    DM->CaptureDevice = 3;
  }
  // Before the data module goes.
  void Detach() {
    DM->WX.UninitializeVelloqInterface();
    scanner_.reset();
    if (!previousFolder_.empty()) std::filesystem::current_path(previousFolder_);
  }
  // `prepared`: the scene's frames made ahead, so that the change answers the next frame at once.
  void Scene(simulators::PlatenScene scene, bool prepared = false) {
    scanner_->withModel([&](simulators::SlapScannerModel& model) {
      if (prepared) {
        model.prepareScene(scene);
      } else {
        model.setScene(scene);
      }
    });
  }
  // The finger the finger scenes show.
  void Finger(const simulators::FingerSpec& finger) {
    scanner_->withModel([&](simulators::SlapScannerModel& model) { model.setFinger(finger); });
  }
  // The hand the slap scene shows.
  void Hand(simulators::SlapKind kind) {
    scanner_->withModel([&](simulators::SlapScannerModel& model) { model.setSlapKind(kind); });
  }
  // The scanner leaves the bus, as if unplugged, and comes back.
  void Unplug() { scanner_->stop(); }
  bool Plug() { return scanner_->start(); }
  // Frames the scanner gave since the scene was last set (it reads them only while a capture runs).
  std::size_t FramesSinceScene() {
    std::size_t frames = 0;
    scanner_->withModel([&](simulators::SlapScannerModel& model) { frames = model.framesSinceScene(); });
    return frames;
  }

 private:
  platform::SystemDeviceClock clock_;
  std::unique_ptr<simulators::SlapScannerSimulator> scanner_;
  std::filesystem::path previousFolder_;
};

}  // namespace qvi::testsupport
