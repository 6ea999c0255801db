#pragma once
// The exported functions of libzlqQRMmain.so: identity verification by ID number or by
// fingerprints, and the retrieval of earlier results, through the identity-verification service.
//
// Records are fixed-width blocks of 8-bit text owned by the caller; the layouts are in
// QRMRecords.h. Input text fields end at their width or at the first NUL byte; number fields hold
// plain decimal text with an optional "-" that fits 32 bits. Output records are zeroed whole,
// then texts are copied without terminator (cut to the field) and numbers written as decimal
// text (cut to the field).
//
// Portraits. A reply's portrait of two bytes or more is kept by the library under a 32-bit handle
// (never 0), and the record's four-byte portrait field (little-endian) holds that handle, not an
// address; its length field holds the byte count. The receiver copies the portrait out with
// QRMCopyPortrait and must release it with QRMReleasePortrait: the library keeps it until then.
// An empty or one-byte portrait gives handle 0 and the length "0" or "1".
//
// Results: 0 or the service's ResponseCode on success, a negative code otherwise:
//   -1      the service answered without a reply object (verification functions)
//   -2      a number field, WSQ length or image that cannot be used, or any other failure while
//           the request is prepared or the answer written
//   -3      the data module holds no service proxy
//   -6      QRMVerificationByQVReference: QV reference, application code or search origin is
//           not a number
//   -1000   the service call failed (no proxy, connection, time-out, fault, unreadable answer)
//   -91999  a result query failed (an unreachable service included)
// The service's address and port are read once, when the first function needs them; after a
// change of the settings file QRMReloadServiceEndpoint reads them again. A call that runs
// meanwhile (on another thread, or from the caller's messages pumped during a call) goes on to
// the endpoint it started with.
//
// QRMLastFailure tells why the calling thread's last call of the five service functions failed:
// a negative result above with a text, the code -1 for a service that sent no reply object
// (also where the result queries return 0), 0 when nothing failed. A service's own
// ResponseCode, negative or not, is no failure.
// No exception leaves these functions. They run on the caller's thread.

#include <stdint.h>

#define QRM_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// input: 250 bytes; output: 290 bytes, or null (the service is asked all the same).
QRM_EXPORT int IDNumberValidation(const char* input, char* output);

// input: 304 bytes; output: 294 bytes; the two WSQ images hold at least the byte lengths that
// the input gives for them (an image of length "0" is not read and may be null). The images go
// into the request in memory only: no file is written.
QRM_EXPORT int QRMVerification(const char* input, char* output, const unsigned char* wsqImage1,
                               const unsigned char* wsqImage2);

// input: 304 bytes; output: 394 bytes.
QRM_EXPORT int QRMVerificationByQVReference(const char* input, char* output);

// idNumber: NUL-terminated, of which at most 13 characters are sent; output: 294 bytes.
// Result 0 whether or not the service had an answer (no answer leaves the record all zero).
QRM_EXPORT int QRMResultByQVReference(int32_t qvReference, const char* idNumber, char* output);
QRM_EXPORT int QRMResultByQRMReference(int32_t qrmReference, const char* idNumber, char* output);

// Copies at most bufferLength bytes of the portrait `handle` into buffer and returns the
// portrait's whole length (larger than bufferLength when the buffer was too short); -2 for an
// unknown or released handle, a negative bufferLength, or a null buffer with a positive length.
QRM_EXPORT int QRMCopyPortrait(uint32_t handle, unsigned char* buffer, int bufferLength);

// Frees the portrait `handle`; 0, or -2 when the handle is unknown or released already.
QRM_EXPORT int QRMReleasePortrait(uint32_t handle);

// The failure of this thread's last service call: its code, and in `text` (NUL-terminated, cut
// to `length` bytes with the terminator) why; `text` may be null.
QRM_EXPORT int QRMLastFailure(char* text, int length);

// Reads the service's address and port from the settings file again; a new endpoint gets a new
// proxy, and calls already running keep theirs. 0, or -2 when the settings could not be read.
QRM_EXPORT int QRMReloadServiceEndpoint(void);

// Holds `value` for the settings key `key` ("QRMAddress", "QRMPort", "QRM Show Progress") in
// place of the settings file's, for a value the caller set that the file could not store; a null
// value lets the file's count again. An address or port takes effect at QRMReloadServiceEndpoint.
// 0, or -2 for a null key.
QRM_EXPORT int QRMHoldSetting(const char* key, const char* value);

#ifdef __cplusplus
}
#endif

// Record sizes, for the callers.
#define QRM_IDNUMBERVALIDATION_INPUT_SIZE 250
#define QRM_IDNUMBERVALIDATION_OUTPUT_SIZE 290
#define QRM_VERIFICATION_INPUT_SIZE 304
#define QRM_VERIFICATION_OUTPUT_SIZE 294
#define QRM_VERIFICATIONBYQVREFERENCE_INPUT_SIZE 304
#define QRM_VERIFICATIONBYQVREFERENCE_OUTPUT_SIZE 394
#define QRM_RESULT_OUTPUT_SIZE 294
