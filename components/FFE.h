#pragma once
// TFFE: searches a folder tree for entries matching a mask (WildcardMatch.h) and raises
// OnFindFile for each one, without a user interface of its own; it can report folders too.
// The search runs on the caller's thread and lets pending messages run between entries
// (platform::ProcessMessages). A FindFiles call made while a search runs (from a handler) is
// ignored; CancelFindFiles or vStopSearch stops the search at its next entry. Folders reached
// again through a link are not searched inside themselves. Paths use "/".

#include <functional>
#include <string>

#include "components/DateTimeValue.h"
#include "components/FileEntries.h"

namespace components {

// The entry's full path and its date (0 for a folder).
using TMyEvent = std::function<void(const std::string& FileName, TDateTime FileAge)>;

class TFFE {
 public:
  TFFE() = default;

  bool getSearchSubDirectories() const { return search_sub_directories_; }
  void setSearchSubDirectories(bool Value) { search_sub_directories_ = Value; }
  bool getStopSearch() const { return stop_search_; }
  // Takes effect only while a search runs, and only for true.
  void setStopSearch(bool Value);
  bool getEventWhenFolder() const { return event_when_folder_; }
  void setEventWhenFolder(bool Value) { event_when_folder_ = Value; }
  std::string getDirectory() const { return dir_; }  // vDir
  void setDirectory(const std::string& Value) { dir_ = Value; }
  std::string getFile() const { return file_; }  // vFile, the search mask
  void setFile(const std::string& Value) { file_ = Value; }

  TMyEvent OnFindFile;

  // A non-empty Dir replaces vDir, a non-empty Mask replaces vFile; then searches vDir (which
  // receives a final "/"). An empty vDir throws std::out_of_range.
  void FindFiles(const std::string& Dir, const std::string& Mask);
  // Searches one folder (a path ending in "/") and, as configured, its sub-folders.
  void FindFilesInDir(const std::string& Dir);
  // True when vFile is "*" or Path ends with the characters of vFile (case-sensitive, no
  // wildcards).
  bool CompareMask(const std::string& Path) const;
  void CancelFindFiles() { stop_search_ = true; }
  void FileFound(const std::string& FileName, TDateTime FileAge);

  bool Busy() const { return busy_; }

 private:
  void FindFilesInDir(const std::string& Dir, FolderChain& Chain);

  bool search_sub_directories_ = true;
  bool stop_search_ = false;
  bool event_when_folder_ = false;
  std::string dir_;
  std::string file_ = "*.*";
  bool busy_ = false;
};

}  // namespace components
