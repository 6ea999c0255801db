// The component's own negative result codes, each beside the texts it is reported with. The
// values are those the component has always returned; callers and the integration interface
// compare against them. A code reported in more than one situation carries each of its texts.
// Codes that report nothing (the package readers' quiet refusals) have no text.
#pragma once

#include <cstdint>

namespace relay {

enum RELAY_CODE : int16_t {
  RC_HOST_LIST_EXISTS = -30,
  RC_NO_HOST_LIST = -31,
  RC_HOST_THREADS_OPEN = -33,
  RC_PEER_REFUSED = -34,
  RC_THREAD_NOT_FOUND = -35,
  RC_INVALID_REPLY_SIZE = -40,
  RC_SESSION_SETUP_FAILED = -41,
  RC_INVALID_DATA_SIZE = -42,
  RC_INVALID_DATA_TYPE = -43,
  RC_INVALID_RESULT_TYPE = -44,
  RC_COMPRESSION_FAILED = -45,
  RC_DECOMPRESSION_FAILED = -46,
  RC_INVALID_RESULT_DATA = -47,
  RC_INVALID_MINUTIA_SIZE = -48,
  RC_INVALID_MESSAGE_LEVEL = -54,
  RC_INVALID_APPLICATION_TYPE = -55,
  RC_STATION_WHILE_OPEN = -56,
  RC_REMOTE_ID_WHILE_OPEN = -57,
  RC_TIMEOUT_TOO_SHORT = -58,
  RC_RESULT_TIMEOUT_TOO_SHORT = -59,
  RC_INVALID_COMPRESSION_SETTING = -59,
  RC_EMPTY_SEND_DATA = -60,
  RC_NIH_MISSING = -61,
  RC_NIH_LENGTH_TOO_LARGE = -62,
  RC_NIH_LENGTH_TOO_SMALL = -63,
  RC_EH_MISSING = -64,
  RC_EH_LENGTH_TOO_LARGE = -65,
  RC_EH_FIRST_PACKAGE = -66,
  RC_TOO_MANY_PACKETS = -67,
  RC_EH_VERSION_TOO_SMALL = -68,
  RC_EH_LENGTH_TOO_SMALL = -69,
  RC_EH_INVALID_APPLICATION_TYPE = -72,
  RC_NIH_INVALID_COMPRESSION = -73,
  RC_INVALID_PACKET_SIZE = -74,
  RC_INVALID_AUDIT_ACTION = -80,
  RC_NO_USABLE_FINGER = -81,
  RC_INVALID_FINGER_DATA = -82,
  RC_INVALID_IDENTIFIER = -84,
  RC_INVALID_STATIC_DATA_LENGTH = -85,
  RC_INVALID_GENDER = -87,
  RC_INVALID_POPULATION_GROUP = -88,
  RC_INVALID_REFERENCE = -89,
  RC_INVALID_WANTED_FLAG = -90,
  RC_INVALID_COMPLETION_TYPE = -91,
  RC_INVALID_PASSWORD = -92,
  RC_INVALID_PRIORITY = -93,
  RC_INVALID_SYSTEM_TYPE = -94,
  RC_INVALID_DATE_TIME = -95,
  RC_INVALID_USER_DATA = -96,
  RC_INVALID_INPUT_DATA = -98,
  RC_NO_CONNECTION = -100,
  RC_LISTEN_FAILED = -101,
  RC_SOCKET_ERROR = -102,
  RC_INVALID_SOCKET_STATE = -103,
  RC_UNKNOWN_SOCKET_STATE = -104,
  RC_CONNECT_TIMEOUT = -105,
  RC_SEND_NIH_FAILED = -106,
  RC_SEND_EH_FAILED = -107,
  RC_SEND_DATA_FAILED = -108,
  RC_SEND_CRC_FAILED = -109,
  RC_ECHO_NIH_MISSING = -110,
  RC_ECHO_EH_MISSING = -111,
  RC_ECHO_NIH_INCORRECT = -112,
  RC_ECHO_EH_INCORRECT = -113,
  RC_RECEIVE_NIH_FAILED = -115,
  RC_RECEIVE_EH_FAILED = -116,
  RC_INVALID_MESSAGE_ID = -117,
  RC_INVALID_MESSAGE_VERSION = -118,
  RC_INVALID_STRUCTURE_VERSION = -118,
  RC_SEQUENCE_NOT_INCREASING = -120,
  RC_SEND_ECHO_NIH_FAILED = -121,
  RC_SEND_ECHO_EH_FAILED = -122,
  RC_INVALID_SEQUENCE = -123,
  RC_HEADER_MISMATCH = -124,
  RC_LENGTHS_DIFFER = -125,
  RC_RECEIVE_DATA_FAILED = -126,
  RC_INVALID_CRC = -127,
  RC_UNEXPECTED_DATA = -128,
  RC_MESSAGE_TOO_LARGE = -129,
  RC_HOST_ACTIVE = -150,
  RC_INVALID_CONNECTION_DETAILS = -151,
  RC_CONNECT_FAILED = -152,
  RC_INVALID_LISTENING_PORT = -153,
  RC_FILE_NOT_WRITTEN = -160,
  RC_INVALID_PACKAGE_SIZE = -400,
  RC_INVALID_FINGER_COUNT = -401,
  RC_INVALID_FINGER_RECORD = -402,
  RC_FINGER_DATA_BEYOND_PACKAGE = -403,
  RC_ADDITIONAL_DATA_BEYOND_PACKAGE = -404,
  RC_PACKAGE_EXCEPTION = -406,
  RC_NO_SEARCH_TEMPLATE = -407,
  RC_NO_SEARCH_IMAGE = -408,
  RC_NO_VALID_FINGER = -409,
  RC_NO_USABLE_SEARCH_FINGER = -410,
  RC_INVALID_TEMPLATE_FINGER_2 = -412,
  RC_TEMPLATE_BEYOND_PACKAGE_2 = -413,
  RC_INVALID_TEMPLATE_FINGER_3 = -422,
  RC_TEMPLATE_BEYOND_PACKAGE_3 = -423,
  RC_INVALID_ADDITIONAL_DATA = -430,
  RC_INVALID_TEMPLATE_FINGER_4 = -432,
  RC_TEMPLATE_BEYOND_PACKAGE_4 = -433,
  RC_ADDITIONAL_DATA_WITHOUT_BUFFER = -440,
  RC_INVALID_HEAD_VERSION = -441,
  RC_INVALID_TEMPLATE_FINGER_5 = -442,
  RC_TEMPLATE_BEYOND_PACKAGE_5 = -443,
};

// Texts of the codes above, in the same order.
inline constexpr char kTextHostListExists[] = "Host connection list allready exist!";         // RC_HOST_LIST_EXISTS
inline constexpr char kTextNoHostList[] = "No host connection list exist";                    // RC_NO_HOST_LIST
inline constexpr char kTextHostThreadsOpen[] = "Number of host threads open is not NULL";     // RC_HOST_THREADS_OPEN
inline constexpr char kTextPeerRefused[] = "Connection refused";                              // RC_PEER_REFUSED
inline constexpr char kTextThreadNotFound[] = "Could not find matching thread";               // RC_THREAD_NOT_FOUND
inline constexpr char kTextInvalidReplySize[] = "Invalid reply size received";                // RC_INVALID_REPLY_SIZE
inline constexpr char kTextExceptionOccured[] = "Exception occured";                          // RC_SESSION_SETUP_FAILED
inline constexpr char kTextDataSizeInvalid[] = "Data size invalid";                           // RC_INVALID_DATA_SIZE
inline constexpr char kTextDataSizeInvalidOf[] = "Data size invalid [";                       // RC_INVALID_DATA_SIZE
inline constexpr char kTextInvalidDataSize1[] = "Invalid data size (1)";                      // RC_INVALID_DATA_SIZE
inline constexpr char kTextInvalidDataSize2[] = "Invalid data size (2)";                      // RC_INVALID_DATA_SIZE
inline constexpr char kTextInvalidDataSize3[] = "Invalid data size (3)";                      // RC_INVALID_DATA_SIZE
inline constexpr char kTextInvalidDataType[] = "Invalid data type received";                  // RC_INVALID_DATA_TYPE
inline constexpr char kTextInvalidResultType[] = "Invalid civil match result type";           // RC_INVALID_RESULT_TYPE
inline constexpr char kTextCompressionFailed[] = "Compression failed";                        // RC_COMPRESSION_FAILED
inline constexpr char kTextDataCompressionFailed[] = "Data compression failed";               // RC_COMPRESSION_FAILED
inline constexpr char kTextDecompressionFailed[] = "Decompression failed";                    // RC_DECOMPRESSION_FAILED
inline constexpr char kTextDecompressionFailed2[] = "Decompression failed (2)";               // RC_DECOMPRESSION_FAILED
inline constexpr char kTextUncompressFailed[] = "Uncompress data failed";                     // RC_DECOMPRESSION_FAILED
inline constexpr char kTextDataDecompressionFailed[] = "Data decompression failed";           // RC_DECOMPRESSION_FAILED
inline constexpr char kTextInvalidResultData[] = "Invalid civil match result data received";  // RC_INVALID_RESULT_DATA
inline constexpr char kTextInvalidMinutiaSize[] = "Invalid minutia size received";            // RC_INVALID_MINUTIA_SIZE
inline constexpr char kTextInvalidMessageLevel[] = "Invalid message level";        // RC_INVALID_MESSAGE_LEVEL
inline constexpr char kTextInvalidApplicationType[] = "Invalid application type";  // RC_INVALID_APPLICATION_TYPE
inline constexpr char kTextStationWhileOpen[] =
    "Cannot set DataOwningStation while socket open";  // RC_STATION_WHILE_OPEN
inline constexpr char kTextRemoteIDWhileOpen[] =
    "Cannot set RemoteApplicationID while socket open";                               // RC_REMOTE_ID_WHILE_OPEN
inline constexpr char kTextTimeoutTooShort[] = "Minimum timeout is 1 second [1000]";  // RC_TIMEOUT_TOO_SHORT
inline constexpr char kTextResultTimeoutTooShort[] =
    "Minimum result timeout is 5 seconds [5000]";  // RC_RESULT_TIMEOUT_TOO_SHORT
inline constexpr char kTextInvalidCompressionSetting[] =
    "Invalid compression type.  None[0] or Zip[1]";                                   // RC_INVALID_COMPRESSION_SETTING
inline constexpr char kTextEmptySendData[] = "Empty send data size";                  // RC_EMPTY_SEND_DATA
inline constexpr char kTextNIHMissing[] = "WriteNIH:  NIH = NULL.  Must have value";  // RC_NIH_MISSING
inline constexpr char kTextNIHLengthTooLarge[] =
    "WriteNIH:  MessageLength exceeds maximum length (32000)) [";  // RC_NIH_LENGTH_TOO_LARGE
inline constexpr char kTextNIHLengthTooSmall[] =
    "ReadNIH:  Message length to small (MessageLength < sizeof( EH ) + 2) [";      // RC_NIH_LENGTH_TOO_SMALL
inline constexpr char kTextEHMissing[] = "WriteEH:  EH = NULL.  Must have value";  // RC_EH_MISSING
inline constexpr char kTextEHLengthTooLarge[] =
    "WriteEH:  MessageLength exceeds maximum length (32000) [";  // RC_EH_LENGTH_TOO_LARGE
inline constexpr char kTextEHFirstPackage[] =
    "WriteEH:  FirstPackage must be false if RequestControlSequence > 0";                 // RC_EH_FIRST_PACKAGE
inline constexpr char kTextTooManyPackets[] = "Message needs more than 65535 packets [";  // RC_TOO_MANY_PACKETS
inline constexpr char kTextEHVersionTooSmall[] = "ReadEH:  MessageVersion to small";      // RC_EH_VERSION_TOO_SMALL
inline constexpr char kTextEHLengthTooSmall[] =
    "ReadEH:  Message length to small (MessageLength < sizeof( EH )) [";  // RC_EH_LENGTH_TOO_SMALL
inline constexpr char kTextEHInvalidApplicationType[] =
    "ReadEH:  Invalid application type [";  // RC_EH_INVALID_APPLICATION_TYPE
inline constexpr char kTextWriteNIHInvalidCompression[] =
    "WriteNIH:  Invalid compression type [";  // RC_NIH_INVALID_COMPRESSION
inline constexpr char kTextReadNIHInvalidCompression[] =
    "ReadNIH:  Invalid compression type [";  // RC_NIH_INVALID_COMPRESSION
inline constexpr char kTextMinimumPacketSize[] =
    "Minimum packet size is [sizeof( NIH ) + sizeof( EH ) 50 + 2]";  // RC_INVALID_PACKET_SIZE
inline constexpr char kTextMaximumPacketSize[] =
    "Maximum packet size is [127 * 127 - sizeof( NIH ) - sizeof( EH ) - 2]";  // RC_INVALID_PACKET_SIZE
inline constexpr char kTextInvalidAuditAction[] = "Invalid AuditActionType";  // RC_INVALID_AUDIT_ACTION
inline constexpr char kTextOneFingerRequired[] = "At least 1 finger required for civil match";  // RC_NO_USABLE_FINGER
inline constexpr char kTextInvalidUsableFingers[] = "Invalid number of usable fingers";         // RC_NO_USABLE_FINGER
inline constexpr char kTextInvalidFingerData[] = "Invalid finger input data";               // RC_INVALID_FINGER_DATA
inline constexpr char kTextInvalidFingerData_[] = "Invalid finger input data ";             // RC_INVALID_FINGER_DATA
inline constexpr char kTextInvalidFingerDataDebug[] = "Invalid finger input data (Debug)";  // RC_INVALID_FINGER_DATA
inline constexpr char kTextInvalidDownloadType[] = "Invalid download type provided ";       // RC_INVALID_FINGER_DATA
inline constexpr char kTextInvalidCaptureIdentifierLength[] =
    "Invalid capture identifier length";                                                        // RC_INVALID_IDENTIFIER
inline constexpr char kTextInvalidCaptureIdentifier[] = "Invalid capture identifier provided";  // RC_INVALID_IDENTIFIER
inline constexpr char kTextInvalidAFISIdentifier[] = "Invalid AFIS identifier provided";        // RC_INVALID_IDENTIFIER
inline constexpr char kTextInvalidStaticDataLength[] = "Invalid static data length";  // RC_INVALID_STATIC_DATA_LENGTH
inline constexpr char kTextInvalidGender[] = "Invalid gender";                        // RC_INVALID_GENDER
inline constexpr char kTextInvalidPopulationGroup[] = "Invalid population group";     // RC_INVALID_POPULATION_GROUP
inline constexpr char kTextInvalidReference_[] = "Invalid reference ";                // RC_INVALID_REFERENCE
inline constexpr char kTextInvalidReference[] = "Invalid reference";                  // RC_INVALID_REFERENCE
inline constexpr char kTextInvalidWantedFlag[] = "Invalid WantedFlag value";          // RC_INVALID_WANTED_FLAG
inline constexpr char kTextInvalidCompletionType[] = "Invalid Completion type ";      // RC_INVALID_COMPLETION_TYPE
inline constexpr char kTextInvalidPassword[] = "Invalid password";                    // RC_INVALID_PASSWORD
inline constexpr char kTextInvalidPriority[] = "Invalid priority";                    // RC_INVALID_PRIORITY
inline constexpr char kTextInvalidSystemType[] = "Invalid system type";               // RC_INVALID_SYSTEM_TYPE
inline constexpr char kTextInvalidDateTime[] = "Invalid date time";                   // RC_INVALID_DATE_TIME
inline constexpr char kTextInvalidUserIDLength[] = "Invalid user ID length";          // RC_INVALID_USER_DATA
inline constexpr char kTextInvalidUserData[] = "Invalid user data";                   // RC_INVALID_USER_DATA
inline constexpr char kTextInvalidInputData[] = "Invalid input data";                 // RC_INVALID_INPUT_DATA
inline constexpr char kTextListenFailed[] = "Failed to open listening port";          // RC_LISTEN_FAILED
inline constexpr char kTextSocketError[] = "An socket error occured";                 // RC_SOCKET_ERROR
inline constexpr char kTextSessionSocketError[] = "Session socket error";             // RC_SOCKET_ERROR
inline constexpr char kTextInvalidSocketState[] = "Invalid socket state";             // RC_INVALID_SOCKET_STATE
inline constexpr char kTextUnknownSocketState[] = "Unknown socket state";             // RC_UNKNOWN_SOCKET_STATE
inline constexpr char kTextConnectTimeout[] = "Timeout waiting for connection";       // RC_CONNECT_TIMEOUT
inline constexpr char kTextSendNIHFailed[] = "Failed to send NIH ";                   // RC_SEND_NIH_FAILED
inline constexpr char kTextSendFinalNIHFailed[] = "Failed to send NIH [Final confirmation]";  // RC_SEND_NIH_FAILED
inline constexpr char kTextSendEHFailed[] = "Failed to send EH ";                             // RC_SEND_EH_FAILED
inline constexpr char kTextSendFinalEHFailed[] = "Failed to send EH [Final confirmation]";    // RC_SEND_EH_FAILED
inline constexpr char kTextSendDataFailed[] = "Failed to send data ";                         // RC_SEND_DATA_FAILED
inline constexpr char kTextSendCrcFailed[] = "Failed to send CRC ";                           // RC_SEND_CRC_FAILED
inline constexpr char kTextEchoNIHMissing[] = "Failed to receive confrimation NIH ";          // RC_ECHO_NIH_MISSING
inline constexpr char kTextEchoEHMissing[] = "Failed to receive confrimation EH ";            // RC_ECHO_EH_MISSING
inline constexpr char kTextEchoNIHIncorrect[] = "Confirmation NIH incorrect ";                // RC_ECHO_NIH_INCORRECT
inline constexpr char kTextEchoEHIncorrect[] = "Confirmation EH incorrect ";                  // RC_ECHO_EH_INCORRECT
inline constexpr char kTextFinalEHIncorrect[] =
    "Confirmation EH incorrect [Final confirmation]";                       // RC_ECHO_EH_INCORRECT
inline constexpr char kTextReceiveNIHFailed[] = "Failed to receive NIH [";  // RC_RECEIVE_NIH_FAILED
inline constexpr char kTextReceiveFinalNIHFailed[] =
    "Failed to receive NIH [Final confirmation]";                         // RC_RECEIVE_NIH_FAILED
inline constexpr char kTextReceiveEHFailed[] = "Failed to receive EH [";  // RC_RECEIVE_EH_FAILED
inline constexpr char kTextReceiveFinalEHFailed[] =
    "Failed to receive EH [Final confirmation]";                                          // RC_RECEIVE_EH_FAILED
inline constexpr char kTextInvalidMessageID[] = "Invalid MessageID received";             // RC_INVALID_MESSAGE_ID
inline constexpr char kTextInvalidMessageVersion[] = "Invalid Message version received";  // RC_INVALID_MESSAGE_VERSION
inline constexpr char kTextInvalidStructureVersion[] = "Invalid structure version";  // RC_INVALID_STRUCTURE_VERSION
inline constexpr char kTextSequenceNotIncreasing[] =
    "Receiving packet sequence failed to increase";                                     // RC_SEQUENCE_NOT_INCREASING
inline constexpr char kTextSendEchoNIHFailed[] = "Failed to send confirmation NIH";     // RC_SEND_ECHO_NIH_FAILED
inline constexpr char kTextSendEchoEHFailed[] = "Failed to send confirmation EH";       // RC_SEND_ECHO_EH_FAILED
inline constexpr char kTextInvalidSequence[] = "Invalid packet sequence received";      // RC_INVALID_SEQUENCE
inline constexpr char kTextHeaderMismatch[] = "Receiving packet header data mismatch";  // RC_HEADER_MISMATCH
inline constexpr char kTextLengthsDiffer[] =
    "Received NIH and EH packet data length not matching";                                 // RC_LENGTHS_DIFFER
inline constexpr char kTextReceiveDataFailed[] = "Failed to receive packet data";          // RC_RECEIVE_DATA_FAILED
inline constexpr char kTextInvalidCrc[] = "Invalid packet CRC received";                   // RC_INVALID_CRC
inline constexpr char kTextUnexpectedData[] = "Un-expected packet data received";          // RC_UNEXPECTED_DATA
inline constexpr char kTextMessageTooLarge[] = "Received message exceeds maximum size [";  // RC_MESSAGE_TOO_LARGE
inline constexpr char kTextReceiveBudgetExhausted[] =
    "Receive budget of all connections exhausted [";                          // RC_MESSAGE_TOO_LARGE
inline constexpr char kTextNoPacketHeader[] = "No packet header received";    // RC_RECEIVE_NIH_FAILED
inline constexpr char kTextSilentSessionClosed[] = "Silent session closed";   // RC_PEER_REFUSED
inline constexpr char kTextHostActive[] = "The host is currently activated";  // RC_HOST_ACTIVE
inline constexpr char kTextInvalidConnectionDetails[] =
    "Connection details incorrect";                                                 // RC_INVALID_CONNECTION_DETAILS
inline constexpr char kTextHostIPNotAvailable[] = "Host IP range not available";    // RC_CONNECT_FAILED
inline constexpr char kTextInvalidListeningPort[] = "Invalid listening port";       // RC_INVALID_LISTENING_PORT
inline constexpr char kTextDiagnosticNotWritten[] = "Diagnostic file not written";  // RC_FILE_NOT_WRITTEN
inline constexpr char kTextPackageDumpFailed[] = "Package dump failed";             // RC_FILE_NOT_WRITTEN
inline constexpr char kTextInvalidPackageSize[] = "Invalid package size";           // RC_INVALID_PACKAGE_SIZE
inline constexpr char kTextInvalidFingerCount[] = "Invalid number of fingers";      // RC_INVALID_FINGER_COUNT
inline constexpr char kTextInvalidFingerRecord[] = "Invalid finger data (1)";       // RC_INVALID_FINGER_RECORD
inline constexpr char kTextFingerDataBeyondPackage[] = "Invalid finger data (2)";   // RC_FINGER_DATA_BEYOND_PACKAGE
inline constexpr char kTextAdditionalDataBeyondPackage[] =
    "Invalid additional data - Size beyond package";                             // RC_ADDITIONAL_DATA_BEYOND_PACKAGE
inline constexpr char kTextPackageException[] = "An exception occurred";         // RC_PACKAGE_EXCEPTION
inline constexpr char kTextNoValidFinger[] = "Invalid number of valid fingers";  // RC_NO_VALID_FINGER
inline constexpr char kTextInvalidAdditionalData[] = "Invalid additional data provided";  // RC_INVALID_ADDITIONAL_DATA
inline constexpr char kTextAdditionalDataWithoutBuffer[] =
    "Invalid additional data - Size but no buffer";  // RC_ADDITIONAL_DATA_WITHOUT_BUFFER
// RC_INVALID_HEAD_VERSION is reported with kTextInvalidStructureVersion.

}  // namespace relay
