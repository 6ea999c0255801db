// The simulated slap scanner as a program of its own: serves one scanner socket in a folder until
// it is interrupted, for the main job and for a person trying the SDK (WX_SCANNER_BUS=sim:<folder>).
// Its arguments are those of kUsage below.
//
// Its standard input is the person at the platen and at the cable, one command a line, each
// answered on standard output once it holds (SlapScannerConsole.h; `--help` lists them). The end
// of the input leaves the scanner as it is.

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/DeviceClock.h"
#include "simulators/SlapScannerConsole.h"
#include "simulators/SlapScannerSimulator.h"

namespace {

constexpr const char* kUsage = "usage: slap_scanner_sim <folder> [type 0|32|48|50] [serial] [slap]\n";

// A decimal number of digits only that fits 32 bits, or nothing.
std::optional<uint32_t> Decimal(std::string_view text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

int Refuse(const char* what, const char* given) {
  std::fprintf(stderr, "%s: %s\n%s", what, given, kUsage);
  return 2;
}

void FollowConsole(simulators::SlapScannerSimulator& scanner) {
  simulators::ConsoleState state;
  for (std::string line; std::getline(std::cin, line);) {
    std::printf("%s\n", simulators::RunConsoleLine(scanner, state, line).c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::fputs(kUsage, stdout);
    std::fputs(simulators::kConsoleHelp, stdout);
    return 0;
  }
  // It takes no options: one that comes in place of the folder is a mistake.
  if (first.empty() || first[0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (argc > 5) return Refuse("too many arguments", argv[5]);
  const std::optional<uint32_t> type = argc > 2 ? Decimal(argv[2]) : 0;
  if (!type) return Refuse("not a scanner type", argv[2]);
  const std::optional<uint32_t> serial = argc > 3 ? Decimal(argv[3]) : 1001;
  if (!serial) return Refuse("not a serial number", argv[3]);
  if (argc > 4 && std::string_view(argv[4]) != "slap") return Refuse("not \"slap\"", argv[4]);
  const bool slap = argc > 4;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the serving thread inherits the mask

  std::error_code error;
  if (!std::filesystem::is_directory(argv[1], error)) {
    std::fprintf(stderr, "no such folder: %s\n", argv[1]);
    return 1;
  }

  platform::SystemDeviceClock clock;
  simulators::SlapScannerSimulator scanner(argv[1], *type, *serial, clock);
  if (slap)
    scanner.withModel([](simulators::SlapScannerModel& model) { model.setScene(simulators::PlatenScene::Slap); });
  if (!scanner.start()) {
    std::fprintf(stderr, "cannot serve a type-%u scanner in %s\n", *type, argv[1]);
    return 1;
  }
  std::printf("%s\n", scanner.socketPath().c_str());
  std::fflush(stdout);
  // The platen's commands may still be read when a signal ends the program.
  std::thread(FollowConsole, std::ref(scanner)).detach();
  int received = 0;
  sigwait(&signals, &received);
  scanner.stop();
  return 0;
}
