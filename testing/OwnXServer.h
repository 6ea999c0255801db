#pragma once
// An X server of the program's own for the tests whose panels must be real X windows (a scanner
// SDK's preview becomes their child): Xvfb, named in DISPLAY for the rest of the program, with
// Qt's X11 platform chosen. The server ends with the object.

#include <stdlib.h>

#include <string>

#include "testing/ChildProcess.h"

namespace qvtesting {

class OwnXServer {
 public:
  // `screen`: width x height x depth of its one screen.
  explicit OwnXServer(const std::string& screen = "640x480x24")
      : server_("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", screen}) {
    if (!server_.WaitFor("\n")) return;
    const std::string display = ":" + server_.Text().substr(0, server_.Text().find('\n'));
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    running_ = true;
  }
  // False when the server did not start.
  bool Running() const { return running_; }

 private:
  ChildProcess server_;
  bool running_ = false;
};

}  // namespace qvtesting
