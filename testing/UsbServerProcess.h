#pragma once
// The USB server stand-in run as a process under an endpoint name of its own (set in the
// environment, so the clients of this process and its children find it), with its output read
// as it comes: "ready" once it serves, "open <name>" per sensor it opened.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace qvtesting {

class UsbServerProcess {
 public:
  // program: the server's path; arguments: its options.
  UsbServerProcess(const std::string& program, const std::vector<std::string>& arguments) {
    static std::atomic<int> made{0};
    endpoint_ = "qvtest-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    ::setenv("QV_TLUSB_SERVER", endpoint_.c_str(), 1);
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> all = {program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  UsbServerProcess(const UsbServerProcess&) = delete;
  UsbServerProcess& operator=(const UsbServerProcess&) = delete;
  ~UsbServerProcess() {
    End(SIGTERM);
    if (out_ >= 0) ::close(out_);
    ::unsetenv("QV_TLUSB_SERVER");
    // A server that was killed leaves its objects behind.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(endpoint_ + ":", 0) == 0) ::shm_unlink(("/" + name).c_str());
    }
  }

  // Reads until the output holds the line; false when the server ended first.
  bool WaitFor(const std::string& line) {
    for (;;) {
      if (text_.find(line + "\n") != std::string::npos) return true;
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, 120000) <= 0) return false;  // a ceiling only
      char buffer[1024];
      const ssize_t got = ::read(out_, buffer, sizeof buffer);
      if (got <= 0) return false;
      text_.append(buffer, static_cast<size_t>(got));
    }
  }
  bool Ready() { return WaitFor("ready"); }

  // Sends the signal and waits for the end (SIGKILL: the server ends without a word).
  void End(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  pid_t Pid() const { return pid_; }
  const std::string& Endpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  pid_t pid_ = 0;
  int out_ = -1;
  std::string text_;
};

}  // namespace qvtesting
