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

  bool getStopSearch() const { return fStopSearch; }
  // true stops a running search at its next entry; false is ignored (FindFile clears it).
  void SetStopSearch(bool Value);
  bool getSearchSubDirectories() const { return fSearchSubDirectories; }
  void SetSearchSubDirectories(bool Value) { fSearchSubDirectories = Value; }
  bool getProcessMessages() const { return fProcessMessages; }
  void SetProcessMessages(bool Value) { fProcessMessages = Value; }
  void SetDisplayLabelCurrentPath(QLabel* Value) { fDisplayLabelCurrentPath = Value; }
  void SetDisplayLabelCurrentFileDate(QLabel* Value) { fDisplayLabelCurrentFileDate = Value; }
  void SetDisplayLabelFileCount(QLabel* Value) { fDisplayLabelFileCount = Value; }
  void SetDisplayLabelStatus(QLabel* Value) { fDisplayLabelStatus = Value; }
  void SetDisplayAVI(QLabel* Value) { fDisplayAVI = Value; }
  void SetListBoxFileDate(QListWidget* Value) { fListBoxFileDate = Value; }
  void SetListBoxFileSize(QListWidget* Value) { fListBoxFileSize = Value; }

  // Searches vDir with the mask vFile; NewSearch false appends to what earlier searches listed.
  // An empty vDir throws std::out_of_range (after "Searching..." is shown).
  void FindFile(bool NewSearch);
  // Searches one folder (a path ending in "/") and, as configured, its sub-folders.
  void FindFilesInDir(const std::string& Dir);
  // The low 32 bits of the file's size; 0 when it cannot be opened or read.
  int32_t GetSearchFileSize(const std::string& Path);

  int FileCount() const { return fFileCount; }

 private:
  void FindFilesInDir(const std::string& Dir, FolderChain& Chain);
  void ListEntry(const std::string& Path, TDateTime& Date);
  void PumpIfAllowed();

  bool fStopSearch = false;
  bool fSearchSubDirectories = true;
  bool fProcessMessages = true;
  QPointer<QLabel> fDisplayLabelCurrentPath;
  QPointer<QLabel> fDisplayLabelCurrentFileDate;
  QPointer<QLabel> fDisplayLabelFileCount;
  QPointer<QLabel> fDisplayLabelStatus;
  QPointer<QLabel> fDisplayAVI;
  QPointer<QListWidget> fListBoxFileDate;
  QPointer<QListWidget> fListBoxFileSize;
  int fFileCount = 0;
};

}  // namespace components
