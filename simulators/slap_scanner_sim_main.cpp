// The simulated slap scanner as a program of its own: serves one scanner socket in a folder until
// it is interrupted, for the main job and for a person trying the SDK (WX_SCANNER_BUS=sim:<folder>).
//
//   slap_scanner_sim <folder> [type 0|32|48|50] [serial] [slap]

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/DeviceClock.h"
#include "simulators/SlapScannerSimulator.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [type 0|32|48|50] [serial] [slap]\n", argv[0]);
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
  int received = 0;
  sigwait(&signals, &received);
  scanner.stop();
  return 0;
}
