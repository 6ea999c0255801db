#include "scanner_sdk/HostBeeper.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace wx_sdk {

namespace {

std::mutex beeperMutex;
HostBeeper pluggedBeeper;

void terminalBell() {
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t written = ::write(fd, "\a", 1);
  ::close(fd);
}

}  // namespace

void setHostBeeper(HostBeeper beeper) {
  std::lock_guard<std::mutex> hold(beeperMutex);
  pluggedBeeper = std::move(beeper);
}

void hostBeep(uint32_t frequencyHz, uint32_t durationMs) {
  HostBeeper beeper;
  {
    std::lock_guard<std::mutex> hold(beeperMutex);
    beeper = pluggedBeeper;
  }
  if (beeper) {
    beeper(frequencyHz, durationMs);
  } else {
    terminalBell();
  }
}

}  // namespace wx_sdk
