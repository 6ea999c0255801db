#include "host_protocol/CivilMatchResults.h"

namespace relay {

namespace {

uint8_t At(const std::string& s, size_t position) { return static_cast<uint8_t>(s[position - 1]); }

bool ValidType(int32_t type) {
  return type >= 0 && type <= 255 && GetCivilMatchResultTypeMessage(static_cast<uint8_t>(type), nullptr);
}

bool ValidEntryType(int32_t type) { return ValidType(type) && !IsClosingCivilMatchResult(type); }

// Steps over entries 1 .. count from position 3; position then stands after the last of them.
bool SkipEntries(const std::string& s, uint16_t count, size_t& position) {
  position = 3;
  for (uint16_t entry = 1; entry <= count; ++entry) {
    if (position + 1 > s.size() || !ValidEntryType(At(s, position))) return false;
    const size_t length = At(s, position + 1);
    if (position + 1 + length > s.size()) return false;
    position += 2 + length;
  }
  return true;
}

}  // namespace

bool GetCivilMatchResultTypeMessage(uint8_t type, std::string* text) {
  const char* t = nullptr;
  switch (type) {
    case 0:
      t = "NO RESULT AVAILABLE";
      break;
    case 1:
      t = "NO PREVIOUS CONVICTIONS IDENTIFIED";
      break;
    case 2:
      t = "PENDING COURT CASE";
      break;
    case 3:
    case 4:
    case 5:
      t = "KVLS VERIFICATION REQUESTED";
      break;
    case 6:
      t = "BEHAVIOUR";
      break;
    case 7:
      t = "INFORMATION";
      break;
    case 8:
      t = "PENDING KVLS VERIFICATION";
      break;
    case 9:
      t = "NO PREVIOUS CONVICTIONS IDENTIFIED (CONFIRMED)";
      break;
    case 10:
      t = "PREVIOUS CONVICTIONS IDENTIFIED (CONFIRMED)";
      break;
    case 90:
      t = "SEARCH ABORTED - FAULTY RECORD";
      break;
    default:
      return false;
  }
  if (text) *text = t;
  return true;
}

bool IsClosingCivilMatchResult(int32_t type) { return type == 0 || type == 1 || type == 9 || type == 90; }

bool ReadCivilMatchResultString(int32_t& generalCivilType, uint16_t& numberOfResults, const std::string& s,
                                uint16_t index, int32_t& civilType, std::string& resultMessage) {
  if (s.size() < 2) return false;
  if (index == 0) {
    generalCivilType = At(s, 1);
    numberOfResults = At(s, 2);
    civilType = 0;
    resultMessage.clear();
    return ValidType(generalCivilType) && !(IsClosingCivilMatchResult(generalCivilType) && numberOfResults != 0);
  }
  if (IsClosingCivilMatchResult(generalCivilType) && numberOfResults != 0) return false;
  if (At(s, 1) != generalCivilType || At(s, 2) != numberOfResults) return false;
  // Every entry takes at least its type and length bytes.
  if (numberOfResults < index || s.size() < 2u + 2u * numberOfResults) return false;
  size_t position;
  if (!SkipEntries(s, static_cast<uint16_t>(index - 1), position)) return false;
  resultMessage.clear();
  if (position + 1 > s.size()) return false;
  civilType = At(s, position);
  if (!ValidEntryType(civilType)) return false;
  const size_t length = At(s, position + 1);
  if (position + 1 + length > s.size()) return false;
  resultMessage = s.substr(position + 1, length);
  return true;
}

bool WriteCivilMatchResultString(int32_t generalType, uint16_t numberOfResults, uint16_t index, int32_t entryType,
                                 const std::string& entryMessage, std::string& s) {
  if (IsClosingCivilMatchResult(generalType) && numberOfResults != 0) return false;
  if (index != 0 && IsClosingCivilMatchResult(entryType)) return false;
  if (entryMessage.size() > 255) return false;
  if (!ValidType(generalType) || (index != 0 && !ValidType(entryType))) return false;
  if (index > numberOfResults || numberOfResults > 255) return false;
  if (index == 0) {
    s.assign({static_cast<char>(generalType), static_cast<char>(numberOfResults)});
    return true;
  }
  if (s.size() < 2u * index || At(s, 1) != generalType || At(s, 2) != numberOfResults) return false;
  size_t position;
  if (!SkipEntries(s, static_cast<uint16_t>(index - 1), position)) return false;
  if (index >= 2 && position != s.size() + 1) return false;
  s += static_cast<char>(entryType);
  s += static_cast<char>(entryMessage.size());
  s += entryMessage;
  return true;
}

}  // namespace relay
