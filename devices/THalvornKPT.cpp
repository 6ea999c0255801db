// THalvornKPT: the library and its presence, the device object, USB sensors, opening and closing,
// descriptors, properties, code texts and the label mirrors. Capture, verification, the sensor
// callback and the display are in THalvornKPT_Capture.cpp.
#include "devices/THalvornKPT.h"

#include <dlfcn.h>

#include <QLabel>
#include <QListWidget>
#include <cstring>
#include <new>
#include <vector>

#include "devices/HalvornKPTProcess.h"
#include "platform/Folders.h"
#include "sensor_kit/interface/UsbDeviceNameList.h"

namespace devices {

namespace halvorn_kpt {

// Built on the first call and shared by every THalvornKPT, so the library, its entries and the
// capture state exist once per process, however many instances there are.
Process& Shared() {
  static Process process;
  return process;
}

}  // namespace halvorn_kpt

namespace {

using halvorn_kpt::Shared;

// Both the size of the message buffer and the length the library is told, so the two cannot drift
// apart.
constexpr std::size_t kMessageLength = 200;
// Has to hold the whole list of names, not a single one, because FindDeviceName fetches the list
// and then picks from it.
constexpr std::size_t kNameBufferSize = 100;
// What the library is given when the caller's buffer is of length 0.
constexpr std::size_t kOwnNameBufferSize = 500;
// Applies to each of the three descriptor buffers, since the library takes one length for all of
// them.
constexpr std::size_t kDescriptorBufferSize = 600;
// Stands in the descriptor properties as long as no device has been opened and described.
constexpr const char* kNoDescriptor = "None";

// A local static exists from its first use, so the path can be set even while other static objects
// are still being built.
std::string& PathSetting() {
  static std::string path;
  return path;
}

// Binds every entry; false when one is missing.
bool Bind(void* library, halvorn_kpt::Entries& e) {
  // The search goes on after a missing name. The slot stays null and the result is false, which
  // keeps present false, and the methods test that before they call an entry.
  bool complete = true;
  auto bind = [&](const char* name, auto& slot) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) complete = false;
    // The cast takes its type from the slot itself, so a signature is declared once, in Entries.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
  };
  bind("new_CLUMERI_device_class", e.create);
  bind("delete_CLUMERI_device_class", e.destroy);
  bind("CLUMERI_InitUsbDevicesNameEnum", e.initNames);
  bind("CLUMERI_GetUSBDeviceNames", e.names);
  bind("CLUMERI_OpenDevice", e.open);
  bind("CLUMERI_CloseDevice", e.close);
  bind("CLUMERI_GetDeviceDescriptors", e.descriptors);
  bind("CLUMERI_Capture", e.capture);
  bind("CLUMERI_Verify", e.verify);
  bind("CLUMERI_VerifyMatch", e.verifyMatch);
  bind("CLUMERI_CancelLiveAcquisition", e.cancel);
  bind("CLUMERI_GetErrorMessage", e.message);
  bind("CLUMERI_GetVersion", e.version);
  return complete;
}

// Runs for each new instance, so a path given to setLibraryPath counts from the next construction
// on.
void Load() {
  halvorn_kpt::Process& process = Shared();
  // Gives back the earlier handle, so that each dlopen is matched by one dlclose.
  if (process.library != nullptr) dlclose(process.library);
  // Cleared before loading: if dlopen fails, Bind does not run and the old pointers would remain.
  process.entries = {};
  // The library keeps USB threads and a device object of its own: it stays mapped once loaded.
  process.library = dlopen(THalvornKPT::LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // Bind is reached only with a loaded library. A library that lacks an entry keeps its handle but
  // counts as absent, so library and present have to be tested separately.
  process.present = process.library != nullptr && Bind(process.library, process.entries);
}

void ShowText(QLabel* label, const std::string& text) {
  if (label == nullptr) return;
  label->setText(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
  // Paints at once instead of waiting for the event loop, so a message appears even when a
  // blocking library call follows. Nothing here changes threads, so the caller must be on the main
  // thread.
  label->repaint();
}

// Takes the number of names found, not the index asked for: 3 gives "(Only 3 devices found)".
std::string NotFoundText(std::size_t names) {
  if (names == 0) return "(No devices found)";
  if (names == 1) return "(Only 1 device found)";
  return "(Only " + std::to_string(names) + " devices found)";
}

}  // namespace

// Covers the component's own codes; GetErrorMessage sends the others to the library.
std::string HalvornKPTCodeText(int code) {
  switch (code) {
    case kKptInterfaceMissing:
      return "Interface does not exist";
    case kKptNullParameter:
      return "NULL parameter provided";
    case kKptLibraryNotLoaded:
      return "LumeriSDKInterface.dll could not be loaded";
    case kKptDeviceNotFound:
      return "Device not found";
    case kKptImageMissing:
      return "Image does not exist";
    case kKptBadImageNumber:
      return "Invalid image number";
    case kKptImageBufferTooSmall:
      return "Too small image export buffer provided";
    case kKptBadImageBuffer:
      return "Invalid export image buffer provided";
    case kKptTemplateMissing:
      return "Template does not exist";
    case kKptBadTemplateNumber:
      return "Invalid template number";
    case kKptTemplateBufferTooSmall:
      return "Too small template export buffer provided";
    case kKptBadTemplateBuffer:
      return "Invalid export template buffer provided";
    case kKptBadTemplateListBuffer:
      return "Invalid template buffer provided";
    case kKptCorruptTemplateList:
      return "Corrupt template buffer provided";
    case kKptBadImportTemplateSize:
      return "Invalid import template buffer size provided";
    case kKptTemplateListCalculation:
      return "Template buffer calculation failed";
    case kKptBadDeviceListBuffer:
      return "Invalid export device list buffer provided";
    case kKptBadPropertyValue:
      return "Invalid property value";
    case kKptMemoryTestFailed:
      return "Buffer memory test failed";
    case kKptBadLibraryVersion:
      return "Invalid LumeriSDKInterface.dll version";
    case kKptBadFar:
      return "Invalid FAR parameter";
    case kKptBadTimeout:
      return "Invalid timeout value specified";
    case kKptWsqError:
      return "WSQ compression error";
    default:
      return "Unknown interface return code";
  }
}

// SetImage uses one index for this table and for images_, so the order here must be that of
// ImageControl.
const char* const THalvornKPT::kImagePropertyNames[kImageControlCount] = {
    "vFinger1Image1", "vFinger1Image2", "vFinger1Image3",    "vFinger1LastImage", "vFinger2Image1",
    "vFinger2Image2", "vFinger2Image3", "vFinger2LastImage", "vFingerVerifyImage"};

THalvornKPT::THalvornKPT() {
  // Must come first, because CreateInterface gives up when the library is not present.
  Load();
  halvorn_kpt::Process& process = Shared();
  // A newer instance takes this place from an older one, whose destructor then leaves the shared
  // state alone.
  process.receiver = this;
  process.fingerNumber = 0;
  process.ResetCapture();
  process.templates = {};
  ResetDescriptor();
  // The device object is created while the arguments are evaluated, so this line does more than
  // show a message.
  DoMessageProcessing("Constructor", CreateInterface(), "");
}

THalvornKPT::~THalvornKPT() {
  halvorn_kpt::Process& process = Shared();
  // Only the last instance built holds the library and the capture state.
  if (process.receiver != this) return;
  // Cleared before the teardown, so the shared state no longer points to this object while the
  // library is being released.
  process.receiver = nullptr;
  // An exception that left a destructor would end the program, so none may pass.
  try {
    // The device object has to go first, as the entry must not be called once the handle is closed
    // and the entries are cleared.
    if (process.present) process.entries.destroy();
    // Tested apart from present, because a library with a missing entry is open without being
    // present.
    if (process.library != nullptr) dlclose(process.library);
    process.library = nullptr;
    process.present = false;
    process.entries = {};
    for (halvorn_kpt::ImageSlot& slot : process.images) slot = {};
  } catch (...) {
  }
}

// Only stores the path. An instance already built goes on with the library it has loaded.
void THalvornKPT::setLibraryPath(const std::string& path) { PathSetting() = path; }

std::string THalvornKPT::LibraryPath() {
  // An empty setting means the default: the library's file beside the program module.
  if (!PathSetting().empty()) return PathSetting();
  return platform::ModuleFolder() + "/" + kLumeriInterfaceFile;
}

// --- properties

void THalvornKPT::SetLabel(QPointer<QLabel>& field, QLabel* label, const char* property) {
  // A QPointer becomes null when its label is destroyed, so later messages skip a label whose form
  // is gone.
  field = label;
  // Sent after the assignment, so a message label that has just been set shows this message as its
  // first.
  DoMessageProcessing(property, 0, "set Label");
}

void THalvornKPT::setDisplayMessageCodeLabel(QLabel* label) { SetLabel(codeLabel_, label, "vDisplayMessageCodeLabel"); }
void THalvornKPT::setDisplayMessageFunctionName(QLabel* label) {
  SetLabel(functionLabel_, label, "vDisplayMessageFunctionName");
}
void THalvornKPT::setDisplayMessageLabel(QLabel* label) { SetLabel(messageLabel_, label, "vDisplayMessageLabel"); }
void THalvornKPT::setDisplayMessageExtraLabel(QLabel* label) {
  SetLabel(extraLabel_, label, "vDisplayMessageExtraLabel");
}
void THalvornKPT::setDisplayPositionLabel(QLabel* label) { SetLabel(positionLabel_, label, "vDisplayPositionLabel"); }

// The index is not checked, so it must be below kImageControlCount.
void THalvornKPT::SetImage(ImageControl which, QLabel* image) {
  SetLabel(images_[which], image, kImagePropertyNames[which]);
}

// Values from 0 to 255 are taken, both ends included. With -1 or 256 the earlier colour stays, and
// the message reports kKptBadPropertyValue along with the value refused.
void THalvornKPT::setResetColour(short value) {
  const std::string shown = std::to_string(value);
  if (value < 0) {
    DoMessageProcessing("vResetColour", kKptBadPropertyValue, "Not set - must be > 0 (" + shown + ")");
  } else if (value > 255) {
    DoMessageProcessing("vResetColour", kKptBadPropertyValue, "Not set - must be < 255 (" + shown + ")");
  } else {
    resetColour_ = value;
    DoMessageProcessing("vResetColour", 0, "set = " + shown);
  }
}

void THalvornKPT::setShowDebugMessages(bool value) {
  // Setting the same value again sends no message, so the labels keep what they show.
  if (value == showDebugMessages_) return;
  showDebugMessages_ = value;
  DoMessageProcessing("vShowDebugMessages", 0, value ? "set True" : "set False");
}

// --- library and device object

bool THalvornKPT::DLLExist() const { return Shared().present; }

// Returns 0 when the library is absent.
int THalvornKPT::GetLumeriSDKInterfaceVersion() const { return DLLExist() ? Shared().entries.version() : 0; }

int THalvornKPT::CreateInterface() {
  ResetDescriptor();
  if (!DLLExist()) return kKptLibraryNotLoaded;
  // The library keeps a single device object, so the old one is removed before another is made.
  // This also sets creationResult_, which the next line then replaces.
  DestroyInterface();
  creationResult_ = Shared().entries.create();
  deviceCount_ = 0;
  if (creationResult_ == 0) {
    // RetrieveNumberOfUSBDevices can return a negative code, so a negative deviceCount_ is an
    // error and not a number of sensors.
    deviceCount_ = RetrieveNumberOfUSBDevices();
  } else {
    DoMessageProcessing("CreateInterface", creationResult_,
                        "(Number of devices:  " + std::to_string(deviceCount_) + ")");
  }
  return creationResult_;
}

int THalvornKPT::DestroyInterface() {
  ResetDescriptor();
  if (!DLLExist()) return kKptLibraryNotLoaded;
  const int code = Shared().entries.destroy();
  // Set whatever the library answered, so after this call the object counts as missing until
  // CreateInterface runs again.
  creationResult_ = kKptInterfaceMissing;
  DoMessageProcessing("DestroyInterface", code, "");
  return code;
}

// Count and error share the return value: 0 or more is the number of sensors, a negative value is
// the library's code. Such a failure sends no message, so the caller has to look at the sign.
int THalvornKPT::RetrieveNumberOfUSBDevices() {
  if (!DLLExist()) return kKptLibraryNotLoaded;
  std::uint32_t count = 0;
  const int code = Shared().entries.initNames(&count);
  if (code < 0) return code;
  DoMessageProcessing("RetrieveNumberOfUSBDevices", 0, "(Number of devices:  " + std::to_string(count) + ")");
  return static_cast<int>(count);
}

// --- sensors

int THalvornKPT::RetrieveUSBDeviceNames(unsigned length, std::uint8_t* buffer, QListWidget* list) {
  if (!DLLExist()) return kKptLibraryNotLoaded;
  // With length 0 the library still gets a buffer of its own, so the list widget can be filled
  // without a caller's buffer.
  const std::size_t size = length != 0 ? length : kOwnNameBufferSize;
  std::vector<char> work;
  try {
    work.assign(size, 0);
  } catch (const std::bad_alloc&) {
    DoMessageProcessing("RetrieveUSBDeviceNames", kKptBadDeviceListBuffer, "");
    return kKptBadDeviceListBuffer;
  }
  // Clears the whole buffer, so the part behind a short list is zero.
  if (length != 0 && buffer != nullptr) std::memset(buffer, 0, length);
  // The library refuses a length of 0: it is told the size of the buffer it really gets.
  auto written = static_cast<std::int32_t>(size);
  const int code = Shared().entries.names(&written, work.data());
  // The length reported back is not relied on: with a buffer of 500, a report of 620 counts as 500
  // and one of -1 as 0.
  const std::size_t listed = written > 0 ? std::min<std::size_t>(static_cast<std::size_t>(written), size) : 0;
  // Bounded by the caller's length too, so nothing is copied when length is 0, even if a buffer
  // was given.
  if (buffer != nullptr) std::memcpy(buffer, work.data(), std::min<std::size_t>(listed, length));
  if (code < 0) {
    DoMessageProcessing("RetrieveUSBDeviceNames", code, "");
    return code;
  }
  if (list != nullptr) {
    // Reached only on success; after a failure the widget keeps its earlier entries.
    list->clear();
    for (const std::string& name : lumeri_interface::SplitUsbDeviceNameList(work.data(), listed)) {
      list->addItem(QString::fromLatin1(name.data(), static_cast<int>(name.size())));
    }
  }
  DoMessageProcessing("RetrieveUSBDeviceNames", code, "");
  return code;
}

// The lookup shared by GetDeviceName and OpenDeviceByIndex. Both test DLLExist first, as this
// method does not, and name must not be null. It sends the message for a failure under the
// caller's function name and leaves the one for success to the caller.
int THalvornKPT::FindDeviceName(unsigned index, const char* function, const char* failureText, std::string* name) {
  char buffer[kNameBufferSize] = {};
  // Goes in as the size of the buffer and comes back as the length of the list.
  std::int32_t length = kNameBufferSize;
  const int code = Shared().entries.names(&length, buffer);
  if (code < 0) {
    DoMessageProcessing(function, code, failureText);
    return code;
  }
  const std::size_t listed = length > 0 ? std::min<std::size_t>(static_cast<std::size_t>(length), kNameBufferSize) : 0;
  const std::vector<std::string> names = lumeri_interface::SplitUsbDeviceNameList(buffer, listed);
  // The index starts at 0: with two sensors, index 2 fails with "(Only 2 devices found)".
  if (index >= names.size()) {
    DoMessageProcessing(function, kKptDeviceNotFound, NotFoundText(names.size()));
    return kKptDeviceNotFound;
  }
  *name = names[index];
  return 0;
}

int THalvornKPT::GetDeviceName(unsigned index, std::string* name) {
  if (!DLLExist()) return kKptLibraryNotLoaded;
  // Emptied before the search, so a failure does not leave an old name. A null name is allowed and
  // merely tests whether the index exists.
  if (name != nullptr) name->clear();
  std::string found;
  const int code = FindDeviceName(index, "GetDeviceName", "(Retrieve USB device name)", &found);
  if (code != 0) return code;
  if (name != nullptr) *name = found;
  DoMessageProcessing("GetDeviceName", 0, "");
  return 0;
}

int THalvornKPT::OpenDeviceByIndex(unsigned index, unsigned timeout) {
  if (!DLLExist()) return kKptLibraryNotLoaded;
  // Reset before the attempt, so after a failed open the descriptors read "None" and not those of
  // the previous device.
  ResetDescriptor();
  std::string found;
  int code = FindDeviceName(index, "OpenDeviceByIndex", "(Retrieve USB device names)", &found);
  if (code != 0) return code;
  code = Shared().entries.open(found.c_str(), static_cast<std::int32_t>(timeout));
  if (code == 0) PopulateDeviceDescriptorProperties();
  // Filling the descriptors puts messages of its own in the labels; sent last, the result of
  // opening is the one that stays.
  DoMessageProcessing("OpenDeviceByIndex", code, "");
  return code;
}

int THalvornKPT::OpenDeviceByName(const std::string& name, unsigned timeout) {
  // Without the library there is nothing to call.
  if (!DLLExist()) return kKptLibraryNotLoaded;
  ResetDescriptor();
  // The name goes to the library without a look at the list of sensors, so an unknown name is for
  // the library to judge.
  const int code = Shared().entries.open(name.c_str(), static_cast<std::int32_t>(timeout));
  if (code == 0) PopulateDeviceDescriptorProperties();
  DoMessageProcessing("OpenDeviceByName", code, "");
  return code;
}

int THalvornKPT::CloseDevice() {
  if (!DLLExist()) return kKptLibraryNotLoaded;
  // The descriptors are dropped even if closing then fails.
  ResetDescriptor();
  const int code = Shared().entries.close();
  DoMessageProcessing("CloseDevice", code, "");
  return code;
}

// Each of the three buffers must hold at least length bytes.
int THalvornKPT::GetDeviceDescriptors(char* product, char* sensor, char* software, unsigned length) {
  if (!DLLExist()) return kKptLibraryNotLoaded;
  const int code = Shared().entries.descriptors(product, sensor, software, length);
  DoMessageProcessing("GetDeviceDescriptors", code, "");
  return code;
}

int THalvornKPT::PopulateDeviceDescriptorProperties() {
  std::vector<char> product(kDescriptorBufferSize), sensor(kDescriptorBufferSize), software(kDescriptorBufferSize);
  ResetDescriptor();
  const int code = GetDeviceDescriptors(product.data(), sensor.data(), software.data(), kDescriptorBufferSize);
  if (code == 0) {
    // The text ends at the first zero byte or at the end of the buffer, so a descriptor that fills
    // all 600 bytes is not read past its end.
    auto text = [](const std::vector<char>& b) { return std::string(b.data(), strnlen(b.data(), b.size())); };
    descriptorProduct_ = text(product);
    descriptorSensor_ = text(sensor);
    descriptorSoftware_ = text(software);
  }
  DoMessageProcessing("GetDeviceDescriptors", code, "");
  return code;
}

void THalvornKPT::ResetDescriptor() {
  descriptorProduct_ = kNoDescriptor;
  descriptorSensor_ = kNoDescriptor;
  descriptorSoftware_ = kNoDescriptor;
}

// --- codes and mirrors

std::string THalvornKPT::GetErrorMessage(int code) const {
  // Codes at or below kKptInterfaceMissing belong to the component and need no library, so a
  // failed load can still be described.
  if (code <= kKptInterfaceMissing) return HalvornKPTCodeText(code);
  if (!DLLExist()) return "GetErrorMessage could not retrieve error message for interface (-10002)";
  char buffer[kMessageLength] = {};
  Shared().entries.message(code, kMessageLength, buffer);
  // The buffer starts zeroed and the length is bounded, so the result is valid even if the library
  // writes nothing or leaves out the final zero.
  return std::string(buffer, strnlen(buffer, kMessageLength));
}

// The common end of the calls above: it mirrors the function, the text, the extra text and the
// code to whichever labels are set.
void THalvornKPT::DoMessageProcessing(const std::string& functionName, int code, const std::string& message) {
  ShowText(functionLabel_, functionName);
  // Tested here as well as in ShowText, so the library is not asked for a text that no label would
  // show.
  if (messageLabel_ != nullptr) ShowText(messageLabel_, GetErrorMessage(code));
  ShowText(extraLabel_, message.empty() ? "None" : message);
  ShowText(codeLabel_, std::to_string(code));
}

}  // namespace devices
