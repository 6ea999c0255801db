// libKPT_Tlrs232.so against the simulated sensor over a real pty: ILV frames out and back, with
// the faults the simulator injects on the line.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "sensor_kit/commands/ILV.h"
#include "sensor_kit/serial/KPT_Tlrs232.h"
#include "sensor_kit/serial/Rs232Trace.h"
#include "sensor_kit/serial/drv_rs232.h"
#include "simulators/SensorSimulator.h"
#include "testing/HandMovedClock.h"
#include "testing/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using simulators::SensorSimulator;

constexpr const char* kPort = "\\\\.\\COM3";

Bytes EchoRequest(const Bytes& payload) {
  Bytes frame(payload.size() + 16);
  uint32_t length = 0;
  ILV_Init(frame.data(), &length, SensorSimulator::kEchoCommand);
  ILV_AddValue(frame.data(), static_cast<uint32_t>(frame.size()), &length, payload.data(),
               static_cast<uint32_t>(payload.size()));
  frame.resize(length);
  return frame;
}

Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 256);
  return bytes;
}

class Tlrs232PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
    ASSERT_FALSE(sensor_.PortPath().empty());
    ::setenv("QV_SERIAL_PORTS", ("COM3=" + sensor_.PortPath()).c_str(), 1);
    sensor_.Start();
  }
  void TearDown() override {
    TLRS232_Close(&handle_);
    ::unsetenv("QV_SERIAL_PORTS");
  }

  void Open() { ASSERT_EQ(TLRS232_Initialize(&handle_, kPort, 115200), TLRS232_OK); }

  // One request and its reply; the reply's frame.
  int Exchange(const Bytes& request, Bytes* reply, uint32_t timeout = 4000) {
    int result = TLRS232_SendEx(handle_, 7000, request.data(), static_cast<uint32_t>(request.size()));
    if (result != TLRS232_OK) return result;
    uint8_t* frame = nullptr;
    uint32_t size = 0;
    result = TLRS232_ReceiveEx(handle_, timeout, &frame, &size);
    if (frame != nullptr) reply->assign(frame, frame + size);
    TLRS232_ReceiveFreeEx(handle_, &frame);
    EXPECT_EQ(frame, nullptr);
    return result;
  }

  void ExpectEcho(const Bytes& payload) {
    Bytes reply;
    ASSERT_EQ(Exchange(EchoRequest(payload), &reply), TLRS232_OK);
    ASSERT_EQ(ILV_Check(reply.data(), static_cast<uint32_t>(reply.size())), ILV_OK);
    EXPECT_EQ(ILV_GetIdentifier(reply.data()), SensorSimulator::kEchoCommand);
    Bytes expected = {0x00};
    expected.insert(expected.end(), payload.begin(), payload.end());
    const uint8_t* value = reply.data() + ILV_HeaderSize(reply.data());
    EXPECT_EQ(Bytes(value, value + ILV_GetLength(reply.data())), expected);
  }

  qvtesting::HandMovedClock clock_;
  qvtesting::TempFolder folder_;
  SensorSimulator sensor_;
  void* handle_ = nullptr;
};

TEST_F(Tlrs232PtyTest, EchoOfOnePacketAndOfManyPackets) {
  Open();
  EXPECT_EQ(TLRS232_IsInitialize(), 1);
  ExpectEcho({1, 2, 3});
  ExpectEcho(Pattern(64 * 1024));
  ASSERT_EQ(sensor_.ReceivedRequests().size(), 2u);
  EXPECT_EQ(sensor_.ReceivedRequests()[1], EchoRequest(Pattern(64 * 1024)));
}

TEST_F(Tlrs232PtyTest, EverySpecialByteAndSequenceIsEscaped) {
  Open();
  // Every byte value, and enough packets that both sides' sequence numbers pass 11, 13 and 1B.
  Bytes payload;
  for (int round = 0; round < 120; ++round) {
    for (int b = 0; b < 256; ++b) payload.push_back(static_cast<uint8_t>(b));
  }
  ExpectEcho(payload);
}

TEST_F(Tlrs232PtyTest, FaultsOnTheLineAreRepaired) {
  struct Case {
    const char* name;
    void (SensorSimulator::*inject)(int);
  } const cases[] = {
      {"the sensor NACKs a request packet", &SensorSimulator::NackIncomingPackets},
      {"a reply packet with a bad CRC", &SensorSimulator::CorruptOutgoingPackets},
      {"a reply packet lost on the line", &SensorSimulator::DropOutgoingPackets},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (sensor_.*c.inject)(1);
    // A packet lost is asked for again once the wait for it has run out, on the clock the test moves.
    clock_.RunAdvancing(10, [&] { ExpectEcho(Pattern(3000)); });
  }
}

TEST_F(Tlrs232PtyTest, ErrorFrameAndSilentSensor) {
  Open();
  sensor_.RefuseCommand(SensorSimulator::kEchoCommand);
  Bytes reply;
  ASSERT_EQ(Exchange(EchoRequest({9}), &reply), TLRS232_OK);
  EXPECT_EQ(ILV_GetIdentifier(reply.data()), ILV_ID_ERROR);

  // The silence ends the exchanges as the test moves the clock.
  sensor_.SetSilent(true);
  EXPECT_EQ(clock_.RunAdvancing(50, [&] { return Exchange(EchoRequest({9}), &reply); }), RS232ERR_TIMEOUT);
  uint8_t* frame = nullptr;
  uint32_t size = 0;
  int64_t moved = 0;
  EXPECT_EQ(clock_.RunAdvancing(
                10, [&] { return TLRS232_ReceiveEx(handle_, 300, &frame, &size); }, &moved),
            RS232ERR_TIMEOUT);
  EXPECT_GE(moved, 300);
  EXPECT_EQ(size, 0u);
  TLRS232_ReceiveFreeEx(handle_, &frame);
}

TEST_F(Tlrs232PtyTest, SmallReceiveBufferIsNeverOverrun) {
  Open();
  const Bytes request = EchoRequest(Pattern(2000));
  ASSERT_EQ(TLRS232_Send(handle_, request.data(), static_cast<uint32_t>(request.size())), TLRS232_OK);
  Bytes buffer(1500 + 8, 0xEE);
  uint32_t size = 0;
  EXPECT_EQ(TLRS232_Receive(handle_, buffer.data(), 1500, &size, 4000), TLRS232_ERR_BUFFER_FULL);
  EXPECT_EQ(size, 1500u);
  EXPECT_EQ(buffer[1500], 0xEE);
}

TEST_F(Tlrs232PtyTest, OpenCloseAndRawOperations) {
  struct Case {
    const char* port;
    int result;
  } const cases[] = {{nullptr, RS232ERR_BAD_PARAMETER},
                     {"", RS232ERR_BAD_PARAMETER},
                     {"\\\\.\\COM4", RS232ERR_OPEN},
                     {"/dev/tty", RS232ERR_OPEN}};
  for (const Case& c : cases) {
    void* handle = nullptr;
    EXPECT_EQ(TLRS232_Initialize(&handle, c.port, 115200), c.result) << (c.port ? c.port : "null");
    EXPECT_EQ(handle, nullptr);
  }
  EXPECT_EQ(TLRS232_IsInitialize(), 0);
  const uint8_t byte = 1;
  uint8_t buffer[4];
  uint32_t size = 0;
  EXPECT_EQ(TLRS232_Send(handle_, &byte, 1), TLRS232_ERR_NOT_INIT);
  EXPECT_EQ(TLRS232_Receive(handle_, buffer, 4, &size, 10), TLRS232_ERR_NOT_INIT);
  EXPECT_EQ(TLRS232_Break(handle_, 50), TLRS232_ERR_NOT_INIT);
  EXPECT_EQ(TLRS232_SetBaudRate(handle_, 9600), TLRS232_ERR_NOT_INIT);
  EXPECT_EQ(TLRS232_GetConfig(handle_), TLRS232_ERR_NOT_INIT);
  EXPECT_EQ(TLRS232_Close(&handle_), TLRS232_OK);

  ASSERT_EQ(TLRS232_OpenEx(&handle_, "com3", 9600), TLRS232_OK);
  EXPECT_NE(handle_, nullptr);
  EXPECT_EQ(TLRS232_Break(handle_, 50), TLRS232_OK);
  EXPECT_EQ(TLRS232_SetBaudRate(handle_, 115200), TLRS232_OK);
  EXPECT_EQ(TLRS232_SetBaudRate(handle_, 12345), RS232ERR_ERROR);  // the port is closed on failure
  EXPECT_EQ(TLRS232_IsInitialize(), 0);
  ASSERT_EQ(TLRS232_Initialize(&handle_, kPort, 115200), TLRS232_OK);
  EXPECT_EQ(TLRS232_Write(handle_, nullptr, 1, nullptr), RS232ERR_BAD_PARAMETER);
  EXPECT_EQ(TLRS232_Read(handle_, buffer, 0, 10), RS232ERR_BAD_PARAMETER);
  EXPECT_EQ(TLRS232_Read(handle_, buffer, 4, 50), RS232ERR_TIMEOUT);
  uint32_t written = 0;
  EXPECT_EQ(TLRS232_Write(handle_, buffer, 4, &written), TLRS232_OK);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(TLRS232_GetConfig(handle_), TLRS232_OK);
  EXPECT_EQ(TLRS232_Close(&handle_), TLRS232_OK);
  EXPECT_EQ(handle_, nullptr);
  EXPECT_EQ(TLRS232_Close(&handle_), TLRS232_OK);
}

TEST_F(Tlrs232PtyTest, TraceIsWrittenOnlyWhenSwitchedOn) {
  const std::string traceFile = folder_.File("COM3_tlrs232_TraceRelease.txt");
  Open();
  ExpectEcho({1});
  TLRS232_Close(&handle_);
  EXPECT_EQ(qvtesting::ReadText(traceFile), "");

  platform::Registry registry(platform::RegistryStore::InFolder(folder_.Path() + "/qv-fingerprint/registry"));
  registry.SetRootKey(platform::RegRootKey::LocalMachine);
  ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\HALVORN SA\\DOR", true));
  registry.WriteInteger("Debug", 1);
  registry.WriteString("PathTrace", folder_.Path());
  const mode_t umask = ::umask(022);
  Open();
  ExpectEcho({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(TLRS232_GetConfig(handle_), TLRS232_OK);
  TLRS232_Close(&handle_);
  ::umask(umask);
  // The trace holds what the sensor was sent: the user's alone under the usual umask.
  for (const std::string& written : {traceFile, folder_.File("RS232_config.txt")})
    EXPECT_EQ(std::filesystem::status(written).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << written;
  const std::string trace = qvtesting::ReadText(traceFile);
  EXPECT_EQ(trace.rfind("Initialize ***********************************************************\r\n", 0), 0u) << trace;
  EXPECT_NE(trace.find(":\tdrv_rs232 : RS232_SetBaudRate : 115200 Bauds\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(":\tTLRS232_Send size 00000009 EC0600010203\r\n"), std::string::npos) << trace;
  const std::string close = "Close ***********************************************************\r\n";
  EXPECT_EQ(trace.substr(trace.size() - close.size()), close);
  const std::string dump = qvtesting::ReadText(folder_.File("RS232_config.txt"));
  EXPECT_NE(dump.find("DCB en vrac\r\n"), std::string::npos);
  EXPECT_NE(dump.find("COMMTIMEOUTS:\r\n"), std::string::npos);
  EXPECT_NE(dump.find("ReadTotalTimeoutConstant = 150"), std::string::npos) << dump;
}

// What the driver wrote and the far end has not read yet still reaches it across a change of the
// line, a break and a close: only unread input is dropped there.
TEST(DrvRs232Pty, WrittenBytesOutliveASettingsChangeABreakAndTheClose) {
  int master = -1, slave = -1;
  char name[64] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios raw{};
  ::tcgetattr(master, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(master, TCSANOW, &raw);
  ::setenv("QV_SERIAL_PORTS", (std::string("COM5=") + name).c_str(), 1);
  kpt_tlrs232::Rs232Trace trace;
  kpt_tlrs232::DrvRs232 driver(trace);
  ASSERT_EQ(driver.Initialize("COM5", 115200), TLRS232_OK);
  ::unsetenv("QV_SERIAL_PORTS");
  ASSERT_EQ(::write(master, "stale", 5), 5);  // unread input, to be dropped
  const uint8_t first[] = {'a', 'c', 'k', '1'};
  ASSERT_EQ(driver.Write(first, sizeof first), TLRS232_OK);
  ASSERT_EQ(driver.SetBaudRate(9600), TLRS232_OK);
  uint8_t none = 0;
  EXPECT_EQ(qvtesting::HandMovedClock().RunAdvancing(10, [&] { return driver.Read(&none, 1, 20); }), RS232ERR_TIMEOUT);
  const uint8_t second[] = {'a', 'c', 'k', '2'};
  ASSERT_EQ(driver.Write(second, sizeof second), TLRS232_OK);
  ASSERT_EQ(driver.Break(10), TLRS232_OK);
  driver.Close();
  std::string got;
  char chunk[16];
  pollfd readable{master, POLLIN, 0};
  for (ssize_t n; got.size() < 8 && ::poll(&readable, 1, 10'000) > 0 && (n = ::read(master, chunk, sizeof chunk)) > 0;)
    got.append(chunk, static_cast<size_t>(n));
  EXPECT_EQ(got, "ack1ack2");
  ::close(slave);
  ::close(master);
}

}  // namespace
