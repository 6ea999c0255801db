#pragma once
// Database 0 of the simulated sensor, kept in memory: its layout, its records (identifier,
// field values, the minutiae of their templates) and the database commands that read and change
// them: configuration (0x07), creation (0x30), erasure (0x32), destruction (0x3B), storing
// (0x35), deletion (0x36), search (0x38), field reads (0x3F, 0x3E), field updates (0x3C) and
// identification of given templates (0x24). The live commands (identification 0x22, the update
// after a verification 0x3D, enrolment into the base, verification against a record) come from
// SensorCommands with the minutiae of the finger on the platen.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simulators/SensorRequestItems.h"
#include "simulators/SensorTemplates.h"

namespace simulators {

class SensorDatabase {
 public:
  struct Field {
    uint16_t size = 0;
    std::string name;  // up to six bytes
    bool secret = false;
  };
  // The database as the configuration command reports it; `used` records are made with the
  // identifiers "RECORD0", "RECORD1", ... and no templates.
  struct Config {
    uint8_t fingers = 2;
    uint32_t capacity = 500;
    uint32_t used = 0;
    uint8_t format = 0;  // 0, or 1 for the sensor's other template format
    std::vector<Field> fields;
  };
  struct Record {
    uint32_t index = 0;
    std::vector<uint8_t> userId;
    std::map<uint32_t, std::vector<uint8_t>> fields;  // 1..n
    std::vector<std::vector<SensorMinutia>> templates;
  };
  // A record stored, or the status byte of the refusal.
  struct Stored {
    uint8_t status = 0;
    uint32_t record = 0;
  };

  // None: the sensor holds no database.
  void Set(std::optional<Config> config);
  bool Exists() const { return config_.has_value(); }
  // Records in index order.
  const std::vector<Record>& Records() const { return records_; }

  bool Handles(uint16_t identifier) const;
  // The reply to one of the commands Handles takes.
  std::vector<uint8_t> Answer(uint16_t identifier, const std::vector<uint8_t>& value);

  // Identification (0x22) of the probe against the records.
  std::vector<uint8_t> Identify(const std::vector<uint8_t>& value, const std::vector<SensorMinutia>& probe);
  // Verification of the probe against the record, then its fields updated (0x3D).
  std::vector<uint8_t> VerifyAndUpdate(const std::vector<uint8_t>& value, const std::vector<SensorMinutia>& probe);
  // A record from the enrolment's identifier and field items (0x04, 0x14) and its templates.
  Stored Enrol(const std::vector<SensorItem>& items, std::vector<std::vector<SensorMinutia>> templates);
  // The templates of the record a verification names (item 0x3A: database index, then the
  // identifier as an item 0x04); nullopt when there is no such record.
  std::optional<std::vector<std::vector<SensorMinutia>>> RecordTemplates(const std::vector<uint8_t>& key) const;

 private:
  std::vector<uint8_t> Configuration(const std::vector<uint8_t>& value) const;
  std::vector<uint8_t> Create(const std::vector<uint8_t>& value);
  std::vector<uint8_t> Store(const std::vector<uint8_t>& value);
  std::vector<uint8_t> Delete(const std::vector<uint8_t>& value);
  std::vector<uint8_t> Find(const std::vector<uint8_t>& value) const;
  std::vector<uint8_t> GetData(const std::vector<uint8_t>& value) const;
  std::vector<uint8_t> PublicList(const std::vector<uint8_t>& value) const;
  std::vector<uint8_t> UpdatePublic(const std::vector<uint8_t>& value);
  std::vector<uint8_t> IdentifyMatch(const std::vector<uint8_t>& value) const;
  // A new record, or the refusal's status byte.
  Stored Add(std::vector<uint8_t> userId, std::vector<std::vector<uint8_t>> fields,
             std::vector<std::vector<SensorMinutia>> templates);
  // 0 when the field items {u32 number, u32 length, data} fit the layout, else the status.
  uint8_t ApplyFields(Record& record, const std::vector<SensorItem>& items) const;
  Record* RecordAt(uint32_t index);
  const Record* RecordAt(uint32_t index) const;
  const std::vector<uint8_t>* FieldOf(const Record& record, uint32_t field) const;
  // The record that matches the probe best, and its score.
  std::pair<const Record*, uint32_t> Best(const std::vector<SensorMinutia>& probe) const;

  std::optional<Config> config_;
  std::vector<Record> records_;
  uint32_t nextRecord_ = 0;
};

}  // namespace simulators
