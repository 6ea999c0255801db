// The data module's side of the host's replies: the handlers of the session component's reply
// events, and the two operator downloads that the sign-on form and the user profile package
// build on.

#include <algorithm>
#include <cstdio>
#include <exception>

#include "host_protocol/Relaycommfunctions.h"
#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/HostExchangeCodes.h"
#include "integration/InterfaceObjects.h"
#include "integration/OperatorPassword.h"
#include "integration/OperatorSlots.h"
#include "integration/frmMessageU.h"
#include "integration/frmSignonU.h"

namespace qvi {

namespace {

// Receives the host's replies as events, keeps what they bring in the module's fields, and runs
// the two operator downloads that raise them. The static download fills the operator's profile,
// including FingersAvailable, against which the later data download checks its own count, so the
// profile has to come first. The data download clears the finger slots and sends one request per
// finger. Its loop does not count by itself: the reply handler advances DownloadIndex or sets
// DownloadAborted, and those two fields decide whether another request goes out. Failures end as a
// result code with the reason in LastErrorText.
constexpr int32_t kSignOnRightBit = 8;
constexpr std::size_t kIdentifierWidth = 20;
constexpr const char* kReplyMethod = "UserDataDownloadReply";
constexpr const char* kHelpdesk = " -  Please report this error to the helpdesk!";

// Both ends belong to the range: -100 and -199 are communication failures, -99 and -200 are not.
// Callers test this before their general test for negative codes, which would otherwise take these
// too.
bool CommunicationFailure(int32_t code) { return code >= -199 && code <= -100; }

// The decimal digits of value, zero-padded on the left to width.
std::string Padded(int32_t value, int width) {
  // An int32_t needs at most 11 characters with its sign and the callers here ask for a width of
  // at most 14, so the text and its terminator fit.
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

void SetSignOnMessage(const std::string& text) {
  if (frmSignon != nullptr) frmSignon->SignOnMessage = text;
}

}  // namespace

// Each lambda holds this module's address and only forwards to the handler of the same event. The
// module must therefore stay in place for as long as RelayComm can raise events.
void TDM::BindHostReplies() {
  RelayComm.OnCLIENTUserStaticDownloadReply = [this](int16_t code, const std::string& message, int32_t user,
                                                     int32_t institution, const std::string& name,
                                                     const std::string& surname, int32_t level, int32_t date,
                                                     int32_t time, int16_t fingers) {
    RelayCommCLIENTUserStaticDownloadReply(code, message, user, institution, name, surname, level, date, time, fingers);
  };
  RelayComm.OnCLIENTUserDataDownloadReply = [this](int16_t code, const std::string& message, int16_t ranking,
                                                   int16_t quality, uint16_t size, const uint8_t* data) {
    RelayCommCLIENTUserDataDownloadReply(code, message, ranking, quality, size, data);
  };
  RelayComm.OnCLIENTCivilMatchReply = [this](int16_t code, const std::string& message, int32_t reference,
                                             int32_t estimate) {
    RelayCommCLIENTCivilMatchReply(code, message, reference, estimate);
  };
  RelayComm.OnCLIENTCivilMatchResultReply = [this](int16_t code, const std::string& message, int32_t reference,
                                                   const std::string& afisID, const std::string& afisDateTime,
                                                   relay::CIVIL_MATCH_RESULT_TYPE type, uint8_t wanted, uint8_t gender,
                                                   uint8_t population, const std::string& entries) {
    RelayCommCLIENTCivilMatchResultReply(code, message, reference, afisID, afisDateTime, type, wanted, gender,
                                         population, entries);
  };
}

// With ShowMessages at 0, or before the message form exists, the text is dropped without a sign.
// The callers therefore put the reason for a failure into LastErrorText separately.
void TDM::TellOperator(const std::string& text) {
  if (ShowMessages != 0 && frmMessage != nullptr) frmMessage->ShowText(text, false);
}

// Only the one bit counts, not the size of the level: 12 (8 + 4) gives the right, while 7 and 16
// do not.
void TDM::ApplyUserRights(int32_t securityLevel) { SignOnRight = (securityLevel & kSignOnRightBit) != 0 ? 1 : 0; }

void TDM::RelayCommCLIENTUserStaticDownloadReply(int16_t, const std::string&, int32_t userReference,
                                                 int32_t institutionReference, const std::string& name,
                                                 const std::string& surname, int32_t securityLevel, int32_t enrollDate,
                                                 int32_t enrollTime, int16_t fingersAvailable) {
  UserReference = userReference;
  InstitutionReference = institutionReference;
  UserName = name;
  UserSurname = surname;
  UserSecurityLevel = securityLevel;
  EnrollDate = enrollDate;
  EnrollTime = enrollTime;
  // A negative count turns into a large one, -1 into 65535, which the at most ten records of a
  // download can never equal, so RequestUserData reports a mismatch.
  FingersAvailable = static_cast<uint16_t>(fingersAvailable);
  ApplyUserRights(UserSecurityLevel);
  // The stamp is 8 digits of date followed by the time filled up to 14 in total. EnrollDate
  // 1234567 and EnrollTime 91500 give "01234567" and "091500". A longer date narrows the padding
  // of the time, and the min keeps the unsigned subtraction from wrapping.
  EnrolmentStamp = Padded(EnrollDate, 8);
  EnrolmentStamp += Padded(EnrollTime, static_cast<int>(14 - std::min<std::size_t>(EnrolmentStamp.size(), 14)));
  SignOnSecurityLevel = UserSecurityLevel;
}

void TDM::RelayCommCLIENTUserDataDownloadReply(int16_t replyCode, const std::string&, int16_t ranking, int16_t quality,
                                               uint16_t dataSize, const uint8_t* data) {
  // Ends the download from inside the event: the flag makes the loop in RequestUserData stop once
  // the current request returns. The first text goes to the trace and the operator, the second
  // into LastErrorText, which DownloadUserData then leaves as it is.
  const auto abort = [this](const std::string& text, const std::string& signOnText) {
    ProgressShown = 0;
    WriteTraceLine(kReplyMethod, text, true, "");
    TellOperator(std::string(kReplyMethod) + ":  " + text);
    DownloadAborted = 1;
    // The download's caller reads the reason here, the sign-on form in its own message.
    LastErrorText = "Critical minutia download error:  " + signOnText;
    SetSignOnMessage(LastErrorText);
  };
  try {
    // The request loop stops at the last slot by itself, so this catches a reply that arrives
    // beyond it, before the index is used on the arrays below.
    if (DownloadIndex >= kFingerSlots) {
      abort(std::string("Current user finger >= 10") + kHelpdesk, "Finger greater than 10");
      return;
    }
    // A finger the host holds no data for (sent with no data) is no record: counting it would
    // leave the count of records above the records a profile package can carry.
    if (replyCode == 0 && dataSize != 0 && data != nullptr) {
      // The size is judged before anything is stored, because the copy below has no bound of its
      // own. A record of exactly kFingerDataSize bytes is still accepted.
      if (dataSize > kFingerDataSize) {
        abort(std::string("Minutiae size > 1200") + kHelpdesk, "Minutia size greater than 1200");
      } else {
        // The slot follows the finger asked for, not the count of records. With data for fingers 1
        // and 3 only, slots 0 and 2 are filled, slot 1 stays zeroed and DownloadedCount is 2, so
        // the count must not be used as an index.
        const std::size_t slot = DownloadIndex;
        const std::span<const uint8_t> record(data, dataSize);
        // A password record is kept only as its hash, from the moment it arrives.
        const std::optional<std::vector<uint8_t>> hashed = PasswordRecordHashed(record);
        // This is a view, not a copy: it points into hashed or into the event's own data, and is
        // valid only until the handler returns. The stored size is taken from it too, since the
        // hashed form need not be as long as the record received.
        const std::span<const uint8_t> kept = hashed ? std::span<const uint8_t>(*hashed) : record;
        DownloadRanking[slot] = static_cast<uint16_t>(ranking);
        DownloadQuality[slot] = static_cast<uint16_t>(quality);
        DownloadDataSize[slot] = static_cast<uint16_t>(kept.size());
        std::copy(kept.begin(), kept.end(), FingerData[slot].begin());
        ++DownloadedCount;
      }
    }
    // Replies with an error code or without data advance the index as well. This is what lets the
    // request loop pass a finger the host has nothing for instead of asking for it again.
    ++DownloadIndex;
  } catch (const std::exception& error) {
    // The exception is turned into an abort here rather than passed on through the session
    // component that raised the event. The index may not have advanced, so the flag is what ends
    // the request loop.
    ProgressShown = 0;
    WriteTraceLine(kReplyMethod, std::string("An exception occurred:  ") + error.what(), true, "");
    TellOperator(std::string(kReplyMethod) + ":  An exception occurred:  " + error.what() + kHelpdesk);
    DownloadAborted = 1;
    LastErrorText = std::string("Critical minutia download error:  An exception occurred [") + error.what() + "]";
    SetSignOnMessage(LastErrorText);
  }
}

void TDM::RelayCommCLIENTCivilMatchReply(int16_t replyCode, const std::string&, int32_t hostRequestReference, int32_t) {
  if (replyCode == 0) HostRequestReference = hostRequestReference;
}

void TDM::RelayCommCLIENTCivilMatchResultReply(int16_t replyCode, const std::string&, int32_t, const std::string&,
                                               const std::string&, relay::CIVIL_MATCH_RESULT_TYPE resultType, uint8_t,
                                               uint8_t, uint8_t, const std::string&) {
  if (replyCode != 0) return;
  // Several result types share a code: the pending court case and the three verification requests
  // all give 3. The code 1 is not set here.
  switch (resultType) {
    case relay::CM_NO_RESULT_AVAILABLE:
      ResultCode = 0;
      break;
    case relay::CM_NO_PREVIOUS_CONVICTIONS:
      ResultCode = 2;
      break;
    case relay::CM_PENDING_COURT_CASE:
    case relay::CM_KVLS_VERIFICATION_REQUESTED:
    case relay::CM_KVLS_VERIFICATION_REQUESTED_WANTED:
    case relay::CM_KVLS_VERIFICATION_REQUESTED_WANTED_2:
      ResultCode = 3;
      break;
    case relay::CM_PENDING_KVLS_VERIFICATION:
      ResultCode = 4;
      break;
    case relay::CM_NO_PREVIOUS_CONVICTIONS_CONFIRMED:
      ResultCode = 5;
      break;
    case relay::CM_PREVIOUS_CONVICTIONS_CONFIRMED:
      ResultCode = 6;
      break;
    default:
      break;  // left as it was
  }
}

// Returns 0 on success and a negative code from the session component unchanged. A positive reply
// code of the host is moved to -(kReplyCodeBase + r), so reply 5 becomes -(kReplyCodeBase + 5).
// DownloadUserData, in contrast, returns positive reply codes as they are.
int32_t TDM::DownloadUserStaticDetail(const std::string& identifier, bool showProgress) {
  int32_t result = 0;
  try {
    if (showProgress) ShowProgress(kTextRequestingProfile);
    const std::string operatorID = OperatorIdentifier(identifier);
    const int16_t r = RelayComm.PerformUserStaticDownload(operatorID, StorageSerial, DeviceSerial);
    const std::string& error = RelayComm.vLastErrorMessage();
    if (CommunicationFailure(r)) {
      WriteTraceLine("UserStaticDownload", "", true, error);
      TellOperator("A communication error occured during user profile download!  [" + std::to_string(r) + "][" + error +
                   "].  Please ensure your internet connection is valid and currently active!");
      LastErrorText = kTextProfileCommunicationError;
      result = r;
    } else if (r < 0) {
      LastErrorText = kTextProfileDownloadFailed + error;
      result = r;
    } else if (r > 0) {
      LastErrorText = relay::GetReplyCodeMessage(r);
      result = -(kReplyCodeBase + r);
    }
  } catch (const std::exception& error) {
    LastErrorText = kTextExceptionOccurred + std::string(error.what());
    result = kDataModuleException;
  }
  // Outside the try block, so that the progress display is closed after an exception as well.
  CloseProgress();
  return result;
}

int32_t TDM::RequestUserData(const std::string& identifier) {
  // All slots are cleared first, so a finger without data, or a record shorter than the previous
  // one, leaves nothing of an earlier operator behind.
  DownloadIndex = 0;
  for (std::vector<uint8_t>& buffer : FingerData) std::fill(buffer.begin(), buffer.end(), uint8_t{0});
  DownloadQuality.fill(0);
  DownloadDataSize.fill(0);
  DownloadRanking.fill(0);
  DownloadedCount = 0;
  DownloadAborted = 0;
  const std::string operatorID = identifier.substr(0, kIdentifierWidth);
  // Nothing in the loop body changes its condition: the reply handler does. Fingers are numbered
  // from 1 for the host and slots from 0, so index 0 asks for finger 1.
  while (DownloadIndex < kFingerSlots && DownloadAborted == 0) {
    const int16_t r = RelayComm.PerformUserDataDownload(
        operatorID, StorageSerial, DeviceSerial, static_cast<uint16_t>(DownloadIndex + 1), relay::DLT_MINUTIA_AWARE);
    // A finger without enrolment data is expected and the loop goes on; any other nonzero code
    // ends the download at once.
    if (r != 0 && r != relay::RD_ENROLMENT_DATA_NOT_AVAILABLE) return r;
  }
  // Tested before the count, because an aborted download usually falls short of FingersAvailable
  // too and would otherwise be reported as a mismatch.
  if (DownloadAborted != 0) return kDownloadAborted;
  if (DownloadedCount != FingersAvailable) return kDownloadCountMismatch;
  return 0;
}

int32_t TDM::DownloadUserData(const std::string& identifier, bool showProgress) {
  int32_t result = 0;
  try {
    if (showProgress) ShowProgress(kTextRequestingMinutiae);
    result = RequestUserData(identifier);
    // The mismatch and the abort are the module's own codes, so neither is looked up as a reply
    // code. After an abort the handler has already told the operator and set LastErrorText, and a
    // second message would replace the precise reason.
    if (result == kDownloadCountMismatch) {
      TellOperator("The number of fingers downloaded [" + std::to_string(DownloadedCount) +
                   "] do not correspond with the number of fingers available [" + std::to_string(FingersAvailable) +
                   "].  Please report this error to the helpdesk!");
      LastErrorText = kTextFingerCountMismatch;
    } else if (result != 0 && result != kDownloadAborted) {
      const std::string& error = RelayComm.vLastErrorMessage();
      const std::string code = "[" + std::to_string(result) + "][";
      WriteTraceLine("UserDataDownload", "", true, relay::GetReplyCodeMessage(static_cast<int16_t>(result)));
      if (CommunicationFailure(result)) {
        TellOperator("A communication error occured during data download!  " + code + error +
                     "].  Please ensure your internet connection is valid and currently active!");
        LastErrorText = kTextDataCommunicationError;
      } else if (result < 0) {
        TellOperator("An error occured during data download!  " + code + error +
                     "] Please report this to the helpdesk!");
        LastErrorText = "Error: " + code + error + "] Please report this to the helpdesk!";
      } else {
        // A positive code came from the host, so its text is looked up by code; for the negative
        // ones above, the session component's last error is used.
        const std::string text = relay::GetReplyCodeMessage(static_cast<int16_t>(result));
        TellOperator("The server returned an error during data download!  " + code + text +
                     "] Please report this to the helpdesk!");
        LastErrorText = "Error: " + code + text + "] Please report this to the helpdesk!";
      }
    }
  } catch (const std::exception& error) {
    LastErrorText = kTextExceptionOccurred + std::string(error.what());
    result = kDataModuleException;
  }
  CloseProgress();
  return result;
}

}  // namespace qvi
