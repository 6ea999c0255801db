#pragma once
// The object behind one opened scanner, as far as the command layer reads and writes it: the
// device type, the two pipes, the device lock that every command holds, the model data read at
// open, the sound indexes of the capture state and the frame status of the type-50 scanner.

#include <array>
#include <cstdint>
#include <mutex>

#include "platform/DeviceClock.h"
#include "scanner_sdk/ScannerTransport.h"

namespace wx_sdk {

// A sound index of all ones plays nothing.
inline constexpr uint32_t kNoSound = 0xFFFFFFFF;

// The window of a camera mode: x, y, width, height and its exposure.
struct ModeWindow {
  int16_t x = 0, y = 0, width = 0, height = 0, exposure = 0;
};

// Read from the scanner's configuration record at open.
struct ModelData {
  bool modelDataValid = false;
  // Type 50 only: the record's values at 48-54, at 96-104, and those at 112-120 minus those at
  // 96-104.
  std::array<int16_t, 4> geometry50Window{};
  std::array<int16_t, 5> geometry50Second{};
  std::array<int16_t, 5> geometry50Third{};
  std::array<int16_t, 4> sensorWindow{};  // x, y, width, height
  std::array<int16_t, 4> rollWindow{};
  int16_t illumination = 0;
  int16_t exposureRoll = 0, exposurePreview = 0, exposureCapture = 0;
  std::array<int16_t, 4> gain{};
  ModeWindow modeWindowSingle, modeWindowDouble, modeWindowFour;
  uint8_t hardwareMajor = 0, hardwareMinor = 0;
  uint8_t modelCode = 0;
};

struct CaptureState {
  // Scanner sounds of the three capture events.
  uint32_t soundStart = 0;
  uint32_t soundSuccess = 0;
  uint32_t soundFailure = 1;
};

struct ScanDevice {
  ScanDevice(uint32_t type, const platform::DeviceClock& deviceClock) : deviceType(type), clock(deviceClock) {}

  uint32_t deviceType;
  const platform::DeviceClock& clock;
  ScannerPipe pipeA;  // read pipe
  ScannerPipe pipeB;  // write pipe
  // Re-entrant: a frame read of the acquisition thread holds it around the exchange that takes it
  // again.
  std::recursive_mutex deviceLock;
  ModelData modelData;
  CaptureState captureState;

  // Type 50: the five status words of the last frame, their running baselines and the readings
  // minus the baselines.
  std::array<uint16_t, 5> frameStatus{};
  std::array<float, 5> frameBaselines{};
  std::array<float, 5> exposureStatistics{};
  // Cleared by each capture start: the next frame sets the baselines.
  bool firstFrame = false;
};

}  // namespace wx_sdk
