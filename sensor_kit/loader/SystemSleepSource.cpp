#include "sensor_kit/loader/SystemSleepSource.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace kpt_loader {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";

}  // namespace

std::unique_ptr<SystemSleepSource> SystemSleepSource::Open() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  std::unique_ptr<SystemSleepSource> source(new SystemSleepSource(bus));
  // The match is in place at the bus when this returns: no signal after it is missed.
  const sd_bus_message_handler_t onSignal = [](sd_bus_message* message, void* self, sd_bus_error*) {
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) > 0) {
      static_cast<SystemSleepSource*>(self)->events_.push_back(sleeping ? Event::Sleeping : Event::Woken);
    }
    return 0;
  };
  if (sd_bus_match_signal(bus, &source->match_, kLogin, kLoginPath, kLoginManager, "PrepareForSleep", onSignal,
                          source.get()) < 0) {
    return nullptr;
  }
  source->AskForLock();
  return source;
}

SystemSleepSource::~SystemSleepSource() {
  sd_bus_slot_unref(lockCall_);
  sd_bus_slot_unref(match_);
  if (lock_ >= 0) ::close(lock_);
  sd_bus_flush_close_unref(bus_);
}

int SystemSleepSource::Fd() const { return lost_ ? -1 : sd_bus_get_fd(bus_); }

short SystemSleepSource::PollEvents() const {
  const int events = sd_bus_get_events(bus_);
  return static_cast<short>(events > 0 ? events : POLLIN);
}

std::vector<SystemSleepSource::Event> SystemSleepSource::Take() {
  int processed = 0;
  while (!lost_ && (processed = sd_bus_process(bus_, nullptr)) > 0) {
  }
  if (processed < 0) lost_ = true;
  std::vector<Event> taken;
  taken.swap(events_);
  return taken;
}

void SystemSleepSource::TakenIn(Event event) {
  if (event == Event::Woken) {
    AskForLock();
  } else if (lock_ >= 0) {
    ::close(lock_);
    lock_ = -1;
  }
}

void SystemSleepSource::AskForLock() {
  if (lock_ >= 0 || lockCall_ != nullptr) return;
  const sd_bus_message_handler_t onLock = [](sd_bus_message* reply, void* self, sd_bus_error*) {
    auto* source = static_cast<SystemSleepSource*>(self);
    source->lockCall_ = sd_bus_slot_unref(source->lockCall_);
    int fd = -1;
    // A refused lock (no logind, or not allowed) leaves the system not waiting.
    if (sd_bus_message_is_method_error(reply, nullptr) == 0 && sd_bus_message_read(reply, "h", &fd) > 0) {
      source->lock_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    return 0;
  };
  sd_bus_call_method_async(bus_, &lockCall_, kLogin, kLoginPath, kLoginManager, "Inhibit", onLock, this, "ssss",
                           "sleep", "Fingerprint sensors", "The sensors' ports are closed before the system sleeps",
                           "delay");
}

}  // namespace kpt_loader
