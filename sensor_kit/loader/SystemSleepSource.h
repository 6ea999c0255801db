#pragma once
// The system's sleep and wake as logind announces them on the system bus: its signal
// PrepareForSleep, true before the system sleeps and false once it has woken. The bus is the one
// DBUS_SYSTEM_BUS_ADDRESS names when it is set, else the system's own. Only the signals of the
// owner of logind's name are taken (the bus filters them by sender).
//
// While it watches, the source holds a delay lock of logind's, so that the system waits before it
// sleeps (for logind's longest delay at most) until the sleep has been taken in: TakenIn() of the
// sleep lets the lock go, TakenIn() of the wake asks for another one. Where logind refuses the
// lock the signals come all the same; only the system does not wait.

#include <memory>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace kpt_loader {

class SystemSleepSource {
 public:
  enum class Event { Sleeping, Woken };

  // nullptr when no bus can be reached.
  static std::unique_ptr<SystemSleepSource> Open();
  SystemSleepSource(const SystemSleepSource&) = delete;
  SystemSleepSource& operator=(const SystemSleepSource&) = delete;
  ~SystemSleepSource();

  // The bus connection to poll for PollEvents(); -1 once the connection is lost.
  int Fd() const;
  short PollEvents() const;
  // The events that have come since the last call.
  std::vector<Event> Take();
  // The event has been acted on.
  void TakenIn(Event event);

 private:
  explicit SystemSleepSource(sd_bus* bus) : bus_(bus) {}
  void AskForLock();

  sd_bus* bus_;
  sd_bus_slot* match_ = nullptr;
  sd_bus_slot* lockCall_ = nullptr;
  int lock_ = -1;
  bool lost_ = false;
  std::vector<Event> events_;
};

}  // namespace kpt_loader
