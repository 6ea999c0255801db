#include "sensor_kit/loader/DirectDeviceManager.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/SerialPort.h"
#include "sensor_kit/loader/SystemSleepSource.h"
#include "sensor_kit/loader/TlUsbCodes.h"

namespace kpt_loader {
namespace {

using std::chrono::milliseconds;

constexpr uint32_t kEnumerationWaitMs = 10000;
// The longest the devices are waited for after a wake.
constexpr uint32_t kSettleMs = 5000;
// Lock waits guard data shared between threads, not the sensor's pace: they run in real time.
// Holders keep the lock briefly, but a loaded machine may keep one off the processor for long.
constexpr milliseconds kWaitsLockWait{5000};

// A time-out of the interface in the events' terms.
int64_t EventTimeout(uint32_t deviceMs) {
  return deviceMs == 0xFFFFFFFFu ? platform::DeviceEvent::kForever : static_cast<int64_t>(deviceMs);
}

bool SameText(const char* text, const std::string& other) { return text != nullptr && !other.empty() && other == text; }

}  // namespace

DirectDeviceManager::DirectDeviceManager(uint32_t startParameter, const platform::DeviceClock* clock)
    : startParameter_(startParameter), clock_(clock) {
  stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  catchUp_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  monitor_ = std::thread([this] { Monitor(); });
}

DirectDeviceManager::~DirectDeviceManager() {
  const uint64_t one = 1;
  (void)!::write(stop_, &one, sizeof one);
  if (monitor_.joinable()) monitor_.join();
  ::close(stop_);
  ::close(catchUp_);
}

void DirectDeviceManager::Monitor() {
  // The watches start before the first enumeration, so no arrival falls between the two, and a
  // caller that found the devices enumerated finds the sleeps watched.
  const std::unique_ptr<HotPlugSource> source = MakeHotPlugSource(UsbTree::FromEnvironment());
  const std::unique_ptr<SystemSleepSource> sleeps = SystemSleepSource::Open();
  const DeviceInfoSet present = DeviceInfoSet::Present();
  DeviceElement element;
  std::string port;
  for (uint32_t index = 0; NextSensorPort(present, &element, &index, &port) == 1;) AddDevice(port);
  enumerated_.Set();
  // A flag beside a plain deadline: an optional one reads as uninitialized to the optimiser.
  bool settling = false;
  int64_t settleDeadline = 0;
  const platform::DeviceClock* settleClock = nullptr;
  for (;;) {
    // The bus may hold messages it read during a call of its own: they are taken before each wait.
    for (const SystemSleepSource::Event event : sleeps ? sleeps->Take() : std::vector<SystemSleepSource::Event>()) {
      if (event == SystemSleepSource::Event::Sleeping) {
        Sleep();
      } else {
        settleClock = &Clock();
        settling = Wake(&settleDeadline);
      }
      sleeps->TakenIn(event);
    }
    // The settle timer runs on the manager's clock, looked at again after each real slice of it;
    // the devices' return ends it sooner.
    {
      std::lock_guard hold(powerMutex_);
      if (pending_ == 0) settling = false;
    }
    int waitMs = -1;
    if (settling && (waitMs = settleClock->realWaitMs(settleDeadline)) < 0) {
      Settle();
      settling = false;
    }
    pollfd fds[4] = {{stop_, POLLIN, 0}, {catchUp_, POLLIN, 0}, {source->Fd(), POLLIN, 0}, {-1, 0, 0}};
    if (sleeps) fds[3] = {sleeps->Fd(), sleeps->PollEvents(), 0};
    if (::poll(fds, 4, waitMs) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    // The requests counted before this drain are answered by it; later ones wake the next turn.
    uint64_t answered = 0;
    if (fds[1].revents != 0) {
      uint64_t count = 0;
      (void)!::read(catchUp_, &count, sizeof count);
      std::lock_guard hold(catchUpMutex_);
      answered = catchUpsAsked_;
    }
    for (HotPlugEvent& event : source->Take()) {
      if (IsSensorPort(event.portName) != 1) continue;
      if (event.kind == HotPlugEvent::Kind::Arrival) {
        AddDevice(event.portName);
      } else {
        RemoveDevice(event.portName);
      }
    }
    if (answered != 0) {
      std::lock_guard hold(catchUpMutex_);
      catchUpsDone_ = answered;
      caughtUp_.notify_all();
    }
  }
  std::array<std::shared_ptr<DirectDevice>, kCells> ending;
  {
    std::lock_guard hold(cellsMutex_);
    ending.swap(cells_);
    deviceCount_ = 0;
  }
  for (auto& device : ending) {
    if (device) device->Stop();
  }
}

std::vector<std::shared_ptr<DirectDevice>> DirectDeviceManager::Devices() {
  std::vector<std::shared_ptr<DirectDevice>> devices;
  std::lock_guard hold(cellsMutex_);
  for (const auto& device : cells_) {
    if (device) devices.push_back(device);
  }
  return devices;
}

void DirectDeviceManager::Sleep() {
  for (const auto& device : Devices()) device->Suspend();
}

bool DirectDeviceManager::Wake(int64_t* settleDeadline) {
  const auto devices = Devices();
  {
    // Expected back before the ports reopen, so that one failing to holds callers back.
    std::lock_guard hold(powerMutex_);
    pending_ = static_cast<int>(devices.size());
  }
  for (const auto& device : devices) device->Resume();
  *settleDeadline = Clock().deadlineAfterMs(kSettleMs);
  return !devices.empty();
}

void DirectDeviceManager::Settle() {
  std::lock_guard hold(powerMutex_);
  pending_ = 0;
  settled_.Set();
}

void DirectDeviceManager::Unsettle() {
  std::lock_guard hold(powerMutex_);
  if (pending_ > 0) settled_.ResetEvent();
}

void DirectDeviceManager::AddDevice(std::string portName) {
  const int cell = platform::SerialPortTable::PortNumber(portName);
  if (cell <= 0 || cell >= kCells) return;
  {
    std::lock_guard hold(cellsMutex_);
    if (cells_[cell]) return;
  }
  UsbDeviceRecord record{};
  if (FindSensorByPort(portName, &record) != kTlUsbOk || record.serialNumber == nullptr) {
    FreeUsbDeviceRecord(&record);
    return;
  }
  auto device = std::make_shared<DirectDevice>(record, [this] { Unsettle(); });
  if (startParameter_ == 1) device->Start();
  int count = 0;
  {
    std::lock_guard hold(cellsMutex_);
    cells_[cell] = device;
    count = ++deviceCount_;
  }
  SignalRebootWaits(true, device->ReportedId(), device->Record().serialNumber);
  bool back = false;
  {
    std::lock_guard hold(powerMutex_);
    back = pending_ > 0 && count >= pending_;
  }
  if (back) Settle();
}

void DirectDeviceManager::RemoveDevice(std::string portName) {
  const int cell = platform::SerialPortTable::PortNumber(portName);
  if (cell <= 0 || cell >= kCells) return;
  // Only this thread changes the cells. Callers are held back before the device is gone.
  const std::shared_ptr<DirectDevice> device = Cell(cell);
  if (!device) return;
  Unsettle();
  {
    std::lock_guard hold(cellsMutex_);
    cells_[cell].reset();
    --deviceCount_;
  }
  SignalRebootWaits(false, device->ReportedId(), device->Record().serialNumber);
  device->Removed();
}

int DirectDeviceManager::SignalRebootWaits(bool arrival, const std::string& reportedId,
                                           const std::string& serialNumber) {
  if (!waitsMutex_.try_lock_for(kWaitsLockWait)) return kTlUsbQueryFailed;
  std::lock_guard hold(waitsMutex_, std::adopt_lock);
  bool matched = false;
  for (RebootWait& wait : waits_) {
    if (!wait.inUse) continue;
    const std::string& text = arrival ? wait.text2 : wait.text1;
    if (!SameText(text.c_str(), reportedId) && !SameText(text.c_str(), serialNumber)) continue;
    (arrival ? wait.back : wait.gone).Set();
    matched = true;
  }
  return matched ? kTlUsbOk : kTlUsbProtocol;
}

void DirectDeviceManager::CatchUp() {
  std::unique_lock lock(catchUpMutex_);
  const uint64_t asked = ++catchUpsAsked_;
  const uint64_t one = 1;
  (void)!::write(catchUp_, &one, sizeof one);
  const platform::DeviceClock& clock = Clock();
  clock.waitUntil(lock, caughtUp_, clock.deadlineAfterMs(kEnumerationWaitMs), [&] { return catchUpsDone_ >= asked; });
}

bool DirectDeviceManager::Lookup(const std::string& name, std::shared_ptr<DirectDevice>* device, int* cell) {
  std::lock_guard hold(cellsMutex_);
  for (int i = 0; i < kCells; ++i) {
    const auto& candidate = cells_[i];
    if (!candidate) continue;
    if (SameText(candidate->Record().serialNumber, name) || (!name.empty() && candidate->ReportedId() == name)) {
      *device = candidate;
      *cell = i;
      return true;
    }
  }
  return false;
}

void DirectDeviceManager::AwaitDevices() {
  const platform::DeviceClock& clock = Clock();
  enumerated_.Wait(clock, kEnumerationWaitMs);
  settled_.Wait(clock, kSettleMs);
}

int DirectDeviceManager::FindByName(const std::string& name, std::shared_ptr<DirectDevice>* device, int* cell) {
  AwaitDevices();
  if (Lookup(name, device, cell)) return kTlUsbOk;
  // The caller may have seen the sensor arrive before the monitor took the arrival in.
  CatchUp();
  return Lookup(name, device, cell) ? kTlUsbOk : kTlUsbNoSensor;
}

int DirectDeviceManager::ListDevices(std::vector<UsbDeviceRecord>* records) {
  AwaitDevices();
  records->clear();
  std::lock_guard hold(cellsMutex_);
  for (const auto& device : cells_) {
    if (!device) continue;
    UsbDeviceRecord copy{};
    if (const int result = CopyUsbDeviceRecord(&copy, &device->Record()); result != kTlUsbOk) {
      for (UsbDeviceRecord& made : *records) FreeUsbDeviceRecord(&made);
      records->clear();
      return result;
    }
    records->push_back(copy);
  }
  return kTlUsbOk;
}

std::shared_ptr<DirectDevice> DirectDeviceManager::Cell(int cell) {
  if (cell < 0 || cell >= kCells) return nullptr;
  std::lock_guard hold(cellsMutex_);
  return cells_[cell];
}

int DirectDeviceManager::RegisterRebootWait(const std::string& text1, const std::string& text2,
                                            platform::DeviceEvent** gone, platform::DeviceEvent** back) {
  if (text1.empty() || text2.empty()) return kTlUsbNullArgument;
  if (!waitsMutex_.try_lock_for(kWaitsLockWait)) return kTlUsbQueryFailed;
  std::lock_guard hold(waitsMutex_, std::adopt_lock);
  for (RebootWait& wait : waits_) {
    if (wait.inUse) continue;
    wait.inUse = true;
    wait.text1 = text1;
    wait.text2 = text2;
    wait.gone.ResetEvent();
    wait.back.ResetEvent();
    *gone = &wait.gone;
    *back = &wait.back;
    return kTlUsbOk;
  }
  return kTlUsbNoMemory;
}

int DirectDeviceManager::WaitGoneThenBack(platform::DeviceEvent* gone, platform::DeviceEvent* back,
                                          uint32_t timeoutMs) {
  const platform::DeviceClock& clock = platform::processDeviceClock();
  if (!gone->Wait(clock, EventTimeout(timeoutMs))) return kTlUsbTimeout;
  return back->Wait(clock, EventTimeout(timeoutMs)) ? kTlUsbOk : kTlUsbTimeout;
}

void DirectDeviceManager::RemoveRebootWait(const std::string& text) {
  std::lock_guard hold(waitsMutex_);
  for (RebootWait& wait : waits_) {
    if (wait.inUse && (wait.text2 == text || wait.text1 == text)) {
      wait.inUse = false;
      return;
    }
  }
}

}  // namespace kpt_loader
