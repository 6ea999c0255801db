// Any file content, section, key and value: a stored entry must read back as written (trimmed,
// quotes dropped), and reading never fails.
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

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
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
  std::string_view expected = Trim(value);
  if (expected.size() >= 2 && (expected.front() == '"' || expected.front() == '\'') &&
      expected.back() == expected.front())
    expected = expected.substr(1, expected.size() - 2);
  const auto read = platform::ProfileLookup(stored, section, key);
  if (!read || *read != expected) std::abort();
  return 0;
}
