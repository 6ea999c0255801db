#include "sensor_kit/loader/DirectDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/DeviceTime.h"
#include "platform/SerialPort.h"
#include "sensor_kit/commands/ILV.h"
#include "sensor_kit/loader/TlUsbCodes.h"

namespace kpt_loader {
namespace {

using std::chrono::milliseconds;

constexpr uint32_t kForever = 0xFFFFFFFFu;
// Lock waits guard data shared between threads, not the sensor's pace: they run in real time.
// A holder keeps the lock for a few instructions (the events are set under it, so a frame and its
// events always agree), but a loaded machine may keep it off the processor for far longer: the
// bound only catches a holder that never lets go.
constexpr milliseconds kDataLockWait{5000};
constexpr uint32_t kConsumeWaitMs = 1000;
constexpr uint32_t kAckTimeoutMs = 7000;
constexpr uint32_t kIdentifyTimeoutMs = 7000;
constexpr uint16_t kIdentify = 0x80;
constexpr uint16_t kSecureAsync = 0x135;
constexpr uint16_t kAsyncAck = 0x70;
constexpr uint16_t kSecureAsyncAck = 0x134;

milliseconds Real(uint32_t deviceMs) {
  return deviceMs == kForever ? platform::DeviceEvent::kForever : platform::DeviceTime::Real(milliseconds(deviceMs));
}

// The identifier of a frame that holds at least its header, else 0.
uint16_t IdentifierOf(const uint8_t* frame, size_t length) {
  uint32_t total = 0;
  if (frame == nullptr || ILV_CheckWithin(frame, static_cast<uint32_t>(length), &total) != ILV_OK) return 0;
  return ILV_GetIdentifier(frame);
}

std::vector<uint8_t> EmptyFrame(uint16_t identifier) {
  uint8_t frame[8];
  uint32_t length = 0;
  ILV_Init(frame, &length, identifier);
  return {frame, frame + length};
}

}  // namespace

// --- reply channels ---

int ReplyChannel::Write(uint32_t timeoutMs, const uint8_t* frame, uint32_t length) {
  if (data_.try_lock_for(kDataLockWait)) {
    stored_ = false;
    frame_.clear();
    available_.ResetEvent();
    consumed_.Set();
    data_.unlock();
  }
  return device_.WriteFor(index_, timeoutMs, frame, length);
}

int ReplyChannel::Read(uint32_t timeoutMs, uint8_t** frame, uint32_t* length) {
  *frame = nullptr;
  *length = 0;
  const int which = platform::DeviceEvent::WaitAny({&stop_, &available_}, Real(timeoutMs));
  if (which == 0) return kTlUsbStopped;
  if (which < 0) return kTlUsbTimeout;
  if (!data_.try_lock_for(kDataLockWait)) return kTlUsbQueryFailed;
  std::lock_guard hold(data_, std::adopt_lock);
  if (!stored_) return kTlUsbProtocol;
  auto* copy = static_cast<uint8_t*>(std::malloc(frame_.empty() ? 1 : frame_.size()));
  if (copy == nullptr) return kTlUsbNoMemory;
  if (!frame_.empty()) std::memcpy(copy, frame_.data(), frame_.size());
  *frame = copy;
  *length = static_cast<uint32_t>(frame_.size());
  stored_ = false;
  frame_.clear();
  available_.ResetEvent();
  consumed_.Set();
  return kTlUsbOk;
}

void ReplyChannel::Deliver(std::vector<uint8_t> frame) {
  platform::DeviceEvent::WaitAny({&consumed_, &stop_}, Real(kConsumeWaitMs));
  if (stop_.IsSet()) return;
  if (!data_.try_lock_for(kDataLockWait)) return;
  std::lock_guard hold(data_, std::adopt_lock);
  if (stored_) {
    // Nobody read the last one: an asynchronous message is acknowledged before it is dropped.
    const uint16_t dropped = IdentifierOf(frame_.data(), frame_.size());
    if (dropped == ILV_ID_ASYNC || dropped == kSecureAsync) {
      const std::vector<uint8_t> ack = EmptyFrame(dropped == ILV_ID_ASYNC ? kAsyncAck : kSecureAsyncAck);
      device_.WriteFor(index_, kAckTimeoutMs, ack.data(), static_cast<uint32_t>(ack.size()));
    }
  }
  frame_ = std::move(frame);
  stored_ = true;
  consumed_.ResetEvent();
  available_.Set();
}

void ReplyChannel::Stop() {
  stop_.Set();
  if (!data_.try_lock_for(kDataLockWait)) return;
  stored_ = false;
  frame_.clear();
  available_.ResetEvent();
  consumed_.Set();
  data_.unlock();
}

void ReplyChannel::Restart() { stop_.ResetEvent(); }

// --- the port ---

int SensorFramePort::Open(const std::string& portName) {
  std::lock_guard hold(fdMutex_);
  if (fd_ >= 0) return kTlUsbPortOpen;
  const auto path = platform::SerialPortTable::FromSettings().DevicePath(portName);
  if (!path) return kTlUsbPortClosed;
  const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kTlUsbPortClosed;
  // One user of the sensor at a time, as with the serial transport: TIOCEXCL alone does not stop
  // a second process of root.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return kTlUsbPortOpen;
  }
  termios tio{};
  if (::ioctl(fd, TIOCEXCL) != 0 || ::tcgetattr(fd, &tio) != 0) {
    ::close(fd);
    return kTlUsbConfigureFailed;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  ::cfsetspeed(&tio, B115200);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0 || ::tcflush(fd, TCIOFLUSH) != 0) {
    ::close(fd);
    return kTlUsbConfigureFailed;
  }
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    ::close(fd);
    return kTlUsbNoEvent;
  }
  fd_ = fd;
  parser_.Reset();
  reader_ = std::thread([this] { Read(); });
  return kTlUsbOk;
}

int SensorFramePort::Write(uint32_t timeoutMs, const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr) return kTlUsbNullFrame;
  if (length == 0) return kTlUsbOk;
  std::lock_guard hold(fdMutex_);
  if (fd_ < 0) return kTlUsbPortClosed;
  const auto deadline = std::chrono::steady_clock::now() + Real(timeoutMs);
  for (uint32_t done = 0; done < length;) {
    const ssize_t n = ::write(fd_, bytes + done, length - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return kTlUsbWriteFailed;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (timeoutMs != kForever && left.count() <= 0) return kTlUsbTimeout;
    pollfd out{fd_, POLLOUT, 0};
    ::poll(&out, 1, timeoutMs == kForever ? -1 : static_cast<int>(left.count()));
  }
  return kTlUsbOk;
}

void SensorFramePort::ClosePort() {
  std::lock_guard hold(fdMutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SensorFramePort::Stop() {
  if (reader_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    reader_.join();
  }
  ClosePort();
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
  parser_.Reset();
}

void SensorFramePort::Read() {
  int fd;
  {
    std::lock_guard hold(fdMutex_);
    fd = fd_;
  }
  std::vector<uint8_t> buffer(4096);
  const auto sink = [this](std::vector<uint8_t> frame) { device_.Route(std::move(frame)); };
  for (;;) {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
    // A failed port is closed; the reader then waits for its stop only.
    if (::poll(fds, fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (fd < 0 || fds[1].revents == 0) continue;
    // Every byte the driver holds, in one read.
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) == 0 && static_cast<size_t>(queued) > buffer.size()) buffer.resize(queued);
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      if (parser_.Feed(buffer.data(), static_cast<size_t>(got), sink) != kTlUsbOk) parser_.Reset();
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      ClosePort();
      fd = -1;
    }
  }
}

// --- the device ---

DirectDevice::DirectDevice(UsbDeviceRecord record) : record_(record) {
  for (int i = 0; i < kChannels; ++i) channels_[i] = std::make_unique<ReplyChannel>(*this, i);
}

DirectDevice::~DirectDevice() {
  Stop();
  for (char* text : {record_.instanceId, record_.serialNumber, record_.description, record_.portName}) std::free(text);
}

std::string DirectDevice::ReportedId() const {
  std::lock_guard hold(idMutex_);
  return reportedId_;
}

int DirectDevice::Start() {
  std::lock_guard hold(stateMutex_);
  if (started_) return kTlUsbOk;
  auto port = std::make_unique<SensorFramePort>(*this);
  for (auto& channel : channels_) channel->Restart();
  for (auto& awaited : awaited_) awaited = 0;
  // The port is in place before its reader routes the first frame.
  port_ = std::move(port);
  const int opened = port_->Open(record_.portName != nullptr ? record_.portName : "");
  if (opened != kTlUsbOk) {
    port_.reset();
    return opened;
  }
  started_ = true;
  std::string identifier;
  const int result = Identify(*channels_[0], &identifier);
  if (result == kTlUsbOk) {
    std::lock_guard id(idMutex_);
    reportedId_ = identifier;
  }
  return result;
}

void DirectDevice::Stop() {
  std::lock_guard hold(stateMutex_);
  if (!started_) return;
  started_ = false;
  for (auto& channel : channels_) channel->Stop();
  port_->Stop();
  std::lock_guard writing(write_);
  port_.reset();
}

int DirectDevice::Channel(int index, ReplyChannel** channel) {
  *channel = nullptr;
  if (!started_ || index < 0 || index >= kChannels) return kTlUsbProtocol;
  *channel = channels_[index].get();
  return kTlUsbOk;
}

int DirectDevice::Identify(ReplyChannel& channel, std::string* identifier) {
  const std::vector<uint8_t> request = EmptyFrame(kIdentify);
  int result = channel.Write(kIdentifyTimeoutMs, request.data(), static_cast<uint32_t>(request.size()));
  if (result != kTlUsbOk) return result;
  uint8_t* reply = nullptr;
  uint32_t length = 0;
  result = channel.Read(kIdentifyTimeoutMs, &reply, &length);
  if (result != kTlUsbOk) return result;
  const uint16_t received = IdentifierOf(reply, length);
  std::free(reply);
  if (received != kIdentify && received != ILV_ID_ERROR) return kTlUsbProtocol;
  *identifier = record_.serialNumber != nullptr ? record_.serialNumber : "";
  if (identifier->size() > 21) identifier->resize(21);
  return kTlUsbOk;
}

int DirectDevice::WriteFor(int index, uint32_t timeoutMs, const uint8_t* frame, uint32_t length) {
  if (!started_) return kTlUsbProtocol;
  if (frame == nullptr) return kTlUsbNullFrame;
  if (!write_.try_lock_for(Real(timeoutMs))) return kTlUsbTimeout;
  std::lock_guard hold(write_, std::adopt_lock);
  if (!started_ || port_ == nullptr) return kTlUsbProtocol;
  lastChannel_ = index;
  awaited_[index] = IdentifierOf(frame, length);
  const std::vector<uint8_t> envelope = WrapInEnvelope(frame, length);
  return port_->Write(timeoutMs, envelope.data(), static_cast<uint32_t>(envelope.size()));
}

void DirectDevice::Route(std::vector<uint8_t> frame) {
  const uint16_t identifier = IdentifierOf(frame.data(), frame.size());
  int target = -1;
  for (int i = 0; i < kChannels && target < 0; ++i) {
    uint16_t expected = identifier;
    if (identifier != 0 && awaited_[i].compare_exchange_strong(expected, 0)) target = i;
  }
  if (target < 0) target = identifier == ILV_ID_ERROR ? lastChannel_.load() : identifier == kSecureAsync ? 2 : 0;
  channels_[target]->Deliver(std::move(frame));
}

}  // namespace kpt_loader
