// The console of the program slap_scanner_sim, line by line against a simulated scanner, with each
// line's effect seen as the SDK's commands see it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scanner_sdk/ScannerCommands.h"
#include "scanner_sdk/tests/SimulatedScanner.h"
#include "simulators/SlapScannerConsole.h"

namespace wx_sdk {
namespace {

using scannertest::SimulatedScanner;

// The darkest pixel of the frame that `reader` reads now.
int Darkest(SimulatedScanner& scanner,
            int32_t (*reader)(ScanDevice&, std::span<uint8_t>, int32_t&, int32_t&) = readPreviewFrame) {
  std::vector<uint8_t> frame(8 << 20);
  int32_t width = 0, height = 0;
  EXPECT_EQ(reader(scanner.device, frame, width, height), kOk);
  frame.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  return frame.empty() ? 255 : *std::min_element(frame.begin(), frame.end());
}

// A key query: a command out and its reply back.
int32_t KeyQuery(SimulatedScanner& scanner) {
  uint32_t bits = 0;
  return readKeyStatus(scanner.device, bits);
}

uint32_t Keys(SimulatedScanner& scanner) {
  uint32_t bits = 0xFFFFFFFF;
  EXPECT_EQ(readKeyStatus(scanner.device, bits), kOk);
  return bits;
}

TEST(SlapScannerConsole, EachLineAndWhatTheScannerThenDoes) {
  SimulatedScanner scanner(0);
  simulators::ConsoleState state;
  struct Case {
    const char* line;
    const char* answer;
    std::function<void()> check;  // what the SDK sees afterwards
  };
  const Case cases[] = {
      {"slap thumbs", "placed", [&] { EXPECT_LT(Darkest(scanner), 150); }},
      {"lift", "lifted", [&] { EXPECT_EQ(Darkest(scanner), 235); }},
      {"dirt", "placed", [&] { EXPECT_EQ(Darkest(scanner), 235 - 62); }},
      {"grid", "placed", [&] { EXPECT_NEAR(Darkest(scanner), simulators::kGridInk, 2); }},
      {"press", "refused: press", nullptr},  // no finger lies there
      {"finger 7 2", "placed", [&] { EXPECT_LT(Darkest(scanner), 200); }},
      {"press", "pressed", [&] { EXPECT_LT(Darkest(scanner), 200); }},
      {"roll 100 900 5", "rolling", [&] { EXPECT_LT(Darkest(scanner, readRollFrame), 200); }},
      {"lift", "lifted", [&] { EXPECT_EQ(Darkest(scanner, readRollFrame), 235); }},
      {"keys 33", "keys", [&] { EXPECT_EQ(Keys(scanner), 33u); }},
      {"tap 64", "keys", [&] { EXPECT_EQ(Keys(scanner), 97u); }},
      {"keys 0", "keys", [&] { EXPECT_EQ(Keys(scanner), 0u); }},
      {"fail write", "armed",
       [&] { EXPECT_EQ(scanner.runAdvancing(100, [&] { return KeyQuery(scanner); }), kWriteFailed); }},
      {"stall read", "armed",
       [&] { EXPECT_EQ(scanner.runAdvancing(100, [&] { return KeyQuery(scanner); }), kReadTimeout); }},
      {"short read 4", "armed",
       [&] { EXPECT_EQ(scanner.runAdvancing(100, [&] { return KeyQuery(scanner); }), kReadTimeout); }},
      {"delay read 500", "armed", [&] { EXPECT_EQ(scanner.runAdvancing(20, [&] { return KeyQuery(scanner); }), kOk); }},
      {"unplug", "unplugged", [&] { EXPECT_EQ(KeyQuery(scanner), kDeviceGone); }},
      {"plug", "plugged",
       [&] {
         ASSERT_EQ(
             scanner.transport.openPipes(scanner.simulator.socketPath(), scanner.device.pipeA, scanner.device.pipeB),
             kOk);
         EXPECT_EQ(KeyQuery(scanner), kOk);
       }},
      {"fake", "fake", nullptr},
      {"live", "live", nullptr},
      {"slap middle", "refused: slap middle", nullptr},
      {"keys -1", "refused: keys -1", nullptr},
      {"stall sideways", "refused: stall sideways", nullptr},
      {"delay read", "refused: delay read", nullptr},
      {"roll 5", "refused: roll 5", nullptr},
      {"lift now", "refused: lift now", nullptr},
      {"", "refused: ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(simulators::RunConsoleLine(scanner.simulator, state, c.line), c.answer);
    if (c.check) c.check();
  }
}

// The sensor line tells whether the SDK has the sensor on and how often it switched it on.
TEST(SlapScannerConsole, TheSensorLineCountsEachSwitchingOn) {
  SimulatedScanner scanner(50);
  simulators::ConsoleState state;
  EXPECT_EQ(simulators::RunConsoleLine(scanner.simulator, state, "sensor"), "sensor off 0");
  // A switching on of a sensor that is on already starts nothing.
  for (auto [on, answer] : {std::pair{true, "sensor on 1"}, std::pair{true, "sensor on 1"},
                            std::pair{false, "sensor off 1"}, std::pair{true, "sensor on 2"}}) {
    SCOPED_TRACE(answer);
    ASSERT_EQ(setSensor(scanner.device, on), kOk);
    EXPECT_EQ(simulators::RunConsoleLine(scanner.simulator, state, "sensor"), answer);
  }
  EXPECT_EQ(simulators::RunConsoleLine(scanner.simulator, state, "sensor now"), "refused: sensor now");
}

// A live finger raises the type-50 status words as it arrives; a fake one leaves them as the empty
// platen gives them.
TEST(SlapScannerConsole, LiveAndFakeFingersGiveTheirStatusWords) {
  SimulatedScanner scanner(50);
  simulators::ConsoleState state;
  const std::array<uint16_t, 5> resting{1000, 1000, 1000, 1000, 1000}, live{1000, 1300, 1300, 1300, 1000};
  for (auto [line, words] :
       {std::pair{"finger 3", live}, std::pair{"lift", resting}, std::pair{"fake", resting},
        std::pair{"finger 3", resting}, std::pair{"live", resting}, std::pair{"slap right", live}}) {
    SCOPED_TRACE(line);
    simulators::RunConsoleLine(scanner.simulator, state, line);
    Darkest(scanner);
    EXPECT_EQ(scanner.device.frameStatus, words);
  }
}

}  // namespace
}  // namespace wx_sdk
