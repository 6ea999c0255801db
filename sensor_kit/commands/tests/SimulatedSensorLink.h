#pragma once
// A serial link at 9600 baud to the simulated sensor on a pty, for the command tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "sensor_kit/commands/KPT100.h"
#include "simulators/SensorSimulator.h"

class SimulatedSensorLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QV_SERIAL_PORTS", ("COM5=" + sensor_.PortPath()).c_str(), 1);
    sensor_.Start();
    ASSERT_EQ(KPT_InitCom(&link_, "RS232", "\\\\.\\COM5", 9600), KPT_OK);
  }
  void TearDown() override {
    if (link_ != nullptr) KPT_CloseCom(&link_);
  }

  simulators::SensorSimulator sensor_;
  KptLinkContext* link_ = nullptr;
};
