#include "sensor_kit/sdk/C_LUMERI_Device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/SerialPort.h"
#include "sensor_kit/commands/KPT_Bio.h"
#include "sensor_kit/image/PicSqueeze.h"
#include "sensor_kit/image/SqueezedImageFormat.h"
#include "sensor_kit/sdk/HostMatcher.h"
#include "sensor_kit/sdk/SdkCommandSupport.h"
#include "sensor_kit/sdk/SdkStatus.h"
#include "sensor_kit/sdk/SdkTrace.h"

namespace lumeri_sdk {

namespace {

constexpr int32_t kFirstUsbSensor = -1;
constexpr int32_t kScanPorts = 0;
constexpr int kLastScannedPort = 50;
// Receive room of a capture: per finger, finger count x 512 + 1000 bytes.
constexpr uint32_t kCaptureRoomPerFinger = 512;
constexpr uint32_t kCaptureRoomExtra = 1000;
// The maximum template size 512 travels as this code.
constexpr uint16_t kMaxSize512 = 512;
constexpr uint8_t kMaxSize512Code = 1;
constexpr T_LUMERI_TEMPLATE_ENVELOP kEnvelopePlain = 0;
constexpr T_LUMERI_TEMPLATE_ENVELOP kEnvelopeX984 = 1;
constexpr uint8_t kOneAcquisition = 1;
constexpr uint32_t kImageCoder = 3;
// The capture of an identification on the host.
constexpr uint16_t kIdentifyMaxSize = 1;
constexpr uint8_t kIdentifyEnrolType = 1;
constexpr uint8_t kIdentifyLatentDetection = 1;
constexpr int32_t kIdentifyCoder = 3;

char* CopyText(const char* text) {
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  char* copy = new (std::nothrow) char[length + 1];
  if (copy == nullptr) return nullptr;
  if (length != 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// The copy stops at the text's end or after size bytes; a zero byte follows when there is room.
void CopyBounded(char* target, const char* text, uint32_t size) {
  const size_t length = strnlen(text, size);
  std::memcpy(target, text, length);
  if (length < size) target[length] = '\0';
}

}  // namespace

// A command's result with its status byte, then the sensor's result byte.
int CommandResult(KptLinkContext* link, int32_t raw, uint8_t status, uint8_t resultByte) {
  int32_t result = ConvertError(link, &raw, status, 0);
  if (result == kSdkOk) result = ConvertIlvStatus(&result, resultByte);
  return result;
}

bool AsyncMessageHolds(uint8_t kind, const uint8_t* value, uint32_t length) {
  namespace header = pic_squeeze::image_header;
  switch (kind) {
    case kMessagePosition:
    case kMessageCodeQuality:
    case kMessageDetectQuality:
      return length >= 1;
    case kMessageProgress:
      return length >= 4;
    case kMessageLiveImage:
    case kMessageLastImage:
      return length >= header::kSize &&
             length >= pic_squeeze::RawImageSize(pic_squeeze::ReadLe16(value + header::kRows),
                                                 pic_squeeze::ReadLe16(value + header::kColumns));
    default:
      return true;
  }
}

int RelayAsync(void* argument, uint8_t identifier, uint8_t* value, uint32_t length) {
  const auto* binding = static_cast<const CallbackBinding*>(argument);
  if (!AsyncMessageHolds(identifier, value, length)) {
    SdkTrace(kTraceEntry, "RelayAsync", "message %u of %u bytes dropped: shorter than its kind declares", identifier,
             length);
    return 0;
  }
  return binding->callback(binding->argument, identifier, value);
}

int AsyncRegistration::Register(uint32_t mask, uint32_t selectable) {
  const uint32_t selected = mask & selectable;
  if (selected != 0 && binding_.callback == nullptr) return kSdkInvalidParameter;
  for (uint32_t bit = 1; bit <= selected; bit <<= 1) {
    if ((selected & bit) == 0) continue;
    const int raw = KPT_RegisterAsyncILV(link_, static_cast<uint16_t>(bit), RelayAsync, &binding_);
    if (raw != KPT_OK) return Converted(link_, raw);
    keys_.push_back(static_cast<uint16_t>(bit));
  }
  return kSdkOk;
}

int TemplateRecords(C_LUMERI_TemplateList& list, uint8_t x984Index, std::vector<KptTemplateRecord>* records,
                    uint8_t* sent) {
  records->clear();
  uint32_t x984Size = 0;
  uint8_t* x984 = nullptr;
  int result = list.GetX984(x984Size, x984);
  if (result != kSdkOk) return result;
  if (x984 != nullptr) {
    records->push_back({x984Size, x984, KPT_TEMPLATE_X984, 0});
    *sent = x984Index;
    return kSdkOk;
  }
  uint8_t count = 0;
  result = list.GetNbTemplate(count);
  if (result != kSdkOk) return result;
  if (count == 0) return kSdkNoTemplates;
  *sent = count;
  for (uint8_t i = 0; i < count; ++i) {
    T_LUMERI_TYPE_TEMPLATE type = 0;
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
    uint8_t indexByte = 0;
    result = list.GetTemplate(i, type, length, bytes, indexByte);
    if (result != kSdkOk) return result;
    records->push_back({length, bytes, TemplateTypeToIlv(type), indexByte});
  }
  return kSdkOk;
}

struct DeviceBlock {
  KptLinkContext* m_h_Kpt100Handle = nullptr;
  uint8_t* compressedImage = nullptr;  // from the command library, KPT_Free
  uint32_t compressedSize = 0;
  uint8_t* image = nullptr;  // owned
  uint32_t imageSize = 0;
  uint8_t* receivedFrame = nullptr;  // released through the link
  uint32_t receivedSize = 0;
  // The enumeration as the transport gave it (released with its own count) and the records kept.
  UsbDeviceRecord* usbList = nullptr;
  uint32_t usbListCount = 0;
  UsbDeviceRecord* usbRecords[C_LUMERI_Device::kMaxUsbDevices] = {};
  uint32_t usbCount = 0;
  char* usbNames[C_LUMERI_Device::kMaxUsbDevices] = {};
  char* usbProperties[C_LUMERI_Device::kMaxUsbDevices] = {};
  uint32_t usbPairs = 0;
  int32_t kind = C_LUMERI_Device::kClosed;
  int32_t ffdLevel = 0;
  KptSecuBlock certificate{0, nullptr};  // KPT_SecuReadCertificateFree
};

namespace {

void ReleaseEnumeration(DeviceBlock& block) {
  if (block.usbList != nullptr) KPT_Usb_ReleaseEnumDevices(&block.usbList, block.usbListCount);
  block.usbList = nullptr;
  block.usbListCount = 0;
  std::memset(block.usbRecords, 0, sizeof block.usbRecords);
  block.usbCount = 0;
}

void FreeNameCopies(DeviceBlock& block) {
  for (uint32_t i = 0; i < C_LUMERI_Device::kMaxUsbDevices; ++i) {
    delete[] block.usbNames[i];
    delete[] block.usbProperties[i];
    block.usbNames[i] = block.usbProperties[i] = nullptr;
  }
  block.usbPairs = 0;
}

// A fresh enumeration of the records; a failure is converted.
int Enumerate(DeviceBlock& block) {
  ReleaseEnumeration(block);
  const int raw = KPT_Usb_EnumDevices(&block.usbList, &block.usbListCount);
  if (raw != KPT_OK) {
    block.usbList = nullptr;
    block.usbListCount = 0;
    return Converted(nullptr, raw);
  }
  block.usbCount = block.usbList != nullptr ? std::min(block.usbListCount, C_LUMERI_Device::kMaxUsbDevices) : 0;
  for (uint32_t i = 0; i < block.usbCount; ++i) block.usbRecords[i] = &block.usbList[i];
  return kSdkOk;
}

const UsbDeviceRecord* FindRecord(const DeviceBlock& block, const char* name) {
  for (uint32_t i = 0; i < block.usbCount; ++i) {
    const char* recordName = block.usbRecords[i]->serialNumber;
    if (recordName != nullptr && std::strcmp(recordName, name) == 0) return block.usbRecords[i];
  }
  return nullptr;
}

}  // namespace

C_LUMERI_Device::C_LUMERI_Device()
    : guardBefore_(kGuardBefore),
      // One byte more than a descriptor text may fill, so every text stays terminated.
      productDescriptor_(new (std::nothrow) char[kDescriptorSize + 1]()),
      softwareDescriptor_(new (std::nothrow) char[kDescriptorSize + 1]()),
      sensorDescriptor_(new (std::nothrow) char[kDescriptorSize + 1]()),
      m_px_LumeriDevice(new (std::nothrow) DeviceBlock),
      guardAfter_(kGuardAfter) {
  if (productDescriptor_ == nullptr || softwareDescriptor_ == nullptr || sensorDescriptor_ == nullptr) {
    // Without its buffers the object counts as destroyed.
    delete m_px_LumeriDevice;
    m_px_LumeriDevice = nullptr;
  }
}

C_LUMERI_Device::~C_LUMERI_Device() {
  // An object whose guards are broken is not trusted to own anything.
  if (guardBefore_ != kGuardBefore || guardAfter_ != kGuardAfter) return;
  if (m_px_LumeriDevice != nullptr) {
    CloseDevice();
    DeviceBlock& block = *m_px_LumeriDevice;
    KPT_Free(reinterpret_cast<void**>(&block.compressedImage));
    delete[] block.image;
    KPT_SecuReadCertificateFree(&block.certificate);
    ReleaseEnumeration(block);
    FreeNameCopies(block);
    delete m_px_LumeriDevice;
    m_px_LumeriDevice = nullptr;  // the guards stay: a later call finds the object destroyed
  }
  delete[] productDescriptor_;
  delete[] softwareDescriptor_;
  delete[] sensorDescriptor_;
  productDescriptor_ = softwareDescriptor_ = sensorDescriptor_ = nullptr;
}

int C_LUMERI_Device::Check() const { return CheckGuards(guardBefore_, m_px_LumeriDevice, guardAfter_); }

KptLinkContext* C_LUMERI_Device::GetHandle() {
  return Check() == kSdkOk ? m_px_LumeriDevice->m_h_Kpt100Handle : nullptr;
}

int C_LUMERI_Device::GetDescriptor() {
  KptLinkContext* link = m_px_LumeriDevice->m_h_Kpt100Handle;
  uint8_t status = 0;
  const int raw =
      KPT_GetDescriptor(link, KPT_DESCRIPTOR_FORMAT, &status, reinterpret_cast<uint8_t*>(productDescriptor_),
                        kDescriptorSize, reinterpret_cast<uint8_t*>(sensorDescriptor_), kDescriptorSize,
                        reinterpret_cast<uint8_t*>(softwareDescriptor_), kDescriptorSize);
  return Converted(link, raw, status);
}

// Closes the open link before another open. A link the close had to keep (closed from the
// callback of a command still waiting on it) keeps the device as it was: the open is refused.
int C_LUMERI_Device::ReplaceLink() {
  const int closed = CloseDevice();
  return m_px_LumeriDevice->m_h_Kpt100Handle != nullptr ? closed : kSdkOk;
}

int C_LUMERI_Device::FinishOpen(int32_t kind) {
  DeviceBlock& block = *m_px_LumeriDevice;
  if (GetDescriptor() != kSdkOk) {
    KPT_CloseCom(&block.m_h_Kpt100Handle);
    block.kind = kClosed;
    return kSdkCannotConnect;
  }
  block.kind = kind;
  return kSdkOk;
}

int C_LUMERI_Device::InitUsbDevicesNameEnum(uint32_t* o_pul_NbDevicePlug) {
  static constexpr char kName[] = "C_LUMERI_Device::InitUsbDevicesNameEnum";
  SdkTrace(kTraceEntry, kName, nullptr);
  int result = Check();
  if (result == kSdkOk && o_pul_NbDevicePlug == nullptr) result = kSdkInvalidParameter;
  if (result != kSdkOk) return Returned(kName, result);
  DeviceBlock& block = *m_px_LumeriDevice;
  *o_pul_NbDevicePlug = 0;
  result = Enumerate(block);
  if (result != kSdkOk) return Returned(kName, result);
  *o_pul_NbDevicePlug = block.usbCount;
  FreeNameCopies(block);
  for (uint32_t i = 0; i < block.usbCount; ++i) {
    block.usbNames[i] = CopyText(block.usbRecords[i]->serialNumber);
    block.usbProperties[i] = CopyText(block.usbRecords[i]->description);
    if (block.usbNames[i] == nullptr || block.usbProperties[i] == nullptr) {
      result = kSdkNoMemory;
      break;
    }
    block.usbPairs = i + 1;
  }
  SdkTrace(kTraceReturn, kName, "Ret = %d, o_pul_NbDevicePlug = %u", result, *o_pul_NbDevicePlug);
  return result;
}

int C_LUMERI_Device::GetUsbDevicesNameEnum(uint32_t i_ul_Index, const char*& o_pc_KptName,
                                           const char*& o_pc_KptProperties) {
  static constexpr char kName[] = "C_LUMERI_Device::GetUsbDevicesNameEnum";
  SdkTrace(kTraceEntry, kName, "i_ul_Index = %u", i_ul_Index);
  int result = Check();
  if (result == kSdkOk && i_ul_Index >= m_px_LumeriDevice->usbPairs) result = kSdkInvalidParameter;
  if (result == kSdkOk) {
    o_pc_KptName = m_px_LumeriDevice->usbNames[i_ul_Index];
    o_pc_KptProperties = m_px_LumeriDevice->usbProperties[i_ul_Index];
  }
  return Returned(kName, result);
}

int C_LUMERI_Device::OpenUsbDevice(const char* i_pc_KptName, uint32_t i_ul_TimeOut, void* io_pv_param) {
  static constexpr char kName[] = "C_LUMERI_Device::OpenUsbDevice";
  SdkTrace(kTraceEntry, kName, "i_pc_KptName = %s, i_ul_TimeOut = %u, io_pv_param = %p",
           i_pc_KptName != nullptr ? i_pc_KptName : "(null)", i_ul_TimeOut, io_pv_param);
  int result = Check();
  if (result == kSdkOk && i_pc_KptName == nullptr) result = kSdkInvalidParameter;
  if (result != kSdkOk) return Returned(kName, result);
  DeviceBlock& block = *m_px_LumeriDevice;
  const UsbDeviceRecord* record = FindRecord(block, i_pc_KptName);
  if (record == nullptr) {
    // Attached since the last enumeration, perhaps: the records only, the name copies stay.
    result = Enumerate(block);
    if (result != kSdkOk) return Returned(kName, result);
    record = FindRecord(block, i_pc_KptName);
    if (record == nullptr) return Returned(kName, kSdkNotPlugged);
  }
  // A second open replaces the connection instead of leaking it.
  result = ReplaceLink();
  if (result != kSdkOk) return Returned(kName, result);
  const int raw = KPT_InitCom(&block.m_h_Kpt100Handle, "USB", record->serialNumber, i_ul_TimeOut);
  if (raw != KPT_OK) return Returned(kName, OpenFailure(raw));
  return Returned(kName, FinishOpen(kUsb));
}

int C_LUMERI_Device::OpenDevice(int32_t i_i_SerialPortNumber, int32_t i_i_BaudRate) {
  static constexpr char kName[] = "C_LUMERI_Device::OpenDevice";
  SdkTrace(kTraceEntry, kName, "i_i_SerialPortNumber = %d, i_i_BaudRate = %d", i_i_SerialPortNumber, i_i_BaudRate);
  int result = Check();
  if (result == kSdkOk && i_i_SerialPortNumber < kFirstUsbSensor) result = kSdkInvalidParameter;
  if (result != kSdkOk) return Returned(kName, result);
  DeviceBlock& block = *m_px_LumeriDevice;
  result = ReplaceLink();
  if (result != kSdkOk) return Returned(kName, result);
  const auto openPort = [&](int number) {
    char port[32];
    std::snprintf(port, sizeof port, "\\\\.\\COM%d", number);
    return KPT_InitCom(&block.m_h_Kpt100Handle, "RS232", port, static_cast<uint32_t>(i_i_BaudRate));
  };
  int raw = KPT_ERR_NOT_OPEN;
  int32_t kind = kSerialPort;
  if (i_i_SerialPortNumber == kFirstUsbSensor) {
    kind = kUsb;
    raw = KPT_InitCom(&block.m_h_Kpt100Handle, "USB", nullptr, 0);
  } else if (i_i_SerialPortNumber != kScanPorts) {
    raw = openPort(i_i_SerialPortNumber);
  } else {
    // Only the ports someone configured are tried, so no break reaches other equipment.
    for (int number : platform::SerialPortTable::FromSettings().Numbers()) {
      if (number > kLastScannedPort) break;
      raw = openPort(number);
      if (raw == KPT_OK) break;
    }
  }
  if (raw != KPT_OK) return Returned(kName, OpenFailure(raw));
  return Returned(kName, FinishOpen(kind));
}

int C_LUMERI_Device::OpenDevice(T_LUMERI_COM_OPEN i_pf_CallbackComOpen, T_LUMERI_COM_SEND i_pf_CallbackComSend,
                                T_LUMERI_COM_RECEIVE i_pf_CallbackComReceive,
                                T_LUMERI_COM_RECEIVE_FREE i_pf_CallbackComReceiveFree,
                                T_LUMERI_COM_CLOSE i_pf_CallbackComClose, const char* i_pc_String, uint32_t i_ul_Param,
                                void* io_pv_Param) {
  static constexpr char kName[] = "C_LUMERI_Device::OpenDevice";
  SdkTrace(kTraceEntry, kName, "i_pc_String = %s, i_ul_Param = %u, io_pv_Param = %p",
           i_pc_String != nullptr ? i_pc_String : "(null)", i_ul_Param, io_pv_Param);
  int result = Check();
  if (result != kSdkOk) return Returned(kName, result);
  DeviceBlock& block = *m_px_LumeriDevice;
  result = ReplaceLink();
  if (result != kSdkOk) return Returned(kName, result);
  const int raw = KPT_ComOpen(&block.m_h_Kpt100Handle, i_pf_CallbackComOpen, i_pf_CallbackComSend,
                              i_pf_CallbackComReceive, i_pf_CallbackComReceiveFree, i_pf_CallbackComClose, i_pc_String,
                              i_ul_Param, static_cast<const char*>(io_pv_Param));
  result = Converted(nullptr, raw);
  if (result != kSdkOk) {
    // The link stands even when the transport's open failed: close it again.
    if (block.m_h_Kpt100Handle != nullptr) KPT_CloseCom(&block.m_h_Kpt100Handle);
    return Returned(kName, result == kSdkInvalidParameter ? result : kSdkCannotConnect);
  }
  return Returned(kName, FinishOpen(kCallbacks));
}

int C_LUMERI_Device::ComSend(uint32_t i_ul_Timeout, const uint8_t* i_puc_Data, uint32_t i_ul_DataSize) {
  static constexpr char kName[] = "C_LUMERI_Device::ComSend";
  SdkTrace(kTraceEntry, kName, "i_ul_Timeout = %u, i_ul_DataSize = %u", i_ul_Timeout, i_ul_DataSize);
  int result = Check();
  if (result == kSdkOk) {
    KptLinkContext* link = m_px_LumeriDevice->m_h_Kpt100Handle;
    result = Converted(link, KPT_ComSend(link, i_ul_Timeout, i_puc_Data, i_ul_DataSize));
  }
  return Returned(kName, result);
}

int C_LUMERI_Device::ComReceive(uint32_t i_ul_Timeout, uint8_t** io_ppuc_Data, uint32_t* o_pul_DataSize) {
  static constexpr char kName[] = "C_LUMERI_Device::ComReceive";
  SdkTrace(kTraceEntry, kName, "i_ul_Timeout = %u", i_ul_Timeout);
  int result = Check();
  if (result == kSdkOk && (io_ppuc_Data == nullptr || o_pul_DataSize == nullptr)) result = kSdkInvalidParameter;
  if (result != kSdkOk) return Returned(kName, result);
  *io_ppuc_Data = nullptr;
  *o_pul_DataSize = 0;
  DeviceBlock& block = *m_px_LumeriDevice;
  KptLinkContext* link = block.m_h_Kpt100Handle;
  int raw = KPT_ComReceiveFree(link, &block.receivedFrame);
  block.receivedFrame = nullptr;
  block.receivedSize = 0;
  if (raw == KPT_OK) raw = KPT_ComReceive(link, i_ul_Timeout, &block.receivedFrame, &block.receivedSize);
  result = Converted(link, raw);
  if (result == kSdkOk) {
    *io_ppuc_Data = block.receivedFrame;
    *o_pul_DataSize = block.receivedSize;
  }
  return Returned(kName, result);
}

int C_LUMERI_Device::CloseDevice() {
  static constexpr char kName[] = "C_LUMERI_Device::CloseDevice";
  SdkTrace(kTraceEntry, kName, nullptr);
  int result = Check();
  if (result != kSdkOk) return Returned(kName, result);
  DeviceBlock& block = *m_px_LumeriDevice;
  if (block.m_h_Kpt100Handle == nullptr) {
    block.kind = kClosed;
    return Returned(kName, kSdkOk);
  }
  // The link is closed even when the frame cannot be released, so it never outlives the close.
  const int released =
      Converted(block.m_h_Kpt100Handle, KPT_ComReceiveFree(block.m_h_Kpt100Handle, &block.receivedFrame));
  block.receivedFrame = nullptr;
  block.receivedSize = 0;
  // A close from the callback of a command still waiting on the link is refused by the link,
  // which that command goes on using: the device stays open.
  const int raw = KPT_CloseCom(&block.m_h_Kpt100Handle);
  if (raw == KPT_ERR_BUSY) return Returned(kName, Converted(block.m_h_Kpt100Handle, raw));
  block.kind = kClosed;
  const int closed = raw == KPT_OK ? kSdkOk : kSdkCloseFailed;
  block.m_h_Kpt100Handle = nullptr;
  return Returned(kName, released != kSdkOk ? released : closed);
}

int C_LUMERI_Device::GetDatabase(uint8_t i_uc_DatabaseIndex, C_LUMERI_Database& o_x_dataBase) {
  static constexpr char kName[] = "C_LUMERI_Device::GetDatabase";
  SdkTrace(kTraceEntry, kName, "i_uc_DatabaseIndex = %d", i_uc_DatabaseIndex);
  int result = Check();
  if (result == kSdkOk && i_uc_DatabaseIndex != 0) result = kSdkInvalidParameter;
  if (result == kSdkOk) result = o_x_dataBase.Check();
  if (result == kSdkOk) o_x_dataBase.Bind(i_uc_DatabaseIndex, this);
  return Returned(kName, result);
}

int C_LUMERI_Device::GetInternalError() {
  const int result = Check();
  return result != kSdkOk ? result : g_i_InternalError;
}

int C_LUMERI_Device::CopyDescriptors(char* o_pc_Product, char* o_pc_Sensor, char* o_pc_Software, uint32_t i_ul_Size) {
  static constexpr char kName[] = "C_LUMERI_Device::CopyDescriptors";
  SdkTrace(kTraceEntry, kName, "i_ul_Size = %u", i_ul_Size);
  int result = Check();
  if (result == kSdkOk && (o_pc_Product == nullptr || o_pc_Sensor == nullptr || o_pc_Software == nullptr)) {
    result = kSdkInvalidParameter;
  }
  if (result == kSdkOk) {
    CopyBounded(o_pc_Product, productDescriptor_, i_ul_Size);
    CopyBounded(o_pc_Sensor, sensorDescriptor_, i_ul_Size);
    CopyBounded(o_pc_Software, softwareDescriptor_, i_ul_Size);
  }
  return Returned(kName, result);
}

int C_LUMERI_Device::Capture(uint16_t i_us_Timeout, uint8_t i_uc_FingerNumber, T_LUMERI_TYPE_TEMPLATE i_x_TemplateType,
                             uint16_t i_us_MaxSizeTemplate, uint8_t i_uc_enrolType, uint32_t i_ul_CallbackCmd,
                             T_LUMERI_CALLBACK i_pf_Callback, void* i_pv_CallbackArgument,
                             C_LUMERI_TemplateList& o_x_Template, T_LUMERI_TEMPLATE_ENVELOP i_x_typEnvelop,
                             int32_t i_i_ApplicationDataLen, const uint8_t* i_puc_ApplicationData,
                             uint8_t i_uc_LatentDetection, int32_t i_i_CoderChoice) {
  static constexpr char kName[] = "C_LUMERI_Device::Capture";
  // Application data is traced as its length only.
  SdkTrace(kTraceEntry, kName,
           "i_us_Timeout = %u, i_uc_FingerNumber = %u, i_x_TemplateType = %d, i_us_MaxSizeTemplate = %u, "
           "i_uc_enrolType = %u, i_ul_CallbackCmd = 0x%08X, i_x_typEnvelop = %d, i_i_ApplicationDataLen = %d, "
           "i_uc_LatentDetection = %u, i_i_CoderChoice = %d",
           i_us_Timeout, i_uc_FingerNumber, i_x_TemplateType, i_us_MaxSizeTemplate, i_uc_enrolType, i_ul_CallbackCmd,
           i_x_typEnvelop, i_i_ApplicationDataLen, i_uc_LatentDetection, i_i_CoderChoice);
  int result = Check();
  if (result == kSdkOk) result = o_x_Template.Reset();
  if (result != kSdkOk) return Returned(kName, result);
  const uint8_t exportCode = TemplateTypeToExportIlv(i_x_TemplateType);
  uint8_t maxSizeCode = 0;
  if (i_us_MaxSizeTemplate == kMaxSize512) {
    maxSizeCode = kMaxSize512Code;
  } else if (i_us_MaxSizeTemplate >= 1 && i_us_MaxSizeTemplate <= 255) {
    maxSizeCode = static_cast<uint8_t>(i_us_MaxSizeTemplate);
  } else {
    return Returned(kName, kSdkInvalidParameter);
  }

  const uint32_t room = i_uc_FingerNumber * kCaptureRoomPerFinger + kCaptureRoomExtra;
  std::vector<std::unique_ptr<uint8_t[]>> owned(i_uc_FingerNumber);
  std::vector<IlvBuffer> buffers(i_uc_FingerNumber);
  for (uint8_t i = 0; i < i_uc_FingerNumber; ++i) {
    owned[i].reset(new (std::nothrow) uint8_t[room]);
    if (owned[i] == nullptr) return Returned(kName, kSdkNoMemory);
    buffers[i] = {room, owned[i].get()};
  }
  KptLinkContext* link = m_px_LumeriDevice->m_h_Kpt100Handle;
  uint8_t resultByte = 0, status = 0;
  uint32_t unusedRecord = 0;
  {
    AsyncRegistration registration(link, i_pf_Callback, i_pv_CallbackArgument);
    result = registration.Register(i_ul_CallbackCmd, kCaptureCallbacks);
    if (result != kSdkOk) return Returned(kName, result);
    const KptExportRequest exported{buffers.data(), maxSizeCode};
    const int raw = KPT_Bio_EnrollTokenExpCodFFDCoder(
        link, 0, i_us_Timeout, i_uc_enrolType, i_uc_FingerNumber, 0, exportCode, 0, nullptr, i_ul_CallbackCmd,
        &exported, nullptr, &resultByte, &unusedRecord, &status, static_cast<uint32_t>(i_x_typEnvelop),
        static_cast<uint32_t>(i_i_ApplicationDataLen), i_puc_ApplicationData, i_uc_LatentDetection, 0, nullptr, nullptr,
        nullptr, static_cast<uint32_t>(m_px_LumeriDevice->ffdLevel), static_cast<uint32_t>(i_i_CoderChoice));
    result = CommandResult(link, raw, status, resultByte);
  }
  if (result == kSdkOk && i_x_typEnvelop == kEnvelopeX984 && i_uc_FingerNumber > 0) {
    o_x_Template.PutX984(buffers[0].capacity, buffers[0].data);
    for (uint8_t i = 1; i <= i_uc_FingerNumber && result == kSdkOk; ++i) {
      T_LUMERI_TYPE_TEMPLATE type = 0;
      uint32_t length = 0;
      uint8_t* bytes = nullptr;
      result = o_x_Template.ExtractTemplateX984(buffers[0].capacity, buffers[0].data, i, type, length, bytes);
    }
  } else if (result == kSdkOk && i_x_typEnvelop == kEnvelopePlain) {
    for (uint8_t i = 0; i < i_uc_FingerNumber && result == kSdkOk; ++i) {
      uint8_t index = 0;
      result = o_x_Template.PutTemplate(i_x_TemplateType, buffers[i].capacity, buffers[i].data, index);
    }
  }
  return Returned(kName, result);
}

int C_LUMERI_Device::Verify(uint16_t i_us_Timeout, T_LUMERI_FAR i_us_FAR, C_LUMERI_TemplateList& i_x_TemplateList,
                            uint32_t i_ul_CallbackCmd, T_LUMERI_CALLBACK i_pf_Callback, void* i_pv_CallbackArgument,
                            uint32_t* o_pul_MatchingScore, uint8_t* o_puc_ExportNumPk, int32_t i_i_CoderChoice) {
  static constexpr char kName[] = "C_LUMERI_Device::Verify";
  SdkTrace(kTraceEntry, kName, "i_us_Timeout = %u, i_us_FAR = %u, i_ul_CallbackCmd = 0x%08X, i_i_CoderChoice = %d",
           i_us_Timeout, i_us_FAR, i_ul_CallbackCmd, i_i_CoderChoice);
  int result = Check();
  if (result != kSdkOk) return Returned(kName, result);
  KptLinkContext* link = m_px_LumeriDevice->m_h_Kpt100Handle;
  AsyncRegistration registration(link, i_pf_Callback, i_pv_CallbackArgument);
  result = registration.Register(i_ul_CallbackCmd, kVerifyCallbacks);
  std::vector<KptTemplateRecord> records;
  uint8_t count = 0;
  if (result == kSdkOk) result = TemplateRecords(i_x_TemplateList, i_x_TemplateList.PkX984Index(), &records, &count);
  if (result != kSdkOk) return Returned(kName, result);
  uint8_t resultByte = 0, status = 0;
  const int raw = KPT_Bio_VerifyFFD_Export_Num_Pk_UEPS_Sign_Coder(
      link, i_us_Timeout, i_us_FAR, count, records.data(), i_ul_CallbackCmd, &resultByte, o_pul_MatchingScore, &status,
      static_cast<uint32_t>(m_px_LumeriDevice->ffdLevel), o_puc_ExportNumPk, nullptr, nullptr,
      static_cast<uint32_t>(i_i_CoderChoice));
  result = CommandResult(link, raw, status, resultByte);
  if (o_pul_MatchingScore != nullptr) {
    SdkTrace(kTraceReturn, kName, "Ret = %d, o_pul_MatchingScore = %u", result, *o_pul_MatchingScore);
    return result;
  }
  return Returned(kName, result);
}

int C_LUMERI_Device::VerifyMatch(T_LUMERI_FAR i_us_FAR, C_LUMERI_TemplateList& i_x_TemplateList1,
                                 C_LUMERI_TemplateList& i_x_TemplateList2, uint32_t* o_pul_MatchingScore) {
  static constexpr char kName[] = "C_LUMERI_Device::VerifyMatch";
  SdkTrace(kTraceEntry, kName, "i_us_FAR = %u", i_us_FAR);
  int result = Check();
  std::vector<KptTemplateRecord> references, probe;
  uint8_t referenceCount = 0, probeCount = 0;
  if (result == kSdkOk) {
    result = TemplateRecords(i_x_TemplateList2, i_x_TemplateList2.PkX984Index(), &references, &referenceCount);
  }
  if (result == kSdkOk) {
    result = TemplateRecords(i_x_TemplateList1, i_x_TemplateList1.PkX984Index(), &probe, &probeCount);
  }
  if (result == kSdkOk && probe.size() > 1) result = kSdkInvalidParameter;
  if (result != kSdkOk) return Returned(kName, result);
  KptLinkContext* link = m_px_LumeriDevice->m_h_Kpt100Handle;
  uint8_t resultByte = 0, matchedIndex = 0, status = 0;
  const int raw = KPT_Bio_VerifyMatch(link, probeCount, probe.data(), referenceCount, references.data(), i_us_FAR,
                                      &resultByte, &matchedIndex, o_pul_MatchingScore, &status);
  result = CommandResult(link, raw, status, resultByte);
  if (o_pul_MatchingScore != nullptr) {
    SdkTrace(kTraceReturn, kName, "Ret = %d, o_pul_MatchingScore = %u", result, *o_pul_MatchingScore);
    return result;
  }
  return Returned(kName, result);
}

int C_LUMERI_Device::GetImage(uint16_t i_us_Timeout, T_LUMERI_COMPRESS_ALGO i_x_CompressAlgo, uint32_t i_ul_CallbackCmd,
                              T_LUMERI_CALLBACK i_pf_Callback, void* i_pv_CallbackArgument,
                              T_LUMERI_CALLBACK_IMAGE_STATUS* o_px_Image, uint8_t i_uc_DetectModeChoice) {
  static constexpr char kName[] = "C_LUMERI_Device::GetImage";
  SdkTrace(kTraceEntry, kName,
           "i_us_Timeout = %u, i_x_CompressAlgo = %d, i_ul_CallbackCmd = 0x%08X, i_uc_DetectModeChoice = %u",
           i_us_Timeout, i_x_CompressAlgo, i_ul_CallbackCmd, i_uc_DetectModeChoice);
  int result = Check();
  if (result == kSdkOk && o_px_Image == nullptr) result = kSdkInvalidParameter;
  if (result != kSdkOk) return Returned(kName, result);
  DeviceBlock& block = *m_px_LumeriDevice;
  KPT_Free(reinterpret_cast<void**>(&block.compressedImage));
  block.compressedSize = 0;
  if (i_x_CompressAlgo != 0) return Returned(kName, kSdkBadCompression);
  KptLinkContext* link = block.m_h_Kpt100Handle;
  IlvBuffer picture{0, nullptr};
  const KptImageRequest image{&picture, 0, block.kind == kUsb ? uint8_t{KPT_IMAGE_RAW} : uint8_t{KPT_IMAGE_COMPRESSED}};
  {
    AsyncRegistration registration(link, i_pf_Callback, i_pv_CallbackArgument);
    result = registration.Register(i_ul_CallbackCmd, kCaptureCallbacks);
    if (result != kSdkOk) return Returned(kName, result);
    uint8_t resultByte = 0, status = 0;
    uint32_t unusedRecord = 0;
    const int raw = KPT_Bio_EnrollTokenExpCodFFDCoderDetectMode(
        link, 0, i_us_Timeout, kOneAcquisition, 1, 0, 0, 0, nullptr, i_ul_CallbackCmd, nullptr, &image, &resultByte,
        &unusedRecord, &status, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, static_cast<uint32_t>(block.ffdLevel),
        kImageCoder, i_uc_DetectModeChoice);
    block.compressedImage = picture.data;
    block.compressedSize = picture.data != nullptr ? picture.capacity : 0;
    result = CommandResult(link, raw, status, resultByte);
  }
  if (result != kSdkOk && result != kSdkFalseFinger && result != kSdkMoistFinger) return Returned(kName, result);
  // The image comes with a false or moist finger too.
  uint32_t rawSize = 0;
  int decoded = COMPRESS_GetRawImageSize(block.compressedImage, block.compressedSize, &rawSize);
  if (decoded != COMPRESS_OK) return Returned(kName, decoded);
  if (rawSize != block.imageSize) {
    delete[] block.image;
    block.imageSize = 0;
    block.image = new (std::nothrow) uint8_t[rawSize];
    if (block.image == nullptr) return Returned(kName, kSdkNoMemory);
    block.imageSize = rawSize;
  }
  uint32_t length = rawSize;
  decoded = COMPRESS_UnCompressImage(block.compressedImage, block.compressedSize, block.image, &length);
  if (decoded != COMPRESS_OK) return Returned(kName, decoded);
  std::memcpy(o_px_Image->m_auc_Header, block.image, pic_squeeze::image_header::kSize);
  o_px_Image->m_puc_Pixels = block.image + pic_squeeze::image_header::kSize;
  return Returned(kName, result);
}

int C_LUMERI_Device::Identify(uint16_t i_us_Timeout, T_LUMERI_FAR i_us_FAR, C_LUMERI_TemplateList& i_x_TemplateList,
                              uint32_t i_ul_CallbackCmd, T_LUMERI_CALLBACK i_pf_Callback, void* i_pv_CallbackArgument,
                              uint32_t* o_pul_MatchingScore, T_LUMERI_TYPE_TEMPLATE i_x_TemplateType,
                              C_LUMERI_TemplateList& o_x_Template, T_LUMERI_TEMPLATE_ENVELOP i_x_typEnvelop,
                              int32_t i_i_ApplicationDataLen, const uint8_t* i_puc_ApplicationData,
                              uint8_t& o_uc_indexTemplate) {
  static constexpr char kName[] = "C_LUMERI_Device::Identify";
  SdkTrace(kTraceEntry, kName,
           "i_us_Timeout = %u, i_us_FAR = %u, i_ul_CallbackCmd = 0x%08X, i_x_TemplateType = %d, i_x_typEnvelop = %d, "
           "i_i_ApplicationDataLen = %d",
           i_us_Timeout, i_us_FAR, i_ul_CallbackCmd, i_x_TemplateType, i_x_typEnvelop, i_i_ApplicationDataLen);
  int result = Check();
  if (result == kSdkOk && i_us_FAR > kHighestFarLevel) result = kSdkInvalidParameter;
  if (result != kSdkOk) return Returned(kName, result);
  o_uc_indexTemplate = 0;
  if (o_pul_MatchingScore != nullptr) *o_pul_MatchingScore = 0;
  // Nothing to identify against: said before a finger is asked for.
  uint8_t templates = 0;
  result = i_x_TemplateList.GetNbTemplate(templates);
  if (result == kSdkOk && templates == 0) result = kSdkNoTemplates;
  if (result != kSdkOk) return Returned(kName, result);
  result = Capture(i_us_Timeout, 1, i_x_TemplateType, kIdentifyMaxSize, kIdentifyEnrolType, i_ul_CallbackCmd,
                   i_pf_Callback, i_pv_CallbackArgument, o_x_Template, i_x_typEnvelop, i_i_ApplicationDataLen,
                   i_puc_ApplicationData, kIdentifyLatentDetection, kIdentifyCoder);
  if (result != kSdkOk) return Returned(kName, result);
  uint8_t probe[kPreparedTemplateSize];
  result = ConvertListTemplate(o_x_Template, 0, sizeof probe, probe);
  if (result != kSdkOk) return Returned(kName, result);
  const std::unique_ptr<uint8_t[]> workspace(new (std::nothrow) uint8_t[kIdentifyWorkspaceSize]);
  if (workspace == nullptr) return Returned(kName, kSdkNoMemory);
  const uint16_t threshold = FarThreshold(i_us_FAR);
  int32_t record = -1, finger = -1;
  uint16_t score = 0;
  int32_t found = IdentifyInList(i_x_TemplateList, probe, nullptr, &record, &finger, &score, threshold, workspace.get(),
                                 kIdentifyWorkspaceSize);
  if (found < 0) return Returned(kName, ConvertError(nullptr, &found, 0, 0));
  if (o_pul_MatchingScore != nullptr) *o_pul_MatchingScore = score;
  result = score < threshold ? kSdkNoMatch : kSdkOk;
  if (result == kSdkOk) o_uc_indexTemplate = static_cast<uint8_t>(record);
  SdkTrace(kTraceReturn, kName, "Ret = %d, o_pul_MatchingScore = %u, o_uc_indexTemplate = %u", result, score,
           o_uc_indexTemplate);
  return result;
}

int C_LUMERI_Device::CancelLiveAcquisition() {
  static constexpr char kName[] = "C_LUMERI_Device::CancelLiveAcquisition";
  SdkTrace(kTraceEntry, kName, nullptr);
  int result = Check();
  if (result != kSdkOk) return Returned(kName, result);
  KptLinkContext* link = m_px_LumeriDevice->m_h_Kpt100Handle;
  result = Converted(link, KPT_UnregisterAllAsyncILV(link));
  // The cancel goes out at once; the waiting command ends with the sensor's refusal.
  if (result == kSdkOk) KPT_Cancel(link);
  return Returned(kName, result);
}

int C_LUMERI_Device::Set_FFD_SecurityLevel(int32_t i_i_FFD_SecurityLevel) {
  static constexpr char kName[] = "C_LUMERI_Device::Set_FFD_SecurityLevel";
  SdkTrace(kTraceEntry, kName, "i_i_FFD_SecurityLevel = %d", i_i_FFD_SecurityLevel);
  const int result = Check();
  if (result == kSdkOk) m_px_LumeriDevice->ffdLevel = i_i_FFD_SecurityLevel;
  return Returned(kName, result);
}

int C_LUMERI_Device::Get_FFD_SecurityLevel(int32_t* o_pi_FFD_SecurityLevel) {
  static constexpr char kName[] = "C_LUMERI_Device::Get_FFD_SecurityLevel";
  SdkTrace(kTraceEntry, kName, nullptr);
  int result = Check();
  if (result == kSdkOk && o_pi_FFD_SecurityLevel == nullptr) result = kSdkInvalidParameter;
  if (result == kSdkOk) *o_pi_FFD_SecurityLevel = m_px_LumeriDevice->ffdLevel;
  return Returned(kName, result);
}

}  // namespace lumeri_sdk

namespace lumeri_sdk {

int C_LUMERI_Device::OfferedSecuOpen(KptGenRandomFn i_pf_CallbackGenRandom,
                                     KptVerifSignatureFn i_pf_CallbackVerifOfferedSecuritySignature,
                                     KptVerifCertifFn i_pf_CallbackVerifCertif) {
  static constexpr char kName[] = "C_LUMERI_Device::OfferedSecuOpen";
  SdkTrace(kTraceEntry, kName, nullptr);
  int result = Check();
  if (result != kSdkOk) return Returned(kName, result);
  KptLinkContext* link = m_px_LumeriDevice->m_h_Kpt100Handle;
  return Returned(kName, Converted(link, KPT_OfferedSecurityOpen(link, i_pf_CallbackGenRandom,
                                                                 i_pf_CallbackVerifOfferedSecuritySignature,
                                                                 i_pf_CallbackVerifCertif)));
}

int C_LUMERI_Device::OfferedSecuClose() {
  static constexpr char kName[] = "C_LUMERI_Device::OfferedSecuClose";
  SdkTrace(kTraceEntry, kName, nullptr);
  int result = Check();
  if (result != kSdkOk) return Returned(kName, result);
  KptLinkContext* link = m_px_LumeriDevice->m_h_Kpt100Handle;
  return Returned(kName, Converted(link, KPT_OfferedSecurityClose(link)));
}

int C_LUMERI_Device::TunnelingOpen(KptTripleDesSignFn i_pf_CallbackTripleDesSign,
                                   KptTripleDesCryptFn i_pf_CallbackTripleDesCrypt,
                                   KptTripleDesVerifSignFn i_pf_CallbackTripleDesVerifSign,
                                   KptTripleDesCryptFn i_pf_CallbackTripleDesDecrypt,
                                   KptTunnelingInit1Fn i_pf_CallbackTunnelingInit1,
                                   KptTunnelingInit2Fn i_pf_CallbackTunnelingInit2, uint32_t i_ul_HostCertificateSize,
                                   const uint8_t* i_puc_HostCertificate) {
  static constexpr char kName[] = "C_LUMERI_Device::TunnelingOpen";
  SdkTrace(kTraceEntry, kName, "i_ul_HostCertificateSize = %u", i_ul_HostCertificateSize);
  int result = Check();
  if (result != kSdkOk) return Returned(kName, result);
  KptLinkContext* link = m_px_LumeriDevice->m_h_Kpt100Handle;
  uint8_t status = 0;
  int32_t embedded = 0;
  int32_t raw =
      KPT_TunnelingOpen(link, i_pf_CallbackTripleDesSign, i_pf_CallbackTripleDesCrypt, i_pf_CallbackTripleDesVerifSign,
                        i_pf_CallbackTripleDesDecrypt, i_pf_CallbackTunnelingInit1, i_pf_CallbackTunnelingInit2,
                        i_ul_HostCertificateSize, i_puc_HostCertificate, &status, &embedded);
  return Returned(kName, ConvertError(link, &raw, status, embedded));
}

int C_LUMERI_Device::TunnelingClose() {
  static constexpr char kName[] = "C_LUMERI_Device::TunnelingClose";
  SdkTrace(kTraceEntry, kName, nullptr);
  int result = Check();
  if (result != kSdkOk) return Returned(kName, result);
  KptLinkContext* link = m_px_LumeriDevice->m_h_Kpt100Handle;
  return Returned(kName, Converted(link, KPT_TunnelingClose(link)));
}

int C_LUMERI_Device::GetSecuConfig(uint8_t* o_auc_SecuSerialNumber, uint8_t* o_puc_SecuConfig,
                                   T_LUMERI_FAR* o_pus_SecuFar) {
  static constexpr char kName[] = "C_LUMERI_Device::GetSecuConfig";
  SdkTrace(kTraceEntry, kName, nullptr);
  int result = Check();
  if (result == kSdkOk &&
      (o_auc_SecuSerialNumber == nullptr || o_puc_SecuConfig == nullptr || o_pus_SecuFar == nullptr)) {
    result = kSdkInvalidParameter;
  }
  if (result != kSdkOk) return Returned(kName, result);
  KptLinkContext* link = m_px_LumeriDevice->m_h_Kpt100Handle;
  // Read apart first: the caller's 24 bytes receive the serial number only on success, and
  // nothing past them.
  uint8_t serial[KPT_SECU_SERIAL_SIZE] = {};
  uint8_t config = 0, status = 0;
  uint16_t far = 0;
  result = Converted(link, KPT_SECU_GetSerialNumber(link, serial, &config, &far, &status), status);
  if (result == kSdkOk) {
    std::memcpy(o_auc_SecuSerialNumber, serial, sizeof serial);
    *o_puc_SecuConfig = config;
    *o_pus_SecuFar = far;
  }
  return Returned(kName, result);
}

int C_LUMERI_Device::SecuReadCertificate(uint8_t i_uc_index, uint32_t* o_pul_CertifSize, uint8_t** o_ppuc_Certif) {
  static constexpr char kName[] = "C_LUMERI_Device::SecuReadCertificate";
  SdkTrace(kTraceEntry, kName, "i_uc_index = %u", i_uc_index);
  int result = Check();
  if (result == kSdkOk && (o_pul_CertifSize == nullptr || o_ppuc_Certif == nullptr)) result = kSdkInvalidParameter;
  if (result != kSdkOk) return Returned(kName, result);
  KptLinkContext* link = m_px_LumeriDevice->m_h_Kpt100Handle;
  KptSecuBlock& kept = m_px_LumeriDevice->certificate;
  KPT_SecuReadCertificateFree(&kept);
  uint8_t status = 0;
  int32_t embedded = 0;
  int32_t raw = KPT_SecuReadCertificate(link, i_uc_index, &kept, &status, &embedded);
  result = ConvertError(link, &raw, status, embedded);
  if (result == kSdkOk) {
    *o_pul_CertifSize = kept.length;
    *o_ppuc_Certif = kept.data;
  }
  return Returned(kName, result);
}

int C_LUMERI_Device::SecuStoCertif(uint32_t i_ul_CertifSize, const uint8_t* i_puc_Certif) {
  static constexpr char kName[] = "C_LUMERI_Device::SecuStoCertif";
  SdkTrace(kTraceEntry, kName, "i_ul_CertifSize = %u", i_ul_CertifSize);
  int result = Check();
  if (result == kSdkOk && i_puc_Certif == nullptr) result = kSdkInvalidParameter;
  if (result != kSdkOk) return Returned(kName, result);
  KptLinkContext* link = m_px_LumeriDevice->m_h_Kpt100Handle;
  const KptSecuBlock certificate{i_ul_CertifSize, const_cast<uint8_t*>(i_puc_Certif)};
  uint8_t status = 0;
  int32_t embedded = 0;
  int32_t raw = KPT_SECU_StoCertif(link, &certificate, &status, &embedded);
  return Returned(kName, ConvertError(link, &raw, status, embedded));
}

int C_LUMERI_Device::SecuStoPkcs12(uint32_t i_ul_TokenPKCS12Size, const uint8_t* i_puc_TokenPKCS12,
                                   int32_t i_i_AntiReplayCnt) {
  static constexpr char kName[] = "C_LUMERI_Device::SecuStoPkcs12";
  // The token holds a private key: only its size is traced.
  SdkTrace(kTraceEntry, kName, "i_ul_TokenPKCS12Size = %u", i_ul_TokenPKCS12Size);
  int result = Check();
  if (result == kSdkOk && i_puc_TokenPKCS12 == nullptr) result = kSdkInvalidParameter;
  if (result != kSdkOk) return Returned(kName, result);
  KptLinkContext* link = m_px_LumeriDevice->m_h_Kpt100Handle;
  uint8_t status = 0;
  int32_t embedded = 0;
  int32_t raw = KPT_SECU_StoPkcs12(link, i_ul_TokenPKCS12Size, i_puc_TokenPKCS12,
                                   static_cast<uint32_t>(i_i_AntiReplayCnt), &status, &embedded);
  return Returned(kName, ConvertError(link, &raw, status, embedded));
}

}  // namespace lumeri_sdk
