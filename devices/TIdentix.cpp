#include "devices/TIdentix.h"

#include <dlfcn.h>

#include <QLabel>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "devices/DisplayShims.h"
#include "devices/TImageManipulation.h"
#include "imaging/GreyImage.h"
#include "platform/ProcessMessages.h"
#include "stand_ins/tpapi.h"

namespace devices {

namespace {

constexpr const char* kLibraryFile = "libtpapi.so";
// A ceiling only: the wait wakes on every job the callback hands over and on the end.
constexpr std::chrono::milliseconds kAcquisitionWaitCeiling{100};
// What a cancelled acquisition is given to end before the wait gives it up.
constexpr int64_t kCancelGraceMs = 5000;
constexpr int kDeviceListEntries = 1;
constexpr int kLedFields = 3;

// The 29 entries, bound in this order.
struct Entries {
  decltype(&TP_InitializeAPI) InitializeAPI;
  decltype(&TP_TerminateAPI) TerminateAPI;
  decltype(&TP_GetDeviceList) GetDeviceList;
  decltype(&TP_OpenDevice) OpenDevice;
  decltype(&TP_CloseDevice) CloseDevice;
  decltype(&TP_IsCaptureTypeSupported) IsCaptureTypeSupported;
  decltype(&TP_IsAutoCaptureSupported) IsAutoCaptureSupported;
  decltype(&TP_IsDeviceUISupported) IsDeviceUISupported;
  decltype(&TP_GetMaxVideoSize) GetMaxVideoSize;
  decltype(&TP_GetFinishedImageSize) GetFinishedImageSize;
  decltype(&TP_GetDeviceUI) GetDeviceUI;
  decltype(&TP_SetDeviceUI) SetDeviceUI;
  decltype(&TP_StartPreview) StartPreview;
  decltype(&TP_CaptureControl) CaptureControl;
  decltype(&TP_GetImageQA) GetImageQA;
  decltype(&TP_DeviceConnected) DeviceConnected;
  decltype(&TP_GetDeviceInfo) GetDeviceInfo;
  decltype(&TP_ResetDevice) ResetDevice;
  decltype(&TP_GetResolution) GetResolution;
  decltype(&TP_SetResolution) SetResolution;
  decltype(&TP_GetSlapFngrThresholds) GetSlapFngrThresholds;
  decltype(&TP_SetSlapFngrThresholds) SetSlapFngrThresholds;
  decltype(&TP_GetSlapAutoCapTimeouts) GetSlapAutoCapTimeouts;
  decltype(&TP_SetSlapAutoCapTimeouts) SetSlapAutoCapTimeouts;
  decltype(&TP_GetSlapAutoCapPrimaryFngrs) GetSlapAutoCapPrimaryFngrs;
  decltype(&TP_SetSlapAutoCapPrimaryFngrs) SetSlapAutoCapPrimaryFngrs;
  decltype(&TP_IsCalibrated) IsCalibrated;
  decltype(&TP_CalibrateScanner) CalibrateScanner;
  decltype(&TP_IsCalibrationSupported) IsCalibrationSupported;
};

// The four capability checks of the library.
enum Check { kCheckCaptureType, kCheckAutoCapture, kCheckCalibration, kCheckCalibrated };

// What the library's callback and every instance share: the callback carries no instance.
struct IdentixProcess {
  std::mutex folderLock;
  std::string folder;  // empty: the folder of this module
  void* module = nullptr;
  Entries entries{};
  int32_t scannerHandle = -1;
  std::atomic<int> lastCode{0};
  std::atomic<int32_t> libraryCaptureType{0};
  std::atomic<int32_t> dpi{500};
  // Main thread only.
  TIdentix* receiver = nullptr;
  QPointer<QLabel> liveDisplayImage;
  // The hand-over between the callback and the waiting StartAcquisition.
  std::atomic<int> acquisitionResult{0};
  std::atomic<bool> rtqa{false};
  std::atomic<bool> callbackRunning{false};
  std::atomic<bool> firstFrameReported{false};
  std::atomic<bool> acquisitionRunning{false};
  std::mutex finalLock;
  imaging::GreyImage finalImage;
};

IdentixProcess& Process() {
  static IdentixProcess process;
  return process;
}

std::string OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) != 0 && info.dli_fname != nullptr) {
    return std::filesystem::absolute(info.dli_fname).parent_path().string();
  }
  return std::filesystem::current_path().string();
}

void RaiseStatus(int32_t status) {
  OnMainThread([status] {
    TIdentix* receiver = Process().receiver;
    if (receiver != nullptr && receiver->OnAcquisitionStatus) receiver->OnAcquisitionStatus(status);
  });
}

// Draws a frame of `bytesPerPixel` on the live display image through the receiver's image tools;
// an empty frame clears the image.
void Draw(std::vector<std::uint8_t> pixels, int width, int height, int bytesPerPixel);

void EndAcquisition(int result) {
  IdentixProcess& process = Process();
  process.acquisitionResult = result;
  process.acquisitionRunning = false;
  OnMainThread([] {});  // wakes the waiting loop
}

// The 24-bit quality frame: odd grey values marked red.
std::vector<std::uint8_t> QualityColours(const std::uint8_t* pixels, std::size_t count) {
  std::vector<std::uint8_t> colour(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t grey = pixels[i];
    colour[3 * i + 0] = grey;
    colour[3 * i + 1] = grey;
    colour[3 * i + 2] = (grey & 1) != 0 ? 255 : grey;
  }
  return colour;
}

// The statuses that end an acquisition without an image: the image is cleared or not, the event
// raised and the result.
struct Ending {
  int32_t status;
  bool clearsImage;
  int32_t event;
  int result;
};
constexpr Ending kEndings[] = {
    {TP_STATUS_ABORTED, false, 4, kIdentixAcquisitionCancelled},
    {TP_STATUS_REJECTED, true, 6, kIdentixImageRejected},
    {TP_STATUS_CANCELLED, true, 8, kIdentixAcquisitionCancelled},
    {TP_STATUS_FAILED, true, 8, kIdentixAcquisitionFailed},
};

int32_t StatusCallback(int32_t, int32_t status, const std::uint8_t* pixels, int32_t width, int32_t height, int32_t) {
  IdentixProcess& process = Process();
  process.callbackRunning = true;
  int32_t answer = 0;
  try {
    const int w = width & 0xFFFF;
    const int h = height & 0xFFFF;
    const std::size_t count = pixels != nullptr ? static_cast<std::size_t>(w) * h : 0;
    auto grey = [&] { return std::vector<std::uint8_t>(pixels, pixels + count); };
    switch (status) {
      case TP_STATUS_LIVE_FRAME:
        if (count != 0) Draw(grey(), w, h, 1);
        if (!process.firstFrameReported.exchange(true)) RaiseStatus(1);
        break;
      case TP_STATUS_STARTED:
        RaiseStatus(2);
        break;
      case TP_STATUS_QUALITY_FRAME:
        if (process.rtqa && count != 0) Draw(QualityColours(pixels, count), w, h, 3);
        RaiseStatus(3);
        break;
      case TP_STATUS_FINAL_IMAGE: {
        int result = kIdentixImageAcquired;
        if (count == 0) {
          result = kIdentixAcquisitionFailed;
        } else {
          try {
            std::lock_guard guard(process.finalLock);
            imaging::GreyImage& final = process.finalImage;
            final.width = w;
            final.height = h;
            final.pixels.assign(count, 0);  // keeps its block when the size stays
            std::memcpy(final.pixels.data(), pixels, count);
          } catch (const std::bad_alloc&) {
            result = kIdentixAcquisitionFailed;
          }
          Draw(grey(), w, h, 1);
        }
        RaiseStatus(5);
        EndAcquisition(result);
        break;
      }
      case TP_STATUS_AWAITING_REVIEW:
        RaiseStatus(7);
        break;
      default:
        for (const Ending& ending : kEndings) {
          if (ending.status != status) continue;
          if (ending.clearsImage) Draw({}, 0, 0, 1);
          RaiseStatus(ending.event);
          EndAcquisition(ending.result);
        }
        break;
    }
  } catch (...) {
    process.acquisitionResult = kIdentixAccessViolation;
    answer = kIdentixAccessViolation;
  }
  process.callbackRunning = false;
  process.callbackRunning.notify_all();
  return answer;
}

}  // namespace

class TIdentixDrawing {
 public:
  static void Draw(std::vector<std::uint8_t> pixels, int width, int height, int bytesPerPixel) {
    OnMainThread([pixels = std::move(pixels), width, height, bytesPerPixel] {
      IdentixProcess& process = Process();
      QLabel* image = process.liveDisplayImage;
      if (image == nullptr || process.receiver == nullptr) return;
      if (pixels.empty()) {
        image->clear();
        return;
      }
      process.receiver->imageManipulation_->RAWToBitmap(pixels.data(), image, width, height, bytesPerPixel, false, "",
                                                        false, nullptr, false, nullptr, 0);
    });
  }
};

namespace {
void Draw(std::vector<std::uint8_t> pixels, int width, int height, int bytesPerPixel) {
  TIdentixDrawing::Draw(std::move(pixels), width, height, bytesPerPixel);
}
}  // namespace

std::string IdentixCodeText(int code) {
  switch (code) {
    case 0:
      return "No error / Success";
    case 100:
      return "Image acquired successfully";
    case 8001:
      return "Device not initialized";
    case 8002:
      return "Memory or other OS resource allocation error";
    case 8003:
      return "Device not found on the IEEE 1394 bus";
    case 8004:
      return "More than one device was found on the IEEE 1394 bus";
    case 8005:
      return "Timeout attempting to communicate with the device";
    case 8006:
      return "Invalid dpi, capture type, capture mode or video width or height specified.";
    case 8007:
      return "Device already initialized or command cannot be completed in current state";
    case 8008:
      return "Memory access error in support library";
    case 8009:
      return "Unexpected or invalid response to device command";
    case 8010:
      return "Error writing equalization reference image";
    case 9002:
      return "Device not connected";
    case kIdentixLibraryNotLoaded:
      return "tpAPI library not loaded";
    case kIdentixAccessViolation:
      return "An access violation occurred";
    case kIdentixCalibrationNotSupported:
      return "Calibration not supported";
    case kIdentixNotConnected:
      return "Device is not connected";
    case kIdentixCaptureTypeNotSupported:
      return "Capture type not supported";
    case kIdentixAutoCaptureNotSupported:
      return "Auto capture not supported";
    case kIdentixInvalidParameter:
      return "Invalid parameter passed";
    case kIdentixNotCalibrated:
      return "Device not calibrated";
    case kIdentixImageRejected:
      return "Image rejected by operator";
    case kIdentixAcquisitionCancelled:
      return "Acquisition cancelled by operator";
    case kIdentixAcquisitionFailed:
      return "Image acquisition failed";
    case kIdentixImageCopyFailed:
      return "Failed to copy the image buffer";
    case kIdentixAcquisitionRunning:
      return "Acquisition already started";
    case kIdentixCaptureTypeFailed:
      return "Failed to get capture type";
    case kIdentixEntriesMissing:
      return "Failed to load all functions";
    default:
      return "Return code not defined";
  }
}

TIdentix::TIdentix()
    : clock_(&platform::systemDeviceClock()), imageManipulation_(std::make_unique<TImageManipulation>()) {
  IdentixProcess& process = Process();
  process.receiver = this;
  process.lastCode = 0;
}

TIdentix::~TIdentix() {
  messageLabel_ = nullptr;
  codeLabel_ = nullptr;
  if (Ready()) SetStatusLED(true, 0, 0);
  IdentixProcess& process = Process();
  {
    std::lock_guard guard(process.finalLock);
    process.finalImage = imaging::GreyImage();
  }
  if (process.receiver == this) process.receiver = nullptr;
}

void TIdentix::setLibraryFolder(const std::string& folder) {
  IdentixProcess& process = Process();
  std::lock_guard guard(process.folderLock);
  process.folder = folder;
}

std::string TIdentix::LibraryFolder() {
  IdentixProcess& process = Process();
  std::lock_guard guard(process.folderLock);
  return process.folder.empty() ? OwnFolder() : process.folder;
}

void TIdentix::setLiveDisplayImage(QLabel* image) {
  liveDisplayImage_ = image;
  Process().liveDisplayImage = image;
}

void TIdentix::setImageResolutionProperty(ImageResolution value) {
  imageResolution_ = value;
  Process().dpi = value == dpiFiveHundred ? 500 : 1000;
}

int32_t TIdentix::LibraryCaptureType() { return Process().libraryCaptureType; }

int TIdentix::GetLastReturnedCode() const {
  const int code = Process().lastCode;
  return code > 1000 ? -code : code;
}

std::string TIdentix::GetLastReturnedMessage() const {
  try {
    return IdentixCodeText(Process().lastCode);
  } catch (...) {
    return "Exception occurred in get message function";
  }
}

void TIdentix::DoMessage() {
  try {
    auto mirror = [](QLabel* label, const std::string& text) {
      if (label == nullptr) return;
      label->setText(QString::fromLatin1(text.c_str()));
      label->repaint();
      platform::ProcessMessages();
    };
    mirror(messageLabel_, GetLastReturnedMessage());
    mirror(codeLabel_, std::to_string(GetLastReturnedCode()));
  } catch (...) {
  }
}

int TIdentix::Finish(int code) {
  Process().lastCode = code;
  DoMessage();
  return GetLastReturnedCode();
}

int TIdentix::Guarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    return Finish(kIdentixAccessViolation);
  }
}

int TIdentix::LoadDllAndDllFunctions() {
  return Guarded([this] {
    IdentixProcess& process = Process();
    process.lastCode = 0;
    if (process.module == nullptr) {
      const std::string path = (std::filesystem::path(LibraryFolder()) / kLibraryFile).string();
      process.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (process.module == nullptr) return Finish(kIdentixLibraryNotLoaded);
    }
    Entries bound{};
    bool complete = true;
    auto bind = [&](const char* name, auto& slot) {
      void* symbol = dlsym(process.module, name);
      if (symbol == nullptr) complete = false;
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    bind("TP_InitializeAPI", bound.InitializeAPI);
    bind("TP_TerminateAPI", bound.TerminateAPI);
    bind("TP_GetDeviceList", bound.GetDeviceList);
    bind("TP_OpenDevice", bound.OpenDevice);
    bind("TP_CloseDevice", bound.CloseDevice);
    bind("TP_IsCaptureTypeSupported", bound.IsCaptureTypeSupported);
    bind("TP_IsAutoCaptureSupported", bound.IsAutoCaptureSupported);
    bind("TP_IsDeviceUISupported", bound.IsDeviceUISupported);
    bind("TP_GetMaxVideoSize", bound.GetMaxVideoSize);
    bind("TP_GetFinishedImageSize", bound.GetFinishedImageSize);
    bind("TP_GetDeviceUI", bound.GetDeviceUI);
    bind("TP_SetDeviceUI", bound.SetDeviceUI);
    bind("TP_StartPreview", bound.StartPreview);
    bind("TP_CaptureControl", bound.CaptureControl);
    bind("TP_GetImageQA", bound.GetImageQA);
    bind("TP_DeviceConnected", bound.DeviceConnected);
    bind("TP_GetDeviceInfo", bound.GetDeviceInfo);
    bind("TP_ResetDevice", bound.ResetDevice);
    bind("TP_GetResolution", bound.GetResolution);
    bind("TP_SetResolution", bound.SetResolution);
    bind("TP_GetSlapFngrThresholds", bound.GetSlapFngrThresholds);
    bind("TP_SetSlapFngrThresholds", bound.SetSlapFngrThresholds);
    bind("TP_GetSlapAutoCapTimeouts", bound.GetSlapAutoCapTimeouts);
    bind("TP_SetSlapAutoCapTimeouts", bound.SetSlapAutoCapTimeouts);
    bind("TP_GetSlapAutoCapPrimaryFngrs", bound.GetSlapAutoCapPrimaryFngrs);
    bind("TP_SetSlapAutoCapPrimaryFngrs", bound.SetSlapAutoCapPrimaryFngrs);
    bind("TP_IsCalibrated", bound.IsCalibrated);
    bind("TP_CalibrateScanner", bound.CalibrateScanner);
    bind("TP_IsCalibrationSupported", bound.IsCalibrationSupported);
    if (!complete) return Finish(kIdentixEntriesMissing);
    process.entries = bound;
    return Finish(kIdentixOk);
  });
}

void TIdentix::FreeDllAndDllFunctions() {
  IdentixProcess& process = Process();
  if (process.module != nullptr) dlclose(process.module);
  process.module = nullptr;
  process.entries = Entries{};
}

int TIdentix::Initialize() {
  if (initialised_) return kIdentixOk;
  return Guarded([this] {
    int code = LoadDllAndDllFunctions();
    if (code != kIdentixOk) {
      FreeDllAndDllFunctions();  // a library without all its entries is not kept
      return code;
    }
    code = Process().entries.InitializeAPI();
    initialised_ = code == kIdentixOk;
    return Finish(code);
  });
}

int TIdentix::Uninitialize() {
  return Guarded([this] {
    if (!initialised_) return Finish(kIdentixNotInitialised);
    IdentixProcess& process = Process();
    if (connected_) {
      SetStatusLED(true, 0, 0);
      process.entries.CloseDevice(process.scannerHandle);
    }
    const int code = process.entries.TerminateAPI();
    FreeDllAndDllFunctions();
    process.scannerHandle = -1;
    initialised_ = false;
    connected_ = false;
    return Finish(code);
  });
}

int TIdentix::ConnectToScanner() {
  return Guarded([this] {
    if (!initialised_) return Finish(kIdentixNotInitialised);
    if (connected_) return Finish(kIdentixOk);
    IdentixProcess& process = Process();
    int32_t count = kDeviceListEntries;
    std::array<std::uint8_t, TP_DEVICE_ENTRY_SIZE * kDeviceListEntries> entry{};
    if (int code = process.entries.GetDeviceList(&count, entry.data())) return Finish(code);
    int32_t id = 0;
    std::memcpy(&id, entry.data() + TP_DEVICE_ENTRY_ID_OFFSET, sizeof id);
    if (int code = process.entries.OpenDevice(entry.data(), id, &process.scannerHandle)) return Finish(code);
    connected_ = process.entries.DeviceConnected(process.scannerHandle) != 0;
    return Finish(connected_ ? kIdentixOk : kIdentixNotConnected);
  });
}

int TIdentix::GetScannerInformation(DeviceInfo* info) {
  return Guarded([this, info] {
    if (!Ready()) return Finish(kIdentixNotInitialised);
    if (info == nullptr) return Finish(kIdentixInvalidParameter);
    std::array<char, TP_DEVICE_INFO_SIZE> record{};
    const int code =
        Process().entries.GetDeviceInfo(Process().scannerHandle, reinterpret_cast<std::uint8_t*>(record.data()));
    if (code == kIdentixOk) {
      info->Text1.assign(record.data() + 0, 8);
      info->Text2.assign(record.data() + 8, 16);
      info->Text3.assign(record.data() + 24, 16);
      info->Text4.assign(record.data() + 40, 12);
    }
    return Finish(code);
  });
}

int TIdentix::ResetScanner() {
  return Guarded([this] {
    if (!Ready()) return Finish(kIdentixNotInitialised);
    return Finish(Process().entries.ResetDevice(Process().scannerHandle));
  });
}

int TIdentix::GetCaptureType(CaptureTypes type) {
  return Guarded([this, type] {
    Process().lastCode = 0;
    if (type >= 0 && type <= 2) {
      Process().libraryCaptureType = type;
    } else if (type >= 3 && type < kCaptureTypeCount) {
      Process().libraryCaptureType = type + 1;  // the library's type 3 is never used
    }
    return Finish(kIdentixOk);
  });
}

int TIdentix::CheckFlag(CaptureTypes type, int check, int noCode, int typeFailure) {
  return Guarded([=, this] {
    const int typeCode = GetCaptureType(type);
    if (!Ready()) return Finish(kIdentixNotInitialised);
    if (typeCode != kIdentixOk) return Finish(typeFailure != 0 ? typeFailure : typeCode);
    const Entries& entries = Process().entries;
    decltype(&TP_IsCalibrated) ask = check == kCheckCaptureType   ? entries.IsCaptureTypeSupported
                                     : check == kCheckAutoCapture ? entries.IsAutoCaptureSupported
                                     : check == kCheckCalibration ? entries.IsCalibrationSupported
                                                                  : entries.IsCalibrated;
    int32_t flag = 0;
    const int code = ask(Process().scannerHandle, LibraryCaptureType(), &flag);
    if (code != kIdentixOk) return Finish(code);
    return Finish(flag != 0 ? kIdentixOk : noCode);
  });
}

int TIdentix::CheckCaptureTypeSupported(CaptureTypes type) {
  return CheckFlag(type, kCheckCaptureType, kIdentixCaptureTypeNotSupported, kIdentixCaptureTypeFailed);
}

int TIdentix::CheckAutoCaptureSupported(CaptureTypes type) {
  return CheckFlag(type, kCheckAutoCapture, kIdentixAutoCaptureNotSupported, 0);
}

int TIdentix::CheckCalibrationSupported(CaptureTypes type) {
  return CheckFlag(type, kCheckCalibration, kIdentixCalibrationNotSupported, kIdentixCaptureTypeFailed);
}

int TIdentix::IsScannerCalibrated(CaptureTypes type) {
  return CheckFlag(type, kCheckCalibrated, kIdentixNotCalibrated, kIdentixCaptureTypeFailed);
}

int TIdentix::CalibrateCaptureType(CaptureTypes type) {
  return Guarded([this, type] {
    const int typeCode = GetCaptureType(type);
    if (!Ready()) return Finish(kIdentixNotInitialised);
    if (typeCode != kIdentixOk) return Finish(kIdentixCaptureTypeFailed);
    return Finish(Process().entries.CalibrateScanner(Process().scannerHandle, LibraryCaptureType()));
  });
}

int TIdentix::SetImageResolution(CaptureTypes type, int32_t dpi) {
  return Guarded([this, type, dpi] {
    const int typeCode = GetCaptureType(type);
    if (!initialised_) return Finish(kIdentixNotInitialised);
    if (typeCode != kIdentixOk) return Finish(kIdentixCaptureTypeFailed);
    return Finish(Process().entries.SetResolution(Process().scannerHandle, LibraryCaptureType(), dpi));
  });
}

int TIdentix::Dimensions(CaptureTypes type, int* width, int* height, const std::function<int(int&, int&)>& ask) {
  if (width == nullptr || height == nullptr) return kIdentixInvalidParameter;
  return Guarded([&, this] {
    const int typeCode = GetCaptureType(type);
    if (!Ready()) return Finish(kIdentixNotInitialised);
    if (typeCode != kIdentixOk) {
      connected_ = false;
      return Finish(kIdentixNotConnected);
    }
    int w = 0;
    int h = 0;
    const int code = ask(w, h);
    if (code == kIdentixOk) {
      *width = w;
      *height = h;
    }
    return Finish(code);
  });
}

int TIdentix::GetMaxVideoDimensions(CaptureTypes type, int* width, int* height) {
  return Dimensions(type, width, height, [](int& w, int& h) {
    std::uint16_t videoWidth = 0;
    std::uint16_t videoHeight = 0;
    const int code =
        Process().entries.GetMaxVideoSize(Process().scannerHandle, LibraryCaptureType(), &videoWidth, &videoHeight);
    w = videoWidth;  // widened without sign
    h = videoHeight;
    return code;
  });
}

int TIdentix::GetFinishedImageDimension(CaptureTypes type, int* width, int* height) {
  return Dimensions(type, width, height, [](int& w, int& h) {
    TP_ImageSize size{};
    const int code =
        Process().entries.GetFinishedImageSize(Process().scannerHandle, LibraryCaptureType(), Process().dpi, &size);
    w = size.width;
    h = size.height;
    return code;
  });
}

int TIdentix::SetContactQuality(FingerContactQuality) {
  return Guarded([this] {
    if (!Ready()) return Finish(kIdentixNotInitialised);
    // Only read: how a contact quality would become thresholds is not settled.
    TP_SlapThresholds thresholds{};
    return Finish(Process().entries.GetSlapFngrThresholds(Process().scannerHandle, &thresholds));
  });
}

int TIdentix::SetCaptureTimeouts(int32_t first, int32_t second, int32_t third) {
  return Guarded([=, this] {
    if (!Ready()) return Finish(kIdentixNotInitialised);
    return Finish(Process().entries.SetSlapAutoCapTimeouts(Process().scannerHandle, first, second, third));
  });
}

int TIdentix::SetNumberOfFingersRequired(int32_t count) {
  return Guarded([this, count] {
    if (!Ready()) return Finish(kIdentixNotInitialised);
    return Finish(Process().entries.SetSlapAutoCapPrimaryFngrs(Process().scannerHandle, count));
  });
}

int TIdentix::SetCaptureSettings(CaptureTypes type) {
  return Guarded([this, type] {
    if (!Ready()) return Finish(kIdentixNotInitialised);
    autoCaptureSupported_ = CheckAutoCaptureSupported(type) == kIdentixOk;
    int code = CheckCaptureTypeSupported(type);
    if (code == kIdentixOk) code = SetImageResolution(type, Process().dpi);
    if (code == kIdentixOk) code = SetContactQuality(fingerContactQuality_);
    return code;
  });
}

int TIdentix::StartAcquisition(CaptureTypes type, int32_t fingersRequired, std::uint8_t** image, int* width,
                               int* height) {
  return Guarded([=, this] {
    IdentixProcess& process = Process();
    if (!Ready()) return Finish(kIdentixNotInitialised);
    if (process.acquisitionRunning) return Finish(kIdentixAcquisitionRunning);
    if (GetCaptureType(type) != kIdentixOk) return Finish(kIdentixCaptureTypeFailed);

    std::uint32_t flags = 0;
    if (autoCaptureSupported_) flags |= TP_FLAG_AUTO_CAPTURE;
    if (performOperatorReview_) flags |= TP_FLAG_OPERATOR_REVIEW;
    if (performRTQA_) flags |= TP_FLAG_RTQA;
    process.rtqa = performRTQA_;

    if (int code = SetNumberOfFingersRequired(fingersRequired)) return code;
    std::uint16_t videoWidth = 0;
    std::uint16_t videoHeight = 0;
    if (int code =
            process.entries.GetMaxVideoSize(process.scannerHandle, LibraryCaptureType(), &videoWidth, &videoHeight)) {
      return Finish(code);
    }
    process.firstFrameReported = false;
    process.acquisitionResult = 0;
    // Set before the preview starts, so that an end reported at once is not lost.
    process.acquisitionRunning = true;
    if (int code = process.entries.StartPreview(process.scannerHandle, LibraryCaptureType(), flags, videoWidth,
                                                videoHeight, &StatusCallback, 0)) {
      process.acquisitionRunning = false;
      return Finish(code);
    }
    const bool inTime = AwaitAcquisitionEnd();
    process.callbackRunning.wait(true);
    platform::ProcessMessages();  // what the callback handed over before it ended

    const int result = inTime ? process.acquisitionResult.load() : kIdentixDeviceTimeout;
    if (result == kIdentixImageAcquired && image != nullptr) {
      std::lock_guard guard(process.finalLock);
      const imaging::GreyImage& final = process.finalImage;
      TImageManipulation::DeleteArray(*image);
      *image = nullptr;
      *image = TImageManipulation::NewArray(final.pixels.size());
      std::memcpy(*image, final.pixels.data(), final.pixels.size());
      if (width != nullptr) *width = final.width;
      if (height != nullptr) *height = final.height;
    }
    return Finish(result);
  });
}

bool TIdentix::AwaitAcquisitionEnd() {
  IdentixProcess& process = Process();
  const int64_t deadline = clock_->deadlineAfterMs(acquisitionWaitLimitMs_);
  const int64_t givenUp = clock_->deadlineAfterMs(static_cast<int64_t>(acquisitionWaitLimitMs_) + kCancelGraceMs);
  bool cancelled = false;
  while (process.acquisitionRunning) {
    const int64_t now = clock_->counter();
    if (!cancelled && now >= deadline) {
      cancelled = true;
      process.entries.CaptureControl(process.scannerHandle, TP_CONTROL_CANCEL);
    } else if (cancelled && now >= givenUp) {
      process.acquisitionRunning = false;  // the library never reported: the wait ends all the same
      break;
    }
    platform::WaitAndProcessMessages(kAcquisitionWaitCeiling);
  }
  return !cancelled;
}

int TIdentix::SendControl(int32_t control) {
  return Guarded([this, control] {
    if (!Ready()) return Finish(kIdentixNotInitialised);
    Process().entries.CaptureControl(Process().scannerHandle, control);
    return GetLastReturnedCode();
  });
}

int TIdentix::CancelAcquisition() {
  return Guarded([this] {
    if (!Ready()) return Finish(kIdentixNotInitialised);
    Process().entries.CaptureControl(Process().scannerHandle, TP_CONTROL_CANCEL);
    return SetStatusLED(true, 0, 0);
  });
}

int TIdentix::ForceCapture() { return SendControl(TP_CONTROL_FORCE); }

int TIdentix::AcceptImage() { return SendControl(TP_CONTROL_ACCEPT); }

// Its own control value: a rejection must not read as a cancel.
int TIdentix::RejectImage() { return SendControl(TP_CONTROL_REJECT); }

int TIdentix::SetStatusLED(bool all, Progress position, LEDColours colour) {
  return Guarded([=, this] {
    if (!Ready()) return Finish(kIdentixNotInitialised);
    IdentixProcess& process = Process();
    std::array<std::uint8_t, TP_DEVICE_UI_SIZE> record{};
    process.entries.GetDeviceUI(process.scannerHandle, TP_UI_STATUS_LEDS, record.data());
    const std::int32_t value = colour >= 0 && colour <= 3 ? colour : 0;
    for (int field = 0; field < kLedFields; ++field) {
      if (all || field == position) std::memcpy(record.data() + 4 * field, &value, sizeof value);
    }
    return Finish(process.entries.SetDeviceUI(process.scannerHandle, TP_UI_STATUS_LEDS, record.data()));
  });
}

}  // namespace devices
