#include "scanner_sdk/SdkCodes.h"

namespace wx_sdk {

namespace {

struct CodeText {
  int32_t code;
  const char* text;
};

constexpr CodeText kTexts[] = {
    {WX_OK, "OK"},
    {WX_ERR_NOT_INITIALIZED, "The SDK is not initialized"},
    {WX_ERR_ALREADY_INITIALIZED, "The SDK is already initialized"},
    {WX_ERR_SYSTEM_REQUIREMENTS, "The minimum system requirements are not met"},
    {WX_ERR_INVALID_PARAMETER, "Invalid parameter"},
    {WX_ERR_MEMORY, "Memory is full"},
    {WX_ERR_NOT_SUPPORTED, "This function is not yet supported"},
    {WX_ERR_OPEN_FILE, "Cannot open the file"},
    {WX_ERR_READ_FILE, "Cannot read the file"},
    {WX_ERR_NO_DEVICE, "No device is found"},
    {WX_ERR_INVALID_INDEX, "Invalid device index"},
    {WX_ERR_INVALID_HANDLE, "The device handle is invalid"},
    {WX_ERR_DEVICE_INFO, "Cannot get the device information"},
    {WX_ERR_UNSUPPORTED_DEVICE, "Unsupported device type"},
    {WX_ERR_USB_HANDLE, "Cannot get the USB handle of the device"},
    {WX_ERR_DEVICE_ALREADY_INITIALIZED, "Device is already initialized"},
    {WX_ERR_OPEN_USB, "Cannot open the USB device"},
    {WX_ERR_USB_WRITE, "Cannot write data to the USB device"},
    {WX_ERR_USB_WRITE_TIMEOUT, "Write USB timeout"},
    {WX_ERR_USB_READ, "Cannot read data from the USB device"},
    {WX_ERR_USB_READ_TIMEOUT, "Read USB timeout"},
    {WX_ERR_CAMERA_MODE, "Unsupported camera mode"},
    {WX_ERR_WAV_FORMAT, "Unsupported WAV format"},
    {WX_ERR_UNSUPPORTED_COMMAND, "Unsupported command"},
    {WX_ERR_SENSOR_DIRTY, "Sensor is too dirty. Clean the sensor and try again"},
    {WX_ERR_FINGER_ON_SENSOR, "A finger is on the sensor"},
    {WX_ERR_STRONG_LIGHT, "Too strong light"},
    {WX_WARN_STRONG_LIGHT, "Strong light. Check external light condition"},
    {WX_WARN_FAKE_FINGER, "Fake finger detected"},
    {WX_ERR_CAPTURE_MODE, "Invalid capture mode"},
    {WX_ERR_CAPTURE_DISABLED, "Capture is disabled"},
    {WX_ERR_CAPTURE_TIMEOUT, "Capture timeout"},
    {WX_ERR_CAPTURE_ABORTED, "Capture is aborted"},
    {WX_ERR_CAPTURE_FAILED, "Cannot capture the image"},
    {WX_ERR_PREVIEW_DISABLED, "Preview is disabled"},
    {WX_ERR_ROLL_LIFTED, "Part of the rolling finger is lifted"},
    {WX_ERR_ROLL_DIRTY, "The sensor surface is dirty"},
    {WX_ERR_ROLL_TOO_FAST, "Rolling is too fast"},
    {WX_ERR_ROLL_SHIFTED, "The rolling finger is shifted"},
    {WX_ERR_ROLL_DRY, "The finger is too dry"},
    {WX_ERR_ROLL_DIRECTION, "Wrong rolling direction"},
    {WX_ERR_CAPTURE_RUNNING, "Capture is going on"},
    {WX_ERR_CAPTURE_NOT_RUNNING, "Capture is disabled"},
    {WX_ERR_ROLL_TOO_SHORT, "Rolling time is too short"},
    {WX_ERR_SEGMENT, "Cannot segment the image"},
    {WX_ERR_QUALITY, "Cannot calculate the quality score of the image"},
    {WX_ERR_FEWER_FINGERS, "The number of fingers is fewer than specified"},
    {WX_ERR_HAND_TYPE, "The hand type is differnt from the specified"},
    {WX_ERR_TEMPLATE, "Cannot extract a fingerprint template from the image"},
    {WX_ERR_NO_MATCH, "Two images do not match"},
    {WX_ERR_NO_FINGER, "A finger is not present"},
    {WX_ERR_PREVIEW_WINDOW, "Cannot configre the preview window"},
    {WX_ERR_NO_MORE_OVERLAY, "No more overlay"},
    {WX_ERR_INVALID_OVERLAY, "The overlay handle is invalid"},
    {WX_ERR_SHOW_OVERLAY, "Cannot show the overlay"},
    {WX_ERR_SHOW_PREVIEW, "Cannot show the preview"},
    {WX_ERR_KEYPAD_CALLBACK, "Cannot register the keypad callback"},
};

struct CodePair {
  int32_t internal;
  int32_t published;
};

constexpr CodePair kMapping[] = {
    {-10, WX_ERR_INVALID_PARAMETER},   {-11, WX_ERR_MEMORY},
    {-101, WX_ERR_UNSUPPORTED_DEVICE}, {-102, WX_ERR_USB_HANDLE},
    {-103, WX_ERR_USB_HANDLE},         {-104, WX_ERR_INVALID_INDEX},
    {-106, WX_ERR_OPEN_USB},           {-107, WX_ERR_NO_DEVICE},
    {-113, WX_ERR_CAPTURE_RUNNING},    {-114, WX_ERR_CAPTURE_NOT_RUNNING},
    {-115, WX_ERR_PREVIEW_WINDOW},     {-116, WX_ERR_WAV_FORMAT},
    {-118, WX_ERR_CAPTURE_TIMEOUT},    {-119, WX_ERR_CAPTURE_ABORTED},
    {-120, WX_ERR_SENSOR_DIRTY},       {-121, WX_ERR_FINGER_ON_SENSOR},
    {-122, WX_ERR_STRONG_LIGHT},       {122, WX_WARN_STRONG_LIGHT},
    {648, WX_ERR_SENSOR_DIRTY},        {-652, WX_ERR_NO_FINGER},
    {-654, WX_ERR_ROLL_DRY},           {-656, WX_ERR_ROLL_SHIFTED},
    {-657, WX_ERR_ROLL_LIFTED},        {-658, WX_ERR_ROLL_TOO_FAST},
    {-664, WX_ERR_ROLL_DIRECTION},     {-665, WX_ERR_ROLL_DIRTY},
    {-670, WX_ERR_ROLL_TOO_SHORT},
};

}  // namespace

const char* publicCodeText(int32_t code) {
  for (const CodeText& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

int32_t toPublicCode(int32_t internal) {
  for (const CodePair& pair : kMapping) {
    if (pair.internal == internal) return pair.published;
  }
  return internal;
}

}  // namespace wx_sdk
