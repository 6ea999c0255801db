// The firmware loader program. With arguments it runs the console front end; it prints its result
// code and ends with the 8-bit exit status the usage text lists for it.

#include <cstdio>

#include "sensor_kit/loader/QL_Console.h"

int main(int argc, char** argv) {
  // The dialog front end is not part of this build: without arguments the usage is shown.
  const int result = argc > 1 ? kpt_loader::ConsoleMain(argc, argv) : kpt_loader::PrintUsage(argc, argv);
  std::fflush(stdout);
  std::fprintf(stderr, "result %d\n", result);
  return kpt_loader::ExitStatus(result);
}
