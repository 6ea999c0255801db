// The simulated slap scanner as a program of its own: serves one scanner socket in a folder until
// it is interrupted, for the main job and for a person trying the SDK (WX_SCANNER_BUS=sim:<folder>).
// Its arguments are those of kUsage below.
//
// Its standard input is the person at the platen, one command a line, each answered on standard
// output once it holds: "slap right", "slap left" or "slap thumbs" puts that hand's fingers on
// the platen ("placed"), "finger <seed> [<impression> [<pattern> <ridge period>]]" puts one
// 416 x 416 finger of that master there as the single-finger scanner shows it (pattern and period
// as the sensor's program takes them; "placed"), "lift" takes them off ("lifted"); anything else
// is "refused: <line>".
// The end of the input leaves the platen as it is.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/DeviceClock.h"
#include "simulators/SlapScannerSimulator.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

constexpr const char* kUsage = "usage: slap_scanner_sim <folder> [type 0|32|48|50] [serial] [slap]\n";

// The side of a finger put down alone, as the single-finger sensor takes it.
constexpr int kFingerSide = 416;

// The finger "finger <seed> [<impression> [<pattern> <ridge period>]]" names; false when the line
// names none.
bool ReadFinger(const std::string& line, simulators::FingerSpec& finger) {
  std::istringstream words(line);
  std::string command;
  finger.width = finger.height = kFingerSide;
  return words >> command && command == "finger" && simulators::ReadFingerWords(words, finger);
}

void FollowPlatenCommands(simulators::SlapScannerSimulator& scanner) {
  using simulators::SlapKind;
  for (std::string line; std::getline(std::cin, line);) {
    std::string answer = "refused: " + line;
    std::optional<SlapKind> kind;
    simulators::FingerSpec finger;
    if (line == "slap right") kind = SlapKind::RightFour;
    if (line == "slap left") kind = SlapKind::LeftFour;
    if (line == "slap thumbs") kind = SlapKind::TwoThumbs;
    if (kind) {
      scanner.withModel([&](simulators::SlapScannerModel& model) {
        model.setSlapKind(*kind);
        model.setScene(simulators::PlatenScene::Slap);
      });
      answer = "placed";
    } else if (ReadFinger(line, finger)) {
      scanner.withModel([&](simulators::SlapScannerModel& model) {
        model.setFinger(finger);
        model.setScene(simulators::PlatenScene::Finger);
      });
      answer = "placed";
    } else if (line == "lift") {
      scanner.withModel([](simulators::SlapScannerModel& model) { model.setScene(simulators::PlatenScene::Empty); });
      answer = "lifted";
    }
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // It takes no options: one that comes in place of the folder is a mistake.
  if (first.empty() || first[0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  uint32_t type = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 0;
  uint32_t serial = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1001;
  bool slap = argc > 4 && std::string(argv[4]) == "slap";

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the serving thread inherits the mask

  platform::SystemDeviceClock clock;
  simulators::SlapScannerSimulator scanner(argv[1], type, serial, clock);
  if (slap)
    scanner.withModel([](simulators::SlapScannerModel& model) { model.setScene(simulators::PlatenScene::Slap); });
  if (!scanner.start()) {
    std::fprintf(stderr, "cannot serve a type-%u scanner in %s\n", type, argv[1]);
    return 1;
  }
  std::printf("%s\n", scanner.socketPath().c_str());
  std::fflush(stdout);
  // The platen's commands may still be read when a signal ends the program.
  std::thread(FollowPlatenCommands, std::ref(scanner)).detach();
  int received = 0;
  sigwait(&signals, &received);
  scanner.stop();
  return 0;
}
