#pragma once
// Result codes and texts of the host exchanges: transmission and re-submission of offline
// packages, the match result request, the operator downloads and the user profile packages.

#include <cstdint>

namespace qvi {

enum HostExchangeCode : int32_t {
  // The data module's operator downloads.
  kDownloadAborted = -60371,
  kDownloadCountMismatch = -60372,
  // The match result request.
  kResultException = -60600,
  kResultIdentifierNull = -60601,
  kResultIdentifierShort = -60602,
  kResultReferenceMissing = -60603,
  kResultEventMissing = -60604,
  // Transmission and re-submission.
  kPackageRefused = -61001,
  kRebuiltPackage = -61002,
  kNotRebuiltPackage = -61003,
  kVirtualSearchTypeInvalid = -61011,
  kPremiumServiceOutOfRange = -60621,
  // The user profile package exports and the package check.
  kProfileException = -60300,
  kProfileParameterNull = -69001,
  kProfileSizeParameterNull = -69002,
  kProfileTooSmall = -90001,
  kProfileTooBig = -90002,
  kProfileFingerCountInvalid = -90003,
  kProfileSizeInvalid = -90004,
  kProfileFingerDataInvalid = -90005,
  // The package was changed outside the library, or made by another installation.
  kProfileIntegrityFailed = -90006,
};

// A host reply code r is reported as -(kReplyCodeBase + r), except by the result request.
inline constexpr int32_t kReplyCodeBase = 10000;

// The data module's operator downloads.
inline constexpr const char* kTextExceptionOccurred = "An exception occurred: ";
inline constexpr const char* kTextProfileCommunicationError =
    "A communication error occured during user profile download";
inline constexpr const char* kTextProfileDownloadFailed = "User profile package download failed: ";
inline constexpr const char* kTextDataCommunicationError = "A communication error occured during data download";
inline constexpr const char* kTextFingerCountMismatch =
    "The number of fingers downloaded does not correspond with the number of fingers available";
inline constexpr const char* kTextRequestingProfile = "Requesting user profile...";
inline constexpr const char* kTextRequestingMinutiae = "Requesting user minutiae...";
inline constexpr const char* kTextStoringUser = "Storing user information...";

// The match result request.
inline constexpr const char* kTextResultIdentifierNull = "Identifier pointer NULL";
inline constexpr const char* kTextResultIdentifierShort = "Identifier should be at least 4 digits";
inline constexpr const char* kTextResultReferenceMissing = "Host identifier should have a value";
inline constexpr const char* kTextConnectFailed = "Failed to connect to the server";
inline constexpr const char* kTextResultRequestPrefix = "Result request:  ";
inline constexpr const char* kTextResultInvalidType = "Result request:  Invalid result type received";

// Transmission and re-submission.
inline constexpr const char* kTextRebuiltPackage =
    "This package is a rebuilt package and can be submitted with a virtual user.";
inline constexpr const char* kTextNotRebuiltPackage =
    "This package is not a rebuilt package and can not be submitted with a virtual user.";
inline constexpr const char* kTextQRMOnlyPackage =
    "This package is a QRM ONLY package an cannot be submitted as a CRIM search.";
inline constexpr const char* kTextTransmitPackageNull = "Data package parameter empty or NULL";
inline constexpr const char* kTextTransmitFailedPrefix = "Transmit of offline package failed: ";
inline constexpr const char* kTextTransmitNoConnection =
    "Transmit of offline package failed: Connection could not be opened";
inline constexpr const char* kTextTransmitException = "Exception occurred with QVTransmitOfflineDataPackage";
inline constexpr const char* kTextResubmitException = "Exception occurred with QVUpdateAndTransmitOfflineDataPackage";
inline constexpr const char* kTextQRMSearchTypeUnsupported = "QRM search type not supported.";
inline constexpr const char* kTextPremiumServiceOutOfRange = "Premium service flag not between 0 and 2";
inline constexpr const char* kTextVirtualSearchTypeInvalid = "Invalid Search Type";
inline constexpr const char* kTextThumbsMissing =
    "The package does not contain thumbs which are a requirement for Fingerprint searches.";
inline constexpr const char* kTextBuildFailedPrefix = "Failed to build offline package: ";

// The user profile package exports and the package check.
inline constexpr const char* kTextProfilePackageNull = "Parameter UserPackage is invalid or NULL";
inline constexpr const char* kTextProfileSizeNull = "Parameter o_pi_UserPackageSize is invalid or NULL";
inline constexpr const char* kTextProfileInputNull = "Parameter i_puc_UserProfilePackage is invalid or NULL";
inline constexpr const char* kTextProfileUserIDNull = "Parameter i_pc_UserID is invalid or NULL";
inline constexpr const char* kTextProfileRecordNull = "Parameter o_pS_OperatorDetails is invalid or NULL";
inline constexpr const char* kTextProfileTooSmall = "Package size too small";
inline constexpr const char* kTextProfileTooBig = "Package size too big";
inline constexpr const char* kTextProfileFingerCountInvalid = "Invalid number of fingers available";
inline constexpr const char* kTextProfileSizeInvalid = "Invalid package size";
inline constexpr const char* kTextProfileFingerDataInvalid = "Invalid finger data";
inline constexpr const char* kTextProfileIntegrityFailed =
    "Package integrity check failed: the package was changed or made by another installation";

}  // namespace qvi
