// The packet codec's golden bytes and the protocol's rules, over a scripted line that answers
// each written packet as a sensor would (the pty round trips are in tlrs232_pty_test.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sensor_kit/serial/KPT_Tlrs232.h"
#include "sensor_kit/serial/Rs232Trace.h"
#include "sensor_kit/serial/SerialPacket.h"
#include "sensor_kit/serial/TL_RS232.h"
#include "sensor_kit/serial/drv_rs232.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace kpt_tlrs232;

// Bytes queued for reading; a read past them times out. Each write may queue an answer. Late
// bytes arrive once readers have waited a pause on the empty line (their time-outs count).
class ScriptedLine : public Rs232Line {
 public:
  int Read(uint8_t* buffer, uint32_t size, uint32_t timeout) override {
    if (incoming.size() < size && !late.empty()) {
      pause -= std::min(pause, timeout);
      if (pause == 0) {
        Queue(late);
        late.clear();
      }
    }
    if (incoming.size() < size) {
      incoming.clear();
      return RS232ERR_TIMEOUT;
    }
    for (uint32_t i = 0; i < size; ++i) {
      buffer[i] = incoming.front();
      incoming.pop_front();
    }
    return TLRS232_OK;
  }
  int Write(const uint8_t* bytes, uint32_t size) override {
    writes.emplace_back(bytes, bytes + size);
    if (onWrite) onWrite(writes.back());
    return TLRS232_OK;
  }
  void Queue(const Bytes& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }
  void QueueAfter(uint32_t ms, const Bytes& bytes) {
    pause = ms;
    late = bytes;
  }

  std::deque<uint8_t> incoming;
  uint32_t pause = 0;
  Bytes late;
  std::vector<Bytes> writes;
  std::function<void(const Bytes&)> onWrite;
};

// The sequence number of a written packet (escape decoded).
uint8_t SequenceOf(const Bytes& packet) {
  return packet[2] == kEscape ? static_cast<uint8_t>(Unescape(packet[3])) : packet[2];
}

Bytes SensorAnswer(uint8_t type, uint8_t sequence) {
  uint8_t out[4];
  return Bytes(out, out + BuildAnswerPacket(static_cast<uint8_t>(kFromSensor | 0x60 | type), sequence, out));
}

Bytes SensorData(uint8_t control, uint8_t sequence, const Bytes& data) {
  uint8_t out[kMaxPacketBytes];
  return Bytes(
      out, out + BuildDataPacket(static_cast<uint8_t>(kFromSensor | control), sequence, data.data(), data.size(), out));
}

class ProtocolTest : public ::testing::Test {
 protected:
  ScriptedLine line;
  Rs232Trace trace;  // off: no registry switch
  TlRs232 protocol{line, trace};
};

TEST(SerialPacketTest, CrcAndGoldenPackets) {
  const std::string nine = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(nine.data()), nine.size()), 0x31C3);
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>("abc"), 3), 0x9DD6);
  EXPECT_EQ(Crc16(nullptr, 0), 0);

  struct Case {
    const char* name;
    uint8_t control, sequence;
    Bytes data, packet;
  } const cases[] = {
      {"abc", 0x61, 0x05, {'a', 'b', 'c'}, {0x02, 0x61, 0x05, 'a', 'b', 'c', 0xD6, 0x9D, 0x1B, 0x03}},
      {"one byte 0x11", 0x61, 0x00, {0x11}, {}},
      {"every special byte", 0x41, 0x1B, {0x11, 0x13, 0x1B, 0x02, 0x03}, {}},
      {"sequence 0x11", 0x21, 0x11, {0x00}, {}},
      {"sequence 0x13", 0x01, 0x13, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t out[kMaxPacketBytes];
    const Bytes packet(out, out + BuildDataPacket(c.control, c.sequence, c.data.data(), c.data.size(), out));
    if (!c.packet.empty()) {
      EXPECT_EQ(packet, c.packet);
    }
    // Rebuild the expectation by the escaping rule: every 11, 13, 1B after the control byte.
    const uint16_t crc = Crc16(c.data.data(), c.data.size());
    Bytes raw = {c.sequence};
    raw.insert(raw.end(), c.data.begin(), c.data.end());
    raw.push_back(static_cast<uint8_t>(crc));
    raw.push_back(static_cast<uint8_t>(crc >> 8));
    Bytes expected = {0x02, c.control};
    for (uint8_t b : raw) {
      if (b == 0x11) {
        expected.insert(expected.end(), {0x1B, 0x12});
      } else if (b == 0x13) {
        expected.insert(expected.end(), {0x1B, 0x14});
      } else if (b == 0x1B) {
        expected.insert(expected.end(), {0x1B, 0x1B});
      } else {
        expected.push_back(b);
      }
    }
    expected.insert(expected.end(), {0x1B, 0x03});
    EXPECT_EQ(packet, expected);
  }
  uint8_t out[4];
  EXPECT_EQ(Bytes(out, out + BuildAnswerPacket(0x62, 0x11, out)), (Bytes{0x02, 0x62, 0x1B, 0x12}));
  EXPECT_EQ(Bytes(out, out + BuildAnswerPacket(0x64, 0x07, out)), (Bytes{0x02, 0x64, 0x07}));
}

TEST(SerialPacketTest, PortTimeOutsFollowTheBaudRate) {
  const platform::SerialTimeouts at9600 = TimeoutsFor(9600), at115200 = TimeoutsFor(115200);
  EXPECT_EQ((std::vector<uint32_t>{at9600.readInterval, at9600.readTotalMultiplier, at9600.readTotalConstant,
                                   at9600.writeTotalMultiplier, at9600.writeTotalConstant}),
            (std::vector<uint32_t>{102, 101, 300, 101, 300}));
  EXPECT_EQ((std::vector<uint32_t>{at115200.readInterval, at115200.readTotalMultiplier, at115200.readTotalConstant,
                                   at115200.writeTotalMultiplier, at115200.writeTotalConstant}),
            (std::vector<uint32_t>{52, 51, 150, 51, 150}));
}

TEST_F(ProtocolTest, LongMessageGoesOutInPacketsOf1024) {
  line.onWrite = [&](const Bytes& packet) { line.Queue(SensorAnswer(kTypeAck, SequenceOf(packet))); };
  Bytes message(2500);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
  const uint8_t first = protocol.Sequence();
  ASSERT_EQ(protocol.Send(message.data(), static_cast<uint32_t>(message.size())), TLRS232_OK);
  ASSERT_EQ(line.writes.size(), 3u);
  const uint8_t controls[] = {0x41, 0x01, 0x21};
  Bytes rebuilt;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(line.writes[i][1], controls[i]);
    EXPECT_EQ(SequenceOf(line.writes[i]), static_cast<uint8_t>(first + i));
  }
  EXPECT_EQ(protocol.Sequence(), static_cast<uint8_t>(first + 3));
}

TEST_F(ProtocolTest, AttemptLimitsWithAndWithoutNack) {
  struct Case {
    const char* name;
    std::function<Bytes(uint8_t sequence)> answer;
    size_t writes;
    int result;
  } const cases[] = {
      {"silent", [](uint8_t) { return Bytes(); }, 3, RS232ERR_TIMEOUT},
      {"always NACK", [](uint8_t s) { return SensorAnswer(kTypeNack, s); }, 5, TLRS232_ERR_CRC},
      {"a data header instead of an answer",
       [](uint8_t s) {
         return Bytes{0x02, 0xE1, s};
       },
       3, RS232ERR_TIMEOUT},
      {"ACK of another sequence only", [](uint8_t s) { return SensorAnswer(kTypeAck, s + 1); }, 3, RS232ERR_TIMEOUT},
      {"host-side control without 0x80",
       [](uint8_t s) {
         return Bytes{0x02, 0x62, s};
       },
       3, RS232ERR_TIMEOUT},
  };
  for (const Case& c : cases) {
    line.writes.clear();
    line.onWrite = [&](const Bytes& packet) { line.Queue(c.answer(SequenceOf(packet))); };
    const uint8_t before = protocol.Sequence();
    const uint8_t one = 0x11;
    EXPECT_EQ(protocol.Send(&one, 1), c.result) << c.name;
    EXPECT_EQ(line.writes.size(), c.writes) << c.name;
    EXPECT_EQ(protocol.Sequence(), static_cast<uint8_t>(before + 1)) << c.name;
  }
}

TEST_F(ProtocolTest, NackThenAckAndSkippedForeignAck) {
  int written = 0;
  line.onWrite = [&](const Bytes& packet) {
    const uint8_t s = SequenceOf(packet);
    if (++written == 1) {
      line.Queue(SensorAnswer(kTypeNack, s));
    } else {
      line.Queue(SensorAnswer(kTypeAck, s + 7));  // skipped: not this packet's
      line.Queue(SensorAnswer(kTypeAck, s));
    }
  };
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(protocol.Send(bytes, 3), TLRS232_OK);
  EXPECT_EQ(written, 2);
}

TEST_F(ProtocolTest, ReceiveAcksRepairsAndDropsRepeats) {
  const Bytes a(1024, 0xA5), b = {0x11, 0x13, 0x1B, 0x02};
  Bytes corrupt = SensorData(kFirstFlag | kTypeData, 9, a);
  corrupt[10] ^= 0x40;                                   // inside the data: the CRC no longer matches
  line.Queue({0x55, 0x02, 0x01});                        // noise, then a header lacking 0x80
  line.Queue(SensorData(kTypeData, 3, {0x44, 0x45}));    // before any first packet: ignored
  line.Queue(corrupt);                                   // NACKed
  line.Queue(SensorData(kFirstFlag | kTypeData, 9, a));  // the repair
  line.Queue(SensorData(kTypeData, 9, a));               // a repeat of it without first flag: dropped
  line.Queue(SensorData(kLastFlag | kTypeData, 10, b));
  line.Queue(SensorData(kLastFlag | kTypeData, 11, b));  // left for the next receive
  Bytes buffer(4096);
  uint32_t size = 0;
  ASSERT_EQ(protocol.Receive(buffer.data(), static_cast<uint32_t>(buffer.size()), &size, 1000), TLRS232_OK);
  Bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), expected);
  ASSERT_EQ(line.writes.size(), 3u);
  EXPECT_EQ(line.writes[0], (Bytes{0x02, 0x64, 0x09}));
  EXPECT_EQ(line.writes[1], (Bytes{0x02, 0x62, 0x09}));
  EXPECT_EQ(line.writes[2], (Bytes{0x02, 0x62, 0x0A}));

  // A repeated last packet ends a receive with 0 and no second ACK.
  EXPECT_FALSE(line.incoming.empty());
  line.incoming.clear();
  Bytes again(16);
  line.Queue(SensorData(kFirstFlag | kTypeData, 4, b));
  line.Queue(SensorData(kTypeData, 4, b));
  line.Queue(SensorData(kLastFlag | kTypeData, 4, b));
  line.writes.clear();
  ASSERT_EQ(protocol.Receive(again.data(), 16, &size, 1000), TLRS232_OK);
  EXPECT_EQ(size, b.size());
  EXPECT_EQ(line.writes.size(), 1u);
}

// The caller's time-out bounds the wait for a message to begin, not the gaps inside it: cut
// there, the rest would come without a first flag and be ignored, and the message lost.
TEST_F(ProtocolTest, ReceiveWaitsForTheRestOfAMessageBeyondTheCallersTimeOut) {
  const Bytes a(1024, 0x5A), b = {1, 2, 3};
  Bytes buffer(4096);
  uint32_t size = 0;
  line.Queue(SensorData(kFirstFlag | kTypeData, 1, a));
  line.QueueAfter(300, SensorData(kLastFlag | kTypeData, 2, b));
  ASSERT_EQ(protocol.Receive(buffer.data(), static_cast<uint32_t>(buffer.size()), &size, 100), TLRS232_OK);
  Bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), expected);
  EXPECT_EQ(line.writes, (std::vector<Bytes>{{0x02, 0x62, 0x01}, {0x02, 0x62, 0x02}}));

  // A sensor that stops inside a message still ends the receive, after two of its answer waits.
  line.Queue(SensorData(kFirstFlag | kTypeData, 3, a));
  line.QueueAfter(2001, SensorData(kLastFlag | kTypeData, 4, b));
  EXPECT_EQ(protocol.Receive(buffer.data(), static_cast<uint32_t>(buffer.size()), &size, 100), RS232ERR_TIMEOUT);
  EXPECT_EQ(line.pause, 1u);
}

// A one-packet message sent again because our ACK came late carries the first flag like a new
// one; its sequence number tells it apart.
TEST_F(ProtocolTest, AMessageSentAgainAfterALateAckIsTakenOnce) {
  const Bytes a = {1, 2}, b = {3, 4, 5};
  Bytes buffer(64);
  uint32_t size = 0;
  line.Queue(SensorData(kFirstFlag | kLastFlag | kTypeData, 7, a));
  ASSERT_EQ(protocol.Receive(buffer.data(), 64, &size, 100), TLRS232_OK);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), a);
  line.Queue(SensorData(kFirstFlag | kLastFlag | kTypeData, 7, a));  // the repeat: not answered
  line.Queue(SensorData(kFirstFlag | kLastFlag | kTypeData, 8, b));
  ASSERT_EQ(protocol.Receive(buffer.data(), 64, &size, 100), TLRS232_OK);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), b);
  EXPECT_EQ(line.writes, (std::vector<Bytes>{{0x02, 0x62, 0x07}, {0x02, 0x62, 0x08}}));
  // On a line opened anew the sensor counts from wherever it starts.
  protocol.ForgetTakenPackets();
  line.Queue(SensorData(kFirstFlag | kLastFlag | kTypeData, 8, a));
  ASSERT_EQ(protocol.Receive(buffer.data(), 64, &size, 100), TLRS232_OK);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), a);
}

TEST_F(ProtocolTest, ReceiveErrors) {
  Bytes buffer(2048);
  uint32_t size = 0;
  // Nothing comes.
  EXPECT_EQ(protocol.Receive(buffer.data(), 2048, &size, 100), RS232ERR_TIMEOUT);
  // A message larger than the buffer: what fits is kept and acknowledged.
  line.Queue(SensorData(kFirstFlag | kTypeData, 1, Bytes(600, 7)));
  line.Queue(SensorData(kLastFlag | kTypeData, 2, Bytes(600, 8)));
  EXPECT_EQ(protocol.Receive(buffer.data(), 1000, &size, 100), TLRS232_ERR_BUFFER_FULL);
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(buffer[999], 8);
  // A bad escape and a packet over the 1024-byte limit are refused with NACK.
  line.writes.clear();
  line.incoming.clear();
  line.Queue({0x02, 0xE1, 0x05, 0x41, 0x1B, 0x44, 0x00, 0x00, 0x1B, 0x03});
  Bytes overlong = {0x02, 0xE1, 0x06};
  overlong.insert(overlong.end(), 1030, 0x20);
  overlong.insert(overlong.end(), {0x1B, 0x03});
  line.Queue(overlong);
  EXPECT_EQ(protocol.Receive(buffer.data(), 2048, &size, 100), RS232ERR_TIMEOUT);
  ASSERT_EQ(line.writes.size(), 2u);
  EXPECT_EQ(line.writes[0], (Bytes{0x02, 0x64, 0x05}));
  EXPECT_EQ(line.writes[1], (Bytes{0x02, 0x64, 0x06}));
}

}  // namespace
