#pragma once
// Profile (ini) files with the behaviour of the Windows profile functions, as the class library's
// ini-file class used them.
//
// - A file may start with a UTF-8 or a UTF-16LE byte-order mark; names and values still cross in
//   8-bit text (Windows-1252, AnsiText.h), and a write keeps the file's encoding and mark.
// - Lines end at CR LF, LF or a lone CR.
// - Section and key names are trimmed of blanks and compare case-insensitively (ASCII). The lines
//   before the first header are the section with the empty name; "[]" opens no reachable section.
//   A header runs to its last ']'.
// - The first section of a name counts, and in it the first entry of a name; a line without '='
//   is skipped. A line starting with ';' is a key like any other.
// - A value ends at a NUL, is trimmed (Ctrl-Z counts as a trailing blank), and one pair of
//   enclosing double or single quotes is dropped. A read's default comes back with its trailing
//   blanks and one pair of quotes removed as well.
// - A write replaces the line of the first matching entry (keeping its key's spelling), or adds
//   the entry after the last entry of the first matching section, or adds the section and the
//   entry at the end. Added and replaced lines end in CR LF; every other line is kept byte for
//   byte. A write that changes no value leaves the file untouched. The file is created when
//   missing, its folder is not.
// - A relative file name is relative to the current directory (Windows looked in its own folder).
// - Every call opens, reads or rewrites, and closes the file. A write locks the file and replaces
//   it atomically (LockedFile.h), so processes sharing one file keep each other's changes.
// - A file that is not a regular file (a FIFO, a device, a folder, or a link to one), or one
//   larger than kProfileFileLimit, is not read: it holds no entries, and a write to it fails.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// Profile files hold some kilobytes of settings; one beyond this is no profile file.
inline constexpr std::size_t kProfileFileLimit = std::size_t{1} << 20;

// A write that could not be made, as the class library's ini-file exception reported it.
class IniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniFile {
 public:
  explicit IniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  // The entry's text, or `defaultValue` when the file, the section or the entry is absent.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
  // The entry read by ParseIniInteger, or `defaultValue` when absent or not such a number.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;

  // Throws IniFileError when the file cannot be written, or when a line break in a name or the
  // value (or a key with '=' or a leading '[' or ';', a section with ']', a key of the empty
  // section starting with a byte-order mark) would change what other lines of the file mean.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Writes the value as decimal text.
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);

 private:
  std::string fileName_;
};

// A whole number as the class library read one from an ini file: an optional sign, then decimal
// digits, or hexadecimal digits after "$" or "0x"/"0X". Decimal must fit 32 bits signed;
// hexadecimal may take all 32 bits and is read as two's complement ("$FFFFFFFF" is -1).
// Anything else, blanks included, is no number.
std::optional<int32_t> ParseIniInteger(std::string_view text);

// The read and the write on the text of a file, for IniFile and the fuzz target.
std::optional<std::string> ProfileLookup(std::string_view content, std::string_view section, std::string_view key);
std::string ProfileStore(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view value);
// False where ProfileStore would break the line layout (see IniFile::WriteString).
bool ProfileEntryStorable(std::string_view section, std::string_view key, std::string_view value);

}  // namespace platform
