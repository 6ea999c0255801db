// The data module: settings file beside the program, the endpoint URL built from it, the
// progress flag read again at each use, and the service settings reaching the wire.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/LoopbackHttpServer.h"
#include "testing/TempFolder.h"
#include "verification_client/DMU.h"

namespace qrm {
namespace {

using qvtesting::TempFolder;
using qvtesting::THttpReply;
using qvtesting::THttpRequest;
using qvtesting::TLoopbackHttpServer;
using qvtesting::WriteText;

class DataModuleTest : public ::testing::Test {
 protected:
  void WriteSettings(const std::string& content) { WriteText(folder.File(kSettingsFileName), content); }

  TempFolder folder;
};

struct TSettingsCase {
  std::string Name;
  std::optional<std::string> File;  // none: no settings file at all
  std::string URL;
  bool ShowProgress;
};

TEST_F(DataModuleTest, BuildsTheEndpointAndReadsTheProgressFlag) {
  const std::vector<TSettingsCase> cases = {
      {"no settings file", std::nullopt, "http://127.0.0.1:8050/VandrelQRM.svc/soap", true},
      {"section without the keys", "[HostRequest]\r\nHost=1.2.3.4\r\n", "http://127.0.0.1:8050/VandrelQRM.svc/soap",
       true},
      {"keys of another section", "[Other]\r\nQRMPort=1\r\nQRM Show Progress=0\r\n",
       "http://127.0.0.1:8050/VandrelQRM.svc/soap", true},
      {"address and port", "[HostRequest]\nQRMAddress=10.1.2.3\nQRMPort=9000\n",
       "http://10.1.2.3:9000/VandrelQRM.svc/soap", true},
      {"empty port", "[HostRequest]\nQRMPort=\n", "http://127.0.0.1:/VandrelQRM.svc/soap", true},
      {"empty address", "[HostRequest]\nQRMAddress=\n", "http://:8050/VandrelQRM.svc/soap", true},
      {"joined as they stand", "[HostRequest]\nQRMAddress=a b\nQRMPort=x\n", "http://a b:x/VandrelQRM.svc/soap", true},
      {"https address", "[HostRequest]\nQRMAddress=https://qrm.example\nQRMPort=8443\n",
       "https://qrm.example:8443/VandrelQRM.svc/soap", true},
      {"https in capitals", "[HostRequest]\nQRMAddress=HTTPS://qrm.example\n",
       "HTTPS://qrm.example:8050/VandrelQRM.svc/soap", true},
      {"progress 0", "[HostRequest]\nQRM Show Progress=0\n", "http://127.0.0.1:8050/VandrelQRM.svc/soap", false},
      {"progress 1", "[HostRequest]\nQRM Show Progress=1\n", "http://127.0.0.1:8050/VandrelQRM.svc/soap", true},
      {"progress 2", "[HostRequest]\nQRM Show Progress=2\n", "http://127.0.0.1:8050/VandrelQRM.svc/soap", true},
      {"progress not a number", "[HostRequest]\nQRM Show Progress=yes\n", "http://127.0.0.1:8050/VandrelQRM.svc/soap",
       true},
      {"progress empty", "[HostRequest]\nQRM Show Progress=\n", "http://127.0.0.1:8050/VandrelQRM.svc/soap", true},
  };
  for (const TSettingsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(folder.File(kSettingsFileName));
    if (c.File) WriteSettings(*c.File);
    const TDM module(folder.Path());
    EXPECT_EQ(module.ServiceURL, c.URL);
    EXPECT_EQ(module.ShowProgress, c.ShowProgress);
    EXPECT_NE(module.Service, nullptr);
  }
}

TEST_F(DataModuleTest, ReadsTheFileInItsFolderAndNamesItInIni1) {
  const TDM module(folder.Path());
  EXPECT_EQ(module.SettingsFile.FileName(), folder.File("QVIntegrationDLL.ini"));
  EXPECT_EQ(module.Ini1.getFileName(), folder.File("QVIntegrationDLL.ini"));
  EXPECT_FALSE(std::filesystem::exists(folder.File("QVIntegrationDLL.ini")));  // never written
}

TEST_F(DataModuleTest, KeepsItsEndpointButReadsTheProgressFlagAgainAtEachUse) {
  WriteSettings("[HostRequest]\nQRMAddress=10.0.0.1\nQRM Show Progress=1\n");
  DM = new TDM(folder.Path());
  EXPECT_TRUE(isProgressShown());

  WriteSettings("[HostRequest]\nQRMAddress=10.0.0.2\nQRM Show Progress=0\n");
  EXPECT_FALSE(isProgressShown());
  EXPECT_FALSE(DM->ShowProgress);
  EXPECT_EQ(DM->ServiceURL, "http://10.0.0.1:8050/VandrelQRM.svc/soap");
  EXPECT_EQ(&DataModule(), DM);  // the same module, not a new one

  delete DM;
  DM = nullptr;
}

TEST_F(DataModuleTest, TheEndpointChangesOnlyWhenToldAndACallKeepsItsProxy) {
  WriteSettings("[HostRequest]\nQRMAddress=10.0.0.1\nQRMPort=9000\n");
  DM = new TDM(folder.Path());
  const std::shared_ptr<IService1> first = DM->CurrentService();
  WriteSettings("[HostRequest]\nQRMAddress=10.0.0.2\nQRMPort=9001\n");
  EXPECT_EQ(&DataModule(), DM);
  EXPECT_EQ(DM->ServiceURL, "http://10.0.0.1:9000/VandrelQRM.svc/soap") << "read once";

  DM->FollowEndpointSettings();
  EXPECT_EQ(DM->ServiceURL, "http://10.0.0.2:9001/VandrelQRM.svc/soap");
  EXPECT_NE(DM->CurrentService(), nullptr);
  EXPECT_NE(DM->CurrentService(), first);
  EXPECT_EQ(first.use_count(), 1) << "the call that held the old proxy still has it";
  const std::shared_ptr<IService1> second = DM->CurrentService();
  DM->FollowEndpointSettings();
  EXPECT_EQ(DM->CurrentService(), second) << "the same endpoint keeps its proxy";

  // A module without a proxy is given one for another endpoint only.
  DM->Service.reset();
  DM->FollowEndpointSettings();
  EXPECT_EQ(DM->CurrentService(), nullptr);
  WriteSettings("[HostRequest]\nQRMAddress=10.0.0.2\n");
  DM->FollowEndpointSettings();
  EXPECT_EQ(DM->ServiceURL, "http://10.0.0.2:8050/VandrelQRM.svc/soap");
  EXPECT_NE(DM->CurrentService(), nullptr);

  delete DM;
  DM = nullptr;
}

TEST(DataModuleOfTheLibrary, IsMadeOnFirstUseFromTheFileBesideTheProgram) {
  ASSERT_EQ(DM, nullptr);
  isProgressShown();
  ASSERT_NE(DM, nullptr);
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(DM->SettingsFile.FileName(), (program.parent_path() / "QVIntegrationDLL.ini").string());
  delete DM;
  DM = nullptr;
}

TEST_F(DataModuleTest, ServiceSettingsReachTheWire) {
  TLoopbackHttpServer server;
  WriteSettings("[HostRequest]\nQRMAddress=127.0.0.1\nQRMPort=" + std::to_string(server.Port()) +
                "\nQRMTargetNamespace=urn:qrm:target/\nQRMDataNamespace=urn:qrm:data\n"
                "QRMReceiveTimeout=300\n");
  const TDM module(folder.Path());

  server.Respond = [](const THttpRequest&) {
    return THttpReply{200, R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/">)"
                           R"(<e:Body><R xmlns="urn:qrm:target/"><DoQRM_ResultRetrieveByQRMRefResult)"
                           R"( xmlns:x="urn:qrm:data"><x:QRMReference>9</x:QRMReference>)"
                           R"(</DoQRM_ResultRetrieveByQRMRefResult></R></e:Body></e:Envelope>)"};
  };
  QRM_ResultRetrieveByQRMRefRequest2 data;
  data.QRMReference.Set(9);
  const auto reply = module.Service->DoQRM_ResultRetrieveByQRMRef(data);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->QRMReference.Value(), 9);
  ASSERT_EQ(server.Requests.size(), 1u);
  EXPECT_EQ(server.Requests[0].Headers.at("soapaction"), "\"urn:qrm:target/IService1/DoQRM_ResultRetrieveByQRMRef\"");
  EXPECT_NE(server.Requests[0].Body.find(
                R"(<DoQRM_ResultRetrieveByQRMRef xmlns="urn:qrm:target/"><data xmlns:d="urn:qrm:data">)"
                "<d:QRMReference>9</d:QRMReference></data>"),
            std::string::npos)
      << server.Requests[0].Body;

  // The short receive time-out of the settings ends a call the service never answers.
  server.Respond = [](const THttpRequest&) { return THttpReply{200, "", "", true}; };
  try {
    module.Service->DoQRM_ResultRetrieveByQRMRef(data);
    FAIL() << "no error";
  } catch (const EServiceError& error) {
    EXPECT_EQ(error.Failure, TServiceFailure::TimeOut) << error.what();
  }
}

TEST_F(DataModuleTest, HttpsAddressSpeaksTLSToTheServer) {
  TLoopbackHttpServer server;
  WriteSettings("[HostRequest]\nQRMAddress=https://127.0.0.1\nQRMPort=" + std::to_string(server.Port()) + "\n");
  const TDM module(folder.Path());
  EXPECT_EQ(module.ServiceURL, "https://127.0.0.1:" + std::to_string(server.Port()) + "/VandrelQRM.svc/soap");

  // The loopback server speaks no TLS: it takes the client's hello and hangs up.
  try {
    module.Service->DoIDVerification({});
    FAIL() << "no error";
  } catch (const EServiceError& error) {
    EXPECT_EQ(error.Failure, TServiceFailure::Connection) << error.what();
  }
  ASSERT_EQ(server.Openings.size(), 1u);
  ASSERT_GE(server.Openings[0].size(), 6);
  EXPECT_EQ(server.Openings[0][0], 0x16);  // TLS handshake record
  EXPECT_EQ(server.Openings[0][5], 0x01);  // client hello
  EXPECT_TRUE(server.Requests.empty());
}

TEST_F(DataModuleTest, EmptyNamespacesTakeTheDefaults) {
  TLoopbackHttpServer server;
  WriteSettings("[HostRequest]\nQRMAddress=127.0.0.1\nQRMPort=" + std::to_string(server.Port()) +
                "\nQRMTargetNamespace=\nQRMDataNamespace=\n");
  const TDM module(folder.Path());
  server.Respond = [](const THttpRequest&) {
    return THttpReply{200, R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">)"
                           R"(<s:Body><R xmlns="http://tempuri.org/"/></s:Body></s:Envelope>)"};
  };
  EXPECT_EQ(module.Service->DoIDVerification({}), nullptr);
  ASSERT_EQ(server.Requests.size(), 1u);
  EXPECT_EQ(server.Requests[0].Headers.at("soapaction"), "\"http://tempuri.org/IService1/DoIDVerification\"");
  EXPECT_NE(server.Requests[0].Body.find(std::string("xmlns:d=\"") + kDefaultDataNamespace), std::string::npos);
}

}  // namespace
}  // namespace qrm
