// Answers of the service, elements and service descriptions, as outside bytes: the readers
// either give a result or throw EServiceError, nothing else. The first byte picks the reader, and
// whether the rest is a whole answer or only the inside of a result element (which reaches the
// property readers quickly).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "verification_client/VandrelQRMU.h"

namespace {

const char* const kOperations[] = {"DoIDVerification", "DoQRM_PLXVerification", "DoQRM_PLXVerificationByRef",
                                   "DoQRM_ResultRetrieveByQVRef", "DoQRM_ResultRetrieveByQRMRef"};

std::string InsideResult(const std::string& operation, std::string_view properties) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><" + operation +
         "Response xmlns=\"http://tempuri.org/\"><" + operation +
         "Result xmlns:a=\"http://schemas.datacontract.org/2004/07/VandrelQRM.Models.Structures\""
         " xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">" +
         std::string(properties) + "</" + operation + "Result></" + operation + "Response></s:Body></s:Envelope>";
}

void Read(int reader, std::string_view body) {
  const qrm::TServiceSettings settings;
  switch (reader) {
    case 0:
      qrm::ReadReplyEnvelope<qrm::IDVerificationResponse2>(kOperations[0], body, settings);
      break;
    case 1:
      qrm::ReadReplyEnvelope<qrm::QRM_PLXVerificationResponse2>(kOperations[1], body, settings);
      break;
    case 2:
      qrm::ReadReplyEnvelope<qrm::QRM_PLXVerificationByRefResponse2>(kOperations[2], body, settings);
      break;
    case 3:
      qrm::ReadReplyEnvelope<qrm::QRM_ResultRetrieveByQVRefResponse2>(kOperations[3], body, settings);
      break;
    case 4:
      qrm::ReadReplyEnvelope<qrm::QRM_ResultRetrieveByQRMRefResponse2>(kOperations[4], body, settings);
      break;
    case 5:
      qrm::ReadElement<qrm::DoIDVerificationRESTResponse>(body, settings);
      break;
    case 6:
      qrm::ReadElement<qrm::QRM_PLXVerificationResponse>(body, settings);
      break;
    default:
      qrm::ReadWSDLEndpoint(body, "Service1", "SOAPEndPoint");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int choice = data[0] % 13;
  try {
    if (choice < 8)
      Read(choice, rest);
    else
      Read(choice - 8, InsideResult(kOperations[choice - 8], rest));
  } catch (const qrm::EServiceError&) {
  }
  return 0;
}
