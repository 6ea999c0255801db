// The serial number of the capture device, as the packages record it.

#include "integration/Dmu.h"

namespace qvi {

namespace {

constexpr std::size_t kIdentixSerialField = 16;

}  // namespace

std::string TDM::SerialDigits(const std::string& text) {
  std::string serial;
  for (std::size_t i = text.size(); i-- > 0 && text[i] != '-';)
    if (text[i] >= '0' && text[i] <= '9') serial.insert(serial.begin(), text[i]);
  return serial;
}

// A 9 is skipped, as the scanner's library writes it.
std::string TDM::IdentixSerial(const devices::DeviceInfo& info) {
  std::string serial;
  for (std::size_t i = 0; i < info.Text3.size() && i < kIdentixSerialField && info.Text3[i] != '\0'; ++i)
    if (info.Text3[i] >= '0' && info.Text3[i] <= '8') serial += info.Text3[i];
  return serial;
}

void TDM::UseSensorSerial(const std::string& deviceName) {
  const std::string digits = SerialDigits(deviceName);
  DeviceSerial = static_cast<uint32_t>(TextToInt(digits));
  // A name without a dash still names its serial in the tag.
  DeviceSerialText = deviceName.find('-') != std::string::npos ? GetSerialAfterDash(deviceName) : digits;
}

void TDM::UseDeviceSerial(const std::string& serial) {
  DeviceSerial = static_cast<uint32_t>(TextToInt(serial));
  DeviceSerialText = serial;
}

}  // namespace qvi
