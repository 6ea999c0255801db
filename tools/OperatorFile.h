// The test AFIS host's operators, read from a small text file: one operator a line,
//   reference;identifier;security level (hex);enrol date (yyyymmdd);name;surname;institution;fingers
// where fingers lists the fingers held as finger:quality pairs, best ranked first
// ("1:85,6:80"). Blank lines and lines starting with '#' are skipped. Each finger held is a
// synthetic master finger of its own (MasterSeed) whose encoding the sequence-check library
// made once: an encodings file beside the operators holds them, one a line,
//   reference;finger;encoding in hex
// and a finger it lacks is encoded at loading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simulators/SyntheticFingerprint.h"

namespace afis_host {

struct HeldFinger {
  uint8_t number = 0;  // 1 to 10
  uint8_t quality = 0;
  std::vector<uint8_t> encoding;  // AWSEQ_ENCODING_SIZE bytes
};

struct Operator {
  uint32_t reference = 0;
  std::string identifier;
  uint32_t securityLevel = 0;
  uint32_t enrolDate = 0;
  std::string name, surname;
  uint32_t institution = 0;
  std::vector<HeldFinger> fingers;  // in ranking order
};

// The master of an operator's finger, the same every time: what the simulated sensor is given to
// show that operator's finger.
uint64_t MasterSeed(uint32_t reference, uint8_t finger);
// The clean impression of a master at the single-finger sensor's size; its pattern and ridge
// spacing vary from master to master, as fingers' do.
simulators::FingerSpec MasterFinger(uint64_t seed);

class OperatorFile {
 public:
  // False, with the line that failed in error, when a file cannot be read or parsed or a finger
  // cannot be encoded. Without an encodings path every finger is encoded.
  bool Load(const std::string& path, const std::string& encodingsPath, std::string& error);
  // Writes every finger's encoding in the encodings file's form.
  bool SaveEncodings(const std::string& path, std::string& error) const;
  const Operator* ByReference(uint32_t reference) const;
  const Operator* ByIdentifier(const std::string& identifier) const;
  const std::vector<Operator>& all() const { return operators_; }

 private:
  std::vector<Operator> operators_;
};

}  // namespace afis_host
