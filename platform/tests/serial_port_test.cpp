// The serial port over a real pty pair, and the port table.

#include "platform/SerialPort.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/DeviceClock.h"
#include "testing/TempFolder.h"

namespace {

using platform::SerialPort;
using platform::SerialPortTable;
using platform::SerialStatus;

TEST(SerialPortTableTest, NamesMapOnlyThroughTheTable) {
  const SerialPortTable table =
      SerialPortTable::FromText("COM1=/dev/ttyUSB0;com7=/dev/pts/4;COM0=/x;COM256=/y;LPT1=/z;;=;COM9=");
  struct Case {
    const char* name;
    const char* path;  // nullptr: refused
  } const cases[] = {
      {"COM1", "/dev/ttyUSB0"},
      {"com1", "/dev/ttyUSB0"},
      {"\\\\.\\COM7", "/dev/pts/4"},
      {"Com7", "/dev/pts/4"},
      {"COM2", nullptr},
      {"COM0", nullptr},
      {"COM256", nullptr},
      {"COM01", nullptr},
      {"LPT1", nullptr},
      {"COM9", nullptr},
      {"", nullptr},
      {"/dev/pts/4", nullptr},
  };
  for (const Case& c : cases) {
    const auto path = table.DevicePath(c.name);
    if (c.path == nullptr) {
      EXPECT_FALSE(path.has_value()) << c.name;
    } else {
      ASSERT_TRUE(path.has_value()) << c.name;
      EXPECT_EQ(*path, c.path) << c.name;
    }
  }
  EXPECT_EQ(table.Numbers(), (std::vector<int>{1, 7}));
}

TEST(SerialPortTableTest, EnvironmentOverridesTheSettingsFile) {
  qvtesting::TempFolder folder;
  qvtesting::WriteText(folder.File("devices.ini"), "[SerialPorts]\r\nCOM3=/dev/ttyS3\r\nCOM4=/dev/ttyS4\r\n");
  ::setenv("QV_SERIAL_PORTS", "COM4=/dev/pts/9", 1);
  const SerialPortTable table = SerialPortTable::FromSettings(folder.File("devices.ini"));
  ::unsetenv("QV_SERIAL_PORTS");
  EXPECT_EQ(table.DevicePath("COM3").value_or(""), "/dev/ttyS3");
  EXPECT_EQ(table.DevicePath("COM4").value_or(""), "/dev/pts/9");
  EXPECT_EQ(table.Numbers(), (std::vector<int>{3, 4}));
}

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, name_, nullptr, nullptr), 0);
    termios tio{};
    ::tcgetattr(master_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master_, TCSANOW, &tio);
    ASSERT_EQ(port_.Open(name_), platform::SerialOpen::Opened);
    ASSERT_TRUE(port_.SetLine(115200));
  }
  void TearDown() override {
    port_.Close();
    ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  // Runs `operation` on a thread of its own and moves the clock on in steps of 10 ms until it has
  // ended; `movedMs` gets the clock time that passed.
  template <class Operation>
  auto Advancing(Operation operation, int64_t* movedMs) {
    auto running = std::async(std::launch::async, operation);
    *movedMs = 0;
    while (running.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
      clock_.advanceMs(10);
      *movedMs += 10;
    }
    return running.get();
  }

  int master_ = -1, slave_ = -1;
  char name_[64] = {};
  platform::ManualDeviceClock clock_;
  SerialPort port_{clock_};
};

TEST_F(PtyTest, BytesCrossBothWays) {
  SerialStatus status;
  ASSERT_EQ(port_.Write("ping", 4, &status), 4u);
  EXPECT_EQ(status, SerialStatus::Ok);
  char got[4];
  ASSERT_EQ(::read(master_, got, 4), 4);
  EXPECT_EQ(std::string(got, 4), "ping");

  ASSERT_EQ(::write(master_, "pong!", 5), 5);
  port_.SetTimeouts({0, 0, 1000, 0, 0});
  char back[5];
  EXPECT_EQ(port_.Read(back, 5, &status), 5u);
  EXPECT_EQ(status, SerialStatus::Ok);
  EXPECT_EQ(std::string(back, 5), "pong!");
}

TEST_F(PtyTest, ReadTimeOutsFollowTheWindowsFields) {
  SerialStatus status;
  char buffer[8];
  int64_t moved = 0;
  // Nothing comes: the total, 8 x 1 + 200 ms, ends the read once the clock has passed it.
  port_.SetTimeouts({0, 1, 200, 0, 0});
  EXPECT_EQ(Advancing([&] { return port_.Read(buffer, 8, &status); }, &moved), 0u);
  EXPECT_EQ(status, SerialStatus::TimedOut);
  EXPECT_GE(moved, 208);
  // Part of the bytes come, then the interval limit ends the read long before the total.
  port_.SetTimeouts({50, 0, 100000, 0, 0});
  ASSERT_EQ(::write(master_, "abc", 3), 3);
  EXPECT_EQ(Advancing([&] { return port_.Read(buffer, 8, &status); }, &moved), 3u);
  EXPECT_EQ(status, SerialStatus::TimedOut);
  EXPECT_GE(moved, 50);
  EXPECT_LT(moved, 100000);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(PtyTest, PurgeDropsQueuedInput) {
  ASSERT_EQ(::write(master_, "stale", 5), 5);
  SerialStatus status;
  char one;
  port_.SetTimeouts({0, 0, 1000, 0, 0});
  ASSERT_EQ(port_.Read(&one, 1, &status), 1u);  // the rest now sits in the driver queue
  EXPECT_EQ(port_.InputQueued(), 4u);
  EXPECT_TRUE(port_.Purge());
  EXPECT_EQ(port_.InputQueued(), 0u);
  EXPECT_TRUE(port_.SetBreak(true));
  EXPECT_TRUE(port_.SetBreak(false));
}

// Dropping the input leaves what we wrote on its way: the far end, which has not read it yet,
// still gets all of it, ahead of what is written after the drop. More is written than the far
// end's line takes in before it is read (4,096 bytes), so that part is still queued on the way,
// and less than the queue alone holds (8,192), so that the write never waits for a reader.
TEST_F(PtyTest, DropInputKeepsTheOutputNotYetRead) {
  const std::string kept(6000, 'k');
  SerialStatus status;
  ASSERT_EQ(port_.Write(kept.data(), kept.size(), &status), kept.size());
  ASSERT_EQ(::write(master_, "stale", 5), 5);
  char one;
  port_.SetTimeouts({0, 0, 1000, 0, 0});
  ASSERT_EQ(port_.Read(&one, 1, &status), 1u);
  EXPECT_TRUE(port_.DropInput());
  EXPECT_EQ(port_.InputQueued(), 0u);
  ASSERT_EQ(port_.Write("!", 1, &status), 1u);
  std::string far;
  char got[4096];
  while (far.find('!') == std::string::npos) {
    const ssize_t n = ::read(master_, got, sizeof got);
    ASSERT_GT(n, 0);
    far.append(got, static_cast<size_t>(n));
  }
  EXPECT_EQ(far.size(), kept.size() + 1);
  EXPECT_EQ(far, kept + "!");
}

TEST_F(PtyTest, AReaderTakesWhatComesUntilTheLineHangsUpOrItsWaitIsCancelled) {
  ASSERT_TRUE(port_.SetLine(115200, platform::SerialFlow::None));
  // Without flow control XON and XOFF are data, as a binary framing needs.
  const std::string sent = {'\x11', 'a', '\x13', 'z'};
  ASSERT_EQ(::write(master_, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  std::string got;
  SerialStatus status;
  while (got.empty() || got.back() != 'z') {
    char buffer[16];
    const size_t n = port_.ReadAvailable(buffer, sizeof buffer, &status);
    ASSERT_EQ(status, SerialStatus::Ok);
    got.append(buffer, n);
  }
  EXPECT_EQ(got, sent);

  // Another thread's cancel ends a wait for bytes that do not come, whether it comes first or not.
  char buffer[16];
  std::thread canceller([this] { port_.CancelWait(); });
  EXPECT_EQ(port_.ReadAvailable(buffer, sizeof buffer, &status), 0u);
  EXPECT_EQ(status, SerialStatus::Cancelled);
  canceller.join();

  // A line whose far end went away fails.
  ASSERT_EQ(port_.Open(name_), platform::SerialOpen::Opened);
  ::close(master_);
  master_ = -1;
  EXPECT_EQ(port_.ReadAvailable(buffer, sizeof buffer, &status), 0u);
  EXPECT_EQ(status, SerialStatus::Failed);
}

TEST_F(PtyTest, OpenIsExclusiveAndNeedsAnExistingTerminal) {
  SerialPort second;
  EXPECT_EQ(second.Open(name_), platform::SerialOpen::InUse);
  EXPECT_EQ(second.Open("/nonexistent/tty"), platform::SerialOpen::Failed);
  qvtesting::TempFolder folder;
  qvtesting::WriteText(folder.File("plain"), "x");
  EXPECT_EQ(second.Open(folder.File("plain")), platform::SerialOpen::Failed);
  EXPECT_FALSE(port_.SetLine(12345));
}

}  // namespace
