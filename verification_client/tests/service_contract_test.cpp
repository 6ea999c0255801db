// The service contract against a loopback HTTP server: what goes out (headers, namespaces,
// element order, absent properties, exact bodies), how answers of every kind are read, and the
// published service description.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDomDocument>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/HangGuard.h"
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

THttpReply Trickling() {
  THttpReply reply{200, "<"};
  reply.TrickleEvery = std::chrono::milliseconds(20);
  return reply;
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
      // Each byte starts the transfer time-out again: only the bound of the whole exchange ends
      // it. Were that bound not met, the server would close the connection after its own (a
      // connection failure, not a time-out), soon.
      Fails("trickling reply past the time-out", Trickling(), TServiceFailure::TimeOut, "within 300 ms"),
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

// A redirection is not followed: the request, with its ID number and thumbs, goes nowhere but to
// the endpoint, also where the answer names a service that would answer, and the call fails with
// the status. A 302 would have turned the POST into a GET whose answer counted as the reply.
TEST_F(ServiceContract, ARedirectionFailsTheCallAndSendsNothingElsewhere) {
  TLoopbackHttpServer elsewhere;
  elsewhere.Respond = [](const THttpRequest&) { return THttpReply{200, PlxResult(kFullProperties)}; };
  const auto service = Proxy();
  for (const int status : {307, 308, 302}) {
    SCOPED_TRACE(status);
    server.Requests.clear();
    THttpReply redirection{status, PlxResult(kFullProperties)};
    redirection.Location = elsewhere.URL(kEndpointPath);
    AnswerAlways(redirection);
    QRM_PLXVerificationRequest2 request;
    request.IDNumber.Set("8001015009087");
    request.WSQData1.Set(Bytes("thumb"));
    try {
      service->DoQRM_PLXVerification(request);
      ADD_FAILURE() << "no error";
    } catch (const EServiceError& error) {
      EXPECT_EQ(error.Failure, TServiceFailure::HTTPStatus) << error.what();
      EXPECT_NE(std::string(error.what()).find("HTTP status " + std::to_string(status)), std::string::npos)
          << error.what();
    }
    EXPECT_EQ(server.Requests.size(), 1u);
    EXPECT_TRUE(elsewhere.Requests.empty());
  }
}

// A call made on a thread of the caller's own, which Qt did not start, is bounded as any other:
// its time-out ends a trickling answer. The service answers from this thread meanwhile.
TEST_F(ServiceContract, ACallFromAThreadOfTheCallersOwnIsBoundedToo) {
  AnswerAlways(Trickling());
  const auto service = Proxy(std::chrono::milliseconds(300));
  std::atomic<bool> ended = false;
  std::optional<TServiceFailure> failure;
  std::string reason;
  std::thread caller([&] {
    try {
      service->DoQRM_PLXVerification({});
    } catch (const EServiceError& error) {
      failure = error.Failure;
      reason = error.what();
    }
    ended = true;
  });
  qvtesting::AwaitOrEnd(
      "the call on the caller's thread", [&] { return ended.load(); },
      [] {
        QEventLoop serve;
        QTimer::singleShot(std::chrono::milliseconds(10), &serve, &QEventLoop::quit);
        serve.exec();
      });
  caller.join();
  EXPECT_EQ(failure, TServiceFailure::TimeOut) << reason;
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

// ---- IService2 ----

// Calls `operation` with an XMLData that needs escaping; gives the text of the reply's result,
// "unset" when the reply has none and "no reply" when there is no reply.
template <class Parameters, class Reply>
std::function<std::string(IService2&)> RESTCall(std::unique_ptr<Reply> (IService2::*operation)(const Parameters&),
                                                TTextProperty Reply::*result) {
  return [=](IService2& service) {
    Parameters parameters;
    parameters.XMLData.Set("<Request n=\"1\">Zo\xEB</Request>");  // Latin-1 e diaeresis
    const std::unique_ptr<Reply> reply = (service.*operation)(parameters);
    if (!reply) return std::string("no reply");
    const TTextProperty& text = (*reply).*result;
    return text.Specified() ? text.Value() : std::string("unset");
  };
}

const auto kIDVerificationREST =
    RESTCall(&IService2::DoIDVerificationREST, &DoIDVerificationRESTResponse::DoIDVerificationRESTResult);

TEST_F(ServiceContract, EachIService2OperationPostsItsParameterElementWithAnEmptySoapAction) {
  const std::vector<std::pair<std::string, std::function<std::string(IService2&)>>> operations = {
      {"DoIDVerificationREST", kIDVerificationREST},
      {"DoQRM_PLXVerificationREST", RESTCall(&IService2::DoQRM_PLXVerificationREST,
                                             &DoQRM_PLXVerificationRESTResponse::DoQRM_PLXVerificationRESTResult)},
      {"DoQRM_PLXVerificationByRefREST",
       RESTCall(&IService2::DoQRM_PLXVerificationByRefREST,
                &DoQRM_PLXVerificationByRefRESTResponse::DoQRM_PLXVerificationByRefRESTResult)},
  };
  const auto service = std::dynamic_pointer_cast<IService2>(Proxy());
  ASSERT_NE(service, nullptr);
  for (const auto& [operation, call] : operations) {
    SCOPED_TRACE(operation);
    server.Requests.clear();
    const std::string result = operation + "Result";
    AnswerAlways({200, Answer(operation, "<" + result + ">&lt;Answer of " + operation + "/&gt;</" + result + ">")});
    EXPECT_EQ(call(*service), "<Answer of " + operation + "/>");
    ASSERT_EQ(server.Requests.size(), 1u);
    const THttpRequest& got = server.Requests.front();
    EXPECT_EQ(got.Method, "POST");
    EXPECT_EQ(got.Target, "/VandrelQRM.svc/soap");
    EXPECT_EQ(got.Headers.at("content-type"), "text/xml; charset=utf-8");
    EXPECT_EQ(got.Headers.at("soapaction"), "\"\"");
    EXPECT_EQ(got.Body, std::string(kXmlHead) +
                            R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>)"
                            "<" +
                            operation + R"( xmlns="http://tempuri.org/">)" +
                            "<XMLData>&lt;Request n=&quot;1&quot;&gt;Zo\xC3\xAB&lt;/Request&gt;</XMLData></" +
                            operation + "></soap:Body></soap:Envelope>\n");
  }
}

TEST_F(ServiceContract, IService2RepliesAreReadFromTheirOwnElementOrFailTheCall) {
  const std::string op = "DoIDVerificationREST";
  const std::string nil = R"( xmlns:i="http://www.w3.org/2001/XMLSchema-instance" i:nil="true")";
  const std::string envelope = R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)";
  const struct {
    std::string Name;
    THttpReply Reply;
    std::string Outcome;  // what kIDVerificationREST gives, or a part of the failure's message
    std::optional<TServiceFailure> Failure = std::nullopt;
  } cases[] = {
      {"reply", {200, Answer(op, "<Extra/><" + op + "Result>  x  </" + op + "Result>")}, "  x  "},
      {"reply without its result", {200, Answer(op, "")}, "unset"},
      {"nil result", {200, Answer(op, "<" + op + "Result" + nil + "/>")}, "unset"},
      {"nil reply",
       {200, envelope + "<" + op + "Response xmlns=\"http://tempuri.org/\"" + nil + "/></s:Body></s:Envelope>"},
       "no reply"},
      {"reply of another operation",
       {200,
        Answer("DoQRM_PLXVerificationREST", "<DoQRM_PLXVerificationRESTResult>x</DoQRM_PLXVerificationRESTResult>")},
       "unexpected element DoQRM_PLXVerificationRESTResponse",
       TServiceFailure::BadReply},
      {"reply in the shape of IService1",
       {200, Answer(op, Result(op, "<a:Status>0</a:Status>"))},
       "DoIDVerificationRESTResult",
       TServiceFailure::BadReply},
      {"result in the data namespace",
       {200, Answer(op, "<a:" + op + "Result xmlns:a=\"" + kDefaultDataNamespace + "\">x</a:" + op + "Result>")},
       "namespace",
       TServiceFailure::BadReply},
      {"reply in another namespace",
       {200, envelope + "<" + op + "Response xmlns=\"urn:other\"/></s:Body></s:Envelope>"},
       "unexpected element",
       TServiceFailure::BadReply},
      {"SOAP fault", {500, Fault("No such operation")}, "No such operation", TServiceFailure::Fault},
      {"HTTP error", {404, "Not found", "text/plain"}, "404", TServiceFailure::HTTPStatus},
  };
  const auto service = std::dynamic_pointer_cast<IService2>(Proxy());
  ASSERT_NE(service, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    AnswerAlways(c.Reply);
    try {
      const std::string outcome = kIDVerificationREST(*service);
      EXPECT_FALSE(c.Failure) << outcome;
      EXPECT_EQ(outcome, c.Outcome);
    } catch (const EServiceError& error) {
      ASSERT_TRUE(c.Failure) << error.what();
      EXPECT_EQ(error.Failure, *c.Failure) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.Outcome), std::string::npos) << error.what();
    }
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

// The schema of the description whose target namespace is `ns`.
QDomElement SchemaOf(QDomDocument wsdl, const QString& ns) {
  const QDomNodeList schemas = wsdl.elementsByTagNameNS(kXs, "schema");
  for (int i = 0; i < schemas.size(); ++i)
    if (schemas.at(i).toElement().attribute("targetNamespace") == ns) return schemas.at(i).toElement();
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
  const QDomElement contract = SchemaOf(wsdl, kDefaultDataNamespace);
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

TEST(PublishedDescription, DescribesIService2WithAnEmptySoapAction) {
  QDomDocument wsdl;
  ASSERT_TRUE(wsdl.setContent(QByteArray::fromStdString(PublishedDescription()), true));
  const QDomElement root = wsdl.documentElement();
  const QDomElement portType = ChildNamed(root, kWsdl, "portType", "IService2");
  ASSERT_FALSE(portType.isNull());
  QDomElement binding;
  for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
    if (e.localName() == "binding" && e.attribute("type") == "tns:IService2") binding = e;
  ASSERT_FALSE(binding.isNull());
  // The element that the message of `direction` of `operation` carries.
  const auto carried = [&](const QDomElement& operation, const char* direction) {
    QString message;
    for (QDomElement e = operation.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
      if (e.localName() == direction) message = e.attribute("message");
    return ChildNamed(root, kWsdl, "message", message.section(':', 1)).firstChildElement().attribute("element");
  };
  for (const QString operation :
       {"DoIDVerificationREST", "DoQRM_PLXVerificationREST", "DoQRM_PLXVerificationByRefREST"}) {
    SCOPED_TRACE(operation.toStdString());
    const QDomElement declared = ChildNamed(portType, kWsdl, "operation", operation);
    ASSERT_FALSE(declared.isNull());
    EXPECT_EQ(carried(declared, "input"), "tns:" + operation);
    EXPECT_EQ(carried(declared, "output"), "tns:" + operation + "Response");
    const QDomElement bound = ChildNamed(binding, kWsdl, "operation", operation);
    ASSERT_FALSE(bound.isNull());
    EXPECT_TRUE(bound.firstChildElement().hasAttribute("soapAction"));
    EXPECT_EQ(bound.firstChildElement().attribute("soapAction"), "");
  }
}

// ---- element form ----

struct TElementCase {
  QString Namespace;
  QString Name;
  std::function<std::string(std::string_view)> RoundTrip;  // read with the default settings, written again
};

template <class Element>
TElementCase ElementCase(const char* ns, const char* name) {
  return {ns, name, [](std::string_view xml) {
            const TServiceSettings settings;
            const std::unique_ptr<Element> value = ReadElement<Element>(xml, settings);
            return value ? WriteElement(*value, settings) : std::string("null");
          }};
}

std::vector<TElementCase> ElementCases() {
  const char* const d = kDefaultDataNamespace;
  const char* const t = kDefaultTargetNamespace;
  return {
      ElementCase<IDVerificationRequest>(d, "IDVerificationRequest"),
      ElementCase<IDVerificationResponse>(d, "IDVerificationResponse"),
      ElementCase<QRM_PLXVerificationRequest>(d, "QRM_PLXVerificationRequest"),
      ElementCase<QRM_PLXVerificationResponse>(d, "QRM_PLXVerificationResponse"),
      ElementCase<QRM_PLXVerificationByRefRequest>(d, "QRM_PLXVerificationByRefRequest"),
      ElementCase<QRM_PLXVerificationByRefResponse>(d, "QRM_PLXVerificationByRefResponse"),
      ElementCase<QRM_ResultRetrieveByQVRefRequest>(d, "QRM_ResultRetrieveByQVRefRequest"),
      ElementCase<QRM_ResultRetrieveByQVRefResponse>(d, "QRM_ResultRetrieveByQVRefResponse"),
      ElementCase<QRM_ResultRetrieveByQRMRefRequest>(d, "QRM_ResultRetrieveByQRMRefRequest"),
      ElementCase<QRM_ResultRetrieveByQRMRefResponse>(d, "QRM_ResultRetrieveByQRMRefResponse"),
      ElementCase<DoIDVerificationREST>(t, "DoIDVerificationREST"),
      ElementCase<DoIDVerificationRESTResponse>(t, "DoIDVerificationRESTResponse"),
      ElementCase<DoQRM_PLXVerificationREST>(t, "DoQRM_PLXVerificationREST"),
      ElementCase<DoQRM_PLXVerificationRESTResponse>(t, "DoQRM_PLXVerificationRESTResponse"),
      ElementCase<DoQRM_PLXVerificationByRefREST>(t, "DoQRM_PLXVerificationByRefREST"),
      ElementCase<DoQRM_PLXVerificationByRefRESTResponse>(t, "DoQRM_PLXVerificationByRefRESTResponse"),
  };
}

// The element `name` of schema `ns` as the client writes it, every property of its published
// type given a value of that type, each value a different one.
std::string PublishedInstance(const QDomDocument& wsdl, const QString& ns, const QString& name) {
  const QDomElement schema = SchemaOf(wsdl, ns);
  const QDomElement element = ChildNamed(schema, kXs, "element", name);
  EXPECT_FALSE(element.isNull());
  // An element class names its type; a class of IService2 holds its own.
  const QDomElement type = element.hasAttribute("type")
                               ? ChildNamed(schema, kXs, "complexType", element.attribute("type").section(':', 1))
                               : element.firstChildElement();
  std::string properties;
  const QDomNodeList sequence = type.firstChildElement().childNodes();
  EXPECT_GT(sequence.size(), 0);
  for (int i = 0; i < sequence.size(); ++i) {
    const QDomElement property = sequence.at(i).toElement();
    const QString xsType = property.attribute("type").section(':', 1);
    std::string value;
    if (xsType == "int")
      value = std::to_string(-1000 - 1001 * i);
    else if (xsType == "base64Binary")
      value = QByteArray::fromStdString({static_cast<char>(i), '\xFF', '\x80', 'q'}).toBase64().toStdString();
    else if (xsType == "string")
      value = "text " + std::to_string(i);
    else
      ADD_FAILURE() << "type " << xsType.toStdString();
    const std::string tag = property.attribute("name").toStdString();
    properties += "<" + tag + ">" + value + "</" + tag + ">";
  }
  return std::string(kXmlHead) + "<" + name.toStdString() + " xmlns=\"" + ns.toStdString() + "\">" + properties + "</" +
         name.toStdString() + ">\n";
}

TEST(ElementForm, EachClassReadsAndWritesItsPublishedElementInWireOrder) {
  QDomDocument wsdl;
  ASSERT_TRUE(wsdl.setContent(QByteArray::fromStdString(PublishedDescription()), true));
  QStringList covered;
  for (const TElementCase& c : ElementCases()) {
    SCOPED_TRACE(c.Name.toStdString());
    const std::string instance = PublishedInstance(wsdl, c.Namespace, c.Name);
    EXPECT_EQ(c.RoundTrip(instance), instance);
    if (c.Namespace == kDefaultDataNamespace) covered << c.Name;
  }
  // Every element of the data contract has its class.
  QStringList published;
  const QDomElement contract = SchemaOf(wsdl, kDefaultDataNamespace);
  for (QDomElement e = contract.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
    if (e.localName() == "element") published << e.attribute("name");
  EXPECT_EQ(published, covered);
}

TEST(ElementForm, OnlySpecifiedPropertiesAreWrittenInTheNamespaceOfTheSettings) {
  IDVerificationRequest request;
  request.IDNumber.Set("8001015009087");  // set first, written second
  request.QVReference.Set(5);
  EXPECT_EQ(WriteElement(request, {}),
            std::string(kXmlHead) + "<IDVerificationRequest xmlns=\"" + kDefaultDataNamespace +
                "\"><QVReference>5</QVReference><IDNumber>8001015009087</IDNumber></IDVerificationRequest>\n");

  TServiceSettings settings;
  settings.TargetNamespace = "urn:qrm:target/";
  DoQRM_PLXVerificationREST parameters;
  parameters.XMLData.Set("");
  const std::string written = WriteElement(parameters, settings);
  EXPECT_EQ(written, std::string(kXmlHead) +
                         "<DoQRM_PLXVerificationREST xmlns=\"urn:qrm:target/\"><XMLData></XMLData>"
                         "</DoQRM_PLXVerificationREST>\n");
  const auto read = ReadElement<DoQRM_PLXVerificationREST>(written, settings);
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->XMLData.Specified());
  EXPECT_THROW(ReadElement<DoQRM_PLXVerificationREST>(written, {}), EServiceError);

  DoIDVerificationREST control;
  control.XMLData.Set("a\x01");
  try {
    WriteElement(control, {});
    FAIL() << "no error";
  } catch (const EServiceError& error) {
    EXPECT_EQ(error.Failure, TServiceFailure::BadRequest);
    EXPECT_NE(std::string(error.what()).find("DoIDVerificationREST"), std::string::npos) << error.what();
  }
}

TEST(ElementForm, OnlyTheClassesOwnElementIsRead) {
  const std::string d = kDefaultDataNamespace;
  const struct {
    std::string Name;
    std::string Xml;
    std::string Outcome;  // "null", "read", or a part of the BadReply message
  } cases[] = {
      {"nil element",
       "<IDVerificationRequest xmlns=\"" + d +
           "\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" i:nil=\"true\"/>",
       "null"},
      {"empty element", "<IDVerificationRequest xmlns=\"" + d + "\"/>", "read"},
      {"element of another class", "<IDVerificationResponse xmlns=\"" + d + "\"/>",
       "unexpected element IDVerificationResponse"},
      {"element in the target namespace", "<IDVerificationRequest xmlns=\"http://tempuri.org/\"/>",
       "unexpected element"},
      {"element without a namespace", "<IDVerificationRequest/>", "unexpected element"},
      {"broken document", "<IDVerificationRequest xmlns=\"" + d + "\"><IDNumber>1</IDVerificationRequest>", ""},
      {"empty document", "", ""},
      {"integer that is not one",
       "<IDVerificationRequest xmlns=\"" + d + "\"><QVReference>x</QVReference></IDVerificationRequest>",
       "QVReference"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      const auto read = ReadElement<IDVerificationRequest>(c.Xml, {});
      EXPECT_EQ(read ? "read" : "null", c.Outcome);
    } catch (const EServiceError& error) {
      EXPECT_EQ(error.Failure, TServiceFailure::BadReply);
      EXPECT_NE(c.Outcome, "read");
      EXPECT_NE(c.Outcome, "null");
      EXPECT_NE(std::string(error.what()).find(c.Outcome), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace qrm
