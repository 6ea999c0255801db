// The frame of the identity-verification exports: the order of its tests and the code each one
// gives, the busy flag held for the call and free again after it, and what a refused call leaves. None of these calls
// reaches the verification client.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "integration/Dmu.h"
#include "integration/InterfaceObjects.h"
#include "integration/QVIntegrationDLL.h"

namespace qvi {
namespace {

// One export called with a user, an answer record and a portrait buffer (null when not given).
struct TExport {
  const char* name;
  std::function<int32_t(const char* user, char* answer, uint8_t* portrait)> call;
  int32_t notCreated;
  int32_t busy;
};

const std::vector<TExport>& Exports() {
  static const std::vector<TExport> exports = {
      {"QVIDVerification",
       [](const char* u, char* a, uint8_t*) { return QVIDVerification(u, 1, "M", "ID", 0, 0, 0, "R", 0, a); }, -60002,
       -60001},
      {"QVFingerprintVerification",
       [](const char* u, char* a, uint8_t*) {
         return QVFingerprintVerification(u, 1, "M", "ID", 0, 0, 0, "R", 0, nullptr, 1, 0, nullptr, 6, 0, a);
       },
       -60002, -60001},
      {"DN_QVFingerprintVerification",
       [](const char* u, char* a, uint8_t* p) {
         return DN_QVFingerprintVerification(u, 1, "M", "ID", 0, 0, 0, "R", 0, nullptr, 1, 0, nullptr, 6, 0, a, p);
       },
       -60002, -70001},
      {"QVFingerprintVerificationByReference",
       [](const char* u, char* a, uint8_t*) {
         return QVFingerprintVerificationByReference(u, 1, "M", "ID", 0, 0, 0, "R", 0, a);
       },
       -60002, -60001},
      {"DN_QVFingerprintVerificationByReference",
       [](const char* u, char* a, uint8_t* p) {
         return DN_QVFingerprintVerificationByReference(u, 1, "M", "ID", 0, 0, 0, "R", 0, a, p);
       },
       -60002, -60001},
      {"QVFingerprintVerificationFromPackage",
       [](const char* u, char* a, uint8_t*) {
         return QVFingerprintVerificationFromPackage(u, 1, "M", nullptr, 0, 0, 0, "R", 0, nullptr, 0, a);
       },
       -60002, -60001},
      {"DN_QVFingerprintVerificationFromPackage",
       [](const char* u, char* a, uint8_t* p) {
         return DN_QVFingerprintVerificationFromPackage(u, 1, "M", nullptr, 0, 0, 0, "R", 0, nullptr, 0, a, p);
       },
       -80002, -80001},
  };
  return exports;
}

class VerificationFrame : public ::testing::Test {
 protected:
  void TearDown() override {
    DM = nullptr;
    InterfaceBusy = false;
  }
  static void ExpectResult(int32_t code, const std::string& text) {
    EXPECT_EQ(LastCode, code);
    EXPECT_EQ(LastMessage, text);
  }

  std::vector<char> answer = std::vector<char>(400, '\x5A');
  std::vector<uint8_t> portrait = std::vector<uint8_t>(QVI_PORTRAIT_BUFFER_SIZE, 0xEE);
};

TEST_F(VerificationFrame, EachTestGivesItsCodeAndTextInOrder) {
  for (const TExport& e : Exports()) {
    SCOPED_TRACE(e.name);
    DM = nullptr;
    EXPECT_EQ(e.call("user1", answer.data(), portrait.data()), e.notCreated);
    ExpectResult(e.notCreated, "Interface not created");

    TDM dm;
    DM = &dm;
    EXPECT_EQ(e.call(nullptr, answer.data(), portrait.data()), -60620);
    ExpectResult(-60620, "UserID parameter NULL");
    EXPECT_EQ(e.call("ab12", answer.data(), portrait.data()), -60620);
    ExpectResult(-60620, "UserID to short");
    EXPECT_FALSE(InterfaceBusy) << "the call gave the flag back";

    // A call refused as busy leaves the running call's result.
    InterfaceBusy = true;
    LastCode = 4;
    LastMessage = "running";
    EXPECT_EQ(e.call("ab12", answer.data(), portrait.data()), e.busy);
    ExpectResult(4, "running");
    EXPECT_TRUE(InterfaceBusy) << "the flag belongs to the running call";
    InterfaceBusy = false;
    DM = nullptr;
  }
  EXPECT_EQ(answer, std::vector<char>(400, '\x5A')) << "no refused call touches the answer";
  EXPECT_EQ(portrait, std::vector<uint8_t>(QVI_PORTRAIT_BUFFER_SIZE, 0xEE));
}

TEST_F(VerificationFrame, NullBuffersAreRefusedWhereThePortraitVariantsTestThem) {
  TDM dm;
  // Before the interface test: the portrait buffer of the fingerprint variant.
  EXPECT_EQ(DN_QVFingerprintVerification("user1", 1, "M", "ID", 0, 0, 0, "R", 0, nullptr, 1, 0, nullptr, 6, 0,
                                         answer.data(), nullptr),
            -80101);
  ExpectResult(-80101, "Portrait output parameter is NULL");
  // After it: the reference variant's, and the package variants' answer and portrait.
  EXPECT_EQ(DN_QVFingerprintVerificationByReference("user1", 1, "M", "ID", 0, 0, 0, "R", 0, answer.data(), nullptr),
            -60002);
  DM = &dm;
  EXPECT_EQ(DN_QVFingerprintVerificationByReference(nullptr, 1, "M", "ID", 0, 0, 0, "R", 0, answer.data(), nullptr),
            -80101)
      << "before the user test";
  EXPECT_EQ(QVFingerprintVerificationFromPackage(nullptr, 1, "M", nullptr, 0, 0, 0, "R", 0, nullptr, 0, nullptr),
            -80001);
  ExpectResult(-80001, "Output parameter is NULL");
  EXPECT_EQ(
      DN_QVFingerprintVerificationFromPackage(nullptr, 1, "M", nullptr, 0, 0, 0, "R", 0, nullptr, 0, nullptr, nullptr),
      -80100);
  ExpectResult(-80100, "Output parameter is NULL");
  EXPECT_EQ(DN_QVFingerprintVerificationFromPackage(nullptr, 1, "M", nullptr, 0, 0, 0, "R", 0, nullptr, 0,
                                                    answer.data(), nullptr),
            -80101);
  ExpectResult(-80101, "Portrait output parameter is NULL");
}

TEST_F(VerificationFrame, AnErrorInsideSetsTheResultLikeAnyFailure) {
  TDM dm;
  DM = &dm;
  EXPECT_EQ(QVIDVerification("user1", 1, "M", "ID", 0, 0, 0, "R", 0, nullptr), -60400);
  ExpectResult(-60400, "Exception occurred with QVIDVerification");
  EXPECT_EQ(QVVerificationResultByAfisReference(5, "ID", nullptr), -60400);
  ExpectResult(-60400, "Exception occurred with QVVerificationResultByAfisReference");
}

// They call the client too: refused while another call runs, leaving its result.
TEST_F(VerificationFrame, TheResultRetrievalsTestForTheInterfaceAndTheBusyFlag) {
  EXPECT_EQ(QVVerificationResultByAfisReference(5, "ID", answer.data()), -60002);
  ExpectResult(-60002, "Interface not created");
  EXPECT_EQ(DN_QVVerificationResultByAfisReference(5, "ID", answer.data(), portrait.data()), -60002);
  ExpectResult(-60002, "Interface not created");
  TDM dm;
  DM = &dm;
  InterfaceBusy = true;
  LastCode = 4;
  LastMessage = "running";
  EXPECT_EQ(QVVerificationResultByAfisReference(5, "ID", answer.data()), -60001);
  EXPECT_EQ(DN_QVVerificationResultByAfisReference(5, "ID", answer.data(), portrait.data()), -60001);
  ExpectResult(4, "running");
  InterfaceBusy = false;
  DM = nullptr;
}

}  // namespace
}  // namespace qvi
