#pragma once
// Whole-file reads and locked, atomic rewrites of small files that several processes share
// (the settings file of the two libraries, the registry store's files).

#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

namespace platform {

// Why a file at the path of one of these files is not read: it is no regular file (a FIFO, which
// would hold the reader until a writer comes, a device such as /dev/zero, which never ends, a
// folder), or it is larger than the size limit its caller gave. Errors of their own category.
enum class SharedFileRefusal { NotRegularFile = 1, TooLarge };
std::error_code MakeErrorCode(SharedFileRefusal refusal);

// No limit on the size of the file.
inline constexpr std::size_t kAnySize = static_cast<std::size_t>(-1);

// Reads the whole file into `content`; the error of open or read otherwise (ENOENT: no file), or
// a SharedFileRefusal.
std::error_code ReadWholeFile(const std::string& path, std::string& content, std::size_t sizeLimit = kAnySize);

// Read-modify-write of `path` under an exclusive flock on the file itself. `edit` gets the current
// content (empty for a file that did not exist, which is created) and returns false to leave the
// file as it is. The new content is written to a temporary file in the same folder, synced, given
// the old file's mode and renamed over it: a reader sees the old or the new file, never half of
// one. A writer that waited on a file that was renamed away meanwhile locks the new file and
// edits that, so no writer loses another's change. A symbolic link at `path` is refused (ELOOP),
// so the rewrite never writes through a link, and so is a file that ReadWholeFile refuses. A new
// file is private to the user (0600); with FileMode::Private an existing file becomes private too.
enum class FileMode { KeepExisting, Private };
std::error_code RewriteFileLocked(const std::string& path, const std::function<bool(std::string& content)>& edit,
                                  FileMode mode = FileMode::KeepExisting, std::size_t sizeLimit = kAnySize);

}  // namespace platform
