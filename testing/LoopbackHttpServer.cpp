#include "testing/LoopbackHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <cctype>
#include <memory>

#include "platform/ProcessMessages.h"

namespace qvtesting {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The request in `bytes` once it has fully arrived.
bool ParseRequest(const QByteArray& bytes, THttpRequest& request) {
  const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
  if (headEnd < 0) return false;
  const std::string head = bytes.left(headEnd).toStdString();
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const size_t space1 = requestLine.find(' ');
  const size_t space2 = requestLine.find(' ', space1 + 1);
  request.Method = requestLine.substr(0, space1);
  request.Target = requestLine.substr(space1 + 1, space2 - space1 - 1);
  request.Headers.clear();
  while (lineEnd != std::string::npos) {
    const size_t next = head.find("\r\n", lineEnd + 2);
    const std::string line =
        head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) request.Headers[Lower(line.substr(0, colon))] = Trimmed(line.substr(colon + 1));
    lineEnd = next;
  }
  const auto length = request.Headers.find("content-length");
  const size_t bodyLength = length == request.Headers.end() ? 0 : std::stoul(length->second);
  const qsizetype bodyStart = headEnd + 4;
  if (static_cast<size_t>(bytes.size() - bodyStart) < bodyLength) return false;
  request.Body = bytes.mid(bodyStart, static_cast<qsizetype>(bodyLength)).toStdString();
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

TLoopbackHttpServer::TLoopbackHttpServer(quint16 port) {
  platform::EnsureApplication();
  server_.listen(QHostAddress::LocalHost, port);
  QObject::connect(&server_, &QTcpServer::newConnection, [this] { Accept(); });
}

TLoopbackHttpServer::~TLoopbackHttpServer() { server_.close(); }

std::string TLoopbackHttpServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

void TLoopbackHttpServer::Accept() {
  while (QTcpSocket* connection = server_.nextPendingConnection()) {
    // The server owns its connections; each one's buffer lives as long as the socket.
    auto received = std::make_shared<QByteArray>();
    QObject::connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    QObject::connect(connection, &QTcpSocket::readyRead, connection, [this, connection, received] {
      received->append(connection->readAll());
      if (!std::isalpha(static_cast<unsigned char>(received->front()))) {
        Openings.push_back(*received);
        connection->abort();
        return;
      }
      THttpRequest request;
      if (!ParseRequest(*received, request)) return;
      received->clear();
      Requests.push_back(request);
      const THttpReply reply = Respond ? Respond(request) : THttpReply{404, "", "text/plain"};
      const bool trickle = reply.TrickleEvery.count() > 0;
      if (reply.Silent || trickle) {
        // The timers belong to the connection and end with it.
        auto* giveUp = new QTimer(connection);
        giveUp->setSingleShot(true);
        QObject::connect(giveUp, &QTimer::timeout, connection, [connection] { connection->abort(); });
        giveUp->start(reply.GiveUpAfter);
      }
      if (reply.Silent) return;
      const std::size_t length = reply.Body.size() + (trickle ? 1000000 : 0);
      const std::string head = "HTTP/1.1 " + std::to_string(reply.Status) + " " + Reason(reply.Status) +
                               "\r\nContent-Type: " + reply.ContentType +
                               (reply.Location.empty() ? "" : "\r\nLocation: " + reply.Location) +
                               "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
      if (trickle) {
        connection->write(head.data(), static_cast<qint64>(head.size()));
        auto* timer = new QTimer(connection);
        QObject::connect(timer, &QTimer::timeout, connection, [connection] { connection->write("<", 1); });
        timer->start(reply.TrickleEvery);
        return;
      }
      const std::string answer = head + reply.Body;
      connection->write(answer.data(), static_cast<qint64>(answer.size()));
      connection->disconnectFromHost();
    });
  }
}

}  // namespace qvtesting
