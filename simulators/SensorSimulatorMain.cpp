// The simulated sensor as a program: prints the device path of its serial line and serves it
// until interrupted. Put the path in the port table (QV_SERIAL_PORTS="COM3=<path>").
//
// With "usb <tree> <device folder>" it is attached by USB instead: it speaks envelopes and plugs
// itself into the sysfs-like tree (QV_USB_DEVICES=<tree>, QV_USB_DEV_FOLDER=<device folder>,
// QV_SERIAL_PORTS="COM3=<device folder>/ttyACM0").
//
// Its standard input is the person at the platen, one command a line, each answered on standard
// output once it holds:
//   place <seed> [<impression> [<pattern> <ridge period>]]
//                                        a 416 x 416 finger of that master lies on the platen
//                                        (pattern 0 arch, 1 left loop, 2 right loop, 3 whorl,
//                                        4 tented arch; period in pixels)
//   tap <seed> [<impression> [<pattern> <ridge period>]]
//                                        that finger for one capture: put down and, once a
//                                        capture has taken it, lifted again (answered then)
//   lift                                 the finger is lifted
//   await <milliseconds>                 "waiting" once a capture waits for a finger on the empty
//                                        platen, "idle" when none did within that time
// The end of the input leaves the platen as it is.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "simulators/SensorSimulator.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

using simulators::SensorSimulator;

// The longest a tapped finger waits for the capture that takes it.
constexpr std::chrono::seconds kTapCeiling{30};

// Answers "placed", "lifted", "waiting", "idle" or "refused: <line>".
void FollowPlatenCommands(SensorSimulator& sensor) {
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    simulators::FingerSpec finger;
    finger.width = finger.height = simulators::SensorCommands::kImageSide;
    std::string answer = "refused: " + line;
    long milliseconds = 0;
    if (command == "place" || command == "tap") {
      if (simulators::ReadFingerWords(words, finger)) {
        sensor.SetLiftAfterCapture(command == "tap");
        sensor.PlaceFingers({finger});
        if (command == "tap") sensor.WaitForWaitingCapture(false, kTapCeiling);
        answer = "placed";
      }
    } else if (command == "await" && words >> milliseconds && milliseconds >= 0) {
      answer = sensor.WaitForWaitingCapture(true, std::chrono::milliseconds(milliseconds)) ? "waiting" : "idle";
    } else if (command == "lift") {
      sensor.PlaceFingers({});
      answer = "lifted";
    }
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const bool usb = argc == 4 && std::strcmp(argv[1], "usb") == 0;
  if (argc != 1 && !usb) {
    std::fprintf(stderr, "usage: sensor_simulator [usb <tree> <device folder>]\n");
    return 2;
  }
  SensorSimulator sensor(usb ? SensorSimulator::Framing::Envelope : SensorSimulator::Framing::Packets);
  if (sensor.PortPath().empty()) {
    std::fprintf(stderr, "sensor_simulator: no pty\n");
    return 1;
  }
  if (usb) {
    SensorSimulator::UsbIdentity identity;
    identity.treeRoot = argv[2];
    identity.devFolder = argv[3];
    if (!sensor.PlugIn(identity)) {
      std::fprintf(stderr, "sensor_simulator: cannot write the tree\n");
      return 1;
    }
  }
  // As a program it stands for a working sensor: each finger's image comes whole.
  sensor.Commands().SetFinalImages(true);
  sensor.Start();
  std::printf("%s\n", sensor.PortPath().c_str());
  std::fflush(stdout);
  // The platen's commands may still be read when a signal ends the program.
  std::thread(FollowPlatenCommands, std::ref(sensor)).detach();
  int signal = 0;
  sigwait(&stop, &signal);
  sensor.Stop();
  return 0;
}
