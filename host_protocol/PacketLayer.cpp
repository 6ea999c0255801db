#include "host_protocol/PacketLayer.h"

#include <algorithm>
#include <cstring>

#include "components/CGauge.h"
#include "host_protocol/Compression.h"
#include "host_protocol/Generalfunctions.h"
#include "host_protocol/RelayCodes.h"
#include "host_protocol/WireBytes.h"

namespace relay {

namespace {

constexpr uint32_t kMaxPackets = 65535;  // the packet count is held in 16 bits
constexpr int kSendAttempts = 3;
constexpr int kMaxRepeats = 8;
constexpr uint32_t kFinalConfirmationControlID = 9999;
constexpr size_t kEchoSize = kNIHSize + kEHSize;

uint32_t Rounds(uint32_t timeoutMs) { return timeoutMs / 10; }

// A chunk never exceeds what the header coders and every peer accept, whatever the packet size:
// the settings allow packet sizes up to 32,747, whose chunks the coders would refuse.
uint32_t ChunkSize(uint16_t packetSize) {
  const uint32_t overhead = kNIHSize + kEHSize + kCrcSize;
  return packetSize > overhead ? std::min(packetSize - overhead, kMaxChunkLength) : 1;
}

// Reads through the record's read-ahead bytes first, then the socket.
class Reader {
 public:
  Reader(PacketSocket& socket, TCommsContainer& container) : socket_(socket), c_(container) {}

  bool Wait(size_t count, uint32_t rounds) {
    const size_t buffered = c_.Unread.size();
    return buffered >= count || socket_.WaitForData(static_cast<int>(count - buffered), rounds);
  }

  size_t Waiting() { return c_.Unread.size() + static_cast<size_t>(std::max(socket_.BytesWaiting(), 0)); }

  // Only called after Wait said the bytes are there.
  bool Read(uint8_t* out, size_t count) {
    const size_t buffered = std::min(count, c_.Unread.size());
    std::copy_n(c_.Unread.begin(), buffered, out);
    c_.Unread.erase(c_.Unread.begin(), c_.Unread.begin() + static_cast<std::ptrdiff_t>(buffered));
    size_t done = buffered;
    while (done < count) {
      const int n = socket_.ReceiveBytes(out + done, static_cast<int>(count - done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    c_.IdleRounds = 0;
    return true;
  }

  // Drops the owed echoes that have already arrived, without waiting for any. Bytes that turn
  // out not to be the owed echo go back into the read-ahead, and nothing more is owed: the
  // peer has moved on.
  void DropArrivedOwedEchoes() {
    while (!c_.OwedEchoes.empty() && Waiting() >= c_.OwedEchoes.front().size()) {
      std::vector<uint8_t>& owed = c_.OwedEchoes.front();
      std::vector<uint8_t> got(owed.size());
      if (!Read(got.data(), got.size())) return;
      if (got != owed) {
        c_.Unread.insert(c_.Unread.begin(), got.begin(), got.end());
        c_.OwedEchoes.clear();
        return;
      }
      c_.OwedEchoes.pop_front();
    }
  }

  // Before a message from the peer: the echoes it owes come first. Waits for them, since a
  // message's first headers are at least as long; bytes that are not the owed echo stay for
  // the message.
  void DropOwedEchoesBeforeMessage(uint32_t rounds) {
    while (!c_.OwedEchoes.empty() && Wait(kEchoSize, rounds)) {
      std::vector<uint8_t> head(kEchoSize);
      if (!Read(head.data(), head.size())) return;
      if (head != c_.OwedEchoes.front()) {
        c_.Unread.insert(c_.Unread.begin(), head.begin(), head.end());
        c_.OwedEchoes.clear();
        return;
      }
      c_.OwedEchoes.pop_front();
    }
  }

  // True, and the debt settled, when the headers just read are the next echo the peer owes.
  bool IsOwedEcho(const NIH& nih, const EH& eh) {
    if (c_.OwedEchoes.empty()) return false;
    const std::vector<uint8_t>& owed = c_.OwedEchoes.front();
    if (owed.size() != kEchoSize || !std::equal(nih.begin(), nih.end(), owed.begin()) ||
        !std::equal(eh.begin(), eh.end(), owed.begin() + kNIHSize))
      return false;
    c_.OwedEchoes.pop_front();
    return true;
  }

 private:
  PacketSocket& socket_;
  TCommsContainer& c_;
};

std::string Of(uint32_t index, uint32_t count) {
  return "[" + std::to_string(index + 1) + "/" + std::to_string(count) + "]";
}

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

struct EchoOutcome {
  int16_t code;
  std::string text;
};

// Waits for the echo of the packet just sent and compares it with what was sent.
// Waits for the echo of the packet just sent and compares it with what was sent. An echo still
// owed for an earlier send is identical to the one expected when the packet was sent again, so
// the first of them confirms the packet and the surplus one is dropped wherever it arrives.
EchoOutcome AwaitEcho(Reader& reader, TCommsContainer& c, uint32_t index, uint32_t count) {
  const uint32_t rounds = Rounds(c.Timeout);
  reader.DropArrivedOwedEchoes();
  for (;;) {
    if (!reader.Wait(kNIHSize, rounds) || !reader.Read(c.ConfirmNIH.data(), kNIHSize)) {
      c.OwedEchoes.push_back(Bytes(c.SendNIH.data(), kNIHSize));
      c.OwedEchoes.back().insert(c.OwedEchoes.back().end(), c.SendEH.begin(), c.SendEH.end());
      return {RC_ECHO_NIH_MISSING, kTextEchoNIHMissing + Of(index, count)};
    }
    if (!reader.Wait(kEHSize, rounds) || !reader.Read(c.ConfirmEH.data(), kEHSize)) {
      c.OwedEchoes.push_back(Bytes(c.SendEH.data(), kEHSize));
      return {RC_ECHO_EH_MISSING, kTextEchoEHMissing + Of(index, count)};
    }
    // A debt for these same headers stays: its echo is still to come and will be dropped.
    if (c.ConfirmNIH == c.SendNIH && c.ConfirmEH == c.SendEH) return {0, {}};
    if (reader.IsOwedEcho(c.ConfirmNIH, c.ConfirmEH)) continue;
    if (c.ConfirmNIH != c.SendNIH) return {RC_ECHO_NIH_INCORRECT, kTextEchoNIHIncorrect + Of(index, count)};
    return {RC_ECHO_EH_INCORRECT, kTextEchoEHIncorrect + Of(index, count)};
  }
}

}  // namespace

uint32_t MessageCeiling(uint8_t messageType, uint32_t configuredCeiling) {
  constexpr uint32_t kPart = 0xFFFF;  // a finger part's 16-bit size
  uint32_t ceiling = configuredCeiling;
  switch (messageType) {
    case MT_SIGNON_REQUEST:                     // 26-byte request, 15-byte reply
    case MT_ENROLMENT_AUTH:                     // 40 bytes
    case MT_CIVIL_MATCH_RESULT_UPLOAD_REQUEST:  // 66 bytes at most
      ceiling = 256;
      break;
    case MT_USER_UPLOAD_REQUEST:  // head, finger record, classification, three parts
      ceiling = 29 + 11 + 72 + 3 * kPart;
      break;
    case MT_USER_DOWNLOAD_REQUEST:  // reply head, finger record, one part
      ceiling = 6 + 11 + kPart;
      break;
    case MT_KVLRELAY_UPLOAD_REQUEST:  // heads and six templates
      ceiling = 31 + 27 + 6 * (11 + 72 + 2 * kPart);
      break;
    case MT_CIVIL_MATCH_RESULT_DOWNLOAD:
    case MT_CIVIL_MATCH_RESULT_DOWNLOAD_APPLICANT:  // head, record, 255 entries of 257 bytes
      ceiling = 10 + 43 + 255 * 257;
      break;
    case MT_HOST_REQUEST:
      break;
    default:  // types without a request of their own
      ceiling = 1024;
      break;
  }
  return std::min(ceiling, configuredCeiling);
}

uint32_t PacketCount(uint32_t dataSize, uint16_t packetSize) {
  const uint32_t chunk = ChunkSize(packetSize);
  return dataSize / chunk + (dataSize % chunk ? 1 : 0);
}

int16_t SendData(PacketSocket& socket, TCommsContainer& c, uint8_t messageType, std::vector<uint8_t>& data,
                 uint8_t compressionType, std::string& message, components::TCGauge* gauge, PacketCopy copy) {
  if (data.empty()) {
    message = kTextEmptySendData;
    return RC_EMPTY_SEND_DATA;
  }
  if (gauge) gauge->setProgress(0);
  if (compressionType != 0 && !CompressDataZIP(data, compressionType)) {
    message = kTextDataCompressionFailed;
    return RC_COMPRESSION_FAILED;
  }
  const auto dataSize = static_cast<uint32_t>(data.size());
  const uint32_t chunk = ChunkSize(c.PacketSize);
  const uint32_t count = PacketCount(dataSize, c.PacketSize);
  if (count > kMaxPackets) {
    message = kTextTooManyPackets + std::to_string(count) + "]";
    return RC_TOO_MANY_PACKETS;
  }
  if (gauge) gauge->setMaxValue(static_cast<int>(count));
  const uint8_t version = copy == PacketCopy::Session ? c.FirstMessageVersion : GetMessageVersion(messageType);

  // A packet's chunk and CRC are laid out behind room for its headers; the next packet's are
  // made while the echo of this one is on its way, so they cost the peer's turn, not ours.
  const auto prepare = [&](uint32_t index, std::vector<uint8_t>& packet) {
    const uint32_t length = index == count - 1 ? dataSize - index * chunk : chunk;
    const uint8_t* chunkData = data.data() + static_cast<size_t>(index) * chunk;
    packet.resize(kEchoSize + length + kCrcSize);
    std::copy_n(chunkData, length, packet.begin() + kEchoSize);
    uint8_t* crc = packet.data() + kEchoSize + length;
    crc[0] = crc[1] = 0;
    Crc16Update(chunkData, length, crc[0], crc[1]);
  };
  Reader reader(socket, c);
  std::vector<uint8_t> packet, next;
  prepare(0, packet);
  for (uint32_t i = 0; i < count;) {
    for (int attempt = 1;; ++attempt) {
      if (gauge) gauge->setProgress(static_cast<int>(i));
      const bool first = i == 0, last = i == count - 1;
      const uint32_t length = static_cast<uint32_t>(packet.size() - kEchoSize - kCrcSize);

      int16_t code = WriteNIH(&c.SendNIH, c.DataOwningStation, c.RemoteApplicationID, compressionType, length, message);
      if (code == 0)
        code = WriteEH(&c.SendEH, messageType, version, length, c.HostControlID, static_cast<uint8_t>(i % 256), true,
                       first, last, static_cast<uint8_t>(c.ApplicationType), message);
      if (code != 0) return code;
      std::copy(c.SendNIH.begin(), c.SendNIH.end(), packet.begin());
      std::copy(c.SendEH.begin(), c.SendEH.end(), packet.begin() + kNIHSize);

      // One send per packet; what the socket did not take tells which part failed.
      const int taken = std::max(socket.SendBytes(packet.data(), static_cast<int>(packet.size())), 0);
      if (taken < static_cast<int>(kNIHSize)) {
        message = kTextSendNIHFailed + Of(i, count);
        return RC_SEND_NIH_FAILED;
      }
      if (taken < static_cast<int>(kEchoSize)) {
        message = kTextSendEHFailed + Of(i, count) + "[14][" + std::to_string(taken - kNIHSize) + "]";
        return RC_SEND_EH_FAILED;
      }
      if (taken < static_cast<int>(kEchoSize + length)) {
        message = kTextSendDataFailed + Of(i, count);
        return RC_SEND_DATA_FAILED;
      }
      if (taken < static_cast<int>(packet.size())) {
        message = kTextSendCrcFailed + Of(i, count);
        return RC_SEND_CRC_FAILED;
      }
      if (attempt == 1 && !last) prepare(i + 1, next);

      const EchoOutcome echo = AwaitEcho(reader, c, i, count);
      if (echo.code == 0) break;
      message = echo.text;
      if (attempt == kSendAttempts) return echo.code;
    }
    ++i;
    std::swap(packet, next);
  }
  if (gauge) gauge->setProgress(static_cast<int>(count));
  message = "Data send [" + std::to_string(dataSize) + "]";
  return 0;
}

int16_t ReceiveData(PacketSocket& socket, TCommsContainer& c, std::vector<uint8_t>& data, uint8_t& compression,
                    uint32_t timeoutMs, std::string& message, PacketCopy copy) {
  data.clear();
  const uint32_t rounds = Rounds(timeoutMs);
  uint8_t expected = 0;  // wraps after 255 like the index on the wire
  int repeats = 0;
  bool echoSent = false;
  bool firstChunk = true;
  std::vector<uint8_t> chunk;
  Reader reader(socket, c);
  reader.DropOwedEchoesBeforeMessage(rounds);

  // One send for both headers: as two, the sender would wake for the first and again for the
  // second. What the socket did not take tells which header failed.
  const auto sendEcho = [&]() -> int16_t {
    uint8_t echo[kEchoSize];
    std::copy(c.ConfirmNIH.begin(), c.ConfirmNIH.end(), echo);
    std::copy(c.ConfirmEH.begin(), c.ConfirmEH.end(), echo + kNIHSize);
    const int taken = std::max(socket.SendBytes(echo, static_cast<int>(kEchoSize)), 0);
    if (taken < static_cast<int>(kNIHSize)) {
      message = kTextSendEchoNIHFailed;
      return RC_SEND_ECHO_NIH_FAILED;
    }
    if (taken < static_cast<int>(kEchoSize)) {
      message = kTextSendEchoEHFailed;
      return RC_SEND_ECHO_EH_FAILED;
    }
    echoSent = true;
    c.IdleRounds = 0;
    return 0;
  };

  for (;;) {
    if (!reader.Wait(kNIHSize, rounds) || !reader.Read(c.ConfirmNIH.data(), kNIHSize)) {
      message = kTextReceiveNIHFailed + std::to_string(expected + 1) + "]";
      return RC_RECEIVE_NIH_FAILED;
    }
    NIHFields nih;
    uint32_t nihChunk = 0;
    if (int16_t code = ReadNIH(c.ConfirmNIH, &nih, &nihChunk, message)) return code;
    if (!reader.Wait(kEHSize, rounds) || !reader.Read(c.ConfirmEH.data(), kEHSize)) {
      message = kTextReceiveEHFailed + std::to_string(expected + 1) + "]";
      return RC_RECEIVE_EH_FAILED;
    }
    EHFields eh;
    uint32_t ehChunk = 0;
    if (int16_t code = ReadEH(c.ConfirmEH, &eh, &ehChunk, message)) return code;

    const uint8_t known = GetMessageVersion(eh.MessageID);
    if (known == 0) {
      message = kTextInvalidMessageID;
      return RC_INVALID_MESSAGE_ID;
    }
    if (known < eh.MessageVersion) {
      message = kTextInvalidMessageVersion;
      return RC_INVALID_MESSAGE_VERSION;
    }
    if (nihChunk != ehChunk || ehChunk == 0) {
      message = kTextLengthsDiffer;
      return RC_LENGTHS_DIFFER;
    }
    chunk.resize(ehChunk + kCrcSize);

    if (expected != 0 && eh.RequestControlSequence == static_cast<uint8_t>(expected - 1)) {
      if (++repeats > kMaxRepeats) {
        message = kTextSequenceNotIncreasing;
        return RC_SEQUENCE_NOT_INCREASING;
      }
      if (!reader.Wait(chunk.size(), rounds) || !reader.Read(chunk.data(), chunk.size())) {
        message = kTextReceiveDataFailed;
        return RC_RECEIVE_DATA_FAILED;
      }
      if (echoSent)
        if (int16_t code = sendEcho()) return code;
      continue;
    }
    if (eh.RequestControlSequence != expected) {
      message = kTextInvalidSequence;
      return RC_INVALID_SEQUENCE;
    }
    repeats = 0;

    if (expected == 0 && firstChunk) {
      c.FirstMessageType = eh.MessageID;
      c.FirstMessageVersion = eh.MessageVersion;
      c.FirstApplicationType = eh.ApplicationType;
      c.FirstHostControlID = eh.HostControlID;
      c.DataOwningStation = nih.DataOwningStation;
      c.RemoteApplicationID = nih.RemoteApplicationID;
      compression = nih.CompressionType;
    } else if (nih.DataOwningStation != c.DataOwningStation || nih.RemoteApplicationID != c.RemoteApplicationID) {
      message = kTextHeaderMismatch;
      return RC_HEADER_MISMATCH;
    }
    const uint32_t ceiling = MessageCeiling(c.FirstMessageType, c.MaxMessageSize);
    if (data.size() + ehChunk > ceiling) {
      message = kTextMessageTooLarge + std::to_string(ceiling) + "]";
      return RC_MESSAGE_TOO_LARGE;
    }
    if (c.Budget) {
      if (!c.Budget->Take(ehChunk)) {
        message = kTextReceiveBudgetExhausted + std::to_string(c.Budget->Limit()) + "]";
        return RC_MESSAGE_TOO_LARGE;
      }
      c.BudgetHeld += ehChunk;
    }
    if (!reader.Wait(chunk.size(), rounds) || !reader.Read(chunk.data(), chunk.size())) {
      message = kTextReceiveDataFailed;
      return RC_RECEIVE_DATA_FAILED;
    }
    firstChunk = false;
    if (!eh.LastPackage) c.PacketSize = static_cast<uint16_t>(std::min<uint32_t>(ehChunk + 21, UINT16_MAX));

    uint8_t crc[kCrcSize] = {0, 0};
    Crc16Update(chunk.data(), ehChunk, crc[0], crc[1]);
    if (crc[0] != chunk[ehChunk] || crc[1] != chunk[ehChunk + 1]) {
      message = kTextInvalidCrc;
      return RC_INVALID_CRC;
    }

    // The chunk joins the data once the echo is out: the sender goes on meanwhile.
    if (eh.EchoRequested) {
      const bool senderRanAhead = !eh.LastPackage && reader.Waiting() > 0;
      if (int16_t code = sendEcho()) return code;
      if (senderRanAhead) {
        message = kTextUnexpectedData;
        return RC_UNEXPECTED_DATA;
      }
    }
    data.insert(data.end(), chunk.begin(), chunk.begin() + ehChunk);
    ++expected;
    if (eh.LastPackage) break;
  }
  message = "Data receive [" + std::to_string(data.size()) + "]";

  // The plain length a compressed message declares must fit its ceiling and the budget before
  // anything is inflated: a few kilobytes of zeros may declare gigabytes.
  if (compression == 1 && data.size() >= 4) {
    const uint32_t ceiling = MessageCeiling(c.FirstMessageType, c.MaxMessageSize);
    const uint32_t declared = WireReader(data).U32(0);
    if (declared > ceiling) {
      message = kTextMessageTooLarge + std::to_string(ceiling) + "]";
      return RC_MESSAGE_TOO_LARGE;
    }
    if (c.Budget) {
      if (!c.Budget->Take(declared)) {
        message = kTextReceiveBudgetExhausted + std::to_string(c.Budget->Limit()) + "]";
        return RC_MESSAGE_TOO_LARGE;
      }
      c.BudgetHeld += declared;
    }
  }
  if (compression == 1 &&
      !UnCompressDataZIP(data, MessageCeiling(c.FirstMessageType, c.MaxMessageSize),
                         copy == PacketCopy::Session ? EmptyPlainData::Accept : EmptyPlainData::Refuse)) {
    message = kTextDataDecompressionFailed;
    return RC_DECOMPRESSION_FAILED;
  }
  return 0;
}

int16_t SendFinalConfirmation(PacketSocket& socket, TCommsContainer& c, std::string& message) {
  WireWriter(c.SendEH).U32(4, kFinalConfirmationControlID);
  if (socket.SendBytes(c.SendNIH.data(), kNIHSize) < static_cast<int>(kNIHSize)) {
    message = kTextSendFinalNIHFailed;
    return RC_SEND_NIH_FAILED;
  }
  if (socket.SendBytes(c.SendEH.data(), kEHSize) < static_cast<int>(kEHSize)) {
    message = kTextSendFinalEHFailed;
    return RC_SEND_EH_FAILED;
  }
  message = "Final confirmation send";
  return 0;
}

int16_t ReceiveFinalConfirmation(PacketSocket& socket, TCommsContainer& c, std::string& message) {
  const uint32_t rounds = Rounds(c.Timeout);
  Reader reader(socket, c);
  reader.DropOwedEchoesBeforeMessage(rounds);
  NIH nih;
  if (!reader.Wait(kNIHSize, rounds) || !reader.Read(nih.data(), kNIHSize)) {
    message = kTextReceiveFinalNIHFailed;
    return RC_RECEIVE_NIH_FAILED;
  }
  EH eh;
  if (!reader.Wait(kEHSize, rounds) || !reader.Read(eh.data(), kEHSize)) {
    message = kTextReceiveFinalEHFailed;
    return RC_RECEIVE_EH_FAILED;
  }
  EHFields fields;
  std::string coderText;
  if (ReadEH(eh, &fields, nullptr, coderText) != 0 || fields.MessageID != c.ConfirmEH[0] ||
      fields.HostControlID != kFinalConfirmationControlID) {
    message = kTextFinalEHIncorrect;
    return RC_ECHO_EH_INCORRECT;
  }
  message = "Final confirmation received";
  return 0;
}

}  // namespace relay
