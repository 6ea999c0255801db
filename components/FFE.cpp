#include "components/FFE.h"

#include <stdexcept>

#include "platform/ProcessMessages.h"

namespace components {

void TFFE::setStopSearch(bool Value) {
  if (busy_ && Value) stop_search_ = true;
}

bool TFFE::CompareMask(const std::string& Path) const {
  if (file_ == "*") return true;
  return Path.size() >= file_.size() && Path.compare(Path.size() - file_.size(), file_.size(), file_) == 0;
}

void TFFE::FileFound(const std::string& FileName, TDateTime FileAge) {
  if (OnFindFile) OnFindFile(FileName, FileAge);
}

void TFFE::FindFiles(const std::string& Dir, const std::string& Mask) {
  if (busy_) return;
  stop_search_ = false;
  busy_ = true;
  struct EndOfSearch {
    TFFE& search;
    ~EndOfSearch() {
      search.stop_search_ = false;
      search.busy_ = false;
    }
  } endOfSearch{*this};

  if (!Dir.empty()) dir_ = Dir;
  if (!Mask.empty()) file_ = Mask;
  if (dir_.empty()) throw std::out_of_range("TFFE: no folder to search");
  if (dir_.back() != '/') dir_ += '/';
  FindFilesInDir(dir_);
}

void TFFE::FindFilesInDir(const std::string& Dir) {
  FolderChain chain;
  FindFilesInDir(Dir, chain);
}

void TFFE::FindFilesInDir(const std::string& Dir, FolderChain& Chain) {
  const FolderChain::Inside inside(Chain, Dir);
  if (inside.Loop()) return;

  FolderEntries entries(Dir + file_);
  try {
    std::string name;
    for (bool first = true;; first = false) {
      if (!first) {
        platform::ProcessMessages();
        if (stop_search_) break;
      }
      if (!entries.Next(name)) break;
      if (name == "." || name == "..") continue;
      const std::string path = Dir + name;
      const int32_t age = FileAge(path);
      const TDateTime date = age > 0 ? FileDateToDateTime(age) : 0;
      if (age < 0) {  // a folder, or an entry whose date cannot be read
        if (event_when_folder_ && CompareMask(path)) FileFound(path, date);
        if (search_sub_directories_) FindFilesInDir(path + "/", Chain);
      } else {
        FileFound(path, date);
      }
    }
  } catch (...) {
    // A failing handler ends the search of this folder; the folder above goes on.
  }
}

}  // namespace components
