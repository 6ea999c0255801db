#pragma once
// One connection to one sensor: found on USB by name, opened on a serial port through the port
// table, or over a transport the caller gives as five operations. Every open reads the sensor's
// three descriptor texts. The biometric methods run one command of the sensor each and give an
// SDK code (SdkStatus.h).
//
// Like every class of the SDK the object carries two guard words around the pointer to its
// private block; every method checks them first (-22) and then the block (-41). A device is
// never copied: a copy would share the link and close it a second time.
//
// Sensor callbacks run on the thread that called the blocking method, while the command waits;
// CancelLiveAcquisition may be called from a callback or another thread, and the blocked method
// then ends with -26.

#include <cstdint>

#include "sensor_kit/commands/KPT100.h"
#include "sensor_kit/commands/KPT_Secure.h"
#include "sensor_kit/sdk/C_LUMERI_Database.h"
#include "sensor_kit/sdk/C_LUMERI_TemplateList.h"
#include "sensor_kit/sdk/LumeriTypes.h"

namespace lumeri_sdk {

struct DeviceBlock;

// 0 plain templates, 1 an X9.84 object; the sensor's command set gives the others.
using T_LUMERI_TEMPLATE_ENVELOP = int32_t;
// 0 is the only compression GetImage takes.
using T_LUMERI_COMPRESS_ALGO = int32_t;
// The five transport operations of the callback open, as the link layer calls them. The open
// receives (handle, i_pc_String, i_ul_Param, io_pv_Param).
using T_LUMERI_COM_OPEN = KptOpenFn;
using T_LUMERI_COM_SEND = KptSendFn;
using T_LUMERI_COM_RECEIVE = KptReceiveFn;
using T_LUMERI_COM_RECEIVE_FREE = KptReleaseFn;
using T_LUMERI_COM_CLOSE = KptCloseFn;

// The image GetImage gives: the 12-byte header of the raw image (rows at 2-3, columns at 4-5,
// little-endian; kind 44 at 10, 8 at 11) and its pixels, row after row, owned by the device.
struct T_LUMERI_CALLBACK_IMAGE_STATUS {
  uint8_t m_auc_Header[12];
  uint8_t* m_puc_Pixels;
};

class LUMERI_SDK_EXPORT C_LUMERI_Device {
 public:
  static constexpr uint32_t kDescriptorSize = 255;
  static constexpr uint32_t kMaxUsbDevices = 100;
  // The connection kinds.
  enum : int32_t { kClosed = 0, kSerialPort = 1, kUsb = 2, kCallbacks = 3 };
  // Callback bits that each method registers; the whole mask still goes to the sensor.
  static constexpr uint32_t kCaptureCallbacks = 1 | 2 | 4 | 8;
  static constexpr uint32_t kVerifyCallbacks = 1 | 2 | 8;

  C_LUMERI_Device();
  C_LUMERI_Device(const C_LUMERI_Device&) = delete;
  C_LUMERI_Device& operator=(const C_LUMERI_Device&) = delete;
  virtual ~C_LUMERI_Device();

  // The link, or null while closed.
  KptLinkContext* GetHandle();

  // Enumerates the USB sensors (at most 100 are kept) and keeps copies of their names and
  // properties texts; o_pul_NbDevicePlug is required.
  int InitUsbDevicesNameEnum(uint32_t* o_pul_NbDevicePlug);
  // The copies of the last InitUsbDevicesNameEnum (owned by the device until the next one); an
  // index past them gives -5 and leaves the outputs as they were.
  int GetUsbDevicesNameEnum(uint32_t i_ul_Index, const char*& o_pc_KptName, const char*& o_pc_KptProperties);
  // Opens the USB sensor of that name (exact), enumerating once more when the last enumeration
  // does not hold it; -42 when it is not attached. io_pv_param is only traced.
  int OpenUsbDevice(const char* i_pc_KptName, uint32_t i_ul_TimeOut, void* io_pv_param);
  // Port N > 0: "COMN" of the port table at that baud rate; 0: the table's ports COM1..COM50 in
  // order until one opens; -1: the first USB sensor.
  int OpenDevice(int32_t i_i_SerialPortNumber, int32_t i_i_BaudRate);
  // Opens the link over the caller's transport; io_pv_Param is null or a text the link takes as
  // its kind ("USB" links run without the I/O lock).
  int OpenDevice(T_LUMERI_COM_OPEN i_pf_CallbackComOpen, T_LUMERI_COM_SEND i_pf_CallbackComSend,
                 T_LUMERI_COM_RECEIVE i_pf_CallbackComReceive, T_LUMERI_COM_RECEIVE_FREE i_pf_CallbackComReceiveFree,
                 T_LUMERI_COM_CLOSE i_pf_CallbackComClose, const char* i_pc_String, uint32_t i_ul_Param,
                 void* io_pv_Param);
  // One raw frame out, one raw frame in; the received frame stays owned by the device until the
  // next receive or the close.
  int ComSend(uint32_t i_ul_Timeout, const uint8_t* i_puc_Data, uint32_t i_ul_DataSize);
  int ComReceive(uint32_t i_ul_Timeout, uint8_t** io_ppuc_Data, uint32_t* o_pul_DataSize);
  // From the callback of a command still waiting on the link the link is kept and -2 returned
  // (an open from there is refused the same way).
  int CloseDevice();

  // Binds the sensor's database 0 to this device and reads its configuration.
  int GetDatabase(uint8_t i_uc_DatabaseIndex, C_LUMERI_Database& o_x_dataBase);
  // The last raw error the status conversion saw.
  int GetInternalError();

  // The descriptor texts the last open read (product 0x29, sensor 0x2B, software 0x2A), each
  // written into a buffer of i_ul_Size bytes: the copy stops at the text's end or after
  // i_ul_Size bytes, and a zero byte follows when there is room. A null buffer gives -5.
  int CopyDescriptors(char* o_pc_Product, char* o_pc_Sensor, char* o_pc_Software, uint32_t i_ul_Size);

  // Live capture of i_uc_FingerNumber fingers into o_x_Template (emptied first). Maximum size
  // 512, or 1..255; anything else is -5 before anything is sent. A callback bit of
  // kCaptureCallbacks without a callback is -5 as well.
  int Capture(uint16_t i_us_Timeout, uint8_t i_uc_FingerNumber, T_LUMERI_TYPE_TEMPLATE i_x_TemplateType,
              uint16_t i_us_MaxSizeTemplate, uint8_t i_uc_enrolType, uint32_t i_ul_CallbackCmd,
              T_LUMERI_CALLBACK i_pf_Callback, void* i_pv_CallbackArgument, C_LUMERI_TemplateList& o_x_Template,
              T_LUMERI_TEMPLATE_ENVELOP i_x_typEnvelop = 0, int32_t i_i_ApplicationDataLen = 0,
              const uint8_t* i_puc_ApplicationData = nullptr, uint8_t i_uc_LatentDetection = 0,
              int32_t i_i_CoderChoice = 3);
  // Live verification against the list's templates: 0 match, -8 no match, -20 an empty list.
  // The score and the matched index are written only when given.
  int Verify(uint16_t i_us_Timeout, T_LUMERI_FAR i_us_FAR, C_LUMERI_TemplateList& i_x_TemplateList,
             uint32_t i_ul_CallbackCmd, T_LUMERI_CALLBACK i_pf_Callback, void* i_pv_CallbackArgument,
             uint32_t* o_pul_MatchingScore = nullptr, uint8_t* o_puc_ExportNumPk = nullptr,
             int32_t i_i_CoderChoice = 3);
  // Matching on the sensor without capture: the probe is the only template of list 1 (none -20,
  // more -5), the references those of list 2.
  int VerifyMatch(T_LUMERI_FAR i_us_FAR, C_LUMERI_TemplateList& i_x_TemplateList1,
                  C_LUMERI_TemplateList& i_x_TemplateList2, uint32_t* o_pul_MatchingScore = nullptr);
  // One live image, raw over USB and squeezed otherwise, decompressed into an image the device
  // owns until the next GetImage. A false (-46) or moist (-47) finger still delivers the image.
  int GetImage(uint16_t i_us_Timeout, T_LUMERI_COMPRESS_ALGO i_x_CompressAlgo, uint32_t i_ul_CallbackCmd,
               T_LUMERI_CALLBACK i_pf_Callback, void* i_pv_CallbackArgument, T_LUMERI_CALLBACK_IMAGE_STATUS* o_px_Image,
               uint8_t i_uc_DetectModeChoice = 2);
  // Captures one finger (template type i_x_TemplateType, maximum size code 1) into o_x_Template
  // and identifies it on the host against i_x_TemplateList: 0 with o_uc_indexTemplate the best
  // template's index, or -8 when the score (written when o_pul_MatchingScore is given) stays
  // below the threshold of the FAR level. A FAR level of 11 or more is -5, an empty list -20
  // (before any capture).
  int Identify(uint16_t i_us_Timeout, T_LUMERI_FAR i_us_FAR, C_LUMERI_TemplateList& i_x_TemplateList,
               uint32_t i_ul_CallbackCmd, T_LUMERI_CALLBACK i_pf_Callback, void* i_pv_CallbackArgument,
               uint32_t* o_pul_MatchingScore, T_LUMERI_TYPE_TEMPLATE i_x_TemplateType,
               C_LUMERI_TemplateList& o_x_Template, T_LUMERI_TEMPLATE_ENVELOP i_x_typEnvelop,
               int32_t i_i_ApplicationDataLen, const uint8_t* i_puc_ApplicationData, uint8_t& o_uc_indexTemplate);
  // Drops the link's callback registrations and sends the cancel without waiting for the link.
  int CancelLiveAcquisition();

  // The FFD security level sent with every capture, verification and image command; it
  // survives closes and opens.
  int Set_FFD_SecurityLevel(int32_t i_i_FFD_SecurityLevel);
  int Get_FFD_SecurityLevel(int32_t* o_pi_FFD_SecurityLevel);

  // The secure modes of the link (KPT_Secure.h): the sensor signs its replies (offered security,
  // its certificate read once and checked by i_pf_CallbackVerifCertif when given), or requests
  // and replies travel enciphered under keys the two callbacks of the authentication agree.
  int OfferedSecuOpen(KptGenRandomFn i_pf_CallbackGenRandom,
                      KptVerifSignatureFn i_pf_CallbackVerifOfferedSecuritySignature,
                      KptVerifCertifFn i_pf_CallbackVerifCertif = nullptr);
  int OfferedSecuClose();
  int TunnelingOpen(KptTripleDesSignFn i_pf_CallbackTripleDesSign, KptTripleDesCryptFn i_pf_CallbackTripleDesCrypt,
                    KptTripleDesVerifSignFn i_pf_CallbackTripleDesVerifSign,
                    KptTripleDesCryptFn i_pf_CallbackTripleDesDecrypt, KptTunnelingInit1Fn i_pf_CallbackTunnelingInit1,
                    KptTunnelingInit2Fn i_pf_CallbackTunnelingInit2, uint32_t i_ul_HostCertificateSize,
                    const uint8_t* i_puc_HostCertificate);
  int TunnelingClose();
  // The sensor's 24-byte serial number (exactly 24 bytes are written, no terminator), its
  // security configuration and FAR level; all three required.
  int GetSecuConfig(uint8_t* o_auc_SecuSerialNumber, uint8_t* o_puc_SecuConfig, T_LUMERI_FAR* o_pus_SecuFar);
  // Certificate i_uc_index of the sensor, owned by the device until the next read.
  int SecuReadCertificate(uint8_t i_uc_index, uint32_t* o_pul_CertifSize, uint8_t** o_ppuc_Certif);
  int SecuStoCertif(uint32_t i_ul_CertifSize, const uint8_t* i_puc_Certif);
  // Stores a PKCS #12 token (new keys and certificate) with its anti-replay counter.
  int SecuStoPkcs12(uint32_t i_ul_TokenPKCS12Size, const uint8_t* i_puc_TokenPKCS12, int32_t i_i_AntiReplayCnt);

 private:
  int Check() const;
  int GetDescriptor();
  int FinishOpen(int32_t kind);
  int ReplaceLink();

  int32_t guardBefore_;
  char* productDescriptor_;
  char* softwareDescriptor_;
  char* sensorDescriptor_;
  DeviceBlock* m_px_LumeriDevice;
  int32_t guardAfter_;
};

}  // namespace lumeri_sdk
