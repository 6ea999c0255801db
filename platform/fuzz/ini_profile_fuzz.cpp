// Any file content (marked UTF-8 or UTF-16LE as well), section, key and value: a stored entry must
// read back as written (trimmed, quotes dropped), and reading never fails.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/IniFile.h"

namespace {

std::string_view NextPart(std::string_view& input) {
  const size_t cut = input.find('\x01');
  const std::string_view part = input.substr(0, cut);
  input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  return part;
}

// What a read gives back of a stored value: trimmed (Ctrl-Z is a trailing blank), one pair of
// quotes dropped.
std::string_view ReadBack(std::string_view value) {
  const size_t first = value.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  value = value.substr(first);
  value = value.substr(0, value.find_last_not_of(" \t\r\n\v\f\x1A") + 1);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view content = NextPart(input);
  const std::string_view section = NextPart(input);
  const std::string_view key = NextPart(input);
  const std::string_view value = input;

  (void)platform::ProfileLookup(content, section, key);
  (void)platform::ParseIniInteger(value);
  if (!platform::ProfileEntryStorable(section, key, value)) return 0;

  const std::string stored = platform::ProfileStore(content, section, key, value);
  const std::string_view expected = ReadBack(value);
  const auto read = platform::ProfileLookup(stored, section, key);
  if (!read || *read != expected) std::abort();
  return 0;
}
