#include "tools/SimulatedSensor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace main_job {

namespace {

bool ReadLine(std::FILE* in, std::string& line) {
  char buffer[512];
  if (!std::fgets(buffer, sizeof buffer, in)) return false;
  line = buffer;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

}  // namespace

SimulatedSensor::SimulatedSensor(const std::string& program) {
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  std::vector<std::string> arguments = {program, "usb", tree_.Root(), tree_.DevFolder()};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  commands_ = ::fdopen(input[1], "w");
  answers_ = ::fdopen(output[0], "r");
  // The program's first line is its serial line, written once it serves.
  std::string line;
  started_ = pid_ > 0 && commands_ && answers_ && ReadLine(answers_, line) && !line.empty();
}

SimulatedSensor::~SimulatedSensor() {
  if (commands_) std::fclose(commands_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (answers_) std::fclose(answers_);
}

bool SimulatedSensor::Place(const simulators::FingerSpec& finger) {
  return Command("place " + std::to_string(finger.seed) + " " + std::to_string(finger.impression) + " " +
                     std::to_string(static_cast<int>(finger.pattern)) + " " + std::to_string(finger.ridge_period),
                 "placed");
}

bool SimulatedSensor::Lift() { return Command("lift", "lifted"); }

bool SimulatedSensor::Command(const std::string& command, const std::string& expected) {
  std::string answer;
  return started_ && std::fprintf(commands_, "%s\n", command.c_str()) > 0 && std::fflush(commands_) == 0 &&
         ReadLine(answers_, answer) && answer == expected;
}

}  // namespace main_job
