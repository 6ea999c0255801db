#include "components/FF.h"

#include <QLabel>
#include <QMovie>
#include <stdexcept>

#include "platform/ProcessMessages.h"

namespace components {

namespace {

QString Text(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// A label's text changes at once on screen, not at the next paint of the window.
void ShowOn(QLabel* label, const std::string& text) {
  if (label == nullptr) return;
  label->setText(Text(text));
  label->repaint();
}

void AddAndSelect(QListWidget* list, const std::string& line) {
  list->addItem(Text(line));
  list->setCurrentRow(list->count() - 1);
}

}  // namespace

FF::FF(QWidget* Parent) : QListWidget(Parent) {}

void FF::SetStopSearch(bool Value) {
  if (Value) fStopSearch = true;
}

int32_t FF::GetSearchFileSize(const std::string& Path) { return FileSizeLow32(Path); }

void FF::PumpIfAllowed() {
  if (fProcessMessages) platform::ProcessMessages();
}

void FF::FindFile(bool NewSearch) {
  fStopSearch = false;
  if (NewSearch) {
    fFileCount = 0;
    clear();
    if (fListBoxFileDate) fListBoxFileDate->clear();
    if (fListBoxFileSize) fListBoxFileSize->clear();
    ShowOn(fDisplayLabelFileCount, "0");
    ShowOn(fDisplayLabelCurrentPath, "None");
    ShowOn(fDisplayLabelCurrentFileDate, "None");
  } else {
    for (QListWidget* list : {static_cast<QListWidget*>(this), fListBoxFileDate.data(), fListBoxFileSize.data()}) {
      if (list != nullptr && list->count() > 0) list->setCurrentRow(list->count() - 1);
    }
  }
  ShowOn(fDisplayLabelStatus, "Searching...");
  if (fDisplayAVI) {
    fDisplayAVI->setVisible(true);
    if (QMovie* movie = fDisplayAVI->movie()) movie->start();
  }
  if (vDir.empty()) throw std::out_of_range("FF: no folder to search");
  if (vDir.back() != '/') vDir += '/';

  FindFilesInDir(vDir);

  ShowOn(fDisplayLabelFileCount, std::to_string(fFileCount));
  ShowOn(fDisplayLabelStatus, fStopSearch ? "Search terminated" : "Search complete");
  if (fDisplayAVI) {
    if (QMovie* movie = fDisplayAVI->movie()) movie->stop();
    fDisplayAVI->setVisible(false);
  }
  fStopSearch = false;
}

void FF::FindFilesInDir(const std::string& Dir) {
  FolderChain chain;
  FindFilesInDir(Dir, chain);
}

void FF::FindFilesInDir(const std::string& Dir, FolderChain& Chain) {
  const FolderChain::Inside inside(Chain, Dir);
  if (inside.Loop()) return;

  TDateTime date = 0;  // an entry whose date cannot be read shows the one before it
  {
    FolderEntries entries(Dir + vFile);
    try {
      std::string name;
      for (bool first = true;; first = false) {
        if (!first) {
          PumpIfAllowed();
          if (fStopSearch) break;
        }
        if (!entries.Next(name)) break;
        if (name == "." || name == "..") continue;
        ListEntry(Dir + name, date);
      }
    } catch (...) {
      // A failing handler ends the listing of this folder, not the search.
    }
  }
  PumpIfAllowed();

  if (!fStopSearch && fSearchSubDirectories) {
    FolderEntries folders(Dir + "*.*");
    std::string name;
    while (!fStopSearch && folders.Next(name)) {
      if (name == "." || name == "..") continue;
      FindFilesInDir(Dir + name + "/", Chain);  // a file has no entries of its own
      PumpIfAllowed();
    }
  }
  platform::ProcessMessages();
}

void FF::ListEntry(const std::string& Path, TDateTime& Date) {
  AddAndSelect(this, Path);
  ++fFileCount;
  const int32_t age = FileAge(Path);
  if (age > 0) Date = FileDateToDateTime(age);
  const std::string dateText = DateTimeToStr(Date);
  if (fListBoxFileDate) AddAndSelect(fListBoxFileDate, dateText);
  if (fListBoxFileSize) AddAndSelect(fListBoxFileSize, std::to_string(GetSearchFileSize(Path)));
  ShowOn(fDisplayLabelCurrentPath, Path);
  ShowOn(fDisplayLabelCurrentFileDate, dateText);
  ShowOn(fDisplayLabelFileCount, std::to_string(fFileCount));
  if (OnFindFile) OnFindFile(this, fFileCount, Path, Date);
}

}  // namespace components
