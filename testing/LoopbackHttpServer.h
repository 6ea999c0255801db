#pragma once
// A small HTTP/1.1 server on loopback for the service tests. It runs on the test's thread, so a
// client call's local event loop serves it too. Each connection carries one request: the server
// keeps what arrived and answers with what Respond gives, then closes. A connection whose first
// byte is not a letter (a TLS hello, say) is kept in Openings and closed at once.

#include <QByteArray>
#include <QTcpServer>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qvtesting {

struct THttpRequest {
  std::string Method;
  std::string Target;                          // path and query
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;
};

struct THttpReply {
  int Status = 200;
  std::string Body;
  std::string ContentType = "text/xml; charset=utf-8";
  bool Silent = false;  // keep the connection open and never answer
  // Above 0: send the headers, then one byte of the body at each such interval (the length
  // announced is never reached).
  std::chrono::milliseconds TrickleEvery{0};
  // A silent or trickling answer ends this long after the request, with the connection closed: a
  // client whose own time-out fails meets another failure then, soon, instead of waiting on.
  std::chrono::milliseconds GiveUpAfter{15000};
  std::string Location{};  // sent as the Location header when not empty
};

class TLoopbackHttpServer {
 public:
  // Listens on `port`, or on a free port when it is 0; Port() is 0 when listening failed.
  explicit TLoopbackHttpServer(quint16 port = 0);
  ~TLoopbackHttpServer();

  quint16 Port() const { return server_.serverPort(); }
  // "http://127.0.0.1:<port>" + path
  std::string URL(const std::string& path) const;

  std::function<THttpReply(const THttpRequest&)> Respond;
  std::vector<THttpRequest> Requests;
  std::vector<QByteArray> Openings;  // the first bytes of connections that did not speak HTTP

 private:
  void Accept();

  QTcpServer server_;
};

}  // namespace qvtesting
