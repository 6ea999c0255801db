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
  if (Value) stop_search_ = true;
}

int32_t FF::GetSearchFileSize(const std::string& Path) { return FileSizeLow32(Path); }

void FF::PumpIfAllowed() {
  if (process_messages_) platform::ProcessMessages();
}

void FF::FindFile(bool NewSearch) {
  stop_search_ = false;
  if (NewSearch) {
    file_count_ = 0;
    clear();
    if (list_box_file_date_) list_box_file_date_->clear();
    if (list_box_file_size_) list_box_file_size_->clear();
    ShowOn(display_label_file_count_, "0");
    ShowOn(display_label_current_path_, "None");
    ShowOn(display_label_current_file_date_, "None");
  } else {
    for (QListWidget* list :
         {static_cast<QListWidget*>(this), list_box_file_date_.data(), list_box_file_size_.data()}) {
      if (list != nullptr && list->count() > 0) list->setCurrentRow(list->count() - 1);
    }
  }
  ShowOn(display_label_status_, "Searching...");
  if (display_avi_) {
    display_avi_->setVisible(true);
    if (QMovie* movie = display_avi_->movie()) movie->start();
  }
  if (vDir.empty()) throw std::out_of_range("FF: no folder to search");
  if (vDir.back() != '/') vDir += '/';

  FindFilesInDir(vDir);

  ShowOn(display_label_file_count_, std::to_string(file_count_));
  ShowOn(display_label_status_, stop_search_ ? "Search terminated" : "Search complete");
  if (display_avi_) {
    if (QMovie* movie = display_avi_->movie()) movie->stop();
    display_avi_->setVisible(false);
  }
  stop_search_ = false;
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
          if (stop_search_) break;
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

  if (!stop_search_ && search_sub_directories_) {
    FolderEntries folders(Dir + "*.*");
    std::string name;
    while (!stop_search_ && folders.Next(name)) {
      if (name == "." || name == "..") continue;
      FindFilesInDir(Dir + name + "/", Chain);  // a file has no entries of its own
      PumpIfAllowed();
    }
  }
  platform::ProcessMessages();
}

void FF::ListEntry(const std::string& Path, TDateTime& Date) {
  AddAndSelect(this, Path);
  ++file_count_;
  const int32_t age = FileAge(Path);
  if (age > 0) Date = FileDateToDateTime(age);
  const std::string dateText = DateTimeToStr(Date);
  if (list_box_file_date_) AddAndSelect(list_box_file_date_, dateText);
  if (list_box_file_size_) AddAndSelect(list_box_file_size_, std::to_string(GetSearchFileSize(Path)));
  ShowOn(display_label_current_path_, Path);
  ShowOn(display_label_current_file_date_, dateText);
  ShowOn(display_label_file_count_, std::to_string(file_count_));
  if (OnFindFile) OnFindFile(this, file_count_, Path, Date);
}

}  // namespace components
