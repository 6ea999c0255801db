#include "sensor_kit/loader/DirectDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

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

// A time-out of the interface in the events' terms.
int64_t EventTimeout(uint32_t deviceMs) {
  return deviceMs == kForever ? platform::DeviceEvent::kForever : static_cast<int64_t>(deviceMs);
}

// The identifier of a frame that holds at least its header, else 0.
uint16_t IdentifierOf(const uint8_t* frame, size_t length) {
  uint32_t total = 0;
  if (frame == nullptr || ILV_CheckWithin(frame, static_cast<uint32_t>(length), &total) != ILV_OK) return 0;
  return ILV_GetIdentifier(frame);
}

// The sensor answers nothing to a cancel or an acknowledgement: written while a reply is
// awaited, they leave the reply awaited (and one already in, unread).
bool AwaitsNoReply(uint16_t identifier) { return identifier == kAsyncAck || identifier == kSecureAsyncAck; }

std::vector<uint8_t> EmptyFrame(uint16_t identifier) {
  uint8_t frame[8];
  uint32_t length = 0;
  ILV_Init(frame, &length, identifier);
  return {frame, frame + length};
}

}  // namespace

// --- reply channels ---

int ReplyChannel::Write(uint32_t timeoutMs, const uint8_t* frame, uint32_t length) {
  if (!AwaitsNoReply(IdentifierOf(frame, length)) && data_.try_lock_for(kDataLockWait)) {
    stored_ = false;
    frame_.clear();
    damage_ = kTlUsbOk;
    available_.ResetEvent();
    consumed_.Set();
    data_.unlock();
  }
  return device_.WriteFor(index_, timeoutMs, frame, length);
}

int ReplyChannel::Read(uint32_t timeoutMs, uint8_t** frame, uint32_t* length) {
  *frame = nullptr;
  *length = 0;
  const int which =
      platform::DeviceEvent::WaitAny({&stop_, &available_}, platform::processDeviceClock(), EventTimeout(timeoutMs));
  if (which == 0) return kTlUsbStopped;
  if (which < 0) return kTlUsbTimeout;
  if (!data_.try_lock_for(kDataLockWait)) return kTlUsbQueryFailed;
  std::lock_guard hold(data_, std::adopt_lock);
  if (!stored_) return kTlUsbProtocol;
  if (damage_ != kTlUsbOk) {
    const int damage = std::exchange(damage_, kTlUsbOk);
    stored_ = false;
    available_.ResetEvent();
    consumed_.Set();
    return damage;
  }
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

void ReplyChannel::Deliver(std::vector<uint8_t> frame, int damage) {
  platform::DeviceEvent::WaitAny({&consumed_, &stop_}, platform::processDeviceClock(), kConsumeWaitMs);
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
  damage_ = damage;
  stored_ = true;
  consumed_.ResetEvent();
  available_.Set();
}

void ReplyChannel::Stop() {
  stop_.Set();
  if (!data_.try_lock_for(kDataLockWait)) return;
  stored_ = false;
  frame_.clear();
  damage_ = kTlUsbOk;
  available_.ResetEvent();
  consumed_.Set();
  data_.unlock();
}

void ReplyChannel::Restart() { stop_.ResetEvent(); }

// --- the port ---

int SensorFramePort::Open(const std::string& portName) {
  std::lock_guard hold(portMutex_);
  if (port_.IsOpen()) return kTlUsbPortOpen;
  portName_ = portName;
  if (const int opened = OpenLocked(); opened != kTlUsbOk) return opened;
  reader_ = std::thread([this] { Read(); });
  return kTlUsbOk;
}

int SensorFramePort::OpenLocked() {
  const auto path = platform::SerialPortTable::FromSettings().DevicePath(portName_);
  // One user of the sensor at a time, as with the serial transport.
  const platform::SerialOpen opened = path ? port_.Open(*path) : platform::SerialOpen::Failed;
  if (opened != platform::SerialOpen::Opened) {
    device_.PortFailed();
    return opened == platform::SerialOpen::InUse ? kTlUsbPortOpen : kTlUsbPortClosed;
  }
  // The XON and XOFF characters are 0x11 and 0x13 (SetLine's), kept for the line but not acted on.
  if (!port_.SetLine(115200, platform::SerialFlow::None) || !port_.SetControlLines(true, true) || !port_.Purge()) {
    port_.Close();
    return kTlUsbConfigureFailed;
  }
  parser_.Reset();
  return kTlUsbOk;
}

int SensorFramePort::Write(uint32_t timeoutMs, const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr) return kTlUsbNullFrame;
  if (length == 0) return kTlUsbOk;
  std::lock_guard hold(portMutex_);
  if (!port_.IsOpen()) return kTlUsbPortClosed;
  platform::SerialTimeouts timeouts;
  timeouts.writeTotalConstant = timeoutMs == kForever ? 0 : std::max<uint32_t>(timeoutMs, 1);
  port_.SetTimeouts(timeouts);
  platform::SerialStatus status;
  port_.Write(bytes, length, &status);
  switch (status) {
    case platform::SerialStatus::Ok:
      return kTlUsbOk;
    case platform::SerialStatus::TimedOut:
      return kTlUsbTimeout;
    default:
      return kTlUsbWriteFailed;
  }
}

void SensorFramePort::Ask(Request request) {
  {
    // The request and the cancel of a wait for bytes go together: the reader finds the request
    // whenever its wait ends cancelled, and a port it opens afresh has no cancel left over.
    std::lock_guard hold(portMutex_);
    if (request == Request::Stop) {
      stop_ = true;
    } else {
      request_ = request;  // a reopen closes the port first: the last request is the one to follow
    }
    port_.CancelWait();
  }
  requested_.notify_all();
}

void SensorFramePort::Close() { Ask(Request::Close); }

void SensorFramePort::Reopen() { Ask(Request::Reopen); }

void SensorFramePort::Stop() {
  if (reader_.joinable()) {
    Ask(Request::Stop);
    reader_.join();
  }
  std::lock_guard hold(portMutex_);
  port_.Close();
  parser_.Reset();
}

void SensorFramePort::Read() {
  std::vector<uint8_t> buffer(4096);
  const auto sink = [this](std::vector<uint8_t> frame) { device_.Route(std::move(frame)); };
  for (;;) {
    {
      // An open port is read until a request comes; a closed one waits for the request.
      std::unique_lock lock(portMutex_);
      requested_.wait(lock, [this] { return stop_ || request_ != Request::None || port_.IsOpen(); });
      if (stop_) return;
      if (request_ != Request::None) {
        const Request request = std::exchange(request_, Request::None);
        port_.Close();
        parser_.Reset();
        if (request == Request::Reopen) OpenLocked();
        continue;
      }
    }
    platform::SerialStatus status;
    const size_t got = port_.ReadAvailable(buffer.data(), buffer.size(), &status);
    if (status == platform::SerialStatus::Cancelled) continue;
    if (status != platform::SerialStatus::Ok) {
      // A failed port is closed (writes find it so) until a reopen restores it.
      {
        std::lock_guard hold(portMutex_);
        port_.Close();
        parser_.Reset();
      }
      device_.PortFailed();
      continue;
    }
    // The parser restarts by itself after a damaged envelope and keeps the frames behind it.
    if (const int damage = parser_.Feed(buffer.data(), got, sink); damage != kTlUsbOk) device_.Damaged(damage);
  }
}

// --- the device ---

DirectDevice::DirectDevice(UsbDeviceRecord record, std::function<void()> portFailure)
    : record_(record), portFailure_(std::move(portFailure)) {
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
  // Read after the restart: a removal from here on stops the channels again.
  if (removed_) return kTlUsbStopped;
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

void DirectDevice::Removed() {
  // Without the state lock, which a Start holds through its identification.
  removed_ = true;
  for (auto& channel : channels_) channel->Stop();
  Stop();
}

void DirectDevice::Suspend() {
  std::lock_guard hold(stateMutex_);
  if (!started_) return;
  for (auto& channel : channels_) channel->Stop();
  port_->Close();
}

void DirectDevice::Resume() {
  std::lock_guard hold(stateMutex_);
  if (!started_) return;
  for (auto& channel : channels_) channel->Restart();
  port_->Reopen();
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
  if (timeoutMs == kForever) {
    write_.lock();
  } else if (const platform::DeviceClock& clock = platform::processDeviceClock();
             !clock.lockUntil(write_, clock.deadlineAfterMs(timeoutMs))) {
    return kTlUsbTimeout;
  }
  std::lock_guard hold(write_, std::adopt_lock);
  if (!started_ || port_ == nullptr) return kTlUsbProtocol;
  if (const uint16_t identifier = IdentifierOf(frame, length); !AwaitsNoReply(identifier)) {
    lastChannel_ = index;
    awaited_[index] = identifier;
  }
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

void DirectDevice::Damaged(int code) {
  // The damaged envelope may have held the awaited reply (or a message sent before it): the
  // channel that wrote last hears of it while its reply is still awaited, and only then.
  const int last = lastChannel_.load();
  if (awaited_[last].load() != 0) channels_[last]->Deliver({}, code);
}

}  // namespace kpt_loader
