#pragma once
// The exports on simulated scanners: every scanner of the process's SDK lives in the one folder
// its bus lists (qvtesting::scannerBusFolder). A test starts the scanners it needs there; the
// fixture closes every device and stops them at the end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/DeviceClock.h"
#include "scanner_sdk/WX_SDK.h"
#include "simulators/SlapScannerSimulator.h"
#include "testing/ScannerBusFolder.h"

namespace wx_sdk::sdktest {

class SdkTest : public ::testing::Test {
 protected:
  SdkTest() { qvtesting::scannerBusFolder(); }
  ~SdkTest() override { WX_ExitAllDevices(); }

  // A scanner of `type`; serials order the sockets and so the device indexes.
  simulators::SlapScannerSimulator& addScanner(uint32_t type, uint32_t serial) {
    scanners_.push_back(
        std::make_unique<simulators::SlapScannerSimulator>(qvtesting::scannerBusFolder(), type, serial, clock_));
    EXPECT_TRUE(scanners_.back()->start());
    return *scanners_.back();
  }
  // Enumerates and opens device `index`.
  int32_t openScanner(int32_t index) {
    int32_t count = 0;
    EXPECT_EQ(WX_InitSDK(0, 0, &count), 0);
    int32_t handle = -1;
    EXPECT_EQ(WX_InitDevice(index, &handle), 0);
    return handle;
  }

  platform::SystemDeviceClock clock_;
  std::vector<std::unique_ptr<simulators::SlapScannerSimulator>> scanners_;
};

}  // namespace wx_sdk::sdktest
