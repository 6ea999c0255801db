#pragma once
// A simulated sensor in loader mode on a pty named COM5, the settings in a temporary folder that is
// also the current directory (where upgrade reports go).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "simulators/SensorLoaderMode.h"
#include "simulators/SensorSimulator.h"
#include "testing/TempFolder.h"

namespace loader_testing {

class LoaderSensorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
    ::setenv("QV_SERIAL_PORTS", ("COM5=" + sensor_.PortPath()).c_str(), 1);
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(::chdir(folder_.Path().c_str()), 0);
    sensor_.LoaderMode().Enable();
    sensor_.Start();
  }
  void TearDown() override { (void)!::chdir(previous_.c_str()); }

  simulators::SensorLoaderMode& Mode() { return sensor_.LoaderMode(); }
  std::vector<std::vector<uint8_t>> Requests() { return sensor_.ReceivedRequests(); }

  qvtesting::TempFolder folder_;
  simulators::SensorSimulator sensor_;
  std::string previous_;
};

}  // namespace loader_testing
