#pragma once
// FF: a list box that searches a folder tree for entries matching a mask (WildcardMatch.h) and
// lists the full path of each one found, for a search window. It can mirror its progress on
// labels, on two companion list boxes (dates and sizes, line by line with its own lines) and on
// an animation (a label showing a QMovie). The linked controls belong to the form; FF only
// refers to them.
//
// The search runs on the caller's thread and lets pending messages run between entries
// (platform::ProcessMessages), so a stop requested from a control's handler is honoured at the
// next entry. Folders reached again through a link are not searched inside themselves.
// Paths use "/"; vDir receives a final "/" when it has none.

#include <QListWidget>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>

#include "components/DateTimeValue.h"
#include "components/FileEntries.h"

class QLabel;

namespace components {

class FF;

// Sender, file count after this entry, its full path, its date.
using TMyEventDate =
    std::function<void(FF* Sender, int FileCount, const std::string& FileName, TDateTime FileDateTime)>;

class FF : public QListWidget {
 public:
  explicit FF(QWidget* Parent = nullptr);

  std::string vDir;
  std::string vFile;  // the search mask
  TMyEventDate OnFindFile;

  bool getStopSearch() const { return stop_search_; }
  // true stops a running search at its next entry; false is ignored (FindFile clears it).
  void SetStopSearch(bool Value);
  bool getSearchSubDirectories() const { return search_sub_directories_; }
  void SetSearchSubDirectories(bool Value) { search_sub_directories_ = Value; }
  bool getProcessMessages() const { return process_messages_; }
  void SetProcessMessages(bool Value) { process_messages_ = Value; }
  void SetDisplayLabelCurrentPath(QLabel* Value) { display_label_current_path_ = Value; }
  void SetDisplayLabelCurrentFileDate(QLabel* Value) { display_label_current_file_date_ = Value; }
  void SetDisplayLabelFileCount(QLabel* Value) { display_label_file_count_ = Value; }
  void SetDisplayLabelStatus(QLabel* Value) { display_label_status_ = Value; }
  void SetDisplayAVI(QLabel* Value) { display_avi_ = Value; }
  void SetListBoxFileDate(QListWidget* Value) { list_box_file_date_ = Value; }
  void SetListBoxFileSize(QListWidget* Value) { list_box_file_size_ = Value; }

  // Searches vDir with the mask vFile; NewSearch false appends to what earlier searches listed.
  // An empty vDir throws std::out_of_range (after "Searching..." is shown).
  void FindFile(bool NewSearch);
  // Searches one folder (a path ending in "/") and, as configured, its sub-folders.
  void FindFilesInDir(const std::string& Dir);
  // The low 32 bits of the file's size; 0 when it cannot be opened or read.
  int32_t GetSearchFileSize(const std::string& Path);

  int FileCount() const { return file_count_; }

 private:
  void FindFilesInDir(const std::string& Dir, FolderChain& Chain);
  void ListEntry(const std::string& Path, TDateTime& Date);
  void PumpIfAllowed();

  bool stop_search_ = false;
  bool search_sub_directories_ = true;
  bool process_messages_ = true;
  QPointer<QLabel> display_label_current_path_;
  QPointer<QLabel> display_label_current_file_date_;
  QPointer<QLabel> display_label_file_count_;
  QPointer<QLabel> display_label_status_;
  QPointer<QLabel> display_avi_;
  QPointer<QListWidget> list_box_file_date_;
  QPointer<QListWidget> list_box_file_size_;
  int file_count_ = 0;
};

}  // namespace components
