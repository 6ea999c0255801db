#pragma once
// The loader's link layer binds its transports at run time through tables of entry points filled
// on first use: the serial table holds the serial packet transport linked into the program, the
// USB table the twelve operations of the loader's own USB transport client. An open or USB
// operation that finds its table missing fails with KPT_ERR_NO_TRANSPORT.

#include <stdint.h>

#include "sensor_kit/commands/KPT100.h"

enum { KPT_ERR_NO_TRANSPORT = -440 };

// The five operations a serial link is opened with.
struct KptSerialTable {
  KptOpenFn open;
  KptSendFn send;
  KptReceiveFn receive;
  KptReleaseFn release;
  KptCloseFn close;
};

const KptSerialTable* QL_SerialTable();
const TlUsbOperations* QL_UsbTable();
// True when kind names the USB transport.
bool QL_UsbKind(const char* kind);
