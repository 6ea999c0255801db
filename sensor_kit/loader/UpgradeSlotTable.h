#pragma once
// The slots of the sensors being loaded at once: one per sensor (keyed by its USB serial number),
// carrying the job to its worker and its progress to the display that owns the slot. A slot is
// free (no serial number), running (busy 1) or finished (busy 0, sensor still tracked so it is
// not loaded twice while plugged in, until ReleaseUnplugged sees it gone). A run that failed
// because its sensor left (pulled out while it ran, a removal of its port seen) frees its slot,
// so that the sensor is loaded once again when it is back.
//
// The acceptor, device-monitor and dialog threads use the table at once, so every operation
// holds the table's lock, callbacks included: a callback may call the table again but must not
// wait for another thread that does.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sensor_kit/loader/QL_Callbacks.h"

namespace kpt_loader {

constexpr int kUpgradeSlots = 8;  // the dialog's eight display rows
constexpr uint32_t kSlotDefaultBaud = 115200;
constexpr size_t kSlotText = 256;

struct UpgradeSlot {
  StepCallback stepCallback = nullptr;
  ProgressCallback progressCallback = nullptr;
  QuestionCallback questionCallback = nullptr;
  MessageCallback messageCallback = nullptr;
  char firmwarePath[kSlotText] = {};
  uint32_t baudRate = kSlotDefaultBaud;
  char portName[kSlotText] = {};
  char serialNumber[kSlotText] = {};  // empty: the slot is free
  void* workerThread = nullptr;       // the caller's handle; Allocate sets it to null
  void (*startCallback)(const char* serialNumber) = nullptr;
  void (*resetCallback)() = nullptr;
  void (*resultCallback)(const char* serialNumber, uint8_t loaded, uint8_t coherent) = nullptr;
  uint8_t busy = 0;
};

class UpgradeSlotTable {
 public:
  // The USB serial number of the sensor that now owns a port ("" when none); the discovery's
  // port-to-device search unless replaced.
  using PortSearch = std::function<std::string(const std::string& portName)>;

  UpgradeSlotTable() = default;
  UpgradeSlotTable(const UpgradeSlotTable&) = delete;
  UpgradeSlotTable& operator=(const UpgradeSlotTable&) = delete;

  void Init();
  void Destroy();
  // The slot taken for the job, or null when the sensor is tracked already or all slots are used.
  UpgradeSlot* Allocate(const UpgradeSlot& job);
  int IndexOf(const UpgradeSlot* slot);
  // First slot in use with exactly this serial number, else -1.
  int FindBySerial(const char* serialNumber);
  bool IsTracked(const char* serialNumber);
  // An index outside 0..7 (the -1 of a sensor not found) does nothing.
  void SetWorkerThread(int index, void* thread);
  void SetBusy(int index, uint8_t busy);
  void ReportResult(int index, uint8_t loaded, uint8_t coherent);
  // The worker's end: busy := 0. A run that failed because its sensor could not be reached
  // (sensorLost) after a removal of its port was seen is released: true, the sensor is to be
  // offered again. Lost before its removal was seen, it waits for that removal (NoteRemoval).
  bool EndRun(int index, bool sensorLost);
  // A removal of the port: a running slot on it notes that its sensor left; a finished slot whose
  // run was lost is released. The serial numbers of the slots released, to be offered again.
  std::vector<std::string> NoteRemoval(const char* portName);
  void Clear(int index);
  void Release(int index);
  // Releases every finished slot (a sensor tracked, no worker running).
  void ReleaseIdle();
  void ReleaseAll();
  // Releases every finished slot whose port no longer holds a sensor.
  void ReleaseUnplugged();

  std::string PortToSerialNumber(const char* portName);
  void SetPortSearch(PortSearch search);

  int Count();
  // A copy of slot index as it stands.
  UpgradeSlot Slot(int index);

 private:
  static bool Valid(int index) { return index >= 0 && index < kUpgradeSlots; }
  static bool InUse(const UpgradeSlot& slot) { return slot.serialNumber[0] != '\0'; }
  void ClearLocked(int index);
  void ReleaseLocked(int index);

  std::recursive_mutex mutex_;
  UpgradeSlot slots_[kUpgradeSlots];
  // Per slot since its Allocate: a removal of its port was seen; its run failed, its sensor lost.
  bool left_[kUpgradeSlots] = {};
  bool lost_[kUpgradeSlots] = {};
  int32_t count_ = 0;
  PortSearch search_;
};

// The one table of the process.
UpgradeSlotTable& TheUpgradeSlotTable();

}  // namespace kpt_loader
