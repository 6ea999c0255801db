// Files that hold personal data or anything read off a request: written private to the user
// (mode 0600) and never through a symbolic link.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <system_error>

namespace platform {

// What to do when the file's name is taken already.
enum class ExistingFile {
  KeepBoth,  // "-1", "-2" ... go before the extension until the name is free
  Replace,   // the new file takes the name over whole (written beside it, then renamed)
};

// Creates dir and its missing parents private to the user (mode 0700); folders that exist keep
// their mode. An error when dir is not a folder afterwards.
std::error_code CreatePrivateFolders(const std::string& dir);

// Appends bytes to the file at path, creating it private to the user (its folder must exist);
// never through a symbolic link. False with the error's text.
bool AppendPrivateFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

// Opens the file at path to be appended to while it stays open, creating it private to the user
// (its folder must exist); never through a symbolic link. Null when it cannot be opened.
std::FILE* OpenPrivateAppend(const std::string& path);

// Creates a new file private to the user under the first free name dir/stem[-n]extension (as
// ExistingFile::KeepBoth names it; dir must exist) and opens it to be appended to; never through
// a symbolic link. Null when none opens; `path` holds the name of the file opened.
std::FILE* CreatePrivateAppend(const std::string& dir, const std::string& stem, const std::string& extension,
                               std::string& path);

// Writes bytes to dir/stem+extension, creating dir with its missing parents first (0700). Returns true
// with the path written; false with the path tried and the error's text, leaving no part-written
// file behind.
bool WritePrivateFile(const std::string& dir, const std::string& stem, const std::string& extension,
                      std::span<const uint8_t> bytes, ExistingFile existing, std::string& path, std::string& error);

}  // namespace platform
