// Keypad, LEDs, beeper, sound and LCD through the exports, against the simulated scanners.

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "scanner_sdk/SdkCodes.h"
#include "scanner_sdk/SdkManager.h"
#include "scanner_sdk/tests/SdkFixture.h"
#include "scanner_sdk/tests/WavImages.h"

namespace wx_sdk::sdktest {
namespace {

// Puts four bytes together lowest first, so index 1 takes bytes 4 to 7 and the bytes 00 AA 00 00
// give 0xAA00. The length is not checked here: the caller must know that 4 * index + 4 bytes are
// there.
uint32_t wordOf(const std::vector<uint8_t>& bytes, std::size_t index) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[4 * index + i]) << (8 * i);
  return value;
}

// On and off masks of the last LED command the scanner received.
std::pair<uint32_t, uint32_t> lastLedMasks(simulators::SlapScannerSimulator& scanner) {
  // The start value stands for "no LED command found". It equals none of the masks the tests
  // expect, so a command that was not sent fails the comparison, where a start of zero could match
  // by chance.
  std::pair<uint32_t, uint32_t> masks{0xDEAD, 0xDEAD};
  for (const auto& transfer : scanner.transcript()) {
    // The length test comes before the first wordOf call, because words 0 to 2 need 12 bytes. The
    // loop does not stop at a match, so a later command overwrites an earlier one and the newest
    // wins.
    if (!transfer.toHost && transfer.bytes.size() >= 12 && wordOf(transfer.bytes, 0) == 6) {
      masks = {wordOf(transfer.bytes, 1), wordOf(transfer.bytes, 2)};
    }
  }
  return masks;
}

TEST_F(SdkTest, LedMasksAndTypeRestrictions) {
  simulators::SlapScannerSimulator& slap = addScanner(0, 6001);
  addScanner(50, 6002);
  int32_t count = 0, handle = 0, single = 0;
  ASSERT_EQ(WX_InitSDK(0, 0, &count), WX_OK);
  ASSERT_EQ(WX_InitDevice(0, &handle), WX_OK);
  ASSERT_EQ(WX_InitDevice(1, &single), WX_OK);

  // The lit LEDs go into the first mask and the second stays 0. 0xAA00 is bits 9, 11, 13 and 15,
  // so finger 12 lights a group of LEDs and not a single one.
  ASSERT_EQ(WX_SetFingerLED(handle, 12, 1), WX_OK);
  EXPECT_EQ(lastLedMasks(slap), std::make_pair(0xAA00u, 0u));
  // Switching off moves the LEDs to the second mask. Finger 0 addresses a whole set at once here,
  // bits 0 to 15 and 28 to 31.
  ASSERT_EQ(WX_SetFingerLED(handle, 0, 0), WX_OK);
  EXPECT_EQ(lastLedMasks(slap), std::make_pair(0u, 0xF000FFFFu));
  // Mode 0 covers bits 22 to 25. LED 5 has bit 27, which is why it is switched off by a call of
  // its own below.
  ASSERT_EQ(WX_SetModeLED(handle, 0, 1), WX_OK);
  EXPECT_EQ(lastLedMasks(slap), std::make_pair(0x03C00000u, 0u));  // LEDs 1 to 4, not 5
  ASSERT_EQ(WX_SetModeLED(handle, 5, 0), WX_OK);
  EXPECT_EQ(lastLedMasks(slap), std::make_pair(0u, 0x08000000u));

  struct Case {
    int32_t result, expected;
  };
  // The braces evaluate the calls from left to right, and all of them have run before the loop
  // compares the first result. The accepted status LED call for `single` sits among the refused
  // ones to show that the command itself works on that scanner.
  for (const Case& c :
       {Case{WX_SetFingerLED(handle, 18, 1), WX_ERR_INVALID_PARAMETER},
        Case{WX_SetFingerLED(handle, 1, 4), WX_ERR_INVALID_PARAMETER},
        Case{WX_SetModeLED(handle, 6, 1), WX_ERR_INVALID_PARAMETER},
        Case{WX_SetStatusLED(handle, 1), WX_ERR_UNSUPPORTED_COMMAND},
        Case{WX_SetFingerLED(single, 1, 1), WX_ERR_UNSUPPORTED_COMMAND},
        Case{WX_SetStatusLED(single, 3), WX_ERR_INVALID_PARAMETER}, Case{WX_SetStatusLED(single, 2), WX_OK},
        Case{WX_Beep(single, 1), WX_ERR_UNSUPPORTED_COMMAND}, Case{WX_Beep(handle, 3), WX_ERR_INVALID_PARAMETER},
        Case{WX_SetCaptureBeep(handle, 0, 3, 1), WX_ERR_INVALID_PARAMETER},
        Case{WX_DisplayLCD(handle, nullptr, 0, 0, 0, 0, 0), WX_ERR_UNSUPPORTED_COMMAND}}) {
    EXPECT_EQ(c.result, c.expected);
  }

  ASSERT_EQ(WX_Beep(handle, 0), WX_OK);
  std::vector<uint32_t> sounds;
  // The list is copied out inside the callback, so the checks below work on the test's own copy
  // and not on the model.
  slap.withModel([&](simulators::SlapScannerModel& model) { sounds = model.sounds(); });
  ASSERT_FALSE(sounds.empty());
  EXPECT_EQ(sounds.back(), 0xFFFFFFFFu);  // kind 0 goes out as -1
  ASSERT_EQ(WX_SetCaptureBeep(handle, 0, 2, 1), WX_OK);
  // The three sounds are stored one lower than they were passed: 0 becomes 0xFFFFFFFF by unsigned
  // wrap-around, 2 becomes 1 and 1 becomes 0. The reference points into the open device of slot 0
  // and is good only while that device stays open.
  const CaptureState& state = SdkManager::instance().slots[0].device->captureState;
  EXPECT_EQ(state.soundStart, 0xFFFFFFFFu);
  EXPECT_EQ(state.soundSuccess, 1u);
  EXPECT_EQ(state.soundFailure, 0u);
}

// Carries the reports from the keypad thread to the test. `reports` may be touched only under
// `mutex`, and `arrived` is signalled after each addition.
struct KeyReports {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<int32_t, uint32_t>> reports;
};
// Global because the callback receives just a handle and the keys, with no pointer through which a
// test could pass its own object.
KeyReports keyReports;

void recordKeys(int32_t handle, uint32_t keys) {
  // The lock is held over both the addition and the signal, so a waiting test sees the new report
  // as soon as it gets the mutex back.
  std::lock_guard<std::mutex> hold(keyReports.mutex);
  keyReports.reports.push_back({handle, keys});
  keyReports.arrived.notify_all();
}

TEST_F(SdkTest, KeysAreTranslatedMaskedAndReportedByTheKeypadThread) {
  simulators::SlapScannerSimulator& slap = addScanner(0, 6101);
  int32_t handle = openScanner(0);
  slap.withModel([](simulators::SlapScannerModel& model) { model.setKeys(1 | 2 | 64); });
  // Starts at 99 so that the 0 expected below must have been written by the call.
  uint32_t keys = 99;
  ASSERT_EQ(WX_GetKeyStatus(handle, &keys), WX_OK);
  EXPECT_EQ(keys, 0u);  // no active key yet
  // 127 lets the seven lowest translated bits through. Raw 1 becomes 32 and raw 2 becomes 64, so
  // of the raw value 67 the caller sees 96.
  ASSERT_EQ(WX_SetActiveKey(handle, 127), WX_OK);
  ASSERT_EQ(WX_GetKeyStatus(handle, &keys), WX_OK);
  EXPECT_EQ(keys, 32u | 64u);           // raw bit 6 is never reported
  EXPECT_EQ(translateKeys(2, 32), 0u);  // nor raw bit 1 on type 32
  // With all raw bits set the result lacks only the bit of value 16.
  EXPECT_EQ(translateKeys(0xFF, 0), 0xEFu);

  // The keys change before the callback is registered, so the thread's first report is 32 alone
  // and not the 96 of the earlier state.
  slap.withModel([](simulators::SlapScannerModel& model) { model.setKeys(1); });
  ASSERT_EQ(WX_RegisterKeypadCallback(handle, &recordKeys), WX_OK);
  std::unique_lock<std::mutex> hold(keyReports.mutex);
  // The predicate is tested before the first wait, so a report that came between the registration
  // and the lock is not missed.
  ASSERT_TRUE(keyReports.arrived.wait_for(hold, std::chrono::seconds(30), [] { return !keyReports.reports.empty(); }));
  EXPECT_EQ(keyReports.reports.front(), std::make_pair(handle, 32u));
  // The mutex must be free before the device is closed. Closing stops the keypad thread, which may
  // be inside recordKeys waiting for this same mutex.
  hold.unlock();
  // The slot's reset stops the thread before the device goes.
  EXPECT_EQ(WX_ExitDevice(handle), WX_OK);
}

TEST_F(SdkTest, WavFilesAreCheckedBeforeTheyArePlayed) {
  simulators::SlapScannerSimulator& slap = addScanner(0, 6201);
  addScanner(50, 6202);
  int32_t count = 0, handle = 0, single = 0;
  ASSERT_EQ(WX_InitSDK(0, 0, &count), WX_OK);
  ASSERT_EQ(WX_InitDevice(0, &handle), WX_OK);
  ASSERT_EQ(WX_InitDevice(1, &single), WX_OK);
  qvtesting::TempFolder folder;
  // Returns the path after writing, so a row of the table below can create its file and name it in
  // one expression.
  auto save = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    qvtesting::WriteText(folder.File(name), std::string(bytes.begin(), bytes.end()));
    return folder.File(name);
  };
  std::vector<uint8_t> good = scannertest::wavFile(1, 1000);
  std::vector<uint8_t> slow = good;
  // Bytes 24 to 27 of a WAV header hold the sample rate. Only that field differs from the good
  // file, so the refusal must come from the rate.
  scannertest::putLittleEndian(slow, 24, 22'050, 4);
  // The 44 bytes taken off are the header's, which brings the file as a whole to 1,920,000 bytes.
  // A file of that size gets the same code as a missing one.
  std::vector<uint8_t> exact = scannertest::wavFile(1, 1'920'000 - 44);
  struct Case {
    std::string file;
    int32_t expected;
  };
  for (const Case& c :
       {Case{save("good.wav", good), WX_OK}, Case{save("slow.wav", slow), WX_ERR_WAV_FORMAT},
        Case{save("stereo.wav", scannertest::wavFile(2, 1000)), WX_ERR_WAV_FORMAT},
        Case{save("exact.wav", exact), WX_ERR_OPEN_FILE}, Case{folder.File("missing.wav"), WX_ERR_OPEN_FILE}}) {
    EXPECT_EQ(WX_PlayWav(handle, c.file.c_str()), c.expected) << c.file;
  }
  std::vector<uint8_t> samples;
  slap.withModel([&](simulators::SlapScannerModel& model) { samples = model.wavSamples(); });
  // good.wav is played first and the refused files follow it, so finding its samples here also
  // shows that no refused file replaced them. The header's 44 bytes are not passed on.
  EXPECT_EQ(samples, std::vector<uint8_t>(good.begin() + 44, good.end()));
  // The file is the one accepted above, so the refusal is due to the scanner and not to the sound.
  EXPECT_EQ(WX_PlayWav(single, folder.File("good.wav").c_str()), WX_ERR_UNSUPPORTED_COMMAND);
}

TEST_F(SdkTest, LcdGeometryPixelsAndReset) {
  simulators::SlapScannerSimulator& lcd = addScanner(32, 6301);
  int32_t handle = openScanner(0);
  // A full screen at two bytes a pixel: 320 * 240 * 2 = 153,600 bytes.
  std::vector<uint8_t> image(320 * 240 * 2, 7);
  // The first call ends at column 321 of 320, the second passes one byte more than the pixels
  // need, and the third ends at row 241 of 240. The accepted call after them has 10 * 10 * 2 = 200
  // bytes.
  EXPECT_EQ(WX_DisplayLCD(handle, image.data(), 153'600, 1, 0, 320, 240), WX_ERR_INVALID_PARAMETER);
  EXPECT_EQ(WX_DisplayLCD(handle, image.data(), 153'601, 0, 0, 320, 240), WX_ERR_INVALID_PARAMETER);
  EXPECT_EQ(WX_DisplayLCD(handle, image.data(), 100, 0, 239, 10, 2), WX_ERR_INVALID_PARAMETER);
  ASSERT_EQ(WX_DisplayLCD(handle, image.data(), 200, 10, 20, 10, 10), WX_OK);
  std::vector<uint8_t> shown;
  lcd.withModel([&](simulators::SlapScannerModel& model) { shown = model.lcdImage(); });
  EXPECT_EQ(shown, std::vector<uint8_t>(200, 7));

  const uint8_t red[2] = {255, 255}, green[2] = {255, 0}, blue[2] = {255, 0};
  uint8_t* pixels = nullptr;
  ASSERT_EQ(WX_MakeLCDData(red, green, blue, 2, 1, &pixels), WX_OK);
  // Each pixel is packed as 5 bits red, 6 green and 5 blue, low byte first. White gives 0xFFFF.
  // Pure red is 31 << 11 = 0xF800, stored as 00 F8.
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 4), (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0xF8}));
  // The call above allocated the buffer, so it goes back through the SDK once its bytes have been
  // compared.
  WX_FreeImageData(pixels);
  // One column more than the screen has; the next call has no rows at all.
  EXPECT_EQ(WX_MakeLCDData(red, green, blue, 321, 1, &pixels), WX_ERR_LCD_DATA);
  EXPECT_EQ(WX_MakeLCDData(red, green, blue, 1, 0, &pixels), WX_ERR_LCD_DATA);

  ASSERT_EQ(WX_ResetLCD(handle), WX_OK);
  lcd.withModel([&](simulators::SlapScannerModel& model) { shown = model.lcdImage(); });
  // The reset sends a full screen of zeros, so the picture grows from the 200 bytes shown before
  // to 153,600.
  EXPECT_EQ(shown, std::vector<uint8_t>(153'600, 0));
}

}  // namespace
}  // namespace wx_sdk::sdktest
