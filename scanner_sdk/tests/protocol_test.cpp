// The command packet and the exchanges, as byte transcripts on the simulated scanner.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>

#include "scanner_sdk/ScannerCommands.h"
#include "scanner_sdk/ScannerProtocol.h"
#include "scanner_sdk/tests/SimulatedScanner.h"
#include "testing/HangGuard.h"

namespace wx_sdk {
namespace {

using scannertest::SimulatedScanner;
using simulators::SlapScannerFault;
using simulators::SlapScannerModel;

TEST(CommandPacket, BuildsWordsAndTheLengthWord) {
  CommandPacket packet;
  packet.words[9] = 0xABCD;
  buildCommandPacket(packet, 11, 2);
  EXPECT_EQ(packet.words[0], 11u);
  EXPECT_EQ(packet.words[1], 2u);
  EXPECT_EQ(packet.words[9], 0xABCDu);  // words 8 to 15 are left as they were
  EXPECT_EQ(packet.words[16], 32u);
  for (uint32_t opcode : {0u, 9u, 19u, 32u, 0xFFFFFFFFu}) {
    EXPECT_EQ(buildCommandPacket(opcode, 1, 2, 3, 4, 5, 6, 7).words[16], 32u) << opcode;
  }
  CommandPacket full = buildCommandPacket(19, 1, 2, 3, 4, 5, 6, 0x01020304);
  std::vector<uint8_t> wire = packetWireBytes(full);
  ASSERT_EQ(wire.size(), 32u);
  EXPECT_EQ(wire[28], 0x04);
  EXPECT_EQ(wire[31], 0x01);
}

TEST(CommandPacket, PlacedBytesStayInsideTheRecord) {
  CommandPacket packet = buildCommandPacket(9, 0x20);
  const uint8_t block[4] = {0xFF, 1, 2, 3};
  EXPECT_TRUE(placePacketBytes(packet, 8, block));
  packet.words[16] = 12;
  EXPECT_EQ(packetWireBytes(packet), (std::vector<uint8_t>{9, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 1, 2, 3}));
  std::vector<uint8_t> tooMany(57, 1);
  EXPECT_FALSE(placePacketBytes(packet, 8, tooMany));
  packet.words[16] = 65;
  EXPECT_TRUE(packetWireBytes(packet).empty());
}

TEST(ScannerProtocol, TheBeepCommandPutsTheGoldenBytesOnTheWire) {
  SimulatedScanner scanner(0);
  ASSERT_EQ(playSound(scanner.device, 2), kOk);
  std::vector<uint8_t> golden = {0x0B, 0, 0, 0, 0x02, 0, 0, 0};
  golden.resize(32, 0);
  auto writes = scanner.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, golden);
  EXPECT_EQ(scanner.simulator.transcript().size(), 1u);  // no reply is read
}

TEST(ScannerProtocol, ChunkSizesAndTimeOutsFollowTheDeviceType) {
  struct {
    uint32_t type;
    std::size_t chunk;
    int64_t writeMs, readMs;
  } const cases[] = {{0, 65'536, 10'000, 10'000},
                     {32, 65'536, 10'000, 10'000},
                     {48, 65'536, 10'000, 10'000},
                     {50, 1'048'576, 2'000, 500}};
  for (const auto& test : cases) {
    ChunkParameters chunks = chunkParameters(test.type);
    EXPECT_EQ(chunks.chunkSize, test.chunk) << test.type;
    EXPECT_EQ(chunks.writeTimeoutMs, test.writeMs) << test.type;
    EXPECT_EQ(chunks.readTimeoutMs, test.readMs) << test.type;
  }
}

// 150,000 bytes of samples go out as two 64 KiB chunks and the rest.
TEST(ScannerProtocol, DataTravelsInChunksOfTheType) {
  SimulatedScanner scanner(0);
  std::vector<uint8_t> samples(150'000, 7);
  CommandPacket packet = buildCommandPacket(kOpWavSound, static_cast<uint32_t>(samples.size()));
  ASSERT_EQ(sendCommandWithData(scanner.device, packet, samples.data(), samples.size(), nullptr, 0), kOk);
  std::vector<uint32_t> lengths;
  for (const auto& write : scanner.writes()) lengths.push_back(write.length);
  EXPECT_EQ(lengths, (std::vector<uint32_t>{32, 65'536, 65'536, 18'928}));
  scanner.simulator.withModel([&](simulators::SlapScannerModel& model) { EXPECT_EQ(model.wavSamples(), samples); });
}

TEST(ScannerProtocol, AType50FrameIsReadInOneChunk) {
  SimulatedScanner scanner(50);
  std::vector<uint8_t> frame(kFrame50Bytes);
  int32_t width = 0, height = 0;
  ASSERT_EQ(readCaptureFrame(scanner.device, frame, width, height), kOk);
  std::vector<uint32_t> reads;
  for (const auto& transfer : scanner.simulator.transcript()) {
    if (transfer.toHost) reads.push_back(transfer.length);
  }
  EXPECT_EQ(reads, (std::vector<uint32_t>{16, 524'288}));
}

// A stalled type-50 read ends after its 500 ms, is reset, and the next attempt succeeds.
TEST(ScannerProtocol, TheType50ReadTimeOutIs500Ms) {
  SimulatedScanner scanner(50);
  std::vector<uint8_t> block(kInfoBlockBytes);
  scanner.simulator.injectFault({SlapScannerFault::Stall, true, 0, 0});
  auto running = std::async(std::launch::async, [&] { return readInfoBlock(scanner.device, block); });
  scanner.simulator.awaitReads(1);
  scanner.clock.advanceMs(490);
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  scanner.clock.advanceMs(20);
  EXPECT_EQ(running.get(), kOk);
  EXPECT_EQ(scanner.simulator.pipeResets(1), 1);
  EXPECT_EQ(scanner.commandOpcodes(), (std::vector<uint32_t>{32, 32}));
}

// Bounds of one thread nest, the earlier holding: a write that the scanner does not answer ends
// by the outer bound of 500 ms, not by the inner one of 5 s (nor by its own 10 s).
TEST(ScannerProtocol, NestedBoundsEndALateWriteByTheEarlier) {
  SimulatedScanner scanner(0);
  // The write pipe halts until the host resets it, as it does when the write has timed out.
  scanner.simulator.injectFault({SlapScannerFault::Stall, false, 0, 0});
  uint32_t keys = 0;
  auto running = std::async(std::launch::async, [&] {
    ThreadTransfersBound outer(scanner.clock.deadlineAfterMs(500));
    ThreadTransfersBound inner(scanner.clock.deadlineAfterMs(5000));
    return readKeyStatus(scanner.device, keys);
  });
  scanner.simulator.awaitWrites(1);
  scanner.clock.advanceMs(450);
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout) << "ended early";
  scanner.clock.advanceMs(100);
  const bool ended = running.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Whatever the bound, the write ends now.
  scanner.clock.advanceMs(20'000);
  EXPECT_TRUE(ended) << "the write waits for the later bound";
  EXPECT_EQ(running.get(), kWriteTimeout);
  EXPECT_EQ(scanner.simulator.pipeResets(1), 1) << "the timed-out write's pipe is reset";
}

// The scanner carries out a command late, after the host gave its write up: that command's answer
// is dropped, and the next exchange reads its own.
TEST(ScannerProtocol, TheAnswerToAnAbandonedCommandIsNotTakenByTheNext) {
  SimulatedScanner scanner(0);
  std::vector<uint8_t> clean(kInfoBlockBytes), block(kInfoBlockBytes);
  ASSERT_EQ(readInfoBlock(scanner.device, clean), kOk);
  scanner.simulator.withModel([](simulators::SlapScannerModel& model) { model.setKeys(0x21); });
  // Carried out 16 s after it came: after its write's 10 s time-out, and before that of the next
  // exchange's write, which follows a reset of the read pipe (1 s).
  scanner.simulator.injectFault({SlapScannerFault::Delay, false, 0, 16'000});
  uint32_t keys = 0;
  EXPECT_EQ(scanner.runAdvancing(20, [&] { return readKeyStatus(scanner.device, keys); }), kWriteTimeout);
  EXPECT_EQ(scanner.runAdvancing(20, [&] { return readInfoBlock(scanner.device, block); }), kOk);
  EXPECT_EQ(block, clean);
  // In step again: the keys answer the next key query.
  EXPECT_EQ(readKeyStatus(scanner.device, keys), kOk);
  EXPECT_EQ(keys, 0x21u);
}

// A type-50 scanner answers a frame read 15 s late, after the read gave up and reset its pipe.
// A reply names no command, but the late one is not as long as what the next exchange reads:
// that read fails on its length, its reset drops the rest, and the next attempt is in step.
TEST(ScannerProtocol, ALateAnswerIsDroppedByItsLength) {
  SimulatedScanner scanner(50);
  std::vector<uint8_t> clean(kInfoBlockBytes), block(kInfoBlockBytes), frame(4 << 20);
  ASSERT_EQ(readInfoBlock(scanner.device, clean), kOk);
  scanner.simulator.injectFault({SlapScannerFault::LateAnswer, false, 0, 15'000});
  int32_t width = 0, height = 0;
  EXPECT_EQ(scanner.runAdvancing(20, [&] { return readPreviewFrame(scanner.device, frame, width, height); }), kOk)
      << "the next attempt is answered";
  // The late answer arrives.
  scanner.runAdvancing(100, [&] {
    qvtesting::AwaitOrEnd("the late answer", [&] {
      std::size_t waiting = 0;
      scanner.simulator.withModel([&](SlapScannerModel& model) { waiting = model.available(); });
      return waiting != 0;
    });
    return 0;
  });
  EXPECT_EQ(scanner.runAdvancing(20, [&] { return readInfoBlock(scanner.device, block); }), kOk);
  EXPECT_EQ(block, clean);
  EXPECT_EQ(readPreviewFrame(scanner.device, frame, width, height), kOk) << "in step";
}

TEST(ScannerProtocol, RetriesAre5OnType50And1Otherwise) {
  struct {
    uint32_t type;
    int failures;
    int32_t expected;
    std::size_t packets;
  } const cases[] = {
      {50, 5, kReadFailed, 5}, {50, 4, kOk, 5}, {50, 1, kOk, 2}, {0, 1, kReadFailed, 1}, {32, 1, kReadFailed, 1}};
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << test.type << ", failures " << test.failures);
    SimulatedScanner scanner(test.type);
    for (int i = 0; i < test.failures; ++i) scanner.simulator.injectFault({SlapScannerFault::Failure, true, 0, 0});
    std::vector<uint8_t> block(kInfoBlockBytes);
    EXPECT_EQ(readInfoBlock(scanner.device, block), test.expected);
    EXPECT_EQ(scanner.commandOpcodes().size(), test.packets);
  }
}

TEST(ScannerProtocol, AnExplicitRetryCountIsKept) {
  EXPECT_EQ(resolveRetries(0, 3), 3);
  EXPECT_EQ(resolveRetries(50, 2), 2);
  EXPECT_EQ(resolveRetries(50, 0), 5);
  EXPECT_EQ(resolveRetries(48, 0), 1);
}

TEST(ScannerProtocol, RefusedOpcodesByType) {
  struct {
    uint32_t type;
    uint32_t opcode;
    bool allowed;
  } const cases[] = {
      {0, 1, false},   {50, 15, false}, {0, 19, false},  {1, 20, false},  {48, 23, false},  {49, 99, false},
      {0, 12, true},   {16, 12, false}, {17, 19, false}, {16, 21, false}, {16, 11, true},   {32, 19, true},
      {32, 22, false}, {32, 12, true},  {50, 0, false},  {50, 4, false},  {50, 7, false},   {50, 11, false},
      {50, 12, false}, {50, 14, false}, {50, 16, false}, {50, 18, false}, {50, 19, false},  {50, 23, true},
      {50, 5, true},   {50, 99, true},  {51, 5, false},  {33, 5, false},  {255, 10, false}, {0, 0, true},
  };
  for (const auto& test : cases) {
    platform::ManualDeviceClock clock;
    ScanDevice device(test.type, clock);
    EXPECT_EQ(isCommandAllowed(device, buildCommandPacket(test.opcode)), test.allowed ? kOk : kCommandRefused)
        << "type " << test.type << " opcode " << test.opcode;
  }
}

// A refused command puts nothing on the wire.
TEST(ScannerProtocol, RefusedCommandsAreNeverSent) {
  std::vector<uint8_t> wav(64, 0);
  std::vector<uint8_t> frame(kFrame50Bytes);
  int32_t width, height;
  uint32_t keys;
  struct {
    const char* name;
    uint32_t type;
    std::function<int32_t(ScanDevice&)> command;
  } const cases[] = {
      {"LCD on type 0", 0, [&](ScanDevice& d) { return showLcdImage(d, wav, 2, 64, 0, 0, 8, 4, 0); }},
      {"LCD on type 48", 48, [&](ScanDevice& d) { return showLcdImage(d, wav, 2, 64, 0, 0, 8, 4, 0); }},
      {"beep on type 50", 50, [&](ScanDevice& d) { return playSound(d, 1); }},
      {"keys on type 50", 50, [&](ScanDevice& d) { return readKeyStatus(d, keys); }},
      {"roll frame on type 50", 50, [&](ScanDevice& d) { return readRollFrame(d, frame, width, height); }},
      {"model record on type 0", 0, [&](ScanDevice& d) { return readModelRecord(d, frame); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    SimulatedScanner scanner(test.type);
    EXPECT_EQ(test.command(scanner.device), kCommandRefused);
    EXPECT_TRUE(scanner.simulator.transcript().empty());
  }
}

TEST(ScannerProtocol, AQueryAnnouncingNoDataEndsAfterOneAttempt) {
  SimulatedScanner scanner(50);
  scanner.simulator.withModel([](simulators::SlapScannerModel& model) { model.setQueryAnnounces(0); });
  std::vector<uint8_t> frame(kFrame50Bytes);
  int32_t width = -1, height = -1;
  EXPECT_EQ(readHalfSensorFrame(scanner.device, frame, width, height), kNoReplyData);
  EXPECT_EQ(scanner.commandOpcodes(), (std::vector<uint32_t>{kOpPreviewFrame}));
  EXPECT_EQ(width, 936);
  EXPECT_EQ(height, 560);
}

TEST(ScannerProtocol, AQueryNeedsADataBuffer) {
  SimulatedScanner scanner(0);
  ReplyWords reply{};
  int32_t width, height;
  EXPECT_EQ(queryCommand(scanner.device, kOpRollFrame, reply, nullptr, 0, width, height, 0), kInvalidParameter);
  EXPECT_TRUE(scanner.simulator.transcript().empty());
}

// The device announces more than the caller's buffer holds: nothing is read into it, the read
// pipe is reset so the next command starts clean.
TEST(ScannerProtocol, AQueryNeverWritesBeyondTheCallersBuffer) {
  SimulatedScanner scanner(0);
  std::vector<uint8_t> buffer(1000, 0xAA);
  int32_t width, height;
  std::span<uint8_t> offered(buffer.data(), 900);
  EXPECT_EQ(readRollFrame(scanner.device, offered, width, height), kReadFailed);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 750);
  for (uint8_t byte : buffer) ASSERT_EQ(byte, 0xAA);
  EXPECT_EQ(scanner.simulator.pipeResets(0), 1);
  uint32_t keys = 99;
  scanner.simulator.withModel([](simulators::SlapScannerModel& model) { model.setKeys(4); });
  EXPECT_EQ(readKeyStatus(scanner.device, keys), kOk);
  EXPECT_EQ(keys, 4u);
}

}  // namespace
}  // namespace wx_sdk
