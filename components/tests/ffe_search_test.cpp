// FF and TFFE on one fixture tree: nested folders, names with and without dots, mixed case, a
// folder whose name matches "*.txt", a link back up the tree (a loop), a link across it and a
// dangling link.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QLabel>
#include <QMovie>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/FF.h"
#include "components/FFE.h"
#include "components/FileEntries.h"
#include "testing/TempFolder.h"

namespace components {
namespace {

namespace fs = std::filesystem;
using qvtesting::TempFolder;
using qvtesting::WriteText;
using Paths = std::multiset<std::string>;

// Every entry of the fixture tree, relative to its root, as a search through every folder meets
// it: Shortcut shows the content of Sub/Deep, Sub/loop leads back to the root and is not
// searched again.
const Paths kEveryEntry = {"Alpha.TXT",
                           "beta.txt",
                           "gamma",
                           "Delta.tXt.bak",
                           ".hidden.txt",
                           "notes.txt",
                           "notes.txt/in-notes.txt",
                           "Sub",
                           "Sub/inner.txt",
                           "Sub/README",
                           "Sub/Deep",
                           "Sub/loop",
                           "Sub/Deep/deep.TXT",
                           "Sub/Deep/x.y.z",
                           "Empty",
                           "Shortcut",
                           "Shortcut/deep.TXT",
                           "Shortcut/x.y.z",
                           "broken"};
// The entries of kEveryEntry that are folders or whose date cannot be read.
const Paths kFolders = {"notes.txt", "Sub", "Sub/Deep", "Sub/loop", "Empty", "Shortcut", "broken"};

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"notes.txt", "Sub/Deep", "Empty"}) fs::create_directories(Path(folder));
    for (const char* file : {"Alpha.TXT", "gamma", "Delta.tXt.bak", ".hidden.txt", "notes.txt/in-notes.txt",
                             "Sub/inner.txt", "Sub/README", "Sub/Deep/deep.TXT", "Sub/Deep/x.y.z"}) {
      WriteText(Path(file), file);
    }
    WriteText(Path("beta.txt"), "four");
    SetModified(Path("beta.txt"), 2021, 6, 15, 10, 20, 31);
    fs::create_directory_symlink("..", Path("Sub/loop"));
    fs::create_directory_symlink("Sub/Deep", Path("Shortcut"));
    fs::create_symlink("missing", Path("broken"));
  }

  std::string Root() const { return folder_.Path(); }
  std::string Path(const std::string& relative) const { return Root() + "/" + relative; }
  std::string Relative(const std::string& path) const {
    const std::string prefix = Root() + "/";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : "outside:" + path;
  }
  static void SetModified(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  static Paths Without(Paths paths, const Paths& removed) {
    for (const std::string& path : removed) paths.erase(path);
    return paths;
  }
  static Paths Only(const Paths& paths, const std::function<bool(const std::string&)>& keep) {
    Paths kept;
    for (const std::string& path : paths) {
      if (keep(path)) kept.insert(path);
    }
    return kept;
  }

  TempFolder folder_;
};

// --- TFFE ---

class TFFETest : public SearchTest {
 protected:
  struct Found {
    std::string path;
    TDateTime date;
  };
  void Record(TFFE& search) {
    search.OnFindFile = [this](const std::string& name, TDateTime date) { found_.push_back({name, date}); };
  }
  Paths FoundPaths() const {
    Paths paths;
    for (const Found& f : found_) paths.insert(Relative(f.path));
    return paths;
  }
  std::vector<Found> found_;
};

TEST_F(TFFETest, MaskTable) {
  const Paths files = Without(kEveryEntry, kFolders);
  struct Case {
    std::string mask;
    bool eventWhenFolder;
    bool subDirectories;
    Paths expected;
  };
  const std::vector<Case> cases = {
      // Sub does not match, so Sub/inner.txt is never reached; notes.txt is searched.
      {"*.txt", false, true, {"Alpha.TXT", "beta.txt", ".hidden.txt", "notes.txt/in-notes.txt"}},
      // No folder path ends in the characters "*.txt".
      {"*.txt", true, true, {"Alpha.TXT", "beta.txt", ".hidden.txt", "notes.txt/in-notes.txt"}},
      {"*.txt", false, false, {"Alpha.TXT", "beta.txt", ".hidden.txt"}},
      {"*", false, true, files},
      {"*", true, true, kEveryEntry},
      {"*.*", true, true, files},
      {"*.", true, true, {"gamma", "Sub/README"}},
      {"Sub", true, true, {"Sub"}},
      {"?ETA.TXT", false, true, {"beta.txt"}},
      {"", true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask + (c.eventWhenFolder ? " with folders" : "") + (c.subDirectories ? "" : " flat"));
    found_.clear();
    TFFE search;
    Record(search);
    search.setEventWhenFolder(c.eventWhenFolder);
    search.setSearchSubDirectories(c.subDirectories);
    search.setFile(c.mask);
    search.FindFiles(Root(), "");
    EXPECT_EQ(FoundPaths(), c.expected);
  }
}

TEST_F(TFFETest, FilesCarryTheirDateInTwoSecondStepsFoldersZero) {
  TFFE search;
  Record(search);
  search.setEventWhenFolder(true);
  search.FindFiles(Root(), "*");
  ASSERT_EQ(found_.size(), kEveryEntry.size());
  for (const Found& f : found_) {
    SCOPED_TRACE(f.path);
    const std::string relative = Relative(f.path);
    if (kFolders.count(relative) != 0) {
      EXPECT_EQ(f.date, 0);
    } else if (relative == "beta.txt") {
      EXPECT_DOUBLE_EQ(f.date, EncodeDateTime({2021, 6, 15, 10, 20, 30, 0}));
    } else {
      EXPECT_GT(f.date, EncodeDateTime({2020, 1, 1}));
    }
  }
}

TEST_F(TFFETest, ArgumentsReplaceFolderAndMaskOnlyWhenGiven) {
  TFFE search;
  EXPECT_EQ(search.getFile(), "*.*");
  EXPECT_TRUE(search.getSearchSubDirectories());
  EXPECT_FALSE(search.getEventWhenFolder());
  Record(search);
  search.setDirectory(Path("Sub"));
  search.setFile("*.txt");
  search.FindFiles("", "");
  EXPECT_EQ(search.getDirectory(), Path("Sub") + "/");
  EXPECT_EQ(search.getFile(), "*.txt");
  EXPECT_EQ(FoundPaths(), Paths({"Sub/inner.txt"}));

  found_.clear();
  search.FindFiles(Path("Sub/Deep"), "*.z");
  EXPECT_EQ(search.getDirectory(), Path("Sub/Deep") + "/");
  EXPECT_EQ(FoundPaths(), Paths({"Sub/Deep/x.y.z"}));
}

TEST_F(TFFETest, EmptyFolderFailsAndLeavesTheSearchIdle) {
  TFFE search;
  EXPECT_THROW(search.FindFiles("", "*"), std::out_of_range);
  EXPECT_FALSE(search.Busy());
  EXPECT_EQ(search.getFile(), "*");
}

TEST_F(TFFETest, CompareMaskComparesTheEndOfThePathLiterally) {
  TFFE search;
  search.setFile("abc");
  EXPECT_TRUE(search.CompareMask("x/yabc"));
  EXPECT_TRUE(search.CompareMask("abc"));
  EXPECT_FALSE(search.CompareMask("bc"));
  EXPECT_FALSE(search.CompareMask("x/ABC"));
  search.setFile("*");
  EXPECT_TRUE(search.CompareMask("anything"));
  search.setFile("*.*");
  EXPECT_FALSE(search.CompareMask("a.b"));
}

TEST_F(TFFETest, StopFromTheEventHandlerEndsTheSearchAtOnce) {
  for (const bool useSetter : {false, true}) {
    SCOPED_TRACE(useSetter ? "vStopSearch" : "CancelFindFiles");
    found_.clear();
    TFFE search;
    search.OnFindFile = [&](const std::string& name, TDateTime date) {
      found_.push_back({name, date});
      EXPECT_TRUE(search.Busy());
      if (useSetter) {
        search.setStopSearch(true);
      } else {
        search.CancelFindFiles();
      }
    };
    // Files only: a folder's event would still be followed by the search inside it.
    search.FindFiles(Root(), "*");
    EXPECT_EQ(found_.size(), 1u);
    EXPECT_FALSE(search.getStopSearch());
    EXPECT_FALSE(search.Busy());
  }
}

TEST_F(TFFETest, StopRequestsOutsideASearchDoNotCarryOver) {
  TFFE search;
  Record(search);
  search.setStopSearch(true);
  EXPECT_FALSE(search.getStopSearch());
  search.CancelFindFiles();
  EXPECT_TRUE(search.getStopSearch());
  search.FindFiles(Root(), "*");
  EXPECT_EQ(FoundPaths(), Without(kEveryEntry, kFolders));
}

TEST_F(TFFETest, StopFromAControlHandlerRunWhileMessagesArePumped) {
  TFFE search;
  Record(search);
  bool handlerRan = false;
  QTimer::singleShot(0, [&] {
    handlerRan = true;
    search.CancelFindFiles();
  });
  search.FindFiles(Root(), "*");
  EXPECT_TRUE(handlerRan);
  EXPECT_LT(found_.size(), Without(kEveryEntry, kFolders).size());
  EXPECT_FALSE(search.getStopSearch());
}

TEST_F(TFFETest, SecondSearchWhileOneRunsIsIgnored) {
  TempFolder other;
  WriteText(other.File("elsewhere.txt"), "x");
  TFFE search;
  bool first = true;
  search.OnFindFile = [&](const std::string& name, TDateTime date) {
    found_.push_back({name, date});
    if (first) {
      first = false;
      search.FindFiles(other.Path(), "*.txt");
    }
  };
  search.FindFiles(Root(), "*");
  EXPECT_EQ(FoundPaths(), Without(kEveryEntry, kFolders));
  EXPECT_EQ(search.getDirectory(), Root() + "/");
  EXPECT_EQ(search.getFile(), "*");
}

TEST_F(TFFETest, FailingHandlerEndsOnlyTheFolderItFailedIn) {
  TFFE search;
  search.OnFindFile = [&](const std::string& name, TDateTime date) {
    found_.push_back({name, date});
    if (Relative(name) == "Sub/inner.txt") throw std::runtime_error("handler failed");
  };
  search.FindFiles(Root(), "*");
  const Paths found = FoundPaths();
  EXPECT_EQ(found.count("Sub/inner.txt"), 1u);
  const Paths outsideSub =
      Only(Without(kEveryEntry, kFolders), [](const std::string& p) { return p.rfind("Sub/", 0) != 0; });
  for (const std::string& path : outsideSub) EXPECT_EQ(found.count(path), 1u) << path;
  EXPECT_FALSE(search.Busy());
}

// --- FF ---

// A two-frame 1 x 1 GIF that loops for ever, for the search animation.
QByteArray LoopingGif() {
  const unsigned char bytes[] = {
      'G',  'I',  'F',  '8', '9',  'a',  1,    0,   1,    0,   0x80, 0,
      0,                                 // screen, 2 colours
      0,    0,    0,    255, 255,  255,  // colour table
      0x21, 0xFF, 11,   'N', 'E',  'T',  'S',  'C', 'A',  'P', 'E',  '2', '.',  '0', 3, 1, 0, 0, 0,  // loop
      0x21, 0xF9, 4,    0,   10,   0,    0,    0,   0x2C, 0,   0,    0,   0,    1,   0, 1, 0, 0, 2,
      2,    0x44, 0x01, 0,   0x21, 0xF9, 4,    0,   10,   0,   0,    0,   0x2C, 0,   0, 0, 0, 1, 0,
      1,    0,    0,    2,   2,    0x4C, 0x01, 0,   0x3B};
  return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

class FFTest : public SearchTest {
 protected:
  FFTest() {
    ff_.SetDisplayLabelCurrentPath(&currentPath_);
    ff_.SetDisplayLabelCurrentFileDate(&currentDate_);
    ff_.SetDisplayLabelFileCount(&fileCount_);
    ff_.SetDisplayLabelStatus(&status_);
    ff_.SetListBoxFileDate(&dates_);
    ff_.SetListBoxFileSize(&sizes_);
    ff_.vDir = Root();
  }
  static std::vector<std::string> Lines(const QListWidget& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list.count(); ++i) lines.push_back(list.item(i)->text().toStdString());
    return lines;
  }
  Paths ListedPaths() const {
    Paths paths;
    for (const std::string& line : Lines(ff_)) paths.insert(Relative(line));
    return paths;
  }

  FF ff_;
  QLabel currentPath_, currentDate_, fileCount_, status_;
  QListWidget dates_, sizes_;
};

TEST_F(FFTest, MaskTable) {
  const Paths txt = {"Alpha.TXT",     "beta.txt",          ".hidden.txt",      "notes.txt", "notes.txt/in-notes.txt",
                     "Sub/inner.txt", "Sub/Deep/deep.TXT", "Shortcut/deep.TXT"};
  struct Case {
    std::string mask;
    bool subDirectories;
    Paths expected;
  };
  const std::vector<Case> cases = {
      {"*.txt", true, txt},
      {"*.txt", false, {"Alpha.TXT", "beta.txt", ".hidden.txt", "notes.txt"}},
      {"*", true, kEveryEntry},
      {"*.*", true, kEveryEntry},
      {"*.", true, {"gamma", "Sub", "Empty", "Shortcut", "broken", "Sub/README", "Sub/Deep", "Sub/loop"}},
      {"?eta.txt", true, {"beta.txt"}},
      {"ALPHA.txt", true, {"Alpha.TXT"}},
      {"gamma.*", true, {"gamma"}},
      {"g??????", true, {"gamma"}},
      {"*.z", true, {"Sub/Deep/x.y.z", "Shortcut/x.y.z"}},
      {"*.bak", true, {"Delta.tXt.bak"}},
      {"", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask + (c.subDirectories ? "" : " flat"));
    ff_.vFile = c.mask;
    ff_.SetSearchSubDirectories(c.subDirectories);
    ff_.FindFile(true);
    EXPECT_EQ(ListedPaths(), c.expected);
    EXPECT_EQ(ff_.FileCount(), static_cast<int>(c.expected.size()));
    EXPECT_EQ(status_.text().toStdString(), "Search complete");
    EXPECT_EQ(fileCount_.text().toStdString(), std::to_string(c.expected.size()));
  }
}

TEST_F(FFTest, CompanionListsAndLabelsFollowEveryLine) {
  std::vector<int> counts;
  ff_.OnFindFile = [&](FF* sender, int count, const std::string& name, TDateTime date) {
    EXPECT_EQ(sender, &ff_);
    counts.push_back(count);
    EXPECT_EQ(ff_.currentRow(), ff_.count() - 1);
    EXPECT_EQ(currentPath_.text().toStdString(), name);
    EXPECT_EQ(currentDate_.text().toStdString(), DateTimeToStr(date));
    EXPECT_EQ(fileCount_.text().toStdString(), std::to_string(count));
    EXPECT_EQ(status_.text().toStdString(), "Searching...");
  };
  ff_.vFile = "*";
  ff_.FindFile(true);

  ASSERT_EQ(ff_.count(), static_cast<int>(kEveryEntry.size()));
  std::vector<int> expectedCounts(kEveryEntry.size());
  std::iota(expectedCounts.begin(), expectedCounts.end(), 1);
  EXPECT_EQ(counts, expectedCounts);
  const std::vector<std::string> lines = Lines(ff_);
  const std::vector<std::string> dateLines = Lines(dates_);
  const std::vector<std::string> sizeLines = Lines(sizes_);
  ASSERT_EQ(dateLines.size(), lines.size());
  ASSERT_EQ(sizeLines.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Relative(lines[i]) == "beta.txt") {
      EXPECT_EQ(dateLines[i], DateTimeToStr(EncodeDateTime({2021, 6, 15, 10, 20, 30, 0})));
      EXPECT_EQ(sizeLines[i], "4");
    }
    if (kFolders.count(Relative(lines[i])) != 0) {
      EXPECT_EQ(sizeLines[i], "0") << lines[i];
    }
  }
  EXPECT_EQ(currentPath_.text().toStdString(), lines.back());
  EXPECT_EQ(dates_.currentRow(), dates_.count() - 1);
}

TEST_F(FFTest, FolderFirstInItsFolderShowsDateZero) {
  TempFolder onlyFolders;
  fs::create_directory(onlyFolders.File("A"));
  std::vector<TDateTime> dates;
  ff_.OnFindFile = [&](FF*, int, const std::string&, TDateTime date) { dates.push_back(date); };
  ff_.vDir = onlyFolders.Path();
  ff_.vFile = "*";
  ff_.FindFile(true);
  EXPECT_EQ(dates, std::vector<TDateTime>({0}));
  EXPECT_EQ(Lines(dates_), std::vector<std::string>({"00:00:00"}));
}

TEST_F(FFTest, FolderGetsItsFinalSlashAndAppendingSearchesCountOn) {
  EXPECT_EQ(currentPath_.text().toStdString(), "");
  ff_.vFile = "*.bak";
  ff_.FindFile(true);
  EXPECT_EQ(ff_.vDir, Root() + "/");
  std::vector<int> counts;
  ff_.OnFindFile = [&](FF*, int count, const std::string&, TDateTime) { counts.push_back(count); };
  ff_.vFile = "*.z";
  ff_.FindFile(false);
  EXPECT_EQ(ListedPaths(), Paths({"Delta.tXt.bak", "Sub/Deep/x.y.z", "Shortcut/x.y.z"}));
  EXPECT_EQ(counts, std::vector<int>({2, 3}));
  EXPECT_EQ(dates_.count(), 3);

  ff_.vFile = "";
  ff_.FindFile(true);
  EXPECT_EQ(ff_.count(), 0);
  EXPECT_EQ(sizes_.count(), 0);
  EXPECT_EQ(fileCount_.text().toStdString(), "0");
  EXPECT_EQ(currentPath_.text().toStdString(), "None");
  EXPECT_EQ(currentDate_.text().toStdString(), "None");
}

TEST_F(FFTest, StopFromTheEventHandlerTerminatesTheSearch) {
  ff_.OnFindFile = [&](FF*, int, const std::string&, TDateTime) { ff_.SetStopSearch(true); };
  ff_.vFile = "*";
  ff_.FindFile(true);
  EXPECT_EQ(ff_.count(), 1);
  EXPECT_EQ(status_.text().toStdString(), "Search terminated");
  EXPECT_EQ(fileCount_.text().toStdString(), "1");
  EXPECT_FALSE(ff_.getStopSearch());

  ff_.OnFindFile = nullptr;
  ff_.FindFile(true);
  EXPECT_EQ(ff_.count(), static_cast<int>(kEveryEntry.size()));
  EXPECT_EQ(status_.text().toStdString(), "Search complete");
}

TEST_F(FFTest, OnlyTrueSetsTheStopFlag) {
  ff_.SetStopSearch(true);
  ff_.SetStopSearch(false);
  EXPECT_TRUE(ff_.getStopSearch());
}

TEST_F(FFTest, StopFromAControlHandlerRunWhileMessagesArePumped) {
  bool handlerRan = false;
  QTimer::singleShot(0, [&] {
    handlerRan = true;
    ff_.SetStopSearch(true);
  });
  ff_.vFile = "*";
  ff_.FindFile(true);
  EXPECT_TRUE(handlerRan);
  EXPECT_LT(ff_.count(), static_cast<int>(kEveryEntry.size()));
  EXPECT_EQ(status_.text().toStdString(), "Search terminated");
}

TEST_F(FFTest, SecondSearchFromTheHandlerRunsWithinTheFirst) {
  bool first = true;
  ff_.OnFindFile = [&](FF*, int, const std::string&, TDateTime) {
    if (!first) return;
    first = false;
    ff_.FindFile(true);  // clears the list and searches the whole tree
    EXPECT_EQ(status_.text().toStdString(), "Search complete");
  };
  ff_.vFile = "*";
  ff_.FindFile(true);
  // The inner search's full listing, then what the outer one found after its first entry.
  EXPECT_EQ(ff_.count(), 2 * static_cast<int>(kEveryEntry.size()) - 1);
  EXPECT_EQ(ff_.FileCount(), ff_.count());
  EXPECT_EQ(dates_.count(), ff_.count());
  const Paths listed = ListedPaths();
  for (const std::string& path : kEveryEntry) EXPECT_GE(listed.count(path), 1u) << path;
}

TEST_F(FFTest, FailingHandlerEndsTheFolderListingButNotTheSubFolders) {
  bool first = true;
  std::string firstPath;
  ff_.OnFindFile = [&](FF*, int, const std::string& name, TDateTime) {
    if (!first) return;
    first = false;
    firstPath = Relative(name);
    throw std::runtime_error("handler failed");
  };
  ff_.vFile = "*";
  ff_.FindFile(true);
  const Paths below = Only(kEveryEntry, [](const std::string& p) { return p.find('/') != std::string::npos; });
  Paths expected = below;
  expected.insert(firstPath);
  EXPECT_EQ(ListedPaths(), expected);
  EXPECT_EQ(status_.text().toStdString(), "Search complete");
}

TEST_F(FFTest, AnimationRunsWhileTheSearchDoes) {
  QByteArray gif = LoopingGif();
  QBuffer data(&gif);
  QMovie movie(&data, "gif");
  ASSERT_TRUE(movie.isValid());
  QLabel animation;
  animation.setMovie(&movie);
  animation.hide();
  ff_.SetDisplayAVI(&animation);
  int seen = 0;
  ff_.OnFindFile = [&](FF*, int, const std::string&, TDateTime) {
    ++seen;
    EXPECT_FALSE(animation.isHidden());
    EXPECT_EQ(movie.state(), QMovie::Running);
  };
  ff_.vFile = "*.txt";
  ff_.FindFile(true);
  EXPECT_GT(seen, 0);
  EXPECT_TRUE(animation.isHidden());
  EXPECT_EQ(movie.state(), QMovie::NotRunning);
}

TEST_F(FFTest, EmptyFolderFailsAfterTheSearchIsAnnounced) {
  ff_.vDir = "";
  ff_.vFile = "*";
  EXPECT_THROW(ff_.FindFile(true), std::out_of_range);
  EXPECT_EQ(status_.text().toStdString(), "Searching...");
}

TEST_F(FFTest, SearchFileSizeReadsTheLow32Bits) {
  EXPECT_EQ(ff_.GetSearchFileSize(Path("beta.txt")), 4);
  EXPECT_EQ(ff_.GetSearchFileSize(Path("missing")), 0);
  EXPECT_EQ(ff_.GetSearchFileSize(Path("Sub")), 0);
}

}  // namespace
}  // namespace components
