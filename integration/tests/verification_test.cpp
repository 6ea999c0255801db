// The identity-verification exports as the calling application meets them: libQVIntegrationDLL.so
// loaded by its path, the verification client beneath it speaking to a loopback service. What each
// export sends is read back off the wire, the answers and portraits it hands over are compared
// byte by byte, and the service's settings are read in the settings file.
//
// The program runs from a copy in a temporary folder (testing/RelocatedHost.h): both libraries read
// the settings file beside it. The settings test runs first and points the client at the loopback
// service.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host_protocol/RelayCommsU.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/tests/LastResult.h"
#include "platform/IniFile.h"
#include "testing/BoundExports.h"
#include "testing/FixedRecord.h"
#include "testing/FreePort.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/RelocatedHost.h"
#include "testing/SecureHost.h"
#include "testing/SoapMessages.h"
#include "testing/TempFolder.h"
#include "verification_client/Zlqqrmu.h"

namespace {

namespace fs = std::filesystem;
using qvtesting::ReadText;
using qvtesting::ResultReply;
using qvtesting::SentProperties;
using qvtesting::THttpReply;
using qvtesting::THttpRequest;
using qvtesting::TLoopbackHttpServer;
using qvtesting::TProperties;
using qvtesting::TRecord;
using qvtesting::WriteText;

struct TLibrary {
  void* handle = qvtesting::OpenLibrary(QVINTEGRATIONDLL_PATH);
  QV_ENTRY(QVGetLastMessage);
  QV_ENTRY(QVCreateInterface);
  QV_ENTRY(QVIDVerification);
  QV_ENTRY(QVFingerprintVerification);
  QV_ENTRY(DN_QVFingerprintVerification);
  QV_ENTRY(QVFingerprintVerificationByReference);
  QV_ENTRY(DN_QVFingerprintVerificationByReference);
  QV_ENTRY(QVVerificationResultByAfisReference);
  QV_ENTRY(DN_QVVerificationResultByAfisReference);
  QV_ENTRY(QVFingerprintVerificationFromPackage);
  QV_ENTRY(DN_QVFingerprintVerificationFromPackage);
  QV_ENTRY(QVSetVerificationShowProgress);
  QV_ENTRY(QVGetVerificationShowProgress);
  QV_ENTRY(QVSetVerificationConnectionDetails);
  QV_ENTRY(QVGetVerificationConnectionDetails);
  QV_ENTRY(QVSetConnectionDetails);
  QV_ENTRY(QVGetConnectionDetails);
  QV_ENTRY(QVDestroyInterface);
  QV_ENTRY(QVGetTransPackageSize);
  QV_ENTRY(QVValidateOfflineDataPackage);

  std::pair<int32_t, std::string> Last() const { return qvtesting::LastResult(QVGetLastMessage); }
};

TLibrary& Lib() {
  static TLibrary library;
  return library;
}

// The verification client as the integration library loaded it, to see which portraits it keeps.
struct TClient {
  void* handle = qvtesting::OpenLibrary("libzlqQRMmain.so", RTLD_NOW | RTLD_NOLOAD);
  QV_ENTRY(QRMCopyPortrait);
  QV_ENTRY(QRMHoldSetting);
  QV_ENTRY(QRMReloadServiceEndpoint);
  // Handles are numbered from 1: none below `upTo` is held any more.
  bool HoldsNoPortrait(uint32_t upTo = 64) const {
    for (uint32_t handle = 1; handle < upTo; ++handle)
      if (QRMCopyPortrait(handle, nullptr, 0) != -2) return false;
    return true;
  }
};

std::string SettingsFile() { return qvtesting::ProgramFolder() + "/QVIntegrationDLL.ini"; }

std::string Pattern(std::size_t count, int seed) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 13 + seed) & 0xFF);
  return bytes;
}
std::string Base64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }
// The client sends an image as the Base64 text of its Base64 lines.
std::string SentImage(const std::string& text) {
  return QByteArray::fromBase64(QByteArray::fromBase64(QByteArray::fromStdString(text))).toStdString();
}

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// The service's answer fields, for the three fingerprint operations.
std::string FingerprintAnswer(const std::string& portrait) {
  return "<a:QVQRMReference>9001</a:QVQRMReference><a:FirstNames>Sipho Themba</a:FirstNames>"
         "<a:Portrait>" +
         Base64(portrait) +
         "</a:Portrait><a:ResponseCode>7</a:ResponseCode><a:ResponseMessage>Match found</a:ResponseMessage>"
         "<a:ResultsDateTime>2024-06-01 09:30:00</a:ResultsDateTime><a:Status>2</a:Status>"
         "<a:Surname>Dlamini</a:Surname>";
}

const std::string kIDOp = "DoIDVerification";
const std::string kPlxOp = "DoQRM_PLXVerification";
const std::string kByRefOp = "DoQRM_PLXVerificationByRef";
const std::string kQVRefOp = "DoQRM_ResultRetrieveByQVRef";

// What the whole program shares: the interface, created once, and the loopback service.
class TDesk {
 public:
  static TDesk& Get() {
    static TDesk desk;
    return desk;
  }
  TLoopbackHttpServer& Server() { return *server_; }
  // The service stops listening, and starts again on the same port.
  void StopService() { server_.reset(); }
  void StartService() {
    server_ = std::make_unique<TLoopbackHttpServer>(Port);
    if (server_->Port() != Port) throw std::runtime_error("the service port was taken");
  }
  const quint16 Port = qvtesting::UnusedLoopbackPort();

 private:
  TDesk() {
    WriteText(SettingsFile(), "[HostRequest]\r\nTracing enabled=0\r\nTiming path=" + qvtesting::ProgramFolder() +
                                  "/timing\r\nTaveno Host IP=10.1.1.1\r\n");
    if (Lib().QVCreateInterface() != 0) throw std::runtime_error("no interface");
    StartService();
  }
  std::unique_ptr<TLoopbackHttpServer> server_;
};

std::string SettingsValue(const std::string& key) {
  const std::string text = ReadText(SettingsFile());
  const std::size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "(none)";
  const std::size_t first = at + key.size() + 2;
  return text.substr(first, text.find_first_of("\r\n", first) - first);
}

// Must run first: it leaves the service's address and port at the loopback service.
TEST(VerificationSettings, TheServicesAddressPortAndProgressSwitchAreTheSettingsFilesKeys) {
  TLibrary& lib = Lib();
  EXPECT_EQ(lib.QVSetVerificationShowProgress(2), -60701) << "tested before the interface";
  EXPECT_EQ(lib.Last(), std::make_pair(-60701, std::string("Invalid value provided. Value > 1 and < 0 allowed")));
  EXPECT_EQ(lib.QVSetVerificationShowProgress(-1), -60701);
  EXPECT_EQ(lib.QVSetVerificationConnectionDetails("127.0.0.1", "1"), -60002);
  char address[QVI_CONNECTION_TEXT_MAX + 1] = {};
  char port[QVI_CONNECTION_TEXT_MAX + 1] = {};
  EXPECT_EQ(lib.QVGetVerificationConnectionDetails(address, port), -60002);

  TDesk& desk = TDesk::Get();
  EXPECT_EQ(lib.QVGetVerificationShowProgress(), 0) << "no key yet";
  EXPECT_EQ(lib.QVGetVerificationConnectionDetails(address, port), 0);
  EXPECT_STREQ(address, "No Data");
  EXPECT_STREQ(port, "No Data");

  EXPECT_EQ(lib.QVSetVerificationConnectionDetails("verification.example.test", "8050"), 0);
  EXPECT_EQ(SettingsValue("QRMAddress"), "verification.example.test");
  EXPECT_EQ(SettingsValue("QRMPort"), "8050");
  EXPECT_EQ(lib.QVGetVerificationConnectionDetails(address, port), 0);
  EXPECT_STREQ(address, "verification.example.test");
  EXPECT_EQ(lib.QVSetVerificationConnectionDetails("127.0.0.1", std::to_string(desk.Port).c_str()), 0);
  EXPECT_EQ(lib.Last(), std::make_pair(0, std::string("Success / No Error")));
  // Copied without a terminator: the tail of the longer text before stays in the buffer.
  EXPECT_EQ(lib.QVGetVerificationConnectionDetails(address, port), 0);
  EXPECT_STREQ(address, "127.0.0.1ion.example.test");
  // A loopback port of five digits over "8050", which lay over "No Data".
  EXPECT_EQ(std::string(port), std::to_string(desk.Port) + "ta");
  EXPECT_EQ(SettingsValue("Taveno Host IP"), "10.1.1.1") << "the host's connection is another";

  for (const auto& [value, written] : std::vector<std::pair<int32_t, std::string>>{{1, "1"}, {0, "0"}, {65537, "1"}}) {
    EXPECT_EQ(lib.QVSetVerificationShowProgress(value), 0) << value;
    EXPECT_EQ(SettingsValue("QRM Show Progress"), written) << value;
    EXPECT_EQ(lib.QVGetVerificationShowProgress(), value & 1);
  }
  // The service calls below run without the client's progress form.
  EXPECT_EQ(lib.QVSetVerificationShowProgress(0), 0);
}

class Verification : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Requests.clear();
    server.Respond = nullptr;
  }
  void TearDown() override { EXPECT_TRUE(client.HoldsNoPortrait()) << "every portrait the client kept was released"; }
  void AnswerAlways(THttpReply reply) {
    server.Respond = [reply](const THttpRequest&) { return reply; };
  }
  TProperties Sent() {
    EXPECT_EQ(server.Requests.size(), 1u);
    return server.Requests.empty() ? TProperties{} : SentProperties(server.Requests.back().Body);
  }

  // Every export that calls the service: its operation, the size of its answer and a call with
  // an answer buffer of at least 394 bytes.
  struct TExport {
    const char* name;
    std::string operation;
    std::size_t size;
    std::function<int32_t(char*)> call;
  };
  std::vector<TExport> EveryExport() {
    return {
        {"QVIDVerification", kIDOp, 290,
         [this](char* a) { return lib.QVIDVerification("user1", 1, "WS", "ID", 0, 0, 0, "R", 0, a); }},
        {"QVFingerprintVerification", kPlxOp, 294,
         [this](char* a) {
           return lib.QVFingerprintVerification("user1", 1, "WS", "ID", 0, 0, 0, "R", 0, Bytes(image), 1, 40, nullptr,
                                                -1, 0, a);
         }},
        {"DN_QVFingerprintVerification", kPlxOp, 294,
         [this](char* a) {
           return lib.DN_QVFingerprintVerification("user1", 1, "WS", "ID", 0, 0, 0, "R", 0, Bytes(image), 1, 40,
                                                   nullptr, -1, 0, a, portrait.data());
         }},
        {"QVFingerprintVerificationByReference", kByRefOp, 394,
         [this](char* a) {
           return lib.QVFingerprintVerificationByReference("user1", 1, "WS", "ID", 0, 0, 0, "R", 0, a);
         }},
        {"DN_QVFingerprintVerificationByReference", kByRefOp, 340,
         [this](char* a) {
           return lib.DN_QVFingerprintVerificationByReference("user1", 1, "WS", "ID", 0, 0, 0, "R", 0, a,
                                                              portrait.data());
         }},
        {"QVVerificationResultByAfisReference", kQVRefOp, 294,
         [this](char* a) { return lib.QVVerificationResultByAfisReference(5, "ID", a); }},
        {"DN_QVVerificationResultByAfisReference", kQVRefOp, 290,
         [this](char* a) { return lib.DN_QVVerificationResultByAfisReference(5, "ID", a, portrait.data()); }},
        {"QVFingerprintVerificationFromPackage", kPlxOp, 294,
         [this](char* a) {
           return lib.QVFingerprintVerificationFromPackage("user1", 1, "WS", nullptr, 0, 0, 0, "R", 0, package.data(),
                                                           int32_t(package.size()), a);
         }},
        {"DN_QVFingerprintVerificationFromPackage", kPlxOp, 290,
         [this](char* a) {
           return lib.DN_QVFingerprintVerificationFromPackage(
               "user1", 1, "WS", nullptr, 0, 0, 0, "R", 0, package.data(), int32_t(package.size()), a, portrait.data());
         }},
    };
  }

  TLibrary& lib = Lib();
  TDesk& desk = TDesk::Get();
  TLoopbackHttpServer& server = desk.Server();
  TClient client;
  std::vector<uint8_t> portrait = std::vector<uint8_t>(QVI_PORTRAIT_BUFFER_SIZE, 0xEE);
  const std::string image = Pattern(40, 1);
  std::vector<uint8_t> package;  // of one thumb, `image`; made by the tests that send it
};

TEST_F(Verification, IDVerificationSendsTheArgumentsCutToTheirLengthsAndCopiesTheAnswer) {
  AnswerAlways(ResultReply(kIDOp,
                           "<a:QVQRMReference>4711</a:QVQRMReference><a:FirstNames>Anna</a:FirstNames>"
                           "<a:ResponseCode>12</a:ResponseCode><a:ResponseMessage>Verified</a:ResponseMessage>"
                           "<a:ResultsDateTime>2024-05-01</a:ResultsDateTime><a:Status>3</a:Status>"
                           "<a:Surname>Nkosi</a:Surname>"));
  TRecord answer(290, '\x5A');
  EXPECT_EQ(lib.QVIDVerification("ab123operator0123456XXXXX", -42, "WORKSTATION-7", "80010150090871234", 5, 6, 40,
                                 "REF-0042-OVERLONG", 123456, answer.Data()),
            0);
  EXPECT_EQ(lib.Last(), std::make_pair(0, std::string("Success/No error")));
  EXPECT_EQ(Sent(), (TProperties{{"QVIntegratorsKey", "-42"},
                                 {"QVReference", "123456"},
                                 {"QVUserIdentifier", "ab123operator0123456"},
                                 {"ApplicationCode", "40"},
                                 {"IDNumber", "8001015009087"},
                                 {"ReferenceNo", "REF-0042-O"},
                                 {"SearchOrigin", "2100"},
                                 {"UserMachineReference", "WORKSTATION-7"}}));
  EXPECT_EQ(answer.Bytes(), TRecord(290)
                                .Put(0, 60, "Anna")
                                .Put(60, 70, "12")
                                .Put(70, 170, "Verified")
                                .Put(170, 180, "3")
                                .Put(180, 230, "Nkosi")
                                .Put(230, 280, "2024-05-01")
                                .Put(280, 290, "4711")
                                .Bytes());
}

// The client's answer with its portrait field cleared: the portrait reaches the caller only
// through the portrait variants.
std::string FingerprintRecord() {
  return TRecord(294)
      .Put(0, 10, "9001")
      .Put(10, 60, "Sipho Themba")
      .Put(64, 74, "5230")
      .Put(74, 84, "7")
      .Put(84, 184, "Match found")
      .Put(184, 194, "2")
      .Put(194, 244, "Dlamini")
      .Put(244, 294, "2024-06-01 09:30:00")
      .Bytes();
}

TEST_F(Verification, FingerprintVerificationSendsBothImagesAndHandsOverTheAnswerAndPortrait) {
  const std::string image1 = Pattern(57, 1);
  const std::string image2 = Pattern(100, 2);
  const std::string face = Pattern(5230, 3);
  AnswerAlways(ResultReply(kPlxOp, FingerprintAnswer(face)));
  const std::string fiftyFive(55, 'R');
  struct {
    const char* name;
    std::function<int32_t(char*)> call;
    int32_t result;
    std::string message;
  } cases[] = {
      {"QVFingerprintVerification",
       [&](char* answer) {
         return lib.QVFingerprintVerification("user1", 77, "WS-1", "8001015009087", 0, 0, 3, fiftyFive.c_str(), 99,
                                              Bytes(image1), -1, 57, Bytes(image2), 0, 100, answer);
       },
       0, "Success/No error"},
      // The portrait variant hands on the client's result as it stands.
      {"DN_QVFingerprintVerification",
       [&](char* answer) {
         return lib.DN_QVFingerprintVerification("user1", 77, "WS-1", "8001015009087", 0, 0, 3, fiftyFive.c_str(), 99,
                                                 Bytes(image1), -1, 57, Bytes(image2), 0, 100, answer, portrait.data());
       },
       7, "Success / No Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Requests.clear();
    TRecord answer(294, '\x5A');
    EXPECT_EQ(c.call(answer.Data()), c.result);
    EXPECT_EQ(lib.Last(), std::make_pair(c.result, c.message));
    const TProperties sent = Sent();
    ASSERT_EQ(sent.size(), 13u);
    EXPECT_EQ(TProperties(sent.begin(), sent.end() - 2), (TProperties{{"QVIntegratorsKey", "77"},
                                                                      {"QVReference", "99"},
                                                                      {"QVUserIdentifier", "user1"},
                                                                      {"ApplicationCode", "3"},
                                                                      {"QRMSearchType", "2"},
                                                                      {"FingerNo1", "-1"},
                                                                      {"FingerNo2", "0"},
                                                                      {"IDNumber", "8001015009087"},
                                                                      {"ReferenceNo", std::string(50, 'R')},
                                                                      {"SearchOrigin", "2100"},
                                                                      {"UserMachineReference", "WS-1"}}));
    EXPECT_EQ(SentImage(sent[11].second), image1);
    EXPECT_EQ(SentImage(sent[12].second), image2);
    EXPECT_EQ(answer.Bytes(), FingerprintRecord());
  }
  // Only the portrait variant touched the buffer: cleared, then the portrait.
  EXPECT_EQ(std::string(portrait.begin(), portrait.begin() + 5230), face);
  EXPECT_EQ(std::count(portrait.begin() + 5230, portrait.end(), 0), QVI_PORTRAIT_BUFFER_SIZE - 5230);
}

TEST_F(Verification, VerificationByReferencePassesTheResultOnOrRebuildsTheAnswer) {
  const std::string face = Pattern(640, 4);
  AnswerAlways(ResultReply(kByRefOp, FingerprintAnswer(face)));
  TRecord answer(394, '\x5A');
  EXPECT_EQ(lib.QVFingerprintVerificationByReference("user1", 5, "WS-2", "8001015009087", 0, 0, 8, "REF-9", 31,
                                                     answer.Data()),
            7)
      << "the client's result as it stands";
  EXPECT_EQ(lib.Last(), std::make_pair(7, std::string("Success / No Error")));
  EXPECT_EQ(Sent(), (TProperties{{"QVIntegratorsKey", "5"},
                                 {"QVReference", "31"},
                                 {"QVUserIdentifier", "user1"},
                                 {"ApplicationCode", "8"},
                                 {"QRMSearchType", "2"},
                                 {"IDNumber", "8001015009087"},
                                 {"ReferenceNo", "REF-9"},
                                 {"SearchOrigin", "2100"},
                                 {"UserMachineReference", "WS-2"}}));
  EXPECT_EQ(answer.Bytes(), TRecord(394)
                                .Put(0, 100, "Sipho Themba")
                                .Put(104, 114, "640")
                                .Put(164, 174, "7")
                                .Put(174, 274, "Match found")
                                .Put(274, 284, "2")
                                .Put(284, 334, "Dlamini")
                                .Put(334, 384, "2024-06-01 09:30:00")
                                .Put(384, 394, "9001")
                                .Bytes());

  TRecord rebuilt(340, '\x5A');
  EXPECT_EQ(lib.DN_QVFingerprintVerificationByReference("user1", 5, "WS-2", "8001015009087", 0, 0, 8, "REF-9", 31,
                                                        rebuilt.Data(), portrait.data()),
            0);
  EXPECT_EQ(lib.Last(), std::make_pair(0, std::string("Success/No error")));
  EXPECT_EQ(rebuilt.Bytes(), TRecord(340)
                                 .Put(0, 50, "Sipho Themba")
                                 .Put(50, 60, "640")
                                 .Put(110, 120, "7")
                                 .Put(120, 220, "Match found")
                                 .Put(220, 230, "2")
                                 .Put(230, 280, "Dlamini")
                                 .Put(280, 330, "2024-06-01 09:30:00")
                                 .Put(330, 340, "9001")
                                 .Bytes());
  EXPECT_EQ(std::string(portrait.begin(), portrait.begin() + 640), face);
  EXPECT_EQ(portrait[640], 0);

  // A portrait of one byte the client keeps under no handle: it cannot be copied.
  AnswerAlways(ResultReply(kByRefOp, FingerprintAnswer("F")));
  EXPECT_EQ(lib.DN_QVFingerprintVerificationByReference("user1", 5, "WS-2", "8001015009087", 0, 0, 8, "REF-9", 31,
                                                        rebuilt.Data(), portrait.data()),
            -61001);
  EXPECT_EQ(lib.Last(), std::make_pair(-61001, std::string("Portrait buffer error")));
  EXPECT_EQ(rebuilt.Bytes().substr(50, 10), std::string("1") + std::string(9, '\0'));
  EXPECT_EQ(std::count(portrait.begin(), portrait.end(), 0), QVI_PORTRAIT_BUFFER_SIZE) << "cleared";
  AnswerAlways(ResultReply(kPlxOp, FingerprintAnswer("F")));
  TRecord whole(294);
  EXPECT_EQ(lib.DN_QVFingerprintVerification("user1", 5, "WS-2", "8001015009087", 0, 0, 8, "REF-9", 31, nullptr, -1, 0,
                                             nullptr, -1, 0, whole.Data(), portrait.data()),
            -60400);
  EXPECT_EQ(lib.Last(), std::make_pair(-60400, std::string("Exception occurred with DN_QVFingerprintVerification")));
}

TEST_F(Verification, ResultRetrievalCopiesTheAnswerAndPortraitsOnlyOfAFittingLength) {
  const auto answerWith = [](const std::string& face) {
    return ResultReply(
        kQVRefOp, "<a:QRMReference>55</a:QRMReference><a:FirstNames>Naledi</a:FirstNames><a:Portrait>" + Base64(face) +
                      "</a:Portrait><a:ResponseCode>3</a:ResponseCode><a:ResponseMessage>Done</a:ResponseMessage>"
                      "<a:ResultsDateTime>2024-05-04</a:ResultsDateTime><a:Status>12</a:Status>"
                      "<a:Surname>Khumalo</a:Surname>");
  };
  const std::string face = Pattern(300, 5);
  AnswerAlways(answerWith(face));
  TRecord answer(294, '\x5A');
  EXPECT_EQ(lib.QVVerificationResultByAfisReference(-77, "80010150090871234567", answer.Data()), 0);
  EXPECT_EQ(lib.Last(), std::make_pair(0, std::string("Success/No error")));
  EXPECT_EQ(Sent(), (TProperties{{"QVReference", "-77"}, {"IDNumber", "8001015009087"}}));
  const std::string client = TRecord(294)
                                 .Put(0, 10, "55")
                                 .Put(10, 60, "Naledi")
                                 .Put(64, 74, "300")
                                 .Put(74, 84, "3")
                                 .Put(84, 184, "Done")
                                 .Put(184, 234, "2024-05-04")
                                 .Put(234, 244, "12")
                                 .Put(244, 294, "Khumalo")
                                 .Bytes();
  EXPECT_EQ(answer.Bytes(), client);

  const std::string rebuilt = TRecord(290)
                                  .Put(0, 10, "55")
                                  .Put(10, 60, "Naledi")
                                  .Put(70, 80, "3")
                                  .Put(80, 180, "Done")
                                  .Put(180, 230, "2024-05-04")
                                  .Put(230, 240, "12")
                                  .Put(240, 290, "Khumalo")
                                  .Bytes();
  // No portrait, and one too long for the buffer: the buffer is cleared, never left with an
  // earlier person's portrait; one too long fails the call.
  struct {
    std::string face;
    int32_t code;
    std::string text;
  } emptyCases[] = {
      {std::string(), 0, "Success/No error"},
      {Pattern(QVI_PORTRAIT_BUFFER_SIZE, 6), -61001, "Portrait buffer error: the portrait is larger than the buffer"}};
  for (const auto& c : emptyCases) {
    SCOPED_TRACE(c.face.size());
    AnswerAlways(answerWith(c.face));
    std::fill(portrait.begin(), portrait.end(), 0xEE);
    TRecord dn(290, '\x5A');
    EXPECT_EQ(lib.DN_QVVerificationResultByAfisReference(8, "ID", dn.Data(), portrait.data()), c.code);
    EXPECT_EQ(lib.Last(), std::make_pair(c.code, c.text));
    EXPECT_EQ(dn.Bytes(), rebuilt);
    EXPECT_EQ(std::count(portrait.begin(), portrait.end(), 0), QVI_PORTRAIT_BUFFER_SIZE);
  }
  AnswerAlways(answerWith(face));
  TRecord dn(290, '\x5A');
  EXPECT_EQ(lib.DN_QVVerificationResultByAfisReference(8, "ID", dn.Data(), portrait.data()), 0);
  EXPECT_EQ(dn.Bytes(), rebuilt);
  EXPECT_EQ(std::string(portrait.begin(), portrait.begin() + 300), face);
  EXPECT_EQ(std::count(portrait.begin() + 300, portrait.end(), 0), QVI_PORTRAIT_BUFFER_SIZE - 300);
}

// ---- from an offline package ----

// An image part as packages carry it: the 11-byte head of the WSQ image record, then the data.
std::vector<uint8_t> ImagePart(const std::string& wsq) {
  std::vector<uint8_t> part = {4, 'T', 'W', 'S', 'Q', 0, 0, 0, 0, 0, 0};
  part.insert(part.end(), wsq.begin(), wsq.end());
  return part;
}

std::vector<uint8_t> Package(const std::vector<std::pair<uint16_t, std::string>>& fingers) {
  relay::TRelayComms comms;
  relay::ApplicantStaticData data;
  data.CaptureIdentifier = "8001015009087";
  data.Name = "Thandi";
  data.Surname = "Mokoena";
  data.SearchType = 2;
  data.Gender = 1;
  data.PopulationGroup = 1;
  data.DateOfBirth = 19800101;
  data.DateFingerprintTaken = 20240601;
  relay::FingerSlots<relay::FingerData> fingerSlots;
  for (std::size_t i = 0; i < fingers.size(); ++i) {
    fingerSlots[i].FingerNumber = fingers[i].first;
    fingerSlots[i].FingerQuality = 2;
    fingerSlots[i].Image = ImagePart(fingers[i].second);
  }
  const std::string userData = Pattern(1200, 5);  // the operator's finger template
  std::vector<uint8_t> package;
  const int16_t built = comms.BuildCivilMatchImageStoragePackage_Offline(
      40010, 0, "OPERATOR01", 1, 2, data, uint16_t(userData.size()), Bytes(userData), fingerSlots, package, nullptr, 0,
      nullptr, true, nullptr);
  EXPECT_EQ(built, 0) << comms.vLastErrorMessage();
  return package;
}

TEST_F(Verification, APackagesThumbsAndIDNumberAreSentWithTheCallersUser) {
  const std::string right = Pattern(9400, 7);
  const std::string left = Pattern(120, 8);
  const std::string face = Pattern(5230, 9);
  AnswerAlways(ResultReply(kPlxOp, FingerprintAnswer(face)));
  // A later record of a thumb replaces the earlier; other fingers are not sent.
  const std::vector<uint8_t> package = Package({{6, Pattern(30, 1)}, {2, Pattern(80, 2)}, {1, right}, {6, left}});

  TRecord answer(294, '\x5A');
  EXPECT_EQ(
      lib.QVFingerprintVerificationFromPackage("user1XXXXXXXXXXXXXXXXXXXX", 12, "WS-3", "ignored", 0, 0, 9, "REF-P", 4,
                                               package.data(), int32_t(package.size()), answer.Data()),
      0);
  EXPECT_EQ(lib.Last(), std::make_pair(0, std::string("Success/No error")));
  const TProperties sent = Sent();
  ASSERT_EQ(sent.size(), 13u);
  EXPECT_EQ(TProperties(sent.begin(), sent.end() - 2), (TProperties{{"QVIntegratorsKey", "12"},
                                                                    {"QVReference", "0"},
                                                                    {"QVUserIdentifier", "user1XXXXXXXXXXXXXXX"},
                                                                    {"ApplicationCode", "0"},
                                                                    {"QRMSearchType", "2"},
                                                                    {"FingerNo1", "1"},
                                                                    {"FingerNo2", "6"},
                                                                    {"IDNumber", "8001015009087"},
                                                                    {"ReferenceNo", "REF-P"},
                                                                    {"SearchOrigin", "2100"},
                                                                    {"UserMachineReference", "WS-3"}}));
  EXPECT_EQ(SentImage(sent[11].second), right) << "the WSQ data without the record's head";
  EXPECT_EQ(SentImage(sent[12].second), left);
  EXPECT_EQ(answer.Bytes(), FingerprintRecord());

  // The portrait variant: the answer rebuilt without the portrait field, the portrait beside it.
  TRecord rebuilt(290, '\x5A');
  EXPECT_EQ(
      lib.DN_QVFingerprintVerificationFromPackage("user1", 12, "WS-3", nullptr, 0, 0, 0, "REF-P", 0, package.data(),
                                                  int32_t(package.size()), rebuilt.Data(), portrait.data()),
      0);
  EXPECT_EQ(rebuilt.Bytes(), TRecord(290)
                                 .Put(0, 10, "9001")
                                 .Put(10, 60, "Sipho Themba")
                                 .Put(60, 70, "5230")
                                 .Put(70, 80, "7")
                                 .Put(80, 180, "Match found")
                                 .Put(180, 190, "2")
                                 .Put(190, 240, "Dlamini")
                                 .Put(240, 290, "2024-06-01 09:30:00")
                                 .Bytes());
  EXPECT_EQ(std::string(portrait.begin(), portrait.begin() + 5230), face);
}

TEST_F(Verification, APackageWithOneThumbSendsTheOtherAsNone) {
  AnswerAlways(ResultReply(kPlxOp, "<a:ResponseCode>1</a:ResponseCode>"));
  const std::string left = Pattern(500, 3);
  const std::vector<uint8_t> package = Package({{6, left}, {7, Pattern(40, 4)}});
  TRecord answer(294);
  EXPECT_EQ(lib.QVFingerprintVerificationFromPackage("user1", 1, "WS", nullptr, 0, 0, 0, "R", 0, package.data(),
                                                     int32_t(package.size()), answer.Data()),
            0);
  const TProperties sent = Sent();
  ASSERT_EQ(sent.size(), 12u) << "no first image";
  EXPECT_EQ(sent[5], std::make_pair(std::string("FingerNo1"), std::string("-1")));
  EXPECT_EQ(sent[6], std::make_pair(std::string("FingerNo2"), std::string("6")));
  EXPECT_EQ(sent[11].first, "WSQData2");
  EXPECT_EQ(SentImage(sent[11].second), left);
}

TEST_F(Verification, APackageWithoutThumbsOrThatCannotBeReadIsNotSent) {
  const std::vector<uint8_t> noThumbs = Package({{2, Pattern(60, 1)}, {7, Pattern(40, 2)}});
  TRecord answer(294, '\x5A');
  EXPECT_EQ(lib.QVFingerprintVerificationFromPackage("user1", 1, "WS", nullptr, 0, 0, 0, "R", 0, noThumbs.data(),
                                                     int32_t(noThumbs.size()), answer.Data()),
            -61001);
  EXPECT_EQ(lib.Last(),
            std::make_pair(-61001, std::string("There are no thumb images available in the package supplied.")));
  EXPECT_EQ(answer.Bytes(), TRecord(294).Bytes()) << "the zeroed answer";

  std::vector<uint8_t> damaged = Package({{1, Pattern(60, 1)}});
  damaged.resize(damaged.size() - 5);
  const int32_t code = lib.QVFingerprintVerificationFromPackage("user1", 1, "WS", nullptr, 0, 0, 0, "R", 0,
                                                                damaged.data(), int32_t(damaged.size()), answer.Data());
  EXPECT_LT(code, 0);
  const auto [lastCode, text] = lib.Last();
  EXPECT_EQ(lastCode, code);
  EXPECT_EQ(text.rfind("Retrieval of static information failed: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("Retrieval of static information failed: ").size()) << "with the reader's text";
  EXPECT_TRUE(server.Requests.empty());
}

// ---- new connection details ----

TEST_F(Verification, EachCallGoesToTheServiceOfTheConnectionDetailsSetLast) {
  TLoopbackHttpServer other;
  const std::string otherPort = std::to_string(other.Port());
  const std::string deskPort = std::to_string(desk.Port);
  package = Package({{1, image}});
  const std::vector<TExport> cases = EveryExport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const THttpReply fromOther = ResultReply(c.operation, "<a:FirstNames>Other service</a:FirstNames>");
    other.Respond = [fromOther](const THttpRequest&) { return fromOther; };
    AnswerAlways(ResultReply(c.operation, "<a:FirstNames>Desk service</a:FirstNames>"));
    other.Requests.clear();
    server.Requests.clear();
    // Each first call after new details goes to the service they name.
    for (const bool toOther : {true, false}) {
      EXPECT_EQ(lib.QVSetVerificationConnectionDetails("127.0.0.1", (toOther ? otherPort : deskPort).c_str()), 0);
      TRecord answer(394);
      EXPECT_GE(c.call(answer.Data()), 0) << lib.Last().second;
      EXPECT_EQ(other.Requests.size(), 1u) << toOther;
      EXPECT_EQ(server.Requests.size(), toOther ? 0u : 1u);
      EXPECT_NE(answer.Bytes().find(toOther ? "Other service" : "Desk service"), std::string::npos) << toOther;
    }
  }
}

// A line break in a text would break the settings file's line: the details are refused and
// nothing is stored, and the calls after go where they went.
TEST_F(Verification, ConnectionTextsWithALineBreakAreRefused) {
  const std::string deskPort = std::to_string(desk.Port);
  const std::string before = ReadText(SettingsFile());
  const struct {
    const char* name;
    std::function<int32_t(const char*, const char*)> set;
  } exports[] = {{"QVSetConnectionDetails", lib.QVSetConnectionDetails},
                 {"QVSetVerificationConnectionDetails", lib.QVSetVerificationConnectionDetails}};
  const std::pair<std::string, std::string> texts[] = {
      {"127.0.0.1\r", deskPort}, {"127.0.0.1", deskPort + "\n"}, {"127.0.0.1\r\nQRMPort=1", deskPort}, {"\n", ""},
      {"127.0.0.1", "\r\n"},
  };
  AnswerAlways(ResultReply(kIDOp, "<a:FirstNames>Desk</a:FirstNames>"));
  for (const auto& e : exports) {
    for (const auto& [address, port] : texts) {
      SCOPED_TRACE(std::string(e.name) + " \"" + address + "\", \"" + port + "\"");
      EXPECT_EQ(e.set(address.c_str(), port.c_str()), -61100);
      EXPECT_EQ(lib.Last(), std::make_pair(-61100, std::string("Possible incorrect IP or Port provided")));
      EXPECT_EQ(ReadText(SettingsFile()), before);
    }
  }
  char address[QVI_CONNECTION_TEXT_MAX + 1] = {};
  char port[QVI_CONNECTION_TEXT_MAX + 1] = {};
  EXPECT_EQ(lib.QVGetVerificationConnectionDetails(address, port), 0);
  EXPECT_EQ(std::string(address) + ":" + port, "127.0.0.1:" + deskPort);
  TRecord answer(290);
  EXPECT_EQ(lib.QVIDVerification("user1", 1, "WS", "ID", 0, 0, 0, "R", 0, answer.Data()), 0) << lib.Last().second;
  EXPECT_EQ(server.Requests.size(), 1u);
}

// The endpoint a verification uses is the one the getter reports: a new interface hands the
// client what it reads, and what the settings file says later (another desk beside the same
// program may write it) changes neither.
TEST_F(Verification, AVerificationGoesWhereTheGetterSays) {
  TLoopbackHttpServer other;
  other.Respond = [](const THttpRequest&) { return ResultReply(kPlxOp, "<a:FirstNames>Other</a:FirstNames>"); };
  AnswerAlways(ResultReply(kPlxOp, "<a:FirstNames>Desk</a:FirstNames>"));
  const std::string before = ReadText(SettingsFile());
  const auto writePort = [](quint16 port) {
    platform::IniFile(SettingsFile()).WriteString("HostRequest", "QRMPort", std::to_string(port));
  };
  const auto reportedPort = [this] {
    char address[QVI_CONNECTION_TEXT_MAX + 1] = {};
    char port[QVI_CONNECTION_TEXT_MAX + 1] = {};
    EXPECT_EQ(lib.QVGetVerificationConnectionDetails(address, port), 0);
    return std::string(port);
  };
  const auto verify = [this] {
    TRecord answer(294);
    EXPECT_EQ(lib.QVFingerprintVerification("user1", 1, "WS", "ID", 0, 0, 0, "R", 0, Bytes(image), 1, 40, nullptr, -1,
                                            0, answer.Data()),
              0)
        << lib.Last().second;
  };
  ASSERT_EQ(lib.QVDestroyInterface(), 0);
  writePort(other.Port());
  ASSERT_EQ(lib.QVCreateInterface(), 0);
  EXPECT_EQ(reportedPort(), std::to_string(other.Port()));
  verify();
  EXPECT_EQ(other.Requests.size(), 1u) << "the thumbs go to the service the new interface read";
  EXPECT_TRUE(server.Requests.empty());

  writePort(desk.Port);
  EXPECT_EQ(reportedPort(), std::to_string(other.Port()));
  verify();
  EXPECT_EQ(other.Requests.size(), 2u);
  EXPECT_TRUE(server.Requests.empty());

  ASSERT_EQ(lib.QVDestroyInterface(), 0);
  WriteText(SettingsFile(), before);
  ASSERT_EQ(lib.QVCreateInterface(), 0);
  EXPECT_EQ(reportedPort(), std::to_string(desk.Port));
}

// A settings file that cannot be written (a folder in its place fails every write, whoever runs
// the test): the details and the progress switch set hold for the interface and reach the
// client, and once the file can store them again the file's count.
TEST_F(Verification, ServiceSettingsTheFileCannotStoreHoldForTheInterface) {
  const std::string before = ReadText(SettingsFile());
  TLoopbackHttpServer other;
  other.Respond = [](const THttpRequest&) { return ResultReply(kIDOp, "<a:FirstNames>Other</a:FirstNames>"); };
  AnswerAlways(ResultReply(kIDOp, "<a:FirstNames>Desk</a:FirstNames>"));
  fs::remove(SettingsFile());
  fs::create_directory(SettingsFile());
  const auto held =
      std::make_pair(0, std::string("Set for this interface only: the settings file could not store the value"));
  EXPECT_EQ(lib.QVSetVerificationConnectionDetails("127.0.0.1", std::to_string(other.Port()).c_str()), 0);
  EXPECT_EQ(lib.Last(), held);
  EXPECT_EQ(lib.QVSetVerificationShowProgress(0), 0);
  EXPECT_EQ(lib.Last(), held);
  EXPECT_EQ(lib.QVGetVerificationShowProgress(), 0);
  TRecord answer(290);
  EXPECT_EQ(lib.QVIDVerification("user1", 1, "WS", "ID", 0, 0, 0, "R", 0, answer.Data()), 0) << lib.Last().second;
  EXPECT_EQ(other.Requests.size(), 1u);
  EXPECT_TRUE(server.Requests.empty());

  fs::remove(SettingsFile());
  WriteText(SettingsFile(), before);
  // What the interface held goes with it: the next one works from the file, which names the desk's
  // service.
  ASSERT_EQ(lib.QVDestroyInterface(), 0);
  ASSERT_EQ(lib.QVCreateInterface(), 0);
  EXPECT_EQ(lib.QVIDVerification("user1", 1, "WS", "ID", 0, 0, 0, "R", 0, answer.Data()), 0);
  EXPECT_EQ(server.Requests.size(), 1u);
  EXPECT_EQ(other.Requests.size(), 1u);
  EXPECT_EQ(lib.QVSetVerificationShowProgress(0), 0);
  EXPECT_EQ(lib.Last(), std::make_pair(0, std::string("Success / No Error")));
  EXPECT_EQ(SettingsValue("QRM Show Progress"), "0");
}

// ---- the one-call-at-a-time frame ----

// The service answers from the test's own event loop, which the client's wait runs: a call made
// from there is the desk's timer firing while a verification waits.
TEST_F(Verification, WhileAVerificationWaitsEveryOtherCallIsRefusedAndLeavesItsResult) {
  const std::string idAnswer = "<a:FirstNames>First caller</a:FirstNames><a:ResponseCode>4</a:ResponseCode>";
  TLoopbackHttpServer other;
  other.Respond = [](const THttpRequest&) { return ResultReply(kIDOp, "<a:FirstNames>Other</a:FirstNames>"); };
  std::vector<std::pair<std::string, int32_t>> during;
  server.Respond = [&](const THttpRequest&) {
    TRecord answer(394);
    const std::vector<uint8_t> package = Package({{1, Pattern(40, 1)}});
    during = {
        {"a second verification", lib.QVIDVerification("user2", 1, "WS", "ID", 0, 0, 0, "R", 0, answer.Data())},
        {"a result retrieval", lib.QVVerificationResultByAfisReference(5, "ID", answer.Data())},
        {"new connection details",
         lib.QVSetVerificationConnectionDetails("127.0.0.1", std::to_string(other.Port()).c_str())},
        {"the package's validation", lib.QVValidateOfflineDataPackage(package.data(), int32_t(package.size()))},
        {"the package size", lib.QVGetTransPackageSize()},
        {"the interface's end", lib.QVDestroyInterface()},
    };
    // A verification from another thread, meanwhile.
    int32_t fromThread = 0;
    std::thread second([&] {
      TRecord threadAnswer(290);
      fromThread = lib.QVIDVerification("user3", 1, "WS", "ID", 0, 0, 0, "R", 0, threadAnswer.Data());
    });
    second.join();
    during.emplace_back("a verification from another thread", fromThread);
    return ResultReply(kIDOp, idAnswer);
  };
  TRecord answer(290, '\x5A');
  EXPECT_EQ(lib.QVIDVerification("user1", 1, "WS", "ID", 0, 0, 0, "R", 0, answer.Data()), 0);
  EXPECT_EQ(lib.Last(), std::make_pair(0, std::string("Success/No error"))) << "the refused calls left it";
  EXPECT_EQ(answer.Bytes().substr(0, 12), "First caller");
  for (const auto& [name, code] : during) EXPECT_EQ(code, -60001) << name;
  EXPECT_EQ(server.Requests.size(), 1u);
  EXPECT_TRUE(other.Requests.empty());
  EXPECT_NE(lib.QVGetTransPackageSize(), -60002) << "the interface is still there";
}

// The client changes its endpoint only when told; a call that runs on the old proxy keeps it
// (the sanitized build sees any use of a freed one).
TEST_F(Verification, ANewEndpointSetWhileACallWaitsLeavesThatCallItsService) {
  TLoopbackHttpServer other;
  other.Respond = [](const THttpRequest&) { return ResultReply(kIDOp, "<a:FirstNames>Other</a:FirstNames>"); };
  server.Respond = [&](const THttpRequest&) {
    EXPECT_EQ(client.QRMHoldSetting("QRMPort", std::to_string(other.Port()).c_str()), 0);
    EXPECT_EQ(client.QRMReloadServiceEndpoint(), 0);
    return ResultReply(kIDOp, "<a:FirstNames>Desk</a:FirstNames>");
  };
  TRecord answer(290);
  EXPECT_EQ(lib.QVIDVerification("user1", 1, "WS", "ID", 0, 0, 0, "R", 0, answer.Data()), 0);
  EXPECT_EQ(answer.Bytes().substr(0, 4), "Desk");
  EXPECT_EQ(lib.QVIDVerification("user1", 1, "WS", "ID", 0, 0, 0, "R", 0, answer.Data()), 0);
  EXPECT_EQ(answer.Bytes().substr(0, 5), "Other") << "the next call goes to the new endpoint";
  EXPECT_EQ(lib.QVSetVerificationConnectionDetails("127.0.0.1", std::to_string(desk.Port).c_str()), 0);
}

// ---- a service that misbehaves ----

// A service that answers with a redirection: the request, with its ID number and thumbs, goes
// nowhere else, and the call fails with the status. A 302 would have turned the POST into a GET
// whose answer counted as the reply.
TEST_F(Verification, ARedirectionIsNotFollowed) {
  TLoopbackHttpServer elsewhere;
  elsewhere.Respond = [](const THttpRequest&) { return ResultReply(kPlxOp, "<a:FirstNames>Elsewhere</a:FirstNames>"); };
  for (const int status : {307, 308, 302}) {
    SCOPED_TRACE(status);
    server.Requests.clear();
    THttpReply redirection = ResultReply(kPlxOp, "<a:FirstNames>Redirecting</a:FirstNames>");
    redirection.Status = status;
    redirection.Location = elsewhere.URL("/VandrelQRM.svc/soap");
    AnswerAlways(redirection);
    TRecord answer(294, '\x5A');
    EXPECT_EQ(lib.QVFingerprintVerification("user1", 1, "WS", "8001015009087", 0, 0, 0, "R", 0, Bytes(image), 1, 40,
                                            Bytes(image), 6, 40, answer.Data()),
              -61000);
    const auto [code, text] = lib.Last();
    EXPECT_EQ(code, -61000);
    EXPECT_EQ(text.rfind("QRM Web Service could not be reached: ", 0), 0u) << text;
    EXPECT_NE(text.find("HTTP status " + std::to_string(status)), std::string::npos) << text;
    EXPECT_EQ(server.Requests.size(), 1u);
    EXPECT_TRUE(elsewhere.Requests.empty());
  }
}

// A TLS service whose self-signed certificate the machine does not trust.
class TUntrustedTlsService {
 public:
  TUntrustedTlsService() {
    const testing_pki::Identity identity = testing_pki::MakeIdentity("127.0.0.1", 2048);
    const auto bytes = [](const testing_pki::Bytes& der) {
      return QByteArray(reinterpret_cast<const char*>(der.data()), qsizetype(der.size()));
    };
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(bytes(identity.certificate), QSsl::Der));
    configuration.setPrivateKey(QSslKey(bytes(identity.privateKey), QSsl::Rsa, QSsl::Der));
    server_.setSslConfiguration(configuration);
    server_.listen(QHostAddress::LocalHost);
  }
  quint16 Port() const { return server_.serverPort(); }

 private:
  QSslServer server_;
};

// Each misbehaviour has a service of its own, on a port of its own: the client makes a proxy for
// it, with the receive time-out of the settings as they are then.
TEST_F(Verification, EachMisbehaviourOfTheServiceGivesItsCodeAndTheClientsReason) {
  const std::string before = ReadText(SettingsFile());
  package = Package({{1, image}});
  const std::vector<TExport> exports = EveryExport();
  const auto nilReply = [](const std::string& operation) {
    return THttpReply{200,
                      qvtesting::Answer(operation, "<" + operation +
                                                       "Result xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\""
                                                       " i:nil=\"true\"/>")};
  };
  struct TMisbehaviour {
    const char* name;
    std::function<THttpReply(const std::string& operation)> reply;  // null: the TLS service
    int32_t code;
    std::string reason;    // found in the last message
    bool bounded = false;  // under the shortest receive time-out the tests use
  };
  const TMisbehaviour misbehaviours[] = {
      {"slow",
       [](const std::string&) {
         THttpReply silent;
         silent.Silent = true;
         return silent;
       },
       -61000, "within 300 ms", true},
      {"trickling",
       [](const std::string&) {
         THttpReply trickle{200, "<"};
         trickle.TrickleEvery = std::chrono::milliseconds(20);
         return trickle;
       },
       -61000, "within 300 ms", true},
      {"empty reply", nilReply, -61003, "QRM Web Service sent no reply"},
      {"fault",
       [](const std::string&) {
         return THttpReply{500, qvtesting::Fault("Matcher unavailable")};
       },
       -61000, "Matcher unavailable"},
      {"not XML",
       [](const std::string&) {
         return THttpReply{200, "Service down for maintenance", "text/plain"};
       },
       -61000, "QRM Web Service could not be reached: "},
      {"refused certificate", nullptr, -61000, "SSL"},
  };
  for (const TMisbehaviour& m : misbehaviours) {
    const bool overTls = m.reply == nullptr;
    TLoopbackHttpServer bad;
    TUntrustedTlsService tls;
    ASSERT_NE(tls.Port(), 0);
    // A service that never finishes its answer is bounded by the setting, whatever it sends.
    WriteText(SettingsFile(), before);
    if (m.bounded) platform::IniFile(SettingsFile()).WriteString("HostRequest", "QRMReceiveTimeout", "300");
    ASSERT_EQ(lib.QVSetVerificationConnectionDetails(overTls ? "https://127.0.0.1" : "127.0.0.1",
                                                     std::to_string(overTls ? tls.Port() : bad.Port()).c_str()),
              0);
    for (const TExport& e : exports) {
      SCOPED_TRACE(std::string(m.name) + ", " + e.name);
      if (!overTls) {
        const THttpReply reply = m.reply(e.operation);
        bad.Respond = [reply](const THttpRequest&) { return reply; };
      }
      TRecord answer(394);
      EXPECT_EQ(e.call(answer.Data()), m.code);
      const auto [code, text] = lib.Last();
      EXPECT_EQ(code, m.code);
      EXPECT_NE(text.find(m.reason), std::string::npos) << text;
      if (code == -61000) {
        EXPECT_GT(text.size(), std::string("QRM Web Service could not be reached: ").size()) << "with a reason";
      }
      // The service ends an answer that the bound did not end after its own, longer wait; one
      // export shows that, and the others need not wait as long again.
      if (m.bounded && HasFailure()) break;
    }
  }
  WriteText(SettingsFile(), before);
  EXPECT_EQ(lib.QVSetVerificationConnectionDetails("127.0.0.1", std::to_string(desk.Port).c_str()), 0);
}

// A failure the service reports in its ResponseCode is never passed on as success: every export
// gives the service's code and words in the last message. The two that hand the service's code on
// return it; the others return 0, the code left in the answer for the caller to read. A code of 0
// or above is success (each export with its own success text).
TEST_F(Verification, AFailureTheServiceReportsIsNeverPassedOnAsSuccess) {
  package = Package({{1, image}});
  const struct {
    const char* name;
    std::string fields;
    int32_t code;
    std::string text;
  } responses[] = {
      {"a failure", "<a:ResponseCode>-60001</a:ResponseCode><a:ResponseMessage>Matcher busy</a:ResponseMessage>",
       -60001, "QRM Web Service answered with ResponseCode -60001: Matcher busy"},
      {"a failure without words", "<a:ResponseCode>-7</a:ResponseCode>", -7,
       "QRM Web Service answered with ResponseCode -7"},
      {"a result", "<a:ResponseCode>4</a:ResponseCode><a:ResponseMessage>Verified</a:ResponseMessage>", 4, ""},
  };
  for (const auto& r : responses) {
    for (const TExport& e : EveryExport()) {
      SCOPED_TRACE(std::string(r.name) + ", " + e.name);
      AnswerAlways(ResultReply(e.operation, r.fields));
      const bool passedOn = std::string(e.name) == "DN_QVFingerprintVerification" ||
                            std::string(e.name) == "QVFingerprintVerificationByReference";
      TRecord answer(394);
      const int32_t expected = passedOn ? r.code : 0;
      EXPECT_EQ(e.call(answer.Data()), expected);
      const std::string success = passedOn ? "Success / No Error" : "Success/No error";
      EXPECT_EQ(lib.Last(), std::make_pair(expected, r.code < 0 ? r.text : success));
    }
  }
}

// What the caller gives that cannot make a request fails the call; the service hears nothing.
TEST_F(Verification, ImagesThatCannotBeSentFailTheCallAndReachNoService) {
  const std::string image = Pattern(40, 1);
  AnswerAlways(ResultReply(kPlxOp, "<a:ResponseCode>0</a:ResponseCode>"));
  struct {
    const char* name;
    const uint8_t* image;
    int32_t count;
  } cases[] = {{"no image, 5000 bytes", nullptr, 5000}, {"a negative count", Bytes(image), -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecord answer(294);
    EXPECT_EQ(lib.QVFingerprintVerification("user1", 1, "WS", "ID", 0, 0, 0, "R", 0, c.image, 1, c.count, c.image, 6,
                                            c.count, answer.Data()),
              -61002);
    const auto [code, text] = lib.Last();
    EXPECT_EQ(code, -61002);
    EXPECT_EQ(text.rfind("The verification request could not be made: ", 0), 0u) << text;
    EXPECT_EQ(lib.DN_QVFingerprintVerification("user1", 1, "WS", "ID", 0, 0, 0, "R", 0, c.image, 1, c.count, c.image, 6,
                                               c.count, answer.Data(), portrait.data()),
              -61002);
  }
  EXPECT_TRUE(server.Requests.empty());
}

// What a result retrieval is not given is refused before the service is asked.
TEST_F(Verification, AResultRetrievalWithoutItsIDNumberOrPortraitBufferAsksNobody) {
  AnswerAlways(ResultReply(kQVRefOp, "<a:ResponseCode>0</a:ResponseCode>"));
  TRecord answer(294);
  const std::pair<int32_t, std::string> noPortraitBuffer = {-80101, "Portrait output parameter is NULL"};
  const std::pair<int32_t, std::string> noIDNumber = {-61001, "One or more parameter is empty or NULL"};
  const struct {
    const char* name;
    std::function<int32_t()> call;
    std::pair<int32_t, std::string> result;
  } cases[] = {
      {"DN_, no portrait buffer",
       [&] { return lib.DN_QVVerificationResultByAfisReference(5, "ID", answer.Data(), nullptr); }, noPortraitBuffer},
      {"DN_, no ID number",
       [&] { return lib.DN_QVVerificationResultByAfisReference(5, nullptr, answer.Data(), portrait.data()); },
       noIDNumber},
      {"DN_, neither", [&] { return lib.DN_QVVerificationResultByAfisReference(5, nullptr, answer.Data(), nullptr); },
       noPortraitBuffer},
      {"no ID number", [&] { return lib.QVVerificationResultByAfisReference(5, nullptr, answer.Data()); }, noIDNumber},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.result.first);
    EXPECT_EQ(lib.Last(), c.result);
  }
  EXPECT_TRUE(server.Requests.empty());
}

// ---- an unreachable service ----

TEST_F(Verification, AServiceThatCannotBeReachedGivesMinus61000AndTheZeroedAnswer) {
  desk.StopService();
  package = Package({{1, image}});
  const std::vector<TExport> cases = EveryExport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecord answer(c.size, '\x5A');
    EXPECT_EQ(c.call(answer.Data()), -61000);
    const auto [code, text] = lib.Last();
    EXPECT_EQ(code, -61000);
    // With the client's reason: the connection was refused.
    EXPECT_EQ(text.rfind("QRM Web Service could not be reached: ", 0), 0u) << text;
    EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
    EXPECT_EQ(answer.Bytes(), TRecord(c.size).Bytes());
  }
  EXPECT_EQ(std::count(portrait.begin(), portrait.end(), 0), QVI_PORTRAIT_BUFFER_SIZE) << "no earlier portrait left";
  desk.StartService();
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = qvtesting::RunFromTemporaryCopy(argv)) return *status;
  ::setenv("XDG_DATA_HOME", (qvtesting::ProgramFolder() + "/data").c_str(), 1);
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
