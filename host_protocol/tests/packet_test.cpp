// The packet layer against a scripted peer: a plain socket on loopback that writes and reads
// the protocol's bytes by hand, on a thread of its own.
#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <thread>

#include "host_protocol/Compression.h"
#include "host_protocol/PacketLayer.h"
#include "testing/PacketTestSocket.h"
#include "testing/RelayPeer.h"

using namespace relay;
using namespace qvtesting;

namespace {

// Byte i holds seed + 7 * i modulo 256. Since 7 and 256 share no factor, the pattern repeats only
// after 256 bytes, so lost, swapped or shifted chunks show up in a comparison: with seed 1 the
// first chunk of 234 bytes starts with 1 and the second with 103.
Bytes Filled(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// Our side of a loopback connection, and the scripted peer on a thread.
class PacketLayerTest : public ::testing::Test {
 protected:
  // Table tests call this again for each case to get a fresh connection, because a failed case can
  // leave unread bytes in the old one. Of container_, Timeout and PacketSize alone are set here;
  // its other fields keep what the last case left in them.
  void SetUp() override {
    RawListener listener;
    // The connecting side runs on its own thread so that this thread can take the listener's end
    // meanwhile. peer_ is written there, so nothing may use it before the join.
    std::thread connector([&] { peer_ = RawPeer::Connect(listener.port()); });
    ours_ = MakePacketTestSocket(listener);
    connector.join();
    container_.Timeout = 200;  // echo waits of 20 rounds
    container_.PacketSize = 255;
  }

  // Runs the peer's script while our side does its part on this thread.
  template <typename Script, typename Ours>
  void Run(Script script, Ours ours) {
    // The two sides wait for each other's bytes, so they cannot share a thread. The join comes
    // before Run returns, which lets a test read without a lock whatever the script wrote through
    // its captures. A script has to end by itself, or the join blocks the test.
    std::thread peer([&] { script(peer_); });
    ours();
    peer.join();
  }

  // Receives one message into data and leaves its text in message_. The reported compression is
  // dropped; a test that cares looks at the sender's header bytes instead.
  int16_t Receive(Bytes& data, uint32_t timeoutMs = 300) {
    uint8_t compression = 0;
    return ReceiveData(*ours_, container_, data, compression, timeoutMs, message_);
  }

  RawPeer peer_;
  std::unique_ptr<PacketSocket> ours_;
  TCommsContainer container_;
  std::string message_;
};

}  // namespace

// Pins the byte layout of both headers for a chunk of 26 bytes. The NIH carries 42 (0x2A), which
// is the chunk plus 14 bytes of EH plus 2, and the EH carries 40 (0x28), the chunk plus its own
// 14. Numbers go low byte first, so 0x01020304 appears as 04 03 02 01.
TEST(HeaderCoders, GoldenBytes) {
  NIH nih;
  EH eh;
  std::string text;
  ASSERT_EQ(WriteNIH(&nih, 1, 2, 0, 26, text), 0);
  EXPECT_EQ(text, "WriteNIH:  Execute complete");
  EXPECT_EQ(Bytes(nih.begin(), nih.end()), (Bytes{0x01, 0x02, 0x00, 0x2A, 0x00}));
  ASSERT_EQ(WriteEH(&eh, 0, 1, 26, 0x01020304, 0, true, true, true, 10, text), 0);
  EXPECT_EQ(Bytes(eh.begin(), eh.end()),
            (Bytes{0x00, 0x01, 0x28, 0x00, 0x04, 0x03, 0x02, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0x0A}));

  NIHFields n;
  EHFields e;
  uint32_t chunk = 0;
  // Reading undoes the additions: 42 - 16 and 40 - 14 both give 26 again.
  ASSERT_EQ(ReadNIH(nih, &n, &chunk, text), 0);
  EXPECT_EQ(chunk, 26u);
  EXPECT_EQ(n.RemoteApplicationID, 2);
  ASSERT_EQ(ReadEH(eh, &e, &chunk, text), 0);
  EXPECT_EQ(text, "ReadEH:  Execute complete");
  EXPECT_EQ(chunk, 26u);
  EXPECT_EQ(e.HostControlID, 0x01020304u);
  EXPECT_TRUE(e.EchoRequested && e.FirstPackage && e.LastPackage);
}

// Each refusal has its own code, and the lengths are tried at their limits: 32000 is accepted and
// 32001 refused when writing, 16 is the least the NIH reader takes. The null output pointers in
// the reading calls show that a caller may leave them out.
TEST(HeaderCoders, Refusals) {
  NIH nih;
  EH eh;
  std::string text;
  EXPECT_EQ(WriteNIH(nullptr, 0, 0, 0, 1, text), -61);
  EXPECT_EQ(WriteNIH(&nih, 0, 0, 0, 32001, text), -62);
  EXPECT_EQ(text, "WriteNIH:  MessageLength exceeds maximum length (32000)) [32001]");
  EXPECT_EQ(WriteNIH(&nih, 0, 0, 2, 1, text), -73);
  EXPECT_EQ(WriteNIH(&nih, 0, 0, 1, 32000, text), 0);
  EXPECT_EQ(WriteEH(nullptr, 0, 1, 1, 0, 0, true, true, true, 10, text), -64);
  EXPECT_EQ(WriteEH(&eh, 0, 1, 32001, 0, 0, true, true, true, 10, text), -65);
  EXPECT_EQ(text, "WriteEH:  MessageLength exceeds maximum length (32000) [32001]");
  EXPECT_EQ(WriteEH(&eh, 0, 1, 1, 0, 1, true, true, true, 10, text), -66);

  // 15 is one short of 14 bytes of EH plus 2.
  nih = {0, 0, 0, 15, 0};
  EXPECT_EQ(ReadNIH(nih, nullptr, nullptr, text), -63);
  EXPECT_EQ(text, "ReadNIH:  Message length to small (MessageLength < sizeof( EH ) + 2) [15]");
  // The length is now the smallest valid one, 16, so the reader gets past that check and it is the
  // third byte, the compression type, that is refused.
  nih = {0, 0, 3, 16, 0};
  EXPECT_EQ(ReadNIH(nih, nullptr, nullptr, text), -73);
  EXPECT_EQ(text, "ReadNIH:  Invalid compression type [3]");

  // A valid EH of length 14, which is the header alone with an empty chunk. Each bad copy below
  // changes one byte of it, and the last check reads it unchanged, so every refusal is down to the
  // changed byte.
  const EH good{0, 1, 14, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 10};
  EH bad = good;
  bad[1] = 0;
  EHFields fields;
  EXPECT_EQ(ReadEH(bad, &fields, nullptr, text), -68);
  bad = good;
  // Length 13 is less than the header itself, so no chunk length could be worked out from it.
  bad[2] = 13;
  EXPECT_EQ(ReadEH(bad, nullptr, nullptr, text), -69);
  bad = good;
  bad[13] = 32;
  EXPECT_EQ(ReadEH(bad, nullptr, nullptr, text), -72);
  EXPECT_EQ(text, "ReadEH:  Invalid application type [32]");
  EXPECT_EQ(ReadEH(good, nullptr, nullptr, text), 0);
}

// Packet size 255 gives chunks of 234 bytes.
TEST_F(PacketLayerTest, ChunkingAndFlags) {
  // The flag byte is a sum: 1 is in every packet here and asks for the echo, 2 marks the first
  // packet and 4 the last. One packet alone therefore has 7, a first of several 3 and a last of
  // several 5. The 468 case checks that an exact multiple of 234 ends with a full chunk and no
  // empty packet after it.
  const struct {
    size_t size;
    std::vector<std::pair<size_t, uint8_t>> packets;  // chunk length and flags
  } cases[] = {
      {234, {{234, 7}}},
      {235, {{234, 3}, {1, 5}}},
      {468, {{234, 3}, {234, 5}}},
      {1, {{1, 7}}},
  };
  for (const auto& c : cases) {
    std::vector<ReadPacket> seen;
    Bytes data = Filled(c.size);
    int16_t result = 1;
    Run(
        [&](RawPeer& peer) {
          for (size_t i = 0; i < c.packets.size(); ++i) {
            seen.push_back(ReadOnePacket(peer));
            // Sending both headers back unchanged is the echo SendData waits for before it goes on
            // to the next packet.
            peer.Write(Bytes(seen.back().headers.begin(), seen.back().headers.end()));
          }
        },
        [&] { result = SendData(*ours_, container_, 0, data, 0, message_); });
    ASSERT_EQ(result, 0) << message_;
    EXPECT_EQ(message_, "Data send [" + std::to_string(c.size) + "]");
    ASSERT_EQ(seen.size(), c.packets.size());
    Bytes joined;
    for (size_t i = 0; i < seen.size(); ++i) {
      ASSERT_TRUE(seen[i].ok);
      EXPECT_EQ(seen[i].chunk.size(), c.packets[i].first) << c.size;
      // The headers lie one after the other, 5 bytes of NIH and then the EH, so 5 + 9 is the flag
      // byte of the EH and 5 + 8 its packet index.
      EXPECT_EQ(seen[i].headers[5 + 9], c.packets[i].second) << c.size << " packet " << i;
      EXPECT_EQ(seen[i].headers[5 + 8], i);
      joined.insert(joined.end(), seen[i].chunk.begin(), seen[i].chunk.end());
    }
    // Compared with a new pattern and not with data, because SendData takes its buffer by
    // non-const reference and may change it.
    EXPECT_EQ(joined, Filled(c.size));
  }
}

TEST_F(PacketLayerTest, TheQueueRunsWhileASendWaitsForItsEchoes) {
  // An event posted before a send of ten packets runs while the send waits, not after it, even
  // when every echo comes at once (the waits pass through the queue once a round).
  constexpr size_t kPackets = 10;
  // Atomic because the peer's thread counts while the timer's callback reads on this one.
  std::atomic<size_t> echoed{0};
  // Starting at kPackets makes the final check fail as well when the callback never runs.
  size_t echoedWhenRun = kPackets;
  QTimer::singleShot(0, [&] { echoedWhenRun = echoed; });
  Bytes data = Filled(234 * kPackets);
  int16_t result = 1;
  Run(
      [&](RawPeer& peer) {
        for (size_t i = 0; i < kPackets; ++i) {
          const ReadPacket packet = ReadOnePacket(peer);
          peer.Write(Bytes(packet.headers.begin(), packet.headers.end()));
          ++echoed;
        }
      },
      [&] { result = SendData(*ours_, container_, 0, data, 0, message_); });
  ASSERT_EQ(result, 0) << message_;
  EXPECT_LT(echoedWhenRun, kPackets);
}

// 12,860 bytes in chunks of 50 make 258 packets, the last with 10 bytes. The index is a single
// byte, so the receiver has to take 0 as the successor of 255 rather than as a repeat or a gap.
TEST_F(PacketLayerTest, IndexWrapsPast255AndReceiverAcceptsIt) {
  // Packet size 71: chunks of 50 bytes; packet 257 carries index 0 again.
  const Bytes sent = Filled(257 * 50 + 10, 3);
  // The sender gets a container of its own, since a container holds the headers and packet size of
  // one side and both sides run at the same time.
  TCommsContainer peerContainer;
  peerContainer.PacketSize = 71;
  peerContainer.Timeout = 2000;
  Bytes received;
  int16_t sendResult = 1, receiveResult = 1;
  Run(
      [&](RawPeer& peer) {
        auto socket = MakePacketTestSocket(peer.fd());
        Bytes copy = sent;
        std::string text;
        sendResult = SendData(*socket, peerContainer, 22, copy, 0, text);
      },
      [&] { receiveResult = Receive(received, 2000); });
  EXPECT_EQ(sendResult, 0);
  ASSERT_EQ(receiveResult, 0) << message_;
  EXPECT_EQ(received, sent);
  EXPECT_EQ(peerContainer.SendEH[8], 257 % 256) << "index of the 258th packet";
  // SetUp gave the receiver 255, so 71 can only have come from the packets.
  EXPECT_EQ(container_.PacketSize, 71) << "the receiver takes over the sender's packet size";
}

// Packet sizes above 32,021 would give chunks the header coders refuse: a chunk stays at 32,000
// bytes whatever the packet size, so the peer receives only packets it accepts.
TEST_F(PacketLayerTest, ChunksNeverExceed32000WhateverThePacketSize) {
  // The overhead per packet is 21 bytes. 32021 leaves exactly 32000, while 32022 would leave 32001
  // without the limit. With 32747 a message of 40000 splits into 32000 and 8000.
  const struct {
    uint16_t packetSize;
    size_t messageSize;
    std::vector<size_t> chunks;
  } cases[] = {
      {32021, 32001, {32000, 1}},
      {32022, 32001, {32000, 1}},
      {32747, 40000, {32000, 8000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("packet size " + std::to_string(c.packetSize));
    // PacketCount has to apply the same limit as SendData, or the announced number of packets and
    // the packets sent would differ.
    EXPECT_EQ(PacketCount(static_cast<uint32_t>(c.messageSize), c.packetSize), c.chunks.size());
    const Bytes sent = Filled(c.messageSize, 5);
    container_.PacketSize = c.packetSize;
    container_.Timeout = 2000;
    std::vector<size_t> seen;
    Bytes received;
    int16_t sendResult = 1;
    Run(
        [&](RawPeer& peer) {
          // The loop follows the last-packet flag, not the expected count, so a wrong split
          // appears in seen. A failed read ends it too, which keeps the join from hanging.
          for (;;) {
            ReadPacket p = ReadOnePacket(peer);
            if (!p.ok) return;
            seen.push_back(p.chunk.size());
            received.insert(received.end(), p.chunk.begin(), p.chunk.end());
            peer.Write(p.headers);
            if (p.headers[kNIHSize + 9] & 4) return;  // the last packet
          }
        },
        [&] {
          Bytes copy = sent;
          sendResult = SendData(*ours_, container_, 50, copy, 0, message_);
        });
    EXPECT_EQ(sendResult, 0) << message_;
    EXPECT_EQ(seen, c.chunks);
    EXPECT_EQ(received, sent);
  }
}

// Compression starts at 100 bytes: a message of 100 is packed and one of 99 is not, though both
// calls ask for it. The peer runs the real SendData here so that both directions of the packing
// are covered.
TEST_F(PacketLayerTest, CompressedRoundTrip) {
  const Bytes plain(100, 'Z');
  TCommsContainer peerContainer;
  Bytes received;
  int16_t sendResult = 1, receiveResult = 1;
  Bytes onWire;
  Run(
      [&](RawPeer& peer) {
        auto socket = MakePacketTestSocket(peer.fd());
        Bytes copy = plain;
        std::string text;
        sendResult = SendData(*socket, peerContainer, 50, copy, 1, text);
        // SendData leaves the compressed form in the caller's buffer, so copy now holds what
        // travelled and can be compared in size with plain.
        onWire = copy;
      },
      [&] { receiveResult = Receive(received, 2000); });
  ASSERT_EQ(sendResult, 0);
  ASSERT_EQ(receiveResult, 0) << message_;
  EXPECT_EQ(received, plain);
  EXPECT_EQ(peerContainer.SendNIH[2], 1);
  EXPECT_LT(onWire.size(), plain.size());

  // 99 bytes go plain even though compression was asked for.
  Bytes shortMessage(99, 'Z');
  Run(
      [&](RawPeer& peer) {
        auto socket = MakePacketTestSocket(peer.fd());
        std::string text;
        sendResult = SendData(*socket, peerContainer, 50, shortMessage, 1, text);
      },
      [&] { receiveResult = Receive(received, 2000); });
  // The container is the one used before, so this byte has to go back from 1 to 0.
  EXPECT_EQ(peerContainer.SendNIH[2], 0);
  EXPECT_EQ(received, Bytes(99, 'Z'));
}

// No script runs here: the refusal has to come before the sender waits for any echo.
TEST_F(PacketLayerTest, SendRefusesEmptyMessage) {
  Bytes empty;
  EXPECT_EQ(SendData(*ours_, container_, 0, empty, 0, message_), -60);
  EXPECT_EQ(message_, "Empty send data size");
}

// Twenty bytes fit in one packet, hence [1/1] in the texts. The code tells which part of the echo
// was missing or wrong at the end, after the same packet has gone out three times.
TEST_F(PacketLayerTest, EchoFaultsFailAfterThreeAttempts) {
  const struct {
    const char* name;
    int16_t code;
    std::string text;
    std::function<Bytes(const Bytes& headers)> echo;  // empty result: send nothing
  } cases[] = {
      {"no echo", -110, "Failed to receive confrimation NIH [1/1]", [](const Bytes&) { return Bytes{}; }},
      {"NIH only", -111, "Failed to receive confrimation EH [1/1]",
       [](const Bytes& h) { return Bytes(h.begin(), h.begin() + 5); }},
      {"wrong NIH", -112, "Confirmation NIH incorrect [1/1]",
       [](const Bytes& h) {
         // Flipping the lowest bit changes the byte whatever its value.
         Bytes e = h;
         e[0] ^= 1;
         return e;
       }},
      {"wrong EH", -113, "Confirmation EH incorrect [1/1]",
       [](const Bytes& h) {
         Bytes e = h;
         // 5 + 4 is the first byte of the host control ID, so the NIH part of the echo still
         // matches and the fault is in the EH alone.
         e[5 + 4] ^= 1;
         return e;
       }},
  };
  for (const auto& c : cases) {
    SetUp();
    int sends = 0;
    Bytes data = Filled(20);
    int16_t result = 0;
    Run(
        [&](RawPeer& peer) {
          // The read has a limit of its own, so the script also ends when the sender stops
          // sending.
          for (ReadPacket p; (p = ReadOnePacket(peer, 1500)).ok;) {
            ++sends;
            const Bytes echo = c.echo(p.headers);
            if (!echo.empty()) peer.Write(echo);
            // The NIH-only case leaves the stream misaligned: stop after the third send.
            if (sends == 3) break;
          }
        },
        [&] { result = SendData(*ours_, container_, 0, data, 0, message_); });
    EXPECT_EQ(result, c.code) << c.name;
    EXPECT_EQ(message_, c.text) << c.name;
    EXPECT_EQ(sends, 3) << c.name;
  }
}

TEST_F(PacketLayerTest, LateEchoIsNotTakenForTheResend) {
  // The peer echoes the first send of packet 1 only after the sender has given up on it, then
  // echoes the resend as well. Every later echo must still match its own packet, and the
  // reply after the message must be read as the reply.
  Bytes data = Filled(234 * 3);
  Bytes reply;
  int16_t sendResult = 1, receiveResult = 1;
  Run(
      [&](RawPeer& peer) {
        ReadPacket first = ReadOnePacket(peer);
        // This read returns when the sender has sent again, so the first echo is late by
        // construction and no sleep has to guess the sender's timeout.
        ReadPacket resend = ReadOnePacket(peer);  // the sender has given up waiting for the first echo
        peer.Write(first.headers);                // late echo
        peer.Write(resend.headers);
        // Packets 2 and 3 are echoed normally. Had a spare echo of packet 1 stayed in the stream,
        // packet 2 would have read it as its own.
        for (int i = 0; i < 2; ++i) {
          ReadPacket p = ReadOnePacket(peer);
          peer.Write(p.headers);
        }
        PacketSpec s;
        s.type = 0;
        const Bytes answer = Packet(s, Filled(15, 9));
        peer.Write(answer);
        // 19 bytes are the two headers of our side's echo for the reply, 5 + 14.
        peer.Read(19);
      },
      [&] {
        sendResult = SendData(*ours_, container_, 0, data, 0, message_);
        // After a failed send no reply would come, and waiting for it would only hide the first
        // error.
        if (sendResult == 0) receiveResult = Receive(reply, 2000);
      });
  ASSERT_EQ(sendResult, 0) << message_;
  ASSERT_EQ(receiveResult, 0) << message_;
  EXPECT_EQ(reply, Filled(15, 9));
}

TEST_F(PacketLayerTest, ReceiveFailures) {
  const Bytes chunk = Filled(10);
  PacketSpec base;
  // Makes a copy of the good packet description with one thing changed, so that the expected code
  // belongs to that change.
  const auto with = [&](auto change) {
    PacketSpec s = base;
    change(s);
    return s;
  };
  // The first script does nothing and leaves the connection open, so that case runs into the
  // timeout.
  const struct {
    const char* name;
    std::function<void(RawPeer&)> script;
    int16_t code;
    std::string text;
  } cases[] = {
      {"nothing arrives", [](RawPeer&) {}, -115, "Failed to receive NIH [1]"},
      {"NIH only",
       [&](RawPeer& p) {
         Bytes nihOnly = Headers(base, 10);
         nihOnly.resize(5);
         p.Write(nihOnly);
       },
       -116, "Failed to receive EH [1]"},
      {"unknown type",
       [&](RawPeer& p) {
         p.Write(Packet(with([](PacketSpec& s) {
                          s.type = 57;
                          s.version = 1;
                        }),
                        chunk));
       },
       -117, "Invalid MessageID received"},
      {"version above table",
       [&](RawPeer& p) {
         p.Write(Packet(with([](PacketSpec& s) {
                          s.type = 22;
                          s.version = 5;
                        }),
                        chunk));
       },
       -118, "Invalid Message version received"},
      {"lengths differ", [&](RawPeer& p) { p.Write(Packet(with([](PacketSpec& s) { s.nihLengthDelta = 1; }), chunk)); },
       -125, "Received NIH and EH packet data length not matching"},
      {"peer closes before data",
       [&](RawPeer& p) {
         const Bytes whole = Packet(base, chunk);
         // 22 bytes are the two headers and 3 of the 10 chunk bytes, so the close falls inside the
         // data.
         p.Write(Bytes(whole.begin(), whole.begin() + 22));
         p.Close();
       },
       -126, "Failed to receive packet data"},
      {"bad CRC", [&](RawPeer& p) { p.Write(Packet(with([](PacketSpec& s) { s.badCrc = true; }), chunk)); }, -127,
       "Invalid packet CRC received"},
      {"sequence skips",
       [&](RawPeer& p) {
         p.Write(Packet(with([](PacketSpec& s) {
                          s.index = 1;
                          s.first = false;
                        }),
                        chunk));
       },
       -123, "Invalid packet sequence received"},
      {"station changes",
       [&](RawPeer& p) {
         p.Write(Packet(with([](PacketSpec& s) { s.last = false; }), chunk));
         p.Read(19);
         // Index and first flag are right for a second packet; the station alone differs from the
         // first.
         p.Write(Packet(with([](PacketSpec& s) {
                          s.index = 1;
                          s.first = false;
                          s.station = 9;
                        }),
                        chunk));
       },
       -124, "Receiving packet header data mismatch"},
      {"sender runs ahead",
       [&](RawPeer& p) {
         // The sender must wait for an echo before its next packet. Both packets leave in one
         // write, so bytes are already waiting behind the first one when they should not be.
         Bytes two = Packet(with([](PacketSpec& s) { s.last = false; }), chunk);
         const Bytes second = Packet(with([](PacketSpec& s) {
                                       s.index = 1;
                                       s.first = false;
                                     }),
                                     chunk);
         two.insert(two.end(), second.begin(), second.end());
         p.Write(two);
       },
       -128, "Un-expected packet data received"},
      {"bad application type",
       [&](RawPeer& p) { p.Write(Packet(with([](PacketSpec& s) { s.applicationType = 11; }), chunk)); }, -72,
       "ReadEH:  Invalid application type [11]"},
      {"compression type 2",
       [&](RawPeer& p) { p.Write(Packet(with([](PacketSpec& s) { s.compression = 2; }), chunk)); }, -73,
       "ReadNIH:  Invalid compression type [2]"},
      {"corrupt compressed body",
       [&](RawPeer& p) {
         // The first four bytes declare a plain length of 5, low byte first, and the rest does not
         // decompress. The case after this one sends chunk as it is: its first bytes 1, 8, 15, 22
         // declare a length of over 370 million, which is refused against the limit of 256.
         p.Write(Packet(with([](PacketSpec& s) { s.compression = 1; }), Bytes{5, 0, 0, 0, 1, 2, 3, 4, 5, 6}));
       },
       -46, "Data decompression failed"},
      {"declared plain length beyond the type's ceiling",
       [&](RawPeer& p) { p.Write(Packet(with([](PacketSpec& s) { s.compression = 1; }), chunk)); }, -129,
       "Received message exceeds maximum size [256]"},
      {"nine repeats",
       [&](RawPeer& p) {
         const Bytes first = Packet(with([](PacketSpec& s) { s.last = false; }), chunk);
         p.Write(first);
         p.Read(19);
         // Eight repeats are tolerated and echoed, the ninth ends the receive.
         for (int i = 0; i < 9; ++i) {
           p.Write(first);
           if (i < 8) p.Read(19);  // the ninth repeat is refused, not echoed
         }
       },
       -120, "Receiving packet sequence failed to increase"},
  };
  for (const auto& c : cases) {
    SetUp();
    Bytes data;
    int16_t result = 0;
    Run(c.script, [&] { result = Receive(data); });
    EXPECT_EQ(result, c.code) << c.name << ": " << message_;
    EXPECT_EQ(message_, c.text) << c.name;
  }
}

// A closed and a silent peer both give -115, so the time is what tells them apart. The limit of 30
// seconds is half the allowed wait, which leaves room for a slow machine.
TEST_F(PacketLayerTest, PeerClosingEndsTheWaitAtOnce) {
  container_.Timeout = 60000;
  Bytes data;
  int16_t result = 0;
  const auto start = std::chrono::steady_clock::now();
  Run([](RawPeer& p) { p.Close(); }, [&] { result = Receive(data, 60000); });
  EXPECT_EQ(result, -115);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A sender that missed an echo sends the packet again. The receiver must echo it once more, or the
// sender would give up, but must not append it: a appears once in the result, and three packets on
// the wire give three echoes.
TEST_F(PacketLayerTest, RepeatedPacketIsDroppedAndEchoedAgain) {
  const Bytes a = Filled(10, 1), b = Filled(10, 2);
  PacketSpec first;
  first.last = false;
  PacketSpec second;
  second.index = 1;
  second.first = false;
  Bytes data;
  int16_t result = 1;
  int echoes = 0;
  Run(
      [&](RawPeer& p) {
        const Bytes packet = Packet(first, a);
        p.Write(packet);
        echoes += p.Read(19).size() == 19;
        p.Write(packet);  // repeat
        echoes += p.Read(19).size() == 19;
        p.Write(Packet(second, b));
        echoes += p.Read(19).size() == 19;
      },
      [&] { result = Receive(data); });
  ASSERT_EQ(result, 0) << message_;
  EXPECT_EQ(echoes, 3);
  Bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(data, expected);
}

// 200 bytes fit under 300, and 200 + 200 do not. data still holding 200 afterwards shows that the
// second chunk was refused before it was appended.
TEST_F(PacketLayerTest, MessageCeilingIsCheckedBeforeTheBufferGrows) {
  container_.MaxMessageSize = 300;
  PacketSpec s;
  s.last = false;
  Bytes data;
  int16_t result = 0;
  Run(
      [&](RawPeer& p) {
        p.Write(Packet(s, Filled(200)));
        p.Read(19);
        // The copy keeps last = false, so the receive ends through the size check and not because
        // the message is complete.
        PacketSpec next = s;
        next.index = 1;
        next.first = false;
        p.Write(Packet(next, Filled(200)));
      },
      [&] { result = Receive(data); });
  EXPECT_EQ(result, -129);
  EXPECT_EQ(data.size(), 200u);
}

TEST_F(PacketLayerTest, FinalConfirmation) {
  // A confirmation counts when it has control ID 9999 and the type of the request being confirmed.
  // The second and third rows spoil one of the two each.
  const struct {
    uint32_t controlID;
    uint8_t type;
    int16_t code;
  } cases[] = {{9999, 55, 0}, {9998, 55, -113}, {9999, 56, -113}};
  for (const auto& c : cases) {
    SetUp();
    container_.ConfirmEH[0] = 55;  // type of the request last received
    int16_t result = 1;
    Run(
        [&](RawPeer& p) {
          PacketSpec s;
          s.type = c.type;
          s.hostControlID = c.controlID;
          // A final confirmation is headers alone; no chunk follows them.
          p.Write(Headers(s, 0 + 1));
        },
        [&] { result = ReceiveFinalConfirmation(*ours_, container_, message_); });
    EXPECT_EQ(result, c.code) << c.controlID << "/" << int(c.type);
  }

  SetUp();
  Bytes sent;
  Run([&](RawPeer& p) { sent = p.Read(19); },
      [&] {
        // No message was sent in this test, so the type that the confirmation goes with is put in
        // by hand.
        container_.SendEH[0] = 55;
        EXPECT_EQ(SendFinalConfirmation(*ours_, container_, message_), 0);
      });
  ASSERT_EQ(sent.size(), 19u);
  // 9999 is 0x270F, so the bytes are 0x0F and then 0x27. The shift binds tighter than the bitwise
  // or, which makes this 0x0F + 0x2700.
  EXPECT_EQ(sent[5 + 4] | sent[5 + 5] << 8, 9999);
}
