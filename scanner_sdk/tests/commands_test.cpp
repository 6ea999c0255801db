// The command set against the simulated scanner: what goes on the wire and what the scanner
// then holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "scanner_sdk/ScannerCommands.h"
#include "scanner_sdk/ScannerProtocol.h"
#include "scanner_sdk/tests/SimulatedScanner.h"
#include "scanner_sdk/tests/WavImages.h"

namespace wx_sdk {
namespace {

using scannertest::SimulatedScanner;
using simulators::PlatenScene;
using simulators::SlapScannerFault;
using simulators::SlapScannerModel;

uint32_t wordOf(const std::vector<uint8_t>& bytes, std::size_t word) {
  std::size_t at = 4 * word;
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

std::vector<uint8_t> firmwareImage(std::size_t size) {
  std::vector<uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
  image[0] = kFirmware50Mark;
  return image;
}

TEST(ScannerFirmware, A100ByteType50ImageGoesOutInBlocksThenTheClosingCommand) {
  SimulatedScanner scanner(50);
  std::vector<uint8_t> image = firmwareImage(100);
  const std::vector<uint8_t> original = image;
  ASSERT_EQ(writeFirmware(scanner.device, image), kOk);
  EXPECT_EQ(image, original);  // the caller's image is untouched, so a retry can send it again

  auto writes = scanner.writes();
  ASSERT_EQ(writes.size(), 5u);
  const std::size_t offsets[4] = {0, 32, 64, 96}, lengths[4] = {32, 32, 32, 4};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writes[i].length, lengths[i] + 8);
    EXPECT_EQ(wordOf(writes[i].bytes, 0), 9u);
    EXPECT_EQ(wordOf(writes[i].bytes, 1), offsets[i] << 16 | lengths[i]);
    std::vector<uint8_t> expected(original.begin() + offsets[i], original.begin() + offsets[i] + lengths[i]);
    if (i == 0) expected[0] = 0xFF;
    EXPECT_EQ(std::vector<uint8_t>(writes[i].bytes.begin() + 8, writes[i].bytes.end()), expected);
  }
  EXPECT_EQ(writes[4].length, 32u);
  EXPECT_EQ(wordOf(writes[4].bytes, 0), 9u);
  EXPECT_EQ(wordOf(writes[4].bytes, 1), 1u);
  EXPECT_EQ(wordOf(writes[4].bytes, 2), 0xC2u);
  scanner.simulator.withModel([&](SlapScannerModel& model) {
    EXPECT_TRUE(model.firmwareClosed());
    EXPECT_EQ(model.firmware(), original);
  });
}

// The third block fails all five attempts: the closing command is never sent.
TEST(ScannerFirmware, AFailingBlockEndsTheUpdateWithItsCode) {
  SimulatedScanner scanner(50);
  scanner.simulator.injectFault({SlapScannerFault::Failure, false, 2, 0});
  for (int i = 0; i < 4; ++i) scanner.simulator.injectFault({SlapScannerFault::Failure, false, 0, 0});
  EXPECT_EQ(writeFirmware(scanner.device, firmwareImage(100)), kWriteFailed);
  auto writes = scanner.writes();
  ASSERT_EQ(writes.size(), 7u);  // two blocks, then five attempts of the third
  EXPECT_EQ(wordOf(writes.back().bytes, 1), 64u << 16 | 32);
  scanner.simulator.withModel([](SlapScannerModel& model) { EXPECT_FALSE(model.firmwareClosed()); });
}

TEST(ScannerFirmware, Type50ImagesAreCheckedBeforeAnythingIsSent) {
  SimulatedScanner scanner(50);
  std::vector<uint8_t> unmarked = firmwareImage(64);
  unmarked[0] = 0x00;
  EXPECT_EQ(writeFirmware(scanner.device, unmarked), kInvalidParameter);
  EXPECT_EQ(writeFirmware(scanner.device, firmwareImage(kMaxFirmware50Bytes + 1)), kInvalidParameter);
  EXPECT_EQ(writeFirmware(scanner.device, {}), kInvalidParameter);
  EXPECT_TRUE(scanner.simulator.transcript().empty());
}

TEST(ScannerFirmware, OtherTypesSendTheLengthThenTheWholeImage) {
  SimulatedScanner scanner(48);
  std::vector<uint8_t> image(70'000, 0x5A);
  ASSERT_EQ(writeFirmware(scanner.device, image), kOk);
  auto writes = scanner.writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(wordOf(writes[0].bytes, 1), 70'000u);
  EXPECT_EQ(writes[1].length, 65'536u);
  EXPECT_EQ(writes[2].length, 70'000u - 65'536u);
  scanner.simulator.withModel([&](SlapScannerModel& model) { EXPECT_EQ(model.firmware(), image); });
}

TEST(ScannerGains, GainCodes) {
  const std::pair<int32_t, uint32_t> cases[] = {{0, 4160},  {64, 6208},  {400, 7679}, {-5, 4160},
                                                {63, 4223}, {128, 7232}, {319, 7679}};
  for (auto [gain, code] : cases) EXPECT_EQ(gainCode(gain), code) << gain;
}

TEST(ScannerGains, Type32AndType48RegistersReceiveTheGains) {
  {
    SimulatedScanner scanner(32);
    scanner.device.modelData.gain = {0, 64, 400, 100};
    ASSERT_EQ(writeGains32(scanner.device), kOk);
    scanner.simulator.withModel([](SlapScannerModel& model) {
      EXPECT_EQ(model.registerWrites(), (std::vector<std::pair<uint32_t, uint32_t>>{
                                            {12378, 4160}, {12374, 6208}, {12380, 7679}, {12376, 6244}}));
    });
  }
  {
    SimulatedScanner scanner(48);
    scanner.device.modelData.gain = {8, 63, 64, 7};
    ASSERT_EQ(writeGains48(scanner.device), kOk);
    scanner.simulator.withModel([](SlapScannerModel& model) {
      EXPECT_EQ(model.registerWrites(),
                (std::vector<std::pair<uint32_t, uint32_t>>{{45, 8}, {43, 63}, {46, 8}, {44, 8}}));
    });
  }
}

TEST(ScannerRegisters, TheType50SetUpWritesItsListWithTheWindowFromTheModelData) {
  SimulatedScanner scanner(50);
  scanner.device.modelData.geometry50Window = {300, 20, 936, 556};
  scanner.device.modelData.exposurePreview = 0x1234;
  ASSERT_EQ(initRegisters50(scanner.device), kOk);
  scanner.simulator.withModel([](SlapScannerModel& model) {
    const auto& writes = model.registerWrites();
    ASSERT_EQ(writes.size(), 53u);
    EXPECT_EQ(writes[0], std::make_pair(3u, 1u));
    EXPECT_EQ(writes[3], std::make_pair(5u, 4u));
    // x0 = 300, y0 = 20, x1 = 1235, y1 = 579
    const std::pair<uint32_t, uint32_t> window[8] = {{22, 1}, {23, 44},  {24, 0}, {25, 20},
                                                     {26, 4}, {27, 211}, {28, 2}, {29, 67}};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(writes[39 + i], window[i]) << i;
    EXPECT_EQ(writes[48], std::make_pair(41u, 0x12u));
    EXPECT_EQ(writes[49], std::make_pair(42u, 0x34u));
    EXPECT_EQ(writes.back(), std::make_pair(3u, 0u));
  });
}

// The write of (5, 4) fails every attempt, but it is not checked: the list goes on.
TEST(ScannerRegisters, AnUncheckedWriteDoesNotEndTheList) {
  SimulatedScanner scanner(50);
  scanner.simulator.injectFault({SlapScannerFault::Failure, false, 3, 0});
  for (int i = 0; i < 4; ++i) scanner.simulator.injectFault({SlapScannerFault::Failure, false, 0, 0});
  EXPECT_EQ(initRegisters50(scanner.device), kOk);
  scanner.simulator.withModel([](SlapScannerModel& model) { EXPECT_EQ(model.registerWrites().size(), 52u); });
}

TEST(ScannerRegisters, ACheckedWriteEndsTheList) {
  SimulatedScanner scanner(50);
  for (int i = 0; i < 5; ++i) scanner.simulator.injectFault({SlapScannerFault::Failure, false, 0, 0});
  EXPECT_EQ(initRegisters50(scanner.device), kWriteFailed);
  EXPECT_EQ(scanner.writes().size(), 5u);
}

TEST(ScannerFrameStatus, BaselinesFollowTheReadings) {
  platform::ManualDeviceClock clock;
  ScanDevice device(50, clock);
  device.frameStatus = {100, 100, 100, 100, 100};
  trackFrameStatus(device);  // the first frame sets the baselines
  EXPECT_FLOAT_EQ(device.frameBaselines[0], 100.0f);
  EXPECT_FLOAT_EQ(device.exposureStatistics[0], 0.0f);
  device.frameStatus = {140, 60, 110, 90, 130};
  trackFrameStatus(device);
  const float baselines[5] = {100.0f, 64.0f, 101.0f, 99.0f, 103.0f};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(device.frameBaselines[i], baselines[i], 1e-4) << i;
    EXPECT_NEAR(device.exposureStatistics[i], device.frameStatus[i] - baselines[i], 1e-4) << i;
  }
  device.firstFrame = false;  // a capture start
  device.frameStatus = {7, 7, 7, 7, 7};
  trackFrameStatus(device);
  EXPECT_FLOAT_EQ(device.frameBaselines[2], 7.0f);
}

TEST(ScannerFrameStatus, AType50PreviewFrameCarriesItsStatusWords) {
  SimulatedScanner scanner(50);
  scanner.simulator.withModel([](SlapScannerModel& model) {
    model.setFrameStatus({0x1111, 0x2222, 0x3333, 0x4444, 0x5555});
  });
  std::vector<uint8_t> frame(kFrame50Bytes);
  int32_t width = 0, height = 0;
  ASSERT_EQ(readPreviewFrame(scanner.device, frame, width, height), kOk);
  EXPECT_EQ(width, 936);
  EXPECT_EQ(height, 560);
  EXPECT_EQ(scanner.device.frameStatus, (std::array<uint16_t, 5>{0x1111, 0x2222, 0x3333, 0x4444, 0x5555}));
  EXPECT_TRUE(scanner.device.firstFrame);
  float differences[5], model[5];
  scanner.device.modelData.geometry50Third = {1, 2, 3, 4, 5};
  ASSERT_EQ(getFrameStatus(scanner.device, differences, model), kOk);
  EXPECT_FLOAT_EQ(differences[0], 0.0f);
  EXPECT_FLOAT_EQ(model[4], 5.0f);
  EXPECT_EQ(getFrameStatus(scanner.device, nullptr, model), kInvalidParameter);
  std::vector<uint8_t> small(1000);
  EXPECT_EQ(readCaptureFrame(scanner.device, small, width, height), kInvalidParameter);
}

// A window command sets the size of the frames read later with its opcode; the preview window is
// read out at half size.
TEST(ScannerFrames, WindowCommandsSetLaterFrameSizes) {
  SimulatedScanner scanner(0);
  ASSERT_EQ(sendWindowCommand(scanner.device, kOpPreviewWindow, 10, 20, 400, 300, 8, 78, 0x0101), kOk);
  ASSERT_EQ(sendWindowCommand(scanner.device, kOpRollWindow, -4, 20, 320, 240, 8, 81, 0), kOk);
  auto writes = scanner.writes();
  EXPECT_EQ(wordOf(writes[1].bytes, 1), 0xFFFFFFFCu);  // 16-bit values go out sign-extended
  std::vector<uint8_t> frame(400 * 300);
  int32_t width = 0, height = 0;
  ASSERT_EQ(readPreviewFrame(scanner.device, frame, width, height), kOk);
  EXPECT_EQ(width, 200);
  EXPECT_EQ(height, 150);
  ASSERT_EQ(readRollFrame(scanner.device, frame, width, height), kOk);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  scanner.simulator.withModel([](SlapScannerModel& model) {
    EXPECT_EQ(model.windows().at(kOpPreviewWindow).exposure, 78u);
    EXPECT_EQ(model.windows().at(kOpPreviewWindow).flags, 0x0101u);
  });
}

// The simulator draws a scene's picture when a frame first needs it, outside its lock: the frame
// is the one the picture made ahead gives.
TEST(ScannerFrames, APictureDrawnForTheFrameIsTheOneMadeAhead) {
  for (const auto& [type, scene] :
       {std::pair{0u, PlatenScene::Slap}, std::pair{50u, PlatenScene::Finger}, std::pair{50u, PlatenScene::Dirt}}) {
    const PlatenScene shown = scene;
    SCOPED_TRACE(testing::Message() << "type " << type << ", scene " << static_cast<int>(scene));
    std::vector<uint8_t> frames[2];
    for (bool ahead : {true, false}) {
      SimulatedScanner scanner(type, 1201);
      scanner.simulator.withModel([&](SlapScannerModel& model) {
        if (ahead) model.prepareScene(shown);
        model.setScene(shown);
      });
      std::vector<uint8_t>& frame = frames[ahead ? 0 : 1];
      frame.resize(4 << 20);
      int32_t width = 0, height = 0;
      ASSERT_EQ(readPreviewFrame(scanner.device, frame, width, height), kOk);
      frame.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    }
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_LT(*std::min_element(frames[0].begin(), frames[0].end()), 200) << "something on the platen";
  }
}

// A finger lying still does not give the same frame twice: its print moves by a grey level or
// two from one frame to the next, while the empty platen stays the same.
TEST(ScannerFrames, SuccessiveFramesOfAStillFingerDifferALittle) {
  for (uint32_t type : {0u, 50u}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    SimulatedScanner scanner(type, 1202);
    auto frames = [&](PlatenScene scene) {
      scanner.simulator.withModel([&](SlapScannerModel& model) { model.setScene(scene); });
      std::vector<std::vector<uint8_t>> read(2);
      for (std::vector<uint8_t>& frame : read) {
        frame.resize(4 << 20);
        int32_t width = 0, height = 0;
        EXPECT_EQ(readPreviewFrame(scanner.device, frame, width, height), kOk);
        frame.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
      }
      return read;
    };
    const auto empty = frames(PlatenScene::Empty);
    EXPECT_EQ(empty[0], empty[1]);
    const auto finger = frames(PlatenScene::Finger);
    ASSERT_EQ(finger[0].size(), finger[1].size());
    std::size_t changed = 0, print = 0;
    int largest = 0;
    for (std::size_t i = 0; i < finger[0].size(); ++i) {
      const int change = std::abs(finger[0][i] - finger[1][i]);
      changed += change != 0;
      print += finger[0][i] < 128;
      largest = std::max(largest, change);
    }
    EXPECT_GT(changed, print / 4);
    EXPECT_LE(largest, 4);
  }
}

TEST(ScannerFrames, Type50HasNoWindowCommands) {
  SimulatedScanner scanner(50);
  EXPECT_EQ(sendWindowCommand(scanner.device, kOpCaptureWindow, 0, 0, 936, 560, 8, 70, 0), kOk);
  EXPECT_TRUE(scanner.simulator.transcript().empty());
}

TEST(ScannerRecords, ConfigurationModelAndInformationReads) {
  {
    SimulatedScanner scanner(0);
    std::vector<uint8_t> page(kConfigPageBytes);
    uint32_t status = 99;
    ASSERT_EQ(readConfigPage(scanner.device, 0, page, status), kOk);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(page[276], 255);
    EXPECT_EQ(page[292] | page[293] << 8, 2496);
    std::vector<uint8_t> info(kInfoBlockBytes);
    ASSERT_EQ(readInfoBlock(scanner.device, info), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&info[64])), "HW 2.1");
    std::vector<uint8_t> tooSmall(100);
    EXPECT_EQ(readConfigPage(scanner.device, 0, tooSmall, status), kInvalidParameter);
  }
  {
    SimulatedScanner scanner(50, 0x0A0B0C0D);
    std::vector<uint8_t> record(kModelRecordBytes);
    ASSERT_EQ(readModelRecord(scanner.device, record), kOk);
    EXPECT_EQ(scanner.commandOpcodes(), std::vector<uint32_t>(9, kOpModelRecord));
    EXPECT_EQ(record[36], 255);
    EXPECT_EQ(record[52] | record[53] << 8, 936);
    EXPECT_EQ(record[120] | record[121] << 8, 122);
    std::vector<uint8_t> info(kDeviceInfo50Bytes, 0xEE);
    ASSERT_EQ(readDeviceInfo50(scanner.device, info), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&info[27])), "1.20");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&info[32])), "0000000A0B0C0D");
  }
}

TEST(ScannerPeripherals, SensorSwitchByType) {
  struct {
    uint32_t type;
    bool on;
    std::vector<uint32_t> words;  // p1, p2; empty: nothing sent
  } const cases[] = {{50, true, {1, 0}}, {0, true, {1100, 1}}, {32, true, {1100, 1}},
                     {0, false, {0, 0}}, {50, false, {0, 0}},  {32, false, {}}};
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << test.type << (test.on ? " on" : " off"));
    SimulatedScanner scanner(test.type);
    scanner.device.modelData.illumination = 1100;
    ASSERT_EQ(setSensor(scanner.device, test.on), kOk);
    auto writes = scanner.writes();
    if (test.words.empty()) {
      EXPECT_TRUE(writes.empty());
      continue;
    }
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(wordOf(writes[0].bytes, 0), kOpSensor);
    EXPECT_EQ(wordOf(writes[0].bytes, 1), test.words[0]);
    EXPECT_EQ(wordOf(writes[0].bytes, 2), test.words[1]);
    scanner.simulator.withModel([&](SlapScannerModel& model) { EXPECT_EQ(model.sensorOn(), test.on); });
  }
}

TEST(ScannerPeripherals, LedsKeysSoundsAndTheLcd) {
  SimulatedScanner scanner(32);
  ASSERT_EQ(setLeds(scanner.device, 0x0F, 0), kOk);
  ASSERT_EQ(setLeds(scanner.device, 0x30, 0x03), kOk);
  scanner.simulator.withModel([](SlapScannerModel& model) {
    EXPECT_EQ(model.leds(), 0x3Cu);
    model.setKeys(0x81);
  });
  uint32_t keys = 0;
  ASSERT_EQ(readKeyStatus(scanner.device, keys), kOk);
  EXPECT_EQ(keys, 0x81u);

  scanner.device.captureState.soundStart = kNoSound;
  scanner.device.captureState.soundSuccess = 4;
  scanner.device.captureState.soundFailure = 6;
  playEventSound(scanner.device, 0);
  playEventSound(scanner.device, 1);
  playEventSound(scanner.device, 2);
  std::vector<uint8_t> lcd(320 * 240 * 2, 0x42);
  ASSERT_EQ(showLcdImage(scanner.device, lcd, 2, 100 * 50 * 2, 10, 20, 100, 50, 0), kOk);
  EXPECT_EQ(showLcdImage(scanner.device, lcd, 2, static_cast<uint32_t>(lcd.size() + 1), 0, 0, 320, 240, 0),
            kInvalidParameter);
  auto writes = scanner.writes();
  const auto& lcdCommand = writes[writes.size() - 2];
  EXPECT_EQ(wordOf(lcdCommand.bytes, 3), 20u << 16 | 10);
  EXPECT_EQ(wordOf(lcdCommand.bytes, 4), 50u << 16 | 100);
  scanner.simulator.withModel([](SlapScannerModel& model) {
    EXPECT_EQ(model.sounds(), (std::vector<uint32_t>{4, 6}));
    EXPECT_EQ(model.lcdImage().size(), 10'000u);
  });
}

TEST(ScannerPeripherals, WavSamplesReachTheScanner) {
  SimulatedScanner scanner(0);
  std::vector<uint8_t> file = scannertest::wavFile(1, 1000);
  ASSERT_EQ(playWav(scanner.device, file), kOk);
  EXPECT_EQ(wordOf(scanner.writes()[0].bytes, 1), 1000u);
  scanner.simulator.withModel([&](SlapScannerModel& model) {
    EXPECT_EQ(model.wavSamples(), std::vector<uint8_t>(file.begin() + 44, file.end()));
  });
  EXPECT_EQ(playWav(scanner.device, scannertest::wavFile(2, 1000)), kWavRefused);
}

TEST(ScannerPeripherals, WavIsRefusedOnType50AndType16Unsent) {
  for (uint32_t type : {50u}) {
    SimulatedScanner scanner(type);
    EXPECT_EQ(playWav(scanner.device, scannertest::wavFile(1, 100)), kCommandRefused);
    EXPECT_TRUE(scanner.simulator.transcript().empty());
  }
  platform::ManualDeviceClock clock;
  ScanDevice type16(16, clock);  // refused before the pipes are touched
  EXPECT_EQ(playWav(type16, scannertest::wavFile(1, 100)), kCommandRefused);
}

}  // namespace
}  // namespace wx_sdk
