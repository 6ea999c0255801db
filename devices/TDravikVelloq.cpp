// TDravikVelloq: the SDK and its entries, the properties, the interface, the scanners and their
// settings. The capture is in TDravikVelloq_Capture.cpp, the segmentation in
// TDravikVelloq_Segment.cpp, codes, texts, label mirrors and the device log in
// TDravikVelloq_Codes.cpp.
#include "devices/TDravikVelloq.h"

#include <dlfcn.h>

#include <QLabel>
#include <QWidget>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "devices/DravikVelloqProcess.h"
#include "platform/Folders.h"
#include "platform/TTimer.h"

namespace devices {

namespace dravik_velloq {

const EntryName kEntryNames[kEntryCount] = {
    {1, "WX_InitSDK"},
    {2, "WX_InitDevice"},
    {3, "WX_ExitDevice"},
    {4, "WX_ExitAllDevices"},
    {5, "WX_GetDeviceInfo"},
    {11, "WX_SetCaptureMode"},
    {16, "WX_StartCapture"},
    {17, "WX_AbortCapture"},
    {19, "WX_RegisterCaptureDataCallback"},
    {20, "WX_RegisterPreviewCallback"},
    {32, "WX_TakeImageData"},
    {37, "WX_TakeCurrentImageData"},
    {51, "WX_Segment"},
    {61, "WX_Calibrate"},
    {63, "WX_SetAutomaticCalibrate"},
    {69, "WX_SetAdvancedContrastEnhancement"},
    {91, "WX_SetViewWindow"},
    {92, "WX_StopViewWindow"},
    {97, "WX_AddOverlayQuadrangle"},
    {99, "WX_ShowAllOverlay"},
    {101, "WX_RemoveAllOverlay"},
    {111, "WX_SetActiveKey"},
    {113, "WX_RegisterKeypadCallback"},
    {118, "WX_SetFingerLED"},
    {119, "WX_SetModeLED"},
    {120, "WX_SetStatusLED"},
    {143, "WX_FreeImageData"},
    {404, "WX_SetLFDLevel"},
    {405, "WX_GetLFDLevel"},
};

Process& Shared() {
  static Process process;
  return process;
}

void SetLastText(const std::string& text) {
  Process& process = Shared();
  std::lock_guard guard(process.textLock);
  process.lastText = text;
}

std::string ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

void AddWorkingFile(const std::string& path) {
  Process& process = Shared();
  std::lock_guard guard(process.filesLock);
  for (const std::string& known : process.workingFiles) {
    if (known == path) return;
  }
  process.workingFiles.push_back(path);
}

}  // namespace dravik_velloq

namespace {

using dravik_velloq::Shared;

std::string& PathSetting() {
  static std::string path;
  return path;
}

// Binds every entry by its name; an error naming the first entry missing.
void BindEntries(void* library, dravik_velloq::Entries& e) {
  void** targets[dravik_velloq::kEntryCount] = {
      reinterpret_cast<void**>(&e.InitSDK),
      reinterpret_cast<void**>(&e.InitDevice),
      reinterpret_cast<void**>(&e.ExitDevice),
      reinterpret_cast<void**>(&e.ExitAllDevices),
      reinterpret_cast<void**>(&e.GetDeviceInfo),
      reinterpret_cast<void**>(&e.SetCaptureMode),
      reinterpret_cast<void**>(&e.StartCapture),
      reinterpret_cast<void**>(&e.AbortCapture),
      reinterpret_cast<void**>(&e.RegisterCaptureDataCallback),
      reinterpret_cast<void**>(&e.RegisterPreviewCallback),
      reinterpret_cast<void**>(&e.TakeImageData),
      reinterpret_cast<void**>(&e.TakeCurrentImageData),
      reinterpret_cast<void**>(&e.Segment),
      reinterpret_cast<void**>(&e.Calibrate),
      reinterpret_cast<void**>(&e.SetAutomaticCalibrate),
      reinterpret_cast<void**>(&e.SetAdvancedContrastEnhancement),
      reinterpret_cast<void**>(&e.SetViewWindow),
      reinterpret_cast<void**>(&e.StopViewWindow),
      reinterpret_cast<void**>(&e.AddOverlayQuadrangle),
      reinterpret_cast<void**>(&e.ShowAllOverlay),
      reinterpret_cast<void**>(&e.RemoveAllOverlay),
      reinterpret_cast<void**>(&e.SetActiveKey),
      reinterpret_cast<void**>(&e.RegisterKeypadCallback),
      reinterpret_cast<void**>(&e.SetFingerLED),
      reinterpret_cast<void**>(&e.SetModeLED),
      reinterpret_cast<void**>(&e.SetStatusLED),
      reinterpret_cast<void**>(&e.FreeImageData),
      reinterpret_cast<void**>(&e.SetLFDLevel),
      reinterpret_cast<void**>(&e.GetLFDLevel),
  };
  for (int i = 0; i < dravik_velloq::kEntryCount; ++i) {
    const dravik_velloq::EntryName& entry = dravik_velloq::kEntryNames[i];
    *targets[i] = dlsym(library, entry.name);
    if (*targets[i] == nullptr) {
      throw std::runtime_error(std::string("Entry ") + std::to_string(entry.ordinal) + " (" + entry.name +
                               ") missing in " + TDravikVelloq::LibraryPath());
    }
  }
}

// Loads the SDK and binds its entries once; throws when it cannot.
const dravik_velloq::Entries& Sdk() {
  dravik_velloq::Process& process = Shared();
  if (process.library == nullptr) {
    void* library = dlopen(TDravikVelloq::LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
      const char* error = dlerror();
      throw std::runtime_error(error != nullptr ? error : "cannot load " + TDravikVelloq::LibraryPath());
    }
    dravik_velloq::Entries bound;
    BindEntries(library, bound);
    process.entries = bound;
    process.library = library;
  }
  return process.entries;
}

// The characters of a 16-byte field up to its first zero byte.
std::string CopyDeviceText(const char (&field)[16]) { return std::string(field, strnlen(field, sizeof field)); }

bool ValidSlot(int index) { return index >= 0 && index < kVelloqDeviceSlots; }

}  // namespace

TDravikVelloq::TDravikVelloq() : clock_(&platform::systemDeviceClock()) {
  dravik_velloq::Process& process = Shared();
  process.receiver = this;
  process.rawWidth = 0;
  process.rawHeight = 0;
  process.rawSize = 0;
  process.fingersSegmented = 0;
  ResetSegmentStructure(true);
  ResetVerificationStructure(true);
}

TDravikVelloq::~TDravikVelloq() {
  // The SDK's callbacks find no instance from now on, rather than one that is gone.
  dravik_velloq::Process& process = Shared();
  if (process.receiver == this) process.receiver = nullptr;
}

void TDravikVelloq::setLibraryPath(const std::string& path) { PathSetting() = path; }

std::string TDravikVelloq::LibraryPath() {
  if (!PathSetting().empty()) return PathSetting();
  return platform::ModuleFolder() + "/" + kWXSDKFile;
}

// --- properties

QWidget* TDravikVelloq::vLiveDisplayPanel() const { return liveDisplayPanel_; }
QLabel* TDravikVelloq::vReturnCode() const { return returnCodeLabel_; }
QLabel* TDravikVelloq::vReturnMessage() const { return returnMessageLabel_; }
QLabel* TDravikVelloq::vAcquisitionMessage() const { return acquisitionMessageLabel_; }
void TDravikVelloq::setLiveDisplayPanel(QWidget* panel) { liveDisplayPanel_ = panel; }
void TDravikVelloq::setReturnCodeLabel(QLabel* label) { returnCodeLabel_ = label; }
void TDravikVelloq::setReturnMessageLabel(QLabel* label) { returnMessageLabel_ = label; }

void TDravikVelloq::setAcquisitionMessageLabel(QLabel* label) {
  acquisitionMessageLabel_ = label;
  if (label != nullptr) label->clear();
}

void TDravikVelloq::SetCaptureAfter(std::int32_t seconds) {
  captureAfterSeconds_ = seconds;
  captureAfterMs_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds) * 1000u);
}

// --- interface

int TDravikVelloq::SdkFailure(int sdkCode, int code) {
  if (sdkCode == wx_sdk::WX_ERR_NO_DEVICE) Shared().scannerGone = true;
  dravik_velloq::SetLastText(GetDravikWXMessage(sdkCode));
  return code;
}

int TDravikVelloq::InitializeVelloqInterface() {
  return Guarded(false, [this] {
    dravik_velloq::Process& process = Shared();
    if (process.initialised) return static_cast<int>(kVelloqInitialiseFailed);
    std::int32_t count = 0;
    if (int r = Sdk().InitSDK(0, 0, &count)) return SdkFailure(r, kVelloqInitialiseFailed);
    deviceCount_ = count;
    const std::string folder = platform::ProgramFolder();
    process.slapBitmapPath = folder + "/TempSlap.bmp";
    process.segmentPrefix = folder + "/TempSeg";
    process.savePrefix = folder + "/SaveSeg";
    bitmap_ = std::make_unique<Bitmap>();
    process.initialised = true;
    return static_cast<int>(kVelloqOk);
  });
}

int TDravikVelloq::UninitializeVelloqInterface() {
  return Guarded(true, [this] {
    dravik_velloq::Process& process = Shared();
    if (int r = process.entries.ExitAllDevices()) return SdkFailure(r, kVelloqUninitialiseFailed);
    StopForcedCaptureTimer();
    process.currentHandle = 0;
    rawCapture_.clear();
    rawCapture_.shrink_to_fit();
    bitmapFileBytes_.clear();
    bitmapFileBytes_.shrink_to_fit();
    bitmap_.reset();
    ResetSegmentStructure(false);
    ResetVerificationStructure(false);
    DeleteWorkingFiles();
    process.initialised = false;
    return static_cast<int>(kVelloqOk);
  });
}

int TDravikVelloq::DeleteWorkingFiles() {
  dravik_velloq::Process& process = Shared();
  if (!process.initialised) return kVelloqNotInitialised;
  try {
    std::vector<std::string> files{process.slapBitmapPath};
    {
      std::lock_guard guard(process.filesLock);
      files.insert(files.end(), process.workingFiles.begin(), process.workingFiles.end());
    }
    std::vector<std::string> kept;
    int result = kVelloqOk;
    for (const std::string& file : files) {
      std::error_code error;
      std::filesystem::remove(file, error);
      if (error && result == kVelloqOk) result = kVelloqNotInitialised;
      if (error && file != process.slapBitmapPath) kept.push_back(file);
    }
    std::lock_guard guard(process.filesLock);
    process.workingFiles = std::move(kept);
    return result;
  } catch (...) {
    dravik_velloq::SetLastText(dravik_velloq::ExceptionText(std::current_exception()));
    return kVelloqException;
  }
}

// --- scanners

int TDravikVelloq::ConnectToDeviceMultiple(int index, DeviceInformationS* info) {
  return Guarded(true, [this, index, info] {
    DeviceSlot* slot = ValidSlot(index) ? &slots_[static_cast<std::size_t>(index)] : nullptr;
    return Connect(index, info, slot);
  });
}

int TDravikVelloq::ConnectToDevice(DeviceInformationS* info) {
  return Guarded(true, [this, info] { return Connect(0, info, nullptr); });
}

int TDravikVelloq::Connect(int index, DeviceInformationS* info, DeviceSlot* slot) {
  dravik_velloq::Process& process = Shared();
  std::int32_t handle = 0;
  if (int r = process.entries.InitDevice(index, &handle)) return SdkFailure(r, kVelloqConnectFailed);
  process.currentHandle = handle;
  process.scannerGone = false;
  if (slot != nullptr) slot->handle = std::to_string(handle);
  WX_DeviceInfo record;
  std::memset(&record, 0, sizeof record);
  if (int r = process.entries.GetDeviceInfo(handle, &record)) return SdkFailure(r, kVelloqConnectFailed);
  if (info == nullptr) return kVelloqOk;
  info->DeviceType = record.deviceType;
  info->ModelName = CopyDeviceText(record.modelName);
  info->SerialNumber = CopyDeviceText(record.serialNumber);
  info->HardwareVersion = CopyDeviceText(record.hardwareVersion);
  info->FirmwareVersion = CopyDeviceText(record.firmwareVersion);
  if (slot != nullptr) slot->modelName = info->ModelName;
  return kVelloqOk;
}

int TDravikVelloq::DisconnectFromDevice() {
  return Guarded(true, [] {
    dravik_velloq::Process& process = Shared();
    if (int r = process.entries.ExitDevice(process.currentHandle)) return SdkFailure(r, kVelloqDisconnectFailed);
    return static_cast<int>(kVelloqOk);
  });
}

int TDravikVelloq::GetNumberOfConnectedDevices() const { return deviceCount_; }

std::string TDravikVelloq::GetConnectedProductName(int index) const {
  return ValidSlot(index) ? slots_[static_cast<std::size_t>(index)].modelName : std::string();
}

std::int32_t TDravikVelloq::GetConnectedDeviceHandle(int index) const {
  if (!ValidSlot(index)) return -1;
  const std::string& text = slots_[static_cast<std::size_t>(index)].handle;
  if (text.empty()) return -1;
  return static_cast<std::int32_t>(std::stol(text));
}

std::int32_t TDravikVelloq::CurrentDeviceHandle() { return Shared().currentHandle; }

bool TDravikVelloq::ScannerLeftTheBus() { return Shared().scannerGone; }

// --- settings of the scanner

int TDravikVelloq::CalibrateDevice() {
  return Guarded(true, [this] {
    const dravik_velloq::Entries& sdk = Shared().entries;
    std::vector<std::int32_t> handles;
    if (deviceCount_ > 1) {
      for (int i = 0; i < deviceCount_ && i < kVelloqDeviceSlots; ++i) handles.push_back(GetConnectedDeviceHandle(i));
    } else {
      handles.push_back(Shared().currentHandle);
    }
    // A calibration that fails (a hand or dirt on the platen, the scanner gone) fails the call: the
    // automatic calibration switched on after it does not make it good.
    for (std::int32_t handle : handles) {
      if (int r = sdk.Calibrate(handle)) return SdkFailure(r, kVelloqCalibrateFailed);
      if (int r = sdk.SetAutomaticCalibrate(handle, 1)) return SdkFailure(r, kVelloqCalibrateFailed);
    }
    return static_cast<int>(kVelloqOk);
  });
}

int TDravikVelloq::ManageFingerLEDs(std::int32_t handle, enumFingerLEDSettings setting, enumLEDColour colour) {
  return Guarded(true, [=] {
    if (int r = Shared().entries.SetFingerLED(handle, setting, colour)) return SdkFailure(r, kVelloqFingerLedsFailed);
    return static_cast<int>(kVelloqOk);
  });
}

int TDravikVelloq::ManageModeLEDsWXT0(std::int32_t handle, enumModeLEDSettings led, enumLEDMode mode) {
  return Guarded(true, [=] {
    if (int r = Shared().entries.SetModeLED(handle, led, mode != 0 ? 1 : 0)) {
      return SdkFailure(r, kVelloqModeLedsFailed);
    }
    return static_cast<int>(kVelloqOk);
  });
}

int TDravikVelloq::ManageModeLEDsWXT16(std::int32_t handle, enumLEDColour colour) {
  return Guarded(true, [=] {
    if (int r = Shared().entries.SetStatusLED(handle, colour)) return SdkFailure(r, kVelloqModeLedsFailed);
    return static_cast<int>(kVelloqOk);
  });
}

int TDravikVelloq::ManageKeys(enumKeySettings mask) {
  return Guarded(true, [=] {
    if (int r = Shared().entries.SetActiveKey(Shared().currentHandle, mask)) return SdkFailure(r, kVelloqKeysFailed);
    return static_cast<int>(kVelloqOk);
  });
}

int TDravikVelloq::SetLFDLevel(std::int32_t handle, enumLFDLevel level) {
  dravik_velloq::Process& process = Shared();
  const int r =
      process.library != nullptr ? process.entries.SetLFDLevel(handle, level) : wx_sdk::WX_ERR_NOT_INITIALIZED;
  if (r == 0) return kVelloqOk;
  SdkFailure(r, kVelloqSetLfdFailed);
  SetMessageLabels(kVelloqSetLfdFailed);
  return kVelloqSetLfdFailed;
}

int TDravikVelloq::GetLFDLevel(std::int32_t handle) {
  dravik_velloq::Process& process = Shared();
  std::int32_t level = -1;
  const int r =
      process.library != nullptr ? process.entries.GetLFDLevel(handle, &level) : wx_sdk::WX_ERR_NOT_INITIALIZED;
  if (r == 0) return level;
  SdkFailure(r, kVelloqGetLfdFailed);
  SetMessageLabels(kVelloqGetLfdFailed);
  return kVelloqGetLfdFailed;
}

}  // namespace devices
