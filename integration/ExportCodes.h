/*
 * Gives the library's exports a shared vocabulary of int32_t result codes and message texts. The
 * enums are unscoped, so their names stand directly in namespace qvi, convert to int32_t without a
 * cast, and must be unique across all of them. The values are not unique: -61001 alone stands for
 * five different failures, so a code has to be read together with the export that returned it or
 * with its text. No table links a code to its text; whoever reports a failure sets both.
 */
#pragma once
// Result codes and texts of the integration library's exports, named once. A host reply code r
// is reported as -(10000 + r) with the host's reply text.

#include <cstdint>

namespace qvi {

// The codes need more than 16 bits: -60001 cut down to an int16_t would become 5535. Host replies
// share the number range, so a host code of 50001 would also be reported as -60001.
enum ExportCode : int32_t {
  kSuccess = 0,
  kInterfaceBusy = -60001,
  kInterfaceNotCreated = -60002,
  kCreateException = -60100,
  kCreateProgressFailed = -60102,
  kCreateDataModuleFailed = -60104,
  kCreateSignonFailed = -60105,
  kCreateSingleFingerQualityFailed = -60106,
  kCreateCaptureFingersFailed = -60107,
  // One code for two forms: only the text, kTextCreateMessageFailed or kTextCreateDisplayFailed,
  // tells which of them could not be made.
  kCreateMessageOrDisplayFailed = -60108,
  kCreateWsqNotLoaded = -60109,
  kCreateCleanupException = -61100,
  kDestroyException = -60200,
  kExportException = -60400,
  kSearchServiceSetException = -60700,
  kSearchServiceGetException = -60701,
  // Equal to kSearchServiceGetException, and to kInvalidShowProgress further down. C++ accepts
  // equal enumerators, but two of them cannot be case labels of the same switch.
  kInvalidPackageSize = -60701,
  kLastMessageFailed = -60900,
  kLastMessageNoText = -60901,
  kExceptionNoLastCode = -61000,
  kConnectionException = -61001,
  // The connection exports: a text with a line break, or a host port the settings would not take.
  kIncorrectConnectionDetails = -61100,
  // QVDestroyAllocatedMemory: a block the library did not hand out, or released already.
  kFreeFailed = -61001,
  kTwainNotRegistered = -61201,
  // What the data module's settings operations report when anything raised, and when the
  // connection details are refused.
  kDataModuleException = -999,
  kDataModuleRefused = -1,
};

// The identity-verification exports and the verification service's settings.
enum VerificationCode : int32_t {
  kVerificationPortraitBusy = -70001,
  kPackageVerificationBusy = -80001,
  kPackageVerificationNotCreated = -80002,
  // The same number as kPackageVerificationBusy, so the text is needed to tell a busy interface
  // from a null answer parameter.
  kPackageAnswerNull = -80001,
  kPortraitVariantAnswerNull = -80100,
  kPortraitBufferNull = -80101,
  kUserIdentifierInvalid = -60620,
  // The values from -61000 to -61003 have other meanings here than elsewhere in the header: -61000
  // is also kExceptionNoLastCode, and -61003 is also kInvalidCaptureDevice.
  kServiceNotReached = -61000,
  kPortraitBufferError = -61001,
  kVerificationRequestFailed = -61002,
  kServiceNoReply = -61003,
  kNoThumbImages = -61001,
  kInvalidShowProgress = -60701,
};

// The digits of the version text without its dots: 04.00.10 gives 4 * 10000 + 0 * 100 + 10 =
// 40010. The two constants are not derived from each other, so they must be changed together. A
// uint16_t ends at 65535, so 07.00.00 would no longer fit as 70000.
inline constexpr uint16_t kInterfaceVersionNumber = 40010;
inline constexpr const char* kInterfaceVersionText = "04.00.10";

// The texts are plain pointers to literals. Compare them by content, not with ==, and turn one
// side into a std::string before joining two of them with +.
inline constexpr const char* kTextNoMessage = "No message";
inline constexpr const char* kTextSuccess = "Success / No Error";
inline constexpr const char* kTextSettingHeld =
    "Set for this interface only: the settings file could not store the value";
inline constexpr const char* kTextInterfaceNotCreated = "Interface not created";
// A prefix text brings its own separator and trailing blank, so the detail is appended directly.
// Dropping the blank here would run the two together in the message.
inline constexpr const char* kTextCreateExceptionPrefix = "Exception occurred with CreateInterface: ";
inline constexpr const char* kTextCreateProgressFailed = "Failed to create frmProgress";
inline constexpr const char* kTextCreateDataModuleFailed = "Failed to create DataModule";
inline constexpr const char* kTextCreateSignonFailed = "Failed to create frmSignon";
inline constexpr const char* kTextCreateSingleFingerQualityFailed = "Failed to create frmSingleFingerQuality";
inline constexpr const char* kTextCreateCaptureFingersFailed = "Failed to create frmCaptureFingers";
inline constexpr const char* kTextCreateMessageFailed = "Failed to create frmMessage";
inline constexpr const char* kTextCreateDisplayFailed = "Failed to create frmDisplayCapturedData";
inline constexpr const char* kTextCreateWsqNotLoaded = "Failed to create DataModule: WSQ not loaded";
inline constexpr const char* kTextDestroyException = "Exception occurred with DestroyInterface";
inline constexpr const char* kTextExceptionWithPrefix = "Exception occurred with ";
inline constexpr const char* kTextException = "Exception occurred";
inline constexpr const char* kTextIncorrectConnectionDetails = "Possible incorrect IP or Port provided";
// As worded, both limits are excluded: 1001 is the smallest value allowed and 49999 the largest.
// The numbers are part of the literal, so a change of the limits has to be repeated here.
inline constexpr const char* kTextInvalidPackageSize = "Invalid value provided. Value > 1000 and < 50000 allowed";
inline constexpr const char* kTextFreeFailed = "Failed to free the allocated memory pointed to by the input parameter";
inline constexpr const char* kTextTwainNotRegistered = "Twain OCX not registered";

// The identity-verification exports and the verification service's settings.
inline constexpr const char* kTextVerificationSuccess = "Success/No error";
// This group has its own success text, which differs from kTextSuccess in blanks and capitals.
// Code that compares texts has to use the one of the right group.
inline constexpr const char* kTextOutputNull = "Output parameter is NULL";
inline constexpr const char* kTextPortraitBufferNull = "Portrait output parameter is NULL";
inline constexpr const char* kTextUserIdentifierNull = "UserID parameter NULL";
inline constexpr const char* kTextUserIdentifierShort = "UserID to short";
inline constexpr const char* kTextServiceNotReached = "QRM Web Service could not be reached";
inline constexpr const char* kTextPortraitBufferError = "Portrait buffer error";
inline constexpr const char* kTextPortraitTooLarge = "Portrait buffer error: the portrait is larger than the buffer";
inline constexpr const char* kTextVerificationRequestFailedPrefix = "The verification request could not be made: ";
inline constexpr const char* kTextServiceNoReply = "QRM Web Service sent no reply";
// The service's number is appended after the trailing blank, so a reply of 5 reads "ResponseCode
// 5".
inline constexpr const char* kTextServiceFailedPrefix = "QRM Web Service answered with ResponseCode ";
inline constexpr const char* kTextNoThumbImages = "There are no thumb images available in the package supplied.";
inline constexpr const char* kTextInvalidShowProgress = "Invalid value provided. Value > 1 and < 0 allowed";

// --- the applicant record and the offline package exports
enum ApplicantCode : int32_t {
  kStaticDataException = -60500,
  kInvalidIdentifierType = -60510,
  kNationalIDInvalid = -60511,
  kPassportTooShort = -60512,
  kFirstNamesMissing = -60513,
  // Covers two fields with one code. The caller learns from the text, kTextSurnameMissing or
  // kTextContactMissing, which one to correct.
  kSurnameOrContactMissing = -60514,
  kInvalidGender = -60515,
  kInvalidPopulationGroup = -60516,
  kInvalidDateOfBirth = -60517,
  kPreviousChargesMissing = -60518,
  kFingerprintsTakenAtMissing = -60519,
  kInvalidSearchType = -60520,
  // The numbering skips -60521 and -60522, so the codes cannot be worked out by counting on from
  // the previous one.
  kAddressTooShort = -60523,
  kReasonTooShort = -60524,
  kFirstNamesNumeric = -60525,
  kSurnameNumeric = -60526,
};

// Two values overlap with other groups: -61001 is also kFreeFailed and kNoThumbImages, and -61002
// is also kVerificationRequestFailed.
enum PackageExportCode : int32_t {
  kImageWorkerException = -60401,
  kRawToBitmapFailed = -60402,
  kParameterEmpty = -61001,
  kNotAuthorised = -61002,
  kWsqDecompressFailed = -61009,
};

inline constexpr const char* kTextInterfaceBusy = "Interface currently busy";
inline constexpr const char* kTextStaticDataException = "Exception occurred with SetCaptureStaticData";
inline constexpr const char* kTextNationalIDInvalid = "'SA ID number' validation failed";
// The minimum length is written into the sentence, as it is in the texts for the address and the
// reason for enquiry. A different minimum in the check needs the same change in the wording.
inline constexpr const char* kTextPassportTooShort = "'Passport number' should be at least 4 digits";
inline constexpr const char* kTextFirstNamesMissing = "'Firstnames' is a mandatory field";
inline constexpr const char* kTextFirstNamesNumeric = "'Firstnames' cannot contain numeric characters";
inline constexpr const char* kTextSurnameMissing = "'Surname' is a mandatory field";
inline constexpr const char* kTextSurnameNumeric = "'Surname' cannot contain numeric characters";
inline constexpr const char* kTextContactMissing = "'Contact number' is a mandatory field";
// The contact number goes into the package's tags, where a bracket would open or close a tag.
inline constexpr const char* kTextContactHoldsTagDelimiter = "'Contact number' cannot contain '[' or ']'";
inline constexpr const char* kTextAddressTooShort = "'Address [1]' is a mandatory field - at least 5 char required";
inline constexpr const char* kTextPreviousChargesMissing = "'Previous charges [1]' is a mandatory field";
inline constexpr const char* kTextFingerprintsTakenAtMissing = "'Fingerprints taken at' is a mandatory field";
inline constexpr const char* kTextFingerprintsTakenAtMissingCapture = "'Fingerprints taken at is a mandatory field";
inline constexpr const char* kTextReasonTooShort =
    "'Reason for enquiry [1]' is a mandatory field - at least 5 char required";

inline constexpr const char* kTextParameterEmpty = "One or more parameter is empty or NULL";
inline constexpr const char* kTextNotAuthorised = "Function not authorised";
inline constexpr const char* kTextWsqDecompressFailed = "WSQ decompress failed";
inline constexpr const char* kTextRawToBitmapFailed = "Failed to convert RAW to bitmap";
// The three prefixes name the stage that failed: the check of the package, the reading of its
// static data or the reading of its images. The cause follows the colon.
inline constexpr const char* kTextValidationFailedPrefix = "Validation of package failed: ";
inline constexpr const char* kTextStaticRetrievalFailedPrefix = "Retrieval of static information failed: ";
inline constexpr const char* kTextImageRetrievalFailedPrefix = "Retrieval of image information failed: ";
// --- end of the applicant record and the offline package exports

// --- the offline capture exports and the capture form
enum CaptureCode : int32_t {
  // One of three names for -60500, next to kStaticDataException and kScannerRoutineException. Only
  // the export that was called, or its text, tells them apart.
  kCaptureException = -60500,
  kCaptureDeviceNotDetected = -60505,
  kCaptureLackOfFingers = -60570,
  kUserNotSignedOn = -60596,
  kLiveCaptureCancelled = -60599,
  kBridgeNotLoaded = -62001,
  // Device 2: the data module's own slap-scanner component taken back after the bridge's capture.
  kVelloqInterfaceNotInitialised = -30001,
  // The -3000x codes lie within the span of the host reply formula as well: a host code of 20002
  // would be reported as -30002.
  kVelloqDevicesNotDetected = -30002,
  // A finger the bridge captured did not compress to WSQ.
  kBridgeWsqCompressionFailed = -30001,
};

inline constexpr const char* kTextCaptureException = "Exception occurred with QVOLLiveCaptureB";
inline constexpr const char* kTextVerificationCaptureException = "Exception occurred with QVOfflineCaptureQRM";
inline constexpr const char* kTextSensorNotDetected = "HALVORN LumeriSmart could not be detected";
inline constexpr const char* kTextSlapScannerNotDetected = "Velloq T50 could not be detected";
inline constexpr const char* kTextCaptureLackOfFingers = "Enrolment canceled due to lack of fingers";
inline constexpr const char* kTextUserNotSignedOn = "This user has not been signed on";
inline constexpr const char* kTextLiveCaptureCancelled = "Live capture cancelled";
inline constexpr const char* kTextBridgeNotLoaded = "Failed to load VandrelSlapScan.dll";
inline constexpr const char* kTextVelloqInterfaceNotInitialised = "Velloq Interface could not be initialized.";
inline constexpr const char* kTextVelloqDevicesNotDetected = "Velloq Devices could not be detected.";
inline constexpr const char* kTextBridgeWsqCompressionFailed = "Failed to compress image to WSQ";
inline constexpr const char* kTextInitializingCapture = "Initializing capture process...";
inline constexpr const char* kTextClosingCapture = "Closing capture process...";
// The adjacent literals are joined into one string without a separator, so the blanks at the end
// of the first two lines are what keeps the sentences apart.
inline constexpr const char* kTextOperatorNotVerified =
    "The system could not verify the signed on user.  The capture process could not be completed successfully.  "
    "Please ensure that you are the signed on user or sign on and recapture the applicant details.";
// --- end of the offline capture exports

// --- the offline finger data display
enum DisplayExportCode : int32_t {
  // This group uses two separate number ranges: -69001 for the package parameter, and -61111 and
  // -61112 for what can go wrong with the display itself.
  kDisplayPackageNull = -69001,
  kDisplayShowFailed = -61111,
  kDisplayInvalidImageSizes = -61112,
};
inline constexpr const char* kTextDisplayPackageNull = "Parameter i_puc_DataPackage is invalid or NULL";
inline constexpr const char* kTextDisplayInvalidImageSizes = "Invalid WSQ image sizes";
inline constexpr const char* kTextDisplayException = "Exception occurred with QVDisplayOfflineFingerDataInternal";
// --- end of the offline finger data display

// --- operators and capture devices
enum OperatorExportCode : int32_t {
  kSignOnExportException = -60300,
  // A locked identifier shorter than 5 characters, or no slap scanner to read.
  kSignOnCheckFailed = -60303,
  kSignOnSensorNotDetected = -60305,
  kSignOnSensorSerialMissing = -60306,
  kAdditionalDataFlagsException = -60450,
  kInvalidCaptureDevice = -61003,
};
inline constexpr const char* kTextSignOnIdentifierTooShort = "User identifier should be at least 5 characters";
inline constexpr const char* kTextSignOnNoSlapScanner = "Unable to detect Velloq scanner with UserSignOn";
inline constexpr const char* kTextSignOnSensorNotDetected = "HALVORN LumeriSmart could not be detected";
// Ends in an open bracket: the code that builds the message has to add the detail and the closing
// bracket itself.
inline constexpr const char* kTextSignOnSensorSerialMissing =
    "HALVORN LumeriSmart serial number could not be detected [";
inline constexpr const char* kTextInvalidCaptureDevice = "Invalid capture device specified";
inline constexpr const char* kTextIdentixPrefix = "Identix: ";
// Has a blank before the colon, unlike kTextIdentixPrefix. Code that recognises a device by its
// message prefix has to match each one exactly.
inline constexpr const char* kTextVelloqPrefix = "Velloq : ";
// --- end of operators and capture devices

// --- the enrolment bridge binding and the scanner routines
enum BridgeBindingCode : int32_t {
  kBridgeIdentixEntryMissing = -62002,
  kBridgeVelloqEntryMissing = -62102,
  // Shares -60400 with kExportException, so the number alone does not show that the bridge was
  // involved.
  kBridgeCreateException = -60400,
  kScannerRoutineException = -60500,
};
// The name of the function that could not be loaded belongs directly after the trailing blank. The
// text is the same for both entry codes, so that name and the code tell the two cases apart.
inline constexpr const char* kTextBridgeEntryMissingPrefix = "Failed to load function ";
inline constexpr const char* kTextBridgeMessageFailed = "Failed to retrieve Identix message";
// --- end of the enrolment bridge binding

}  // namespace qvi
