// The firmware loader program. With arguments it runs the console front end; it prints its result
// code and ends with the 8-bit exit status the usage text lists for it. Without arguments it runs
// the wizard.

#include <cstdio>

#include "sensor_kit/loader/QL_Console.h"
#include "sensor_kit/loader/QL_DialogApp.h"

int main(int argc, char** argv) {
  const int result = argc > 1 ? kpt_loader::ConsoleMain(argc, argv) : kpt_loader::DialogMain(argc, argv);
  std::fflush(stdout);
  std::fprintf(stderr, "result %d\n", result);
  return kpt_loader::ExitStatus(result);
}
