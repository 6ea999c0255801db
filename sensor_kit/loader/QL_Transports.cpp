#include "sensor_kit/loader/QL_Transports.h"

#include <cstring>

#include "sensor_kit/loader/TlUsbClient.h"
#include "sensor_kit/serial/KPT_Tlrs232.h"

const KptSerialTable* QL_SerialTable() {
  static const KptSerialTable table{KPT_NegociateBaudRate, TLRS232_SendEx, TLRS232_ReceiveEx, TLRS232_ReceiveFreeEx,
                                    TLRS232_Close};
  return &table;
}

const TlUsbOperations* QL_UsbTable() {
  namespace usb = kpt_loader;
  static const TlUsbOperations table{usb::TlUsb_OpenEx,
                                     usb::TlUsb_WriteFrame,
                                     usb::TlUsb_ReadFrame,
                                     usb::TlUsb_ReadFrameReleaseEx,
                                     usb::TlUsb_Close,
                                     usb::TlUsb_EnumDevices,
                                     usb::TlUsb_ReleaseEnumDevices,
                                     usb::TlUsb_ServerInfos,
                                     usb::TlUsb_ServerInfosRelease,
                                     usb::TlUsb_Lock,
                                     usb::TlUsb_UnLock,
                                     usb::TlUsb_WaitForReboot};
  return &table;
}

bool QL_UsbKind(const char* kind) { return kind != nullptr && std::strcmp(kind, "USB") == 0; }
