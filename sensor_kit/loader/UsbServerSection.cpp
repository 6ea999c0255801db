#include "sensor_kit/loader/UsbServerSection.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/DeviceClock.h"
#include "sensor_kit/loader/TlUsbCodes.h"

namespace kpt_loader {

struct ServerSection::Control {
  uint32_t magic;
  uint32_t layout;  // sizeof(Control): an object of another build is not trusted
  std::atomic<int32_t> serverPid;
  std::atomic<uint32_t> running;
  pthread_mutex_t events;
  pthread_cond_t changed;
  uint32_t flags[2];
  pthread_mutex_t lock;
};

namespace {

using std::chrono::milliseconds;

constexpr uint32_t kMagic = 0x51565553;  // "QVUS"
constexpr size_t kSectionAt = 256;       // past the control block
// Waits look at the peer's liveness this often; it can end without a word.
constexpr milliseconds kLivenessSlice(20);
constexpr char kEndpointDefault[] = "KPT_TlUsbServer";
constexpr size_t kMaxEndpointName = 200;

uint32_t GetBe32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

void PutBe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

bool ProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

int LockEvents(pthread_mutex_t* mutex) {
  int result = pthread_mutex_lock(mutex);
  if (result == EOWNERDEAD) result = pthread_mutex_consistent(mutex);
  return result;
}

timespec MonotonicIn(milliseconds span) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto nanos = static_cast<int64_t>(now.tv_nsec) + std::chrono::nanoseconds(span).count();
  now.tv_sec += static_cast<time_t>(nanos / 1000000000);
  now.tv_nsec = static_cast<long>(nanos % 1000000000);
  return now;
}

}  // namespace

std::string ServerEndpointName() {
  const char* value = std::getenv("QV_TLUSB_SERVER");
  const std::string name = value != nullptr && value[0] != '\0' ? value : kEndpointDefault;
  if (name.size() > kMaxEndpointName) return {};
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return {};
  }
  return name;
}

std::string ServerObjectName(const std::string& endpoint, uint32_t channel) {
  std::string name = "/" + endpoint + ":Mfile";
  if (channel != 0) name += "." + std::to_string(channel);
  return name;
}

int ServerSection::Map(int fd, size_t bytes) {
  void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED) return kTlUsbServerFailure;
  control_ = static_cast<Control*>(at);
  section_ = static_cast<uint8_t*>(at) + kSectionAt;
  mapped_ = bytes;
  return kTlUsbOk;
}

int ServerSection::Create(const std::string& objectName, uint32_t sectionSize) {
  static_assert(sizeof(Control) <= kSectionAt, "the section follows the control block");
  Close();
  if (sectionSize < kMinSectionSize || sectionSize > kMaxSectionSize) return kTlUsbNullServerArgument;
  ::shm_unlink(objectName.c_str());
  const int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return kTlUsbServerFailure;
  // The umask can only take bits away; the mode is set whatever it is.
  const size_t bytes = kSectionAt + sectionSize;
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    ::close(fd);
    ::shm_unlink(objectName.c_str());
    return kTlUsbServerFailure;
  }
  if (Map(fd, bytes) != kTlUsbOk) {
    ::shm_unlink(objectName.c_str());
    return kTlUsbServerFailure;
  }
  created_ = objectName;
  auto* control = new (control_) Control{};
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&control->events, &attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&control->lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
  pthread_condattr_t condition;
  pthread_condattr_init(&condition);
  pthread_condattr_setpshared(&condition, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&condition, CLOCK_MONOTONIC);
  pthread_cond_init(&control->changed, &condition);
  pthread_condattr_destroy(&condition);
  control->serverPid = ::getpid();
  control->running = 1;
  control->layout = sizeof(Control);
  size_ = sectionSize;
  PutBe32(section_, sectionSize);
  std::atomic_thread_fence(std::memory_order_release);
  control->magic = kMagic;
  return kTlUsbOk;
}

int ServerSection::Open(const std::string& objectName) {
  Close();
  const int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return kTlUsbServerNotRunning;
  struct stat status {};
  // Only an object of this user's own server is trusted with the exchanges.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
      static_cast<uint64_t>(status.st_size) < kSectionAt + kMinSectionSize) {
    ::close(fd);
    return kTlUsbServerNotRunning;
  }
  if (Map(fd, static_cast<size_t>(status.st_size)) != kTlUsbOk) return kTlUsbServerFailure;
  std::atomic_thread_fence(std::memory_order_acquire);
  const uint32_t size = GetBe32(section_);
  if (control_->magic != kMagic || control_->layout != sizeof(Control) || size < kMinSectionSize ||
      size > mapped_ - kSectionAt) {
    Close();
    return kTlUsbServerNotRunning;
  }
  size_ = size;
  peer_ = control_->serverPid;
  return kTlUsbOk;
}

void ServerSection::Close() {
  if (control_ != nullptr) ::munmap(control_, mapped_);
  if (!created_.empty()) ::shm_unlink(created_.c_str());
  created_.clear();
  control_ = nullptr;
  section_ = nullptr;
  mapped_ = 0;
  size_ = 0;
  peer_ = 0;
}

pid_t ServerSection::ServerPid() const { return control_ != nullptr ? control_->serverPid.load() : 0; }

void ServerSection::SetRunning(bool running) {
  if (control_ != nullptr) control_->running = running ? 1 : 0;
}

int ServerSection::Alive(ServerSide side) const {
  if (control_ == nullptr) return kTlUsbNullServerArgument;
  if (side == ServerSide::Client && control_->running == 0) return kTlUsbServerNotRunning;
  if ((side == ServerSide::Client || peer_ != 0) && !ProcessAlive(peer_)) return kTlUsbServerEnded;
  return kTlUsbOk;
}

int ServerSection::Lock(uint32_t timeoutMs) {
  if (control_ == nullptr) return kTlUsbNullServerArgument;
  int result = 0;
  if (timeoutMs == kWaitForever) {
    result = pthread_mutex_lock(&control_->lock);
  } else {
    const platform::DeviceClock& clock = platform::processDeviceClock();
    const int64_t deadline = clock.deadlineAfterMs(timeoutMs);
    result = ETIMEDOUT;
    for (int waitMs; result == ETIMEDOUT && (waitMs = clock.realWaitMs(deadline)) >= 0;) {
      const timespec until = MonotonicIn(milliseconds(waitMs));
      result = pthread_mutex_clocklock(&control_->lock, CLOCK_MONOTONIC, &until);
    }
    // A time-out of 0, or one that ran out: a last try.
    if (result == ETIMEDOUT) {
      const int tried = pthread_mutex_trylock(&control_->lock);
      result = tried == EBUSY ? ETIMEDOUT : tried;
    }
  }
  if (result == EOWNERDEAD) {
    // The holder ended without releasing it; the lock is ours now.
    std::fputs("WaitForSingleObject WAIT_ABANDONED\n", stderr);
    result = pthread_mutex_consistent(&control_->lock);
  }
  if (result == 0) return kTlUsbOk;
  if (result == ETIMEDOUT) return kTlUsbServerTimeout;
  if (result == ENOTRECOVERABLE) return kTlUsbAbandoned;
  return kTlUsbServerFailure;
}

int ServerSection::Unlock() {
  if (control_ == nullptr) return kTlUsbNullServerArgument;
  return pthread_mutex_unlock(&control_->lock) == 0 ? kTlUsbOk : kTlUsbReleaseFailed;
}

void ServerSection::SetFlag(Flag flag, bool value) {
  if (LockEvents(&control_->events) != 0) return;
  control_->flags[flag] = value ? 1 : 0;
  pthread_mutex_unlock(&control_->events);
  if (value) pthread_cond_broadcast(&control_->changed);
}

int ServerSection::WaitFlag(ServerSide side, Flag flag, uint32_t timeoutMs) {
  const platform::DeviceClock& clock = platform::processDeviceClock();
  const bool forever = timeoutMs == kWaitForever;
  const int64_t deadline = forever ? 0 : clock.deadlineAfterMs(timeoutMs);
  if (LockEvents(&control_->events) != 0) return kTlUsbServerFailure;
  int result = kTlUsbOk;
  while (control_->flags[flag] == 0) {
    if ((side == ServerSide::Client || peer_ != 0) && !ProcessAlive(peer_)) {
      result = kTlUsbServerEnded;
      break;
    }
    const int waitMs = forever ? static_cast<int>(kLivenessSlice.count()) : clock.realWaitMs(deadline);
    if (waitMs < 0) {
      result = kTlUsbServerTimeout;
      break;
    }
    const milliseconds slice = std::min(kLivenessSlice, milliseconds(waitMs));
    const timespec until = MonotonicIn(slice);
    const int waited = pthread_cond_timedwait(&control_->changed, &control_->events, &until);
    if (waited == EOWNERDEAD) {
      pthread_mutex_consistent(&control_->events);
    } else if (waited != 0 && waited != ETIMEDOUT) {
      result = kTlUsbServerFailure;
      break;
    }
  }
  pthread_mutex_unlock(&control_->events);
  return result;
}

int ServerSection::Send(ServerSide side, const uint8_t* message, uint32_t length, uint32_t chunkTimeoutMs) {
  if (control_ == nullptr || (message == nullptr && length != 0)) return kTlUsbNullServerArgument;
  const Flag out = OutFlag(side), in = InFlag(side);
  SetFlag(in, false);
  SetFlag(out, false);
  uint32_t done = 0;
  for (bool first = true;; first = false) {
    if (const int result = Alive(side); result != kTlUsbOk) return result;
    const uint32_t at = first ? 8 : 4;
    if (first) PutBe32(section_ + 4, length);
    const uint32_t count = std::min(size_ - at, length - done);
    if (count != 0) std::memcpy(section_ + at, message + done, count);
    done += count;
    SetFlag(out, true);
    if (done == length) return kTlUsbOk;
    if (const int result = WaitFlag(side, in, chunkTimeoutMs); result != kTlUsbOk) return result;
    SetFlag(out, false);
    SetFlag(in, false);
  }
}

int ServerSection::WaitForMessage(ServerSide side, uint32_t timeoutMs) {
  if (control_ == nullptr) return kTlUsbNullServerArgument;
  if (const int result = Alive(side); result != kTlUsbOk) return result;
  return WaitFlag(side, InFlag(side), timeoutMs);
}

int ServerSection::PeekLength(ServerSide side, uint32_t timeoutMs, uint32_t* length) {
  if (control_ == nullptr || length == nullptr) return kTlUsbNullServerArgument;
  uint8_t word[4];
  if (const int result = Copy(side, word, 4, 4, false, timeoutMs); result != kTlUsbOk) return result;
  *length = GetBe32(word);
  return kTlUsbOk;
}

int ServerSection::Receive(ServerSide side, uint8_t* buffer, uint32_t length, uint32_t chunkTimeoutMs) {
  if (control_ == nullptr) return kTlUsbNullServerArgument;
  return Copy(side, buffer, length, 8, true, chunkTimeoutMs);
}

int ServerSection::Copy(ServerSide side, uint8_t* buffer, uint32_t length, uint32_t firstAt, bool consume,
                        uint32_t chunkTimeoutMs) {
  const Flag out = OutFlag(side), in = InFlag(side);
  uint32_t done = 0;
  uint32_t chunks = 0;
  for (uint32_t at = firstAt;; at = 4) {
    if (const int result = Alive(side); result != kTlUsbOk) return result;
    if (const int result = WaitFlag(side, in, chunkTimeoutMs); result != kTlUsbOk) return result;
    SetFlag(out, false);
    const uint32_t count = std::min(length - done, size_ - at);
    if (buffer != nullptr && count != 0) std::memcpy(buffer + done, section_ + at, count);
    if (consume) std::memset(section_ + at, 0, count);
    done += count;
    if (done == length) break;
    if (chunkTaken_) chunkTaken_(++chunks);
    // Ask for the next chunk.
    SetFlag(in, false);
    SetFlag(out, true);
  }
  if (consume) SetFlag(in, false);
  return kTlUsbOk;
}

}  // namespace kpt_loader
