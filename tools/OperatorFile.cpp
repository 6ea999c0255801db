#include "tools/OperatorFile.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/PrivateFile.h"
#include "stand_ins/AwSequence.h"

namespace afis_host {

namespace {

bool ParseNumber(const std::string& text, uint32_t& value, int base) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// The fields of a line, separated by ';'.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream parts(line);
  for (std::string field; std::getline(parts, field, ';');) fields.push_back(field);
  return fields;
}

// "1:85,6:80": at most ten fingers, each 1 to 10, none twice.
bool ParseFingers(const std::string& text, std::vector<HeldFinger>& fingers) {
  std::stringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    const size_t colon = item.find(':');
    uint32_t number = 0, quality = 0;
    if (colon == std::string::npos || !ParseNumber(item.substr(0, colon), number, 10) ||
        !ParseNumber(item.substr(colon + 1), quality, 10) || number < 1 || number > 10 || quality > 255)
      return false;
    for (const HeldFinger& held : fingers)
      if (held.number == number) return false;
    fingers.push_back({static_cast<uint8_t>(number), static_cast<uint8_t>(quality), {}});
  }
  return !fingers.empty() && fingers.size() <= 10;
}

// The encoding of the master's clean impression.
bool EncodeMaster(AwSeqHandle sequence, uint64_t seed, std::vector<uint8_t>& encoding) {
  const simulators::GreyImage image = simulators::SyntheticFinger(MasterFinger(seed));
  encoding.assign(AWSEQ_ENCODING_SIZE, 0);
  return AwSeqSetFingerRaw(sequence, 1, image.pixels.data(), image.height, image.width) == AWSEQ_OK &&
         AwSeqGetEncoding(sequence, 1, encoding.data()) == AWSEQ_OK;
}

// Reads reference;finger;hex lines into `encodings`.
bool ReadEncodings(const std::string& path, std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>>& encodings,
                   std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = Fields(line);
    uint32_t reference = 0, finger = 0;
    std::vector<uint8_t> encoding;
    bool ok = fields.size() == 3 && ParseNumber(fields[0], reference, 10) && ParseNumber(fields[1], finger, 10) &&
              fields[2].size() == 2 * AWSEQ_ENCODING_SIZE;
    for (size_t at = 0; ok && at < fields[2].size(); at += 2) {
      uint32_t byte = 0;
      ok = ParseNumber(fields[2].substr(at, 2), byte, 16);
      encoding.push_back(static_cast<uint8_t>(byte));
    }
    if (!ok) {
      error = path + ":" + std::to_string(number) + ": expected reference;finger;encoding in hex";
      return false;
    }
    encodings[{reference, finger}] = std::move(encoding);
  }
  return true;
}

}  // namespace

uint64_t MasterSeed(uint32_t reference, uint8_t finger) { return uint64_t{reference} * 100 + finger; }

simulators::FingerSpec MasterFinger(uint64_t seed) {
  using simulators::FingerPattern;
  // Loops and whorls most often, arches seldom.
  static constexpr FingerPattern kPatterns[] = {
      FingerPattern::LeftLoop,  FingerPattern::RightLoop, FingerPattern::Whorl,      FingerPattern::LeftLoop,
      FingerPattern::RightLoop, FingerPattern::Whorl,     FingerPattern::TentedArch, FingerPattern::Arch};
  simulators::FingerSpec spec;
  spec.width = spec.height = 416;
  spec.seed = seed;
  spec.pattern = kPatterns[seed % std::size(kPatterns)];
  spec.ridge_period = 8.0 + 0.25 * static_cast<double>(seed / std::size(kPatterns) % 7);
  return spec;
}

bool OperatorFile::Load(const std::string& path, const std::string& encodingsPath, std::string& error) {
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> kept;
  if (!encodingsPath.empty() && !ReadEncodings(encodingsPath, kept, error)) return false;
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  operators_.clear();
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = Fields(line);
    Operator op;
    if (fields.size() != 8 || !ParseNumber(fields[0], op.reference, 10) ||
        !ParseNumber(fields[2], op.securityLevel, 16) || !ParseNumber(fields[3], op.enrolDate, 10) ||
        !ParseNumber(fields[6], op.institution, 10) || !ParseFingers(fields[7], op.fingers)) {
      error = path + ":" + std::to_string(number) +
              ": expected reference;identifier;level;date;name;surname;institution;finger:quality,...";
      return false;
    }
    op.identifier = fields[1];
    op.name = fields[4];
    op.surname = fields[5];
    operators_.push_back(op);
  }
  AwSeqHandle sequence = 0;
  bool encoded = AwSeqCreate(&sequence) == AWSEQ_OK;
  for (Operator& op : operators_)
    for (HeldFinger& held : op.fingers) {
      const auto found = kept.find({op.reference, held.number});
      if (found != kept.end())
        held.encoding = found->second;
      else if (encoded && !EncodeMaster(sequence, MasterSeed(op.reference, held.number), held.encoding)) {
        error = path + ": finger " + std::to_string(held.number) + " of " + std::to_string(op.reference) +
                " cannot be encoded";
        encoded = false;
      }
    }
  AwSeqClose(&sequence);
  return encoded;
}

bool OperatorFile::SaveEncodings(const std::string& path, std::string& error) const {
  std::ostringstream out;
  out << "# reference;finger;encoding of the finger's master (made by the sequence-check library)\n";
  for (const Operator& op : operators_)
    for (const HeldFinger& held : op.fingers) {
      out << op.reference << ';' << int{held.number} << ';';
      static const char kDigits[] = "0123456789abcdef";
      for (uint8_t byte : held.encoding) out << kDigits[byte >> 4] << kDigits[byte & 15];
      out << '\n';
    }
  // The operators' encodings are biometric data: private to the user.
  const std::filesystem::path target(path);
  const std::string text = out.str();
  std::string written, why;
  if (!platform::WritePrivateFile(target.parent_path().empty() ? "." : target.parent_path().string(),
                                  target.stem().string(), target.extension().string(),
                                  std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                  platform::ExistingFile::Replace, written, why)) {
    error = "cannot write " + path + ": " + why;
    return false;
  }
  return true;
}

const Operator* OperatorFile::ByReference(uint32_t reference) const {
  for (const Operator& op : operators_)
    if (op.reference == reference) return &op;
  return nullptr;
}

const Operator* OperatorFile::ByIdentifier(const std::string& identifier) const {
  for (const Operator& op : operators_)
    if (op.identifier == identifier) return &op;
  return nullptr;
}

}  // namespace afis_host
