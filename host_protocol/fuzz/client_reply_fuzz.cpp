// Replies from a host past the packet layer: the input's first byte picks the client's request
// and the rest is the body of the host's single-packet reply, so that each request's reading of
// its reply records (sign-on, user downloads, host requests, result downloads) is reached.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host_protocol/RelayCommsU.h"
#include "platform/ProcessMessages.h"
#include "testing/RelayPeer.h"

namespace {

using relay::TRelayComms;

constexpr size_t kLargestChunk = 32000;
constexpr int kPeerWaitMs = 2000;

const std::function<int16_t(TRelayComms&)> kRequests[] = {
    [](TRelayComms& c) { return c.PerformSignOn(1, 0, 0, 0, 99999999, 0, 1); },
    [](TRelayComms& c) { return c.PerformEnrolmentAuth(1, "OPERATOR01", 1, 2, "password"); },
    [](TRelayComms& c) { return c.PerformUserStaticDownload("OPERATOR01", 1, 2); },
    [](TRelayComms& c) { return c.PerformUserMinutiaDownload("OPERATOR01", 1, 2, 1); },
    [](TRelayComms& c) { return c.PerformUserDataDownload("OPERATOR01", 1, 2, 1, relay::DLT_IMAGE); },
    [](TRelayComms& c) { return c.PerformUserDataDownload("OPERATOR01", 1, 2, 1, relay::DLT_MINUTIA_AWARE); },
    [](TRelayComms& c) {
      return c.PerformUserUploadCompletion(1, 2, 1, 2, 20261215, 0, relay::COMP_USER_MINUTIA_UPLOAD);
    },
    [](TRelayComms& c) { return c.PerformHOST_REQUESTAudit(5, 6, 7, 8, relay::AUDIT_REQUEST, ""); },
    [](TRelayComms& c) { return c.PerformHOST_REQUESTCivilMatchResult(1, 880001); },
    [](TRelayComms& c) { return c.PerformHOST_REQUESTCivilMatchResultUsingApplicantID("8001015009087", 880001); },
    [](TRelayComms& c) {
      return c.PerformCivilMatchResultUpload(880001, relay::CM_NO_PREVIOUS_CONVICTIONS, "AFIS-777", 1, 1, 0);
    },
};

// Takes the request, echoes it, answers with the body under the request's type, then takes the
// client's echo and its final confirmation, if any, until it closes.
void Answer(qvtesting::RawPeer& peer, const qvtesting::Bytes& body) {
  const qvtesting::ReadPacket request = qvtesting::ReadOnePacket(peer, kPeerWaitMs);
  if (!request.ok) return;
  peer.Write(request.headers);
  qvtesting::PacketSpec spec;
  spec.type = request.headers[relay::kNIHSize];
  peer.Write(qvtesting::Packet(spec, body));
  peer.SeesClose(kPeerWaitMs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size - 1 > kLargestChunk) return 0;
  platform::EnsureApplication();
  const qvtesting::Bytes body(data + 1, data + size);
  qvtesting::ScriptedHost host([&](qvtesting::RawPeer& peer) { Answer(peer, body); });
  TRelayComms client;
  client.setHostIP("127.0.0.1");
  client.setHostPort(std::to_string(host.port()));
  client.setTimeout(1000);
  client.setTimeoutResultRetrieval(1000);
  client.setCompressionType(0);
  // Every reply event set, so that each reply is read whole.
  const auto ignore = [](const auto&...) {};
  client.OnCLIENTSignOnReply = ignore;
  client.OnCLIENTEnrolmentAuthReply = ignore;
  client.OnCLIENTUserStaticDownloadReply = ignore;
  client.OnCLIENTUserDataDownloadReply = ignore;
  client.OnCLIENTUserUploadCompleteReply = ignore;
  client.OnCLIENTAuditReply = ignore;
  client.OnCLIENTCivilMatchResultUploadReply = ignore;
  client.OnCLIENTCivilMatchResultNotReadyReply = ignore;
  client.OnCLIENTCivilMatchResultReply = ignore;
  kRequests[data[0] % std::size(kRequests)](client);
  return 0;
}
