/* The exported functions of libQVIntegrationDLL.so, as the calling application binds them: plain
 * 32-bit integers, pointers and 8-bit texts, called from one thread of the caller. Every framed
 * function returns 0 or a negative code whose text QVGetLastMessage hands out. */
#ifndef QVINTEGRATIONDLL_H
#define QVINTEGRATIONDLL_H

#include <stdint.h>

#define QVI_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The library entry: 1 for every reason; loading starts nothing. */
QVI_EXPORT int32_t DllEntryPoint(void* instance, uint32_t reason, void* reserved);

/* Lifecycle. */
QVI_EXPORT int32_t QVGetVersion(void);
/* text points to a buffer of 100 bytes: cleared, then at most 99 characters. */
QVI_EXPORT int32_t QVGetLastMessage(int32_t* code, char* text);
QVI_EXPORT int32_t QVCreateInterface(void);
QVI_EXPORT int32_t QVDestroyInterface(void);
QVI_EXPORT int32_t QVDestroyAllocatedMemory(uint8_t** block);

/* Host connection, packet size, display flags, search service. */
QVI_EXPORT int32_t QVSetSearchService(int32_t number);
QVI_EXPORT int32_t QVGetSearchService(int32_t* number);
/* A port of fewer than 4 characters, not a number or outside 1..65535, or a text holding CR or
 * LF, is refused (-61100 "Possible incorrect IP or Port provided") and neither text is stored.
 * The host connection takes the texts given. */
QVI_EXPORT int32_t QVSetConnectionDetails(const char* hostAddress, const char* hostPort);
/* The address and port the interface uses (read at its creation or set since), whatever the
 * settings file holds by now. The texts are copied without a terminating zero into zeroed caller
 * buffers, each at most QVI_CONNECTION_TEXT_MAX characters. */
QVI_EXPORT int32_t QVGetConnectionDetails(char* hostAddress, char* hostPort);
QVI_EXPORT int32_t QVSetDemoModeOn(void);
QVI_EXPORT int32_t QVSetDemoModeOff(void);
QVI_EXPORT int32_t QVSetDisplayQualityScoreOn(void);
QVI_EXPORT int32_t QVSetDisplayQualityScoreOff(void);
QVI_EXPORT int32_t QVSetTransPackageSize(int32_t size);
QVI_EXPORT int32_t QVGetTransPackageSize(void);

/* Operators: the sign-on shows the sign-on form modally (the identifier is cut to 20 characters
 * and upper-cased; a locked one needs at least 5 and starts the sign-on by itself); the third
 * argument is not used. The form's Cancel ends a host request that waits for its reply at once
 * (-60399 "User sign-on canceled"). The supervisor override and the additional data flags keep
 * the low byte of their argument. */
QVI_EXPORT int32_t QVUserSignOn(const char* userId, uint8_t allowEdit, int32_t unused);
QVI_EXPORT int32_t QVSignOffCurrentUser(void);
QVI_EXPORT int32_t QVClearSignedOnUserList(void);
QVI_EXPORT int32_t QVSetSupervisorOverride(int32_t value);
QVI_EXPORT int32_t QVSetAdditionalDataFlags(int32_t value);

/* Capture devices: 0 single-finger sensor, 1 Identix scanner, 2 slap scanner through the
 * enrolment bridge, 3 slap scanner driven directly; only the low 16 bits of the argument count.
 * The firmware version is the single-finger sensor's, whatever device is selected: a new block
 * of *length bytes without a terminating zero, freed with QVDestroyAllocatedMemory (a block that
 * *version held is released first). */
QVI_EXPORT int32_t QVSetFingerCaptureDevice(int32_t device);
QVI_EXPORT int32_t QVCalibrateIdentixScanner(void);
QVI_EXPORT int32_t QVGetDeviceFirmwareVersion(uint8_t** version, int32_t* length);

/* Interface switches. */
QVI_EXPORT int32_t QVSetAsMaster(int32_t isMaster, int32_t rotateImages180, int32_t imageRetrievalAllowed,
                                 int32_t acceptPackagesWithoutFingers);
QVI_EXPORT int32_t QVUserInterfaceSwitch(int32_t value);
QVI_EXPORT int32_t QVIsTwainRegistered(void);

/* Identity verification through the verification service. The nine leading arguments of the
 * requests: user identifier (at least 5 characters, the first 20 sent), integrator key, user
 * machine reference, ID number, two unused, application code, user reference, QV reference.
 * Answers are fixed-width records of 8-bit text; each portrait variant also copies the person's
 * portrait into a caller buffer of QVI_PORTRAIT_BUFFER_SIZE bytes. The portrait field of an answer
 * record handed over as the client gave it reads 0: the portrait reaches the caller only through
 * a portrait variant. */
QVI_EXPORT int32_t QVIDVerification(const char* userIdentifier, int32_t integratorKey, const char* userMachineReference,
                                    const char* idNumber, int32_t unused5, int32_t unused6, int32_t applicationCode,
                                    const char* userReference, int32_t qvReference, char* answer290);
QVI_EXPORT int32_t QVFingerprintVerification(const char* userIdentifier, int32_t integratorKey,
                                             const char* userMachineReference, const char* idNumber, int32_t unused5,
                                             int32_t unused6, int32_t applicationCode, const char* userReference,
                                             int32_t qvReference, const uint8_t* wsqImage1, int32_t fingerNumber1,
                                             int32_t byteCount1, const uint8_t* wsqImage2, int32_t fingerNumber2,
                                             int32_t byteCount2, char* answer294);
QVI_EXPORT int32_t DN_QVFingerprintVerification(const char* userIdentifier, int32_t integratorKey,
                                                const char* userMachineReference, const char* idNumber, int32_t unused5,
                                                int32_t unused6, int32_t applicationCode, const char* userReference,
                                                int32_t qvReference, const uint8_t* wsqImage1, int32_t fingerNumber1,
                                                int32_t byteCount1, const uint8_t* wsqImage2, int32_t fingerNumber2,
                                                int32_t byteCount2, char* answer294, uint8_t* portrait);
QVI_EXPORT int32_t QVFingerprintVerificationByReference(const char* userIdentifier, int32_t integratorKey,
                                                        const char* userMachineReference, const char* idNumber,
                                                        int32_t unused5, int32_t unused6, int32_t applicationCode,
                                                        const char* userReference, int32_t qvReference,
                                                        char* answer394);
QVI_EXPORT int32_t DN_QVFingerprintVerificationByReference(const char* userIdentifier, int32_t integratorKey,
                                                           const char* userMachineReference, const char* idNumber,
                                                           int32_t unused5, int32_t unused6, int32_t applicationCode,
                                                           const char* userReference, int32_t qvReference,
                                                           char* answer340, uint8_t* portrait);
/* A null ID number is refused before the service is asked (-61001 "One or more parameter is
 * empty or NULL"). */
QVI_EXPORT int32_t QVVerificationResultByAfisReference(int32_t qvReference, const char* idNumber, char* answer294);
/* A null portrait buffer (-80101 "Portrait output parameter is NULL"), then a null ID number, are
 * refused before the service is asked. */
QVI_EXPORT int32_t DN_QVVerificationResultByAfisReference(int32_t qvReference, const char* idNumber, char* answer290,
                                                          uint8_t* portrait);
/* The thumbs and the ID number of an offline package; arguments 4 to 7 and 9 are not used. */
QVI_EXPORT int32_t QVFingerprintVerificationFromPackage(const char* userIdentifier, int32_t integratorKey,
                                                        const char* userMachineReference, const char* unused4,
                                                        int32_t unused5, int32_t unused6, int32_t unused7,
                                                        const char* userReference, int32_t unused9,
                                                        const uint8_t* package, int32_t packageLength, char* answer294);
QVI_EXPORT int32_t DN_QVFingerprintVerificationFromPackage(const char* userIdentifier, int32_t integratorKey,
                                                           const char* userMachineReference, const char* unused4,
                                                           int32_t unused5, int32_t unused6, int32_t unused7,
                                                           const char* userReference, int32_t unused9,
                                                           const uint8_t* package, int32_t packageLength,
                                                           char* answer290, uint8_t* portrait);

/* The verification service's settings, which the verification client reads. */
QVI_EXPORT int32_t QVSetVerificationShowProgress(int32_t value);
QVI_EXPORT int32_t QVGetVerificationShowProgress(void);
/* A text holding CR or LF is refused as by QVSetConnectionDetails. The verification client is
 * handed the texts given. */
QVI_EXPORT int32_t QVSetVerificationConnectionDetails(const char* address, const char* port);
/* As QVGetConnectionDetails: the endpoint the verifications use. */
QVI_EXPORT int32_t QVGetVerificationConnectionDetails(char* address, char* port);

#define QVI_PORTRAIT_BUFFER_SIZE 1000000
/* Host exchanges of offline packages. The transmission writes the request reference, the upload
 * version and the integrator key into the caller's package header and returns the host's
 * request reference. Both calls await the host's echoes for the "Communication timeout" and its
 * reply for 5 minutes. */
QVI_EXPORT int32_t QVTransmitOfflineDataPackage(uint32_t requestReference, uint32_t integratorKey, uint8_t* package,
                                                uint32_t length);
/* 0, 2 to 6 (the match result; 0 also while no result is ready) or a negative code. */
QVI_EXPORT int32_t QVRequestResult(uint8_t showProgress, const char* applicantIdentifier,
                                   uint32_t hostRequestReference);

/* Re-submission with new applicant data (the 588-byte applicant record): a package as the capture
 * made it, or a rebuilt package in the name of a virtual user. The caller's package is not
 * changed; the result is the host's request reference. The plain export takes the search types
 * a capture takes, the extended one those of a virtual user. */
QVI_EXPORT int32_t QVUpdateAndTransmitOfflineDataPackagePS(uint32_t requestReference, uint32_t integratorKey,
                                                           int32_t unused, const uint8_t* package, uint32_t length,
                                                           int16_t identifierType, uint16_t gender,
                                                           uint16_t populationGroup, uint16_t searchType,
                                                           const uint8_t* applicantRecord, uint8_t previousCharges,
                                                           uint32_t premiumService, uint32_t qrmSearchType);
QVI_EXPORT int32_t QVUpdateAndTransmitExtOfflineDataPackagePS(const char* virtualUserID, uint32_t requestReference,
                                                              uint32_t integratorKey, int32_t unused,
                                                              const uint8_t* package, uint32_t length,
                                                              int16_t identifierType, uint16_t gender,
                                                              uint16_t populationGroup, uint16_t searchType,
                                                              const uint8_t* applicantRecord, uint8_t previousCharges,
                                                              uint32_t premiumService, uint32_t qrmSearchType);

/* User profile packages. The downloaded package is freed with QVDestroyAllocatedMemory; the
 * details records are 60 and 81 bytes. */
#define QVI_OPERATOR_DETAILS_SIZE 60
#define QVI_OPERATOR_DETAILS_EX_SIZE 81
QVI_EXPORT int32_t QVDownloadUserProfilePackage(const char* userID, uint8_t** package, int32_t* size,
                                                uint8_t showProgress);
QVI_EXPORT int32_t QVLoadUserProfilePackage(const uint8_t* package, int32_t length);
QVI_EXPORT int32_t QVRetrieveUserProfilePackageStaticData(const uint8_t* package, int32_t length, uint8_t* details);
QVI_EXPORT int32_t QVRetrieveUserProfilePackageStaticDataEx(const uint8_t* package, int32_t length, uint8_t* detailsEx);

/* Offline capture for the signed-on operator userID: the applicant record of 588 bytes checked,
 * the fingers captured on the selected device, the operator verified again. The result is the
 * package length; *package receives a new block (freed with QVDestroyAllocatedMemory) and must be
 * null or hold a block this library handed out, which is released. The verification-only
 * capture takes the first 13 characters of idNumber and captures the thumbs. */
QVI_EXPORT int32_t QVOfflineCapturePS(const char* userID, int32_t integratorKey, int16_t identifierType,
                                      uint16_t gender, uint16_t populationGroup, uint16_t searchType,
                                      const uint8_t* applicantRecord, uint8_t** package, uint8_t previousCharges,
                                      uint32_t searchService);
QVI_EXPORT int32_t QVOfflineCaptureVerification(const char* userID, int32_t integratorKey, int32_t unused3,
                                                int32_t unused4, const char* idNumber, uint8_t** package);

/* Offline data packages: validation, static data and finger images. A package is the caller's
 * buffer of `length` bytes as a capture export handed it out. */
#define QVI_OFFLINE_STATIC_DATA_SIZE 620
#define QVI_OFFLINE_STATIC_DATA_EX_SIZE 887
#define QVI_PACKAGE_FINGERS 10
QVI_EXPORT int32_t QVValidateOfflineDataPackage(const uint8_t* package, int32_t length);
/* The four values: ID type, gender, population group, search type; staticData receives 620 bytes. */
QVI_EXPORT int32_t QVRetrieveOfflineStaticData(const uint8_t* package, int32_t length, uint16_t* idType,
                                               uint16_t* gender, uint16_t* populationGroup, uint16_t* searchType,
                                               uint8_t* staticData);
/* staticDataEx receives 887 bytes. */
QVI_EXPORT int32_t QVRetrieveOfflineStaticDataEx(const uint8_t* package, int32_t length, uint16_t* idType,
                                                 uint16_t* gender, uint16_t* populationGroup, uint16_t* searchType,
                                                 uint8_t* staticDataEx);
/* Each array, when not null, receives 10 pointers into the library's package image slots: finger
 * number, quality, image length and the image record of each slot (null for an empty slot). They
 * stay valid until the next call of these image exports or QVDestroyInterface; never freed by the
 * caller. */
QVI_EXPORT int32_t QVRetrieveOfflineImageData(const uint8_t* package, int32_t length, uint16_t** fingerNumbers,
                                              uint16_t** qualities, uint16_t** imageLengths, uint8_t** images);
/* staticData receives 620 bytes; the two arrays of 10 entries receive the fingers with a number
 * and a quality above 0, packed from entry 0. */
QVI_EXPORT int32_t QVRetrieveOfflineStaticDataAndFingerQuality(const uint8_t* package, int32_t length,
                                                               uint8_t* staticData, uint16_t* fingerNumbers,
                                                               uint16_t* qualities);
/* The five arrays of 10 entries receive each decoded finger, packed from entry 0: number, width,
 * height, size and a new block (raw pixels, a bitmap file or the bare WSQ data) that the caller
 * frees with QVDestroyAllocatedMemory. A block pointer must be null or hold a block handed out by
 * this library: it is released before it is replaced. */
QVI_EXPORT int32_t QVRetrieveOfflineStaticDataAndImageDataRAW(const uint8_t* package, int32_t length, uint16_t* idType,
                                                              uint16_t* gender, uint16_t* populationGroup,
                                                              uint16_t* searchType, uint8_t* staticData,
                                                              uint16_t* fingerNumbers, uint16_t* widths,
                                                              uint16_t* heights, int32_t* sizes, uint8_t** blocks);
QVI_EXPORT int32_t QVRetrieveOfflineStaticDataAndImageDataBMP(const uint8_t* package, int32_t length, uint16_t* idType,
                                                              uint16_t* gender, uint16_t* populationGroup,
                                                              uint16_t* searchType, uint8_t* staticData,
                                                              uint16_t* fingerNumbers, uint16_t* widths,
                                                              uint16_t* heights, int32_t* sizes, uint8_t** blocks);
QVI_EXPORT int32_t QVRetrieveOfflineStaticDataAndImageDataWSQ(const uint8_t* package, int32_t length, uint16_t* idType,
                                                              uint16_t* gender, uint16_t* populationGroup,
                                                              uint16_t* searchType, uint8_t* staticData,
                                                              uint16_t* fingerNumbers, uint16_t* widths,
                                                              uint16_t* heights, int32_t* sizes, uint8_t** blocks);

/* Shows the fingers of an offline data package on the display form and returns the button that
 * closed it: 1 quality passed, 2 quality failed, 0 Cancel, or a negative code. A button mode of 0
 * hides the button, 1 shows it disabled, 2 or more shows it enabled; when neither pass nor fail
 * can be pressed, Cancel is shown and enabled. */
QVI_EXPORT int32_t QVDisplayOfflineFingerData(const uint8_t* package, int32_t length);
QVI_EXPORT int32_t QVDisplayOfflineFingerDataEx(const uint8_t* package, int32_t length, uint16_t passMode,
                                                uint16_t failMode, uint16_t exitMode);

#define QVI_LAST_MESSAGE_SIZE 100
#define QVI_CONNECTION_TEXT_MAX 255

#ifdef __cplusplus
}
#endif

#endif
