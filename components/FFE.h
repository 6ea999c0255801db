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

  bool getSearchSubDirectories() const { return fSearchSubDirectories; }
  void setSearchSubDirectories(bool Value) { fSearchSubDirectories = Value; }
  bool getStopSearch() const { return fStopSearch; }
  // Takes effect only while a search runs, and only for true.
  void setStopSearch(bool Value);
  bool getEventWhenFolder() const { return fEventWhenFolder; }
  void setEventWhenFolder(bool Value) { fEventWhenFolder = Value; }
  std::string getDirectory() const { return fDir; }  // vDir
  void setDirectory(const std::string& Value) { fDir = Value; }
  std::string getFile() const { return fFile; }  // vFile, the search mask
  void setFile(const std::string& Value) { fFile = Value; }

  TMyEvent OnFindFile;

  // A non-empty Dir replaces vDir, a non-empty Mask replaces vFile; then searches vDir (which
  // receives a final "/"). An empty vDir throws std::out_of_range.
  void FindFiles(const std::string& Dir, const std::string& Mask);
  // Searches one folder (a path ending in "/") and, as configured, its sub-folders.
  void FindFilesInDir(const std::string& Dir);
  // True when vFile is "*" or Path ends with the characters of vFile (case-sensitive, no
  // wildcards).
  bool CompareMask(const std::string& Path) const;
  void CancelFindFiles() { fStopSearch = true; }
  void FileFound(const std::string& FileName, TDateTime FileAge);

  bool Busy() const { return fBusy; }

 private:
  void FindFilesInDir(const std::string& Dir, FolderChain& Chain);

  bool fSearchSubDirectories = true;
  bool fStopSearch = false;
  bool fEventWhenFolder = false;
  std::string fDir;
  std::string fFile = "*.*";
  bool fBusy = false;
};

}  // namespace components
