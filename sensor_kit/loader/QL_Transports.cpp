#include "sensor_kit/loader/QL_Transports.h"

#include <cstring>

#include "sensor_kit/serial/KPT_Tlrs232.h"

const KptSerialTable* QL_SerialTable() {
  static const KptSerialTable table{KPT_NegociateBaudRate, TLRS232_SendEx, TLRS232_ReceiveEx, TLRS232_ReceiveFreeEx,
                                    TLRS232_Close};
  return &table;
}

bool QL_UsbKind(const char* kind) { return kind != nullptr && std::strcmp(kind, "USB") == 0; }
