#include "components/FFE.h"

#include <stdexcept>

#include "platform/ProcessMessages.h"

namespace components {

void TFFE::setStopSearch(bool Value) {
  if (fBusy && Value) fStopSearch = true;
}

bool TFFE::CompareMask(const std::string& Path) const {
  if (fFile == "*") return true;
  return Path.size() >= fFile.size() && Path.compare(Path.size() - fFile.size(), fFile.size(), fFile) == 0;
}

void TFFE::FileFound(const std::string& FileName, TDateTime FileAge) {
  if (OnFindFile) OnFindFile(FileName, FileAge);
}

void TFFE::FindFiles(const std::string& Dir, const std::string& Mask) {
  if (fBusy) return;
  fStopSearch = false;
  fBusy = true;
  struct EndOfSearch {
    TFFE& search;
    ~EndOfSearch() {
      search.fStopSearch = false;
      search.fBusy = false;
    }
  } endOfSearch{*this};

  if (!Dir.empty()) fDir = Dir;
  if (!Mask.empty()) fFile = Mask;
  if (fDir.empty()) throw std::out_of_range("TFFE: no folder to search");
  if (fDir.back() != '/') fDir += '/';
  FindFilesInDir(fDir);
}

void TFFE::FindFilesInDir(const std::string& Dir) {
  FolderChain chain;
  FindFilesInDir(Dir, chain);
}

void TFFE::FindFilesInDir(const std::string& Dir, FolderChain& Chain) {
  const FolderChain::Inside inside(Chain, Dir);
  if (inside.Loop()) return;

  FolderEntries entries(Dir + fFile);
  try {
    std::string name;
    for (bool first = true;; first = false) {
      if (!first) {
        platform::ProcessMessages();
        if (fStopSearch) break;
      }
      if (!entries.Next(name)) break;
      if (name == "." || name == "..") continue;
      const std::string path = Dir + name;
      const int32_t age = FileAge(path);
      const TDateTime date = age > 0 ? FileDateToDateTime(age) : 0;
      if (age < 0) {  // a folder, or an entry whose date cannot be read
        if (fEventWhenFolder && CompareMask(path)) FileFound(path, date);
        if (fSearchSubDirectories) FindFilesInDir(path + "/", Chain);
      } else {
        FileFound(path, date);
      }
    }
  } catch (...) {
    // A failing handler ends the search of this folder; the folder above goes on.
  }
}

}  // namespace components
