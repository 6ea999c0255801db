#include "verification_client/VandrelQRMU.h"

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <variant>

#include "platform/AnsiText.h"
#include "platform/ProcessMessages.h"

namespace qrm {

namespace {

const QString kSoapEnvelopeNamespace = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString kInstanceNamespace = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");
const QString kWSDLNamespace = QStringLiteral("http://schemas.xmlsoap.org/wsdl/");
const QString kWSDLSoapNamespace = QStringLiteral("http://schemas.xmlsoap.org/wsdl/soap/");

// ---- wire order ----

// One property of class S on the wire: its element name and the member that holds it.
template <class S>
struct TWireSlot {
  const char* Name;
  std::variant<TTextProperty S::*, TIntegerProperty S::*, TBytesProperty S::*> Member;
};

template <class S>
struct TWireOrder;

#define QRM_SLOT(name) \
  TWireSlot<S> { #name, &S::name }

template <>
struct TWireOrder<IDVerificationRequest2> {
  using S = IDVerificationRequest2;
  static constexpr std::array Slots{QRM_SLOT(QVIntegratorsKey), QRM_SLOT(QVReference),  QRM_SLOT(QVUserIdentifier),
                                    QRM_SLOT(ApplicationCode),  QRM_SLOT(IDNumber),     QRM_SLOT(Portrait),
                                    QRM_SLOT(ReferenceNo),      QRM_SLOT(SearchOrigin), QRM_SLOT(UserMachineReference)};
};

template <>
struct TWireOrder<IDVerificationResponse2> {
  using S = IDVerificationResponse2;
  static constexpr std::array Slots{QRM_SLOT(QVQRMReference),  QRM_SLOT(FirstNames),      QRM_SLOT(ResponseCode),
                                    QRM_SLOT(ResponseMessage), QRM_SLOT(ResultsDateTime), QRM_SLOT(Status),
                                    QRM_SLOT(Surname)};
};

template <>
struct TWireOrder<QRM_PLXVerificationRequest2> {
  using S = QRM_PLXVerificationRequest2;
  static constexpr std::array Slots{QRM_SLOT(QVIntegratorsKey), QRM_SLOT(QVReference),   QRM_SLOT(QVUserIdentifier),
                                    QRM_SLOT(ApplicationCode),  QRM_SLOT(QRMSearchType), QRM_SLOT(FingerNo1),
                                    QRM_SLOT(FingerNo2),        QRM_SLOT(IDNumber),      QRM_SLOT(Portrait),
                                    QRM_SLOT(ReferenceNo),      QRM_SLOT(SearchOrigin),  QRM_SLOT(UserMachineReference),
                                    QRM_SLOT(WSQData1),         QRM_SLOT(WSQData2)};
};

template <>
struct TWireOrder<TPLXVerificationReply> {
  using S = TPLXVerificationReply;
  static constexpr std::array Slots{QRM_SLOT(QVQRMReference), QRM_SLOT(FirstNames),      QRM_SLOT(Portrait),
                                    QRM_SLOT(ResponseCode),   QRM_SLOT(ResponseMessage), QRM_SLOT(ResultsDateTime),
                                    QRM_SLOT(Status),         QRM_SLOT(Surname)};
};

template <>
struct TWireOrder<QRM_PLXVerificationByRefRequest2> {
  using S = QRM_PLXVerificationByRefRequest2;
  static constexpr std::array Slots{QRM_SLOT(QVIntegratorsKey), QRM_SLOT(QVReference),
                                    QRM_SLOT(QVUserIdentifier), QRM_SLOT(ApplicationCode),
                                    QRM_SLOT(QRMSearchType),    QRM_SLOT(IDNumber),
                                    QRM_SLOT(Portrait),         QRM_SLOT(ReferenceNo),
                                    QRM_SLOT(SearchOrigin),     QRM_SLOT(UserMachineReference)};
};

template <>
struct TWireOrder<QRM_ResultRetrieveByQVRefRequest2> {
  using S = QRM_ResultRetrieveByQVRefRequest2;
  static constexpr std::array Slots{QRM_SLOT(QVReference), QRM_SLOT(IDNumber)};
};

template <>
struct TWireOrder<TResultRetrieveReply> {
  using S = TResultRetrieveReply;
  static constexpr std::array Slots{QRM_SLOT(QRMReference),    QRM_SLOT(QRMSearchType), QRM_SLOT(FirstNames),
                                    QRM_SLOT(Portrait),        QRM_SLOT(ResponseCode),  QRM_SLOT(ResponseMessage),
                                    QRM_SLOT(ResultsDateTime), QRM_SLOT(Status),        QRM_SLOT(Surname)};
};

template <>
struct TWireOrder<QRM_ResultRetrieveByQRMRefRequest2> {
  using S = QRM_ResultRetrieveByQRMRefRequest2;
  static constexpr std::array Slots{QRM_SLOT(QRMReference), QRM_SLOT(IDNumber)};
};

template <>
struct TWireOrder<TRESTRequest> {
  using S = TRESTRequest;
  static constexpr std::array Slots{QRM_SLOT(XMLData)};
};

template <>
struct TWireOrder<DoIDVerificationRESTResponse> {
  using S = DoIDVerificationRESTResponse;
  static constexpr std::array Slots{QRM_SLOT(DoIDVerificationRESTResult)};
};

template <>
struct TWireOrder<DoQRM_PLXVerificationRESTResponse> {
  using S = DoQRM_PLXVerificationRESTResponse;
  static constexpr std::array Slots{QRM_SLOT(DoQRM_PLXVerificationRESTResult)};
};

template <>
struct TWireOrder<DoQRM_PLXVerificationByRefRESTResponse> {
  using S = DoQRM_PLXVerificationByRefRESTResponse;
  static constexpr std::array Slots{QRM_SLOT(DoQRM_PLXVerificationByRefRESTResult)};
};

#undef QRM_SLOT

// Replies that share their properties share their wire order.
template <>
struct TWireOrder<QRM_PLXVerificationResponse2> : TWireOrder<TPLXVerificationReply> {};
template <>
struct TWireOrder<QRM_PLXVerificationByRefResponse2> : TWireOrder<TPLXVerificationReply> {};
template <>
struct TWireOrder<QRM_ResultRetrieveByQVRefResponse2> : TWireOrder<TResultRetrieveReply> {};
template <>
struct TWireOrder<QRM_ResultRetrieveByQRMRefResponse2> : TWireOrder<TResultRetrieveReply> {};
template <>
struct TWireOrder<DoIDVerificationREST> : TWireOrder<TRESTRequest> {};
template <>
struct TWireOrder<DoQRM_PLXVerificationREST> : TWireOrder<TRESTRequest> {};
template <>
struct TWireOrder<DoQRM_PLXVerificationByRefREST> : TWireOrder<TRESTRequest> {};

// A class that is an element of its own: the element's name, and the setting that holds its
// namespace.
template <class S>
struct TElementForm;

#define QRM_ELEMENT(name, space)                                                          \
  template <>                                                                             \
  struct TElementForm<name> {                                                             \
    static constexpr const char* Name = #name;                                            \
    static constexpr std::string TServiceSettings::*Namespace = &TServiceSettings::space; \
  }

// An element class travels as its class does.
#define QRM_ELEMENT_CLASS(name)                     \
  template <>                                       \
  struct TWireOrder<name> : TWireOrder<name##2> {}; \
  QRM_ELEMENT(name, DataNamespace)

QRM_ELEMENT_CLASS(IDVerificationRequest);
QRM_ELEMENT_CLASS(IDVerificationResponse);
QRM_ELEMENT_CLASS(QRM_PLXVerificationRequest);
QRM_ELEMENT_CLASS(QRM_PLXVerificationResponse);
QRM_ELEMENT_CLASS(QRM_PLXVerificationByRefRequest);
QRM_ELEMENT_CLASS(QRM_PLXVerificationByRefResponse);
QRM_ELEMENT_CLASS(QRM_ResultRetrieveByQVRefRequest);
QRM_ELEMENT_CLASS(QRM_ResultRetrieveByQVRefResponse);
QRM_ELEMENT_CLASS(QRM_ResultRetrieveByQRMRefRequest);
QRM_ELEMENT_CLASS(QRM_ResultRetrieveByQRMRefResponse);
QRM_ELEMENT(DoIDVerificationREST, TargetNamespace);
QRM_ELEMENT(DoIDVerificationRESTResponse, TargetNamespace);
QRM_ELEMENT(DoQRM_PLXVerificationREST, TargetNamespace);
QRM_ELEMENT(DoQRM_PLXVerificationRESTResponse, TargetNamespace);
QRM_ELEMENT(DoQRM_PLXVerificationByRefREST, TargetNamespace);
QRM_ELEMENT(DoQRM_PLXVerificationByRefRESTResponse, TargetNamespace);

#undef QRM_ELEMENT_CLASS
#undef QRM_ELEMENT

// ---- values ----

// The records' texts are in the system's 8-bit code page, Windows-1252; the wire is Unicode.
QString FromAnsi(const std::string& text) { return QString::fromStdString(platform::AnsiToUtf8(text)); }

QLatin1StringView AsLatin1View(std::string_view text) {
  return QLatin1StringView(text.data(), static_cast<qsizetype>(text.size()));
}

QByteArray AsByteArray(std::string_view bytes) {
  return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A character the code page lacks becomes '?'.
std::string ToAnsi(const QString& text) { return platform::Utf8ToAnsi(text.toStdString()); }

[[noreturn]] void BadReply(const std::string& why) {
  throw EServiceError(TServiceFailure::BadReply, "The answer cannot be read: " + why);
}

std::string Name(const QXmlStreamReader& xml) { return xml.qualifiedName().toString().toStdString(); }

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// XML Schema int: optional sign, decimal digits, surrounding blanks allowed.
int32_t ReadInteger(const QString& element, const QString& text) {
  const std::string digits = text.trimmed().toStdString();
  const char* first = digits.data();
  const char* last = first + digits.size();
  if (first != last && *first == '+') ++first;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last)
    BadReply(element.toStdString() + " is not an int: \"" + digits + "\"");
  return value;
}

std::vector<uint8_t> ReadBase64(const QString& element, const QString& text) {
  QByteArray compact = text.toLatin1();
  compact.removeIf(IsXmlBlank);
  const auto decoded =
      QByteArray::fromBase64Encoding(compact, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) BadReply(element.toStdString() + " is not Base64");
  return std::vector<uint8_t>(decoded.decoded.begin(), decoded.decoded.end());
}

bool IsNil(const QXmlStreamReader& xml) {
  const QStringView nil = xml.attributes().value(kInstanceNamespace, QStringLiteral("nil"));
  return nil == QStringLiteral("true") || nil == QStringLiteral("1");
}

QString WireText(const TTextProperty& property) { return FromAnsi(property.Value()); }
QString WireText(const TIntegerProperty& property) { return QString::number(property.Value()); }
QString WireText(const TBytesProperty& property) {
  const std::vector<uint8_t>& bytes = property.Value();
  const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  return QString::fromLatin1(raw.toBase64());
}

void ReadValue(TTextProperty& property, const QString&, const QString& text) { property.Set(ToAnsi(text)); }
void ReadValue(TIntegerProperty& property, const QString& element, const QString& text) {
  property.Set(ReadInteger(element, text));
}
void ReadValue(TBytesProperty& property, const QString& element, const QString& text) {
  property.Set(ReadBase64(element, text));
}

// ---- writing ----

// The specified properties of `data` in wire order, as children in namespace `ns`.
template <class S>
void WriteProperties(QXmlStreamWriter& xml, const S& data, const QString& ns) {
  for (const auto& slot : TWireOrder<S>::Slots) {
    std::visit(
        [&](auto member) {
          const auto& property = data.*member;
          if (property.Specified()) xml.writeTextElement(ns, QString::fromLatin1(slot.Name), WireText(property));
        },
        slot.Member);
  }
}

// A document of what `writeContent` writes; `what` names it in the error.
template <class WriteContent>
std::string WriteDocument(const std::string& what, const WriteContent& writeContent) {
  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.writeStartDocument();
  writeContent(xml);
  xml.writeEndDocument();
  // The writer flags characters that XML 1.0 cannot carry (control characters).
  if (xml.hasError())
    throw EServiceError(TServiceFailure::BadRequest, "A text of " + what + " holds a character that XML cannot carry");
  return out.toStdString();
}

// A SOAP envelope whose body holds what `writeBody` writes.
template <class WriteBody>
std::string WriteEnvelope(const std::string& what, const WriteBody& writeBody) {
  return WriteDocument(what, [&](QXmlStreamWriter& xml) {
    xml.writeNamespace(kSoapEnvelopeNamespace, QStringLiteral("soap"));
    xml.writeStartElement(kSoapEnvelopeNamespace, QStringLiteral("Envelope"));
    xml.writeStartElement(kSoapEnvelopeNamespace, QStringLiteral("Body"));
    writeBody(xml);
  });
}

// The element of `value`, its namespace declared on it, which makes it and its properties
// unprefixed.
template <class Element>
void WriteElementTo(QXmlStreamWriter& xml, const Element& value, const TServiceSettings& settings) {
  const QString ns = QString::fromStdString(settings.*TElementForm<Element>::Namespace);
  xml.writeStartElement(QString::fromLatin1(TElementForm<Element>::Name));
  xml.writeDefaultNamespace(ns);
  WriteProperties(xml, value, ns);
  xml.writeEndElement();
}

template <class Request>
std::string WriteRequestEnvelope(const char* operation, const Request& data, const TServiceSettings& settings) {
  const QString target = QString::fromStdString(settings.TargetNamespace);
  const QString contract = QString::fromStdString(settings.DataNamespace);
  return WriteEnvelope(std::string("the ") + operation + " request", [&](QXmlStreamWriter& xml) {
    // Declared on the operation element itself, which makes it and "data" unprefixed.
    xml.writeStartElement(QString::fromLatin1(operation));
    xml.writeDefaultNamespace(target);
    xml.writeStartElement(target, QStringLiteral("data"));
    xml.writeNamespace(contract, QStringLiteral("d"));
    WriteProperties(xml, data, contract);
  });
}

// ---- reading answers ----

// Reads up to the root element. False at an XML error, and at a document type declaration,
// which SOAP does not allow and which is not read further.
bool EnterRoot(QXmlStreamReader& xml) {
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement:
        return true;
      case QXmlStreamReader::DTD:
        return false;
      default:
        break;
    }
  }
  return false;
}

// Moves to the next child of the current element that is {ns}name, with the attribute name =
// `named` when that is given, skipping the children before it. False at the parent's end.
bool EnterChild(QXmlStreamReader& xml, const QString& ns, QLatin1StringView name, std::string_view named = {}) {
  while (xml.readNextStartElement()) {
    if (xml.namespaceUri() == ns && xml.name() == name &&
        (named.empty() || xml.attributes().value(QStringLiteral("name")) == AsLatin1View(named)))
      return true;
    xml.skipCurrentElement();
  }
  return false;
}

// Positions `xml` on the first element inside the SOAP body; false when there is none.
bool EnterBody(QXmlStreamReader& xml) {
  return EnterRoot(xml) && xml.namespaceUri() == kSoapEnvelopeNamespace &&
         xml.name() == QLatin1StringView("Envelope") &&
         EnterChild(xml, kSoapEnvelopeNamespace, QLatin1StringView("Body")) && xml.readNextStartElement();
}

bool AtFault(const QXmlStreamReader& xml) {
  return xml.isStartElement() && xml.namespaceUri() == kSoapEnvelopeNamespace && xml.name() == QStringLiteral("Fault");
}

[[noreturn]] void ThrowFault(QXmlStreamReader& xml) {
  std::string code;
  std::string text;
  while (xml.readNextStartElement()) {
    if (xml.name() == QStringLiteral("faultcode"))
      code = ToAnsi(xml.readElementText(QXmlStreamReader::SkipChildElements));
    else if (xml.name() == QStringLiteral("faultstring"))
      text = ToAnsi(xml.readElementText(QXmlStreamReader::SkipChildElements));
    else
      xml.skipCurrentElement();
  }
  throw EServiceError(TServiceFailure::Fault, "SOAP fault " + code + ": " + text);
}

// Reads the document to its end, so that a broken answer is not taken for a reply.
void FinishDocument(QXmlStreamReader& xml) {
  while (!xml.atEnd()) xml.readNext();
  if (xml.hasError()) BadReply(xml.errorString().toStdString());
}

// A result whose children all lie outside the data namespace comes from a peer of another
// contract: read as zeros and empty texts it would pass for an answer, so it is unreadable.
template <class Reply>
void ReadProperties(QXmlStreamReader& xml, Reply& reply, const QString& contract) {
  bool anyChild = false;
  bool anyOfContract = false;
  while (xml.readNextStartElement()) {
    anyChild = true;
    anyOfContract = anyOfContract || xml.namespaceUri() == contract;
    const auto& wire = TWireOrder<Reply>::Slots;
    const auto slot = std::find_if(wire.begin(), wire.end(), [&](const auto& candidate) {
      return xml.namespaceUri() == contract && xml.name() == QLatin1StringView(candidate.Name);
    });
    if (slot == wire.end()) {
      xml.skipCurrentElement();
      continue;
    }
    const QString element = xml.name().toString();
    const bool nil = IsNil(xml);
    const QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (xml.hasError()) BadReply(element.toStdString() + ": " + xml.errorString().toStdString());
    if (!nil) std::visit([&](auto member) { ReadValue(reply.*member, element, text); }, slot->Member);
  }
  if (anyChild && !anyOfContract) BadReply("no property of the result is in namespace " + contract.toStdString());
}

// The object of the element that `xml` is on (null when it is nil); BadReply when that is not
// the element of Element.
template <class Element>
std::unique_ptr<Element> ReadElementAt(QXmlStreamReader& xml, const TServiceSettings& settings) {
  const QString ns = QString::fromStdString(settings.*TElementForm<Element>::Namespace);
  if (xml.namespaceUri() != ns || xml.name() != QLatin1StringView(TElementForm<Element>::Name))
    BadReply("unexpected element " + Name(xml) + " where " + TElementForm<Element>::Name + " belongs");
  if (IsNil(xml)) {
    xml.skipCurrentElement();
    return nullptr;
  }
  auto value = std::make_unique<Element>();
  ReadProperties(xml, *value, ns);
  return value;
}

// Positions `xml` on the first element of an answer's body; throws a SOAP fault that it holds.
void EnterAnswer(QXmlStreamReader& xml) {
  if (!EnterBody(xml)) BadReply(xml.hasError() ? xml.errorString().toStdString() : "it is not a SOAP envelope");
  if (AtFault(xml)) ThrowFault(xml);
}

// The answer to an HTTP status other than 2xx: a SOAP fault when it holds one.
[[noreturn]] void ThrowHTTPError(const TSoapTransport::TAnswer& answer) {
  QXmlStreamReader xml(AsByteArray(answer.Body));
  if (EnterBody(xml) && AtFault(xml)) ThrowFault(xml);
  throw EServiceError(TServiceFailure::HTTPStatus,
                      "The service answered with HTTP status " + std::to_string(answer.Status));
}

// The reply of an IService2 operation: the answer's body holds its element.
template <class Reply>
std::unique_ptr<Reply> ReadElementEnvelope(std::string_view body, const TServiceSettings& settings) {
  QXmlStreamReader xml(AsByteArray(body));
  EnterAnswer(xml);
  std::unique_ptr<Reply> reply = ReadElementAt<Reply>(xml, settings);
  FinishDocument(xml);
  return reply;
}

class TServiceProxy final : public IService1, public IService2 {
 public:
  TServiceProxy(std::shared_ptr<TSoapTransport> transport, TServiceSettings settings)
      : transport_(std::move(transport)), settings_(std::move(settings)) {}

  std::unique_ptr<IDVerificationResponse2> DoIDVerification(const IDVerificationRequest2& data) override {
    return Call<IDVerificationResponse2>("DoIDVerification", data);
  }
  std::unique_ptr<QRM_PLXVerificationResponse2> DoQRM_PLXVerification(
      const QRM_PLXVerificationRequest2& data) override {
    return Call<QRM_PLXVerificationResponse2>("DoQRM_PLXVerification", data);
  }
  std::unique_ptr<QRM_PLXVerificationByRefResponse2> DoQRM_PLXVerificationByRef(
      const QRM_PLXVerificationByRefRequest2& data) override {
    return Call<QRM_PLXVerificationByRefResponse2>("DoQRM_PLXVerificationByRef", data);
  }
  std::unique_ptr<QRM_ResultRetrieveByQVRefResponse2> DoQRM_ResultRetrieveByQVRef(
      const QRM_ResultRetrieveByQVRefRequest2& data) override {
    return Call<QRM_ResultRetrieveByQVRefResponse2>("DoQRM_ResultRetrieveByQVRef", data);
  }
  std::unique_ptr<QRM_ResultRetrieveByQRMRefResponse2> DoQRM_ResultRetrieveByQRMRef(
      const QRM_ResultRetrieveByQRMRefRequest2& data) override {
    return Call<QRM_ResultRetrieveByQRMRefResponse2>("DoQRM_ResultRetrieveByQRMRef", data);
  }

  std::unique_ptr<DoIDVerificationRESTResponse> DoIDVerificationREST(
      const qrm::DoIDVerificationREST& parameters) override {
    return CallREST<DoIDVerificationRESTResponse>(parameters);
  }
  std::unique_ptr<DoQRM_PLXVerificationRESTResponse> DoQRM_PLXVerificationREST(
      const qrm::DoQRM_PLXVerificationREST& parameters) override {
    return CallREST<DoQRM_PLXVerificationRESTResponse>(parameters);
  }
  std::unique_ptr<DoQRM_PLXVerificationByRefRESTResponse> DoQRM_PLXVerificationByRefREST(
      const qrm::DoQRM_PLXVerificationByRefREST& parameters) override {
    return CallREST<DoQRM_PLXVerificationByRefRESTResponse>(parameters);
  }

 private:
  template <class Reply, class Request>
  std::unique_ptr<Reply> Call(const char* operation, const Request& data) {
    const std::string body =
        Post(settings_.TargetNamespace + "IService1/" + operation, WriteRequestEnvelope(operation, data, settings_));
    return ReadReplyEnvelope<Reply>(operation, body, settings_);
  }

  // IService2 has an empty SOAP action; its body is the parameter object's element.
  template <class Reply, class Request>
  std::unique_ptr<Reply> CallREST(const Request& parameters) {
    const std::string body =
        Post("", WriteEnvelope(std::string("the ") + TElementForm<Request>::Name + " request",
                               [&](QXmlStreamWriter& xml) { WriteElementTo(xml, parameters, settings_); }));
    return ReadElementEnvelope<Reply>(body, settings_);
  }

  // The body of a 2xx answer; any other status fails the call.
  std::string Post(const std::string& soapAction, const std::string& envelope) {
    TSoapTransport::TAnswer answer = transport_->Post(soapAction, envelope);
    if (answer.Status < 200 || answer.Status > 299) ThrowHTTPError(answer);
    return std::move(answer.Body);
  }

  std::shared_ptr<TSoapTransport> transport_;
  TServiceSettings settings_;
};

}  // namespace

template <class Reply>
std::unique_ptr<Reply> ReadReplyEnvelope(std::string_view operation, std::string_view body,
                                         const TServiceSettings& settings) {
  const QString target = QString::fromStdString(settings.TargetNamespace);
  const QString contract = QString::fromStdString(settings.DataNamespace);
  const QString resultName = AsLatin1View(operation) + QLatin1StringView("Result");
  QXmlStreamReader xml(AsByteArray(body));
  EnterAnswer(xml);
  if (xml.namespaceUri() != target) BadReply("unexpected element " + Name(xml) + " in the body");
  std::unique_ptr<Reply> reply;
  bool resultSeen = false;
  while (xml.readNextStartElement()) {
    if (resultSeen || xml.namespaceUri() != target || xml.name() != resultName) {
      xml.skipCurrentElement();
      continue;
    }
    resultSeen = true;
    if (IsNil(xml)) {
      xml.skipCurrentElement();
      continue;
    }
    reply = std::make_unique<Reply>();
    ReadProperties(xml, *reply, contract);
  }
  FinishDocument(xml);
  return reply;
}

template std::unique_ptr<IDVerificationResponse2> ReadReplyEnvelope(std::string_view, std::string_view,
                                                                    const TServiceSettings&);
template std::unique_ptr<QRM_PLXVerificationResponse2> ReadReplyEnvelope(std::string_view, std::string_view,
                                                                         const TServiceSettings&);
template std::unique_ptr<QRM_PLXVerificationByRefResponse2> ReadReplyEnvelope(std::string_view, std::string_view,
                                                                              const TServiceSettings&);
template std::unique_ptr<QRM_ResultRetrieveByQVRefResponse2> ReadReplyEnvelope(std::string_view, std::string_view,
                                                                               const TServiceSettings&);
template std::unique_ptr<QRM_ResultRetrieveByQRMRefResponse2> ReadReplyEnvelope(std::string_view, std::string_view,
                                                                                const TServiceSettings&);

template <class Element>
std::string WriteElement(const Element& value, const TServiceSettings& settings) {
  return WriteDocument(std::string("the ") + TElementForm<Element>::Name + " element",
                       [&](QXmlStreamWriter& xml) { WriteElementTo(xml, value, settings); });
}

template <class Element>
std::unique_ptr<Element> ReadElement(std::string_view xml, const TServiceSettings& settings) {
  QXmlStreamReader reader(AsByteArray(xml));
  if (!EnterRoot(reader)) BadReply(reader.hasError() ? reader.errorString().toStdString() : "it holds no element");
  std::unique_ptr<Element> value = ReadElementAt<Element>(reader, settings);
  FinishDocument(reader);
  return value;
}

#define QRM_INSTANTIATE_ELEMENT(name)                                      \
  template std::string WriteElement(const name&, const TServiceSettings&); \
  template std::unique_ptr<name> ReadElement(std::string_view, const TServiceSettings&)

QRM_INSTANTIATE_ELEMENT(IDVerificationRequest);
QRM_INSTANTIATE_ELEMENT(IDVerificationResponse);
QRM_INSTANTIATE_ELEMENT(QRM_PLXVerificationRequest);
QRM_INSTANTIATE_ELEMENT(QRM_PLXVerificationResponse);
QRM_INSTANTIATE_ELEMENT(QRM_PLXVerificationByRefRequest);
QRM_INSTANTIATE_ELEMENT(QRM_PLXVerificationByRefResponse);
QRM_INSTANTIATE_ELEMENT(QRM_ResultRetrieveByQVRefRequest);
QRM_INSTANTIATE_ELEMENT(QRM_ResultRetrieveByQVRefResponse);
QRM_INSTANTIATE_ELEMENT(QRM_ResultRetrieveByQRMRefRequest);
QRM_INSTANTIATE_ELEMENT(QRM_ResultRetrieveByQRMRefResponse);
QRM_INSTANTIATE_ELEMENT(DoIDVerificationREST);
QRM_INSTANTIATE_ELEMENT(DoIDVerificationRESTResponse);
QRM_INSTANTIATE_ELEMENT(DoQRM_PLXVerificationREST);
QRM_INSTANTIATE_ELEMENT(DoQRM_PLXVerificationRESTResponse);
QRM_INSTANTIATE_ELEMENT(DoQRM_PLXVerificationByRefREST);
QRM_INSTANTIATE_ELEMENT(DoQRM_PLXVerificationByRefRESTResponse);

#undef QRM_INSTANTIATE_ELEMENT

std::string ReadWSDLEndpoint(std::string_view wsdl, std::string_view service, std::string_view port) {
  QXmlStreamReader xml(AsByteArray(wsdl));
  const bool found = EnterRoot(xml) && xml.namespaceUri() == kWSDLNamespace &&
                     xml.name() == QLatin1StringView("definitions") &&
                     EnterChild(xml, kWSDLNamespace, QLatin1StringView("service"), service) &&
                     EnterChild(xml, kWSDLNamespace, QLatin1StringView("port"), port) &&
                     EnterChild(xml, kWSDLSoapNamespace, QLatin1StringView("address"));
  const std::string location = found ? ToAnsi(xml.attributes().value(QStringLiteral("location")).toString()) : "";
  if (location.empty())
    BadReply(xml.hasError() ? xml.errorString().toStdString()
                            : "the service description gives no SOAP address for port " + std::string(port) +
                                  " of service " + std::string(service));
  return location;
}

// ---- HTTP ----

TSoapTransport::TAnswer TSoapTransport::Post(const std::string& soapAction, const std::string& envelope) {
  return Exchange(Endpoint(), &soapAction, &envelope);
}

std::string TSoapTransport::Endpoint() {
  if (WSDLLocation.empty()) return URL;
  if (endpoint_.empty() || endpointLocation_ != WSDLLocation) {
    const TAnswer description = Exchange(WSDLLocation, nullptr, nullptr);
    if (description.Status != 200)
      throw EServiceError(TServiceFailure::HTTPStatus, "The service description at " + WSDLLocation +
                                                           " gave HTTP status " + std::to_string(description.Status));
    endpoint_ = ReadWSDLEndpoint(description.Body, Service, Port);
    endpointLocation_ = WSDLLocation;
  }
  return endpoint_;
}

// A POST of `envelope` with `soapAction`, or a GET when there is no envelope.
TSoapTransport::TAnswer TSoapTransport::Exchange(const std::string& url, const std::string* soapAction,
                                                 const std::string* envelope) {
  platform::EnsureApplication();
  const QUrl target(QString::fromLatin1(url.data(), static_cast<qsizetype>(url.size())));
  if (!target.isValid())
    throw EServiceError(TServiceFailure::Connection,
                        "\"" + url + "\" is no URL: " + target.errorString().toStdString());
  QNetworkRequest request(target);
  // Only the endpoint of the settings hears the request: a redirection is not followed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  const auto timeout = std::min<std::chrono::milliseconds::rep>(ReceiveTimeout.count(), INT32_MAX);
  request.setTransferTimeout(static_cast<int>(timeout));

  // Made first: a thread that Qt did not start (the caller's own) gets its event dispatcher
  // here, without which the timers below would not start.
  QEventLoop loop;
  QNetworkAccessManager manager;
  std::unique_ptr<QNetworkReply> reply;
  if (envelope != nullptr) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=utf-8"));
    request.setRawHeader("SOAPAction", QByteArray::fromStdString('"' + *soapAction + '"'));
    reply.reset(manager.post(request, QByteArray::fromStdString(*envelope)));
  } else {
    reply.reset(manager.get(request));
  }

  bool tooLarge = false;
  QObject::connect(reply.get(), &QNetworkReply::downloadProgress, [&](qint64 received, qint64 total) {
    if (tooLarge || static_cast<uint64_t>(std::max(received, total)) <= MaxReplyBytes) return;
    tooLarge = true;
    reply->abort();
  });
  // The transfer time-out starts again with every byte; a service that trickles its answer is
  // bounded by the same time for the whole exchange.
  QTimer wholeExchange;
  wholeExchange.setSingleShot(true);
  QObject::connect(&wholeExchange, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
  wholeExchange.start(std::chrono::milliseconds(timeout));
  // The caller's forms take no input while the call waits, as if the thread were blocked.
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);

  if (tooLarge)
    throw EServiceError(TServiceFailure::BadReply,
                        "The answer from " + url + " is larger than " + std::to_string(MaxReplyBytes) + " bytes");
  const QNetworkReply::NetworkError error = reply->error();
  if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
    throw EServiceError(TServiceFailure::TimeOut, "No answer within " + std::to_string(timeout) + " ms from " + url);
  // Errors below the content errors are those of the connection itself; the others come with an
  // HTTP answer, which the caller judges by its status.
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if ((error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) || !status.isValid())
    throw EServiceError(TServiceFailure::Connection, reply->errorString().toStdString() + " (" + url + ")");
  const int code = status.toInt();
  if (code >= 300 && code <= 399)
    throw EServiceError(TServiceFailure::HTTPStatus,
                        "Redirection not followed: HTTP status " + std::to_string(code) + " from " + url);
  return TAnswer{code, reply->readAll().toStdString()};
}

std::shared_ptr<IService1> createServiceProxy(bool useWSDL, const std::string& address,
                                              std::shared_ptr<TSoapTransport> transport,
                                              const TServiceSettings& settings) {
  const std::string location = !address.empty() ? address
                                                : std::string("http://") + kDefaultServerAddress + ":" +
                                                      kDefaultServerPort + (useWSDL ? kWSDLPath : kEndpointPath);
  if (!transport) transport = std::make_shared<TSoapTransport>();
  if (useWSDL) {
    transport->WSDLLocation = location;
    transport->Service = "Service1";
    transport->Port = "SOAPEndPoint";
  } else {
    transport->URL = location;
  }
  transport->ReceiveTimeout = settings.ReceiveTimeout;
  return std::make_shared<TServiceProxy>(std::move(transport), settings);
}

}  // namespace qrm
