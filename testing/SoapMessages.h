#pragma once
// Answers as the identity-verification service writes them (with prefixes of its own), for the
// tests' loopback service, and the properties of the requests it receives.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QXmlStreamReader>
#include <string>
#include <utility>
#include <vector>

#include "testing/LoopbackHttpServer.h"

namespace qvtesting {

// The answer envelope of `operation` around `inside`.
inline std::string Answer(const std::string& operation, const std::string& inside) {
  return R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
         "<" +
         operation + R"(Response xmlns="http://tempuri.org/">)" + inside + "</" + operation +
         "Response></s:Body></s:Envelope>";
}

// The result element of `operation`; properties use the prefix "a:" (data namespace) and "i:"
// (schema instance).
inline std::string Result(const std::string& operation, const std::string& properties) {
  return "<" + operation + "Result" +
         R"( xmlns:a="http://schemas.datacontract.org/2004/07/VandrelQRM.Models.Structures")"
         R"( xmlns:i="http://www.w3.org/2001/XMLSchema-instance">)" +
         properties + "</" + operation + "Result>";
}

inline std::string Fault(const std::string& text) {
  return R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><s:Fault>)"
         "<faultcode>s:Client</faultcode><faultstring>" +
         text + "</faultstring></s:Fault></s:Body></s:Envelope>";
}

// A reply of `operation` whose result holds `properties`.
inline THttpReply ResultReply(const std::string& operation, const std::string& properties) {
  return {200, Answer(operation, Result(operation, properties))};
}

using TProperties = std::vector<std::pair<std::string, std::string>>;

// The children of "data" in a request body, in the order sent.
inline TProperties SentProperties(const std::string& body) {
  QXmlStreamReader xml(QByteArray::fromStdString(body));
  TProperties properties;
  while (xml.readNextStartElement()) {
    if (xml.name() != QStringLiteral("data")) continue;  // descend into Envelope, Body, operation
    while (xml.readNextStartElement())
      properties.emplace_back(xml.name().toString().toStdString(), xml.readElementText().toStdString());
    break;
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return properties;
}

}  // namespace qvtesting
