#pragma once
// An X server of the program's own for the tests whose panels must be real X windows (a scanner
// SDK's preview becomes their child): Xvfb, named in DISPLAY for the rest of the program, with
// Qt's X11 platform chosen. The server ends with the object.

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "testing/ChildProcess.h"
#include "testing/ProcessThreads.h"

namespace qvtesting {

// Qt's X11 platform talks to the session bus from a thread of Qt's own, which Qt stops as the
// process exits; the thread frees its own data a moment after Qt's wait for it has returned. So
// that the leak check at exit does not find the data of a thread being torn down, the process
// waits at exit until that thread has gone (at most 5 s, against one that stays).
inline void AwaitBusThreadGone() {
  AwaitThreads([] { return !ThreadOfTheProcessRuns("QDBusConnection"); }, std::chrono::seconds(5));
}

class OwnXServer {
 public:
  // `screen`: width x height x depth of its one screen.
  explicit OwnXServer(const std::string& screen = "640x480x24")
      : server_("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", screen}) {
    if (!server_.WaitFor("\n")) return;
    const std::string display = ":" + server_.Text().substr(0, server_.Text().find('\n'));
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Registered before Qt's objects exist, it runs after Qt has stopped the thread.
    std::atexit(AwaitBusThreadGone);
    running_ = true;
  }
  // False when the server did not start.
  bool Running() const { return running_; }

 private:
  ChildProcess server_;
  bool running_ = false;
};

}  // namespace qvtesting
