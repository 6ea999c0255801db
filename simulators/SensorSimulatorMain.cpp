// The simulated sensor as a program: prints the device path of its serial line and serves it
// until interrupted. Put the path in the port table (QV_SERIAL_PORTS="COM3=<path>").

#include <signal.h>

#include <cstdio>

#include "simulators/SensorSimulator.h"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  simulators::SensorSimulator sensor;
  if (sensor.PortPath().empty()) {
    std::fprintf(stderr, "sensor_simulator: no pty\n");
    return 1;
  }
  sensor.Start();
  std::printf("%s\n", sensor.PortPath().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  sensor.Stop();
  return 0;
}
