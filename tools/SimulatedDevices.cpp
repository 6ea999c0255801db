#include "tools/SimulatedDevices.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

#include "testing/ChildProcess.h"

namespace main_job {

namespace {

bool ReadLine(std::FILE* in, std::string& line) {
  char buffer[512];
  if (!std::fgets(buffer, sizeof buffer, in)) return false;
  line = buffer;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

// The serial number of the simulated slap scanner, which draws its hands from it.
constexpr const char* kScannerSerial = "4801";

}  // namespace

std::string FingerWords(const simulators::FingerSpec& finger) {
  return std::to_string(finger.seed) + " " + std::to_string(finger.impression) + " " +
         std::to_string(static_cast<int>(finger.pattern)) + " " + std::to_string(finger.ridge_period);
}

PlatenProgram::PlatenProgram(const std::string& program, const std::vector<std::string>& arguments) {
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  pid_ = qvtesting::SpawnForTest(program, arguments, std::string(), input[0], output[1], -1);
  ::close(input[0]);
  ::close(output[1]);
  commands_ = ::fdopen(input[1], "w");
  answers_ = ::fdopen(output[0], "r");
  // The program's first line (its channel) is written once it serves.
  std::string line;
  started_ = pid_ > 0 && commands_ && answers_ && ReadLine(answers_, line) && !line.empty();
}

PlatenProgram::~PlatenProgram() {
  if (commands_) std::fclose(commands_);
  qvtesting::EndChild(pid_, SIGTERM);
  if (answers_) std::fclose(answers_);
}

bool PlatenProgram::Command(const std::string& command, const std::string& expected) {
  std::string answer;
  return Ask(command, answer) && answer == expected;
}

bool PlatenProgram::Ask(const std::string& command, std::string& answer) {
  return started_ && std::fprintf(commands_, "%s\n", command.c_str()) > 0 && std::fflush(commands_) == 0 &&
         ReadLine(answers_, answer);
}

SimulatedSensor::SimulatedSensor(const std::string& program)
    : program_(program, {"usb", tree_.Root(), tree_.DevFolder()}) {}

bool SimulatedSensor::Place(const simulators::FingerSpec& finger) {
  return program_.Command("place " + FingerWords(finger), "placed");
}

bool SimulatedSensor::Tap(const simulators::FingerSpec& finger) {
  return program_.Command("tap " + FingerWords(finger), "placed");
}

bool SimulatedScanner::PlaceFinger(const simulators::FingerSpec& finger) {
  return program_.Command("finger " + FingerWords(finger), "placed");
}

bool SimulatedScanner::PlaceAlone(const std::string& finger) { return program_.Command("alone " + finger, "placed"); }

bool SimulatedScanner::Sensor(bool& on, uint32_t& starts) {
  std::string answer;
  if (!program_.Ask("sensor", answer)) return false;
  std::istringstream words(answer);
  std::string word, state;
  if (!(words >> word >> state >> starts) || word != "sensor" || (state != "on" && state != "off")) return false;
  on = state == "on";
  return true;
}

SimulatedScanner::Bus::Bus() { ::setenv("WX_SCANNER_BUS", ("sim:" + folder.Path()).c_str(), 1); }

SimulatedScanner::SimulatedScanner(const std::string& program, uint32_t type)
    : program_(program, {bus_.folder.Path(), std::to_string(type), kScannerSerial}) {}

}  // namespace main_job
