// The people at the desk for a calling program that has none of its own, such as the C example:
// preloaded into it (LD_PRELOAD), this library starts the simulated sensor and slap scanner and
// the front-office desk (the operator answers the forms and the fingers go on the sensor) at the
// program's first QVCreateInterface, before the call reaches the integration library. They leave
// after its QVDestroyInterface. Screenshots of the forms go into the folder "desk-images" of the
// current folder, as desk-<form>.png.

#include <dlfcn.h>

#include <QAbstractButton>
#include <QApplication>
#include <cstdio>
#include <memory>

#include "integration/QVIntegrationDLL.h"
#include "tools/DeskFingers.h"
#include "tools/FrontOfficeDesk.h"
#include "tools/SimulatedDevices.h"

namespace {

constexpr uint32_t kScannerType = 50;  // the single-finger slap scanner the library drives itself

struct People {
  People()
      : application(QCoreApplication::instance() == nullptr ? std::make_unique<QApplication>(argc, argv) : nullptr),
        sensor(SENSOR_SIMULATOR_PATH),
        scanner(SLAP_SCANNER_SIM_PATH, kScannerType),
        desk(sensor, scanner, front_office::DeskFinger, "desk-images",
             [](QAbstractButton* button) { button->click(); }) {
    desk.Step("desk");
  }
  int argc = 1;
  char name[16] = "desk";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> application;
  main_job::SimulatedSensor sensor;
  main_job::SimulatedScanner scanner;
  front_office::Desk desk;
};

std::unique_ptr<People> g_people;

}  // namespace

extern "C" QVI_EXPORT int32_t QVCreateInterface(void) {
  if (!g_people) {
    // The devices put their channels in the environment before the library looks for them.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    g_people = std::make_unique<People>();
    if (!g_people->sensor.Started() || !g_people->scanner.Started())
      std::fprintf(stderr, "desk: the simulated devices did not start\n");
  }
  using Create = int32_t (*)();
  static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "QVCreateInterface"));
  return next();
}

// The people leave with the interface, while the program still runs: their application object
// then takes Qt's caches with it.
extern "C" QVI_EXPORT int32_t QVDestroyInterface(void) {
  using Destroy = int32_t (*)();
  static const auto next = reinterpret_cast<Destroy>(::dlsym(RTLD_NEXT, "QVDestroyInterface"));
  const int32_t result = next();
  g_people.reset();
  return result;
}
