#include "scanner_sdk/ScannerCommands.h"

#include <algorithm>
#include <vector>

#include "scanner_sdk/ScannerProtocol.h"
#include "scanner_sdk/WavData.h"

namespace wx_sdk {

namespace {

constexpr uint32_t kType32 = 32;
constexpr uint32_t kType50 = 50;
constexpr std::size_t kFirmwareBlock = 32;
constexpr std::size_t kFirmwareDataOffset = 8;  // the block's bytes take the place of p2 onward
constexpr std::size_t kModelRecordPiece = 16;
constexpr std::size_t kInfo50Block = 32;

uint32_t signExtended(int16_t value) { return static_cast<uint32_t>(static_cast<int32_t>(value)); }

int32_t query(ScanDevice& device, uint32_t opcode, std::span<uint8_t> buffer, int32_t& width, int32_t& height) {
  ReplyWords reply{};
  return queryCommand(device, opcode, reply, buffer.data(), buffer.size(), width, height, 0);
}

// The single-block frame of the type-50 scanner, with its five status words in the reply.
int32_t readFrame50(ScanDevice& device, uint32_t opcode, std::span<uint8_t> buffer, int32_t& width, int32_t& height) {
  width = kFrame50Width;
  height = kFrame50Height;
  if (buffer.size() < kFrame50Bytes) return kInvalidParameter;
  ReplyWords reply{};
  int32_t result = sendCommandReadBack(device, buildCommandPacket(opcode), &reply, buffer.data(), kFrame50Bytes, 0);
  if (result != kOk) return result;
  device.frameStatus = {static_cast<uint16_t>(reply[0] >> 16), static_cast<uint16_t>(reply[1]),
                        static_cast<uint16_t>(reply[1] >> 16), static_cast<uint16_t>(reply[2]),
                        static_cast<uint16_t>(reply[2] >> 16)};
  return kOk;
}

// Register writes of a set-up list; a failing write ends the list unless it is unchecked.
struct RegisterWrite {
  uint32_t reg;
  uint32_t value;
  bool checked = true;
};

int32_t writeRegisters(ScanDevice& device, const std::vector<RegisterWrite>& writes) {
  std::lock_guard<std::recursive_mutex> hold(device.deviceLock);
  for (const RegisterWrite& write : writes) {
    int32_t result = writeRegister(device, write.reg, write.value);
    if (result != kOk && write.checked) return result;
  }
  return kOk;
}

uint32_t highByte(int32_t value) { return (static_cast<uint32_t>(value) >> 8) & 0xFF; }
uint32_t lowByte(int32_t value) { return static_cast<uint32_t>(value) & 0xFF; }

}  // namespace

int32_t readRollFrame(ScanDevice& device, std::span<uint8_t> buffer, int32_t& width, int32_t& height) {
  return query(device, kOpRollFrame, buffer, width, height);
}

int32_t readPreviewFrame(ScanDevice& device, std::span<uint8_t> buffer, int32_t& width, int32_t& height) {
  if (device.deviceType != kType50) return query(device, kOpPreviewFrame, buffer, width, height);
  int32_t result = readFrame50(device, kOpPreviewFrame, buffer, width, height);
  if (result == kOk) trackFrameStatus(device);
  return result;
}

int32_t readHalfSensorFrame(ScanDevice& device, std::span<uint8_t> buffer, int32_t& width, int32_t& height) {
  return query(device, kOpPreviewFrame, buffer, width, height);
}

int32_t readCaptureFrame(ScanDevice& device, std::span<uint8_t> buffer, int32_t& width, int32_t& height) {
  if (device.deviceType != kType50) return query(device, kOpCaptureFrame, buffer, width, height);
  return readFrame50(device, kOpCaptureFrame, buffer, width, height);
}

int32_t readSensorFrame(ScanDevice& device, std::span<uint8_t> buffer, int32_t& width, int32_t& height) {
  return query(device, kOpCaptureFrame, buffer, width, height);
}

int32_t writeRegister(ScanDevice& device, uint32_t reg, uint32_t value) {
  CommandPacket packet = buildCommandPacket(kOpWriteRegister, reg << 16 | (value & 0xFFFF), 0xFFFFFFFF);
  // Only the type-50 scanner answers a register write; its reply says nothing we use.
  ReplyWords ignored{};
  return sendCommandReadBack(device, packet, device.deviceType == kType50 ? &ignored : nullptr, nullptr, 0, 0);
}

int32_t setLeds(ScanDevice& device, uint32_t onBits, uint32_t offBits) {
  return sendCommandReadBack(device, buildCommandPacket(kOpLeds, onBits, offBits), nullptr, nullptr, 0, 0);
}

int32_t readConfigPage(ScanDevice& device, uint32_t page, std::span<uint8_t> buffer, uint32_t& status) {
  if (buffer.size() < kConfigPageBytes) return kInvalidParameter;
  std::lock_guard<std::recursive_mutex> hold(device.deviceLock);
  ReplyWords reply{};
  int32_t result =
      sendCommandReadBack(device, buildCommandPacket(kOpConfigPage, page), &reply, buffer.data(), kConfigPageBytes, 0);
  if (result == kOk) status = reply[2];
  return result;
}

int32_t writeFirmware(ScanDevice& device, std::span<const uint8_t> image) {
  if (image.empty() || image.size() > UINT32_MAX) return kInvalidParameter;
  if (device.deviceType != kType50) {
    return sendCommandWithData(device, buildCommandPacket(kOpFirmware, static_cast<uint32_t>(image.size())),
                               image.data(), image.size(), nullptr, 0);
  }
  if (image[0] != kFirmware50Mark || image.size() > kMaxFirmware50Bytes) return kInvalidParameter;
  // The scanner takes the first byte as 0xFF while the blocks arrive; the mark itself comes with
  // the closing command.
  std::vector<uint8_t> copy(image.begin(), image.end());
  copy[0] = 0xFF;
  std::lock_guard<std::recursive_mutex> hold(device.deviceLock);
  for (std::size_t offset = 0; offset < copy.size(); offset += kFirmwareBlock) {
    std::size_t length = std::min(kFirmwareBlock, copy.size() - offset);
    CommandPacket block = buildCommandPacket(kOpFirmware, static_cast<uint32_t>(offset << 16 | length));
    placePacketBytes(block, kFirmwareDataOffset, std::span<const uint8_t>(copy).subspan(offset, length));
    block.words[16] = static_cast<uint32_t>(length + kFirmwareDataOffset);
    ReplyWords reply{};
    int32_t result = sendCommandReadBack(device, block, &reply, nullptr, 0, 0);
    if (result != kOk) return result;
  }
  ReplyWords reply{};
  return sendCommandReadBack(device, buildCommandPacket(kOpFirmware, 1, kFirmware50Mark), &reply, nullptr, 0, 0);
}

int32_t playSound(ScanDevice& device, uint32_t index) {
  return sendCommandReadBack(device, buildCommandPacket(kOpPlaySound, index), nullptr, nullptr, 0, 0);
}

int32_t playWav(ScanDevice& device, std::span<const uint8_t> file) {
  if (device.deviceType == kType50) return kCommandRefused;
  int64_t offset = findWavData(file);
  if (offset < 0) return kWavRefused;
  std::span<const uint8_t> samples = file.subspan(static_cast<std::size_t>(offset));
  return sendCommandWithData(device, buildCommandPacket(kOpWavSound, static_cast<uint32_t>(samples.size())),
                             samples.data(), samples.size(), nullptr, 0);
}

int32_t setSensor(ScanDevice& device, bool on) {
  CommandPacket packet;
  if (on && device.deviceType == kType50) {
    packet = buildCommandPacket(kOpSensor, 1);
  } else if (on) {
    packet = buildCommandPacket(kOpSensor, signExtended(device.modelData.illumination), 1);
  } else if (device.deviceType == kType32) {
    return kOk;  // the type-32 sensor is not switched off
  } else {
    packet = buildCommandPacket(kOpSensor, 0);
  }
  return sendCommandReadBack(device, packet, nullptr, nullptr, 0, 0);
}

int32_t readKeyStatus(ScanDevice& device, uint32_t& bits) {
  ReplyWords reply{};
  int32_t result = sendCommandReadBack(device, buildCommandPacket(kOpKeyStatus), &reply, nullptr, 0, 0);
  if (result == kOk) bits = reply[0];
  return result;
}

int32_t sendWindowCommand(ScanDevice& device, uint32_t opcode, int16_t v1, int16_t v2, int16_t v3, int16_t v4,
                          int16_t v5, uint32_t p6, uint32_t p7) {
  if (device.deviceType == kType50) return kOk;
  CommandPacket packet = buildCommandPacket(opcode, signExtended(v1), signExtended(v2), signExtended(v3),
                                            signExtended(v4), signExtended(v5), p6, p7);
  return sendCommandReadBack(device, packet, nullptr, nullptr, 0, 0);
}

int32_t showLcdImage(ScanDevice& device, std::span<const uint8_t> image, uint32_t format, uint32_t length, uint32_t x,
                     uint32_t y, uint32_t width, uint32_t height, uint32_t option) {
  if (length > image.size()) return kInvalidParameter;
  CommandPacket packet =
      buildCommandPacket(kOpLcd, format, length, y << 16 | (x & 0xFFFF), height << 16 | (width & 0xFFFF), option);
  return sendCommandWithData(device, packet, image.data(), length, nullptr, 0);
}

int32_t readModelRecord(ScanDevice& device, std::span<uint8_t> buffer) {
  if (buffer.size() < kModelRecordBytes) return kInvalidParameter;
  std::lock_guard<std::recursive_mutex> hold(device.deviceLock);
  for (std::size_t offset = 0; offset < kModelRecordBytes; offset += kModelRecordPiece) {
    CommandPacket packet = buildCommandPacket(kOpModelRecord, static_cast<uint32_t>(offset));
    int32_t result = sendCommandReadBack(device, packet, nullptr, buffer.data() + offset, kModelRecordPiece, 0);
    if (result != kOk) return result;
  }
  return kOk;
}

int32_t readDeviceInfo50(ScanDevice& device, std::span<uint8_t> buffer) {
  if (buffer.size() < kDeviceInfo50Bytes) return kInvalidParameter;
  int32_t result = sendCommandReadBack(device, buildCommandPacket(kOpDeviceInfo, kInfo50Block), nullptr, buffer.data(),
                                       kInfo50Block, 0);
  if (result != kOk) return result;
  uint8_t second[kInfo50Block] = {};
  result = sendCommandReadBack(device, buildCommandPacket(kOpDeviceInfo, kInfo50Block, 1), nullptr, second,
                               sizeof second, 0);
  if (result == kOk && second[0] == 1) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 7; ++i) {
      buffer[32 + 2 * i] = static_cast<uint8_t>(kDigits[second[1 + i] >> 4]);
      buffer[33 + 2 * i] = static_cast<uint8_t>(kDigits[second[1 + i] & 0xF]);
    }
    buffer[46] = 0;
  } else {
    buffer[32] = 0;
  }
  return result;
}

int32_t readInfoBlock(ScanDevice& device, std::span<uint8_t> buffer) {
  if (buffer.size() < kInfoBlockBytes) return kInvalidParameter;
  return sendCommandReadBack(device, buildCommandPacket(kOpDeviceInfo, kInfoBlockBytes), nullptr, buffer.data(),
                             kInfoBlockBytes, 0);
}

int32_t initRegisters50(ScanDevice& device) {
  const ModelData& model = device.modelData;
  int32_t x0 = model.geometry50Window[0];
  int32_t y0 = model.geometry50Window[1];
  int32_t x1 = x0 + model.geometry50Window[2] - 1;
  int32_t y1 = y0 + model.geometry50Window[3] + 4 - 1;
  // Register 3 selects the register page.
  return writeRegisters(device, {
                                    {3, 1},
                                    {45, 65},
                                    {3, 2},
                                    {5, 4, false},
                                    {3, 1},
                                    {4, 181},
                                    {12, 50},
                                    {13, 50},
                                    {14, 60},
                                    {15, 60},
                                    {16, 50},
                                    {17, 50},
                                    {18, 60},
                                    {19, 60},
                                    {20, 50},
                                    {21, 50},
                                    {22, 60},
                                    {23, 60},
                                    {24, 50},
                                    {25, 50},
                                    {26, 60},
                                    {27, 60},
                                    {28, 145},
                                    {29, 145},
                                    {30, 145},
                                    {31, 145},
                                    {32, 150},
                                    {33, 150},
                                    {34, 150},
                                    {35, 150},
                                    {36, 0},
                                    {37, 90},
                                    {38, 0},
                                    {39, 90},
                                    {40, 0},
                                    {41, 90},
                                    {42, 0},
                                    {43, 90},
                                    {3, 0},
                                    {22, highByte(x0)},
                                    {23, lowByte(x0)},
                                    {24, highByte(y0)},
                                    {25, lowByte(y0)},
                                    {26, highByte(x1)},
                                    {27, lowByte(x1)},
                                    {28, highByte(y1)},
                                    {29, lowByte(y1), false},
                                    {3, 0},
                                    {41, highByte(model.exposurePreview)},
                                    {42, lowByte(model.exposurePreview)},
                                    {3, 1},
                                    {6, 16},
                                    {3, 0},
                                });
}

int32_t writeGains48(ScanDevice& device) {
  std::vector<RegisterWrite> writes;
  const uint32_t registers[4] = {45, 43, 46, 44};
  for (int i = 0; i < 4; ++i) {
    int32_t gain = device.modelData.gain[i];
    writes.push_back({registers[i], static_cast<uint32_t>(gain >= 8 && gain <= 63 ? gain : 8)});
  }
  return writeRegisters(device, writes);
}

int32_t writeGains32(ScanDevice& device) {
  std::vector<RegisterWrite> writes;
  const uint32_t registers[4] = {12378, 12374, 12380, 12376};
  for (int i = 0; i < 4; ++i) writes.push_back({registers[i], gainCode(device.modelData.gain[i])});
  return writeRegisters(device, writes);
}

uint32_t gainCode(int32_t gain) {
  static constexpr uint32_t kBase[5] = {4160, 6144, 7104, 7168, 7360};
  int32_t clamped = std::clamp(gain, 0, 319);
  return static_cast<uint32_t>(clamped) + kBase[clamped / 64];
}

void playEventSound(ScanDevice& device, int32_t event) {
  const CaptureState& state = device.captureState;
  uint32_t index = event == 0 ? state.soundStart : event == 1 ? state.soundSuccess : state.soundFailure;
  if (index != kNoSound) playSound(device, index);
}

void trackFrameStatus(ScanDevice& device) {
  for (std::size_t i = 0; i < device.frameStatus.size(); ++i) {
    float reading = device.frameStatus[i];
    float& baseline = device.frameBaselines[i];
    if (!device.firstFrame) baseline = reading;
    float excess = reading - baseline;
    float gain = excess > 30 ? 0.0f : excess < -30 ? 0.9f : 0.1f;
    baseline += gain * excess;
    device.exposureStatistics[i] = reading - baseline;
  }
  device.firstFrame = true;
}

int32_t getFrameStatus(const ScanDevice& device, float* differences, float* modelValues) {
  if (differences == nullptr || modelValues == nullptr) return kInvalidParameter;
  for (std::size_t i = 0; i < 5; ++i) {
    differences[i] = device.exposureStatistics[i];
    modelValues[i] = static_cast<float>(device.modelData.geometry50Third[i]);
  }
  return kOk;
}

}  // namespace wx_sdk
