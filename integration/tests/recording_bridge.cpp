// A stand-in for the enrolment bridge that shows what the integration library asks of it: every
// export writes its name and arguments as a line to the file that RECORDING_BRIDGE_LOG names, and
// so does the unloading of the library. The create entries answer RECORDING_BRIDGE_CREATE_RESULT
// (0 when unset); the message entry answers "Bridge text " and the code, or -20002 without a text
// while RECORDING_BRIDGE_NO_TEXT is set. A build with LEAVE_OUT_<export> defined lacks that export.

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "enrolment_bridge/VandrelSlapScan.h"

namespace {

// Plain C formatting only: a C++ library template here would give the stand-in a unique symbol,
// and a library with one can never be unloaded.
__attribute__((format(printf, 1, 2))) void Record(const char* format, ...) {
  const char* path = getenv("RECORDING_BRIDGE_LOG");
  if (path == nullptr) return;
  if (FILE* log = fopen(path, "a")) {
    va_list arguments;
    va_start(arguments, format);
    vfprintf(log, format, arguments);
    va_end(arguments);
    fputc('\n', log);
    fclose(log);
  }
}

int32_t CreateResult() {
  const char* result = getenv("RECORDING_BRIDGE_CREATE_RESULT");
  return result != nullptr ? atoi(result) : 0;
}

__attribute__((destructor)) void Unloaded() { Record("unloaded"); }

}  // namespace

extern "C" {

#ifndef LEAVE_OUT_IdentixCreateInterface
int32_t IdentixCreateInterface(uint8_t saveRawImages, uint8_t showSegmentationCheckOnVerification) {
  Record("IdentixCreateInterface %d %d", saveRawImages, showSegmentationCheckOnVerification);
  return CreateResult();
}
#endif
#ifndef LEAVE_OUT_VelloqCreateInterface
int32_t VelloqCreateInterface(uint8_t saveRawImages, uint8_t showSegmentationCheckOnVerification) {
  Record("VelloqCreateInterface %d %d", saveRawImages, showSegmentationCheckOnVerification);
  return CreateResult();
}
#endif
#ifndef LEAVE_OUT_IdentixDestroyInterface
int32_t IdentixDestroyInterface(void) {
  Record("IdentixDestroyInterface");
  return 0;
}
#endif
#ifndef LEAVE_OUT_VelloqDestroyInterface
int32_t VelloqDestroyInterface(void) {
  Record("VelloqDestroyInterface");
  return 0;
}
#endif
#ifndef LEAVE_OUT_IdentixInitializeDevice
int32_t IdentixInitializeDevice(int32_t timeout1, int32_t timeout2, int32_t timeout3) {
  Record("IdentixInitializeDevice %d %d %d", timeout1, timeout2, timeout3);
  return 0;
}
#endif
#ifndef LEAVE_OUT_IdentixUninitializeDevice
int32_t IdentixUninitializeDevice(void) {
  Record("IdentixUninitializeDevice");
  return 0;
}
#endif
#ifndef LEAVE_OUT_IdentixCalibrateScanner
int32_t IdentixCalibrateScanner(void) {
  Record("IdentixCalibrateScanner");
  return 0;
}
#endif
#ifndef LEAVE_OUT_VelloqConnectToDevice
int32_t VelloqConnectToDevice(void) {
  Record("VelloqConnectToDevice");
  return 0;
}
#endif
#ifndef LEAVE_OUT_VelloqDisonnectDevice
int32_t VelloqDisonnectDevice(void) {
  Record("VelloqDisonnectDevice");
  return 0;
}
#endif
#ifndef LEAVE_OUT_VelloqCalibrateScanner
int32_t VelloqCalibrateScanner(void) {
  Record("VelloqCalibrateScanner");
  return 0;
}
#endif
#ifndef LEAVE_OUT_IdentixEnrollPersonAndGetEnrolledFingerData
int32_t IdentixEnrollPersonAndGetEnrolledFingerData(int32_t* const*, uint8_t* const*, int32_t* const*, uint8_t* const*,
                                                    int32_t* const*, int32_t minimumNFIQ, int32_t reserved1,
                                                    int32_t reserved2) {
  Record("IdentixEnrollPersonAndGetEnrolledFingerData %d %d %d", minimumNFIQ, reserved1, reserved2);
  return 0;
}
#endif
#ifndef LEAVE_OUT_VelloqEnrollPersonAndGetEnrolledFingerData
int32_t VelloqEnrollPersonAndGetEnrolledFingerData(int32_t* const*, uint8_t* const*, int32_t* const*, uint8_t* const*,
                                                   int32_t* const*, int32_t minimumNFIQ, int32_t reserved1,
                                                   int32_t reserved2) {
  Record("VelloqEnrollPersonAndGetEnrolledFingerData %d %d %d", minimumNFIQ, reserved1, reserved2);
  return 0;
}
#endif
#ifndef LEAVE_OUT_IdentixIsFingerAvailable
uint8_t IdentixIsFingerAvailable(int32_t finger, int32_t*) {
  Record("IdentixIsFingerAvailable %d", finger);
  return 0;
}
#endif
#ifndef LEAVE_OUT_VelloqIsFingerAvailable
uint8_t VelloqIsFingerAvailable(int32_t finger, int32_t*) {
  Record("VelloqIsFingerAvailable %d", finger);
  return 0;
}
#endif
#ifndef LEAVE_OUT_IdentixIsSlapAvailable
uint8_t IdentixIsSlapAvailable(int32_t slap, int32_t*) {
  Record("IdentixIsSlapAvailable %d", slap);
  return 0;
}
#endif
#ifndef LEAVE_OUT_VelloqIsSlapAvailable
uint8_t VelloqIsSlapAvailable(int32_t slap, int32_t*) {
  Record("VelloqIsSlapAvailable %d", slap);
  return 0;
}
#endif
#ifndef LEAVE_OUT_IdentixSetOverride
int32_t IdentixSetOverride(int32_t override) {
  Record("IdentixSetOverride %d", override);
  return 0;
}
#endif
#ifndef LEAVE_OUT_IdentixGetLastMessage
int32_t IdentixGetLastMessage(int32_t code, uint32_t length, char* buffer) {
  Record("IdentixGetLastMessage %d %u", code, length);
  if (getenv("RECORDING_BRIDGE_NO_TEXT") != nullptr) return -20002;
  if (length > 0) snprintf(buffer, length, "Bridge text %d", code);
  return 0;
}
#endif

}  // extern "C"
