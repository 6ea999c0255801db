#include "sensor_kit/loader/TlUsbClient.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "sensor_kit/loader/DirectDeviceManager.h"
#include "sensor_kit/loader/TlUsbCodes.h"
#include "sensor_kit/loader/TlUsbOperations.h"

namespace kpt_loader {
namespace {

struct DirectHandle {
  char name[100];
  int cell;
};

std::mutex g_startMutex;
TlUsbOperationTable g_table{};
std::shared_ptr<DirectDeviceManager> g_manager;

std::shared_ptr<DirectDeviceManager> Manager() {
  std::lock_guard hold(g_startMutex);
  return g_manager;
}

void StartLocked(bool probe);

// The table, the client started first when it has not been.
TlUsbOperationTable Table() {
  std::lock_guard hold(g_startMutex);
  if (g_table.mode == kNotStarted) StartLocked(true);
  return g_table;
}

// The started device behind a handle and its channel 0.
int DeviceOf(void* handle, std::shared_ptr<DirectDevice>* device, ReplyChannel** channel) {
  if (handle == nullptr) return kTlUsbNullArgument;
  const auto manager = Manager();
  if (!manager) return kTlUsbNullArgument;
  *device = manager->Cell(static_cast<DirectHandle*>(handle)->cell);
  if (!*device) return kTlUsbNoSensor;
  return (*device)->Channel(0, channel);
}

int DirectOpenEx(void** handle, const char* name, uint32_t, const char*) {
  if (handle == nullptr) return kTlUsbNullArgument;
  *handle = nullptr;
  const auto manager = Manager();
  if (!manager || name == nullptr) return kTlUsbNullArgument;
  std::shared_ptr<DirectDevice> device;
  int cell = 0;
  if (const int result = manager->FindByName(name, &device, &cell); result != kTlUsbOk) return result;
  auto* opened = new (std::nothrow) DirectHandle{};
  if (opened == nullptr) return kTlUsbNoMemory;
  std::strncpy(opened->name, name, sizeof opened->name - 1);
  opened->cell = cell;
  if (const int result = device->Start(); result != kTlUsbOk) {
    device->Stop();
    delete opened;
    return result;
  }
  *handle = opened;
  return kTlUsbOk;
}

int DirectClose(void** handle) {
  if (handle == nullptr || *handle == nullptr) return kTlUsbNullArgument;
  auto* opened = static_cast<DirectHandle*>(*handle);
  if (const auto manager = Manager()) {
    if (const auto device = manager->Cell(opened->cell)) device->Stop();
  }
  delete opened;
  *handle = nullptr;
  return kTlUsbOk;
}

int DirectWriteFrame(void* handle, uint32_t timeout, const uint8_t* frame, uint32_t length) {
  std::shared_ptr<DirectDevice> device;
  ReplyChannel* channel = nullptr;
  if (const int result = DeviceOf(handle, &device, &channel); result != kTlUsbOk) return result;
  return channel->Write(timeout, frame, length);
}

int DirectReadFrame(void* handle, uint32_t timeout, uint8_t** frame, uint32_t* length) {
  if (frame == nullptr || length == nullptr) return kTlUsbNullArgument;
  *frame = nullptr;
  *length = 0;
  std::shared_ptr<DirectDevice> device;
  ReplyChannel* channel = nullptr;
  if (const int result = DeviceOf(handle, &device, &channel); result != kTlUsbOk) return result;
  return channel->Read(timeout, frame, length);
}

int DirectEnumDevices(UsbDeviceRecord** list, uint32_t* count) {
  if (list == nullptr || count == nullptr) return kTlUsbNullArgument;
  *list = nullptr;
  *count = 0;
  const auto manager = Manager();
  if (!manager) return kTlUsbNullArgument;
  std::vector<UsbDeviceRecord> records;
  if (manager->ListDevices(&records) != kTlUsbOk || records.empty()) return kTlUsbOk;
  auto* array = static_cast<UsbDeviceRecord*>(std::calloc(records.size(), sizeof(UsbDeviceRecord)));
  if (array == nullptr) {
    for (UsbDeviceRecord& record : records) FreeUsbDeviceRecord(&record);
    return kTlUsbOk;
  }
  std::memcpy(array, records.data(), records.size() * sizeof(UsbDeviceRecord));
  *list = array;
  *count = static_cast<uint32_t>(records.size());
  return kTlUsbOk;
}

int DirectServerInfos(int32_t first, int32_t, char** text, uint32_t* length) {
  if (text == nullptr || length == nullptr || first != 0) return kTlUsbNullArgument;
  *text = static_cast<char*>(std::malloc(sizeof kServerNotRunning));
  if (*text == nullptr) return kTlUsbNoMemory;
  std::memcpy(*text, kServerNotRunning, sizeof kServerNotRunning);
  *length = sizeof kServerNotRunning;
  return kTlUsbOk;
}

int DirectLock(void*, uint32_t) { return kTlUsbOk; }
int DirectUnLock(void*) { return kTlUsbOk; }

int DirectWaitForReboot(void* handle, uint32_t timeout, const uint8_t* frame, uint32_t length, uint32_t rebootTimeout) {
  std::shared_ptr<DirectDevice> device;
  ReplyChannel* channel = nullptr;
  if (const int result = DeviceOf(handle, &device, &channel); result != kTlUsbOk) return result;
  const auto manager = Manager();
  auto* opened = static_cast<DirectHandle*>(handle);
  std::string fresh;
  int result = device->Identify(*channel, &fresh);
  platform::DeviceEvent* gone = nullptr;
  platform::DeviceEvent* back = nullptr;
  if (result == kTlUsbOk) result = manager->RegisterRebootWait(device->ReportedId(), fresh, &gone, &back);
  const bool registered = result == kTlUsbOk;
  if (registered) result = channel->Write(timeout, frame, length);
  device->Stop();
  if (registered && result == kTlUsbOk) {
    result = manager->WaitGoneThenBack(gone, back, rebootTimeout);
    std::shared_ptr<DirectDevice> returned;
    int cell = 0;
    if (result == kTlUsbOk) result = manager->FindByName(opened->name, &returned, &cell);
    if (result == kTlUsbOk) opened->cell = cell;
  }
  if (const auto current = manager->Cell(opened->cell)) {
    const int started = current->Start();
    if (result == kTlUsbOk) result = started;
  }
  if (registered) manager->RemoveRebootWait(fresh);
  return result;
}

void StartLocked(bool probe) {
  // A server that answers owns the sensors.
  char* text = nullptr;
  uint32_t length = 0;
  if (probe && ServerModeInfos(0, 0, &text, &length) == kTlUsbOk) {
    FreeServerInfos(&text);
    g_table = ServerModeOperations();
    return;
  }
  // Devices are started only when they are opened.
  g_manager = std::make_shared<DirectDeviceManager>(0);
  g_table = {DirectOpenEx,      DirectWriteFrame, DirectReadFrame, DirectClose,         DirectEnumDevices,
             DirectServerInfos, DirectLock,       DirectUnLock,    DirectWaitForReboot, kDirectMode};
}

}  // namespace

int FreeFrame(void*, uint8_t** frame) {
  if (frame != nullptr) {
    std::free(*frame);
    *frame = nullptr;
  }
  return kTlUsbOk;
}

int ReleaseDeviceList(UsbDeviceRecord** list, uint32_t count) {
  if (list == nullptr || *list == nullptr) return kTlUsbOk;
  for (uint32_t i = 0; i < count; ++i) FreeUsbDeviceRecord(&(*list)[i]);
  std::free(*list);
  *list = nullptr;
  return kTlUsbOk;
}

int FreeServerInfos(char** text) {
  if (text != nullptr) {
    std::free(*text);
    *text = nullptr;
  }
  return kTlUsbOk;
}

int TlUsb_Startup() {
  std::lock_guard hold(g_startMutex);
  if (g_table.mode == kNotStarted) StartLocked(true);
  return kTlUsbOk;
}

int TlUsb_StartupDirect() {
  std::lock_guard hold(g_startMutex);
  if (g_table.mode == kNotStarted) StartLocked(false);
  return g_table.mode == kDirectMode ? kTlUsbOk : kTlUsbProtocol;
}

int TlUsb_Mode() {
  std::lock_guard hold(g_startMutex);
  return g_table.mode;
}

int TlUsb_Shutdown() {
  std::shared_ptr<DirectDeviceManager> ending;
  {
    std::lock_guard hold(g_startMutex);
    ending.swap(g_manager);
    g_table = {};
  }
  return kTlUsbOk;
}

int TlUsb_OpenEx(void** handle, const char* name, uint32_t parameter, const char* kind) {
  return Table().openEx(handle, name, parameter, kind);
}
int TlUsb_WriteFrame(void* handle, uint32_t timeout, const uint8_t* frame, uint32_t length) {
  return Table().writeFrame(handle, timeout, frame, length);
}
int TlUsb_ReadFrame(void* handle, uint32_t timeout, uint8_t** frame, uint32_t* length) {
  return Table().readFrame(handle, timeout, frame, length);
}
int TlUsb_ReadFrameReleaseEx(void* handle, uint8_t** frame) { return FreeFrame(handle, frame); }
int TlUsb_Close(void** handle) { return Table().close(handle); }
int TlUsb_EnumDevices(UsbDeviceRecord** list, uint32_t* count) { return Table().enumDevices(list, count); }
int TlUsb_ReleaseEnumDevices(UsbDeviceRecord** list, uint32_t count) { return ReleaseDeviceList(list, count); }
int TlUsb_ServerInfos(int32_t first, int32_t second, char** text, uint32_t* length) {
  return Table().serverInfos(first, second, text, length);
}
int TlUsb_ServerInfosRelease(char** text) { return FreeServerInfos(text); }
int TlUsb_Lock(void* handle, uint32_t timeout) { return Table().lock(handle, timeout); }
int TlUsb_UnLock(void* handle) { return Table().unLock(handle); }
int TlUsb_WaitForReboot(void* handle, uint32_t timeout, const uint8_t* frame, uint32_t length, uint32_t rebootTimeout) {
  return Table().waitForReboot(handle, timeout, frame, length, rebootTimeout);
}

}  // namespace kpt_loader
