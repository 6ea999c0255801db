#pragma once
// The biometric commands of the simulated sensor: descriptors (0x05), the commands of database 0
// (SensorDatabase.h) with identification (0x22) and enrolment into it, enrolment with templates
// and images (0x21; the final image raw or squeezed as the request asks), verification against
// given templates (0x20) and matching without capture (0x23). Live images are the generator's
// fingers at 416x416 (live previews at 208x208); templates hold the master finger's true
// minutiae, so a verification of the same master matches whatever the impression and another
// master does not.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "simulators/SensorDatabase.h"
#include "simulators/SensorTemplates.h"
#include "simulators/SyntheticFingerprint.h"

namespace simulators {

class SensorCommands {
 public:
  static constexpr int kImageSide = 416;
  // Status bytes of the sensor's refusals.
  static constexpr uint8_t kStatusTimeout = 0xFA;
  static constexpr uint8_t kStatusAborted = 0xE5;
  static constexpr uint8_t kStatusBadTemplate = 0xFD;
  static constexpr uint8_t kStatusBadParameter = 0xFE;
  static constexpr uint8_t kStatusNoBase = 0xF7;
  static constexpr uint8_t kStatusUnknownUser = 0xE6;
  // Enrolment and verification results.
  static constexpr uint8_t kMatch = 1;
  static constexpr uint8_t kNoMatch = 2;

  // Database 0 as the configuration command reports it.
  using DatabaseField = SensorDatabase::Field;
  using DatabaseConfig = SensorDatabase::Config;

  struct Reply {
    std::vector<std::vector<uint8_t>> before;  // asynchronous messages sent ahead of the reply
    std::vector<uint8_t> frame;
  };

  SensorCommands();

  // The fingers on the platen: an enrolment of n fingers takes them in turn. None: lifted. Each is
  // drawn now, with its template's minutiae.
  void PlaceFingers(std::vector<FingerSpec> fingers);
  bool FingerPresent() const;
  // An enrolment's messages end each finger's acquisition with its progress (acquisition 1 of 1)
  // and its whole live image, from which the host takes the finger's image; off at first, when
  // only the live preview comes.
  void SetFinalImages(bool on) { finalImages_ = on; }
  void SetDescriptors(std::string product, std::string sensor, std::string software);
  // None: the sensor holds no database (the configuration command is refused), as at first.
  void SetDatabase(std::optional<DatabaseConfig> config);

  // The template the sensor makes of a master finger for an export code (empty when it has no
  // such format), and the item identifier it travels under.
  static std::vector<uint8_t> TemplateOf(const FingerSpec& finger, uint8_t exportCode);

  bool Handles(uint16_t identifier) const;
  // A command that captures waits for a finger; its time-out in seconds (0: no limit).
  bool Captures(uint16_t identifier) const;
  static uint16_t CaptureSeconds(uint16_t identifier, const std::vector<uint8_t>& value);
  // The reply (a capture only with a finger present).
  Reply Answer(uint16_t identifier, const std::vector<uint8_t>& value);
  // A refusal of the command with a status byte and its embedded error.
  static std::vector<uint8_t> Refusal(uint16_t identifier, uint8_t status);

 private:
  struct Finger {
    FingerSpec spec;
    GreyImage image;  // drawn when placed; the finger there at first on first use
  };
  Finger& FingerAt(size_t index);
  const std::vector<SensorMinutia>& MinutiaeOf(const FingerSpec& spec);
  Reply Enroll(const std::vector<uint8_t>& value);
  Reply Verify(const std::vector<uint8_t>& value);
  Reply VerifyMatch(const std::vector<uint8_t>& value);
  // Identification and the update after a verification, against the finger on the platen.
  Reply LiveDatabase(uint16_t identifier, const std::vector<uint8_t>& value);
  std::vector<uint8_t> Descriptors() const;

  mutable std::mutex mutex_;
  std::vector<Finger> fingers_;
  // Minutiae by master: seed, pattern, ridge period and image size.
  std::map<std::tuple<std::uint64_t, int, double, int, int>, std::vector<SensorMinutia>> masters_;
  std::string product_ = "Simulated sensor";
  std::string sensor_ = "SIM-416 optical";
  std::string software_ = "1.0.0";
  SensorDatabase database_;
  uint32_t nextRecord_ = 0;
  std::atomic<bool> finalImages_{false};
};

}  // namespace simulators
