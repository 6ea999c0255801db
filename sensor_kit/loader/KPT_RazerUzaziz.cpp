// The firmware loader program. With arguments it runs the console front end; it prints its result
// code and ends with the 8-bit exit status the usage text lists for it. Without arguments it runs
// the wizard. --help prints the usage on standard output and ends with status 0.

#include <cstdio>
#include <cstring>

#include "sensor_kit/loader/QL_Console.h"
#include "sensor_kit/loader/QL_DialogApp.h"
#include "sensor_kit/loader/QL_DownLoad.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    kpt_loader::WriteUsage(stdout, kpt_loader::ProgramBaseName(argv[0]));
    return 0;
  }
  const int result = argc > 1 ? kpt_loader::ConsoleMain(argc, argv) : kpt_loader::DialogMain(argc, argv);
  std::fflush(stdout);
  std::fprintf(stderr, "result %d\n", result);
  return kpt_loader::ExitStatus(result);
}
