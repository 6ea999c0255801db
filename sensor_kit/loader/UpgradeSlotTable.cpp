#include "sensor_kit/loader/UpgradeSlotTable.h"

#include <cstring>

#include "sensor_kit/loader/QL_Text.h"
#include "sensor_kit/loader/SensorPortDiscovery.h"

namespace kpt_loader {
namespace {

// The serial number of the present sensor on the port, by the port-to-device search.
std::string PresentSerialNumber(std::string port) {
  UsbDeviceRecord record{};
  std::string serial;
  if (FindSensorByPort(port, &record) == 0 && record.serialNumber != nullptr) serial = record.serialNumber;
  FreeUsbDeviceRecord(&record);
  return serial;
}

}  // namespace

void UpgradeSlotTable::Init() {
  std::lock_guard lock(mutex_);
  count_ = 0;
  ReleaseAll();
}

void UpgradeSlotTable::Destroy() { ReleaseAll(); }

UpgradeSlot* UpgradeSlotTable::Allocate(const UpgradeSlot& job) {
  std::lock_guard lock(mutex_);
  if (FindBySerial(job.serialNumber) != -1) return nullptr;
  UpgradeSlot* slot = nullptr;
  for (auto& candidate : slots_) {
    if (!InUse(candidate)) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) return nullptr;
  slot->stepCallback = job.stepCallback;
  slot->progressCallback = job.progressCallback;
  slot->questionCallback = job.questionCallback;
  slot->messageCallback = job.messageCallback;
  QL_CopyText(slot->firmwarePath, job.firmwarePath);
  QL_CopyText(slot->portName, job.portName);
  QL_CopyText(slot->serialNumber, job.serialNumber);
  slot->baudRate = job.baudRate;
  slot->startCallback = job.startCallback;
  slot->resetCallback = job.resetCallback;
  slot->resultCallback = job.resultCallback;
  slot->workerThread = nullptr;
  slot->busy = 1;
  ++count_;
  if (slot->startCallback != nullptr) slot->startCallback(slot->serialNumber);
  return slot;
}

int UpgradeSlotTable::IndexOf(const UpgradeSlot* slot) {
  if (slot == nullptr) return -1;
  std::lock_guard lock(mutex_);
  return FindBySerial(slot->serialNumber);
}

int UpgradeSlotTable::FindBySerial(const char* serialNumber) {
  if (serialNumber == nullptr || serialNumber[0] == '\0') return -1;
  std::lock_guard lock(mutex_);
  for (int i = 0; i < kUpgradeSlots; ++i) {
    if (InUse(slots_[i]) && std::strcmp(slots_[i].serialNumber, serialNumber) == 0) return i;
  }
  return -1;
}

bool UpgradeSlotTable::IsTracked(const char* serialNumber) { return FindBySerial(serialNumber) != -1; }

void UpgradeSlotTable::SetWorkerThread(int index, void* thread) {
  if (!Valid(index)) return;
  std::lock_guard lock(mutex_);
  slots_[index].workerThread = thread;
}

void UpgradeSlotTable::SetBusy(int index, uint8_t busy) {
  if (!Valid(index)) return;
  std::lock_guard lock(mutex_);
  slots_[index].busy = busy;
}

void UpgradeSlotTable::ReportResult(int index, uint8_t loaded, uint8_t coherent) {
  if (!Valid(index)) return;
  std::lock_guard lock(mutex_);
  const UpgradeSlot& slot = slots_[index];
  if (slot.resultCallback != nullptr) slot.resultCallback(slot.serialNumber, loaded, coherent);
}

bool UpgradeSlotTable::EndRun(int index, bool sensorLost) {
  if (!Valid(index)) return false;
  std::lock_guard lock(mutex_);
  slots_[index].busy = 0;
  if (!sensorLost) return false;
  if (!left_[index]) {
    lost_[index] = true;
    return false;
  }
  ReleaseLocked(index);
  return true;
}

std::vector<std::string> UpgradeSlotTable::NoteRemoval(const char* portName) {
  std::vector<std::string> released;
  if (portName == nullptr || portName[0] == '\0') return released;
  std::lock_guard lock(mutex_);
  for (int i = 0; i < kUpgradeSlots; ++i) {
    if (!InUse(slots_[i]) || std::strcmp(slots_[i].portName, portName) != 0) continue;
    if (slots_[i].busy != 0) {
      left_[i] = true;
    } else if (lost_[i]) {
      released.emplace_back(slots_[i].serialNumber);
      ReleaseLocked(i);
    }
  }
  return released;
}

void UpgradeSlotTable::Clear(int index) {
  if (!Valid(index)) return;
  std::lock_guard lock(mutex_);
  ClearLocked(index);
}

void UpgradeSlotTable::ClearLocked(int index) {
  UpgradeSlot& slot = slots_[index];
  // The callback may still read the slot: erase only after it.
  if (slot.resetCallback != nullptr) slot.resetCallback();
  void* const worker = slot.workerThread;
  slot = UpgradeSlot();
  slot.workerThread = worker;
  left_[index] = lost_[index] = false;
}

void UpgradeSlotTable::Release(int index) {
  if (!Valid(index)) return;
  std::lock_guard lock(mutex_);
  ReleaseLocked(index);
}

void UpgradeSlotTable::ReleaseLocked(int index) {
  // A free slot is not counted, so releasing it again must not lower the count.
  const bool used = InUse(slots_[index]);
  ClearLocked(index);
  if (used && count_ > 0) --count_;
}

void UpgradeSlotTable::ReleaseIdle() {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < kUpgradeSlots; ++i) {
    if (InUse(slots_[i]) && slots_[i].busy == 0) ReleaseLocked(i);
  }
}

void UpgradeSlotTable::ReleaseAll() {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < kUpgradeSlots; ++i) ClearLocked(i);
  count_ = 0;
}

void UpgradeSlotTable::ReleaseUnplugged() {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < kUpgradeSlots; ++i) {
    if (!InUse(slots_[i]) || slots_[i].busy != 0) continue;
    if (PortToSerialNumber(slots_[i].portName).empty()) ReleaseLocked(i);
  }
}

std::string UpgradeSlotTable::PortToSerialNumber(const char* portName) {
  PortSearch search;
  {
    std::lock_guard lock(mutex_);
    search = search_;
  }
  if (portName == nullptr) return {};
  std::string serial = search ? search(portName) : PresentSerialNumber(portName);
  if (serial.size() > kSlotText - 1) serial.resize(kSlotText - 1);
  return serial;
}

void UpgradeSlotTable::SetPortSearch(PortSearch search) {
  std::lock_guard lock(mutex_);
  search_ = std::move(search);
}

int UpgradeSlotTable::Count() {
  std::lock_guard lock(mutex_);
  return count_;
}

UpgradeSlot UpgradeSlotTable::Slot(int index) {
  if (!Valid(index)) return {};
  std::lock_guard lock(mutex_);
  return slots_[index];
}

UpgradeSlotTable& TheUpgradeSlotTable() {
  static UpgradeSlotTable table;
  return table;
}

}  // namespace kpt_loader
