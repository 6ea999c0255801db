// The simulated sensor as a program: prints the device path of its serial line and serves it
// until interrupted. Put the path in the port table (QV_SERIAL_PORTS="COM3=<path>").
//
// With "usb <tree> <device folder>" it is attached by USB instead: it speaks envelopes and plugs
// itself into the sysfs-like tree (QV_USB_DEVICES=<tree>, QV_USB_DEV_FOLDER=<device folder>,
// QV_SERIAL_PORTS="COM3=<device folder>/ttyACM0").

#include <signal.h>

#include <cstdio>
#include <cstring>

#include "simulators/SensorSimulator.h"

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
  using simulators::SensorSimulator;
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
  sensor.Start();
  std::printf("%s\n", sensor.PortPath().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  sensor.Stop();
  return 0;
}
