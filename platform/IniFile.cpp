#include "platform/IniFile.h"

#include <vector>

#include "platform/AnsiText.h"
#include "platform/LockedFile.h"

namespace platform {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";
// Ctrl-Z, the old end-of-file mark, is one more blank at the end of a value.
constexpr std::string_view kValueEndBlanks = " \t\r\n\v\f\x1A";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string_view TrimEnd(std::string_view text, std::string_view blanks) {
  const size_t last = text.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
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

// A value as it stands after "=": up to a NUL, trimmed, quotes still on.
std::string_view ValueText(std::string_view raw) {
  raw = raw.substr(0, raw.find('\0'));
  const size_t first = raw.find_first_not_of(kBlanks);
  return first == std::string_view::npos ? std::string_view() : TrimEnd(raw.substr(first), kValueEndBlanks);
}

// The file's text in the form the lines are parsed in: 8-bit bytes for a file without a mark,
// UTF-8 for a file marked UTF-8 or UTF-16LE. Names and values cross into and out of that form.
enum class Encoding { Ansi, Utf8, Utf16Le };

struct ProfileText {
  Encoding encoding = Encoding::Ansi;
  std::string text;  // without the mark

  explicit ProfileText(std::string_view content) {
    if (content.starts_with(kUtf8Mark)) {
      encoding = Encoding::Utf8;
      text = content.substr(kUtf8Mark.size());
    } else if (content.starts_with(kUtf16LeMark)) {
      encoding = Encoding::Utf16Le;
      text = Utf16LeToUtf8(content.substr(kUtf16LeMark.size()));
    } else {
      text = content;
    }
  }
  std::string FromAnsi(std::string_view ansi) const {
    return encoding == Encoding::Ansi ? std::string(ansi) : AnsiToUtf8(ansi);
  }
  std::string ToAnsi(std::string_view own) const {
    return encoding == Encoding::Ansi ? std::string(own) : Utf8ToAnsi(own);
  }
  std::string FileContent(std::string_view own) const {
    switch (encoding) {
      case Encoding::Utf8:
        return std::string(kUtf8Mark).append(own);
      case Encoding::Utf16Le:
        return std::string(kUtf16LeMark).append(Utf8ToUtf16Le(own));
      case Encoding::Ansi:
        break;
    }
    return std::string(own);
  }
};

struct ProfileLine {
  std::string_view text;  // without its line ending
  std::string_view end;   // "\r\n", "\n", "\r", or empty for a last line without one
};

std::vector<ProfileLine> SplitLines(std::string_view content) {
  std::vector<ProfileLine> lines;
  size_t start = 0;
  while (start < content.size()) {
    const size_t brk = content.find_first_of("\r\n", start);
    if (brk == std::string_view::npos) {
      lines.push_back({content.substr(start), {}});
      break;
    }
    const size_t endLength = (content[brk] == '\r' && brk + 1 < content.size() && content[brk + 1] == '\n') ? 2 : 1;
    lines.push_back({content.substr(start, brk - start), content.substr(brk, endLength)});
    start = brk + endLength;
  }
  return lines;
}

enum class LineKind { Other, Section, Entry };

struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section or key, trimmed
  std::string_view value;  // entry value (ValueText)
};

// A line starting with ';' is no comment to the profile functions: it is a key like any other,
// which only a read naming it finds.
ParsedLine Parse(std::string_view text) {
  const std::string_view line = Trim(text);
  if (line.empty()) return {};
  if (line.front() == '[') {
    const size_t close = line.rfind(']');
    if (close == std::string_view::npos) return {};
    return {LineKind::Section, Trim(line.substr(1, close - 1)), {}};
  }
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  return {LineKind::Entry, Trim(line.substr(0, equals)), ValueText(line.substr(equals + 1))};
}

// A header never starts the section with the empty name: that section is the lines before the
// first header, so "[]" is reachable by no name.
bool OpensSection(const ParsedLine& line, std::string_view section) {
  return !line.name.empty() && SameName(line.name, section);
}

// A read's default comes back as the profile functions return it: trailing blanks and one pair
// of quotes gone.
std::string ProfileDefault(std::string_view defaultValue) {
  return std::string(Unquote(TrimEnd(defaultValue, kBlanks)));
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> ProfileLookup(std::string_view content, std::string_view section, std::string_view key) {
  const ProfileText file(content);
  const std::string ownSection = file.FromAnsi(Trim(section));
  const std::string ownKey = file.FromAnsi(Trim(key));
  bool inSection = ownSection.empty();
  for (const ProfileLine& line : SplitLines(file.text)) {
    const ParsedLine parsed = Parse(line.text);
    if (parsed.kind == LineKind::Section) {
      if (inSection) return std::nullopt;  // only the first section of the name counts
      inSection = OpensSection(parsed, ownSection);
    } else if (parsed.kind == LineKind::Entry && inSection && SameName(parsed.name, ownKey)) {
      return file.ToAnsi(Unquote(parsed.value));
    }
  }
  return std::nullopt;
}

std::string ProfileStore(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view value) {
  const ProfileText file(content);
  const std::string ownSection = file.FromAnsi(Trim(section));
  const std::string ownKey = file.FromAnsi(Trim(key));
  const std::string ownValue = file.FromAnsi(value);
  const std::vector<ProfileLine> lines = SplitLines(file.text);

  constexpr size_t kNone = static_cast<size_t>(-1);
  bool found = ownSection.empty();  // the section with the empty name begins the file
  size_t insertAt = 0;              // the line a new entry goes before: after the section's last entry
  size_t entryLine = kNone;
  std::string_view entryKey;
  for (size_t i = 0; i < lines.size(); ++i) {
    const ParsedLine parsed = Parse(lines[i].text);
    if (parsed.kind == LineKind::Section) {
      if (found) break;
      if (OpensSection(parsed, ownSection)) {
        found = true;
        insertAt = i + 1;
      }
    } else if (parsed.kind == LineKind::Entry && found) {
      insertAt = i + 1;
      if (SameName(parsed.name, ownKey)) {
        if (parsed.value == ValueText(ownValue)) return std::string(content);  // no change, no write
        entryLine = i;
        entryKey = parsed.name;
        break;
      }
    }
  }

  std::string out;
  out.reserve(file.text.size() + ownSection.size() + ownKey.size() + ownValue.size() + 8);
  const auto appendEntry = [&](std::string_view name) { out.append(name).append("=").append(ownValue).append(kCrLf); };
  // The line before an addition at the end gets the line ending it lacks.
  const auto endLastLine = [&] {
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out.append(kCrLf);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (found && entryLine == kNone && i == insertAt) appendEntry(ownKey);
    if (i == entryLine) {
      appendEntry(entryKey);
      continue;
    }
    out.append(lines[i].text).append(lines[i].end);
  }
  if (found && entryLine == kNone && insertAt >= lines.size()) {
    endLastLine();
    appendEntry(ownKey);
  } else if (!found) {
    endLastLine();
    out.append("[").append(ownSection).append("]").append(kCrLf);
    appendEntry(ownKey);
  }
  return file.FileContent(out);
}

bool ProfileEntryStorable(std::string_view section, std::string_view key, std::string_view value) {
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  const std::string_view trimmedKey = Trim(key);
  if (trimmedKey.find('=') != std::string_view::npos) return false;
  if (!trimmedKey.empty() && (trimmedKey.front() == '[' || trimmedKey.front() == ';')) return false;
  // The first key of the empty section may open the file: it must not read as a byte-order mark.
  if (Trim(section).empty() && (trimmedKey.starts_with(kUtf8Mark) || trimmedKey.starts_with(kUtf16LeMark)))
    return false;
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
  if (ReadWholeFile(fileName_, content, kProfileFileLimit)) return ProfileDefault(defaultValue);
  std::optional<std::string> value = ProfileLookup(content, section, key);
  return value ? std::move(*value) : ProfileDefault(defaultValue);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const {
  return ParseIniInteger(ReadString(section, key, {})).value_or(defaultValue);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  if (!ProfileEntryStorable(section, key, value))
    throw IniFileError("Unable to write to " + fileName_ + ": name or value breaks the file's lines");
  const std::error_code error = RewriteFileLocked(
      fileName_,
      [&](std::string& content) {
        std::string updated = ProfileStore(content, section, key, value);
        if (updated == content) return false;
        content = std::move(updated);
        return true;
      },
      FileMode::KeepExisting, kProfileFileLimit);
  if (error) throw IniFileError("Unable to write to " + fileName_ + ": " + error.message());
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

}  // namespace platform
