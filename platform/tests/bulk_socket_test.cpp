// Bulk-pipe messages: the header bytes, refused headers, and a message over a socket pair.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/BulkSocket.h"

namespace platform {
namespace {

// The bytes writeBulkMessage puts on the wire for a small message.
std::vector<uint8_t> WrittenBytes(const BulkMessage& message) {
  SystemDeviceClock clock;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {};
  std::vector<uint8_t> bytes;
  if (writeBulkMessage(fds[0], message, clock, clock.deadlineAfterMs(5000)) == BulkIo::Done) {
    ::close(fds[0]);
    uint8_t buffer[256];
    for (ssize_t got; (got = ::read(fds[1], buffer, sizeof buffer)) > 0;)
      bytes.insert(bytes.end(), buffer, buffer + got);
  } else {
    ::close(fds[0]);
  }
  ::close(fds[1]);
  return bytes;
}

TEST(BulkSocket, HeaderBytes) {
  BulkMessage message{BulkKind::ReadDone, 1, BulkStatus::Failed, 0x01020304, 0x0A0B0C0D, {9, 8, 7}};
  std::vector<uint8_t> bytes = WrittenBytes(message);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{4, 1, 1, 0, 4, 3, 2, 1, 3, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 9, 8, 7}));
  std::optional<BulkHeader> header = decodeBulkHeader(bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->kind, BulkKind::ReadDone);
  EXPECT_EQ(header->length, 3u);
  EXPECT_EQ(header->value, 0x0A0B0C0Du);
}

TEST(BulkSocket, RefusedHeaders) {
  std::vector<uint8_t> good = WrittenBytes({BulkKind::Write, 0, BulkStatus::Ok, 1, 0, {}});
  struct {
    std::size_t at;
    uint8_t value;
  } const cases[] = {{0, 0}, {0, 8}, {1, 2}, {2, 2}, {3, 1}, {11, 0x02}};
  for (const auto& test : cases) {
    std::vector<uint8_t> bad = good;
    bad[test.at] = test.value;
    EXPECT_FALSE(decodeBulkHeader(bad)) << test.at;
  }
  EXPECT_FALSE(decodeBulkHeader(std::span<const uint8_t>(good.data(), 15)));
}

TEST(BulkSocket, AMessageCrossesASocketWhole) {
  SystemDeviceClock clock;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  BulkMessage sent{BulkKind::Write, 1, BulkStatus::Ok, 5, 0, std::vector<uint8_t>(100'000, 0x5A)};
  BulkMessage received;
  std::thread writer(
      [&] { EXPECT_EQ(writeBulkMessage(fds[0], sent, clock, clock.deadlineAfterMs(5000)), BulkIo::Done); });
  ASSERT_EQ(readBulkMessage(fds[1], received, clock, clock.deadlineAfterMs(5000)), BulkIo::Done);
  writer.join();
  EXPECT_EQ(received.sequence, 5u);
  EXPECT_EQ(received.payload, sent.payload);
  EXPECT_EQ(readBulkMessage(fds[1], received, clock, clock.deadlineAfterMs(1)), BulkIo::TimedOut);
  ::close(fds[0]);
  EXPECT_EQ(readBulkMessage(fds[1], received, clock, clock.deadlineAfterMs(1000)), BulkIo::Broken);
  ::close(fds[1]);
}

}  // namespace
}  // namespace platform
