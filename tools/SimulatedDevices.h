// The simulated devices as programs of their own (simulators' sensor_simulator and
// slap_scanner_sim), reached over their real channels: the sensor attached by USB in a
// sysfs-like tree, the slap scanner on the socket bus, both in temporary folders whose settings
// go into the environment, so the SDKs find them as they would real ones. The main job plays the
// person at the platen through each program's standard input.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "simulators/SyntheticFingerprint.h"
#include "testing/TempFolder.h"
#include "testing/UsbSensorTree.h"

namespace main_job {

// A finger as the platen commands name it: its seed, impression, pattern and ridge period.
std::string FingerWords(const simulators::FingerSpec& finger);

// A simulator program with its platen commands on a pipe; ended (SIGTERM) with the object, and
// with the program's thread that started it however that ends.
class PlatenProgram {
 public:
  PlatenProgram(const std::string& program, const std::vector<std::string>& arguments);
  ~PlatenProgram();
  PlatenProgram(const PlatenProgram&) = delete;
  PlatenProgram& operator=(const PlatenProgram&) = delete;

  // True once the program wrote its first line (it serves).
  bool Started() const { return started_; }
  // Sends one command and reads the program's answer; true when it is `expected`.
  bool Command(const std::string& command, const std::string& expected);
  // Sends one command; true once its answer was read into `answer`.
  bool Ask(const std::string& command, std::string& answer);

 private:
  pid_t pid_ = 0;
  std::FILE* commands_ = nullptr;
  std::FILE* answers_ = nullptr;
  bool started_ = false;
};

class SimulatedSensor {
 public:
  explicit SimulatedSensor(const std::string& program);
  bool Started() const { return program_.Started(); }
  // That finger on the platen (its seed, impression, pattern and ridge period); true once it
  // lies there.
  bool Place(const simulators::FingerSpec& finger);
  // That finger for the one capture that takes it, then lifted again; true once it was taken.
  bool Tap(const simulators::FingerSpec& finger);
  bool Lift() { return program_.Command("lift", "lifted"); }
  // True once a capture waits for a finger on the empty platen, false when none did within
  // `ceiling`.
  bool AwaitCapture(std::chrono::milliseconds ceiling) {
    return program_.Command("await " + std::to_string(ceiling.count()), "waiting");
  }

 private:
  qvtesting::UsbSensorTree tree_;
  PlatenProgram program_;
};

class SimulatedScanner {
 public:
  // A scanner of `type` (0 or 48 slaps, 50 the single-finger one).
  SimulatedScanner(const std::string& program, uint32_t type);
  bool Started() const { return program_.Started(); }
  // "right", "left" or "thumbs"; true once the hand lies there.
  bool PlaceSlap(const std::string& hand) { return program_.Command("slap " + hand, "placed"); }
  // That one finger on the platen (its seed, impression, pattern and ridge period); true once it
  // lies there.
  bool PlaceFinger(const simulators::FingerSpec& finger);
  bool Lift() { return program_.Command("lift", "lifted"); }
  // One finger of the hand the slaps show laid alone, as it lies in its slap: "right index" to
  // "left little"; true once it lies there.
  bool PlaceAlone(const std::string& finger);
  // The scanner off the bus, and back on it.
  bool Unplug() { return program_.Command("unplug", "unplugged"); }
  bool Plug() { return program_.Command("plug", "plugged"); }
  // Whether the sensor is on, and how often it was switched on: once as the scanner is opened and
  // once as each capture starts, after its check of the empty platen. False when the program gave
  // no such answer.
  bool Sensor(bool& on, uint32_t& starts);

 private:
  // The bus's folder is set in the environment before the program starts.
  struct Bus {
    Bus();
    qvtesting::TempFolder folder;
  } bus_;
  PlatenProgram program_;
};

}  // namespace main_job
