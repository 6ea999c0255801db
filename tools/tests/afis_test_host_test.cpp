// The test AFIS host answers every request type at once: a client component talks to the real
// program over loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_protocol/RelayCommsU.h"
#include "platform/ProcessMessages.h"
#include "testing/ChildProcess.h"
#include "testing/RawSockets.h"
#include "testing/TempFolder.h"

using namespace relay;

namespace {

// The host program on a free port, stopped at the end.
class HostProgram {
 public:
  HostProgram(const std::string& results) {
    port_ = qvtesting::ClosedPort();
    int out[2];
    if (::pipe(out) != 0) return;
    // The ends as values of their own: the optimiser takes the array for gone after the child's branch.
    const int readEnd = out[0], writeEnd = out[1];
    const pid_t test = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      qvtesting::EndWithTheTest(test);
      ::dup2(writeEnd, 1);
      ::close(readEnd);
      const std::string port = std::to_string(port_);
      ::execl(AFIS_TEST_HOST, AFIS_TEST_HOST, "--port", port.c_str(), "--operators", OPERATORS, "--encodings",
              ENCODINGS, "--results", results.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(writeEnd);
    output_ = ::fdopen(readEnd, "r");
    char line[512];
    while (output_ && std::fgets(line, sizeof line, output_))
      if (std::string(line).find("listening") != std::string::npos) {
        listening_ = true;
        break;
      }
  }
  ~HostProgram() {
    qvtesting::EndChild(pid_, SIGTERM);
    if (output_) std::fclose(output_);
  }
  bool Listening() const { return listening_; }
  uint16_t Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  uint16_t port_ = 0;
  bool listening_ = false;
};

FingerData Template(uint16_t number) {
  FingerData f;
  f.FingerNumber = number;
  f.FingerQuality = 70;
  f.Minutia.assign(60, static_cast<uint8_t>(number));
  f.Vector.assign(120, static_cast<uint8_t>(number + 1));
  f.Clasification.assign(kClasificationSize, 3);
  return f;
}

}  // namespace

TEST(AfisTestHost, AnswersEveryRequestType) {
  platform::EnsureApplication();
  qvtesting::TempFolder folder;
  const std::string results = folder.File("results.txt");
  qvtesting::WriteText(results, "# applicant|general type|entries\nAPPLICANT-7|4|2:PENDING COURT CASE\n");
  HostProgram program(results);
  ASSERT_TRUE(program.Listening());

  TRelayComms client;
  client.setHostIP("127.0.0.1");
  client.setHostPort(std::to_string(program.Port()));
  client.setTimeout(1000);
  client.setTimeoutResultRetrieval(5000);

  // Enrolment by operator 1001, then the new user can be downloaded.
  EXPECT_EQ(client.PerformEnrolmentAuth(1001, "NEWUSER01", 1, 2, "PASSWORD"), 0);
  const std::vector<uint8_t> minutiae(80, 0x5A);
  EXPECT_EQ(client.PerformUserDataUpload(1001, 7001, 1, 2, 20260101, 1200, 1, 0, 77, 80, minutiae.data(), 0, nullptr,
                                         nullptr, 0, nullptr),
            0);
  EXPECT_EQ(client.PerformUserUploadCompletion(1001, 7001, 1, 2, 20260101, 1200, COMP_USER_MINUTIA_UPLOAD), 0);
  int32_t downloadedReference = 0;
  client.OnCLIENTUserStaticDownloadReply = [&](int16_t, const std::string&, int32_t reference, int32_t,
                                               const std::string&, const std::string&, int32_t, int32_t, int32_t,
                                               int16_t) { downloadedReference = reference; };
  EXPECT_EQ(client.PerformUserStaticDownload("NEWUSER01", 1, 2), 0);
  EXPECT_EQ(downloadedReference, 7001);
  std::vector<uint8_t> downloaded;
  client.OnCLIENTUserDataDownloadReply = [&](int16_t, const std::string&, int16_t, int16_t, uint16_t size,
                                             const uint8_t* data) { downloaded.assign(data, data + size); };
  EXPECT_EQ(client.PerformUserMinutiaDownload("NEWUSER01", 1, 2, 1), 0);
  EXPECT_EQ(downloaded, minutiae);
  EXPECT_EQ(client.PerformEnrolmentAuth(4242, "OTHERUSER", 1, 2, "PASSWORD"), RD_INVALID_ENROLING_USER);

  // Host requests, each with a reference of its own.
  int32_t reference = 0;
  client.OnCLIENTAuditReply = [&](int16_t, const std::string&, int32_t r) { reference = r; };
  EXPECT_EQ(client.PerformHOST_REQUESTAudit(1001, 1, 2, 3, AUDIT_REQUEST, "audit"), 0);
  EXPECT_NE(reference, 0);
  client.OnCLIENTCivilMatchReply = [&](int16_t, const std::string&, int32_t r, int32_t) { reference = r; };
  ApplicantStaticData applicant;
  applicant.RequestReference = 11;
  applicant.CaptureIdentifier = "APPLICANT-7";
  applicant.Gender = 1;
  applicant.PopulationGroup = 1;
  FingerSlots<FingerData> fingers{};
  fingers[0] = Template(1);
  EXPECT_EQ(client.PerformHOST_REQUESTCivilMatchImage(1001, 1, 2, applicant, fingers, 0, 0, nullptr), 0);
  const int32_t imageReference = reference;
  std::array<FingerData, kTemplateFingerSlots> templates{};
  templates[0] = Template(2);
  EXPECT_EQ(client.PerformKVLRelayUpload(static_cast<uint32_t>(imageReference), 1001, 1, 2, 12, 0, "APPLICANT-7", 1, 1,
                                         templates, 0),
            0);
  EXPECT_EQ(client.PerformKVLRelayUpload(999, 1001, 1, 2, 12, 0, "APPLICANT-7", 1, 1, templates, 0),
            RD_INVALID_HOST_REFERENCE);

  // Results: the configured one by applicant, an uploaded one by reference.
  int32_t resultType = -1;
  std::string entries;
  client.OnCLIENTCivilMatchResultReply = [&](int16_t, const std::string&, int32_t, const std::string&,
                                             const std::string&, CIVIL_MATCH_RESULT_TYPE type, uint8_t, uint8_t,
                                             uint8_t, const std::string& e) {
    resultType = type;
    entries = e;
  };
  EXPECT_EQ(client.PerformHOST_REQUESTCivilMatchResultUsingApplicantID("APPLICANT-7", imageReference), 0);
  EXPECT_EQ(resultType, CM_KVLS_VERIFICATION_REQUESTED_WANTED);
  const char expectedEntries[] = "\x04\x01\x02\x12PENDING COURT CASE";
  EXPECT_EQ(entries, std::string(expectedEntries, sizeof expectedEntries - 1));
  EXPECT_EQ(
      client.PerformCivilMatchResultUpload_V2(static_cast<uint32_t>(imageReference), CM_KVLS_VERIFICATION_REQUESTED,
                                              "AFIS-1", "20261215100000", "20261215100500", 1, 1, 0, 80),
      0);
  EXPECT_EQ(client.PerformHOST_REQUESTCivilMatchResult(1001, static_cast<uint32_t>(imageReference)), 0);
  EXPECT_EQ(resultType, CM_KVLS_VERIFICATION_REQUESTED);
}
