#pragma once
// The SDK's status codes (0 success, -1 to -58 failures) from whatever went wrong below: a link or
// transport code of the command library, the status byte at the head of the sensor's reply, or
// the sensor's embedded error.

#include <cstdint>

#include "sensor_kit/commands/KPT100.h"

namespace lumeri_sdk {

// The SDK's codes; the texts beside them are those the flat interface shows.
enum SdkStatus : int32_t {
  kSdkOk = 0,                     // "Success / No Error"
  kSdkDeviceError = -1,           // "Biometrics device performed an internal error"
  kSdkProtocol = -2,              // "Communication protocol error"
  kSdkCannotConnect = -3,         // "Can not connect biometrics device"
  kSdkCloseFailed = -4,           // "Error while closing communication port"
  kSdkInvalidParameter = -5,      // "Invalid parameter"
  kSdkNoMemory = -6,              // "Not enough memory (in the PC)"
  kSdkKptMemory = -7,             // "Not enough memory (in the KPT)"
  kSdkNoMatch = -8,               // "Authentication or Identification failed"
  kSdkUnknownStatus = -9,         // "KPT returned an unknown status error"
  kSdkDatabaseFull = -10,         // "The database is full"
  kSdkDatabaseEmpty = -11,        // "The database is empty"
  kSdkAlreadyEnrolled = -12,      // "User has already been enrolled"
  kSdkNoSuchBase = -13,           // "The specified base doesn't exist"
  kSdkBaseExists = -14,           // "The specified base already exist"
  kSdkDatabaseUnbound = -16,      // "Database object has been instantiated without C_LUMERI_Device::GetDatabase"
  kSdkInvalidTemplate = -17,      // "The template is not valid"
  kSdkNotImplemented = -18,       // "Command not yet implemented in this release"
  kSdkNoResponse = -19,           // "No response after defined time"
  kSdkNoTemplates = -20,          // "No templates have been registered (using C_LUMERI_TemplateList::putTemplate)"
  kSdkNoSuchField = -21,          // "Field does not exist"
  kSdkCorrupted = -22,            // "Class has been corrupted"
  kSdkAborted = -26,              // "Command has been aborted"
  kSdkInvalidPkFormat = -27,      // "Invalid PK format"
  kSdkSameFinger = -28,           // "User presented the same finger twice"
  kSdkFieldTooLong = -29,         // "The value of the additional field is more than 128"
  kSdkInvalidUserId = -30,        // "UserID not valid: record identifier does not exist in the DB or already exists"
  kSdkInvalidUserData = -31,      // "The user data is not valid"
  kSdkFieldNameTooLong = -32,     // "Additional field name length is more than LUMERI_FIELD_NAME_LEN"
  kSdkUserNotFound = -33,         // "User is not found"
  kSdkNotOpen = -34,              // "Serial COM has not been opened"
  kSdkAlreadyPresent = -35,       // "This element is already present in the list"
  kSdkCallbackFailed = -37,       // "The communication callback function returns errors between -10000 and -10499"
  kSdkBadCompression = -38,       // "The Compression is not valid"
  kSdkSecurity = -39,             // "Security error"
  kSdkNoCertificate = -40,        // "The KPT does not have the certificate necessary to verify the signature"
  kSdkDestroyed = -41,            // "The class has been destroyed"
  kSdkNotPlugged = -42,           // "The specified USB device is not plugged in"
  kSdkBadCertificate = -43,       // "The certificate is not valid"
  kSdkCertificateIdentity = -44,  // "The certificate identity is not the same as the X984 certificate identity"
  kSdkIdentitySize = -45,         // "The X984 certificate identity size is different to 20 octets (SHA_1 size)"
  kSdkFalseFinger = -46,          // "False finger detected"
  kSdkMoistFinger = -47,          // "The finger is too moist or the scanner is wet"
  kSdkServerMissing = -48,        // the USB server does not run (no text)
  kSdkStatusBC = -57,             // sensor status 0xBC (no text)
  kSdkStatusBB = -58,             // sensor status 0xBB (no text)
};

// Guard words of every SDK object, around the pointer to its private block.
inline constexpr int32_t kGuardBefore = 85;
inline constexpr int32_t kGuardAfter = 170;

// -22 when a guard is broken, -41 when the block is gone, else 0.
inline int32_t CheckGuards(int32_t before, const void* block, int32_t after) {
  if (before != kGuardBefore || after != kGuardAfter) return kSdkCorrupted;
  return block == nullptr ? kSdkDestroyed : kSdkOk;
}

// The most recent nonzero raw error ConvertError saw (0 until one is seen); the last writer wins.
extern int32_t g_i_InternalError;

// The SDK code for a status byte, stored back into result; status 0 and 1 leave it unchanged.
int32_t ConvertIlvStatus(int32_t* result, uint8_t status);
// Folds a command's result, the reply's status byte and its embedded error into one SDK code,
// stored back into result; link (may be null) gives the link's last embedded error.
int32_t ConvertError(KptLinkContext* link, int32_t* result, uint8_t status, int32_t embeddedError);
// The SDK code of a link that could not be opened: -48 when the USB server is missing (-422),
// else -3.
int32_t OpenFailure(int32_t raw);

}  // namespace lumeri_sdk
