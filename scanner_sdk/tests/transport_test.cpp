// The transport on the simulator bus: enumeration, paths, the pipe pair and the transfer codes,
// every failure produced by its real cause on the simulated scanner.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "scanner_sdk/tests/SimulatedScanner.h"

namespace wx_sdk {
namespace {

using scannertest::SimulatedScanner;
using simulators::SlapScannerFault;

TEST(ScannerTransportEnumeration, EmptyFolderHasNoScanners) {
  qvtesting::TempFolder folder;
  platform::ManualDeviceClock clock;
  ScannerTransport transport(std::make_unique<SocketScannerBus>(folder.Path(), clock));
  int32_t count = -1;
  EXPECT_EQ(transport.countDevices(kUsbInterface, count), kOk);
  EXPECT_EQ(count, 0);
  char path[kDevicePathSize];
  EXPECT_EQ(transport.getDevicePath(kUsbInterface, 0, path, sizeof path), kNoSuchDevice);
}

TEST(ScannerTransportEnumeration, MissingFolderCannotBeListed) {
  platform::ManualDeviceClock clock;
  ScannerTransport transport(std::make_unique<SocketScannerBus>("/nonexistent/qv-scanners", clock));
  int32_t count = 7;
  EXPECT_EQ(transport.countDevices(kUsbInterface, count), kNoDeviceList);
  EXPECT_EQ(count, 7);
  char path[kDevicePathSize];
  EXPECT_EQ(transport.getDevicePath(kUsbInterface, 0, path, sizeof path), kNoDeviceList);
}

// The settings file names the bus; the environment variable wins over it.
TEST(ScannerTransportEnumeration, TheSettingsChooseTheBus) {
  SimulatedScanner scanner(0);
  std::string ini = scanner.folder.File("WX_SDK.ini");
  {
    std::ofstream settings(ini);
    settings << "[USB]\nScannerBus=sim:" << scanner.folder.Path() << "\n";
  }
  ::unsetenv("WX_SCANNER_BUS");
  int32_t count = -1;
  EXPECT_EQ(ScannerTransport(makeScannerBus(ini, scanner.clock)).countDevices(kUsbInterface, count), kOk);
  EXPECT_EQ(count, 1);
  qvtesting::TempFolder empty;
  ::setenv("WX_SCANNER_BUS", ("sim:" + empty.Path()).c_str(), 1);
  EXPECT_EQ(ScannerTransport(makeScannerBus(ini, scanner.clock)).countDevices(kUsbInterface, count), kOk);
  EXPECT_EQ(count, 0);
  ::unsetenv("WX_SCANNER_BUS");
}

TEST(ScannerTransportEnumeration, OnlyTheUsbInterfaceTypeIsKnown) {
  SimulatedScanner scanner(0);
  int32_t count = 7;
  EXPECT_EQ(scanner.transport.countDevices(1, count), kBadInterfaceType);
  EXPECT_EQ(count, 7);
  char path[kDevicePathSize] = "untouched";
  EXPECT_EQ(scanner.transport.getDevicePath(1, 0, path, sizeof path), kBadInterfaceType);
  EXPECT_STREQ(path, "untouched");
}

TEST(ScannerTransportEnumeration, ScannersAreCountedAndNamedWithTheirProductMarker) {
  SimulatedScanner scanner(50);
  simulators::SlapScannerSimulator second(scanner.folder.Path(), 0, 1002, scanner.clock);
  ASSERT_TRUE(second.start());
  int32_t count = 0;
  EXPECT_EQ(scanner.transport.countDevices(kUsbInterface, count), kOk);
  EXPECT_EQ(count, 2);
  char path[kDevicePathSize];
  ASSERT_EQ(scanner.transport.getDevicePath(kUsbInterface, 0, path, sizeof path), kOk);
  EXPECT_EQ(std::string(path), scanner.simulator.socketPath());
  EXPECT_NE(std::string(path).find("_1027"), std::string::npos);
  ASSERT_EQ(scanner.transport.getDevicePath(kUsbInterface, 1, path, sizeof path), kOk);
  EXPECT_NE(std::string(path).find("_1010"), std::string::npos);
  EXPECT_EQ(scanner.transport.getDevicePath(kUsbInterface, 2, path, sizeof path), kNoSuchDevice);
  EXPECT_EQ(scanner.transport.getDevicePath(kUsbInterface, -1, path, sizeof path), kNoSuchDevice);
}

TEST(ScannerTransportEnumeration, APathLongerThanTheBufferIsNotCutAndNothingSpills) {
  SimulatedScanner scanner(0);
  std::size_t needed = scanner.simulator.socketPath().size() + 1;
  std::vector<char> buffer(needed + 8, '#');
  EXPECT_EQ(scanner.transport.getDevicePath(kUsbInterface, 0, buffer.data(), needed - 1), kNoDevicePath);
  EXPECT_EQ(buffer[0], '\0');
  for (std::size_t i = 1; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << i;
  EXPECT_EQ(scanner.transport.getDevicePath(kUsbInterface, 0, buffer.data(), needed), kOk);
  EXPECT_EQ(buffer[needed], '#');
}

// The read pipe is "\PIPE_0x00" except on the type-50 scanner, whose product number is 1027.
TEST(ScannerTransportPipes, TheType50PipesAreSwapped) {
  for (uint32_t type : {0u, 50u}) {
    SimulatedScanner scanner(type);
    uint8_t bytes[4];
    scanner.simulator.injectFault({SlapScannerFault::Failure, true, 0, 0});
    EXPECT_EQ(ScannerTransport::usbRead(*scanner.device.pipeA, bytes, sizeof bytes, 100), kReadFailed);
    std::vector<simulators::SlapScannerTransfer> seen = scanner.simulator.transcript();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].pipe, type == 50 ? 1 : 0) << type;
    EXPECT_TRUE(seen[0].toHost);
  }
}

TEST(ScannerTransportPipes, AMissingScannerGivesTheOpenCode) {
  qvtesting::TempFolder folder;
  platform::ManualDeviceClock clock;
  ScannerTransport transport(std::make_unique<SocketScannerBus>(folder.Path(), clock));
  ScannerPipe readPipe, writePipe;
  EXPECT_EQ(transport.openPipes(folder.File("velloq-1_1010.sock"), readPipe, writePipe), kPipeOpenFailed);
  EXPECT_FALSE(readPipe);
}

struct TransferCase {
  const char* name;
  bool read;
  SlapScannerFault::Kind fault;
  int32_t expected;
  int readResets;  // resets of each pipe afterwards
  int writeResets;
};

// Each fault on its own transfer; the code and whether the read pipe was reset.
TEST(ScannerTransportTransfers, FaultsGiveTheirCodes) {
  const TransferCase cases[] = {
      {"short write", false, SlapScannerFault::ShortTransfer, kWriteTimeout, 0, 1},
      {"failed write", false, SlapScannerFault::Failure, kWriteFailed, 0, 1},
      {"stalled write", false, SlapScannerFault::Stall, kWriteTimeout, 0, 1},
      {"short read", true, SlapScannerFault::ShortTransfer, kReadTimeout, 1, 0},
      {"failed read", true, SlapScannerFault::Failure, kReadFailed, 1, 0},
      {"stalled read", true, SlapScannerFault::Stall, kReadTimeout, 1, 0},
      {"late read", true, SlapScannerFault::Delay, kReadTimeout, 1, 0},
  };
  for (const TransferCase& test : cases) {
    SCOPED_TRACE(test.name);
    SimulatedScanner scanner(0);
    // A key query leaves 16 bytes for the read pipe.
    uint8_t command[32] = {14};
    uint8_t reply[16];
    if (test.read) {
      ASSERT_EQ(ScannerTransport::usbWrite(*scanner.device.pipeB, command, sizeof command, 1000), kOk);
      // A late answer due long after the time-out: the read is given up (and dropped) first.
      scanner.simulator.injectFault({test.fault, true, 0, test.fault == SlapScannerFault::Delay ? 60'000u : 4u});
      int32_t result =
          scanner.runAdvancing(100, [&] { return ScannerTransport::usbRead(*scanner.device.pipeA, reply, 16, 1000); });
      EXPECT_EQ(result, test.expected);
    } else {
      scanner.simulator.injectFault({test.fault, false, 0, 4});
      int32_t result = scanner.runAdvancing(
          100, [&] { return ScannerTransport::usbWrite(*scanner.device.pipeB, command, sizeof command, 1000); });
      EXPECT_EQ(result, test.expected);
    }
    EXPECT_EQ(scanner.simulator.pipeResets(0), test.readResets);
    EXPECT_EQ(scanner.simulator.pipeResets(1), test.writeResets);
  }
}

// After a stall and its reset the pipe works again, and a transfer the device answers late does
// not confuse the next one.
TEST(ScannerTransportTransfers, ThePipeRecoversAfterAStallAndALateAnswer) {
  SimulatedScanner scanner(0);
  uint8_t command[32] = {14};
  uint8_t reply[16];
  scanner.simulator.withModel([](simulators::SlapScannerModel& model) { model.setKeys(0x21); });
  scanner.simulator.injectFault({SlapScannerFault::Stall, true, 0, 0});
  ASSERT_EQ(ScannerTransport::usbWrite(*scanner.device.pipeB, command, sizeof command, 1000), kOk);
  EXPECT_EQ(
      scanner.runAdvancing(100, [&] { return ScannerTransport::usbRead(*scanner.device.pipeA, reply, 16, 1000); }),
      kReadTimeout);
  ASSERT_EQ(ScannerTransport::usbWrite(*scanner.device.pipeB, command, sizeof command, 1000), kOk);
  ASSERT_EQ(ScannerTransport::usbRead(*scanner.device.pipeA, reply, 16, 1000), kOk);
  EXPECT_EQ(reply[0], 0x21);
}

// A stalled write pipe is reset, so the next command goes through and is answered.
TEST(ScannerTransportTransfers, TheNextCommandWorksAfterAStalledWrite) {
  SimulatedScanner scanner(0);
  uint8_t command[32] = {14};
  uint8_t reply[16];
  scanner.simulator.withModel([](simulators::SlapScannerModel& model) { model.setKeys(0x21); });
  scanner.simulator.injectFault({SlapScannerFault::Stall, false, 0, 0});
  EXPECT_EQ(scanner.runAdvancing(
                100, [&] { return ScannerTransport::usbWrite(*scanner.device.pipeB, command, sizeof command, 1000); }),
            kWriteTimeout);
  // Still halted, the pipe would let these time out rather than hang the test.
  ASSERT_EQ(scanner.runAdvancing(
                100, [&] { return ScannerTransport::usbWrite(*scanner.device.pipeB, command, sizeof command, 1000); }),
            kOk);
  ASSERT_EQ(
      scanner.runAdvancing(100, [&] { return ScannerTransport::usbRead(*scanner.device.pipeA, reply, 16, 1000); }),
      kOk);
  EXPECT_EQ(reply[0], 0x21);
}

// The time-out is the clock's: a stalled read is still waiting just before it and ends after it.
TEST(ScannerTransportTransfers, TheTimeOutRunsOnTheDeviceClock) {
  SimulatedScanner scanner(0);
  uint8_t reply[16];
  scanner.simulator.injectFault({SlapScannerFault::Stall, true, 0, 0});
  auto running = std::async(std::launch::async,
                            [&] { return ScannerTransport::usbRead(*scanner.device.pipeA, reply, 16, 10'000); });
  scanner.simulator.awaitReads(1);
  scanner.clock.advanceMs(9'990);
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  scanner.clock.advanceMs(20);
  EXPECT_EQ(running.get(), kReadTimeout);
}

}  // namespace
}  // namespace wx_sdk
