// The USB transport client in server mode against the USB server stand-in, whose small section
// makes every message span many chunks both ways; and the channel's objects when no server (or
// no trustworthy one) is there.

#include <dirent.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sensor_kit/loader/TlUsbClient.h"
#include "sensor_kit/loader/TlUsbCodes.h"
#include "sensor_kit/loader/UsbServerChannel.h"
#include "sensor_kit/loader/UsbServerMessages.h"
#include "sensor_kit/loader/tests/UsbClientFixture.h"
#include "simulators/SensorSimulator.h"
#include "testing/UsbServerProcess.h"

namespace {

using Bytes = std::vector<uint8_t>;
using simulators::MakeIlvFrame;
using simulators::SensorSimulator;
namespace usb = kpt_loader;

constexpr uint16_t kEcho = SensorSimulator::kEchoCommand;

// A value long enough for many 32-byte chunks.
Bytes LongValue() {
  Bytes value(300);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7);
  return value;
}

class ServerUsbTest : public loader_testing::UsbClientFixture {
 protected:
  // Starts the server with the section size and the further options; the client starts after it.
  void Serve(std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"-S", "32"});
    server_ = std::make_unique<qvtesting::UsbServerProcess>(TLUSB_SERVER, options);
    ASSERT_TRUE(server_->Ready());
    ASSERT_EQ(usb::TlUsb_Startup(), 0);
    ASSERT_EQ(usb::TlUsb_Mode(), 1);
  }

  std::unique_ptr<qvtesting::UsbServerProcess> server_;
};

TEST_F(ServerUsbTest, EveryOperationCrossesTheServerInSmallChunks) {
  Serve();
  char* text = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(usb::TlUsb_ServerInfos(0, 0, &text, &length), 0);
  EXPECT_EQ(std::string(text, length), std::string("1. 5. 0. 0", 11));
  usb::TlUsb_ServerInfosRelease(&text);

  ExpectBothSensorsListed();

  EXPECT_EQ(usb::TlUsb_OpenEx(&handle_, "NOBODY", 0, "USB"), usb::kTlUsbNoSensor);
  EXPECT_EQ(handle_, nullptr);
  ASSERT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR03", 0, "USB"), 0);
  ASSERT_TRUE(server_->WaitFor("open SENSOR03"));

  // A command and its reply, each many chunks long; a second command before the reply is refused.
  ASSERT_EQ(Write(MakeIlvFrame(kEcho, LongValue())), 0);
  EXPECT_EQ(Write(MakeIlvFrame(kEcho, {1})), usb::kTlUsbReplyAwaited);
  int result = -1;
  EXPECT_EQ(Read(&result), EchoReply(LongValue()));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(first_.ReceivedRequests().size(), 2u);  // the identification and the one echo

  // An asynchronous message before the reply is handed out, then the reply.
  const Bytes async = MakeIlvFrame(0x71, {0x00, 0x02, 0x00, 0x00});
  first_.SendBeforeReply(async);
  first_.SetReplyDelay(std::chrono::milliseconds(4000));  // the asynchronous message is read meanwhile
  ASSERT_EQ(Write(MakeIlvFrame(kEcho, {4, 5})), 0);
  EXPECT_EQ(Read(&result), async);
  EXPECT_EQ(Write(MakeIlvFrame(kEcho, {1})), usb::kTlUsbReplyAwaited);
  // The sensor's delay passes on the clock the test moves.
  EXPECT_EQ(clock_.RunAdvancing(10, [&] { return Read(&result); }), EchoReply({4, 5}));
  first_.SetReplyDelay(std::chrono::milliseconds(0));

  // Exclusive use, taken twice by the same thread.
  EXPECT_EQ(usb::TlUsb_Lock(handle_, 1000), 0);
  ASSERT_EQ(Write(MakeIlvFrame(kEcho, {6})), 0);
  EXPECT_EQ(Read(&result), EchoReply({6}));
  EXPECT_EQ(usb::TlUsb_UnLock(handle_), 0);
  EXPECT_EQ(usb::TlUsb_UnLock(handle_), usb::kTlUsbReleaseFailed);

  const Bytes restart = MakeIlvFrame(SensorSimulator::kRestart, {1});
  ASSERT_EQ(usb::TlUsb_WaitForReboot(handle_, 7000, restart.data(), static_cast<uint32_t>(restart.size()), 20000), 0);
  EXPECT_EQ(first_.Restarts(), 1);
  ASSERT_EQ(Write(MakeIlvFrame(kEcho, {7})), 0);
  EXPECT_EQ(Read(&result), EchoReply({7}));

  EXPECT_EQ(usb::TlUsb_Close(&handle_), 0);
  EXPECT_EQ(handle_, nullptr);
  EXPECT_EQ(usb::TlUsb_Close(&handle_), usb::kTlUsbNullArgument);
}

TEST_F(ServerUsbTest, SomeRepliesAreFetchedAtWriteTimeAndSomeNeverAwaited) {
  Serve();
  ASSERT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR12", 0, "USB"), 0);
  // Its reply is fetched with the write and kept for the next read.
  const Bytes answer = MakeIlvFrame(0x131, {0, 9});
  second_.ScriptReply(answer);
  ASSERT_EQ(Write(MakeIlvFrame(0x131, {1})), 0);
  EXPECT_EQ(Write(MakeIlvFrame(kEcho, {1})), usb::kTlUsbReplyAwaited);
  int result = -1;
  EXPECT_EQ(Read(&result), answer);
  // A zero acknowledgement is only sent; an ordinary command may follow at once.
  const size_t before = second_.ReceivedRequests().size();
  ASSERT_EQ(Write(MakeIlvFrame(0x70, {0})), 0);
  ASSERT_EQ(Write(MakeIlvFrame(kEcho, {2})), 0);
  EXPECT_EQ(Read(&result), EchoReply({2}));
  const auto received = second_.ReceivedRequests();
  ASSERT_EQ(received.size(), before + 2);
  EXPECT_EQ(received[before], MakeIlvFrame(0x70, {0}));
}

// The server's own read of the sensor reports the damage, and the client passes it on.
TEST_F(ServerUsbTest, ADamagedReplyIsReportedAtOnce) {
  Serve();
  ASSERT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR12", 0, "USB"), 0);
  ExpectDamagedReplyReported(second_);
}

TEST_F(ServerUsbTest, SecureExchangesNeedARecentServer) {
  Serve({"-V", "1. 4. 9. 0"});
  ASSERT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR03", 0, "USB"), 0);
  EXPECT_EQ(Write(MakeIlvFrame(0x133, {1})), usb::kTlUsbServerTooOld);
  EXPECT_EQ(first_.ReceivedRequests().size(), 1u);  // the identification only
}

// The server failing the client in the ways the channel tells apart.
TEST_F(ServerUsbTest, ServerFailuresHaveTheirCodes) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool kill;  // the server is killed once the sensor is open
    int open, write;
  };
  const Case cases[] = {
      {"connect reply of 28 bytes", {"-C", "28"}, false, usb::kTlUsbServerFailure, 0},
      {"running flag cleared at the second chunk", {"-R", "2"}, false, 0, usb::kTlUsbServerNotRunning},
      {"server killed", {}, true, 0, usb::kTlUsbServerEnded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Serve(c.options);
    ASSERT_EQ(usb::TlUsb_OpenEx(&handle_, "SENSOR03", 0, "USB"), c.open);
    if (c.open == 0) {
      if (c.kill) server_->End(SIGKILL);
      EXPECT_EQ(Write(MakeIlvFrame(kEcho, LongValue())), c.write);
      // The server cannot be told, but the handle is released.
      EXPECT_EQ(usb::TlUsb_Close(&handle_), c.write);
      EXPECT_EQ(handle_, nullptr);
    }
    server_.reset();
    usb::TlUsb_Shutdown();
  }
}

// The descriptors of this process.
size_t OpenDescriptors() {
  size_t count = 0;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (::readdir(folder) != nullptr) ++count;
    ::closedir(folder);
  }
  return count;
}

TEST(ServerUsbEndpoint, NoTrustworthyServerIsNoServerAndLeavesNothingOpen) {
  ::setenv("QV_TLUSB_SERVER", ("qvtest-none-" + std::to_string(::getpid())).c_str(), 1);
  const std::string name = usb::ServerObjectName(usb::ServerEndpointName(), 0);
  const size_t before = OpenDescriptors();
  usb::ServerConnection connection;
  EXPECT_EQ(usb::OpenServerEndpoint(&connection, 100), usb::kTlUsbServerNotRunning);
  EXPECT_FALSE(connection.section.IsOpen());

  // The objects of a server that stopped, and of another user.
  usb::ServerSection stale;
  ASSERT_EQ(stale.Create(name, 32), 0);
  stale.SetRunning(false);
  EXPECT_EQ(usb::OpenServerEndpoint(&connection, 100), usb::kTlUsbServerNotRunning);
  stale.SetRunning(true);
  ASSERT_EQ(usb::OpenServerEndpoint(&connection, 100), 0);
  usb::CloseServerEndpoint(&connection);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(("/dev/shm" + name).c_str(), 4321, 4321), 0);
    EXPECT_EQ(usb::OpenServerEndpoint(&connection, 100), usb::kTlUsbServerNotRunning);
  }
  stale.Close();
  EXPECT_EQ(OpenDescriptors(), before);

  // The client then reaches the sensors itself.
  ASSERT_EQ(usb::TlUsb_Startup(), 0);
  EXPECT_EQ(usb::TlUsb_Mode(), 2);
  usb::TlUsb_Shutdown();
  ::unsetenv("QV_TLUSB_SERVER");
}

TEST(ServerUsbEndpoint, ALockWhoseHolderEndedIsTakenOver) {
  ::setenv("QV_TLUSB_SERVER", ("qvtest-lock-" + std::to_string(::getpid())).c_str(), 1);
  usb::ServerSection server;
  ASSERT_EQ(server.Create(usb::ServerObjectName(usb::ServerEndpointName(), 0), 32), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    usb::ServerConnection connection;
    ::_exit(usb::OpenServerEndpoint(&connection, 1000) == 0 ? 0 : 1);  // ends holding the lock
  }
  int status = -1;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_EQ(status, 0);
  usb::ServerConnection connection;
  EXPECT_EQ(usb::OpenServerEndpoint(&connection, 1000), 0);
  usb::CloseServerEndpoint(&connection);
  ::unsetenv("QV_TLUSB_SERVER");
}

// A server of this process that answers each request with the next scripted reply.
TEST(ServerUsbEndpoint, RepliesAreTakenOnlyWithinTheirBounds) {
  ::setenv("QV_TLUSB_SERVER", ("qvtest-script-" + std::to_string(::getpid())).c_str(), 1);
  namespace wire = usb::server_wire;
  auto information = wire::Reply(wire::kServerInfo, 0).U32(3).Data(reinterpret_cast<const uint8_t*>("1.5"), 3);
  // Three records announced; the second lacks its last text.
  auto list = wire::Reply(wire::kDeviceList, 0).U8(3).Zeros(7);
  for (const char* text : {"USB\\1", "SN1", "Sensor", "COM3", "USB\\2", "SN2", "Sensor"}) list.Text(text);
  const std::vector<Bytes> replies = {information.Take(), list.Take(), Bytes(wire::kMaxMessage + 1, 0)};
  usb::ServerSection section;
  ASSERT_EQ(section.Create(usb::ServerObjectName(usb::ServerEndpointName(), 0), 32), 0);
  std::thread server([&] {
    for (const Bytes& reply : replies) {
      uint32_t length = 0;
      if (section.PeekLength(usb::ServerSide::Server, 60000, &length) != 0) return;
      section.Receive(usb::ServerSide::Server, nullptr, length, 1000);
      // The last reply is never asked for past its first chunk.
      section.Send(usb::ServerSide::Server, reply.data(), static_cast<uint32_t>(reply.size()), 200);
    }
  });
  ASSERT_EQ(usb::TlUsb_Startup(), 0);
  EXPECT_EQ(usb::TlUsb_Mode(), 1);
  UsbDeviceRecord* records = nullptr;
  uint32_t count = 7;
  EXPECT_EQ(usb::TlUsb_EnumDevices(&records, &count), 0);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(count, 0u);
  char* text = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(usb::TlUsb_ServerInfos(0, 0, &text, &length), usb::kTlUsbServerFailure);
  EXPECT_EQ(text, nullptr);
  server.join();
  usb::TlUsb_Shutdown();
  ::unsetenv("QV_TLUSB_SERVER");
}

}  // namespace
