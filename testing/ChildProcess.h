#pragma once
// A program run as a child process with its standard output on a pipe, read as it comes; the
// child ends with the object (SIGTERM) unless it was ended before, and with the test program
// however that ends.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace qvtesting {

// Called first in a child that a test has just forked, with the test program's process id taken
// before the fork: the kernel kills the child when the thread that forked it ends, however it
// ends (a test that aborts, a sanitizer's report, CTest's time-out), so that no server, bus daemon
// or simulator of a test outlives it. Only calls that are safe between fork and exec.
inline void EndWithTheTest(pid_t test) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != test) ::_exit(126);  // the test ended before the line above
}

// Starts the program with the arguments in the folder (empty: this one's), its standard input,
// output and error on the descriptors given (-1: this program's own), ended with the test
// (EndWithTheTest). Its process id, 0 when it could not be started.
inline pid_t SpawnForTest(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& folder, int in, int out, int err) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t test = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    EndWithTheTest(test);
    const int descriptors[] = {in, out, err};
    for (int target = 0; target < 3; ++target)
      if (descriptors[target] >= 0 && ::dup2(descriptors[target], target) < 0) ::_exit(127);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  return child > 0 ? child : 0;
}

// Sends the signal to the child and waits for its end; a child still there `bound` later is
// killed. A sanitized program can hang on its way out (the leak check's stop of its threads has
// been seen to hang on a loaded machine), and a test must not wait for it without end.
inline void EndChild(pid_t pid, int signal, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  if (pid <= 0) return;
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ::kill(pid, signal);
  if (handle >= 0) {
    pollfd ended{handle, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&ended, 1, static_cast<int>(bound.count()))) < 0 && errno == EINTR) {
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
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing >= 0) pid_ = SpawnForTest(program, arguments, folder, nothing, fds[1], -1);
    if (nothing >= 0) ::close(nothing);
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
