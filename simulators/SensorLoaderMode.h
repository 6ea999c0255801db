#pragma once
// The simulated sensor's loader: run levels (1 application, 2 loader), installed packages, the
// persistent items (5 reference, 6 version, 7 code hash), the free-space text, the descriptors,
// the serial number with its security byte. Its software descriptor ends with "-C" while items 5,
// 6 and 7 are all present (the coherence a completed upgrade leaves). A run-level change is
// answered by nothing: the sensor restarts and the host opens its line again.
//
// Package commands need run level 2; otherwise, and for a malformed request, the reply carries
// status 1 and kEmbeddedRefused. An absent persistent item gives kEmbeddedAbsent, an absent
// package on erase kEmbeddedNoPackage.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace simulators {

class SensorLoaderMode {
 public:
  using Bytes = std::vector<uint8_t>;

  static constexpr int32_t kEmbeddedAbsent = -370;
  static constexpr int32_t kEmbeddedNoPackage = -34;
  static constexpr int32_t kEmbeddedRefused = -20;

  // The reply to a loader command: an empty frame for none; nullopt when the mode is off or the
  // identifier is not a loader command.
  std::optional<Bytes> Answer(uint16_t identifier, const Bytes& value);

  // Test control. The mode answers once enabled.
  void Enable();
  void SetRunLevel(uint8_t level);
  uint8_t RunLevel();
  int Reboots();
  void SetPia(uint16_t item, const Bytes& data);
  void ErasePia(uint16_t item);
  std::optional<Bytes> Pia(uint16_t item);
  void SetProductDescriptor(const std::string& text);
  // The software descriptor without its coherence ending.
  void SetSoftwareBase(const std::string& text);
  // Replaces the computed "Total free Size : <n> b" text.
  void SetInfoText(const std::string& text);
  void SetCapacity(uint32_t bytes);
  void SetSerialNumber(const std::string& serial, uint8_t securityOptions, uint16_t far);
  // The sensor's own serial number, as its product descriptor and serial-number reply give it
  // (a sensor on a serial line is "0001" unless given one).
  void SetDeviceSerial(const std::string& serial);
  void InstallPackage(const Bytes& package);
  // The next `times` saves of the package with this identifier are answered with the warning
  // kEmbeddedNoPackage and store nothing.
  void RefuseSaves(uint8_t identifier, int times);
  // The next `times` saves of the package with this identifier are answered as done and store
  // nothing (a sensor that loses what it was sent).
  void LoseSaves(uint8_t identifier, int times);
  // The next `times` erases of persistent items are answered as done and erase nothing.
  void LoseItemErases(int times);
  std::vector<Bytes> Packages();

 private:
  Bytes Ok(uint16_t identifier, const Bytes& data) const;
  Bytes Fail(uint16_t identifier, int32_t embedded) const;
  Bytes InstalledList() const;
  Bytes Descriptors() const;
  void Store(const Bytes& package);

  std::mutex mutex_;
  bool enabled_ = false;
  uint8_t runLevel_ = 1;
  int reboots_ = 0;
  std::map<uint16_t, Bytes> pia_;
  std::vector<Bytes> packages_;
  std::map<uint8_t, int> refusedSaves_;
  std::map<uint8_t, int> lostSaves_;
  int lostItemErases_ = 0;
  static std::string ProductText(const std::string& serial);
  std::string product_ = ProductText("0001");
  std::string softwareBase_ = "Software: 1.0";
  std::optional<std::string> info_;
  uint32_t capacity_ = 4u * 1024 * 1024;
  std::string serial_ = "SIM-000000000000000000001";
  uint8_t securityOptions_ = 0;
  uint16_t far_ = 0;
};

}  // namespace simulators
