#include "sensor_kit/loader/QL_DeviceMonitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sensor_kit/loader/UpgradeSlotTable.h"

namespace kpt_loader {
namespace {

// The multi-device monitor lets the ports present at its start settle, then spaces them out.
constexpr uint32_t kSettleMs = 1000;
constexpr uint32_t kSpacingMs = 200;

}  // namespace

std::vector<std::string> PresentSensorPorts() {
  std::vector<std::string> ports;
  const DeviceInfoSet present = DeviceInfoSet::Present();
  DeviceElement element;
  std::string port;
  for (uint32_t index = 0; NextSensorPort(present, &element, &index, &port) == 1;) ports.push_back(port);
  return ports;
}

DeviceMonitor::DeviceMonitor() { stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

DeviceMonitor::~DeviceMonitor() {
  Stop();
  if (stop_ >= 0) ::close(stop_);
}

int DeviceMonitor::Start(Proc proc) {
  if (thread_.joinable() || stop_ < 0) return 1;
  uint64_t drained = 0;
  (void)!::read(stop_, &drained, sizeof drained);
  stopEvent_.ResetEvent();
  SourceFactory factory;
  {
    std::lock_guard hold(mutex_);
    pending_.clear();
    startWorking_.ResetEvent();
    factory = factory_;
  }
  // The watch starts before the ports present are taken, so no arrival falls between the two.
  std::unique_ptr<HotPlugSource> source = factory ? factory() : MakeHotPlugSource(UsbTree::FromEnvironment());
  try {
    thread_ = std::thread([this, proc, s = std::move(source)]() mutable { Run(proc, std::move(s)); });
  } catch (const std::system_error&) {
    return 1;
  }
  return 0;
}

void DeviceMonitor::Stop() {
  if (!thread_.joinable()) return;
  stopEvent_.Set();
  const uint64_t one = 1;
  (void)!::write(stop_, &one, sizeof one);
  thread_.join();
}

void DeviceMonitor::SetSourceFactory(SourceFactory factory) {
  std::lock_guard hold(mutex_);
  factory_ = std::move(factory);
}

void DeviceMonitor::SetSingleDeviceTarget(const std::string& serialNumber, bool loop) {
  std::lock_guard hold(mutex_);
  wanted_ = serialNumber;
  loop_ = loop;
}

bool DeviceMonitor::Front(PendingSensor* sensor) {
  std::lock_guard hold(mutex_);
  if (pending_.empty()) return false;
  *sensor = pending_.front();
  return true;
}

void DeviceMonitor::Pop() {
  std::lock_guard hold(mutex_);
  if (!pending_.empty()) pending_.pop_front();
  if (pending_.empty()) startWorking_.ResetEvent();
}

void DeviceMonitor::Push(PendingSensor sensor) {
  pending_.push_back(std::move(sensor));
  startWorking_.Set();
}

void DeviceMonitor::SetKeepRunning(bool keepRunning) {
  keepRunning_ = keepRunning;
  if (!keepRunning) slotsChanged_.Set();
}

bool DeviceMonitor::OnSingleDevicePort(const std::string& portName) {
  std::string serial = TheUpgradeSlotTable().PortToSerialNumber(portName.c_str());
  if (serial.empty()) return false;
  std::lock_guard hold(mutex_);
  if (startWorking_.IsSet()) return false;
  if (!wanted_.empty()) {
    if (serial != wanted_) return false;
  } else if (!loop_) {
    return false;
  }
  Push({serial, portName});
  loop_ = false;
  return true;
}

bool DeviceMonitor::OnMultiDevicePort(const std::string& portName) {
  if (portName.empty()) return false;
  std::string serial = TheUpgradeSlotTable().PortToSerialNumber(portName.c_str());
  if (serial.empty() || TheUpgradeSlotTable().IsTracked(serial.c_str())) return false;
  std::lock_guard hold(mutex_);
  // A sensor seen twice (at the start and by its arrival) waits once.
  if (std::any_of(pending_.begin(), pending_.end(), [&](const PendingSensor& p) { return p.serialNumber == serial; }))
    return false;
  Push({serial, portName});
  return true;
}

void DeviceMonitor::OfferAgain(const std::string& serialNumber) {
  for (const std::string& port : PresentSensorPorts()) {
    if (TheUpgradeSlotTable().PortToSerialNumber(port.c_str()) != serialNumber) continue;
    OnMultiDevicePort(port);
    break;
  }
  slotsChanged_.Set();
}

bool DeviceMonitor::Accept(Proc proc, const std::string& portName) {
  return proc == Proc::SingleDevice ? OnSingleDevicePort(portName) : OnMultiDevicePort(portName);
}

bool DeviceMonitor::Pause(uint32_t deviceMs) { return !stopEvent_.Wait(platform::processDeviceClock(), deviceMs); }

void DeviceMonitor::Run(Proc proc, std::unique_ptr<HotPlugSource> source) {
  const bool multi = proc == Proc::MultiDevice;
  if (multi && !Pause(kSettleMs)) return;
  for (const std::string& port : PresentSensorPorts()) {
    Accept(proc, port);
    if (multi && !Pause(kSpacingMs)) return;
  }
  for (;;) {
    pollfd fds[2] = {{stop_, POLLIN, 0}, {source->Fd(), POLLIN, 0}};
    if (::poll(fds, source->Fd() >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    for (HotPlugEvent& event : source->Take()) {
      if (event.kind == HotPlugEvent::Kind::Arrival) {
        Accept(proc, event.portName);
      } else if (multi) {
        for (const std::string& serial : TheUpgradeSlotTable().NoteRemoval(event.portName.c_str())) OfferAgain(serial);
        TheUpgradeSlotTable().ReleaseUnplugged();
        slotsChanged_.Set();
      }
    }
  }
}

DeviceMonitor& TheDeviceMonitor() {
  static DeviceMonitor monitor;
  return monitor;
}

}  // namespace kpt_loader
