// The simulated single-finger sensor as its own program (simulators' sensor_simulator), attached
// by USB in a sysfs-like tree of a temporary folder whose settings it puts in the environment, so
// the sensor kit finds it as it would a real one. The main job plays the person at the platen
// through the program's standard input.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "simulators/SyntheticFingerprint.h"
#include "testing/UsbSensorTree.h"

namespace main_job {

class SimulatedSensor {
 public:
  // Starts the program; Started() tells whether it serves.
  explicit SimulatedSensor(const std::string& program);
  ~SimulatedSensor();
  SimulatedSensor(const SimulatedSensor&) = delete;
  SimulatedSensor& operator=(const SimulatedSensor&) = delete;

  bool Started() const { return started_; }
  // That finger on the platen (its seed, impression, pattern and ridge period); true once it
  // lies there.
  bool Place(const simulators::FingerSpec& finger);
  bool Lift();

 private:
  // Sends one command and reads the program's answer; true when it is `expected`.
  bool Command(const std::string& command, const std::string& expected);

  qvtesting::UsbSensorTree tree_;
  pid_t pid_ = 0;
  std::FILE* commands_ = nullptr;
  std::FILE* answers_ = nullptr;
  bool started_ = false;
};

}  // namespace main_job
