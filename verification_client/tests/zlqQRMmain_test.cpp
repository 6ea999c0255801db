// libzlqQRMmain.so as its host program meets it: loaded by path, each export called against a
// loopback service; input records built from the published offsets, requests read back off the
// wire, output records compared byte by byte, each code from the outcome that causes it, no file
// of the thumbs, the portraits by handle, and the progress dialog seen by a scripted operator.
//
// The program runs from a copy in a temporary folder (testing/RelocatedHost.h): the library reads its
// settings beside its host program, and the tests write them there. The current directory and
// the user's data folder are folders inside it, where a file the library wrote would be seen.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QXmlStreamReader>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/BoundExports.h"
#include "testing/FixedRecord.h"
#include "testing/FreePort.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ProcessThreads.h"
#include "testing/RelocatedHost.h"
#include "testing/ScriptedOperator.h"
#include "testing/SoapMessages.h"
#include "testing/TempFolder.h"
#include "verification_client/Zlqqrmu.h"

namespace qrm {
namespace {

namespace fs = std::filesystem;
using qvtesting::Answer;
using qvtesting::Fault;
using qvtesting::HandleAt;
using qvtesting::ReadText;
using qvtesting::Result;
using qvtesting::ResultReply;
using qvtesting::ScriptedOperator;
using qvtesting::SentProperties;
using qvtesting::TextTrail;
using qvtesting::THttpReply;
using qvtesting::THttpRequest;
using qvtesting::TLoopbackHttpServer;
using qvtesting::TProperties;
using qvtesting::TRecord;
using qvtesting::WriteText;

// ---- the library, as its host binds it ----

struct TLibrary {
  decltype(&::IDNumberValidation) IDNumberValidation;
  decltype(&::QRMVerification) QRMVerification;
  decltype(&::QRMVerificationByQVReference) QRMVerificationByQVReference;
  decltype(&::QRMResultByQVReference) QRMResultByQVReference;
  decltype(&::QRMResultByQRMReference) QRMResultByQRMReference;
  decltype(&::QRMCopyPortrait) QRMCopyPortrait;
  decltype(&::QRMReleasePortrait) QRMReleasePortrait;
  decltype(&::QRMLastFailure) QRMLastFailure;
  void* Handle;
};

using qvtesting::Bind;

// What the whole program shares: the loaded library (its data module, made at its first call,
// takes the address and port from the settings then), the settings file beside the
// program, the current directory and the service on the port of the settings.
class THost {
 public:
  static THost& Get() {
    static THost host;
    return host;
  }

  void WriteSettings(bool showProgress) {
    WriteText(SettingsFile, "[HostRequest]\r\nQRMAddress=127.0.0.1\r\nQRMPort=" + std::to_string(Port) +
                                "\r\nQRM Show Progress=" + (showProgress ? "1" : "0") + "\r\n");
  }

  bool ServerStarted() const { return server_ != nullptr; }
  TLoopbackHttpServer& Server() {
    if (server_ == nullptr) {
      // A host with forms has its QApplication before it calls the library.
      if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "host";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
      }
      server_ = std::make_unique<TLoopbackHttpServer>(Port);
      if (server_->Port() != Port) throw std::runtime_error("the service port was taken");
    }
    return *server_;
  }

  void ClearWorkFolder() {
    for (const auto& entry : fs::directory_iterator(WorkFolder)) fs::remove_all(entry.path());
  }

  TLibrary Lib;
  std::string SettingsFile;
  std::string WorkFolder;
  quint16 Port;

 private:
  THost() {
    SettingsFile = qvtesting::ProgramFolder() + "/QVIntegrationDLL.ini";
    WorkFolder = qvtesting::ProgramFolder() + "/work";
    fs::create_directory(WorkFolder);
    if (::chdir(WorkFolder.c_str()) != 0) throw std::runtime_error("chdir failed");
    Port = qvtesting::UnusedLoopbackPort();  // the library makes its application object itself
    WriteSettings(false);

    void* handle = qvtesting::OpenLibrary(ZLQQRMMAIN_PATH);
    Lib = {Bind<decltype(Lib.IDNumberValidation)>(handle, "IDNumberValidation"),
           Bind<decltype(Lib.QRMVerification)>(handle, "QRMVerification"),
           Bind<decltype(Lib.QRMVerificationByQVReference)>(handle, "QRMVerificationByQVReference"),
           Bind<decltype(Lib.QRMResultByQVReference)>(handle, "QRMResultByQVReference"),
           Bind<decltype(Lib.QRMResultByQRMReference)>(handle, "QRMResultByQRMReference"),
           Bind<decltype(Lib.QRMCopyPortrait)>(handle, "QRMCopyPortrait"),
           Bind<decltype(Lib.QRMReleasePortrait)>(handle, "QRMReleasePortrait"),
           Bind<decltype(Lib.QRMLastFailure)>(handle, "QRMLastFailure"),
           handle};
  }

  std::unique_ptr<TLoopbackHttpServer> server_;
};

// ---- records ----

const std::string kUnused = "**unused**";  // in ranges that must be ignored

TRecord IDNumberInput() {
  return TRecord(250)
      .Put(0, 10, "KEY1234567")
      .Put(10, 20, "1001")
      .Put(20, 40, "OPERATOR01")
      .Put(40, 80, "3")
      .Put(80, 130, "8001015009087")
      .Put(130, 180, "REF-77")
      .Put(180, 190, "-1")
      .Put(190, 200, kUnused)
      .Put(200, 250, "WS01");
}

TRecord FingerprintInput(const std::string& length1, const std::string& length2) {
  return TRecord(304)
      .Put(0, 10, "KEY1234567")
      .Put(10, 20, "1002")
      .Put(20, 40, "OPERATOR01")
      .Put(40, 80, "4")
      .Put(80, 90, kUnused)
      .Put(90, 100, "X")
      .Put(100, 110, "7")
      .Put(110, 160, "8001015009087")
      .Put(160, 164, "****")
      .Put(164, 214, "REF-78")
      .Put(214, 224, "2")
      .Put(224, 234, kUnused)
      .Put(234, 284, "WS02")
      .Put(284, 294, length1)
      .Put(294, 304, length2);
}

TRecord ByReferenceInput() {
  return TRecord(304)
      .Put(0, 10, "KEY1234567")
      .Put(10, 20, "1003")
      .Put(20, 40, "OPERATOR01")
      .Put(40, 80, "5")
      .Put(80, 90, kUnused)
      .Put(90, 140, "8001015009087")
      .Put(140, 144, "****")
      .Put(144, 194, "REF-79")
      .Put(194, 204, "0")
      .Put(204, 214, kUnused)
      .Put(214, 264, "WS03")
      .Put(264, 304, kUnused);
}

// ---- the wire ----

std::string Base64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }
std::string FromBase64(const std::string& text) {
  return QByteArray::fromBase64(QByteArray::fromStdString(text)).toStdString();
}

std::string PatternBytes(size_t count, int seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return bytes;
}

THttpReply NilReply(const std::string& operation) {
  return {200, Answer(operation, "<" + operation +
                                     "Result xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\""
                                     " i:nil=\"true\"/>")};
}

const std::string kIDOp = "DoIDVerification";
const std::string kPlxOp = "DoQRM_PLXVerification";
const std::string kByRefOp = "DoQRM_PLXVerificationByRef";
const std::string kQVRefOp = "DoQRM_ResultRetrieveByQVRef";
const std::string kQRMRefOp = "DoQRM_ResultRetrieveByQRMRef";

// Every file under `folder` but the program and its settings file, by its path inside: what the
// library wrote there.
std::vector<std::string> FilesWrittenUnder(const std::string& folder) {
  const fs::path program = fs::read_symlink("/proc/self/exe").filename();
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const fs::path inside = fs::relative(entry.path(), folder);
    if (entry.is_directory() || inside == program || inside == "QVIntegrationDLL.ini") continue;
    files.push_back(inside.string());
  }
  return files;
}

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    host.WriteSettings(false);
    host.ClearWorkFolder();
    server.Requests.clear();
    server.Respond = nullptr;
  }
  void TearDown() override {
    server.Respond = nullptr;
    EXPECT_EQ(FilesWrittenUnder(qvtesting::ProgramFolder()), std::vector<std::string>{});
  }
  // Answers with `reply`, and keeps the files written while the service was asked.
  void AnswerRecordingFiles(THttpReply reply) {
    server.Respond = [this, reply](const THttpRequest&) {
      filesDuringCall = FilesWrittenUnder(qvtesting::ProgramFolder());
      return reply;
    };
  }
  std::vector<std::string> filesDuringCall;

  void AnswerAlways(THttpReply reply) {
    server.Respond = [reply](const THttpRequest&) { return reply; };
  }
  TProperties Sent() {
    EXPECT_EQ(server.Requests.size(), 1u);
    return server.Requests.empty() ? TProperties{} : SentProperties(server.Requests[0].Body);
  }
  std::string Copied(uint32_t handle, int length) {
    std::string bytes(static_cast<size_t>(length), '\0');
    EXPECT_EQ(lib.QRMCopyPortrait(handle, reinterpret_cast<unsigned char*>(bytes.data()), length), length);
    return bytes;
  }

  THost& host = THost::Get();
  TLoopbackHttpServer& server = host.Server();
  const TLibrary& lib = host.Lib;
};

// Must run first: the library's first call, made by a host without an application object and
// with no service listening yet, with progress on.
TEST(FirstContact, BeforeTheServiceListensEveryCallFailsAndTheDialogNeedsAFormsApplication) {
  THost& host = THost::Get();
  if (host.ServerStarted()) GTEST_SKIP() << "only as the first test of the program";
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  const TLibrary& lib = host.Lib;
  host.WriteSettings(true);

  TRecord untouched(394, '\xEE');
  TRecord out = untouched;
  EXPECT_EQ(lib.IDNumberValidation(IDNumberInput().Data(), out.Data()), -1000);
  EXPECT_EQ(lib.QRMVerification(FingerprintInput("0", "0").Data(), out.Data(), nullptr, nullptr), -1000);
  EXPECT_EQ(lib.QRMVerificationByQVReference(ByReferenceInput().Data(), out.Data()), -1000);
  EXPECT_EQ(out.Bytes(), untouched.Bytes());

  // The result queries zero their record before they ask.
  EXPECT_EQ(lib.QRMResultByQVReference(1, "8001015009087", out.Data()), -91999);
  EXPECT_EQ(out.Bytes(), TRecord(294).Bytes() + untouched.Bytes().substr(294));
  out = untouched;
  EXPECT_EQ(lib.QRMResultByQRMReference(1, "8001015009087", out.Data()), -91999);
  EXPECT_EQ(out.Bytes(), TRecord(294).Bytes() + untouched.Bytes().substr(294));

  // The display of the tests (offscreen) can be opened: the library made an application object
  // that shows forms, for its dialog, which is hidden again.
  EXPECT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
  bool dialogMade = false;
  for (const QWidget* form : QApplication::topLevelWidgets()) {
    if (form->objectName() != "frmProgress") continue;
    dialogMade = true;
    EXPECT_FALSE(form->isVisible());
  }
  EXPECT_TRUE(dialogMade);
  EXPECT_FALSE(fs::exists("WSQ1.wsq"));
  host.WriteSettings(false);
}

TEST(Library, ExportsOnlyItsCFunctions) {
  void* handle = THost::Get().Lib.Handle;
  EXPECT_NE(::dlsym(handle, "IDNumberValidation"), nullptr);
  for (const char* inner :
       {"_ZN3qrm10DataModuleEv", "_ZN3qrm15isProgressShownEv", "_ZN8platform22EnsureFormsApplicationEv", "_ZN3qrm2DME"})
    EXPECT_EQ(::dlsym(handle, inner), nullptr) << inner;
}

// ---- IDNumberValidation ----

TEST_F(Exports, IDNumberValidationSendsTheRecordsFieldsAndWritesTheAnswer) {
  AnswerAlways(ResultReply(kIDOp,
                           "<a:QVQRMReference>4711</a:QVQRMReference><a:FirstNames>Anna Maria</a:FirstNames>"
                           "<a:ResponseCode>12</a:ResponseCode><a:ResponseMessage>Verified</a:ResponseMessage>"
                           "<a:ResultsDateTime>2024-05-01 10:11:12</a:ResultsDateTime><a:Status>3</a:Status>"
                           "<a:Surname>Nkosi</a:Surname>"));
  TRecord out(290, '\xEE');
  EXPECT_EQ(lib.IDNumberValidation(IDNumberInput().Data(), out.Data()), 12);

  EXPECT_EQ(Sent(), (TProperties{{"QVIntegratorsKey", "KEY1234567"},
                                 {"QVReference", "1001"},
                                 {"QVUserIdentifier", "OPERATOR01"},
                                 {"ApplicationCode", "3"},
                                 {"IDNumber", "8001015009087"},
                                 {"ReferenceNo", "REF-77"},
                                 {"SearchOrigin", "-1"},
                                 {"UserMachineReference", "WS01"}}));
  EXPECT_EQ(out.Bytes(), TRecord(290)
                             .Put(0, 60, "Anna Maria")
                             .Put(60, 70, "12")
                             .Put(70, 170, "Verified")
                             .Put(170, 180, "3")
                             .Put(180, 230, "Nkosi")
                             .Put(230, 280, "2024-05-01 10:11:12")
                             .Put(280, 290, "4711")
                             .Bytes());
}

TEST_F(Exports, IDNumberValidationWithoutOutputRecordStillAsks) {
  AnswerAlways(ResultReply(kIDOp, "<a:ResponseCode>5</a:ResponseCode>"));
  EXPECT_EQ(lib.IDNumberValidation(IDNumberInput().Data(), nullptr), 5);
  EXPECT_EQ(server.Requests.size(), 1u);
}

TEST_F(Exports, InputTextFieldsEndAtTheirWidthOrFirstNulAndKeepTheirBlanks) {
  AnswerAlways(ResultReply(kIDOp, ""));
  const std::string fullWidth(50, 'N');
  TRecord in = IDNumberInput();
  in.Put(0, 10, std::string("\0KEY", 4))  // starts with NUL: empty
      .Put(20, 40, "  OPERATOR  ")        // blanks stay
      .Put(80, 130, fullWidth)            // no NUL: the whole field, not a byte more
      .Put(130, 180, std::string("AB\0CD", 5));
  EXPECT_EQ(lib.IDNumberValidation(in.Data(), nullptr), 0);
  const TProperties sent = Sent();
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[0], (std::pair<std::string, std::string>{"QVIntegratorsKey", ""}));
  EXPECT_EQ(sent[2].second, "  OPERATOR  ");
  EXPECT_EQ(sent[4].second, fullWidth);
  EXPECT_EQ(sent[5].second, "AB");
}

TEST_F(Exports, NumberFieldsTakePlainDecimalsOfThirtyTwoBitsOnly) {
  AnswerAlways(ResultReply(kIDOp, ""));
  struct TCase {
    std::string Field;
    std::optional<std::string> Sent;  // none: the call fails with -2 and sends nothing
  };
  const std::vector<TCase> cases = {
      {"-2147483648", "-2147483648"},
      {"2147483647", "2147483647"},
      {"007", "7"},
      {"-0", "0"},
      {"", std::nullopt},
      {"12 ", std::nullopt},
      {" 12", std::nullopt},
      {"1a", std::nullopt},
      {"x", std::nullopt},
      {"-", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("application code \"" + c.Field + "\"");
    server.Requests.clear();
    TRecord in = IDNumberInput();
    in.Put(40, 80, std::string(40, '\0')).Put(40, 80, c.Field);
    const int result = lib.IDNumberValidation(in.Data(), nullptr);
    if (!c.Sent) {
      EXPECT_EQ(result, -2);
      EXPECT_TRUE(server.Requests.empty());
      continue;
    }
    EXPECT_EQ(result, 0);
    const TProperties sent = Sent();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[3], (std::pair<std::string, std::string>{"ApplicationCode", *c.Sent}));
  }
}

TEST_F(Exports, OutputTextsAndNumbersAreCutToTheirFields) {
  const std::string longNames(70, 'F');
  const std::string exactMessage(100, 'M');
  AnswerAlways(ResultReply(kIDOp, "<a:QVQRMReference>-2147483648</a:QVQRMReference><a:FirstNames>" + longNames +
                                      "</a:FirstNames><a:ResponseMessage>" + exactMessage +
                                      "</a:ResponseMessage><a:Status>12</a:Status>"));
  TRecord out(290, '\xEE');
  EXPECT_EQ(lib.IDNumberValidation(IDNumberInput().Data(), out.Data()), 0);
  EXPECT_EQ(out.Bytes(), TRecord(290)
                             .Put(0, 60, longNames.substr(0, 60))
                             .Put(60, 70, "0")
                             .Put(70, 170, exactMessage)
                             .Put(170, 180, "12")
                             .Put(280, 290, "-214748364")
                             .Bytes());

  // A reply object with no fields: "0" in every number field, empty texts.
  AnswerAlways(ResultReply(kIDOp, ""));
  out = TRecord(290, '\xEE');
  EXPECT_EQ(lib.IDNumberValidation(IDNumberInput().Data(), out.Data()), 0);
  EXPECT_EQ(out.Bytes(), TRecord(290).Put(60, 70, "0").Put(170, 180, "0").Put(280, 290, "0").Bytes());
}

// ---- QRMVerification ----

TEST_F(Exports, QRMVerificationSendsBothImagesAsBase64TextAndWritesNoFile) {
  const std::string image1 = PatternBytes(57, 1);
  const std::string image2 = PatternBytes(100, 2);
  const std::string portrait = PatternBytes(300, 3);
  AnswerRecordingFiles(ResultReply(kPlxOp,
                                   "<a:QVQRMReference>900</a:QVQRMReference><a:FirstNames>Sipho</a:FirstNames>"
                                   "<a:Portrait>" +
                                       Base64(portrait) +
                                       "</a:Portrait><a:ResponseCode>1</a:ResponseCode>"
                                       "<a:ResponseMessage>Match</a:ResponseMessage>"
                                       "<a:ResultsDateTime>2024-05-02 08:00:00</a:ResultsDateTime>"
                                       "<a:Status>2</a:Status><a:Surname>Dlamini</a:Surname>"));
  TRecord out(294, '\xEE');
  EXPECT_EQ(lib.QRMVerification(FingerprintInput("57", "100").Data(), out.Data(),
                                reinterpret_cast<const unsigned char*>(image1.data()),
                                reinterpret_cast<const unsigned char*>(image2.data())),
            1);
  EXPECT_EQ(filesDuringCall, std::vector<std::string>{}) << "the thumbs stay in memory";

  // The property holds the image's Base64 text, which travels Base64-encoded once more. 57 bytes:
  // one complete line of 76 characters and its CR LF. 100 bytes: 76, CR LF, 60.
  const TProperties sent = Sent();
  ASSERT_EQ(sent.size(), 13u);
  const TProperties head(sent.begin(), sent.end() - 2);
  EXPECT_EQ(head, (TProperties{{"QVIntegratorsKey", "KEY1234567"},
                               {"QVReference", "1002"},
                               {"QVUserIdentifier", "OPERATOR01"},
                               {"ApplicationCode", "4"},
                               {"QRMSearchType", "2"},
                               {"FingerNo1", "-1"},
                               {"FingerNo2", "7"},
                               {"IDNumber", "8001015009087"},
                               {"ReferenceNo", "REF-78"},
                               {"SearchOrigin", "2"},
                               {"UserMachineReference", "WS02"}}));
  EXPECT_EQ(sent[11].first, "WSQData1");
  const std::string text1 = FromBase64(sent[11].second);
  ASSERT_EQ(text1.size(), 78u);
  EXPECT_EQ(text1.substr(76), "\r\n");
  EXPECT_EQ(FromBase64(text1.substr(0, 76)), image1);
  EXPECT_EQ(sent[12].first, "WSQData2");
  const std::string text2 = FromBase64(sent[12].second);
  ASSERT_EQ(text2.size(), 138u);
  EXPECT_EQ(text2.substr(76, 2), "\r\n");
  EXPECT_EQ(FromBase64(text2.substr(0, 76) + text2.substr(78)), image2);
  EXPECT_EQ(text2.substr(136), "==");  // 100 bytes end in one byte and its padding

  // The portrait field holds a handle, which gives the portrait back until it is released.
  const uint32_t handle = HandleAt(out, 60);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(out.Bytes(), TRecord(294)
                             .Put(0, 10, "900")
                             .Put(10, 60, "Sipho")
                             .PutHandle(60, handle)
                             .Put(64, 74, "300")
                             .Put(74, 84, "1")
                             .Put(84, 184, "Match")
                             .Put(184, 194, "2")
                             .Put(194, 244, "Dlamini")
                             .Put(244, 294, "2024-05-02 08:00:00")
                             .Bytes());
  EXPECT_EQ(Copied(handle, 300), portrait);
  std::string shortBuffer(20, '#');
  EXPECT_EQ(lib.QRMCopyPortrait(handle, reinterpret_cast<unsigned char*>(shortBuffer.data()), 10), 300);
  EXPECT_EQ(shortBuffer, portrait.substr(0, 10) + std::string(10, '#'));
  EXPECT_EQ(lib.QRMCopyPortrait(handle, nullptr, 1), -2);
  EXPECT_EQ(lib.QRMCopyPortrait(handle, nullptr, 0), 300);
  EXPECT_EQ(lib.QRMReleasePortrait(handle), 0);
  EXPECT_EQ(lib.QRMReleasePortrait(handle), -2);
  EXPECT_EQ(lib.QRMCopyPortrait(handle, reinterpret_cast<unsigned char*>(shortBuffer.data()), 10), -2);
  EXPECT_EQ(lib.QRMReleasePortrait(0), -2);
}

TEST_F(Exports, ImageLengthsDecideWhatIsSent) {
  const std::string image = PatternBytes(3, 9);
  const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
  struct TCase {
    std::string Length1, Length2;
    const unsigned char* Image2;
    int Result;
    std::vector<std::string> SentImages;  // names of the WSQData elements sent
  };
  const std::vector<TCase> cases = {
      {"0", "0", nullptr, 0, {}},         {"00", "0", nullptr, 0, {"WSQData1"}},  // empty, but specified
      {"0", "3", bytes, 0, {"WSQData2"}}, {"-0", "3", bytes, 0, {"WSQData1", "WSQData2"}},
      {"-5", "0", nullptr, -2, {}},       {"3x", "0", nullptr, -2, {}},
      {"", "0", nullptr, -2, {}},         {"0", "3", nullptr, -2, {}},  // a length without its image
  };
  AnswerAlways(ResultReply(kPlxOp, "<a:ResponseCode>0</a:ResponseCode>"));
  for (const TCase& c : cases) {
    SCOPED_TRACE("lengths \"" + c.Length1 + "\" and \"" + c.Length2 + "\"");
    server.Requests.clear();
    TRecord out(294);
    EXPECT_EQ(lib.QRMVerification(FingerprintInput(c.Length1, c.Length2).Data(), out.Data(), nullptr, c.Image2),
              c.Result);
    if (c.Result != 0) {
      EXPECT_TRUE(server.Requests.empty());
      continue;
    }
    std::vector<std::string> images;
    for (const auto& [name, value] : Sent()) {
      if (name.rfind("WSQData", 0) != 0) continue;
      images.push_back(name);
      if (name == "WSQData1") {
        EXPECT_EQ(value, "");
      } else {
        EXPECT_EQ(FromBase64(value), Base64(image));
      }
    }
    EXPECT_EQ(images, c.SentImages);
  }
}

TEST_F(Exports, FingerFieldsTakeCapitalXForNoFingerAndOtherwiseNumbers) {
  AnswerAlways(ResultReply(kPlxOp, ""));
  for (const std::string finger : {"X", "10", "x", "XX", ""}) {
    SCOPED_TRACE("finger \"" + finger + "\"");
    server.Requests.clear();
    TRecord in = FingerprintInput("0", "0");
    in.Put(100, 110, std::string(10, '\0')).Put(100, 110, finger);
    TRecord out(294);
    const int result = lib.QRMVerification(in.Data(), out.Data(), nullptr, nullptr);
    if (finger == "X" || finger == "10") {
      EXPECT_EQ(result, 0);
      const TProperties sent = Sent();
      ASSERT_GE(sent.size(), 7u);
      EXPECT_EQ(sent[6], (std::pair<std::string, std::string>{"FingerNo2", finger == "X" ? "-1" : "10"}));
    } else {
      EXPECT_EQ(result, -2);
      EXPECT_TRUE(server.Requests.empty());
    }
  }
}

TEST_F(Exports, SmallPortraitsGiveNoHandle) {
  for (const auto& [portrait, length] : std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"", "0"}}) {
    SCOPED_TRACE("portrait of " + length + " bytes");
    AnswerAlways(ResultReply(kPlxOp, "<a:Portrait>" + Base64(portrait) + "</a:Portrait>"));
    TRecord out(294, '\xEE');
    EXPECT_EQ(lib.QRMVerification(FingerprintInput("0", "0").Data(), out.Data(), nullptr, nullptr), 0);
    EXPECT_EQ(out.Bytes(),
              TRecord(294).Put(0, 10, "0").Put(64, 74, length).Put(74, 84, "0").Put(184, 194, "0").Bytes());
  }
}

// ---- QRMVerificationByQVReference ----

TEST_F(Exports, ByQVReferenceSendsSearchTypeTwoAndWritesItsOwnOrder) {
  const std::string portrait = PatternBytes(64, 5);
  AnswerAlways(ResultReply(kByRefOp,
                           "<a:QVQRMReference>31</a:QVQRMReference><a:FirstNames>Lerato</a:FirstNames>"
                           "<a:Portrait>" +
                               Base64(portrait) +
                               "</a:Portrait><a:ResponseCode>-4</a:ResponseCode>"
                               "<a:ResponseMessage>No match</a:ResponseMessage>"
                               "<a:ResultsDateTime>2024-05-03</a:ResultsDateTime>"
                               "<a:Status>9</a:Status><a:Surname>Molefe</a:Surname>"));
  TRecord out(394, '\xEE');
  EXPECT_EQ(lib.QRMVerificationByQVReference(ByReferenceInput().Data(), out.Data()), -4);
  EXPECT_EQ(Sent(), (TProperties{{"QVIntegratorsKey", "KEY1234567"},
                                 {"QVReference", "1003"},
                                 {"QVUserIdentifier", "OPERATOR01"},
                                 {"ApplicationCode", "5"},
                                 {"QRMSearchType", "2"},
                                 {"IDNumber", "8001015009087"},
                                 {"ReferenceNo", "REF-79"},
                                 {"SearchOrigin", "0"},
                                 {"UserMachineReference", "WS03"}}));
  const uint32_t handle = HandleAt(out, 100);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(out.Bytes(), TRecord(394)
                             .Put(0, 100, "Lerato")
                             .PutHandle(100, handle)
                             .Put(104, 114, "64")
                             .Put(164, 174, "-4")
                             .Put(174, 274, "No match")
                             .Put(274, 284, "9")
                             .Put(284, 334, "Molefe")
                             .Put(334, 384, "2024-05-03")
                             .Put(384, 394, "31")
                             .Bytes());
  EXPECT_EQ(Copied(handle, 64), portrait);
  EXPECT_EQ(lib.QRMReleasePortrait(handle), 0);
}

TEST_F(Exports, ByQVReferenceChecksItsThreeNumbersFirst) {
  AnswerAlways(ResultReply(kByRefOp, ""));
  for (const auto& [first, end] : std::vector<std::pair<size_t, size_t>>{{10, 20}, {40, 80}, {194, 204}}) {
    SCOPED_TRACE("field at " + std::to_string(first));
    server.Requests.clear();
    TRecord in = ByReferenceInput();
    in.Put(first, end, std::string(end - first, '\0')).Put(first, end, "1 ");
    TRecord out(394, '\xEE');
    EXPECT_EQ(lib.QRMVerificationByQVReference(in.Data(), out.Data()), -6);
    EXPECT_EQ(out.Bytes(), TRecord(394, '\xEE').Bytes());
    EXPECT_TRUE(server.Requests.empty());
  }
}

// ---- the result queries ----

TEST_F(Exports, ResultQueriesSendTheirKeyAndAtMostThirteenIDCharacters) {
  const std::string portrait = PatternBytes(2, 6);
  const std::string properties =
      "<a:QRMReference>55</a:QRMReference><a:QRMSearchType>2</a:QRMSearchType>"
      "<a:FirstNames>Naledi</a:FirstNames><a:Portrait>" +
      Base64(portrait) +
      "</a:Portrait><a:ResponseCode>3</a:ResponseCode><a:ResponseMessage>Done</a:ResponseMessage>"
      "<a:ResultsDateTime>2024-05-04</a:ResultsDateTime><a:Status>12</a:Status>"
      "<a:Surname>Khumalo</a:Surname>";
  struct TCase {
    std::string Operation, Key;
    decltype(&::QRMResultByQVReference) Query;
  };
  for (const TCase& c : {TCase{kQVRefOp, "QVReference", lib.QRMResultByQVReference},
                         TCase{kQRMRefOp, "QRMReference", lib.QRMResultByQRMReference}}) {
    SCOPED_TRACE(c.Operation);
    server.Requests.clear();
    AnswerAlways(ResultReply(c.Operation, properties));
    TRecord out(294, '\xEE');
    EXPECT_EQ(c.Query(-77, "80010150090871234567", out.Data()), 0);
    EXPECT_EQ(Sent(), (TProperties{{c.Key, "-77"}, {"IDNumber", "8001015009087"}}));
    EXPECT_EQ(server.Requests[0].Headers.at("soapaction"), "\"http://tempuri.org/IService1/" + c.Operation + "\"");
    const uint32_t handle = HandleAt(out, 60);
    EXPECT_EQ(out.Bytes(), TRecord(294)
                               .Put(0, 10, "55")
                               .Put(10, 60, "Naledi")
                               .PutHandle(60, handle)
                               .Put(64, 74, "2")
                               .Put(74, 84, "3")
                               .Put(84, 184, "Done")
                               .Put(184, 234, "2024-05-04")
                               .Put(234, 244, "12")
                               .Put(244, 294, "Khumalo")
                               .Bytes());
    EXPECT_EQ(Copied(handle, 2), portrait);
    EXPECT_EQ(lib.QRMReleasePortrait(handle), 0);
  }
}

// ---- every code from its outcome ----

TEST_F(Exports, EachOutcomeGivesItsCode) {
  enum class TRecordAfter { Untouched, Zero, Written };
  struct TCase {
    std::string Name;
    THttpReply Reply;
    std::function<int(char* out)> Call;
    size_t OutputSize;
    int Code;
    TRecordAfter After;
  };
  const auto id = [&](char* out) { return lib.IDNumberValidation(IDNumberInput().Data(), out); };
  const auto plx = [&](char* out) {
    return lib.QRMVerification(FingerprintInput("0", "0").Data(), out, nullptr, nullptr);
  };
  const auto byRef = [&](char* out) { return lib.QRMVerificationByQVReference(ByReferenceInput().Data(), out); };
  const auto qvRef = [&](char* out) { return lib.QRMResultByQVReference(1, "8001", out); };
  const auto qrmRef = [&](char* out) { return lib.QRMResultByQRMReference(1, "8001", out); };
  const THttpReply fault{500, Fault("Service unavailable")};
  const THttpReply httpError{404, "Not found", "text/plain"};
  const THttpReply unreadable{200, "<s:Envelope"};
  // A peer of another contract: the result's children are in a namespace of its own.
  const auto foreign = [](const std::string& operation) {
    return THttpReply{200, Answer(operation, "<" + operation +
                                                 R"(Result xmlns:b="urn:other"><b:ResponseCode>0</b:ResponseCode>)"
                                                 "<b:Surname>Nkosi</b:Surname></" +
                                                 operation + "Result>")};
  };
  using enum TRecordAfter;
  const std::vector<TCase> cases = {
      {"ID: answer", ResultReply(kIDOp, "<a:ResponseCode>17</a:ResponseCode>"), id, 290, 17, Written},
      {"ID: no reply object", NilReply(kIDOp), id, 290, -1, Untouched},
      {"ID: fault", fault, id, 290, -1000, Untouched},
      {"ID: HTTP error", httpError, id, 290, -1000, Untouched},
      {"ID: unreadable answer", unreadable, id, 290, -1000, Untouched},
      {"ID: answer of another namespace", foreign(kIDOp), id, 290, -1000, Untouched},
      {"ID: bad number",
       {},
       [&](char* out) { return lib.IDNumberValidation(IDNumberInput().Put(180, 190, "--").Data(), out); },
       290,
       -2,
       Untouched},
      {"fingerprints: answer", ResultReply(kPlxOp, "<a:ResponseCode>-9</a:ResponseCode>"), plx, 294, -9, Written},
      {"fingerprints: no reply object", NilReply(kPlxOp), plx, 294, -1, Untouched},
      {"fingerprints: fault", fault, plx, 294, -1000, Untouched},
      {"fingerprints: unreadable answer", unreadable, plx, 294, -1000, Untouched},
      {"fingerprints: answer of another namespace", foreign(kPlxOp), plx, 294, -1000, Untouched},
      {"by reference: answer", ResultReply(kByRefOp, "<a:ResponseCode>8</a:ResponseCode>"), byRef, 394, 8, Written},
      {"by reference: no reply object", NilReply(kByRefOp), byRef, 394, -1, Untouched},
      {"by reference: fault", fault, byRef, 394, -1000, Untouched},
      {"by reference: HTTP error", httpError, byRef, 394, -1000, Untouched},
      {"by reference: answer of another namespace", foreign(kByRefOp), byRef, 394, -1000, Untouched},
      {"QV reference: answer", ResultReply(kQVRefOp, "<a:ResponseCode>-5</a:ResponseCode>"), qvRef, 294, 0, Written},
      {"QV reference: no reply object", NilReply(kQVRefOp), qvRef, 294, 0, Zero},
      {"QV reference: fault", fault, qvRef, 294, -91999, Zero},
      {"QV reference: unreadable answer", unreadable, qvRef, 294, -91999, Zero},
      {"QV reference: answer of another namespace", foreign(kQVRefOp), qvRef, 294, -91999, Zero},
      {"QV reference: empty result", ResultReply(kQVRefOp, ""), qvRef, 294, 0, Written},
      {"QRM reference: answer", ResultReply(kQRMRefOp, "<a:ResponseCode>-5</a:ResponseCode>"), qrmRef, 294, 0, Written},
      {"QRM reference: no reply object", NilReply(kQRMRefOp), qrmRef, 294, 0, Zero},
      {"QRM reference: fault", fault, qrmRef, 294, -91999, Zero},
      {"QRM reference: answer of another namespace", foreign(kQRMRefOp), qrmRef, 294, -91999, Zero},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    AnswerAlways(c.Reply);
    TRecord out(c.OutputSize, '\xEE');
    EXPECT_EQ(c.Call(out.Data()), c.Code);
    switch (c.After) {
      case Untouched:
        EXPECT_EQ(out.Bytes(), TRecord(c.OutputSize, '\xEE').Bytes());
        break;
      case Zero:
        EXPECT_EQ(out.Bytes(), TRecord(c.OutputSize).Bytes());
        break;
      case Written:  // zeroed whole, then filled
        EXPECT_EQ(out.Bytes().find('\xEE'), std::string::npos);
        break;
    }
  }
}

// Why the last call failed, per thread: the service's own ResponseCode is no failure, a reply
// without a result is one also where the result query returns 0.
TEST_F(Exports, TheLastFailureTellsWhyAndBelongsToItsThread) {
  const auto plx = [&](char* out) {
    return lib.QRMVerification(FingerprintInput("0", "0").Data(), out, nullptr, nullptr);
  };
  const auto qvRef = [&](char* out) { return lib.QRMResultByQVReference(1, "8001", out); };
  const struct {
    std::string Name;
    THttpReply Reply;
    std::function<int(char*)> Call;
    int Code;
    int Failure;
    std::string Reason;  // found in the failure's text
  } cases[] = {
      {"a negative ResponseCode", ResultReply(kPlxOp, "<a:ResponseCode>-1000</a:ResponseCode>"), plx, -1000, 0, ""},
      {"no reply object", NilReply(kPlxOp), plx, -1, -1, "no reply"},
      {"a fault", {500, Fault("Matcher unavailable")}, plx, -1000, -1000, "Matcher unavailable"},
      {"a number field that is none",
       {},
       [&](char* out) { return lib.QRMVerification(FingerprintInput("5x", "0").Data(), out, nullptr, nullptr); },
       -2,
       -2,
       "number"},
      {"a query without a reply object", NilReply(kQVRefOp), qvRef, 0, -1, "no reply"},
      {"a query that failed", {500, Fault("Archive offline")}, qvRef, -91999, -91999, "Archive offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    AnswerAlways(c.Reply);
    TRecord out(294);
    EXPECT_EQ(c.Call(out.Data()), c.Code);
    char text[200] = "unchanged";
    EXPECT_EQ(lib.QRMLastFailure(text, sizeof text), c.Failure);
    EXPECT_NE(std::string(text).find(c.Reason), std::string::npos) << text;
    if (c.Failure == 0) {
      EXPECT_STREQ(text, "");
    }
    int otherThread = 1;
    std::thread([&] { otherThread = lib.QRMLastFailure(nullptr, 0); }).join();
    EXPECT_EQ(otherThread, 0) << "another thread made no call";
  }
  char whole[200];
  char small[4];
  lib.QRMLastFailure(whole, sizeof whole);
  EXPECT_EQ(lib.QRMLastFailure(small, sizeof small), -91999);
  EXPECT_EQ(std::string(small), std::string(whole).substr(0, 3)) << "cut, with its terminator";
}

// ---- without a display ----

constexpr const char* kHeadlessHostOption = "--headless-host";

// Qt's network threads are detached: an exchange is over once its thread has finished, but the
// thread frees its own per-thread data a moment later, as it ends. A host that ended at once
// would have the leak check find the data of a thread that is being torn down, so it waits until
// it runs alone (the bound only guards against a thread that stays).
void AwaitOtherThreadsEnded() {
  qvtesting::AwaitThreads([] { return qvtesting::ThreadsOfTheProcess() == 1; }, std::chrono::seconds(10));
}

// The program run as a host without a display (main, kHeadlessHostOption): calls every export
// once against the service of its settings and prints each code, then what application object
// the process ended up with.
int RunHeadlessHost() {
  void* handle = ::dlopen(ZLQQRMMAIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return 2;
  TRecord out(394);
  const std::pair<const char*, std::function<int()>> calls[] = {
      {"IDNumberValidation",
       [&] {
         return Bind<decltype(&::IDNumberValidation)>(handle, "IDNumberValidation")(IDNumberInput().Data(), out.Data());
       }},
      {"QRMVerification",
       [&] {
         return Bind<decltype(&::QRMVerification)>(handle, "QRMVerification")(FingerprintInput("0", "0").Data(),
                                                                              out.Data(), nullptr, nullptr);
       }},
      {"QRMVerificationByQVReference",
       [&] {
         return Bind<decltype(&::QRMVerificationByQVReference)>(handle, "QRMVerificationByQVReference")(
             ByReferenceInput().Data(), out.Data());
       }},
      {"QRMResultByQVReference",
       [&] {
         return Bind<decltype(&::QRMResultByQVReference)>(handle, "QRMResultByQVReference")(1, "8001", out.Data());
       }},
      {"QRMResultByQRMReference",
       [&] {
         return Bind<decltype(&::QRMResultByQRMReference)>(handle, "QRMResultByQRMReference")(1, "8001", out.Data());
       }},
  };
  for (const auto& [name, call] : calls) std::printf("%s=%d\n", name, call());
  const QCoreApplication* application = QCoreApplication::instance();
  std::printf("application=%s\n", application == nullptr                  ? "none"
                                  : application->inherits("QApplication") ? "forms"
                                                                          : "core");
  AwaitOtherThreadsEnded();
  return 0;
}

// A copy of this program in a folder of its own, beside a settings file of its own that names the
// tests' service, run as a host by one of the options above.
class THostProgram {
 public:
  explicit THostProgram(bool progress = false) {
    const fs::path program = fs::read_symlink("/proc/self/exe");
    copy_ = fs::path(folder_.Path()) / program.filename();
    std::error_code linkError;
    fs::create_hard_link(program, copy_, linkError);
    if (linkError) fs::copy_file(program, copy_);
    WriteText(folder_.File("QVIntegrationDLL.ini"),
              "[HostRequest]\r\nQRMAddress=127.0.0.1\r\nQRMPort=" + std::to_string(THost::Get().Port) +
                  "\r\nQRM Show Progress=" + (progress ? "1" : "0") + "\r\n");
  }

  const std::string& Folder() const { return folder_.Path(); }

  // Runs the copy with `option` in `environment` until it ends or is killed, while the service
  // answers from this thread. A host that does not end within 120 s is killed, and fails the test.
  void Run(const char* option, const QProcessEnvironment& environment) {
    Child.setProcessEnvironment(environment);
    Child.setWorkingDirectory(QString::fromStdString(folder_.Path()));
    QEventLoop loop;
    QObject::connect(&Child, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&Child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, &Child, &QProcess::kill);
    hang.start(std::chrono::seconds(120));
    Child.start(QString::fromStdString(copy_.string()), {QString::fromLatin1(option)});
    loop.exec();
    EXPECT_TRUE(hang.isActive()) << "the host did not end within 120 s";
  }

  QProcess Child;

 private:
  qvtesting::TempFolder folder_;
  fs::path copy_;
};

// A library must never end its caller: a host without any display (or with one that nobody
// serves) gets every answer, with progress on or off, and never a forms application.
TEST_F(Exports, WithoutADisplayEveryExportAnswersAndNoFormsApplicationIsMade) {
  server.Respond = [](const THttpRequest& request) {
    const std::string& action = request.Headers.at("soapaction");
    const std::string operation = action.substr(action.rfind('/') + 1, action.size() - action.rfind('/') - 2);
    return ResultReply(operation, "<a:ResponseCode>7</a:ResponseCode>");
  };
  const std::string expected =
      "IDNumberValidation=7\nQRMVerification=7\nQRMVerificationByQVReference=7\n"
      "QRMResultByQVReference=0\nQRMResultByQRMReference=0\napplication=core\n";
  for (const bool progress : {false, true}) {
    for (const char* display : {static_cast<const char*>(nullptr), ":987"}) {
      SCOPED_TRACE(std::string(progress ? "progress on, " : "progress off, ") + (display ? display : "no DISPLAY"));
      server.Requests.clear();
      THostProgram desk(progress);
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(name));
      if (display != nullptr) environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
      desk.Run(kHeadlessHostOption, environment);
      EXPECT_EQ(desk.Child.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(desk.Child.exitCode(), 0) << desk.Child.readAllStandardError().toStdString();
      EXPECT_EQ(desk.Child.readAllStandardOutput().toStdString(), expected);
      EXPECT_EQ(server.Requests.size(), 5u);
    }
  }
}

// ---- the thumbs stay off the disk ----

constexpr const char* kVerifyingHostOption = "--verifying-host";

// The program run as a host that verifies two thumbs against the service of its settings and
// prints the result (main, kVerifyingHostOption).
int RunVerifyingHost() {
  void* handle = ::dlopen(ZLQQRMMAIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return 2;
  const std::string image1 = PatternBytes(57, 1);
  const std::string image2 = PatternBytes(100, 2);
  TRecord out(294);
  std::printf("QRMVerification=%d\n", Bind<decltype(&::QRMVerification)>(handle, "QRMVerification")(
                                          FingerprintInput("57", "100").Data(), out.Data(),
                                          reinterpret_cast<const unsigned char*>(image1.data()),
                                          reinterpret_cast<const unsigned char*>(image2.data())));
  AwaitOtherThreadsEnded();
  return 0;
}

// The host's account has `home` as its home folder (which need not exist) and no data folder of
// its own.
QProcessEnvironment AccountWithHome(const std::string& home) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("XDG_DATA_HOME"));
  environment.insert(QStringLiteral("HOME"), QString::fromStdString(home));
  return environment;
}

// A desk killed while the service is asked leaves no file of the thumbs behind, nor is one there
// meanwhile; and an account without a home folder verifies like any other.
TEST_F(Exports, AVerificationWritesNoFileAndNeedsNoHomeFolder) {
  {
    THostProgram desk;
    fs::create_directory(desk.Folder() + "/home");
    std::vector<std::string> duringCall = {"(the service was not asked)"};
    server.Respond = [&](const THttpRequest&) {
      duringCall = FilesWrittenUnder(desk.Folder());
      desk.Child.kill();
      THttpReply silent;
      silent.Silent = true;
      return silent;
    };
    desk.Run(kVerifyingHostOption, AccountWithHome(desk.Folder() + "/home"));
    EXPECT_EQ(duringCall, std::vector<std::string>{});
    EXPECT_EQ(desk.Child.exitStatus(), QProcess::CrashExit) << "killed while it waited";
    EXPECT_EQ(FilesWrittenUnder(desk.Folder()), std::vector<std::string>{});
  }
  {
    // A home folder that nobody can make, whoever runs the test: its parent is a file.
    THostProgram desk;
    WriteText(desk.Folder() + "/file", "not a folder");
    AnswerAlways(ResultReply(kPlxOp, "<a:ResponseCode>7</a:ResponseCode>"));
    desk.Run(kVerifyingHostOption, AccountWithHome(desk.Folder() + "/file/home"));
    EXPECT_EQ(desk.Child.readAllStandardOutput().toStdString(), "QRMVerification=7\n")
        << desk.Child.readAllStandardError().toStdString();
    EXPECT_EQ(FilesWrittenUnder(desk.Folder()), std::vector<std::string>{"file"});
  }
  EXPECT_EQ(server.Requests.size(), 2u);
}

// ---- the progress dialog ----

class Progress : public Exports {
 protected:
  void SetUp() override {
    Exports::SetUp();
    host.WriteSettings(true);
  }

  // Runs `call` with the service answering `reply`, and returns the step texts the operator saw.
  // While the service is asked, the dialog must be on screen with its fixed request.
  QStringList Steps(const THttpReply& reply, const std::function<int()>& call, int code, bool shownWhileAsking = true) {
    server.Respond = [&](const THttpRequest&) {
      QWidget* form = op.FindShownForm("frmProgress");
      EXPECT_EQ(form != nullptr, shownWhileAsking);
      if (form != nullptr) {
        EXPECT_EQ(op.Text(form, "Label1"), "Please be patient...");
        if (dialog == nullptr) dialog = form;
        EXPECT_EQ(form, dialog) << "one dialog, reused";
      }
      return reply;
    };
    TextTrail trail(op, "frmProgress", "lblDetail");
    EXPECT_EQ(call(), code);
    trail.Sample();
    EXPECT_EQ(op.FindShownForm("frmProgress"), nullptr) << "closed before the call returns";
    return trail.Texts();
  }

  ScriptedOperator op;
  static inline QWidget* dialog = nullptr;
};

TEST_F(Progress, EachVerificationShowsItsStepsInOrder) {
  const QStringList connect = {"Initialise system", "Process data", "Connect to service"};
  TRecord out(394);
  const auto validation = [&](char* output) {
    return [this, output] { return lib.IDNumberValidation(IDNumberInput().Data(), output); };
  };
  const QStringList answered =
      Steps(ResultReply(kIDOp, "<a:ResponseCode>1</a:ResponseCode>"), validation(out.Data()), 1);
  EXPECT_EQ(answered, connect + QStringList({"Process result", "Success"}));
  // The label keeps the last step of a call while the dialog is hidden.
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(op.Text(dialog, "lblDetail"), "Success");

  const QStringList withoutOutput =
      Steps(ResultReply(kIDOp, "<a:ResponseCode>2</a:ResponseCode>"), validation(nullptr), 2);
  EXPECT_EQ(withoutOutput, connect);
  const QStringList noReply = Steps(NilReply(kIDOp), validation(out.Data()), -1);
  EXPECT_EQ(noReply, connect + QStringList({"Error occured"}));

  const QStringList fingerprints = Steps(
      ResultReply(kPlxOp, ""),
      [&] { return lib.QRMVerification(FingerprintInput("0", "0").Data(), out.Data(), nullptr, nullptr); }, 0);
  EXPECT_EQ(fingerprints, connect);
  const QStringList byReference = Steps(
      ResultReply(kByRefOp, ""),
      [&] { return lib.QRMVerificationByQVReference(ByReferenceInput().Data(), out.Data()); }, 0);
  EXPECT_EQ(byReference, QStringList({"Initialise system", "Process data"}));
  EXPECT_EQ(op.FindForm("frmProgress"), dialog);
}

TEST_F(Progress, ResultQueriesNeverShowIt) {
  TRecord out(294);
  EXPECT_TRUE(
      Steps(
          ResultReply(kQVRefOp, ""), [&] { return lib.QRMResultByQVReference(1, "8001", out.Data()); }, 0, false)
          .isEmpty());
  EXPECT_TRUE(
      Steps(
          ResultReply(kQRMRefOp, ""), [&] { return lib.QRMResultByQRMReference(1, "8001", out.Data()); }, 0, false)
          .isEmpty());
}

TEST_F(Progress, TheFlagIsReadAgainAtEachStep) {
  TRecord out(290);
  // Switched off while the service is asked: the steps after it show nothing more.
  server.Respond = [&](const THttpRequest&) {
    host.WriteSettings(false);
    return ResultReply(kIDOp, "");
  };
  TextTrail trail(op, "frmProgress", "lblDetail");
  EXPECT_EQ(lib.IDNumberValidation(IDNumberInput().Data(), out.Data()), 0);
  trail.Sample();
  EXPECT_EQ(trail.Texts(), QStringList({"Initialise system", "Process data", "Connect to service"}));
  EXPECT_EQ(op.FindShownForm("frmProgress"), nullptr);
}

}  // namespace
}  // namespace qrm

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == qrm::kHeadlessHostOption) return qrm::RunHeadlessHost();
  if (argc == 2 && std::string_view(argv[1]) == qrm::kVerifyingHostOption) return qrm::RunVerifyingHost();
  if (const std::optional<int> status = qvtesting::RunFromTemporaryCopy(argv)) return *status;
  ::setenv("XDG_DATA_HOME", (qvtesting::ProgramFolder() + "/data").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
