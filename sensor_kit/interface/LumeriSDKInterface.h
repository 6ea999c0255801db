/* libLumeriSDKInterface.so: fourteen plain functions through which a caller drives one
 * single-finger sensor without the SDK's classes. The library holds one device object and one
 * connection per process; templates cross as PackedTemplateRecords
 * (sensor_kit/interface/PackedTemplateRecord.h), the attached sensors as one UsbDeviceNameList
 * (sensor_kit/interface/UsbDeviceNameList.h).
 *
 * Every function returns a signed 32-bit code: 0 success, the interface's own codes below, or
 * an SDK code (0 to -58) passed through; CLUMERI_GetErrorMessage gives the English text of any
 * of them. No exception leaves a function.
 *
 * One thread calls the functions; the one exception is CLUMERI_CancelLiveAcquisition, which may
 * be called from another thread or from the callback while CLUMERI_Capture or CLUMERI_Verify
 * waits for the sensor (that call then ends with -26). From the callback the sensor cannot be
 * opened, closed, deleted or given another command while the running one waits: those calls
 * return -1014 and the running call goes on. */
#ifndef LUMERI_SDK_INTERFACE_H
#define LUMERI_SDK_INTERFACE_H

#include <stdint.h>

#define CLUMERI_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum { CLUMERI_VERSION = 10800 };

/* The interface's own codes; their texts come from CLUMERI_GetErrorMessage. */
enum {
  CLUMERI_OK = 0,
  CLUMERI_ERR_ALREADY_INITIALIZED = -1000,
  CLUMERI_ERR_NOT_INITIALIZED = -1001,
  CLUMERI_ERR_NAME_BUFFER_NULL = -1002,
  CLUMERI_ERR_NAME_LENGTH_ZERO = -1003,
  CLUMERI_ERR_NAME_LENGTH_NULL = -1004,
  CLUMERI_ERR_NAME_BUFFER_LENGTH = -1005,
  CLUMERI_ERR_NAME_BUFFER_SHORT = -1006,
  CLUMERI_ERR_NOT_OPEN = -1007,
  CLUMERI_ERR_TEMPLATE_SIZE = -1008,
  CLUMERI_ERR_FINGER_COUNT = -1009,
  CLUMERI_ERR_ENROL_TYPE = -1010,
  CLUMERI_ERR_TEMPLATE_BUFFER = -1011,
  CLUMERI_ERR_FAR = -1012,
  CLUMERI_ERR_RECORD_COUNT = -1013,
  /* open, close, delete, capture, verification or matching called from the callback */
  CLUMERI_ERR_IN_CALLBACK = -1014,
  /* an exception below the function, one code a function */
  CLUMERI_EXC_NEW = -5000,
  CLUMERI_EXC_INIT_NAMES = -5001,
  CLUMERI_EXC_GET_NAMES = -5002,
  CLUMERI_EXC_OPEN = -5003,
  CLUMERI_EXC_CLOSE = -5004,
  CLUMERI_EXC_DELETE = -5005,
  CLUMERI_EXC_CAPTURE = -5006,
  CLUMERI_EXC_CANCEL = -5007,
  CLUMERI_EXC_VERIFY = -5008,
  CLUMERI_EXC_VERIFY_MATCH = -5009,
  CLUMERI_EXC_DESCRIPTORS = -5010
};

/* The score a match gives when the sensor reports no scores. */
enum { CLUMERI_SCORE_NOT_REPORTED = 9999 };

/* The sensor callback: (null context, message kind, copy of the message's value, valid during
 * the call); it runs on the caller's thread inside CLUMERI_Capture and CLUMERI_Verify, once for
 * each asynchronous message the sensor sends. Kinds: 1 placement guidance (one byte), 2 live
 * image (12-byte image header, then the pixels), 4 enrolment progress (four bytes), 8 last
 * image (as 2), 64 and 128 one byte each. The result is ignored. */
typedef int32_t (*T_CLUMERI_CALLBACK)(void* context, int32_t command, void* data);

CLUMERI_EXPORT int32_t new_CLUMERI_device_class(void);
CLUMERI_EXPORT int32_t delete_CLUMERI_device_class(void);
CLUMERI_EXPORT int32_t CLUMERI_InitUsbDevicesNameEnum(uint32_t* count);
/* length: in, the buffer's size; out, the characters written. */
CLUMERI_EXPORT int32_t CLUMERI_GetUSBDeviceNames(int32_t* length, char* buffer);
CLUMERI_EXPORT int32_t CLUMERI_OpenDevice(const char* name, int32_t timeout);
CLUMERI_EXPORT int32_t CLUMERI_CloseDevice(void);
/* Each text is copied up to its end or length bytes, with a zero byte when there is room. */
CLUMERI_EXPORT int32_t CLUMERI_GetDeviceDescriptors(char* product, char* sensor, char* software, uint32_t length);
/* Records of fingerCount x (maxTemplateSize + 5) bytes go into buffer, one slot a finger. */
CLUMERI_EXPORT int32_t CLUMERI_Capture(uint16_t timeout, int8_t fingerCount, int8_t enrolType, uint8_t maxTemplateSize,
                                       uint8_t* buffer, int8_t callbackCommand, T_CLUMERI_CALLBACK callback,
                                       uint8_t latentDetection, uint8_t coderChoice);
/* 0 no match; the score (at least 1) on a match; else a failure code. */
CLUMERI_EXPORT int32_t CLUMERI_Verify(uint16_t timeout, uint8_t farLevel, uint8_t recordCount, const uint8_t* records,
                                      int8_t callbackCommand, T_CLUMERI_CALLBACK callback, uint8_t coderChoice,
                                      int32_t* matchedIndex);
CLUMERI_EXPORT int32_t CLUMERI_VerifyMatch(uint8_t farLevel, const uint8_t* probe, uint8_t recordCount,
                                           const uint8_t* records);
/* The largest template CLUMERI_TemplateList_Add takes; a longer one is refused with -5 (the
 * caller's bytes cannot be checked, only the length it states). */
#define CLUMERI_MAX_ADDED_TEMPLATE 65535u
/* The index the library's template list gave the template, or a failure code. */
CLUMERI_EXPORT int32_t CLUMERI_TemplateList_Add(uint32_t length, const uint8_t* bytes, int32_t append,
                                                int32_t templateType);
CLUMERI_EXPORT int32_t CLUMERI_CancelLiveAcquisition(void);
/* 1 when the code has a text of its own, 0 for "Unknown return code". */
CLUMERI_EXPORT uint8_t CLUMERI_GetErrorMessage(int32_t code, uint32_t length, char* buffer);
CLUMERI_EXPORT int32_t CLUMERI_GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
