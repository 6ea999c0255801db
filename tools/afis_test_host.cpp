// A small AFIS host for tests and the main job: a TRelayComms in the host role on a loopback
// port, answering every request type: operators from an operator file, users uploaded since it
// started, and results from an optional table by applicant (else "no previous convictions").
// Runs until SIGINT or SIGTERM. Its arguments are those of kUsage below.
//
// The second form of kUsage encodes the operators' fingers into a new encodings file and ends. With
// --received, the WSQ images of each offline package received go to that folder as
// <host request reference>-<finger>.wsq.
//
// A results line is  applicant ID|general type|entry type:message|...  ('#' starts a comment).
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "host_protocol/Generalfunctions.h"
#include "host_protocol/RelayCommsU.h"
#include "platform/PrivateFile.h"
#include "platform/ProcessMessages.h"
#include "platform/WaitRounds.h"
#include "tools/OperatorFile.h"

namespace {

constexpr const char* kUsage =
    "usage: afis_test_host [--port 4100] [--operators operators.txt] [--encodings operator_encodings.txt]\n"
    "                      [--results results.txt] [--received <folder>]\n"
    "       afis_test_host [--operators operators.txt] --make-encodings operator_encodings.txt\n";

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

constexpr uint16_t kRecommendedSoftwareVersion = 20100;

// What the host has been sent since it started: the references it gave to host requests, the
// users uploaded, and results uploaded for a reference. Sessions run on threads of their own, so
// the record is locked.
class HostRecord {
 public:
  struct UploadedUser {
    std::string identifier;
    uint32_t enrolDate = 0;
    std::map<uint8_t, std::pair<uint8_t, std::vector<uint8_t>>> fingers;  // number: quality, minutiae
    bool complete = false;
  };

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
  void Authorise(uint32_t enrollingUser, const std::string& identifier) {
    std::lock_guard<std::mutex> lock(lock_);
    authorised_[enrollingUser] = identifier;
  }
  // Holds one finger of a user whose enrolling user was authorised; false for any other.
  bool Upload(uint32_t enrollingUser, uint32_t user, uint32_t enrolDate, uint8_t finger, uint8_t quality,
              std::vector<uint8_t> minutiae) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto authorised = authorised_.find(enrollingUser);
    if (authorised == authorised_.end()) return false;
    UploadedUser& u = users_[user];
    u.identifier = authorised->second;
    u.enrolDate = enrolDate;
    u.fingers[finger] = {quality, std::move(minutiae)};
    return true;
  }
  bool Complete(uint32_t user) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = users_.find(user);
    if (it == users_.end()) return false;
    it->second.complete = true;
    return true;
  }
  // A completed upload under this identifier, with its reference.
  bool User(const std::string& identifier, uint32_t& reference, UploadedUser& user) {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& [ref, u] : users_) {
      if (!u.complete || u.identifier != identifier) continue;
      reference = ref;
      user = u;
      return true;
    }
    return false;
  }
  void UploadResult(uint32_t reference, const std::string& entries) {
    std::lock_guard<std::mutex> lock(lock_);
    results_[reference] = entries;
  }
  bool UploadedResult(uint32_t reference, std::string& entries) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = results_.find(reference);
    if (it == results_.end()) return false;
    entries = it->second;
    return true;
  }

 private:
  std::mutex lock_;
  uint32_t nextReference_ = 880001;
  std::map<uint32_t, std::string> applicants_;
  std::map<uint32_t, std::string> authorised_;
  std::map<uint32_t, UploadedUser> users_;
  std::map<uint32_t, std::string> results_;
};

// The configured results: a result string by applicant ID.
bool LoadResults(const std::string& path, std::map<std::string, std::string>& results, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '|');) fields.push_back(field);
    if (fields.size() < 2) {
      error = "bad results line: " + line;
      return false;
    }
    const int general = std::atoi(fields[1].c_str());
    const auto count = static_cast<uint16_t>(fields.size() - 2);
    std::string entries;
    bool ok = relay::WriteCivilMatchResultString(general, count, 0, 0, "", entries);
    for (uint16_t i = 1; ok && i <= count; ++i) {
      const std::string& entry = fields[i + 1];
      const size_t colon = entry.find(':');
      ok = colon != std::string::npos &&
           relay::WriteCivilMatchResultString(general, count, i, std::atoi(entry.substr(0, colon).c_str()),
                                              entry.substr(colon + 1), entries);
    }
    if (!ok) {
      error = "bad result: " + line;
      return false;
    }
    results[fields[0]] = entries;
  }
  return true;
}

std::string TimeStamp() {
  const relay::LocalDateTime now = relay::ReadLocalClock();
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute,
                now.second);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port = "4100", operatorPath = "operators.txt", encodingsPath, makeEncodings, resultsPath, receivedPath;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::string* value = option == "--port"             ? &port
                         : option == "--operators"      ? &operatorPath
                         : option == "--results"        ? &resultsPath
                         : option == "--encodings"      ? &encodingsPath
                         : option == "--make-encodings" ? &makeEncodings
                         : option == "--received"       ? &receivedPath
                                                        : nullptr;
    if (value == nullptr || i + 1 == argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    *value = argv[++i];
  }
  afis_host::OperatorFile operators;
  std::string error;
  if (!operators.Load(operatorPath, makeEncodings.empty() ? encodingsPath : std::string(), error) ||
      (!makeEncodings.empty() && !operators.SaveEncodings(makeEncodings, error))) {
    std::fprintf(stderr, "afis_test_host: %s\n", error.c_str());
    return 2;
  }
  if (!makeEncodings.empty()) return 0;

  std::map<std::string, std::string> configuredResults;
  if (!resultsPath.empty() && !LoadResults(resultsPath, configuredResults, error)) {
    std::fprintf(stderr, "afis_test_host: %s\n", error.c_str());
    return 2;
  }

  platform::EnsureApplication();
  HostRecord received;
  relay::TRelayComms host;
  host.setHostPort(port);
  // Every request is answered inside its handler; a short wait is only a guard.
  host.setTimeoutResultRetrieval(5000);
  const auto log = [](const std::string& text) {
    std::printf("host: %s\n", text.c_str());
    std::fflush(stdout);
  };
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
  // Operators' static and finger data, by identifier. The host holds encodings, no images; a
  // finger it does not hold is answered as held without data (ranking 98).
  host.OnHOSTUserStaticDownloadRequest = [&](const std::string& id, const std::string& identifier, int32_t, int32_t,
                                             int16_t) {
    const afis_host::Operator* op = operators.ByIdentifier(identifier);
    uint32_t reference = 0;
    HostRecord::UploadedUser uploaded;
    if (op)
      host.HOSTUserStaticDownloadProcessed(id, relay::RD_OK, op->reference, op->institution, op->name, op->surname,
                                           op->securityLevel, op->enrolDate, 0,
                                           static_cast<uint16_t>(op->fingers.size()));
    else if (received.User(identifier, reference, uploaded))
      host.HOSTUserStaticDownloadProcessed(id, relay::RD_OK, reference, 1, "UPLOADED", identifier, 0,
                                           uploaded.enrolDate, 0, static_cast<uint16_t>(uploaded.fingers.size()));
    else
      host.HOSTUserStaticDownloadProcessed(id, relay::RD_USER_NOT_ENROLLED, 0, 0, "", "", 0, 0, 0, 0);
    std::printf("host: static download of %s answered %d\n", identifier.c_str(), op ? 0 : relay::RD_USER_NOT_ENROLLED);
    std::fflush(stdout);
  };
  host.OnHOSTUserDataDownloadRequest = [&](const std::string& id, const std::string& identifier, int32_t, int32_t,
                                           int16_t finger, uint8_t downloadType) {
    const afis_host::Operator* op = operators.ByIdentifier(identifier);
    uint32_t reference = 0;
    HostRecord::UploadedUser uploaded;
    const bool isUploaded = !op && received.User(identifier, reference, uploaded);
    const uint8_t code = !op && !isUploaded                 ? relay::RD_USER_NOT_ENROLLED
                         : downloadType == relay::DLT_IMAGE ? relay::RD_ENROLMENT_DATA_NOT_AVAILABLE
                                                            : relay::RD_OK;
    uint16_t ranking = 98, quality = 0;
    std::vector<uint8_t> minutiae;
    if (isUploaded && code == relay::RD_OK) {
      const auto held = uploaded.fingers.find(static_cast<uint8_t>(finger));
      if (held != uploaded.fingers.end()) {
        ranking = 0;
        quality = held->second.first;
        minutiae = held->second.second;
      }
    }
    for (size_t rank = 0; op && code == relay::RD_OK && rank < op->fingers.size(); ++rank) {
      if (op->fingers[rank].number != finger) continue;
      ranking = static_cast<uint16_t>(rank);
      quality = op->fingers[rank].quality;
      minutiae = op->fingers[rank].encoding;
    }
    host.HOSTUserDataDownloadProcessed(id, code, ranking, quality, static_cast<uint16_t>(minutiae.size()),
                                       minutiae.empty() ? nullptr : minutiae.data());
    std::printf("host: finger %d download of %s answered %d\n", finger, identifier.c_str(), code);
    std::fflush(stdout);
  };
  // A request the host has received gets its result at once: an uploaded result, the configured
  // one of its applicant, or no previous convictions.
  const auto answerResult = [&](const std::string& id, const std::string* applicantID, int32_t reference) {
    const bool known = received.Knows(static_cast<uint32_t>(reference), applicantID);
    std::string entries;
    const auto configured = applicantID ? configuredResults.find(*applicantID) : configuredResults.end();
    if (configured != configuredResults.end())
      entries = configured->second;
    else if (!received.UploadedResult(static_cast<uint32_t>(reference), entries))
      relay::WriteCivilMatchResultString(relay::CM_NO_PREVIOUS_CONVICTIONS, 0, 0, 0, "", entries);
    host.HOSTCivilMatchResultRequestProcessed(id, known ? relay::RD_OK : relay::RD_INVALID_APPLICANT_REFERENCE, 0,
                                              entries, "AFIS-TEST-HOST", TimeStamp(), 1, 1);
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
    for (const auto& f : request.Fingers) {
      if (f.FingerNumber == 0) continue;
      ++fingers;
      std::string path;
      if (!receivedPath.empty() &&
          !platform::WritePrivateFile(receivedPath, std::to_string(reference) + "-" + std::to_string(f.FingerNumber),
                                      ".wsq", f.Image, platform::ExistingFile::Replace, path, error))
        std::fprintf(stderr, "host: %s: %s\n", path.c_str(), error.c_str());
    }
    host.HOSTCivilMatchRequestProcessed(id, reference, 0, relay::RD_OK);
    std::printf("host: offline package of %s from %s with %d fingers, reference %u\n",
                request.StaticData.CaptureIdentifier.c_str(), request.UserID.c_str(), fingers, reference);
    std::fflush(stdout);
  };
  // Enrolment: an operator authorises the identifier of the user it enrols; that user's uploads
  // are held under its reference and, once completed, downloaded like an operator's.
  host.OnHOSTEnrolmentAuthRequest = [&](const std::string& id, int32_t enrolling, const std::string& identifier,
                                        int32_t, int32_t, const std::string&) {
    const bool known = operators.ByReference(static_cast<uint32_t>(enrolling)) != nullptr;
    if (known) received.Authorise(static_cast<uint32_t>(enrolling), identifier);
    host.HOSTEnrolmentAuthProcessed(id, known ? relay::RD_OK : relay::RD_INVALID_ENROLING_USER);
    log("enrolment authorisation of " + identifier + " answered " + std::to_string(known ? 0 : 24));
  };
  host.OnHOSTUserUploadRequest = [&](const std::string& id, int32_t enrolling, int32_t user, int32_t, int32_t,
                                     int32_t date, int32_t, int16_t finger, int16_t, int16_t quality, uint16_t,
                                     const uint8_t*, uint16_t minutiaSize, const uint8_t* minutia, uint16_t,
                                     const uint8_t*, uint16_t, const uint8_t*) {
    const bool held =
        received.Upload(static_cast<uint32_t>(enrolling), static_cast<uint32_t>(user), static_cast<uint32_t>(date),
                        static_cast<uint8_t>(finger), static_cast<uint8_t>(quality),
                        minutia ? std::vector<uint8_t>(minutia, minutia + minutiaSize) : std::vector<uint8_t>());
    host.HOSTUserUploadProcessed(id, held ? relay::RD_OK : relay::RD_ENROLMENT_NOT_AUTHORIZED);
    log("upload of finger " + std::to_string(finger) + " of user " + std::to_string(user) + " answered " +
        std::to_string(held ? 0 : 20));
  };
  host.OnHOSTUserUploadCompletion = [&](const std::string& id, int32_t, int32_t user, int32_t, int32_t, int32_t,
                                        int32_t, relay::COMPLETION_TYPE) {
    const bool held = received.Complete(static_cast<uint32_t>(user));
    host.HOSTUserUploadCompletionProcessed(id, held ? relay::RD_OK : relay::RD_USER_DATA_NOT_UPLOADED);
    log("upload completion of user " + std::to_string(user) + " answered " + std::to_string(held ? 0 : 4));
  };
  // Host requests: each gets a reference of its own; an estimate of 60 s for the searches.
  host.OnHOSTAuditRequest = [&](const std::string& id, int32_t user, int32_t, int32_t, int32_t, uint8_t action,
                                const std::string&) {
    const uint32_t reference = received.Record("");
    host.HOSTAuditRequestProcessed(id, reference);
    log("audit " + std::to_string(action) + " of user " + std::to_string(user) + ", reference " +
        std::to_string(reference));
  };
  host.OnHOSTCivilMatchRequest = [&](const std::string& id, const relay::TRequestCivilMatch& request) {
    const uint32_t reference = received.Record(request.CaptureIdentifier);
    host.HOSTCivilMatchRequestProcessed(id, reference, 60, relay::RD_OK);
    log("civil match of " + request.CaptureIdentifier + ", reference " + std::to_string(reference));
  };
  host.OnHOSTCivilMatchImageWithAdditionalDataRequest =
      [&](const std::string& id, const relay::TRequestCivilMatchImageWithAdditionalData& request) {
        const uint32_t reference = received.Record(request.StaticData.CaptureIdentifier);
        host.HOSTCivilMatchRequestProcessed(id, reference, 60, relay::RD_OK);
        log("civil match with images of " + request.StaticData.CaptureIdentifier + ", reference " +
            std::to_string(reference));
      };
  host.OnHOSTKVLRelayUploadRequest = [&](const std::string& id, const relay::TRequestKVLRelayUpload& request) {
    const bool known = received.Knows(static_cast<uint32_t>(request.HostRequestReference), nullptr);
    host.HOSTKVLRelayUploadProcessed(id, 0, kRecommendedSoftwareVersion,
                                     known ? relay::RD_OK : relay::RD_INVALID_HOST_REFERENCE);
    log("KVLRelay upload for " + std::to_string(request.HostRequestReference) + " answered " +
        std::to_string(known ? 0 : relay::RD_INVALID_HOST_REFERENCE));
  };
  // An uploaded result is what later downloads of that reference return.
  host.OnHOSTCivilMatchResultUploadRequest =
      [&](const std::string& id, int32_t reference, const std::string&, const std::string&, const std::string&,
          relay::CIVIL_MATCH_RESULT_TYPE type, uint8_t, uint8_t, uint8_t, int32_t) {
        const bool known = received.Knows(static_cast<uint32_t>(reference), nullptr);
        std::string entries;
        if (known && relay::WriteCivilMatchResultString(type, 0, 0, 0, "", entries))
          received.UploadResult(static_cast<uint32_t>(reference), entries);
        host.HOSTCivilMatchResultUploadRequestProcessed(id, known ? relay::RD_OK : relay::RD_INVALID_HOST_REFERENCE);
        log("result upload for " + std::to_string(reference) + " answered " +
            std::to_string(known ? 0 : relay::RD_INVALID_HOST_REFERENCE));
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
