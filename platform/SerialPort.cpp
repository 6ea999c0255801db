#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Folders.h"
#include "platform/IniFile.h"

namespace platform {
namespace {

constexpr size_t kDriverQueue = 4096;
// Real milliseconds between two looks at a hung-up line.
constexpr int kHungUpLookMs = 10;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::optional<speed_t> TermiosSpeed(uint32_t baud) {
  static const std::pair<uint32_t, speed_t> kSpeeds[] = {
      {1200, B1200},   {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const auto& [rate, speed] : kSpeeds) {
    if (rate == baud) return speed;
  }
  return std::nullopt;
}

// The earlier of two deadlines, either of which may be absent.
std::optional<int64_t> Earlier(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::atomic<SerialPortTable::GivenPortPath> g_givenPorts{nullptr};

}  // namespace

std::string DefaultSerialPortsFile() { return ConfigFolder() + "/devices.ini"; }

int SerialPortTable::PortNumber(std::string_view name) {
  if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
  if (name.size() < 4 || name.size() > 6 || !EqualsNoCase(name.substr(0, 3), "COM")) return 0;
  int number = 0;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return (name[3] != '0' && number >= 1 && number <= 255) ? number : 0;
}

SerialPortTable SerialPortTable::FromText(std::string_view text) {
  SerialPortTable table;
  while (!text.empty()) {
    const size_t end = text.find(';');
    const std::string_view entry = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos || equals + 1 == entry.size()) continue;
    const int number = PortNumber(entry.substr(0, equals));
    if (number != 0) table.Set(number, std::string(entry.substr(equals + 1)));
  }
  return table;
}

SerialPortTable SerialPortTable::FromSettings(const std::string& iniFile) {
  SerialPortTable table;
  table.withGivenPorts_ = true;
  std::ifstream in(iniFile, std::ios::binary);
  if (in) {
    std::ostringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    for (int number = 1; number <= 255; ++number) {
      const auto path = ProfileLookup(text, "SerialPorts", "COM" + std::to_string(number));
      if (path && !path->empty()) table.Set(number, *path);
    }
  }
  if (const char* env = std::getenv("QV_SERIAL_PORTS")) {
    for (const auto& [number, path] : FromText(env).paths_) table.Set(number, path);
  }
  return table;
}

std::optional<std::string> SerialPortTable::DevicePath(std::string_view portName) const {
  const int number = PortNumber(portName);
  const auto found = paths_.find(number);
  if (found != paths_.end()) return found->second;
  const GivenPortPath given = g_givenPorts.load();
  if (!withGivenPorts_ || given == nullptr || number == 0) return std::nullopt;
  return given(number);
}

void SerialPortTable::SetGivenPorts(GivenPortPath find) { g_givenPorts.store(find); }

std::vector<int> SerialPortTable::Numbers() const {
  std::vector<int> numbers;
  for (const auto& entry : paths_) numbers.push_back(entry.first);
  return numbers;
}

void SerialPortTable::Set(int number, std::string path) { paths_[number] = std::move(path); }

SerialPort::~SerialPort() { Close(); }

SerialOpen SerialPort::Open(const std::string& devicePath) {
  Close();
  const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A terminal another opener made exclusive refuses the open itself.
  if (fd < 0) return errno == EBUSY ? SerialOpen::InUse : SerialOpen::Failed;
  if (!::isatty(fd)) {
    ::close(fd);
    return SerialOpen::Failed;
  }
  // The port is ours alone, as an exclusive open of a communications device was: TIOCEXCL alone
  // does not stop a second opener of root, the lock does.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return SerialOpen::InUse;
  }
  const int cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancel < 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    if (cancel >= 0) ::close(cancel);
    ::close(fd);
    return SerialOpen::Failed;
  }
  fd_ = fd;
  cancel_ = cancel;
  input_.clear();
  inputStart_ = 0;
  return SerialOpen::Opened;
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  ::close(cancel_);
  fd_ = -1;
  cancel_ = -1;
  input_.clear();
  inputStart_ = 0;
}

bool SerialPort::SetLine(uint32_t baudRate, SerialFlow flow) {
  const auto speed = TermiosSpeed(baudRate);
  termios tio{};
  if (fd_ < 0 || !speed || ::tcgetattr(fd_, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSTOPB | PARENB | CSIZE | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_iflag &= ~IXANY;
  if (flow == SerialFlow::XonXoff) tio.c_iflag |= IXON | IXOFF;
  tio.c_cc[VSTART] = 0x11;
  tio.c_cc[VSTOP] = 0x13;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0) return false;
  return ::tcsetattr(fd_, TCSANOW, &tio) == 0;
}

bool SerialPort::SetControlLines(bool dtr, bool rts) {
  if (fd_ < 0) return false;
  // A line without modem control lines refuses the request as one it does not know.
  const auto set = [this](unsigned long request, int lines) {
    return lines == 0 || ::ioctl(fd_, request, &lines) == 0 || errno == ENOTTY || errno == EINVAL ||
           errno == EOPNOTSUPP;
  };
  const int raised = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  const int dropped = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  return set(TIOCMBIS, raised) && set(TIOCMBIC, dropped);
}

bool SerialPort::Fill(const DeviceClock& clock, std::optional<int64_t> deadline) {
  if (inputStart_ == input_.size()) {
    input_.clear();
    inputStart_ = 0;
  }
  if (deadline) {
    if (!clock.waitFd(fd_, POLLIN, *deadline)) return true;
  } else {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) return errno == EINTR;
  }
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0 && errno != EINTR) return false;
  const size_t before = input_.size();
  input_.resize(before + kDriverQueue);
  const ssize_t got = ::read(fd_, input_.data() + before, kDriverQueue);
  input_.resize(before + (got > 0 ? static_cast<size_t>(got) : 0));
  if (got < 0 && errno != EAGAIN && errno != EINTR) return false;
  // A hung-up line (the peer closed its side) reads as nothing arriving: it is looked at again a
  // little later in real time, as a wait for a peer is not a pause of the device.
  if (got <= 0 && (p.revents & (POLLHUP | POLLERR))) {
    const int waitMs = deadline ? std::min(clock.realWaitMs(*deadline), kHungUpLookMs) : kHungUpLookMs;
    if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  }
  return true;
}

size_t SerialPort::Read(void* buffer, size_t size, SerialStatus* status) {
  *status = SerialStatus::Failed;
  if (fd_ < 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  // Bytes already taken from the device need no waiting (the protocol reads byte by byte).
  if (input_.size() - inputStart_ >= size) {
    std::memcpy(out, input_.data() + inputStart_, size);
    inputStart_ += size;
    *status = SerialStatus::Ok;
    return size;
  }
  const DeviceClock& clock = Clock();
  const uint64_t total = static_cast<uint64_t>(timeouts_.readTotalMultiplier) * size + timeouts_.readTotalConstant;
  const std::optional<int64_t> totalDeadline =
      total != 0 ? std::optional(clock.deadlineAfterMs(static_cast<int64_t>(total))) : std::nullopt;
  size_t done = 0;
  std::optional<int64_t> intervalDeadline;
  while (done < size) {
    const size_t queued = input_.size() - inputStart_;
    if (queued > 0) {
      const size_t take = queued < size - done ? queued : size - done;
      std::memcpy(out + done, input_.data() + inputStart_, take);
      inputStart_ += take;
      done += take;
      if (timeouts_.readInterval != 0) intervalDeadline = clock.deadlineAfterMs(timeouts_.readInterval);
      continue;
    }
    const std::optional<int64_t> deadline = Earlier(totalDeadline, intervalDeadline);
    if (deadline && clock.counter() >= *deadline) {
      *status = SerialStatus::TimedOut;
      return done;
    }
    if (!Fill(clock, deadline)) return done;
  }
  *status = SerialStatus::Ok;
  return done;
}

size_t SerialPort::Write(const void* buffer, size_t size, SerialStatus* status) {
  *status = SerialStatus::Failed;
  if (fd_ < 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  const DeviceClock& clock = Clock();
  const uint64_t total = static_cast<uint64_t>(timeouts_.writeTotalMultiplier) * size + timeouts_.writeTotalConstant;
  // A flag beside a plain deadline: an optional one reads as uninitialized to the optimiser.
  const bool timed = total != 0;
  const int64_t deadline = clock.deadlineAfterMs(static_cast<int64_t>(total));
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd_, in + done, size - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno != EAGAIN && errno != EINTR) return done;
    if (timed && clock.counter() >= deadline) {
      *status = SerialStatus::TimedOut;
      return done;
    }
    if (timed) {
      clock.waitFd(fd_, POLLOUT, deadline);
    } else {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return done;
    }
  }
  *status = SerialStatus::Ok;
  return done;
}

size_t SerialPort::ReadAvailable(void* buffer, size_t size, SerialStatus* status) {
  *status = SerialStatus::Failed;
  if (fd_ < 0 || size == 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (inputStart_ < input_.size()) {
    const size_t take = std::min(size, input_.size() - inputStart_);
    std::memcpy(out, input_.data() + inputStart_, take);
    inputStart_ += take;
    *status = SerialStatus::Ok;
    return take;
  }
  for (;;) {
    pollfd fds[2] = {{cancel_, POLLIN, 0}, {fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (fds[0].revents != 0) {
      *status = SerialStatus::Cancelled;
      return 0;
    }
    if (fds[1].revents == 0) continue;
    const ssize_t got = ::read(fd_, out, size);
    if (got > 0) {
      *status = SerialStatus::Ok;
      return static_cast<size_t>(got);
    }
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) return 0;
  }
}

void SerialPort::CancelWait() {
  const uint64_t one = 1;
  if (cancel_ >= 0) (void)!::write(cancel_, &one, sizeof one);
}

size_t SerialPort::InputQueued() {
  if (fd_ < 0) return 0;
  int pending = 0;
  if (::ioctl(fd_, FIONREAD, &pending) != 0 || pending < 0) pending = 0;
  return (input_.size() - inputStart_) + static_cast<size_t>(pending);
}

bool SerialPort::Purge() {
  if (fd_ < 0) return false;
  input_.clear();
  inputStart_ = 0;
  return ::tcflush(fd_, TCIOFLUSH) == 0;
}

bool SerialPort::DropInput() {
  if (fd_ < 0) return false;
  input_.clear();
  inputStart_ = 0;
  return ::tcflush(fd_, TCIFLUSH) == 0;
}

bool SerialPort::Drain() { return fd_ >= 0 && ::tcdrain(fd_) == 0; }

std::string SerialPort::LineSettings() const {
  termios tio{};
  if (fd_ < 0 || ::tcgetattr(fd_, &tio) != 0) return {};
  return std::string(reinterpret_cast<const char*>(&tio), sizeof tio);
}

bool SerialPort::SetBreak(bool on) { return fd_ >= 0 && ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0; }

}  // namespace platform
