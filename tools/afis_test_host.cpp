// A small AFIS host for tests and the main job: a TRelayComms in the host role on a loopback
// port, answering from an operator file. Runs until SIGINT or SIGTERM.
//
//   afis_test_host --port 4100 --operators operators.txt
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "host_protocol/Generalfunctions.h"
#include "host_protocol/RelayCommsU.h"
#include "platform/ProcessMessages.h"
#include "platform/WaitRounds.h"
#include "tools/OperatorFile.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

constexpr uint16_t kRecommendedSoftwareVersion = 20100;

// The packages the host has received, by the reference it gave them. Sessions run on threads
// of their own, so the record is locked.
class ReceivedPackages {
 public:
  uint32_t Record(const std::string& applicantID) {
    std::lock_guard<std::mutex> lock(lock_);
    const uint32_t reference = nextReference_++;
    applicants_[reference] = applicantID;
    return reference;
  }
  bool Knows(uint32_t reference, const std::string* applicantID) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = applicants_.find(reference);
    return it != applicants_.end() && (!applicantID || it->second == *applicantID);
  }

 private:
  std::mutex lock_;
  uint32_t nextReference_ = 880001;
  std::map<uint32_t, std::string> applicants_;
};

std::string TimeStamp() {
  const relay::LocalDateTime now = relay::ReadLocalClock();
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute,
                now.second);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port = "4100", operatorPath = "operators.txt";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0)
      port = argv[i + 1];
    else if (std::strcmp(argv[i], "--operators") == 0)
      operatorPath = argv[i + 1];
  }
  afis_host::OperatorFile operators;
  std::string error;
  if (!operators.Load(operatorPath, error)) {
    std::fprintf(stderr, "afis_test_host: %s\n", error.c_str());
    return 2;
  }

  platform::EnsureApplication();
  ReceivedPackages received;
  relay::TRelayComms host;
  host.setHostPort(port);
  host.OnErrorMessage = [](int16_t code, const std::string& method, const std::string& message,
                           const std::string& low) {
    std::fprintf(stderr, "host: %s: %s (%s) [%d]\n", method.c_str(), message.c_str(), low.c_str(), code);
  };
  host.OnHOSTSignOnRequest = [&](const std::string& id, int32_t user, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 int16_t) {
    const afis_host::Operator* op = operators.ByReference(static_cast<uint32_t>(user));
    host.HOSTSignOnProcessed(id, op ? op->securityLevel : 0, kRecommendedSoftwareVersion,
                             op ? relay::RD_OK : relay::RD_INVALID_USER);
    std::printf("host: sign-on of %d answered %d\n", user, op ? 0 : 1);
    std::fflush(stdout);
  };
  // Operators' static and finger data, by identifier. The host holds minutiae, no images; a
  // finger it does not hold is answered as held without data (ranking 98).
  host.OnHOSTUserStaticDownloadRequest = [&](const std::string& id, const std::string& identifier, int32_t, int32_t,
                                             int16_t) {
    const afis_host::Operator* op = operators.ByIdentifier(identifier);
    if (op)
      host.HOSTUserStaticDownloadProcessed(id, relay::RD_OK, op->reference, op->institution, op->name, op->surname,
                                           op->securityLevel, op->enrolDate, 0,
                                           static_cast<uint16_t>(op->fingers.size()));
    else
      host.HOSTUserStaticDownloadProcessed(id, relay::RD_USER_NOT_ENROLLED, 0, 0, "", "", 0, 0, 0, 0);
    std::printf("host: static download of %s answered %d\n", identifier.c_str(), op ? 0 : relay::RD_USER_NOT_ENROLLED);
    std::fflush(stdout);
  };
  host.OnHOSTUserDataDownloadRequest = [&](const std::string& id, const std::string& identifier, int32_t, int32_t,
                                           int16_t finger, uint8_t downloadType) {
    const afis_host::Operator* op = operators.ByIdentifier(identifier);
    const uint8_t code = !op                                ? relay::RD_USER_NOT_ENROLLED
                         : downloadType == relay::DLT_IMAGE ? relay::RD_ENROLMENT_DATA_NOT_AVAILABLE
                                                            : relay::RD_OK;
    uint16_t ranking = 98, quality = 0;
    std::vector<uint8_t> minutiae;
    for (size_t rank = 0; code == relay::RD_OK && rank < op->fingers.size(); ++rank) {
      if (op->fingers[rank].number != finger) continue;
      ranking = static_cast<uint16_t>(rank);
      quality = op->fingers[rank].quality;
      minutiae = afis_host::GeneratedMinutiae(op->reference, static_cast<uint8_t>(finger));
    }
    host.HOSTUserDataDownloadProcessed(id, code, ranking, quality, static_cast<uint16_t>(minutiae.size()),
                                       minutiae.empty() ? nullptr : minutiae.data());
    std::printf("host: finger %d download of %s answered %d\n", finger, identifier.c_str(), code);
    std::fflush(stdout);
  };
  // A package the host has received gets its result at once: no previous convictions.
  const auto answerResult = [&](const std::string& id, const std::string* applicantID, int32_t reference) {
    const bool known = received.Knows(static_cast<uint32_t>(reference), applicantID);
    std::string entries;
    relay::WriteCivilMatchResultString(relay::CM_NO_PREVIOUS_CONVICTIONS, 0, 0, 0, "", entries);
    host.HOSTCivilMatchResultRequestProcessed(id, known ? relay::RD_OK : relay::RD_INVALID_APPLICANT_REFERENCE, 0,
                                              entries, "", TimeStamp(), 0, 0);
    std::printf("host: result for %d answered %d\n", reference, known ? 0 : 57);
    std::fflush(stdout);
  };
  host.OnHOSTCivilMatchResultRequestUsingApplicantID = [&](const std::string& id, const std::string& applicantID,
                                                           int32_t reference) {
    answerResult(id, &applicantID, reference);
  };
  host.OnHOSTCivilMatchResultRequest = [&](const std::string& id, int32_t, int32_t reference) {
    answerResult(id, nullptr, reference);
  };
  host.OnHOSTCivilMatchImageOfflineRequest = [&](const std::string& id,
                                                 const relay::TRequestCivilMatchImageOffline& request) {
    const uint32_t reference = received.Record(request.StaticData.CaptureIdentifier);
    int fingers = 0;
    for (const auto& f : request.Fingers) fingers += f.FingerNumber != 0;
    host.HOSTCivilMatchRequestProcessed(id, reference, 0, relay::RD_OK);
    std::printf("host: offline package of %s from %s with %d fingers, reference %u\n",
                request.StaticData.CaptureIdentifier.c_str(), request.UserID.c_str(), fingers, reference);
    std::fflush(stdout);
  };
  if (host.ActivateHost() != 0) {
    std::fprintf(stderr, "afis_test_host: cannot listen on port %s\n", port.c_str());
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("host: listening on %s:%s with %zu operators\n", host.vListenAddress().c_str(), port.c_str(),
              operators.all().size());
  std::fflush(stdout);
  while (!g_stop) platform::WaitAndProcessMessages(std::chrono::milliseconds(100));
  host.DeactivateHost();
  std::printf("host: stopped\n");
  return 0;
}
