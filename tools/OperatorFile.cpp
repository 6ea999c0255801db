#include "tools/OperatorFile.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace afis_host {

namespace {

bool ParseNumber(const std::string& text, uint32_t& value, int base) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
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
    fingers.push_back({static_cast<uint8_t>(number), static_cast<uint8_t>(quality)});
  }
  return !fingers.empty() && fingers.size() <= 10;
}

}  // namespace

std::vector<uint8_t> GeneratedMinutiae(uint32_t reference, uint8_t finger) {
  std::vector<uint8_t> blob(kGeneratedMinutiaSize);
  uint32_t state = (reference * 2654435761u ^ (finger + 1u) * 40503u) | 1u;  // never the stuck 0
  for (uint8_t& byte : blob) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state);
  }
  return blob;
}

bool OperatorFile::Load(const std::string& path, std::string& error) {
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
    std::vector<std::string> fields;
    std::stringstream parts(line);
    for (std::string field; std::getline(parts, field, ';');) fields.push_back(field);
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
