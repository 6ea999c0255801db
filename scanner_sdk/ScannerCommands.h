#pragma once
// Every command the SDK sends to a scanner, on the exchanges of ScannerProtocol.h. Each returns
// the result of its exchange unless said otherwise. Buffers are spans: nothing is written beyond
// them, and a buffer smaller than the command's data gives kInvalidParameter before anything is
// sent.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "scanner_sdk/ScanDevice.h"

namespace wx_sdk {

// The type-50 scanner sends every frame as one block; the frame fills the first 936 x 560 bytes.
inline constexpr std::size_t kFrame50Bytes = 524'288;
inline constexpr int32_t kFrame50Width = 936;
inline constexpr int32_t kFrame50Height = 560;
inline constexpr std::size_t kConfigPageBytes = 4096;
inline constexpr std::size_t kModelRecordBytes = 144;
inline constexpr std::size_t kDeviceInfo50Bytes = 47;
inline constexpr std::size_t kInfoBlockBytes = 160;
inline constexpr std::size_t kMaxFirmware50Bytes = 12'288;
inline constexpr uint8_t kFirmware50Mark = 0xC2;

// Frame reads; the opcode follows the frame kind: 0 preview, 1 capture, 2 and 7 roll, 4 and 6
// sensor, 5 half sensor.
int32_t readRollFrame(ScanDevice& device, std::span<uint8_t> buffer, int32_t& width, int32_t& height);
int32_t readPreviewFrame(ScanDevice& device, std::span<uint8_t> buffer, int32_t& width, int32_t& height);
int32_t readHalfSensorFrame(ScanDevice& device, std::span<uint8_t> buffer, int32_t& width, int32_t& height);
int32_t readCaptureFrame(ScanDevice& device, std::span<uint8_t> buffer, int32_t& width, int32_t& height);
int32_t readSensorFrame(ScanDevice& device, std::span<uint8_t> buffer, int32_t& width, int32_t& height);

int32_t writeRegister(ScanDevice& device, uint32_t reg, uint32_t value);
int32_t setLeds(ScanDevice& device, uint32_t onBits, uint32_t offBits);
// 4,096 bytes of configuration page `page`; `status` receives reply word 2.
int32_t readConfigPage(ScanDevice& device, uint32_t page, std::span<uint8_t> buffer, uint32_t& status);
// Works on its own copy of the image: the caller's image is left as it was, so a retry can send
// it again.
int32_t writeFirmware(ScanDevice& device, std::span<const uint8_t> image);
int32_t playSound(ScanDevice& device, uint32_t index);
// A whole WAV file image; the samples behind its "data" chunk header go to the scanner.
int32_t playWav(ScanDevice& device, std::span<const uint8_t> file);
int32_t setSensor(ScanDevice& device, bool on);
int32_t readKeyStatus(ScanDevice& device, uint32_t& bits);
// Window commands 16, 17 and 18; nothing is sent to a type-50 scanner (result 0).
int32_t sendWindowCommand(ScanDevice& device, uint32_t opcode, int16_t v1, int16_t v2, int16_t v3, int16_t v4,
                          int16_t v5, uint32_t p6, uint32_t p7);
// `length` bytes of `image` (at most its size) in `format`, at x, y with width x height.
int32_t showLcdImage(ScanDevice& device, std::span<const uint8_t> image, uint32_t format, uint32_t length, uint32_t x,
                     uint32_t y, uint32_t width, uint32_t height, uint32_t option);
// The type-50 model record of 144 bytes, in nine reads of 16.
int32_t readModelRecord(ScanDevice& device, std::span<uint8_t> buffer);
// Type 50: the 32-byte information block, then behind it the serial block as 14 hexadecimal
// digits and a zero (an empty text when the scanner has none).
int32_t readDeviceInfo50(ScanDevice& device, std::span<uint8_t> buffer);
int32_t readInfoBlock(ScanDevice& device, std::span<uint8_t> buffer);

// Type 50 at open: the register set-up, from the model data.
int32_t initRegisters50(ScanDevice& device);
// The four sensor gains of the model data, for types 48 and 49, and for type 32.
int32_t writeGains48(ScanDevice& device);
int32_t writeGains32(ScanDevice& device);
uint32_t gainCode(int32_t gain);
// Plays the scanner sound of event 0 (start), 1 (success) or 2 (failure) unless it is kNoSound.
void playEventSound(ScanDevice& device, int32_t event);
// Moves the five baselines after a type-50 frame: slowly in general, not while a reading rises
// more than 30 above its baseline, quickly while it lies more than 30 below.
void trackFrameStatus(ScanDevice& device);
// The five differences and the five model values of the third geometry group; kInvalidParameter
// for a null pointer.
int32_t getFrameStatus(const ScanDevice& device, float* differences, float* modelValues);

}  // namespace wx_sdk
