// The exports of the keypad, the LEDs, the beeper, the loudspeaker and the LCD.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "scanner_sdk/ScannerCommands.h"
#include "scanner_sdk/SdkCodes.h"
#include "scanner_sdk/SdkManager.h"
#include "scanner_sdk/WX_SDK.h"

using namespace wx_sdk;

namespace {

constexpr std::size_t kMaxWavBytes = 1'920'000;  // a file must be smaller
constexpr int32_t kLcdWidth = 320, kLcdHeight = 240;
// A full frame is 320 * 240 * 2 = 153,600 bytes. It is both the upper limit on the size given to
// WX_DisplayLCD and the length of the black frame in WX_ResetLCD.
constexpr int32_t kLcdBytes = kLcdWidth * kLcdHeight * 2;
constexpr uint32_t kLcdBytesPerPixel = 2;

// Every type but 50 has a keypad and a beeper.
constexpr std::initializer_list<uint32_t> kKeypadTypes = {0, 1, 16, 17, 32, 48, 49};
constexpr std::initializer_list<uint32_t> kLedTypes = {0, 1, 48, 49};
constexpr std::initializer_list<uint32_t> kStatusLedTypes = {16, 17, 50};
constexpr std::initializer_list<uint32_t> kSoundTypes = {0, 1, 32, 48, 49};
constexpr std::initializer_list<uint32_t> kLcdTypes = {32};

// Finger LED bits of positions 1 to 10 for colours 1 and 2; colour 3 is both.
constexpr uint32_t kFingerColour1[10] = {0x8000, 0x2000, 0x0800, 0x0200,     0x0080,
                                         0x0020, 0x0008, 0x0002, 0x20000000, 0x80000000};
// In all ten positions the colour 2 bit sits just below the colour 1 bit, for example 0x4000 under
// 0x8000. Positions 9 and 10 jump to the top four bits, so a mask cannot be computed by shifting
// alone and the tables must stay in step.
constexpr uint32_t kFingerColour2[10] = {0x4000, 0x1000, 0x0400, 0x0100,     0x0040,
                                         0x0010, 0x0004, 0x0001, 0x10000000, 0x40000000};

// Positions (bit i = position i + 1) of finger selectors 0 to 17.
constexpr uint32_t kSelectorPositions[18] = {0x3FF,  1 << 0, 1 << 1, 1 << 2, 1 << 3, 1 << 4,
                                             1 << 5, 1 << 6, 1 << 7, 1 << 8, 1 << 9, (1 << 4) | (1 << 5),
                                             0x00F,  0x3C0,  0x003,  0x00C,  0x0C0,  0x300};

// Entry 0 is the union of entries 1 to 4; entry 5 stands apart, so selector 0 does not touch it.
// None of these bits overlaps a finger LED bit.
constexpr uint32_t kModeLeds[6] = {0x03C00000, 0x01000000, 0x02000000, 0x00800000, 0x00400000, 0x08000000};

// Collects the LED bits of each position in the selector's set. Selector 14 (0x003, positions 1
// and 2) gives 0x8000 | 0x2000 = 0xA000 for colour 1 and 0xF000 for colour 3. The selector indexes
// the table unchecked, so the caller must keep it within 0 to 17.
uint32_t fingerMask(int32_t selector, int32_t colour) {
  uint32_t mask = 0;
  for (int i = 0; i < 10; ++i) {
    if ((kSelectorPositions[selector] >> i & 1) == 0) continue;
    if (colour == 1 || colour == 3) mask |= kFingerColour1[i];
    if (colour == 2 || colour == 3) mask |= kFingerColour2[i];
  }
  return mask;
}

int32_t sendLeds(DeviceSlot& slot, uint32_t on, uint32_t off) { return toPublicCode(setLeds(*slot.device, on, off)); }

}  // namespace

extern "C" {

// Only stores the mask in the slot and sends nothing to the device; WX_GetKeyStatus applies it at
// its next read. A mask of 0 hides every key there.
int32_t WX_SetActiveKey(int32_t handle, uint32_t mask) {
  return withDevice(handle, kKeypadTypes, [&](DeviceSlot& slot) {
    slot.keyMask = mask;
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_GetKeyStatus(int32_t handle, uint32_t* keys) {
  return withDevice(handle, kKeypadTypes, [&](DeviceSlot& slot) {
    if (keys == nullptr) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    // The raw bits depend on the device type, so they are translated before slot.keyMask is
    // applied; the mask is therefore in the translated layout. When the read fails, *keys keeps
    // its old value.
    uint32_t raw = 0;
    int32_t result = readKeyStatus(*slot.device, raw);
    if (result != kOk) return toPublicCode(result);
    *keys = translateKeys(raw, slot.device->deviceType) & slot.keyMask;
    return static_cast<int32_t>(WX_OK);
  });
}

// A slot holds one callback, so a new registration replaces the previous one. Null is accepted and
// stored like any other value.
int32_t WX_RegisterKeypadCallback(int32_t handle, WX_KeypadCallback callback) {
  return withDevice(handle, kKeypadTypes, [&](DeviceSlot& slot) {
    slot.keypadCallback = callback;
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_Beep(int32_t handle, int32_t kind) {
  return withDevice(handle, kKeypadTypes, [&](DeviceSlot& slot) {
    if (kind < 0 || kind > 2) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    // Sounds are numbered one lower on the device side: kinds 1 and 2 go out as 0 and 1.
    return toPublicCode(playSound(*slot.device, static_cast<uint32_t>(kind - 1)));
  });
}

int32_t WX_SetCaptureBeep(int32_t handle, int32_t first, int32_t second, int32_t third) {
  return withDevice(handle, kKeypadTypes, [&](DeviceSlot& slot) {
    // All three values are checked before anything is stored, so a bad third value leaves the
    // earlier settings whole.
    for (int32_t value : {first, second, third}) {
      if (value < 0 || value > 2) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    }
    // The slot and the device object each hold these settings, so both must be updated together.
    slot.captureBeep = {first, second, third};
    slot.device->setSounds(first, second, third);
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_SetFingerLED(int32_t handle, int32_t selector, int32_t colour) {
  return withDevice(handle, kLedTypes, [&](DeviceSlot& slot) {
    // These limits also guard the table lookups in fingerMask, which does no checks of its own.
    if (selector < 0 || selector > 17 || colour < 0 || colour > 3) {
      return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    }
    // Colour 0 switches every colour of the positions off; the others add their bits.
    if (colour == 0) return sendLeds(slot, 0, fingerMask(selector, 3));
    return sendLeds(slot, fingerMask(selector, colour), 0);
  });
}

int32_t WX_SetModeLED(int32_t handle, int32_t selector, uint8_t on) {
  return withDevice(handle, kLedTypes, [&](DeviceSlot& slot) {
    if (selector < 0 || selector > 5) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    return on != 0 ? sendLeds(slot, kModeLeds[selector], 0) : sendLeds(slot, 0, kModeLeds[selector]);
  });
}

// Type 16 has its own colour numbering: colours 1 and 2 map to bits 2 and 1, colour 3 lights both,
// and colour 0 clears both through the off mask 3. The other types take 0 to 2 and send the number
// itself as the on mask.
int32_t WX_SetStatusLED(int32_t handle, int32_t colour) {
  return withDevice(handle, kStatusLedTypes, [&](DeviceSlot& slot) {
    if (slot.device->deviceType == 16) {
      static constexpr uint32_t kOn16[4] = {0, 2, 1, 3};
      if (colour < 0 || colour > 3) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
      return sendLeds(slot, kOn16[colour], colour == 0 ? 3 : 0);
    }
    if (colour < 0 || colour > 2) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    return sendLeds(slot, static_cast<uint32_t>(colour), 0);
  });
}

// Loads the whole file into memory before handing it to playWav. A missing name, a failed open or
// seek and a file of 1,920,000 bytes or more all return WX_ERR_OPEN_FILE; only a short read
// returns WX_ERR_READ_FILE. An empty file passes these checks as an empty vector.
int32_t WX_PlayWav(int32_t handle, const char* fileName) {
  return withDevice(handle, kSoundTypes, [&](DeviceSlot& slot) {
    if (fileName == nullptr) return static_cast<int32_t>(WX_ERR_OPEN_FILE);
    // The deleter closes the file on every return path below.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(fileName, "rb"), &std::fclose);
    if (!file) return static_cast<int32_t>(WX_ERR_OPEN_FILE);
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return static_cast<int32_t>(WX_ERR_OPEN_FILE);
    long size = std::ftell(file.get());
    if (size < 0 || static_cast<std::size_t>(size) >= kMaxWavBytes) return static_cast<int32_t>(WX_ERR_OPEN_FILE);
    // The size was found by seeking to the end, so without this the read would start there and
    // return nothing.
    std::rewind(file.get());
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
      return static_cast<int32_t>(WX_ERR_READ_FILE);
    }
    return toPublicCode(playWav(*slot.device, bytes));
  });
}

int32_t WX_DisplayLCD(int32_t handle, const uint8_t* data, int32_t size, int32_t x, int32_t y, int32_t width,
                      int32_t height) {
  return withDevice(handle, kLcdTypes, [&](DeviceSlot& slot) {
    // An area may touch the edge: x 220 with width 100 ends at 320 and fits, while x 221 does not.
    // Null data is refused even when size is 0.
    bool fits = data != nullptr && size >= 0 && size <= kLcdBytes && x >= 0 && y >= 0 && width >= 0 && height >= 0 &&
                width <= kLcdWidth && height <= kLcdHeight && x + width <= kLcdWidth && y + height <= kLcdHeight;
    if (!fits) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    // The span views the caller's buffer and makes no copy here.
    std::span<const uint8_t> image(data, static_cast<std::size_t>(size));
    return toPublicCode(showLcdImage(*slot.device, image, kLcdBytesPerPixel, static_cast<uint32_t>(size),
                                     static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                                     static_cast<uint32_t>(height), 0));
  });
}

// Packs three separate colour planes into 16-bit pixels, five bits red, six green and five blue.
// It needs no device handle. On success the caller owns the buffer, which comes from calloc and so
// must be released with free, not delete; on failure *out is untouched.
int32_t WX_MakeLCDData(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int32_t width, int32_t height,
                       uint8_t** out) {
  if (width < 1 || width > kLcdWidth || height < 1 || height > kLcdHeight) return WX_ERR_LCD_DATA;
  if (red == nullptr || green == nullptr || blue == nullptr || out == nullptr) return WX_ERR_INVALID_PARAMETER;
  std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  auto* data = static_cast<uint8_t*>(std::calloc(pixels * 2, 1));
  if (data == nullptr) return WX_ERR_MEMORY;
  for (std::size_t i = 0; i < pixels; ++i) {
    // Red 0x80, green 0x40 and blue 0xFF give 0x8000 | 0x0200 | 0x001F = 0x821F, stored low byte
    // first as 1F 82.
    uint32_t value = (red[i] & 0xF8u) << 8 | (green[i] & 0xFCu) << 3 | blue[i] >> 3;
    data[2 * i] = static_cast<uint8_t>(value);
    data[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  }
  *out = data;
  return WX_OK;
}

int32_t WX_ResetLCD(int32_t handle) {
  std::vector<uint8_t> black;
  // The allocation is caught here because an exception must not leave a C export.
  try {
    black.assign(kLcdBytes, 0);
  } catch (const std::bad_alloc&) {
    return WX_ERR_MEMORY;
  }
  return WX_DisplayLCD(handle, black.data(), kLcdBytes, 0, 0, kLcdWidth, kLcdHeight);
}

}  // extern "C"
