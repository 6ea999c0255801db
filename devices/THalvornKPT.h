// THalvornKPT: the single-finger sensor through the flat interface library
// libLumeriSDKInterface.so, loaded by absolute path and bound entry by entry. The library keeps
// one device object and one open sensor per process; the component creates the object when it
// is built, enumerates and opens USB sensors, captures templates and images of one or two
// fingers, verifies a live finger against template records and shows the sensor's live images,
// guidance and quality on optional controls of the caller.
//
// Every operation returns an int code (HalvornKPTCode, or the library's codes and match scores
// passed on) and, after almost every call, mirrors the operation's name, its code's text, an extra
// text and the code on up to four optional labels.
//
// The capture and the verification block until the sensor has read a finger. Called on the
// application's main thread they wait with its event loop running (the forms repaint and their
// buttons answer, a cancel button included): the library's call runs on a thread of its own and
// the sensor's messages are handed back in their order. Either way the component handles them on
// the caller's thread, before the call returns. They carry no instance: the capture state is
// process-wide and the last instance built receives them.
#pragma once

#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "devices/TImageManipulation.h"

class QLabel;
class QListWidget;

namespace devices {

// The component's own codes (-10000 to -10081); every other code is the library's.
enum HalvornKPTCode : int {
  kKptOk = 0,
  kKptInterfaceMissing = -10000,
  kKptNullParameter = -10001,
  kKptLibraryNotLoaded = -10002,
  kKptDeviceNotFound = -10010,
  kKptImageMissing = -10020,
  kKptBadImageNumber = -10021,
  kKptImageBufferTooSmall = -10022,
  kKptBadImageBuffer = -10023,
  kKptTemplateMissing = -10030,
  kKptBadTemplateNumber = -10031,
  kKptTemplateBufferTooSmall = -10032,
  kKptBadTemplateBuffer = -10033,
  kKptBadTemplateListBuffer = -10034,
  kKptCorruptTemplateList = -10035,
  kKptBadImportTemplateSize = -10036,
  kKptTemplateListCalculation = -10037,
  kKptBadDeviceListBuffer = -10043,
  kKptBadPropertyValue = -10050,
  kKptMemoryTestFailed = -10051,
  kKptBadLibraryVersion = -10060,
  kKptBadFar = -10070,
  kKptBadTimeout = -10071,
  kKptWsqError = -10081,
};

// The text of one of the component's own codes (-10000 and below); "Unknown interface return
// code" for any other code of that range.
std::string HalvornKPTCodeText(int code);

inline constexpr int kHalvornKPTVersion = 10103;
inline constexpr const char* kHalvornKPTVersionText = "HalvornKPT SDK component v01.01.03";
inline constexpr const char* kLumeriInterfaceFile = "libLumeriSDKInterface.so";

// Masks of the asynchronous messages asked for: capture 1, 2, 4, 64, 128; verification 1, 2, 4.
inline constexpr int kKptCaptureCallbackMask = 199;
inline constexpr int kKptVerifyCallbackMask = 7;
// A live image of at most this many pixels (208 x 208) is never final.
inline constexpr unsigned kKptPreviewPixels = 43264;
// The sensor's full image, 416 x 416: no live image larger than this is read from a message,
// whose length the callback is not told.
inline constexpr unsigned kKptMaxImageSide = 416;
inline constexpr unsigned kKptMaxImagePixels = kKptMaxImageSide * kKptMaxImageSide;
inline constexpr std::size_t kKptRecordHeaderSize = 5;
// The colour of ResetImages that stands for vResetColour.
inline constexpr char kKptResetColourProperty = 111;

// Event of one short, CompletedImage, with no sender.
using THalvornLumeri_RemoveFinger = std::function<void(short CompletedImage)>;

// The sensor callback handed to the library; acts on the last instance built. Always 0.
int32_t HalvornKPTCallback(void* context, int32_t kind, void* data);

class THalvornKPT {
 public:
  THalvornKPT();
  ~THalvornKPT();
  THalvornKPT(const THalvornKPT&) = delete;
  THalvornKPT& operator=(const THalvornKPT&) = delete;

  // The absolute path the library is loaded from: libLumeriSDKInterface.so in the folder of the
  // module that holds this component unless set. Read by the constructor (process-wide).
  static void setLibraryPath(const std::string& path);
  static std::string LibraryPath();

  // --- published properties
  QLabel* vDisplayMessageCodeLabel() const { return codeLabel_; }
  QLabel* vDisplayMessageFunctionName() const { return functionLabel_; }
  QLabel* vDisplayMessageLabel() const { return messageLabel_; }
  QLabel* vDisplayMessageExtraLabel() const { return extraLabel_; }
  QLabel* vDisplayPositionLabel() const { return positionLabel_; }
  QLabel* vFinger1Image1() const { return images_[kFinger1Image1]; }
  QLabel* vFinger1Image2() const { return images_[kFinger1Image2]; }
  QLabel* vFinger1Image3() const { return images_[kFinger1Image3]; }
  QLabel* vFinger1LastImage() const { return images_[kFinger1LastImage]; }
  QLabel* vFinger2Image1() const { return images_[kFinger2Image1]; }
  QLabel* vFinger2Image2() const { return images_[kFinger2Image2]; }
  QLabel* vFinger2Image3() const { return images_[kFinger2Image3]; }
  QLabel* vFinger2LastImage() const { return images_[kFinger2LastImage]; }
  QLabel* vFingerVerifyImage() const { return images_[kFingerVerifyImage]; }
  const std::string& vDescriptorProduct() const { return descriptorProduct_; }
  const std::string& vDescriptorSensor() const { return descriptorSensor_; }
  const std::string& vDescriptorSoftware() const { return descriptorSoftware_; }
  short vResetColour() const { return resetColour_; }
  int vVersion() const { return kHalvornKPTVersion; }
  std::string vVersionText() const { return kHalvornKPTVersionText; }
  THalvornLumeri_RemoveFinger OnRemoveFinger;
  THalvornLumeri_RemoveFinger OnCodeQualityChange;
  THalvornLumeri_RemoveFinger OnDetectQualityChange;
  bool vShowDebugMessages() const { return showDebugMessages_; }

  void setDisplayMessageCodeLabel(QLabel* label);
  void setDisplayMessageFunctionName(QLabel* label);
  void setDisplayMessageLabel(QLabel* label);
  void setDisplayMessageExtraLabel(QLabel* label);
  void setDisplayPositionLabel(QLabel* label);
  void setFinger1Image1(QLabel* image) { SetImage(kFinger1Image1, image); }
  void setFinger1Image2(QLabel* image) { SetImage(kFinger1Image2, image); }
  void setFinger1Image3(QLabel* image) { SetImage(kFinger1Image3, image); }
  void setFinger1LastImage(QLabel* image) { SetImage(kFinger1LastImage, image); }
  void setFinger2Image1(QLabel* image) { SetImage(kFinger2Image1, image); }
  void setFinger2Image2(QLabel* image) { SetImage(kFinger2Image2, image); }
  void setFinger2Image3(QLabel* image) { SetImage(kFinger2Image3, image); }
  void setFinger2LastImage(QLabel* image) { SetImage(kFinger2LastImage, image); }
  void setFingerVerifyImage(QLabel* image) { SetImage(kFingerVerifyImage, image); }
  // The descriptors are read from the sensor: a value given is ignored.
  void setDescriptorProduct(const std::string&) {}
  void setDescriptorSensor(const std::string&) {}
  void setDescriptorSoftware(const std::string&) {}
  // 0 to 255; anything else is refused with -10050 and the value stays.
  void setResetColour(short value);
  void setShowDebugMessages(bool value);

  // --- library, device object and sensors
  bool DLLExist() const;
  int GetLumeriSDKInterfaceVersion() const;
  int CreateInterface();
  int DestroyInterface();
  int RetrieveNumberOfUSBDevices();
  // The list (each name followed by ";") into `buffer` of `length` bytes when given, the names
  // into the list box when given; length 0 works on a buffer of its own.
  int RetrieveUSBDeviceNames(unsigned length, std::uint8_t* buffer, QListWidget* list);
  int GetDeviceName(unsigned index, std::string* name);
  int OpenDeviceByName(const std::string& name, unsigned timeout);
  int OpenDeviceByIndex(unsigned index, unsigned timeout);
  int CloseDevice();
  // Each text is copied up to its end or `length` bytes.
  int GetDeviceDescriptors(char* product, char* sensor, char* software, unsigned length);
  int PopulateDeviceDescriptorProperties();
  void ResetDescriptor();

  // --- capture and verification
  int CaptureEnrolmentData(unsigned timeout, char fingers, char enrolType, unsigned char maxTemplateSize,
                           bool latentDetection, bool coderChoice);
  // The score of a match (at least 1), 0 for no match, or a negative code.
  int Verify(unsigned count, const std::uint8_t* records, unsigned timeout, unsigned char far, bool coderChoice,
             unsigned* matchedIndex);
  int VerifyMatch(const std::uint8_t* probe, unsigned count, const std::uint8_t* references, unsigned char far);
  // Appends one record behind `count` records of `list`, which must hold them and the new one.
  int BuildTemplateListWithTemplateType(unsigned count, unsigned length, const std::uint8_t* templateBytes,
                                        std::uint8_t* list, unsigned char templateType);
  int CancelLiveAcquisition();
  int GetImageX(int number);
  int GetImageY(int number);
  // *size: in, the buffer's size; out, the bytes written.
  int ExportEnrolmentImage(int number, unsigned* size, std::uint8_t* buffer);
  int ExportEnrolmentTemplate(int number, unsigned* size, std::uint8_t* buffer, std::uint8_t* type);

  // --- display
  void ResetImages(char colour, QLabel* image);
  // With `out`, only *out receives the new bitmap; otherwise it goes to the control the capture
  // state selects.
  void DisplayPicture(BitmapHandle* out, const std::uint8_t* pixels, unsigned width, unsigned height, bool topDown,
                      bool final);
  void CreateBitmapHeader(int colours);
  void ProcessCallbackPosition(char code);
  void ProcessCallbackEnrolment(short, short, short, short) {}
  BitmapHandle LastBitmap() const { return lastBitmap_; }
  const std::optional<BitmapInfo>& BitmapHeader() const { return bitmapHeader_; }

  // --- codes and mirrors
  std::string GetErrorMessage(int code) const;
  void DoMessageProcessing(const std::string& functionName, int code, const std::string& message);

 private:
  enum ImageControl {
    kFinger1Image1,
    kFinger1Image2,
    kFinger1Image3,
    kFinger1LastImage,
    kFinger2Image1,
    kFinger2Image2,
    kFinger2Image3,
    kFinger2LastImage,
    kFingerVerifyImage,
    kImageControlCount
  };
  static const char* const kImagePropertyNames[kImageControlCount];

  void SetImage(ImageControl which, QLabel* image);
  void SetLabel(QPointer<QLabel>& field, QLabel* label, const char* property);
  // Reads the name list into a 100-byte buffer; the code, and the name at `index` when it is there.
  int FindDeviceName(unsigned index, const char* function, const char* failureText, std::string* name);
  void ReportMatch(const char* function, int result);
  QLabel* ControlFor(bool final) const;
  // The library's blocking `call`, on a thread of its own while the caller's event loop runs when
  // the caller is the application's main thread; directly otherwise.
  static int BesideTheEventLoop(const std::function<int()>& call);
  // One message of the sensor, on the caller's thread.
  static void TakeMessage(int32_t kind, const std::uint8_t* bytes);
  // The handling of a live or last image.
  void TakeImage(int32_t kind, const std::uint8_t* data);
  friend int32_t HalvornKPTCallback(void* context, int32_t kind, void* data);

  QPointer<QLabel> codeLabel_;
  QPointer<QLabel> functionLabel_;
  QPointer<QLabel> messageLabel_;
  QPointer<QLabel> extraLabel_;
  QPointer<QLabel> positionLabel_;
  std::array<QPointer<QLabel>, kImageControlCount> images_;
  std::string descriptorProduct_;
  std::string descriptorSensor_;
  std::string descriptorSoftware_;
  short resetColour_ = 255;
  bool showDebugMessages_ = false;

  int creationResult_ = kKptInterfaceMissing;
  int deviceCount_ = 0;
  std::optional<BitmapInfo> bitmapHeader_;
  BitmapHandle lastBitmap_;
};

}  // namespace devices
