// Requests from clients past the packet layer: the input's first byte picks the request type and
// the rest is the request's body, sent as one message to a host whose application answers every
// request at once, so that each handler's reading of its records and its reply are reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host_protocol/RelayCodes.h"
#include "host_protocol/RelayCommsU.h"
#include "platform/ProcessMessages.h"
#include "testing/PumpUntil.h"
#include "testing/RawSockets.h"
#include "testing/RelayPeer.h"

namespace {

constexpr uint8_t kRequestTypes[] = {relay::MT_SIGNON_REQUEST,
                                     relay::MT_ENROLMENT_AUTH,
                                     relay::MT_USER_UPLOAD_REQUEST,
                                     relay::MT_USER_DOWNLOAD_REQUEST,
                                     relay::MT_HOST_REQUEST,
                                     relay::MT_KVLRELAY_UPLOAD_REQUEST,
                                     relay::MT_CIVIL_MATCH_RESULT_UPLOAD_REQUEST,
                                     relay::MT_CIVIL_MATCH_RESULT_DOWNLOAD,
                                     relay::MT_CIVIL_MATCH_RESULT_DOWNLOAD_APPLICANT};
constexpr size_t kLargestChunk = 32000;

struct Host {
  relay::TRelayComms comms;
  uint16_t port = 0;

  Host() {
    port = qvtesting::ClosedPort();
    comms.setHostPort(std::to_string(port));
    comms.setTimeout(1000);
    comms.setTimeoutResultRetrieval(5000);
    // Any answer operation releases the session's reply.
    const auto answer = [this](const std::string& id, const auto&...) { comms.HOSTSignOnProcessed(id, 1, 1, 0); };
    comms.OnHOSTSignOnRequest = answer;
    comms.OnHOSTEnrolmentAuthRequest = answer;
    comms.OnHOSTUserUploadRequest = answer;
    comms.OnHOSTUserStaticDownloadRequest = answer;
    comms.OnHOSTUserDataDownloadRequest = answer;
    comms.OnHOSTUserUploadCompletion = answer;
    comms.OnHOSTAuditRequest = answer;
    comms.OnHOSTCivilMatchRequest = answer;
    comms.OnHOSTCivilMatchImageWithAdditionalDataRequest = answer;
    comms.OnHOSTCivilMatchImageOfflineRequest = answer;
    comms.OnHOSTKVLRelayUploadRequest = answer;
    comms.OnHOSTCivilMatchResultUploadRequest = answer;
    comms.OnHOSTCivilMatchResultRequest = answer;
    comms.OnHOSTCivilMatchResultRequestUsingApplicantID = answer;
    comms.ActivateHost();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size - 1 > kLargestChunk) return 0;
  platform::EnsureApplication();
  static Host host;
  const uint8_t type = kRequestTypes[data[0] % std::size(kRequestTypes)];
  const qvtesting::Bytes body(data + 1, data + size);
  qvtesting::RunBesidePump([&] { qvtesting::RawRequest(host.port, type, body, 3000); });
  return 0;
}
