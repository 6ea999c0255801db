// The link layer against the simulated sensor on a pty, over the serial transport and over the
// USB transport (the sensor's virtual serial port, found in a sysfs-like tree).

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sensor_kit/commands/ILV.h"
#include "sensor_kit/commands/KPT100.h"
#include "sensor_kit/commands/KPT_Bio.h"
#include "sensor_kit/serial/KPT_Tlrs232.h"
#include "simulators/SensorSimulator.h"
#include "testing/HandMovedClock.h"
#include "testing/UsbSensorTree.h"
#include "testing/UsbServerProcess.h"

namespace {

using Bytes = std::vector<uint8_t>;
using simulators::MakeIlvFrame;
using simulators::SensorSimulator;

constexpr uint16_t kEcho = SensorSimulator::kEchoCommand;

Bytes Request(const Bytes& payload) { return MakeIlvFrame(kEcho, payload); }

struct AsyncSeen {
  std::atomic<int> calls{0};
  uint8_t identifier = 0;
  Bytes value;
};

int OnAsync(void* argument, uint8_t identifier, uint8_t* value, uint32_t length) {
  auto* seen = static_cast<AsyncSeen*>(argument);
  seen->identifier = identifier;
  seen->value.assign(value, value + length);
  ++seen->calls;
  return 0;
}

using Framing = SensorSimulator::Framing;

class LinkFixture : public ::testing::Test {
 protected:
  explicit LinkFixture(Framing framing) : sensor_(framing) {}
  void SetUp() override {
    ::setenv("QV_SERIAL_PORTS", ("COM5=" + sensor_.PortPath() + ";COM3=" + tree_.DevFolder() + "/ttyACM0").c_str(), 1);
    ASSERT_TRUE(sensor_.PlugIn(tree_.Identity("1-1", "ttyACM0", "LINK0001")));
    sensor_.Start();
  }
  void TearDown() override {
    if (link_ != nullptr) KPT_CloseCom(&link_);
    TlUsb_Shutdown();
  }

  void Open(uint32_t baud) { ASSERT_EQ(KPT_InitCom(&link_, "RS232", "\\\\.\\COM5", baud), KPT_OK); }

  int Exchange(const Bytes& payload, uint8_t* status, int32_t* embedded, Bytes* value = nullptr) {
    const Bytes request = Request(payload);
    uint8_t* reply = nullptr;
    uint32_t size = 0;
    uint8_t* at = nullptr;
    const int result = KPT_SendReceive(link_, kEcho, request.data(), static_cast<uint32_t>(request.size()), &reply,
                                       &size, &at, status, embedded);
    if (value != nullptr && at != nullptr) value->assign(at, reply + size);
    KPT_FrameRelease(link_, &reply);
    return result;
  }

  void WaitForRequests(size_t count) { ASSERT_TRUE(sensor_.WaitForRequests(count, std::chrono::seconds(60))); }

  qvtesting::HandMovedClock clock_;
  qvtesting::UsbSensorTree tree_;
  SensorSimulator sensor_;
  KptLinkContext* link_ = nullptr;
};

// The serial path alone.
class LinkTest : public LinkFixture {
 protected:
  LinkTest() : LinkFixture(Framing::Packets) {}
};

// The USB path alone.
class LinkUsbTest : public LinkFixture {
 protected:
  LinkUsbTest() : LinkFixture(Framing::Envelope) {}
};

// Both paths: the sensor behind the serial transport, or attached by USB and opened by its port
// name through the device list.
class LinkPathTest : public LinkFixture, public ::testing::WithParamInterface<Framing> {
 protected:
  LinkPathTest() : LinkFixture(GetParam()) {}
  void OpenPath() {
    if (GetParam() == Framing::Packets) return Open(115200);
    ASSERT_EQ(KPT_InitCom(&link_, "USB", "com3", 7000), KPT_OK);
    requestsAtOpen_ = sensor_.ReceivedRequests().size();
  }
  size_t requestsAtOpen_ = 1;  // the UART configuration, or the identification
};

TEST_F(LinkTest, SerialOpenConfiguresTheUartAboveThe9600Baud) {
  Open(115200);
  ASSERT_EQ(sensor_.ReceivedRequests().size(), 1u);
  EXPECT_EQ(sensor_.ReceivedRequests()[0],
            (Bytes{0xEE, 0x0D, 0x00, 0x06, 0x0A, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x08, 0x01, 0x00, 0x02, 0x00, 0x00}));
  KPT_CloseCom(&link_);
  Open(9600);
  EXPECT_EQ(sensor_.ReceivedRequests().size(), 1u);  // no UART command at 9600
  uint8_t status = 9;
  int32_t embedded = 9;
  Bytes value;
  ASSERT_EQ(Exchange({1, 2, 3}, &status, &embedded, &value), KPT_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(embedded, 0);
  EXPECT_EQ(value, (Bytes{1, 2, 3}));
}

TEST_P(LinkPathTest, RepliesAndRefusals) {
  struct Case {
    const char* name;
    Bytes scripted;  // empty: the sensor refuses the command
    int result;
    uint8_t status;
    int32_t embedded;
  } const cases[] = {
      {"error frame", {}, KPT_ERR_ERROR_REPLY, 0, 0},
      {"another identifier", MakeIlvFrame(0x21, {0}), KPT_ERR_WRONG_ID, 0, 0},
      {"embedded error", MakeIlvFrame(kEcho, {0x01, 0xFB, 0xFF, 0xFF, 0xFF}), KPT_OK, 1, -5},
      {"status 2 cut before its error", MakeIlvFrame(kEcho, {0x02, 0x01}), ILV_ERR_SIZE, 0, 0},
      {"empty value", MakeIlvFrame(kEcho, {}), ILV_ERR_SIZE, 0, 0},
  };
  OpenPath();
  for (const Case& c : cases) {
    if (c.scripted.empty()) {
      sensor_.RefuseCommand(kEcho);
    } else {
      sensor_.ScriptReply(c.scripted);
    }
    uint8_t status = 0xEE;
    int32_t embedded = 77;
    EXPECT_EQ(Exchange({7}, &status, &embedded), c.result) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(embedded, c.embedded) << c.name;
  }
  EXPECT_EQ(KPT_GetLastEmbeddedError(link_), -5);
}

TEST_P(LinkPathTest, AsynchronousMessagesGoToTheFirstCallbackWhileTheWaitGoesOn) {
  OpenPath();
  AsyncSeen first, second;
  ASSERT_EQ(KPT_RegisterAsyncILV(link_, 1, OnAsync, &first), KPT_OK);
  ASSERT_EQ(KPT_RegisterAsyncILV(link_, 2, OnAsync, &second), KPT_OK);
  sensor_.SendBeforeReply(MakeIlvFrame(ILV_ID_ASYNC, {0x00, 0x02, 0x02, 0x00, 0xAA, 0xBB}));
  sensor_.SendBeforeReply(MakeIlvFrame(ILV_ID_ASYNC, {0x00, 0x02, 0x09, 0x00, 0xAA}));  // nested past its parent
  uint8_t status = 0;
  int32_t embedded = 0;
  Bytes value;
  ASSERT_EQ(Exchange({4, 5}, &status, &embedded, &value), KPT_OK);
  EXPECT_EQ(value, (Bytes{4, 5}));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.identifier, 0x02);
  EXPECT_EQ(first.value, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(second.calls, 0);
}

// What a callback tried on the link whose exchange runs it.
struct Reentered {
  KptLinkContext* link = nullptr;
  std::vector<int> closes, exchanges;
};

int CloseAndExchangeFromTheCallback(void* argument, uint8_t, uint8_t*, uint32_t) {
  auto* seen = static_cast<Reentered*>(argument);
  KptLinkContext* link = seen->link;
  seen->closes.push_back(KPT_CloseCom(&link));
  const Bytes request = Request({9});
  uint8_t* reply = nullptr;
  uint32_t size = 0;
  seen->exchanges.push_back(KPT_SendReceive(seen->link, kEcho, request.data(), static_cast<uint32_t>(request.size()),
                                            &reply, &size, nullptr, nullptr, nullptr));
  KPT_FrameRelease(seen->link, &reply);
  return 0;
}

TEST_P(LinkPathTest, ACloseOrAnExchangeFromTheCallbackIsRefusedAndTheWaitGoesOn) {
  OpenPath();
  Reentered seen;
  seen.link = link_;
  ASSERT_EQ(KPT_RegisterAsyncILV(link_, 1, CloseAndExchangeFromTheCallback, &seen), KPT_OK);
  sensor_.SendBeforeReply(MakeIlvFrame(ILV_ID_ASYNC, {0x00, 0x02, 0x02, 0x00, 0xAA, 0xBB}));
  const size_t before = sensor_.ReceivedRequests().size();
  uint8_t status = 0;
  int32_t embedded = 0;
  Bytes value;
  ASSERT_EQ(Exchange({4, 5}, &status, &embedded, &value), KPT_OK);
  EXPECT_EQ(value, (Bytes{4, 5}));
  EXPECT_EQ(seen.closes, (std::vector<int>{KPT_ERR_BUSY}));
  EXPECT_EQ(seen.exchanges, (std::vector<int>{KPT_ERR_BUSY}));
  EXPECT_EQ(sensor_.ReceivedRequests().size(), before + 1);  // the refused exchange sent nothing
  // The link stays whole: the next exchange works, the close works.
  ASSERT_EQ(KPT_UnregisterAllAsyncILV(link_), KPT_OK);
  EXPECT_EQ(Exchange({6}, &status, &embedded), KPT_OK);
  EXPECT_EQ(KPT_CloseCom(&link_), KPT_OK);
}

// One reply damaged on the way: on the serial line the sensor sends the packet again; on USB,
// where nothing acknowledges a frame, the link asks again at once for a request that may be
// repeated and waits out its time-out for any other.
TEST_P(LinkPathTest, ADamagedReplyIsAskedForAgainWhenTheRequestMayBeRepeated) {
  const bool usb = GetParam() == Framing::Envelope;
  OpenPath();
  const platform::DeviceClock& clock = qvtesting::ProgramDeviceClock();
  {
    SCOPED_TRACE("descriptors: repeated");
    const size_t before = sensor_.ReceivedRequests().size();
    sensor_.CorruptOutgoingPackets(1);
    uint8_t status = 0xEE;
    char product[32] = {};
    const int64_t start = clock.counter();
    ASSERT_EQ(KPT_GetDescriptor(link_, 0x2F, &status, reinterpret_cast<uint8_t*>(product), sizeof product, nullptr, 0,
                                nullptr, 0),
              KPT_OK);
    // Far within the exchange's 7 s: the damage was noticed, not waited out.
    EXPECT_LT(clock.ticksToMs(clock.counter() - start), 3500);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(product, "Simulated sensor");
    EXPECT_EQ(sensor_.ReceivedRequests().size(), before + (usb ? 2 : 1));
  }
  {
    // A command the link does not know to be harmless (the sensor might apply it twice).
    SCOPED_TRACE("echo: not repeated");
    const size_t before = sensor_.ReceivedRequests().size();
    sensor_.CorruptOutgoingPackets(1);
    uint8_t status = 0;
    int32_t embedded = 0;
    Bytes value;
    const int result = clock_.RunAdvancing(50, [&] { return Exchange({4, 2}, &status, &embedded, &value); });
    if (usb) {
      EXPECT_TRUE(result == KPT_USB_TIMEOUT || result == RS232ERR_TIMEOUT) << result;
    } else {
      EXPECT_EQ(result, KPT_OK);
      EXPECT_EQ(value, (Bytes{4, 2}));
    }
    EXPECT_EQ(sensor_.ReceivedRequests().size(), before + 1);
  }
}

// A verification and an identification whose reply (or first message) came damaged. The serial
// line has the damaged packet sent again, never the request; on USB a capture that asks for no
// messages is asked for again at once (its reply was the only frame it sends), and one that asks
// for messages is not: the damaged frame was the first message, and the reply still comes.
TEST_P(LinkPathTest, ADamagedVerificationOrIdentificationReplyIsRecoveredAsOnTheSerialLine) {
  const bool usb = GetParam() == Framing::Envelope;
  OpenPath();
  simulators::FingerSpec finger;
  finger.width = finger.height = simulators::SensorCommands::kImageSide;
  finger.seed = 5;
  const Bytes reference = simulators::SensorCommands::TemplateOf(finger, 0x00);
  finger.impression = 1;
  sensor_.PlaceFingers({finger});
  const KptTemplateRecord records[] = {{static_cast<uint32_t>(reference.size()), reference.data(), 0x02, 0}};
  uint8_t status = 0xEE, added = 0xEE;
  uint32_t stored = 0;
  ASSERT_EQ(KPT_BioDB_CreateDb(link_, 0, 10, 1, 0, 0, nullptr, &status), KPT_OK);
  ASSERT_EQ(status, 0);
  uint8_t name[] = {'U', '5'};
  const IlvBuffer userId{sizeof name, name};
  ASSERT_EQ(
      KPT_BioDbAddBaseRecord_WithNoCheckOption(link_, 0, 1, records, &userId, 0, nullptr, &stored, &status, &added, 0),
      KPT_OK);
  ASSERT_EQ(status, 0);
  AsyncSeen seen;
  ASSERT_EQ(KPT_RegisterAsyncILV(link_, 0x71, OnAsync, &seen), KPT_OK);

  constexpr uint16_t kSeconds = 10;  // a reply wait of 17 s (verification) or 27 s (identification)
  struct Case {
    const char* name;
    bool identify;
    uint32_t callbacks;
  } const cases[] = {
      {"verification", false, 0},
      {"verification with messages", false, 1 | 2},
      {"identification", true, 0},
      {"identification with messages", true, 1 | 2},
  };
  const platform::DeviceClock& clock = qvtesting::ProgramDeviceClock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&] {
      uint8_t result = 0;
      status = 0xEE;
      if (!c.identify) {
        EXPECT_EQ(KPT_Bio_Verify(link_, kSeconds, 0, 1, records, c.callbacks, &result, nullptr, &status), KPT_OK);
        return std::pair<uint8_t, uint32_t>(result, 0);
      }
      uint8_t userBytes[16] = {}, fieldBytes[16] = {};
      IlvBuffer user{sizeof userBytes, userBytes}, field{sizeof fieldBytes, fieldBytes};
      uint32_t record = 0, fieldCount = 1;
      EXPECT_EQ(KPT_Bio_Identify(link_, 0, kSeconds, 0, c.callbacks, &result, &record, &user, &fieldCount, &field,
                                 nullptr, &status),
                0);
      return std::pair<uint8_t, uint32_t>(result, record);
    };
    const auto undamaged = run();
    EXPECT_EQ(undamaged.first, 1) << "the finger matches its reference";
    const size_t before = sensor_.ReceivedRequests().size();
    const int messagesBefore = seen.calls.load();
    sensor_.CorruptOutgoingPackets(1);
    const int64_t start = clock.counter();
    EXPECT_EQ(run(), undamaged);
    EXPECT_EQ(status, 0);
    // Far within the reply wait: the damage was mended, not waited out.
    EXPECT_LT(clock.ticksToMs(clock.counter() - start), 8000);
    EXPECT_EQ(sensor_.ReceivedRequests().size() - before, usb && c.callbacks == 0 ? 2u : 1u);
    if (c.callbacks != 0) {
      EXPECT_GT(seen.calls.load(), messagesBefore);
    }
  }
}

// Which captures the USB link asks for again: one that saves its record is not (the sensor may
// have saved it), nor one that asks for messages (the damaged frame may have been one of them:
// the reply then still comes).
TEST_F(LinkUsbTest, ADamagedEnrolmentReplyIsAskedForAgainOnlyWhenNothingIsSavedOrSentBeforeIt) {
  struct Case {
    const char* name;
    uint8_t save;
    uint32_t callbacks;
    bool succeeds;
    size_t requests;  // enrolments sent, and a cancel after a failure
  } const cases[] = {
      {"capture alone: asked again", 0, 0, true, 2},
      {"saving its record: waited out", 1, 0, false, 2},
      {"with messages: the reply still comes", 0, 1 | 4, true, 1},
  };
  ASSERT_EQ(KPT_InitCom(&link_, "USB", "com3", 7000), KPT_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = sensor_.ReceivedRequests().size();
    sensor_.CorruptOutgoingPackets(1);
    uint8_t result = 0, status = 0xEE;
    uint32_t record = 0;
    const auto enrol = [&] {
      return KPT_Bio_Enroll(link_, 0, 1, 1, 1, c.save, 0, 0, nullptr, c.callbacks, nullptr, nullptr, &result, &record,
                            &status);
    };
    // Only a case that expects the time-out moves the clock on: the others keep real time's margins,
    // which a busy machine does not use up as it does a clock moved on beside them.
    const int code = c.succeeds ? enrol() : clock_.RunAdvancing(50, enrol);
    if (c.succeeds) {
      EXPECT_EQ(code, KPT_OK);
      EXPECT_EQ(status, 0);
    } else {
      EXPECT_TRUE(code == KPT_USB_TIMEOUT || code == RS232ERR_TIMEOUT) << code;
    }
    // The cancel is only sent: the sensor may take it in after the call has returned.
    WaitForRequests(before + c.requests);
    EXPECT_EQ(sensor_.ReceivedRequests().size() - before, c.requests);
  }
}

TEST_F(LinkTest, AsyncTableIsBoundedAndEditedInOrder) {
  Open(9600);
  AsyncSeen seen;
  for (int i = 0; i < KPT_ASYNC_ENTRIES; ++i) ASSERT_EQ(KPT_RegisterAsyncILV(link_, i % 2, OnAsync, &seen), KPT_OK);
  EXPECT_EQ(KPT_RegisterAsyncILV(link_, 99, OnAsync, &seen), KPT_ERR_ASYNC_FULL);
  EXPECT_EQ(KPT_UnregisterAsyncILV(link_, 0), KPT_OK);
  EXPECT_EQ(KPT_RegisterAsyncILV(link_, 99, OnAsync, &seen), KPT_OK);
  EXPECT_EQ(KPT_UnregisterAsyncILV(link_, 1234), KPT_OK);
  EXPECT_EQ(KPT_UnregisterAllAsyncILV(link_), KPT_OK);
  const Bytes async = MakeIlvFrame(ILV_ID_ASYNC, {0x00, 0x02, 0x00, 0x00});
  EXPECT_EQ(KPT_RunAsyncILV(link_, ILV_ID_ASYNC, async.data(), static_cast<uint32_t>(async.size())), KPT_OK);
  EXPECT_EQ(KPT_RunAsyncILV(link_, 0x21, async.data(), static_cast<uint32_t>(async.size())), KPT_NOT_ASYNC);
  EXPECT_EQ(seen.calls, 0);
}

TEST_P(LinkPathTest, SecondExchangeIsBusyAndCloseEndsAWait) {
  OpenPath();
  sensor_.SetReplyDelay(std::chrono::milliseconds(60000));
  std::atomic<int> waiting{1};
  std::thread first([&] {
    uint8_t status = 0;
    int32_t embedded = 0;
    waiting = Exchange({1}, &status, &embedded);
  });
  WaitForRequests(requestsAtOpen_ + 1);
  uint8_t status = 0;
  int32_t embedded = 0;
  EXPECT_EQ(Exchange({2}, &status, &embedded), KPT_ERR_BUSY);
  // The close waits a while for the exchange, on the clock the test moves.
  EXPECT_EQ(clock_.RunAdvancing(10, [&] { return KPT_CloseCom(&link_); }), KPT_OK);
  first.join();
  EXPECT_EQ(waiting, KPT_ERR_CLOSING);
  EXPECT_EQ(link_, nullptr);
}

TEST_F(LinkTest, ArgumentsAndSilentSensor) {
  KptLinkContext* none = nullptr;
  EXPECT_EQ(KPT_ComOpen(&none, KPT_NegociateBaudRate, nullptr, TLRS232_ReceiveEx, TLRS232_ReceiveFreeEx, TLRS232_Close,
                        "COM5", 9600, "RS232"),
            KPT_ERR_NO_OPERATIONS);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(KPT_InitCom(&none, "RS232", "\\\\.\\COM6", 9600), RS232ERR_OPEN);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(KPT_CloseCom(&none), KPT_ERR_NULL);
  EXPECT_EQ(KPT_GetLastEmbeddedError(nullptr), KPT_ERR_NULL);
  Open(9600);
  // The time-outs of the link and of the serial transport, inside their libraries, run out as the
  // test moves the clock: ten minutes pass in a few steps.
  uint8_t byte = 0;
  int64_t moved = 0;
  EXPECT_EQ(clock_.RunAdvancing(
                60000, [&] { return KPT_RS232_Read(link_, &byte, 1, 600000); }, &moved),
            RS232ERR_TIMEOUT);
  EXPECT_GE(moved, 600000);
  EXPECT_EQ(KPT_RS232_GetConfig(link_), TLRS232_OK);
  sensor_.SetSilent(true);
  uint8_t status = 0;
  int32_t embedded = 0;
  EXPECT_EQ(clock_.RunAdvancing(50, [&] { return Exchange({3}, &status, &embedded); }), RS232ERR_TIMEOUT);
}

TEST_F(LinkUsbTest, OpenByNameAndRefusals) {
  // Opened by the sensor's own name, without the device list.
  ASSERT_EQ(KPT_InitCom(&link_, "USB", "LINK0001", 7000), KPT_OK);
  uint8_t status = 0;
  int32_t embedded = 0;
  EXPECT_EQ(Exchange({1}, &status, &embedded), KPT_OK);
  EXPECT_EQ(KPT_RS232_GetConfig(link_), KPT_ERR_USB_LINK);
  EXPECT_EQ(KPT_TLRS232_Close(link_), KPT_ERR_NOT_OPEN);
  EXPECT_EQ(KPT_Usb_Lock(link_, 10), KPT_OK);
  EXPECT_EQ(KPT_Usb_UnLock(link_), KPT_OK);
  EXPECT_EQ(KPT_CloseCom(&link_), KPT_OK);
  KptLinkContext* none = nullptr;
  for (const char* name : {"COM4", "NOBODY"}) {
    EXPECT_NE(KPT_InitCom(&none, "USB", name, 7000), KPT_OK) << name;
    EXPECT_EQ(none, nullptr) << name;
  }
  EXPECT_EQ(KPT_InitCom(&none, "USB", "COM4", 7000), KPT_ERR_USB_OPEN);
  EXPECT_EQ(KPT_Usb_Lock(nullptr, 10), KPT_ERR_NULL);
  EXPECT_EQ(KPT_WaitForReboot(nullptr, 10, nullptr, 0, 10), KPT_ERR_NULL);
  char* text = nullptr;
  uint32_t length = 7;
  EXPECT_EQ(KPT_Usb_ServerInfos(0, 0, &text, &length), KPT_OK);
  EXPECT_STREQ(text, "SERVER NOT RUNNING");
  EXPECT_EQ(KPT_Usb_ServerInfosRelease(&text), KPT_OK);
}

TEST_F(LinkUsbTest, AUsbServerThatRunsCarriesTheFrames) {
  qvtesting::UsbServerProcess server(TLUSB_SERVER, {"-S", "48"});
  ASSERT_TRUE(server.Ready());
  ASSERT_EQ(KPT_InitCom(&link_, "USB", "LINK0001", 7000), KPT_OK);
  EXPECT_TRUE(server.WaitFor("open LINK0001"));
  uint8_t status = 0;
  int32_t embedded = 0;
  Bytes value;
  EXPECT_EQ(Exchange(Bytes(100, 0x5A), &status, &embedded, &value), KPT_OK);
  EXPECT_EQ(value, Bytes(100, 0x5A));
  char* text = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(KPT_Usb_ServerInfos(0, 0, &text, &length), KPT_OK);
  EXPECT_STREQ(text, "1. 5. 0. 0");
  EXPECT_EQ(KPT_Usb_ServerInfosRelease(&text), KPT_OK);
  EXPECT_EQ(KPT_CloseCom(&link_), KPT_OK);
}

// A lost USB server: the exchange that meets the loss fails, the next ones say the server does not
// run, and once a server runs again the same link reopens its sensor through it.
TEST_F(LinkUsbTest, TheServerPathRecoversOnceAServerRunsAgain) {
  auto server = std::make_unique<qvtesting::UsbServerProcess>(TLUSB_SERVER, std::vector<std::string>{"-S", "48"});
  ASSERT_TRUE(server->Ready());
  ASSERT_EQ(KPT_InitCom(&link_, "USB", "LINK0001", 7000), KPT_OK);
  ASSERT_TRUE(server->WaitFor("open LINK0001"));
  uint8_t status = 0;
  int32_t embedded = 0;
  EXPECT_EQ(Exchange({1}, &status, &embedded), KPT_OK);
  server->End(SIGKILL);
  server.reset();
  EXPECT_NE(Exchange({2}, &status, &embedded), KPT_OK);
  EXPECT_EQ(Exchange({3}, &status, &embedded), TLUSB_SERVER_NOT_RUNNING);
  server = std::make_unique<qvtesting::UsbServerProcess>(TLUSB_SERVER, std::vector<std::string>{"-S", "48"});
  ASSERT_TRUE(server->Ready());
  Bytes value;
  EXPECT_EQ(Exchange({4}, &status, &embedded, &value), KPT_OK);
  EXPECT_EQ(value, Bytes{4});
  EXPECT_TRUE(server->WaitFor("open LINK0001"));
  EXPECT_EQ(KPT_CloseCom(&link_), KPT_OK);
}

TEST_F(LinkTest, RawSerialTransportOnALink) {
  ASSERT_EQ(KPT_ComOpen(&link_, KPT_NegociateBaudRate, TLRS232_SendEx, TLRS232_ReceiveEx, TLRS232_ReceiveFreeEx,
                        TLRS232_Close, "\\\\.\\COM5", 9600, "RS232"),
            KPT_OK);
  EXPECT_EQ(KPT_TLRS232_SetBaudRate(link_, 115200), TLRS232_OK);
  const Bytes request = Request({8});
  ASSERT_EQ(KPT_TLRS232_Send(link_, request.data(), static_cast<uint32_t>(request.size())), TLRS232_OK);
  uint8_t reply[64];
  uint32_t size = 0;
  ASSERT_EQ(KPT_TLRS232_Receive(link_, reply, sizeof reply, &size, 7000), TLRS232_OK);
  EXPECT_EQ(Bytes(reply, reply + size), MakeIlvFrame(kEcho, {0, 8}));
  EXPECT_EQ(KPT_TLRS232_Close(link_), TLRS232_OK);
  EXPECT_EQ(KPT_TLRS232_Initialize(link_, "\\\\.\\COM5", 115200), TLRS232_OK);
  EXPECT_EQ(KPT_TLRS232_Close(nullptr), KPT_ERR_NULL);
}

INSTANTIATE_TEST_SUITE_P(Paths, LinkPathTest, ::testing::Values(Framing::Packets, Framing::Envelope),
                         [](const auto& info) { return info.param == Framing::Packets ? "Serial" : "Usb"; });

}  // namespace
