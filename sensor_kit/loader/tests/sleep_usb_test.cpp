// The direct-mode device manager around a sleep of the system, on a bus of the test's own that
// stands in for the system bus, with a stand-in for logind on it (the owner of logind's name:
// its delay locks and its PrepareForSleep signal), and the port's line as a pty shows it.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <systemd/sd-bus.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DeviceClock.h"
#include "platform/SerialPort.h"
#include "sensor_kit/loader/DirectDeviceManager.h"
#include "sensor_kit/loader/SystemSleepSource.h"
#include "sensor_kit/loader/TlUsbCodes.h"
#include "sensor_kit/loader/tests/UsbClientFixture.h"
#include "simulators/SensorSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/HangGuard.h"
#include "testing/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using simulators::MakeIlvFrame;
using simulators::SensorSimulator;
namespace usb = kpt_loader;

constexpr uint32_t kForever = 0xFFFFFFFFu;
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";

// A message bus of its own, named as the system bus to the code under test while it lives.
class TestBus {
 public:
  TestBus()
      : daemon_(DBUS_DAEMON,
                {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + folder_.Path() + "/bus"}) {
    if (!daemon_.WaitFor("\n")) return;
    address_ = daemon_.Text().substr(0, daemon_.Text().find('\n'));
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  TestBus(const TestBus&) = delete;
  TestBus& operator=(const TestBus&) = delete;
  ~TestBus() { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  const std::string& Address() const { return address_; }

 private:
  qvtesting::TempFolder folder_;
  qvtesting::ChildProcess daemon_;
  std::string address_;
};

// A connection of its own to the bus at the address; nullptr when there is none.
sd_bus* Connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
      sd_bus_start(bus) >= 0) {
    return bus;
  }
  sd_bus_unref(bus);
  return nullptr;
}

// logind as far as sleeping goes: it owns logind's name, hands out delay locks (a pipe whose
// far end tells when the holder let go) and announces sleep and wake. It answers on the test's
// thread, whenever the test waits for a lock request.
class LogindStandIn {
 public:
  explicit LogindStandIn(const std::string& address) {
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &LogindStandIn::OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    bus_ = Connect(address);
    ok_ = bus_ != nullptr && sd_bus_add_object_vtable(bus_, &object_, kLoginPath, kLoginManager, kVtable, this) >= 0 &&
          sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
  }
  LogindStandIn(const LogindStandIn&) = delete;
  LogindStandIn& operator=(const LogindStandIn&) = delete;
  ~LogindStandIn() {
    sd_bus_slot_unref(object_);
    sd_bus_flush_close_unref(bus_);
    for (const int lock : locks_) ::close(lock);
  }

  bool Ok() const { return ok_; }

  void Announce(bool sleeping) {
    ASSERT_GE(sd_bus_emit_signal(bus_, kLoginPath, kLoginManager, "PrepareForSleep", "b", sleeping ? 1 : 0), 0);
    ASSERT_GE(sd_bus_flush(bus_), 0);
  }
  // Answers lock requests until `count` have come in all.
  void AwaitLocks(size_t count) {
    qvtesting::AwaitOrEnd(
        "the delay lock request",
        [&] {
          while (sd_bus_process(bus_, nullptr) > 0) {
          }
          return locks_.size() >= count;
        },
        [&] { sd_bus_wait(bus_, 100000); });
  }
  void AwaitReleased(size_t index) {
    qvtesting::AwaitOrEnd("the delay lock's release", [&] { return Released(index); });
  }
  bool Released(size_t index) const {
    pollfd far{locks_.at(index), POLLIN, 0};
    return ::poll(&far, 1, 0) == 1 && (far.revents & POLLHUP) != 0;
  }
  const std::vector<std::string>& Modes() const { return modes_; }

 private:
  static int OnInhibit(sd_bus_message* call, void* self, sd_bus_error*) {
    auto* logind = static_cast<LogindStandIn*>(self);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (const int read = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode); read < 0) return read;
    logind->modes_.push_back(std::string(what) + ":" + mode);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    logind->locks_.push_back(ends[0]);
    const int replied = sd_bus_reply_method_return(call, "h", ends[1]);
    ::close(ends[1]);
    return replied;
  }

  bool ok_ = false;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* object_ = nullptr;
  std::vector<int> locks_;  // our ends of the locks handed out, in order
  std::vector<std::string> modes_;
};

template <class Result>
Result AwaitResult(std::future<Result>& pending, const char* what) {
  qvtesting::AwaitOrEnd(what,
                        [&] { return pending.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready; });
  return pending.get();
}

// The two simulated sensors, the bus with logind on it and a device manager whose waits for the
// devices run on a clock that moves only when the test moves it.
class SleepUsbTest : public loader_testing::UsbClientFixture {
 protected:
  void SetUp() override {
    UsbClientFixture::SetUp();
    ASSERT_FALSE(bus_.Address().empty());
    logind_.emplace(bus_.Address());
    ASSERT_TRUE(logind_->Ok());
    manager_.emplace(0, &managerClock_);
    // Once the devices are listed the manager watches the sleeps; it asks for a lock at once.
    ASSERT_EQ(List().size(), 2u);
    logind_->AwaitLocks(1);
  }

  std::vector<std::string> List() {
    std::vector<UsbDeviceRecord> records;
    EXPECT_EQ(manager_->ListDevices(&records), 0);
    std::vector<std::string> serials;
    for (UsbDeviceRecord& record : records) {
      serials.push_back(record.serialNumber);
      usb::FreeUsbDeviceRecord(&record);
    }
    return serials;
  }
  int Find(const std::string& name) {
    std::shared_ptr<usb::DirectDevice> device;
    int cell = 0;
    return manager_->FindByName(name, &device, &cell);
  }
  // The system sleeps and wakes; the manager has taken in the wake when it asks for a new lock.
  void SleepAndWake() {
    const size_t locks = logind_->Modes().size();
    logind_->Announce(true);
    logind_->AwaitReleased(locks - 1);
    logind_->Announce(false);
    logind_->AwaitLocks(locks + 1);
  }
  // The sensor on COM12 goes away and the manager has taken it out.
  void UnplugSecond() {
    second_.Unplug();
    qvtesting::AwaitOrEnd("the removal", [&] { return manager_->Cell(12) == nullptr; });
  }

  TestBus bus_;
  std::optional<LogindStandIn> logind_;
  platform::ManualDeviceClock managerClock_;
  std::optional<usb::DirectDeviceManager> manager_;
};

TEST_F(SleepUsbTest, SleepEndsTheWaitsAndClosesThePortsAndTheWakeOpensThemAgain) {
  EXPECT_EQ(logind_->Modes(), std::vector<std::string>({"sleep:delay"}));
  std::shared_ptr<usb::DirectDevice> device;
  int cell = 0;
  ASSERT_EQ(manager_->FindByName("SENSOR03", &device, &cell), 0);
  EXPECT_EQ(cell, 3);
  ASSERT_EQ(device->Start(), 0);
  usb::ReplyChannel* channel = nullptr;
  ASSERT_EQ(device->Channel(0, &channel), 0);
  auto read = std::async(std::launch::async, [&] {
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    const int result = channel->Read(kForever, &frame, &length);
    std::free(frame);
    return result;
  });

  logind_->Announce(true);
  EXPECT_EQ(AwaitResult(read, "the read's end"), usb::kTlUsbStopped);
  // The lock is let go once the sleep is taken in; the port is closed: another opener gets it.
  logind_->AwaitReleased(0);
  platform::SerialPort other;
  const std::string tty = tree_.DevFolder() + "/ttyACM0";
  qvtesting::AwaitOrEnd("the port's close", [&] { return other.Open(tty) == platform::SerialOpen::Opened; });
  other.Close();
  const Bytes echo = MakeIlvFrame(SensorSimulator::kEchoCommand, {4, 2});
  EXPECT_EQ(channel->Write(7000, echo.data(), static_cast<uint32_t>(echo.size())), usb::kTlUsbPortClosed);
  EXPECT_TRUE(device->Started());

  logind_->Announce(false);
  logind_->AwaitLocks(2);
  EXPECT_EQ(logind_->Modes().back(), "sleep:delay");
  // The reader opens the port again: the sensor answers on it.
  int wrote = usb::kTlUsbPortClosed;
  qvtesting::AwaitOrEnd("the port's reopening", [&] {
    return (wrote = channel->Write(7000, echo.data(), static_cast<uint32_t>(echo.size()))) != usb::kTlUsbPortClosed;
  });
  ASSERT_EQ(wrote, 0);
  uint8_t* frame = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(channel->Read(7000, &frame, &length), 0);
  EXPECT_EQ(Bytes(frame, frame + length), MakeIlvFrame(SensorSimulator::kEchoCommand, {0, 4, 2}));
  std::free(frame);
  device->Stop();
}

TEST_F(SleepUsbTest, AfterAWakeOpeningAndListingWaitUntilTheDevicesAreBackOrTheirTimeHasPassed) {
  // Both sensors were there at the wake; one goes away: opening waits until it is back.
  SleepAndWake();
  UnplugSecond();
  auto open = std::async(std::launch::async, [&] { return Find("SENSOR03"); });
  EXPECT_NE(open.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  ASSERT_TRUE(second_.Replug());
  // Back without the manager's clock moving.
  EXPECT_EQ(AwaitResult(open, "the open after the return"), 0);

  // One does not come back: listing waits the 5000 ms, then gives the one there.
  SleepAndWake();
  UnplugSecond();
  auto list = std::async(std::launch::async, [&] { return List(); });
  managerClock_.advanceMs(4999);
  EXPECT_NE(list.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  managerClock_.advanceMs(1);
  EXPECT_EQ(AwaitResult(list, "the listing after 5000 ms"), std::vector<std::string>({"SENSOR03"}));
  // The time has passed for the manager too: nobody waits any more.
  EXPECT_EQ(Find("SENSOR03"), 0);
  EXPECT_EQ(Find("SENSOR12"), usb::kTlUsbNoSensor);
}

TEST_F(SleepUsbTest, WithoutAWakeARemovalHoldsNobodyBack) {
  UnplugSecond();
  EXPECT_EQ(List(), std::vector<std::string>({"SENSOR03"}));
}

// The sleep source alone, read on the test's thread.
class SleepSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.Address().empty());
    logind_.emplace(bus_.Address());
    ASSERT_TRUE(logind_->Ok());
    source_ = usb::SystemSleepSource::Open();
    ASSERT_NE(source_, nullptr);
  }
  // The next events that come.
  std::vector<usb::SystemSleepSource::Event> Next() {
    std::vector<usb::SystemSleepSource::Event> events;
    qvtesting::AwaitOrEnd(
        "the sleep source's events", [&] { return !(events = source_->Take()).empty(); },
        [&] {
          pollfd bus{source_->Fd(), source_->PollEvents(), 0};
          ::poll(&bus, 1, 100);
        });
    return events;
  }

  TestBus bus_;
  std::optional<LogindStandIn> logind_;
  std::unique_ptr<usb::SystemSleepSource> source_;
};

TEST_F(SleepSourceTest, TakesOnlyLogindsSignalsAndHoldsADelayLockWhileAwake) {
  using Event = usb::SystemSleepSource::Event;
  logind_->AwaitLocks(1);
  // Another connection's signal of the same name is not logind's. Once the bus has answered that
  // connection it has passed the signal on, before anything logind sends after.
  sd_bus* other = Connect(bus_.Address());
  ASSERT_NE(other, nullptr);
  ASSERT_GE(sd_bus_emit_signal(other, kLoginPath, kLoginManager, "PrepareForSleep", "b", 1), 0);
  ASSERT_GE(sd_bus_call_method(other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer",
                               "Ping", nullptr, nullptr, ""),
            0);
  sd_bus_flush_close_unref(other);
  logind_->Announce(false);
  EXPECT_EQ(Next(), std::vector<Event>({Event::Woken}));
  // The lock came with the answer the source has taken in meanwhile; it goes with the sleep.
  EXPECT_FALSE(logind_->Released(0));
  logind_->Announce(true);
  EXPECT_EQ(Next(), std::vector<Event>({Event::Sleeping}));
  source_->TakenIn(Event::Sleeping);
  EXPECT_TRUE(logind_->Released(0));
  // The wake asks for the next one.
  logind_->Announce(false);
  EXPECT_EQ(Next(), std::vector<Event>({Event::Woken}));
  source_->TakenIn(Event::Woken);
  logind_->AwaitLocks(2);
}

// The sensor's port on a pty: the line settings show there; DTR and RTS do not (a pty has no modem
// control lines), and the port opens all the same.
TEST(SensorPortLineTest, RawAt115200WithTheFlowCharactersAndNoFlowControl) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  const char* ports = std::getenv("QV_SERIAL_PORTS");
  const std::string kept = ports != nullptr ? ports : "";
  ::setenv("QV_SERIAL_PORTS", (std::string("COM40=") + name).c_str(), 1);
  {
    UsbDeviceRecord record{};
    record.portName = ::strdup("COM40");
    usb::DirectDevice device(record);
    usb::SensorFramePort port(device);
    ASSERT_EQ(port.Open("COM40"), 0);
    termios line{};
    ASSERT_EQ(::tcgetattr(master, &line), 0);
    EXPECT_EQ(::cfgetispeed(&line), B115200);
    EXPECT_EQ(::cfgetospeed(&line), B115200);
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_cc[VSTART], 0x11);
    EXPECT_EQ(line.c_cc[VSTOP], 0x13);
    int lines = 0;
    EXPECT_NE(::ioctl(master, TIOCMGET, &lines), 0);
    port.Stop();
  }
  ::close(master);
  ::setenv("QV_SERIAL_PORTS", kept.c_str(), 1);
}

}  // namespace
