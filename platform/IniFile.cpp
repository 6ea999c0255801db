#include "platform/IniFile.h"

#include <vector>

#include "platform/LockedFile.h"

namespace platform {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

struct ProfileLine {
  std::string_view text;  // without its line ending
  std::string_view end;   // "\r\n", "\n", or empty for a last line without one
};

std::vector<ProfileLine> SplitLines(std::string_view content) {
  std::vector<ProfileLine> lines;
  size_t start = 0;
  while (start < content.size()) {
    const size_t newline = content.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.push_back({content.substr(start), {}});
      break;
    }
    size_t textEnd = newline;
    if (textEnd > start && content[textEnd - 1] == '\r') --textEnd;
    lines.push_back({content.substr(start, textEnd - start), content.substr(textEnd, newline + 1 - textEnd)});
    start = newline + 1;
  }
  return lines;
}

enum class LineKind { Other, Section, Entry };

struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section or key, trimmed
  std::string_view value;  // entry value, trimmed, quotes kept
};

ParsedLine Parse(std::string_view text) {
  const std::string_view line = Trim(text);
  if (line.empty() || line.front() == ';') return {};
  if (line.front() == '[') {
    const size_t close = line.find(']');
    if (close == std::string_view::npos) return {};
    return {LineKind::Section, Trim(line.substr(1, close - 1)), {}};
  }
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  return {LineKind::Entry, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> ProfileLookup(std::string_view content, std::string_view section, std::string_view key) {
  section = Trim(section);
  key = Trim(key);
  bool inSection = false;
  for (const ProfileLine& line : SplitLines(content)) {
    const ParsedLine parsed = Parse(line.text);
    if (parsed.kind == LineKind::Section) {
      if (inSection) return std::nullopt;  // only the first section of the name counts
      inSection = SameName(parsed.name, section);
    } else if (parsed.kind == LineKind::Entry && inSection && SameName(parsed.name, key)) {
      return std::string(Unquote(parsed.value));
    }
  }
  return std::nullopt;
}

std::string ProfileStore(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  const std::vector<ProfileLine> lines = SplitLines(content);
  const std::string_view lineEnd = (!lines.empty() && !lines.front().end.empty()) ? lines.front().end : "\n";

  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t sectionLine = kNone;
  size_t lastOfSection = kNone;  // the line the new entry follows
  size_t entryLine = kNone;
  std::string_view entryKey;
  for (size_t i = 0; i < lines.size() && entryLine == kNone; ++i) {
    const ParsedLine parsed = Parse(lines[i].text);
    if (parsed.kind == LineKind::Section) {
      if (sectionLine != kNone) break;
      if (SameName(parsed.name, section)) sectionLine = lastOfSection = i;
    } else if (parsed.kind == LineKind::Entry && sectionLine != kNone) {
      lastOfSection = i;
      if (SameName(parsed.name, key)) {
        entryLine = i;
        entryKey = parsed.name;
      }
    }
  }

  std::string out;
  out.reserve(content.size() + section.size() + key.size() + value.size() + 8);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == entryLine) {
      out.append(entryKey).append("=").append(value).append(lines[i].end);
      continue;
    }
    out.append(lines[i].text);
    if (i == lastOfSection && entryLine == kNone) {
      out.append(lines[i].end.empty() ? lineEnd : lines[i].end);
      out.append(key).append("=").append(value).append(lineEnd);
      continue;
    }
    out.append(lines[i].end);
  }
  if (sectionLine == kNone) {
    if (!out.empty() && out.back() != '\n') out.append(lineEnd);
    out.append("[").append(section).append("]").append(lineEnd);
    out.append(key).append("=").append(value).append(lineEnd);
  }
  return out;
}

bool ProfileEntryStorable(std::string_view section, std::string_view key, std::string_view value) {
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  const std::string_view trimmedKey = Trim(key);
  if (trimmedKey.find('=') != std::string_view::npos) return false;
  if (!trimmedKey.empty() && (trimmedKey.front() == '[' || trimmedKey.front() == ';')) return false;
  return section.find(']') == std::string_view::npos;
}

std::optional<int32_t> ParseIniInteger(std::string_view text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  uint32_t base = 10;
  if (at < text.size() && text[at] == '$') {
    base = 16;
    at += 1;
  } else if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  if (at == text.size()) return std::nullopt;
  const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
  uint64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (base == 16 && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f') {
      digit = static_cast<uint32_t>(AsciiLower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return std::nullopt;
  }
  // Unsigned wrap-around gives the two's-complement reading of hexadecimal and of -2147483648.
  const uint32_t bits = static_cast<uint32_t>(magnitude);
  return static_cast<int32_t>(negative ? 0u - bits : bits);
}

IniFile::IniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  // As the profile functions do, a file that cannot be read holds no entries.
  std::string content;
  if (ReadWholeFile(fileName_, content)) return std::string(defaultValue);
  std::optional<std::string> value = ProfileLookup(content, section, key);
  return value ? std::move(*value) : std::string(defaultValue);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const {
  return ParseIniInteger(ReadString(section, key, {})).value_or(defaultValue);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  if (!ProfileEntryStorable(section, key, value))
    throw IniFileError("Unable to write to " + fileName_ + ": name or value breaks the file's lines");
  const std::error_code error = RewriteFileLocked(fileName_, [&](std::string& content) {
    std::string updated = ProfileStore(content, section, key, value);
    if (updated == content) return false;
    content = std::move(updated);
    return true;
  });
  if (error) throw IniFileError("Unable to write to " + fileName_ + ": " + error.message());
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

}  // namespace platform
