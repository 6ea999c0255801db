// The service contract against a loopback HTTP server: what goes out (headers, namespaces,
// element order, absent properties, exact bodies), how answers of every kind are read, and the
// published service description.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDomDocument>
#include <QFile>
#include <functional>
#include <string>
#include <vector>

#include "testing/LoopbackHttpServer.h"
#include "testing/RawSockets.h"
#include "testing/SoapMessages.h"
#include "verification_client/VandrelQRMU.h"

namespace qrm {
namespace {

using qvtesting::Answer;
using qvtesting::ClosedPort;
using qvtesting::Fault;
using qvtesting::Result;
using qvtesting::THttpReply;
using qvtesting::THttpRequest;
using qvtesting::TLoopbackHttpServer;

constexpr const char* kXmlHead = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// The request envelope around the children of "data", as the client writes it.
std::string RequestEnvelope(const std::string& operation, const std::string& properties) {
  return std::string(kXmlHead) +
         R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>)"
         "<" +
         operation +
         R"( xmlns="http://tempuri.org/">)"
         R"(<data xmlns:d="http://schemas.datacontract.org/2004/07/VandrelQRM.Models.Structures")" +
         (properties.empty() ? "/>" : ">" + properties + "</data>") + "</" + operation +
         "></soap:Body></soap:Envelope>\n";
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class ServiceContract : public ::testing::Test {
 protected:
  std::shared_ptr<IService1> Proxy(std::chrono::milliseconds timeout = kDefaultReceiveTimeout) {
    TServiceSettings settings;
    settings.ReceiveTimeout = timeout;
    return createServiceProxy(false, server.URL(kEndpointPath), nullptr, settings);
  }

  void AnswerAlways(THttpReply reply) {
    server.Respond = [reply](const THttpRequest&) { return reply; };
  }

  TLoopbackHttpServer server;
};

// ---- what goes out ----

struct TRequestCase {
  std::string Operation;
  std::function<void(IService1&)> Call;
  std::string GoldenProperties;  // the children of "data", exactly
};

std::vector<TRequestCase> RequestCases() {
  // A 57-byte image as the caller encodes it: one complete line of 76 characters and CR LF.
  std::string image;
  for (int i = 0; i < 57; ++i) image.push_back(static_cast<char>(i * 4));
  const std::string imageText = QByteArray::fromStdString(image).toBase64().toStdString() + "\r\n";

  return {
      {"DoIDVerification",
       [](IService1& service) {
         IDVerificationRequest2 data;
         data.QVIntegratorsKey.Set("KEY1234567");
         data.QVReference.Set(1001);
         data.QVUserIdentifier.Set("OPERATOR01");
         data.ApplicationCode.Set(3);
         data.IDNumber.Set("8001015009087");
         data.Portrait.Set({0x00, 0xFF, 0x10});
         data.ReferenceNo.Set("R<&>\"1\"");
         data.SearchOrigin.Set(-1);
         data.UserMachineReference.Set("WS\xE9");  // Latin-1 e acute
         service.DoIDVerification(data);
       },
       "<d:QVIntegratorsKey>KEY1234567</d:QVIntegratorsKey><d:QVReference>1001</d:QVReference>"
       "<d:QVUserIdentifier>OPERATOR01</d:QVUserIdentifier>"
       "<d:ApplicationCode>3</d:ApplicationCode><d:IDNumber>8001015009087</d:IDNumber>"
       "<d:Portrait>AP8Q</d:Portrait><d:ReferenceNo>R&lt;&amp;&gt;&quot;1&quot;</d:ReferenceNo>"
       "<d:SearchOrigin>-1</d:SearchOrigin>"
       "<d:UserMachineReference>WS\xC3\xA9</d:UserMachineReference>"},
      {"DoQRM_PLXVerification",
       [imageText](IService1& service) {
         QRM_PLXVerificationRequest2 data;
         data.QVIntegratorsKey.Set("KEY1234567");
         data.QVReference.Set(1001);
         data.QVUserIdentifier.Set("OPERATOR01");
         data.ApplicationCode.Set(3);
         data.QRMSearchType.Set(2);
         data.FingerNo1.Set(2);
         data.FingerNo2.Set(-1);
         data.IDNumber.Set("8001015009087");
         data.ReferenceNo.Set("");  // set, though empty
         data.SearchOrigin.Set(0);
         data.UserMachineReference.Set("WS01");
         data.WSQData1.Set(Bytes(imageText));
         data.WSQData2.Set({});  // an image of length "00": sent empty
         service.DoQRM_PLXVerification(data);
       },
       "<d:QVIntegratorsKey>KEY1234567</d:QVIntegratorsKey><d:QVReference>1001</d:QVReference>"
       "<d:QVUserIdentifier>OPERATOR01</d:QVUserIdentifier>"
       "<d:ApplicationCode>3</d:ApplicationCode><d:QRMSearchType>2</d:QRMSearchType>"
       "<d:FingerNo1>2</d:FingerNo1><d:FingerNo2>-1</d:FingerNo2>"
       "<d:IDNumber>8001015009087</d:IDNumber><d:ReferenceNo></d:ReferenceNo>"
       "<d:SearchOrigin>0</d:SearchOrigin><d:UserMachineReference>WS01</d:UserMachineReference>"
       "<d:WSQData1>"
       "QUFRSURCQVVHQndnSkNnc01EUTRQRUJFU0V4UVZGaGNZR1JvYkhCMGVIeUFoSWlNa0pTWW5LQ2txS3l3dExpOHdNVEl"
       "6TkRVMk56Zw0K"
       "</d:WSQData1><d:WSQData2></d:WSQData2>"},
      {"DoQRM_PLXVerificationByRef",
       [](IService1& service) {
         QRM_PLXVerificationByRefRequest2 data;
         data.QVIntegratorsKey.Set("KEY1234567");
         data.QVReference.Set(2147483647);
         data.QVUserIdentifier.Set("OPERATOR01");
         data.ApplicationCode.Set(-2147483647 - 1);
         data.QRMSearchType.Set(2);
         data.IDNumber.Set("8001015009087");
         data.ReferenceNo.Set("  padded  ");
         data.SearchOrigin.Set(1);
         data.UserMachineReference.Set("WS01");
         service.DoQRM_PLXVerificationByRef(data);
       },
       "<d:QVIntegratorsKey>KEY1234567</d:QVIntegratorsKey>"
       "<d:QVReference>2147483647</d:QVReference><d:QVUserIdentifier>OPERATOR01</"
       "d:QVUserIdentifier>"
       "<d:ApplicationCode>-2147483648</d:ApplicationCode><d:QRMSearchType>2</d:QRMSearchType>"
       "<d:IDNumber>8001015009087</d:IDNumber><d:ReferenceNo>  padded  </d:ReferenceNo>"
       "<d:SearchOrigin>1</d:SearchOrigin><d:UserMachineReference>WS01</d:UserMachineReference>"},
      {"DoQRM_ResultRetrieveByQVRef",
       [](IService1& service) {
         QRM_ResultRetrieveByQVRefRequest2 data;
         data.QVReference.Set(1001);
         data.IDNumber.Set("8001015009087");
         service.DoQRM_ResultRetrieveByQVRef(data);
       },
       "<d:QVReference>1001</d:QVReference><d:IDNumber>8001015009087</d:IDNumber>"},
      {"DoQRM_ResultRetrieveByQRMRef",
       [](IService1& service) {
         QRM_ResultRetrieveByQRMRefRequest2 data;
         data.QRMReference.Set(77);
         data.IDNumber.Set("8001015009087");
         service.DoQRM_ResultRetrieveByQRMRef(data);
       },
       "<d:QRMReference>77</d:QRMReference><d:IDNumber>8001015009087</d:IDNumber>"},
      // Only two properties set: exactly those two children, in wire order.
      {"DoIDVerification",
       [](IService1& service) {
         IDVerificationRequest2 data;
         data.IDNumber.Set("8001015009087");  // set first, sent second
         data.QVReference.Set(5);
         service.DoIDVerification(data);
       },
       "<d:QVReference>5</d:QVReference><d:IDNumber>8001015009087</d:IDNumber>"},
      // Nothing set: an empty "data".
      {"DoQRM_PLXVerification",
       [](IService1& service) { service.DoQRM_PLXVerification(QRM_PLXVerificationRequest2{}); }, ""},
  };
}

TEST_F(ServiceContract, EachOperationPostsItsExactEnvelopeWithItsSoapAction) {
  AnswerAlways({200, Answer("Any", "")});
  const auto service = Proxy();
  for (const TRequestCase& c : RequestCases()) {
    SCOPED_TRACE(c.Operation + " " + c.GoldenProperties.substr(0, 40));
    server.Requests.clear();
    c.Call(*service);
    ASSERT_EQ(server.Requests.size(), 1u);
    const THttpRequest& got = server.Requests.front();
    EXPECT_EQ(got.Method, "POST");
    EXPECT_EQ(got.Target, "/VandrelQRM.svc/soap");
    EXPECT_EQ(got.Headers.at("content-type"), "text/xml; charset=utf-8");
    EXPECT_EQ(got.Headers.at("soapaction"), "\"http://tempuri.org/IService1/" + c.Operation + "\"");
    EXPECT_EQ(got.Body, RequestEnvelope(c.Operation, c.GoldenProperties));
  }
}

TEST_F(ServiceContract, FingerprintTextIsBase64EncodedOnceMoreOnTheWire) {
  // 100 image bytes: the caller's text is 76 characters, CR LF, 60 characters: 138 bytes.
  std::string image(100, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(255 - i);
  const QByteArray line = QByteArray::fromStdString(image).toBase64();
  const std::string text = line.left(76).toStdString() + "\r\n" + line.mid(76).toStdString();
  ASSERT_EQ(text.size(), 138u);

  AnswerAlways({200, Answer("DoQRM_PLXVerification", "")});
  QRM_PLXVerificationRequest2 data;
  data.WSQData1.Set(Bytes(text));
  Proxy()->DoQRM_PLXVerification(data);

  ASSERT_EQ(server.Requests.size(), 1u);
  QDomDocument sent;
  ASSERT_TRUE(sent.setContent(QByteArray::fromStdString(server.Requests[0].Body), true));
  const QDomNodeList children =
      sent.elementsByTagNameNS("http://schemas.datacontract.org/2004/07/VandrelQRM.Models.Structures", "WSQData1");
  ASSERT_EQ(children.size(), 1);
  const QByteArray fieldValue = QByteArray::fromBase64(children.at(0).toElement().text().toLatin1());
  EXPECT_EQ(fieldValue.toStdString(), text);  // what the service's base64Binary field holds
  EXPECT_EQ(QByteArray::fromBase64(fieldValue).toStdString(), image);
}

TEST_F(ServiceContract, TextsGoOutOfTheEightBitCodePageAsUnicode) {
  AnswerAlways({200, Answer("DoIDVerification", "")});
  IDVerificationRequest2 data;
  data.QVUserIdentifier.Set(
      "O\x92"
      "Brien \x93Jo\x94 \x80\xE9");
  Proxy()->DoIDVerification(data);
  ASSERT_EQ(server.Requests.size(), 1u);
  EXPECT_NE(server.Requests[0].Body.find("<d:QVUserIdentifier>O\xE2\x80\x99"
                                         "Brien \xE2\x80\x9CJo\xE2\x80\x9D "
                                         "\xE2\x82\xAC\xC3\xA9</d:QVUserIdentifier>"),
            std::string::npos)
      << server.Requests[0].Body;
}

TEST_F(ServiceContract, TextThatXmlCannotCarryFailsBeforeAnythingIsSent) {
  IDVerificationRequest2 data;
  data.IDNumber.Set("8001\x01");
  try {
    Proxy()->DoIDVerification(data);
    FAIL() << "no error";
  } catch (const EServiceError& error) {
    EXPECT_EQ(error.Failure, TServiceFailure::BadRequest);
  }
  EXPECT_TRUE(server.Requests.empty());
}

// ---- what comes back ----

struct TReplyCase {
  std::string Name;
  THttpReply Reply;
  // A reply object is checked by Check (null allowed when Check says so); otherwise Failure.
  std::function<void(const QRM_PLXVerificationResponse2*)> Check;
  TServiceFailure Failure = TServiceFailure::BadReply;
  std::string MessagePart;
};

const std::string kOp = "DoQRM_PLXVerification";

std::string PlxResult(const std::string& properties) { return Answer(kOp, Result(kOp, properties)); }

const std::string kFullProperties =
    "<a:QVQRMReference>4711</a:QVQRMReference><a:FirstNames>Zo\xC3\xAB \xE2\x82\xAC</a:FirstNames>"
    "<a:Portrait>AAEC\r\nAwQF\n</a:Portrait><a:ResponseCode>12</a:ResponseCode>"
    "<a:ResponseMessage>Match &amp; found</a:ResponseMessage>"
    "<a:ResultsDateTime>2024-05-01 10:11:12</a:ResultsDateTime><a:Status>-3</a:Status>"
    "<a:Surname>Nkosi</a:Surname>";

void ExpectFullFields(const QRM_PLXVerificationResponse2& reply) {
  EXPECT_EQ(reply.QVQRMReference.Value(), 4711);
  EXPECT_EQ(reply.FirstNames.Value(), "Zo\xEB \x80");  // Windows-1252
  EXPECT_EQ(reply.ResponseCode.Value(), 12);
  EXPECT_EQ(reply.ResponseMessage.Value(), "Match & found");
  EXPECT_EQ(reply.ResultsDateTime.Value(), "2024-05-01 10:11:12");
  EXPECT_EQ(reply.Status.Value(), -3);
  EXPECT_EQ(reply.Surname.Value(), "Nkosi");
}

TReplyCase Reads(std::string name, THttpReply reply, std::function<void(const QRM_PLXVerificationResponse2*)> check) {
  return {std::move(name), std::move(reply), std::move(check), TServiceFailure::BadReply, ""};
}

TReplyCase Fails(std::string name, THttpReply reply, TServiceFailure failure, std::string messagePart) {
  return {std::move(name), std::move(reply), nullptr, failure, std::move(messagePart)};
}

std::vector<TReplyCase> ReplyCases() {
  const auto noReply = [](const QRM_PLXVerificationResponse2* reply) { EXPECT_EQ(reply, nullptr); };
  const std::string withoutPortrait =
      "<a:QVQRMReference>4711</a:QVQRMReference><a:FirstNames>Zo\xC3\xAB "
      "\xE2\x82\xAC</a:FirstNames>"
      "<a:ResponseCode>12</a:ResponseCode><a:ResponseMessage>Match &amp; found</a:ResponseMessage>"
      "<a:ResultsDateTime>2024-05-01 10:11:12</a:ResultsDateTime><a:Status>-3</a:Status>"
      "<a:Surname>Nkosi</a:Surname>";
  return {
      Reads("full reply", {200, PlxResult(kFullProperties)},
            [](const QRM_PLXVerificationResponse2* reply) {
              ASSERT_NE(reply, nullptr);
              ExpectFullFields(*reply);
              EXPECT_TRUE(reply->Portrait.Specified());
              EXPECT_EQ(reply->Portrait.Value(), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
            }),
      Reads("reply without portrait", {200, PlxResult(withoutPortrait)},
            [](const QRM_PLXVerificationResponse2* reply) {
              ASSERT_NE(reply, nullptr);
              ExpectFullFields(*reply);
              EXPECT_FALSE(reply->Portrait.Specified());
              EXPECT_TRUE(reply->Portrait.Value().empty());
            }),
      Reads("properties out of order, unknown, nil and in another namespace",
            {200, PlxResult("<a:Surname>Nkosi</a:Surname><a:Extra><a:Status>9</a:Status></a:Extra>"
                            "<a:FirstNames i:nil=\"true\"/><Status xmlns=\"urn:other\">8</Status>"
                            "<a:QVQRMReference> +15 </a:QVQRMReference>")},
            [](const QRM_PLXVerificationResponse2* reply) {
              ASSERT_NE(reply, nullptr);
              EXPECT_EQ(reply->Surname.Value(), "Nkosi");
              EXPECT_EQ(reply->QVQRMReference.Value(), 15);
              EXPECT_FALSE(reply->FirstNames.Specified());
              EXPECT_FALSE(reply->Status.Specified());
              EXPECT_EQ(reply->Status.Value(), 0);
            }),
      Reads("texts in the 8-bit code page, '?' beyond it",
            {200, PlxResult("<a:Surname>O\xE2\x80\x99"
                            "Brien \xE2\x80\x9CJo\xE2\x80\x9D \xC5\x92</a:Surname>"
                            "<a:FirstNames>\xC4\x80\xE4\xB8\xAD \xC2\x81</a:FirstNames>")},
            [](const QRM_PLXVerificationResponse2* reply) {
              ASSERT_NE(reply, nullptr);
              EXPECT_EQ(reply->Surname.Value(),
                        "O\x92"
                        "Brien \x93Jo\x94 \x8C");
              EXPECT_EQ(reply->FirstNames.Value(), "?? \x81");
            }),
      Reads("empty result", {200, PlxResult("")},
            [](const QRM_PLXVerificationResponse2* reply) {
              ASSERT_NE(reply, nullptr);
              EXPECT_FALSE(reply->ResponseCode.Specified());
              EXPECT_EQ(reply->FirstNames.Value(), "");
            }),
      Reads("nil result",
            {200, Answer(kOp, "<" + kOp +
                                  "Result xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\""
                                  " i:nil=\"true\"/>")},
            noReply),
      Reads("missing result", {200, Answer(kOp, "")}, noReply),
      Reads("result of another operation", {200, Answer(kOp, Result("DoIDVerification", kFullProperties))}, noReply),
      Fails("SOAP fault with HTTP 500", {500, Fault("ID number unknown")}, TServiceFailure::Fault, "ID number unknown"),
      Fails("SOAP fault with HTTP 200", {200, Fault("Busy")}, TServiceFailure::Fault, "Busy"),
      Fails("HTTP error", {404, "Not found", "text/plain"}, TServiceFailure::HTTPStatus, "404"),
      Fails("HTML error page", {503, "<!DOCTYPE html><html><body>Down</body></html>", "text/html"},
            TServiceFailure::HTTPStatus, "503"),
      Fails("bad XML", {200, PlxResult(kFullProperties).substr(0, 300)}, TServiceFailure::BadReply, ""),
      Fails("not an envelope", {200, "<html><body>OK</body></html>"}, TServiceFailure::BadReply, "not a SOAP envelope"),
      Fails("empty body", {200, ""}, TServiceFailure::BadReply, ""),
      Fails("document type declaration",
            {200, "<!DOCTYPE x [<!ENTITY e \"12\">]>" + PlxResult("<a:Status>&e;</a:Status>")},
            TServiceFailure::BadReply, ""),
      Fails("wrapper in another namespace",
            {200, R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
                  R"(<X xmlns="urn:other"/></s:Body></s:Envelope>)"},
            TServiceFailure::BadReply, "unexpected element"),
      Fails("result whose properties are all in another namespace",
            {200, Answer(kOp, "<" + kOp + R"(Result xmlns:b="urn:other"><b:ResponseCode>0</b:ResponseCode>)" +
                                  "<b:Surname>Nkosi</b:Surname></" + kOp + "Result>")},
            TServiceFailure::BadReply, "namespace"),
      Fails("integer that is not one", {200, PlxResult("<a:Status>12a</a:Status>")}, TServiceFailure::BadReply,
            "Status"),
      Fails("integer beyond 32 bits", {200, PlxResult("<a:Status>2147483648</a:Status>")}, TServiceFailure::BadReply,
            "Status"),
      Fails("bytes that are not Base64", {200, PlxResult("<a:Portrait>AA*C</a:Portrait>")}, TServiceFailure::BadReply,
            "Portrait"),
      Fails("property with child elements", {200, PlxResult("<a:Surname><a:x/></a:Surname>")},
            TServiceFailure::BadReply, "Surname"),
      Fails("slow reply past the time-out", {200, "", "text/xml", true}, TServiceFailure::TimeOut, "within 300 ms"),
  };
}

TEST_F(ServiceContract, RepliesOfEveryKindAreReadOrFailTheCall) {
  // Only the slow reply meets the short time-out; every other reply has all the time it needs on a busy machine.
  const auto patient = Proxy();
  const auto impatient = Proxy(std::chrono::milliseconds(300));
  for (const TReplyCase& c : ReplyCases()) {
    SCOPED_TRACE(c.Name);
    AnswerAlways(c.Reply);
    const auto& service = c.Failure == TServiceFailure::TimeOut ? impatient : patient;
    try {
      const std::unique_ptr<QRM_PLXVerificationResponse2> reply =
          service->DoQRM_PLXVerification(QRM_PLXVerificationRequest2{});
      if (c.Check)
        c.Check(reply.get());
      else
        ADD_FAILURE() << "no error";
    } catch (const EServiceError& error) {
      EXPECT_FALSE(c.Check) << error.what();
      EXPECT_EQ(error.Failure, c.Failure) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.MessagePart), std::string::npos) << error.what();
    }
  }
}

TEST_F(ServiceContract, EachOperationReadsItsOwnResultElement) {
  const std::string properties =
      "<a:QVQRMReference>1</a:QVQRMReference><a:QRMReference>2</a:QRMReference>"
      "<a:QRMSearchType>2</a:QRMSearchType><a:ResponseCode>3</a:ResponseCode>"
      "<a:Surname>S</a:Surname>";
  server.Respond = [&](const THttpRequest& request) {
    // The operation is the last part of the SOAP action.
    const std::string& action = request.Headers.at("soapaction");
    const std::string operation = action.substr(action.rfind('/') + 1, action.size() - action.rfind('/') - 2);
    return THttpReply{200, Answer(operation, Result(operation, properties))};
  };
  const auto service = Proxy();

  const auto id = service->DoIDVerification({});
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->QVQRMReference.Value(), 1);
  EXPECT_EQ(id->ResponseCode.Value(), 3);

  const auto byRef = service->DoQRM_PLXVerificationByRef({});
  ASSERT_NE(byRef, nullptr);
  EXPECT_EQ(byRef->QVQRMReference.Value(), 1);
  EXPECT_EQ(byRef->Surname.Value(), "S");

  const auto byQV = service->DoQRM_ResultRetrieveByQVRef({});
  ASSERT_NE(byQV, nullptr);
  EXPECT_EQ(byQV->QRMReference.Value(), 2);
  EXPECT_EQ(byQV->QRMSearchType.Value(), 2);

  const auto byQRM = service->DoQRM_ResultRetrieveByQRMRef({});
  ASSERT_NE(byQRM, nullptr);
  EXPECT_EQ(byQRM->QRMReference.Value(), 2);
  EXPECT_EQ(byQRM->ResponseCode.Value(), 3);
}

TEST(ServiceConnection, ClosedPortFailsAsConnection) {
  const auto service =
      createServiceProxy(false, "http://127.0.0.1:" + std::to_string(ClosedPort()) + kEndpointPath, nullptr);
  try {
    service->DoQRM_ResultRetrieveByQVRef({});
    FAIL() << "no error";
  } catch (const EServiceError& error) {
    EXPECT_EQ(error.Failure, TServiceFailure::Connection) << error.what();
  }
}

TEST(ServiceConnection, AddressThatIsNoURLFailsAtTheCall) {
  const auto service = createServiceProxy(false, "http://127.0.0.1:80a0/VandrelQRM.svc/soap", nullptr);
  ASSERT_NE(service, nullptr);
  EXPECT_THROW(service->DoIDVerification({}), EServiceError);
}

TEST_F(ServiceContract, AnswerAboveTheCeilingIsRefused) {
  AnswerAlways({200, PlxResult("<a:Surname>" + std::string(5000, 'x') + "</a:Surname>")});
  auto transport = std::make_shared<TSoapTransport>();
  transport->MaxReplyBytes = 1000;
  const auto service = createServiceProxy(false, server.URL(kEndpointPath), transport);
  try {
    service->DoQRM_PLXVerification({});
    FAIL() << "no error";
  } catch (const EServiceError& error) {
    EXPECT_EQ(error.Failure, TServiceFailure::BadReply) << error.what();
    EXPECT_NE(std::string(error.what()).find("larger than 1000"), std::string::npos);
  }
}

// ---- making the proxy ----

TEST(ServiceProxy, EmptyAddressMeansTheDefaultServerOnPort8050) {
  TServiceSettings settings;
  settings.ReceiveTimeout = std::chrono::milliseconds(1234);

  auto byURL = std::make_shared<TSoapTransport>();
  ASSERT_NE(createServiceProxy(false, "", byURL, settings), nullptr);
  EXPECT_EQ(byURL->URL, "http://127.0.0.1:8050/VandrelQRM.svc/soap");
  EXPECT_EQ(byURL->WSDLLocation, "");
  EXPECT_EQ(byURL->ReceiveTimeout, std::chrono::milliseconds(1234));

  auto byWSDL = std::make_shared<TSoapTransport>();
  ASSERT_NE(createServiceProxy(true, "", byWSDL, settings), nullptr);
  EXPECT_EQ(byWSDL->WSDLLocation, "http://127.0.0.1:8050/VandrelQRM.svc?singleWsdl");
  EXPECT_EQ(byWSDL->Service, "Service1");
  EXPECT_EQ(byWSDL->Port, "SOAPEndPoint");
  EXPECT_EQ(byWSDL->ReceiveTimeout, std::chrono::milliseconds(1234));
}

std::string PublishedDescription() {
  QFile file(QRM_WSDL_FILE);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll().toStdString();
}

TEST_F(ServiceContract, WSDLModeFetchesThePublishedDescriptionOnceAndPostsToItsAddress) {
  std::string description = PublishedDescription();
  const std::string published = "http://127.0.0.1:8050";
  description.replace(description.find(published), published.size(), server.URL(""));
  server.Respond = [&](const THttpRequest& request) {
    if (request.Method == "GET") return THttpReply{200, description};
    return THttpReply{200,
                      Answer("DoIDVerification", Result("DoIDVerification", "<a:ResponseCode>0</a:ResponseCode>"))};
  };
  const auto service = createServiceProxy(true, server.URL(kWSDLPath), nullptr);
  EXPECT_TRUE(server.Requests.empty());  // nothing contacted yet

  ASSERT_NE(service->DoIDVerification({}), nullptr);
  ASSERT_NE(service->DoIDVerification({}), nullptr);
  ASSERT_EQ(server.Requests.size(), 3u);
  EXPECT_EQ(server.Requests[0].Method, "GET");
  EXPECT_EQ(server.Requests[0].Target, "/VandrelQRM.svc?singleWsdl");
  for (int i : {1, 2}) {
    EXPECT_EQ(server.Requests[i].Method, "POST");
    EXPECT_EQ(server.Requests[i].Target, "/VandrelQRM.svc/soap");
  }
}

TEST_F(ServiceContract, WSDLModeFailsWhenTheDescriptionHasNoSuchPort) {
  server.Respond = [](const THttpRequest&) {
    return THttpReply{200, R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/">)"
                           R"(<service name="Service1"><port name="Other"/></service></definitions>)"};
  };
  try {
    createServiceProxy(true, server.URL(kWSDLPath), nullptr)->DoIDVerification({});
    FAIL() << "no error";
  } catch (const EServiceError& error) {
    EXPECT_EQ(error.Failure, TServiceFailure::BadReply);
    EXPECT_NE(std::string(error.what()).find("SOAPEndPoint"), std::string::npos);
  }
  EXPECT_EQ(server.Requests.size(), 1u);  // no post without an address
}

// ---- the published description ----

const char* const kWsdl = "http://schemas.xmlsoap.org/wsdl/";
const char* const kXs = "http://www.w3.org/2001/XMLSchema";

QDomElement ChildNamed(const QDomElement& parent, const char* ns, const char* tag, const QString& name) {
  for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
    if (e.namespaceURI() == ns && e.localName() == tag && e.attribute("name") == name) return e;
  return {};
}

TEST(PublishedDescription, DescribesTheMessagesTheClientExchanges) {
  QDomDocument wsdl;
  ASSERT_TRUE(wsdl.setContent(QByteArray::fromStdString(PublishedDescription()), true));
  const QDomElement root = wsdl.documentElement();
  EXPECT_EQ(root.attribute("targetNamespace"), kDefaultTargetNamespace);

  // Every class in wire order, with its XML Schema types.
  const std::vector<std::pair<QString, QString>> classes = {
      {"IDVerificationRequest",
       "QVIntegratorsKey:string QVReference:int QVUserIdentifier:string ApplicationCode:int "
       "IDNumber:string Portrait:base64Binary ReferenceNo:string SearchOrigin:int "
       "UserMachineReference:string"},
      {"IDVerificationResponse",
       "QVQRMReference:int FirstNames:string ResponseCode:int ResponseMessage:string "
       "ResultsDateTime:string Status:int Surname:string"},
      {"QRM_PLXVerificationRequest",
       "QVIntegratorsKey:string QVReference:int QVUserIdentifier:string ApplicationCode:int "
       "QRMSearchType:int FingerNo1:int FingerNo2:int IDNumber:string Portrait:base64Binary "
       "ReferenceNo:string SearchOrigin:int UserMachineReference:string WSQData1:base64Binary "
       "WSQData2:base64Binary"},
      {"QRM_PLXVerificationResponse",
       "QVQRMReference:int FirstNames:string Portrait:base64Binary ResponseCode:int "
       "ResponseMessage:string ResultsDateTime:string Status:int Surname:string"},
      {"QRM_PLXVerificationByRefRequest",
       "QVIntegratorsKey:string QVReference:int QVUserIdentifier:string ApplicationCode:int "
       "QRMSearchType:int IDNumber:string Portrait:base64Binary ReferenceNo:string "
       "SearchOrigin:int UserMachineReference:string"},
      {"QRM_PLXVerificationByRefResponse",
       "QVQRMReference:int FirstNames:string Portrait:base64Binary ResponseCode:int "
       "ResponseMessage:string ResultsDateTime:string Status:int Surname:string"},
      {"QRM_ResultRetrieveByQVRefRequest", "QVReference:int IDNumber:string"},
      {"QRM_ResultRetrieveByQVRefResponse",
       "QRMReference:int QRMSearchType:int FirstNames:string Portrait:base64Binary "
       "ResponseCode:int ResponseMessage:string ResultsDateTime:string Status:int Surname:string"},
      {"QRM_ResultRetrieveByQRMRefRequest", "QRMReference:int IDNumber:string"},
      {"QRM_ResultRetrieveByQRMRefResponse",
       "QRMReference:int QRMSearchType:int FirstNames:string Portrait:base64Binary "
       "ResponseCode:int ResponseMessage:string ResultsDateTime:string Status:int Surname:string"},
  };
  QDomElement contract;
  const QDomNodeList schemas = wsdl.elementsByTagNameNS(kXs, "schema");
  for (int i = 0; i < schemas.size(); ++i)
    if (schemas.at(i).toElement().attribute("targetNamespace") == kDefaultDataNamespace)
      contract = schemas.at(i).toElement();
  ASSERT_FALSE(contract.isNull());
  for (const auto& [name, expected] : classes) {
    SCOPED_TRACE(name.toStdString());
    const QDomElement type = ChildNamed(contract, kXs, "complexType", name);
    ASSERT_FALSE(type.isNull());
    QStringList got;
    const QDomNodeList elements = type.firstChildElement().childNodes();
    for (int i = 0; i < elements.size(); ++i) {
      const QDomElement e = elements.at(i).toElement();
      got << e.attribute("name") + ":" + e.attribute("type").section(':', 1);
      EXPECT_EQ(e.attribute("minOccurs"), "0");
    }
    EXPECT_EQ(got.join(' '), expected);
    EXPECT_FALSE(ChildNamed(contract, kXs, "element", name).isNull());  // the element class
  }

  // The SOAP actions of the binding the service's one port uses, and that port's address.
  const QDomElement port = ChildNamed(ChildNamed(root, kWsdl, "service", "Service1"), kWsdl, "port", "SOAPEndPoint");
  ASSERT_FALSE(port.isNull());
  EXPECT_TRUE(port.firstChildElement().attribute("location").endsWith("/VandrelQRM.svc/soap"));
  const QDomElement binding = ChildNamed(root, kWsdl, "binding", port.attribute("binding").section(':', 1));
  ASSERT_FALSE(binding.isNull());
  for (const char* operation : {"DoIDVerification", "DoQRM_PLXVerification", "DoQRM_PLXVerificationByRef",
                                "DoQRM_ResultRetrieveByQVRef", "DoQRM_ResultRetrieveByQRMRef"}) {
    const QDomElement bound = ChildNamed(binding, kWsdl, "operation", operation);
    ASSERT_FALSE(bound.isNull()) << operation;
    EXPECT_EQ(bound.firstChildElement().attribute("soapAction"), QString("http://tempuri.org/IService1/") + operation);
  }
}

}  // namespace
}  // namespace qrm
