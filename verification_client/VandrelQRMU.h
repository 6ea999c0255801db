#pragma once
// Service contract of the identity-verification service: the port type IService1 with its five
// operations, the request and reply classes and their element classes, the port type IService2
// with its classes, the HTTP layer and createServiceProxy.
//
// A call is an HTTP POST to the endpoint URL of a SOAP 1.1 envelope in UTF-8 (document/literal),
// with the header SOAPAction: "<T>IService1/<operation>". The body holds the operation element in
// the target namespace T; inside it the parameter element "data" (in T), whose children are the
// request's specified properties in wire order, in the data-contract namespace D. The answer's
// body holds one wrapper element in T; inside it the element "<operation>Result" (in T), whose
// children are the reply's properties in D. T, D and the receive time-out are settings
// (TServiceSettings; the data module reads them from the settings file).
//
// On the wire: integers as decimal text; bytes as standard Base64 without line breaks (blanks and
// line breaks are accepted when reading); texts one character per byte (Latin-1), so a reply
// character beyond Latin-1 arrives as '?', as the 8-bit code page would give it.
// The fingerprint properties WSQData1 and WSQData2 carry, as their byte value, the Base64 text
// that the caller made of the WSQ image; like every byte property they travel Base64-encoded, so
// the service decodes its base64Binary field to that text (VandrelQRM.wsdl says so too).
//
// IService2 is a second port type on the same endpoint, which nothing in the system calls: its
// SOAPAction is empty, and the body holds the parameter object's own element (in T), the answer's
// body the reply object's own element.
//
// When reading an answer, the order of the properties is not checked, unknown elements are
// skipped and a nil property stays unset; a nil or absent result element gives no reply object.
//
// Calls block the calling thread's work: they run a local event loop (without user input) until
// the answer has arrived or the receive time-out has passed. A process without an application
// object gets one on the first call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qrm {

inline constexpr const char* kEndpointPath = "/VandrelQRM.svc/soap";
inline constexpr const char* kWSDLPath = "/VandrelQRM.svc?singleWsdl";
inline constexpr const char* kDefaultServerAddress = "127.0.0.1";
inline constexpr const char* kDefaultServerPort = "8050";
inline constexpr const char* kDefaultTargetNamespace = "http://tempuri.org/";
inline constexpr const char* kDefaultDataNamespace =
    "http://schemas.datacontract.org/2004/07/VandrelQRM.Models.Structures";
inline constexpr std::chrono::milliseconds kDefaultReceiveTimeout{80000};

struct TServiceSettings {
  std::string TargetNamespace = kDefaultTargetNamespace;  // T
  std::string DataNamespace = kDefaultDataNamespace;      // D
  std::chrono::milliseconds ReceiveTimeout = kDefaultReceiveTimeout;
};

// Why a service call failed.
enum class TServiceFailure {
  Connection,  // no connection, or it broke before an HTTP answer was complete
  TimeOut,     // no bytes for the receive time-out
  HTTPStatus,  // a redirection, or an HTTP answer other than 2xx that is not a SOAP fault
  Fault,       // a SOAP fault
  BadReply,    // an answer that cannot be read (XML, structure, values, size)
  BadRequest,  // a request text with a character that XML cannot carry
};

class EServiceError : public std::runtime_error {
 public:
  EServiceError(TServiceFailure failure, const std::string& message) : std::runtime_error(message), Failure(failure) {}
  TServiceFailure Failure;
};

// A property of a remotable class: its value and whether it was specified. Only specified
// properties travel in a request; reading an answer specifies each property that it holds.
template <typename T>
class TRemotableProperty {
 public:
  void Set(T value) {
    value_ = std::move(value);
    specified_ = true;
  }
  const T& Value() const { return value_; }
  bool Specified() const { return specified_; }

 private:
  T value_{};
  bool specified_ = false;
};

using TTextProperty = TRemotableProperty<std::string>;  // 8-bit text
using TIntegerProperty = TRemotableProperty<int32_t>;
using TBytesProperty = TRemotableProperty<std::vector<uint8_t>>;

// The classes in wire order. Each travels under its name without the final 2 as XML type in D.

struct IDVerificationRequest2 {
  TTextProperty QVIntegratorsKey;
  TIntegerProperty QVReference;
  TTextProperty QVUserIdentifier;
  TIntegerProperty ApplicationCode;
  TTextProperty IDNumber;
  TBytesProperty Portrait;
  TTextProperty ReferenceNo;
  TIntegerProperty SearchOrigin;
  TTextProperty UserMachineReference;
};

struct IDVerificationResponse2 {
  TIntegerProperty QVQRMReference;
  TTextProperty FirstNames;
  TIntegerProperty ResponseCode;
  TTextProperty ResponseMessage;
  TTextProperty ResultsDateTime;
  TIntegerProperty Status;
  TTextProperty Surname;
};

struct QRM_PLXVerificationRequest2 {
  TTextProperty QVIntegratorsKey;
  TIntegerProperty QVReference;
  TTextProperty QVUserIdentifier;
  TIntegerProperty ApplicationCode;
  TIntegerProperty QRMSearchType;
  TIntegerProperty FingerNo1;
  TIntegerProperty FingerNo2;
  TTextProperty IDNumber;
  TBytesProperty Portrait;
  TTextProperty ReferenceNo;
  TIntegerProperty SearchOrigin;
  TTextProperty UserMachineReference;
  TBytesProperty WSQData1;
  TBytesProperty WSQData2;
};

// The properties shared by the replies of both fingerprint verifications.
struct TPLXVerificationReply {
  TIntegerProperty QVQRMReference;
  TTextProperty FirstNames;
  TBytesProperty Portrait;
  TIntegerProperty ResponseCode;
  TTextProperty ResponseMessage;
  TTextProperty ResultsDateTime;
  TIntegerProperty Status;
  TTextProperty Surname;
};

struct QRM_PLXVerificationResponse2 : TPLXVerificationReply {};

struct QRM_PLXVerificationByRefRequest2 {
  TTextProperty QVIntegratorsKey;
  TIntegerProperty QVReference;
  TTextProperty QVUserIdentifier;
  TIntegerProperty ApplicationCode;
  TIntegerProperty QRMSearchType;
  TTextProperty IDNumber;
  TBytesProperty Portrait;
  TTextProperty ReferenceNo;
  TIntegerProperty SearchOrigin;
  TTextProperty UserMachineReference;
};

struct QRM_PLXVerificationByRefResponse2 : TPLXVerificationReply {};

struct QRM_ResultRetrieveByQVRefRequest2 {
  TIntegerProperty QVReference;
  TTextProperty IDNumber;
};

// The properties shared by the replies of both result queries.
struct TResultRetrieveReply {
  TIntegerProperty QRMReference;
  TIntegerProperty QRMSearchType;
  TTextProperty FirstNames;
  TBytesProperty Portrait;
  TIntegerProperty ResponseCode;
  TTextProperty ResponseMessage;
  TTextProperty ResultsDateTime;
  TIntegerProperty Status;
  TTextProperty Surname;
};

struct QRM_ResultRetrieveByQVRefResponse2 : TResultRetrieveReply {};

struct QRM_ResultRetrieveByQRMRefRequest2 {
  TIntegerProperty QRMReference;
  TTextProperty IDNumber;
};

struct QRM_ResultRetrieveByQRMRefResponse2 : TResultRetrieveReply {};

// The element classes: each is the class of its name followed by 2, as the global element of D
// of that XML type (WriteElement, ReadElement).
struct IDVerificationRequest : IDVerificationRequest2 {};
struct IDVerificationResponse : IDVerificationResponse2 {};
struct QRM_PLXVerificationRequest : QRM_PLXVerificationRequest2 {};
struct QRM_PLXVerificationResponse : QRM_PLXVerificationResponse2 {};
struct QRM_PLXVerificationByRefRequest : QRM_PLXVerificationByRefRequest2 {};
struct QRM_PLXVerificationByRefResponse : QRM_PLXVerificationByRefResponse2 {};
struct QRM_ResultRetrieveByQVRefRequest : QRM_ResultRetrieveByQVRefRequest2 {};
struct QRM_ResultRetrieveByQVRefResponse : QRM_ResultRetrieveByQVRefResponse2 {};
struct QRM_ResultRetrieveByQRMRefRequest : QRM_ResultRetrieveByQRMRefRequest2 {};
struct QRM_ResultRetrieveByQRMRefResponse : QRM_ResultRetrieveByQRMRefResponse2 {};

// The classes of IService2, each an element of T under its own name. An operation takes the
// class of its name, which holds one text, and returns the class of its name followed by
// Response, whose one text is named after the operation followed by Result.

struct TRESTRequest {
  TTextProperty XMLData;
};

struct DoIDVerificationREST : TRESTRequest {};
struct DoQRM_PLXVerificationREST : TRESTRequest {};
struct DoQRM_PLXVerificationByRefREST : TRESTRequest {};

struct DoIDVerificationRESTResponse {
  TTextProperty DoIDVerificationRESTResult;
};

struct DoQRM_PLXVerificationRESTResponse {
  TTextProperty DoQRM_PLXVerificationRESTResult;
};

struct DoQRM_PLXVerificationByRefRESTResponse {
  TTextProperty DoQRM_PLXVerificationByRefRESTResult;
};

// Port type IService1. Each operation returns the reply object, or null when the answer holds
// none, and throws EServiceError when the call fails.
class IService1 {
 public:
  virtual ~IService1() = default;
  virtual std::unique_ptr<IDVerificationResponse2> DoIDVerification(const IDVerificationRequest2& data) = 0;
  virtual std::unique_ptr<QRM_PLXVerificationResponse2> DoQRM_PLXVerification(
      const QRM_PLXVerificationRequest2& data) = 0;
  virtual std::unique_ptr<QRM_PLXVerificationByRefResponse2> DoQRM_PLXVerificationByRef(
      const QRM_PLXVerificationByRefRequest2& data) = 0;
  virtual std::unique_ptr<QRM_ResultRetrieveByQVRefResponse2> DoQRM_ResultRetrieveByQVRef(
      const QRM_ResultRetrieveByQVRefRequest2& data) = 0;
  virtual std::unique_ptr<QRM_ResultRetrieveByQRMRefResponse2> DoQRM_ResultRetrieveByQRMRef(
      const QRM_ResultRetrieveByQRMRefRequest2& data) = 0;
};

// Port type IService2, served by the same proxy as IService1 (std::dynamic_pointer_cast from the
// proxy that createServiceProxy makes). Each operation returns the reply object, or null when the
// answer's is nil, and throws EServiceError when the call fails.
class IService2 {
 public:
  virtual ~IService2() = default;
  virtual std::unique_ptr<DoIDVerificationRESTResponse> DoIDVerificationREST(
      const qrm::DoIDVerificationREST& parameters) = 0;
  virtual std::unique_ptr<DoQRM_PLXVerificationRESTResponse> DoQRM_PLXVerificationREST(
      const qrm::DoQRM_PLXVerificationREST& parameters) = 0;
  virtual std::unique_ptr<DoQRM_PLXVerificationByRefRESTResponse> DoQRM_PLXVerificationByRefREST(
      const qrm::DoQRM_PLXVerificationByRefREST& parameters) = 0;
};

// The HTTP layer of a proxy. With WSDLLocation empty it posts to URL; otherwise it fetches the
// service description once, at the first call, and posts to the address that the description
// gives for port Port of service Service. http and https URLs both work. A redirection (any 3xx
// status) is not followed: it fails the call, so that nothing is sent anywhere else.
class TSoapTransport {
 public:
  std::string URL;
  std::string WSDLLocation;
  std::string Service;
  std::string Port;
  // An answer that stays silent this long fails the call.
  std::chrono::milliseconds ReceiveTimeout = kDefaultReceiveTimeout;
  // Larger answers are refused.
  size_t MaxReplyBytes = 16 * 1024 * 1024;

  struct TAnswer {
    int Status;
    std::string Body;
  };
  // Posts one envelope and returns the HTTP answer, whatever its status but a redirection; throws
  // EServiceError when no HTTP answer came (connection, time-out, size, service description) and
  // for a redirection (HTTPStatus).
  TAnswer Post(const std::string& soapAction, const std::string& envelope);

 private:
  std::string Endpoint();
  TAnswer Exchange(const std::string& url, const std::string* soapAction, const std::string* envelope);

  std::string endpoint_;          // taken from the service description
  std::string endpointLocation_;  // the description it was taken from
};

// A proxy for IService1, which serves IService2 too. With useWSDL the address is the location of
// the service description, otherwise the endpoint URL; an empty address means the default server
// on port 8050. Uses `transport` when one is given, otherwise a new one; either way its receive
// time-out becomes settings.ReceiveTimeout. Nothing is contacted here, so a bad address shows at
// the first call.
std::shared_ptr<IService1> createServiceProxy(bool useWSDL, const std::string& address,
                                              std::shared_ptr<TSoapTransport> transport,
                                              const TServiceSettings& settings = {});

// Readers of outside bytes, for the proxy and the fuzz target.

// The reply object of `operation` from an answer body (null when the result is nil or absent);
// throws EServiceError (Fault, BadReply). Instantiated for the five reply classes.
template <class Reply>
std::unique_ptr<Reply> ReadReplyEnvelope(std::string_view operation, std::string_view body,
                                         const TServiceSettings& settings);

// The element form of the element classes (in D) and of the classes of IService2 (in T): a
// document whose root is the class's element, holding its specified properties in wire order.
// WriteElement throws EServiceError (BadRequest) for a text that XML cannot carry; ReadElement
// gives null for a nil element and throws EServiceError (BadReply) for a document that is not
// the class's element. Instantiated for those sixteen classes.
template <class Element>
std::string WriteElement(const Element& value, const TServiceSettings& settings);
template <class Element>
std::unique_ptr<Element> ReadElement(std::string_view xml, const TServiceSettings& settings);

// The SOAP address of port `port` of service `service` in a service description; throws
// EServiceError (BadReply) when there is none.
std::string ReadWSDLEndpoint(std::string_view wsdl, std::string_view service, std::string_view port);

}  // namespace qrm
