#pragma once
// A simulated scanner in a temporary folder, reached through the simulator bus, with a device
// record whose pipes are open: the real channel end to end, on a clock the test moves.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "platform/DeviceClock.h"
#include "scanner_sdk/ScanDevice.h"
#include "scanner_sdk/ScannerTransport.h"
#include "scanner_sdk/SocketScannerBus.h"
#include "simulators/SlapScannerSimulator.h"
#include "testing/HangGuard.h"
#include "testing/TempFolder.h"

namespace wx_sdk::scannertest {

class SimulatedScanner {
 public:
  explicit SimulatedScanner(uint32_t type, uint32_t serial = 1001)
      : simulator(folder.Path(), type, serial, clock),
        transport(std::make_unique<SocketScannerBus>(folder.Path(), clock)),
        device(type, clock) {
    EXPECT_TRUE(simulator.start());
    EXPECT_EQ(transport.openPipes(simulator.socketPath(), device.pipeA, device.pipeB), kOk);
  }

  // Runs `operation` on a thread of its own and moves the clock on in `stepMs` steps until it has
  // finished, so that time-outs expire without real waiting.
  template <class Operation>
  auto runAdvancing(int64_t stepMs, Operation operation) {
    auto running = std::async(std::launch::async, operation);
    qvtesting::AwaitOrEnd(
        "the operation on the advancing clock",
        [&] { return running.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready; },
        [&] { clock.advanceMs(stepMs); });
    return running.get();
  }

  // The written transfers of the transcript (the bytes the host sent), in order.
  std::vector<simulators::SlapScannerTransfer> writes() const {
    std::vector<simulators::SlapScannerTransfer> found;
    for (const auto& transfer : simulator.transcript()) {
      if (!transfer.toHost) found.push_back(transfer);
    }
    return found;
  }
  // The opcodes of the 32-byte commands the host sent.
  std::vector<uint32_t> commandOpcodes() const {
    std::vector<uint32_t> opcodes;
    for (const auto& transfer : writes()) {
      if (transfer.length >= 8 && transfer.bytes.size() >= 4) {
        opcodes.push_back(transfer.bytes[0] | transfer.bytes[1] << 8 | transfer.bytes[2] << 16 |
                          static_cast<uint32_t>(transfer.bytes[3]) << 24);
      }
    }
    return opcodes;
  }

  qvtesting::TempFolder folder;
  platform::ManualDeviceClock clock;
  simulators::SlapScannerSimulator simulator;
  ScannerTransport transport;
  ScanDevice device;
};

}  // namespace wx_sdk::scannertest
