#pragma once
// What the search components and TOS ask of the file system, in the shape the Windows calls had:
// a folder's entries by wildcard mask, a file's last-write date as a DOS date-time, the low
// 32 bits of a file's size. Paths use "/".

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "components/DateTimeValue.h"

namespace components {

// One folder's entries whose names match a mask (WildcardMatch.h), in the order the system
// lists them, "." and ".." included when the mask matches them. Pattern is the folder, a "/"
// and the mask: "/data/in/*.txt". A folder that cannot be read has no entries.
class FolderEntries {
 public:
  explicit FolderEntries(const std::string& Pattern);
  ~FolderEntries();
  FolderEntries(const FolderEntries&) = delete;
  FolderEntries& operator=(const FolderEntries&) = delete;

  // The next matching name; false when there is none left.
  bool Next(std::string& Name);

 private:
  DIR* folder_ = nullptr;
  std::string mask_;
};

// The last-write time of a file (links followed) as a DOS date-time: date in the high 16 bits
// (years 1980 to 2107), time in the low 16 bits in steps of two seconds, local time. -1 for a
// folder, for a file that cannot be examined and for a date a DOS date-time cannot hold.
int32_t FileAge(const std::string& Path);
TDateTime FileDateToDateTime(int32_t DosDateTime);

// Opens the file for reading and gives the low 32 bits of its size; 0 when it cannot be opened
// or is not a plain file.
int32_t FileSizeLow32(const std::string& Path);

// The folders a recursive search is inside, so that a folder reached again through a link is
// not searched inside itself.
class FolderChain {
 public:
  // The search is inside Folder while this lives.
  class Inside {
   public:
    Inside(FolderChain& Chain, const std::string& Folder);
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

    // Folder (links followed) was already on the chain: searching it would go round a loop.
    bool Loop() const { return loop_; }

   private:
    FolderChain& chain_;
    bool added_ = false;
    bool loop_ = false;
  };

 private:
  std::vector<std::pair<dev_t, ino_t>> folders_;
};

}  // namespace components
