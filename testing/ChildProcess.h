#pragma once
// A program run as a child process with its standard output on a pipe, read as it comes; the
// child ends with the object (SIGTERM) unless it was ended before.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace qvtesting {

// Sends the signal to the child and waits for its end; a child still there 30 s later is killed.
// A sanitized program can hang on its way out (the leak check's stop of its threads has been seen
// to hang on a loaded machine), and a test must not wait for it without end.
inline void EndChild(pid_t pid, int signal) {
  if (pid <= 0) return;
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ::kill(pid, signal);
  if (handle >= 0) {
    pollfd ended{handle, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&ended, 1, 30000)) < 0 && errno == EINTR) {
    }
    if (ready == 0) ::kill(pid, SIGKILL);
    ::close(handle);
  }
  ::waitpid(pid, nullptr, 0);
}

class ChildProcess {
 public:
  // program: its path; arguments: its options; folder: its working folder (empty: this one's).
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& folder = std::string()) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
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
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    End(SIGTERM);
    if (out_ >= 0) ::close(out_);
  }

  // Reads until the output holds text `count` times; false when the child ended first or gave no
  // output for quietMs (a ceiling only by default).
  bool WaitFor(const std::string& text, int count = 1, int quietMs = 120000) {
    for (;;) {
      if (Count(text) >= count) return true;
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, quietMs) <= 0) return false;
      char buffer[4096];
      const ssize_t got = ::read(out_, buffer, sizeof buffer);
      if (got <= 0) return false;
      text_.append(buffer, static_cast<size_t>(got));
    }
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (size_t at = text_.find(text); at != std::string::npos; at = text_.find(text, at + 1)) ++n;
    return n;
  }
  const std::string& Text() const { return text_; }

  // Sends the signal and waits for the end (see EndChild).
  void End(int signal) {
    EndChild(pid_, signal);
    pid_ = 0;
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string text_;
};

}  // namespace qvtesting
