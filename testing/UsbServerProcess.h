#pragma once
// The USB server stand-in run as a process under an endpoint name of its own (set in the
// environment, so the clients of this process and its children find it), with its output read
// as it comes: "ready" once it serves, "open <name>" per sensor it opened.

#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"

namespace qvtesting {

class UsbServerProcess {
 public:
  // program: the server's path; arguments: its options.
  UsbServerProcess(const std::string& program, const std::vector<std::string>& arguments)
      : endpoint_(TakeEndpoint()), child_(program, arguments) {}
  UsbServerProcess(const UsbServerProcess&) = delete;
  UsbServerProcess& operator=(const UsbServerProcess&) = delete;
  ~UsbServerProcess() {
    child_.End(SIGTERM);
    ::unsetenv("QV_TLUSB_SERVER");
    // A server that was killed leaves its objects behind.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(endpoint_ + ":", 0) == 0) ::shm_unlink(("/" + name).c_str());
    }
  }

  // Reads until the output holds the line; false when the server ended first.
  bool WaitFor(const std::string& line) { return child_.WaitFor(line + "\n"); }
  bool Ready() { return WaitFor("ready"); }

  // Sends the signal and waits for the end (SIGKILL: the server ends without a word).
  void End(int signal) { child_.End(signal); }

  pid_t Pid() const { return child_.Pid(); }
  const std::string& Endpoint() const { return endpoint_; }

 private:
  // A name of this process's own, set in the environment before the server starts.
  static std::string TakeEndpoint() {
    static std::atomic<int> made{0};
    std::string endpoint = "qvtest-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    ::setenv("QV_TLUSB_SERVER", endpoint.c_str(), 1);
    return endpoint;
  }

  std::string endpoint_;
  ChildProcess child_;
};

}  // namespace qvtesting
