/* The Identix capture library libtpapi.so: slap scanners behind 29 TP_ entries, loaded by name
 * and bound entry by entry. This build simulates one scanner on a thread of its own; the TPSIM_
 * entries are its test control (devices present, answers, capabilities, acquisition scripts).
 * Results are 32-bit codes, 0 for success. */
#ifndef TPAPI_H
#define TPAPI_H

#include <stdint.h>

#define TPAPI_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the library. */
enum {
  TP_OK = 0,
  TP_NOT_INITIALIZED = 8001,
  TP_NO_RESOURCES = 8002,
  TP_DEVICE_NOT_FOUND = 8003,
  TP_TIMEOUT = 8005,
  TP_INVALID_PARAMETER = 8006, /* dpi, capture type, mode or video size */
  TP_WRONG_STATE = 8007,       /* already initialised, or not now */
  TP_NOT_CONNECTED = 9002
};

/* Statuses the preview callback receives. */
enum {
  TP_STATUS_LIVE_FRAME = 1,
  TP_STATUS_STARTED = 2,
  TP_STATUS_ABORTED = 3,
  TP_STATUS_QUALITY_FRAME = 4,
  TP_STATUS_FINAL_IMAGE = 5,
  TP_STATUS_REJECTED = 6,
  TP_STATUS_CANCELLED = 7,
  TP_STATUS_FAILED = 8,
  TP_STATUS_AWAITING_REVIEW = 9
};

/* TP_StartPreview flags. */
enum { TP_FLAG_RTQA = 0x2000, TP_FLAG_OPERATOR_REVIEW = 0x8000, TP_FLAG_AUTO_CAPTURE = 0x800000 };

/* TP_CaptureControl values. */
enum { TP_CONTROL_CANCEL = 0, TP_CONTROL_FORCE = 1, TP_CONTROL_ACCEPT = 2, TP_CONTROL_REJECT = 3 };

/* One device-list entry: the device's name, then at bytes 287 to 290 its 32-bit id, which
 * TP_OpenDevice takes again. */
enum { TP_DEVICE_ENTRY_SIZE = 291, TP_DEVICE_ENTRY_ID_OFFSET = 287 };
/* Device information: four texts of 8, 16, 16 and 12 bytes at offsets 0, 8, 24 and 40. */
enum { TP_DEVICE_INFO_SIZE = 52 };
/* User-interface element records; element 2 holds the three status LED colours (0 to 3) in its
 * first three 32-bit fields. */
enum { TP_DEVICE_UI_SIZE = 52, TP_UI_STATUS_LEDS = 2 };

typedef struct {
  int32_t width;
  int32_t height;
} TP_ImageSize;

/* Slap finger detection thresholds, one a finger position. */
typedef struct {
  int32_t threshold[4];
} TP_SlapThresholds;

/* Called on the scanner's thread: (reserved, status, pixels of 8-bit grey or null, width, height,
 * context). The pixels are valid during the call only. */
typedef int32_t (*TP_StatusCallback)(int32_t reserved, int32_t status, const uint8_t* pixels, int32_t width,
                                     int32_t height, int32_t context);

TPAPI_EXPORT int32_t TP_InitializeAPI(void);
TPAPI_EXPORT int32_t TP_TerminateAPI(void);
TPAPI_EXPORT int32_t TP_GetDeviceList(int32_t* count, uint8_t* entries);
TPAPI_EXPORT int32_t TP_OpenDevice(const uint8_t* entry, int32_t id, int32_t* handle);
TPAPI_EXPORT int32_t TP_CloseDevice(int32_t handle);
TPAPI_EXPORT int32_t TP_IsCaptureTypeSupported(int32_t handle, int32_t type, int32_t* flag);
TPAPI_EXPORT int32_t TP_IsAutoCaptureSupported(int32_t handle, int32_t type, int32_t* flag);
TPAPI_EXPORT int32_t TP_IsDeviceUISupported(int32_t handle, int32_t element, int32_t* flag);
TPAPI_EXPORT int32_t TP_GetMaxVideoSize(int32_t handle, int32_t type, uint16_t* width, uint16_t* height);
TPAPI_EXPORT int32_t TP_GetFinishedImageSize(int32_t handle, int32_t type, int32_t dpi, TP_ImageSize* size);
TPAPI_EXPORT int32_t TP_GetDeviceUI(int32_t handle, int32_t element, uint8_t* record);
TPAPI_EXPORT int32_t TP_SetDeviceUI(int32_t handle, int32_t element, const uint8_t* record);
TPAPI_EXPORT int32_t TP_StartPreview(int32_t handle, int32_t type, uint32_t flags, uint16_t width, uint16_t height,
                                     TP_StatusCallback callback, int32_t context);
TPAPI_EXPORT int32_t TP_CaptureControl(int32_t handle, int32_t control);
TPAPI_EXPORT int32_t TP_GetImageQA(int32_t handle, int32_t* quality);
TPAPI_EXPORT int32_t TP_DeviceConnected(int32_t handle);
TPAPI_EXPORT int32_t TP_GetDeviceInfo(int32_t handle, uint8_t* record);
TPAPI_EXPORT int32_t TP_ResetDevice(int32_t handle);
TPAPI_EXPORT int32_t TP_GetResolution(int32_t handle, int32_t type, int32_t* dpi);
TPAPI_EXPORT int32_t TP_SetResolution(int32_t handle, int32_t type, int32_t dpi);
TPAPI_EXPORT int32_t TP_GetSlapFngrThresholds(int32_t handle, TP_SlapThresholds* thresholds);
TPAPI_EXPORT int32_t TP_SetSlapFngrThresholds(int32_t handle, const TP_SlapThresholds* thresholds);
TPAPI_EXPORT int32_t TP_GetSlapAutoCapTimeouts(int32_t handle, int32_t* first, int32_t* second, int32_t* third);
TPAPI_EXPORT int32_t TP_SetSlapAutoCapTimeouts(int32_t handle, int32_t first, int32_t second, int32_t third);
TPAPI_EXPORT int32_t TP_GetSlapAutoCapPrimaryFngrs(int32_t handle, int32_t* count);
TPAPI_EXPORT int32_t TP_SetSlapAutoCapPrimaryFngrs(int32_t handle, int32_t count);
TPAPI_EXPORT int32_t TP_IsCalibrated(int32_t handle, int32_t type, int32_t* flag);
TPAPI_EXPORT int32_t TP_CalibrateScanner(int32_t handle, int32_t type);
TPAPI_EXPORT int32_t TP_IsCalibrationSupported(int32_t handle, int32_t type, int32_t* flag);

/* ---- Test control of the simulated scanner ---- */

/* Back to one scanner, not opened and the library not initialised, that supports every capture
 * type but 3, with auto capture and calibration, calibrated, with no forced answers and no
 * script. Ends a running preview. */
TPAPI_EXPORT void TPSIM_Reset(void);
/* Scanners that TP_GetDeviceList finds (0: none). */
TPAPI_EXPORT void TPSIM_SetDeviceCount(int32_t count);
/* The named TP_ entry answers `code` from now on without doing its work; 0 undoes it. */
TPAPI_EXPORT void TPSIM_SetEntryResult(const char* entry, int32_t code);

enum { TPSIM_CAPTURE_TYPE = 0, TPSIM_AUTO_CAPTURE = 1, TPSIM_CALIBRATION = 2, TPSIM_CALIBRATED = 3 };
/* Sets one capability flag of a library capture type (0 to 18). */
TPAPI_EXPORT void TPSIM_SetCapability(int32_t capability, int32_t type, int32_t flag);
/* Sizes of live frames and of final images (at 500 dpi; twice as large at 1000). */
TPAPI_EXPORT void TPSIM_SetFrameSizes(int32_t videoWidth, int32_t videoHeight, int32_t finalWidth, int32_t finalHeight);

/* One step of an acquisition script. `status` is a callback status, or TPSIM_WAIT_CONTROL: wait
 * for TP_CaptureControl (cancel ends with status 7, reject with status 6, force and accept go
 * on). A frame of `width` x `height` (0: the live or final size) is a generated slap when `fill`
 * is TPSIM_FILL_SLAP, no frame for TPSIM_FILL_NONE, else every pixel `fill`. */
enum { TPSIM_WAIT_CONTROL = -1, TPSIM_FILL_SLAP = -1, TPSIM_FILL_NONE = -2 };
typedef struct {
  int32_t status;
  int32_t width;
  int32_t height;
  int32_t fill;
} TPSIM_Step;
/* What the generated slaps of a script show: the hand `kind` drawn from `seed` (0: the step's
 * place in the preview, from 1), with only its `onlyFinger`-th finger from the left on the platen
 * when that is not 0, and its `faintFinger`-th finger barely touching when that is not 0.
 * Without one: a right hand, every finger. */
enum { TPSIM_RIGHT_FOUR = 0, TPSIM_LEFT_FOUR = 1, TPSIM_TWO_THUMBS = 2 };
typedef struct {
  int32_t kind;
  int32_t seed;
  int32_t onlyFinger;
  int32_t faintFinger;
} TPSIM_Hand;
/* The next preview plays these steps instead of its own; at most 64 are kept. Scripts queued
 * before are dropped. */
TPAPI_EXPORT void TPSIM_ScriptAcquisition(const TPSIM_Step* steps, int32_t count);
/* One more script, for the preview after those already queued, its slaps showing `hand` (or the
 * default hand when null). */
TPAPI_EXPORT void TPSIM_QueueAcquisition(const TPSIM_Step* steps, int32_t count, const TPSIM_Hand* hand);

/* What the library was last asked. */
typedef struct {
  int32_t previews; /* TP_StartPreview calls that started */
  int32_t type;
  uint32_t flags;
  int32_t videoWidth;
  int32_t videoHeight;
  int32_t controls; /* TP_CaptureControl calls */
  int32_t lastControl;
  int32_t primaryFingers;
  int32_t dpi;
  int32_t timeouts[3];
} TPSIM_Record;
TPAPI_EXPORT void TPSIM_GetRecord(TPSIM_Record* record);

#ifdef __cplusplus
}
#endif

#endif
