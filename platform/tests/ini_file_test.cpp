#include "platform/IniFile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/TempFolder.h"

namespace platform {
namespace {

using qvtesting::ReadText;
using qvtesting::TempFolder;
using qvtesting::WriteText;

using namespace std::string_view_literals;

constexpr const char* kAbsent = "<absent>";

struct LookupCase {
  const char* what;
  std::string_view content;
  const char* section;
  const char* key;
  const char* expected;  // kAbsent: the default comes back
};

TEST(IniFileRead, EntriesAsTheProfileFunctionsFoundThem) {
  const LookupCase cases[] = {
      {"names ignore case", "[Host]\nPort=80\n", "HOST", "port", "80"},
      {"names and values are trimmed", "  [ Host ]  \n\t Port  =  80 \t\n", "Host", " Port ", "80"},
      {"empty value", "[S]\nK=\n", "S", "K", ""},
      {"blank value", "[S]\nK=   \n", "S", "K", ""},
      {"value keeps inner blanks", "[S]\nK=two  words\n", "S", "K", "two  words"},
      {"value keeps its '='", "[S]\nK=a=b\n", "S", "K", "a=b"},
      {"double quotes dropped", "[S]\nK=\"  x  \"\n", "S", "K", "  x  "},
      {"single quotes dropped", "[S]\nK='y'\n", "S", "K", "y"},
      {"unmatched quote kept", "[S]\nK=\"z\n", "S", "K", "\"z"},
      {"absent key", "[S]\nK=1\n", "S", "L", kAbsent},
      {"absent section", "[S]\nK=1\n", "T", "K", kAbsent},
      {"first key wins", "[S]\nK=1\nk=2\n", "S", "K", "1"},
      {"first section wins", "[S]\nK=1\n[T]\n[s]\nK=2\nL=3\n", "S", "K", "1"},
      {"later section of the name is not searched", "[S]\nK=1\n[s]\nL=3\n", "S", "L", kAbsent},
      {"key of the next section", "[S]\n[T]\nK=1\n", "S", "K", kAbsent},
      {"entry before any section", "K=1\n[S]\n", "S", "K", kAbsent},
      {"the lines before any section are the empty section", "K=1\n[S]\nL=2\n", "", "K", "1"},
      {"a blank name is the empty section", "K=1\n[S]\n", " ", "k", "1"},
      {"the empty section ends at the first header", "[S]\nK=1\n", "", "K", kAbsent},
      {"\"[]\" is not the empty section", "[]\nK=1\n", "", "K", kAbsent},
      {"\"[ ]\" is not the empty section", "[S]\n[ ]\nK=1\n", "", "K", kAbsent},
      {"CRLF lines", "[S]\r\nK=1\r\nL=two words\r\n", "S", "L", "two words"},
      {"CRLF value", "[S]\r\nK=1\r\n", "S", "K", "1"},
      {"lone CR lines", "[S]\rK=1\rL=2\r", "S", "L", "2"},
      {"lone CR then LF lines", "[A]\rK=1\n[S]\r\nK=2", "S", "K", "2"},
      {"';' line after the key", "[S]\n;K=1\nK=2\n", "S", "K", "2"},
      {"';' line is a key to a read naming it", "[S]\n;K=1\nK=2\n", "S", ";K", "1"},
      {"line without '=' hides no later key", "[S]\nK\nK=3\n", "S", "K", "3"},
      {"header runs to its last ']'", "[a]b]\nK=1\n", "a]b", "K", "1"},
      {"header with two ']' is not the first name", "[a]b]\nK=1\n", "a", "K", kAbsent},
      {"NUL ends a value", "[S]\nK=ab\0cd\nL=2\n"sv, "S", "K", "ab"},
      {"Ctrl-Z at a value's end is a blank", "[S]\nK=1 \x1A\x1A\n", "S", "K", "1"},
      {"Ctrl-Z inside a value stays",
       "[S]\nK=1\x1A"
       "2\n",
       "S", "K",
       "1\x1A"
       "2"},
      {"last line without newline", "[S]\nK=1", "S", "K", "1"},
      {"text after the header", "[S] ; note\nK=1\n", "S", "K", "1"},
      {"line without '='", "[S]\nnoise\nK=1\n", "S", "K", "1"},
      {"header without ']'", "[S\nK=1\n", "S", "K", kAbsent},
      {"8-bit text passes", "[S]\nK=\xE9t\xE9\n", "S", "K", "\xE9t\xE9"},
  };
  TempFolder folder;
  const std::string path = folder.File("case.ini");
  for (const LookupCase& c : cases) {
    WriteText(path, c.content);
    EXPECT_EQ(IniFile(path).ReadString(c.section, c.key, kAbsent), c.expected) << c.what;
  }
  EXPECT_EQ(IniFile(folder.File("missing.ini")).ReadString("S", "K", kAbsent), kAbsent);
}

TEST(IniFileRead, IntegersAsTheClassLibraryReadThem) {
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"007", 7},
      {"0x1F", 31},
      {"0X1f", 31},
      {"$1F", 31},
      {"$ff", 255},
      {"-$1F", -31},
      {"$FFFFFFFF", -1},
      {"$7FFFFFFF", 2147483647},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"$100000000", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1F", std::nullopt},
      {"12abc", std::nullopt},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"-", std::nullopt},
      {"1.5", std::nullopt},
      {" 42", std::nullopt},
      {"4 2", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseIniInteger(text), expected) << text;

  TempFolder folder;
  const std::string path = folder.File("numbers.ini");
  WriteText(path, "[N]\r\nhex = 0x1F \r\ndollar=$1F\r\nword=x\r\nempty=\r\nquoted=\"12\"\r\n");
  const IniFile file(path);
  EXPECT_EQ(file.ReadInteger("n", "HEX", -1), 31);
  EXPECT_EQ(file.ReadInteger("N", "dollar", -1), 31);
  EXPECT_EQ(file.ReadInteger("N", "word", -1), -1);
  EXPECT_EQ(file.ReadInteger("N", "empty", -1), -1);
  EXPECT_EQ(file.ReadInteger("N", "quoted", -1), 12);
  EXPECT_EQ(file.ReadInteger("N", "absent", -1), -1);
}

struct WriteCase {
  const char* what;
  const char* before;  // nullptr: no file yet
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST(IniFileWrite, KeepsOtherLinesAndReadsBackThroughASecondObject) {
  const WriteCase cases[] = {
      {"file and section made", nullptr, "S", "K", "1", "[S]\r\nK=1\r\n"},
      {"value replaced, key spelling kept", "[Host]\r\nPORT = 80\r\nName=x\r\n", "host", "port", "81",
       "[Host]\r\nPORT=81\r\nName=x\r\n"},
      {"replaced line ends in CR LF", "[S]\nK=1\nL=2\n", "S", "K", "3", "[S]\nK=3\r\nL=2\n"},
      {"new key after the section's last entry", "[A]\nx=1\n\n; about B\n[B]\ny=2\n", "a", "z", "3",
       "[A]\nx=1\nz=3\r\n\n; about B\n[B]\ny=2\n"},
      {"new section at the end", "[A]\nx=1", "B", "y", "2", "[A]\nx=1\r\n[B]\r\ny=2\r\n"},
      {"CRLF file", "[A]\r\nx=1\r\n", "B", "y", "2", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
      {"lone CR file", "[S]\rA=1\r[T]\r", "S", "B", "2", "[S]\rA=1\rB=2\r\n[T]\r"},
      {"header alone at the end", "[A]", "A", "x", "1", "[A]\r\nx=1\r\n"},
      {"first of two sections", "[S]\nA=1\n[S]\nB=2\n", "S", "B", "3", "[S]\nA=1\nB=3\r\n[S]\nB=2\n"},
      {"empty value", "[S]\nA=1\n", "S", "A", "", "[S]\nA=\r\n"},
      {"names trimmed", "", " S ", " K ", "v", "[S]\r\nK=v\r\n"},
      {"';' key is another key", "; settings\n[S]\n;K=old\n", "S", "K", "new", "; settings\n[S]\n;K=old\nK=new\r\n"},
      {"line without '=' is not the entry", "[S]\nK\n", "S", "K", "1", "[S]\nK=1\r\nK\n"},
      {"empty section before the first header", "[S]\nA=1\n", "", "K", "v", "K=v\r\n[S]\nA=1\n"},
      {"empty section after its last entry", "; top\nA=1\n\n[S]\n", "", "K", "v", "; top\nA=1\nK=v\r\n\n[S]\n"},
      {"empty section entry replaced", "A=1\n[S]\nA=2\n", "", "a", "3", "A=3\r\n[S]\nA=2\n"},
      {"empty section of a new file", nullptr, "", "K", "v", "K=v\r\n"},
      {"empty section is not \"[]\"", "[]\nK=1\n", "", "K", "2", "K=2\r\n[]\nK=1\n"},
      {"UTF-8 file: its section is found", "\xEF\xBB\xBF[S]\r\nK=1\r\n", "S", "K", "2", "\xEF\xBB\xBF[S]\r\nK=2\r\n"},
      {"UTF-8 file: new entry after the mark", "\xEF\xBB\xBF[S]\r\n", "", "K", "1", "\xEF\xBB\xBFK=1\r\n[S]\r\n"},
      {"UTF-8 file: 8-bit text stored as UTF-8", "\xEF\xBB\xBF[S]\r\n", "S", "Name", "\xE9\x80\x93",
       "\xEF\xBB\xBF[S]\r\nName=\xC3\xA9\xE2\x82\xAC\xE2\x80\x9C\r\n"},
  };
  TempFolder folder;
  const std::string path = folder.File("write.ini");
  for (const WriteCase& c : cases) {
    std::filesystem::remove(path);
    if (c.before != nullptr) WriteText(path, c.before);
    IniFile(path).WriteString(c.section, c.key, c.value);
    EXPECT_EQ(ReadText(path), c.after) << c.what;
    EXPECT_EQ(IniFile(path).ReadString(c.section, c.key, kAbsent), c.value) << c.what;
  }

  IniFile(path).WriteInteger("S", "N", -5);
  EXPECT_EQ(IniFile(path).ReadString("S", "N", kAbsent), "-5");
  EXPECT_EQ(IniFile(path).ReadInteger("S", "N", 0), -5);
}

// Test text made UTF-16LE; ASCII only.
std::string Utf16Le(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) out.append({c, '\0'});
  return out;
}

TEST(IniFileEncoding, MarkedFilesAreReadAndWrittenInTheirEncoding) {
  TempFolder folder;
  const std::string path = folder.File("marked.ini");

  // UTF-8 with its mark: values come back in the 8-bit code page, '?' where it has no character.
  WriteText(path,
            "\xEF\xBB\xBF[S]\r\nName=Ren\xC3\xA9\r\nQuote=\xE2\x80\x9C"
            "a\xE2\x80\x9D\r\nWide=\xC4\x80\r\n");
  const IniFile utf8(path);
  EXPECT_EQ(utf8.ReadString("S", "Name", kAbsent), "Ren\xE9");
  EXPECT_EQ(utf8.ReadString("S", "Quote", kAbsent),
            "\x93"
            "a\x94");
  EXPECT_EQ(utf8.ReadString("S", "Wide", kAbsent), "?");
  EXPECT_EQ(IniFile(path).ReadString("\xEF\xBB\xBF[S]", "Name", kAbsent), kAbsent);

  // UTF-16LE with its mark, read and edited in place.
  const std::string marked =
      "\xFF\xFE" + Utf16Le("[S]\r\nK=1\r\n") + std::string("\xAC\x20=\x00\xE9\x00\r\x00\n\x00", 10);
  WriteText(path, marked);
  const IniFile utf16(path);
  EXPECT_EQ(utf16.ReadString("s", "K", kAbsent), "1");
  EXPECT_EQ(utf16.ReadString("S", "\x80", kAbsent), "\xE9");
  EXPECT_EQ(utf16.ReadInteger("S", "K", -1), 1);
  IniFile(path).WriteString("S", "K", "2");
  EXPECT_EQ(ReadText(path),
            "\xFF\xFE" + Utf16Le("[S]\r\nK=2\r\n") + std::string("\xAC\x20=\x00\xE9\x00\r\x00\n\x00", 10));
  IniFile(path).WriteString("T", "L", "\xE9");
  EXPECT_EQ(IniFile(path).ReadString("T", "L", kAbsent), "\xE9");
  EXPECT_TRUE(ReadText(path).ends_with(Utf16Le("[T]\r\nL=") + std::string("\xE9\x00", 2) + Utf16Le("\r\n")));
}

TEST(IniFileRead, DefaultsComeBackAsTheProfileFunctionsReturnThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"No Data", "No Data"}, {"x  \t", "x"}, {"  x", "  x"}, {"\"q\"", "q"},
      {"'q'  ", "q"},         {"\"q", "\"q"}, {"", ""},       {"\"\"a\"\"", "\"a\""},
  };
  TempFolder folder;
  const std::string path = folder.File("defaults.ini");
  WriteText(path, "[S]\nK=1\n");
  for (const auto& [given, returned] : cases) {
    EXPECT_EQ(IniFile(path).ReadString("S", "absent", given), returned) << given;
    EXPECT_EQ(IniFile(folder.File("missing.ini")).ReadString("S", "K", given), returned) << given;
  }
}

TEST(IniFileWrite, AWriteThatChangesNoValueLeavesTheFileUntouched) {
  TempFolder folder;
  const std::string path = folder.File("same.ini");
  const std::string before = "[Host]\nPORT =  80 \nName=\"x\"\n";
  WriteText(path, before);
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);
  IniFile(path).WriteString("host", "port", "80");
  IniFile(path).WriteInteger("HOST", "Port", 80);
  IniFile(path).WriteString("Host", "Name", "\"x\"");
  struct stat second {};
  ASSERT_EQ(::stat(path.c_str(), &second), 0);
  EXPECT_EQ(ReadText(path), before);
  EXPECT_EQ(second.st_ino, first.st_ino);

  // Same text read back, other value in the file: written.
  IniFile(path).WriteString("Host", "Name", "x");
  EXPECT_EQ(ReadText(path), "[Host]\nPORT =  80 \nName=x\r\n");
}

TEST(IniFileWrite, RewriteKeepsModeAndLeavesNoTemporaryFile) {
  TempFolder folder;
  const std::string path = folder.File("mode.ini");
  WriteText(path, "[S]\nK=1\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  IniFile(path).WriteString("S", "K", "2");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), std::filesystem::directory_iterator()),
            1);
}

TEST(IniFileWrite, RefusesWhatWouldBreakTheFile) {
  const std::vector<std::vector<std::string>> refused = {
      {"S", "K", "x\n[Other]\nk=v"},
      {"S", "K", "x\ry"},
      {"S", "K", std::string("x\0y", 3)},
      {"S", "a=b", "v"},
      {"S", "[K", "v"},
      {"S", ";K", "v"},
      {"a]b", "K", "v"},
      {"a\nb", "K", "v"},
      {"S", "K\n", "v"},
      {"", "\xEF\xBB\xBFK", "v"},
      {" ", "\xFF\xFEK", "v"},
  };
  TempFolder folder;
  const std::string path = folder.File("refused.ini");
  WriteText(path, "[S]\nK=1\n");
  for (const auto& entry : refused) {
    EXPECT_THROW(IniFile(path).WriteString(entry[0], entry[1], entry[2]), IniFileError) << entry[2];
    EXPECT_EQ(ReadText(path), "[S]\nK=1\n");
  }

  EXPECT_THROW(IniFile(folder.File("no/such/folder.ini")).WriteString("S", "K", "v"), IniFileError);

  // A link planted in place of the settings file is not written through.
  const std::string target = folder.File("target.ini");
  WriteText(target, "[S]\nK=1\n");
  const std::string link = folder.File("link.ini");
  std::filesystem::create_symlink(target, link);
  EXPECT_THROW(IniFile(link).WriteString("S", "K", "2"), IniFileError);
  EXPECT_EQ(ReadText(target), "[S]\nK=1\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// Two processes, as the two libraries, write keys of their own into one file at the same time.
// What stands at the file's name but is no profile file holds no entries and takes no write: the
// calls return at once (no wait on a FIFO, no read of a device to its end) and leave it as it is.
TEST(IniFileRead, WhatIsNoRegularFileOrLargerThanAnyHoldsNoEntries) {
  const TempFolder temp;
  const std::string path = temp.File("settings.ini");
  const struct {
    const char* what;
    void (*make)(const std::string& path);
  } cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"a file larger than the limit",
       [](const std::string& p) {
         WriteText(p, "[S]\r\nK=1\r\n");
         std::filesystem::resize_file(p, kProfileFileLimit + 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path);
    c.make(path);
    const std::filesystem::file_type type = std::filesystem::symlink_status(path).type();
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("S", "K", "none"), "none");
    EXPECT_THROW(ini.WriteString("S", "K", "2"), IniFileError);
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), type);
  }
  // At the limit it is still read.
  std::filesystem::resize_file(path, kProfileFileLimit);
  EXPECT_EQ(IniFile(path).ReadString("S", "K", "none"), "1");
}

TEST(IniFileWrite, TwoProcessesWritingAtOnceLoseNoWrite) {
  constexpr int kProcesses = 2;
  constexpr int kKeys = 60;
  TempFolder folder;
  const std::string path = folder.File("QVIntegrationDLL.ini");

  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int child = 0; child < kProcesses; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char go;
      const bool started = ::read(start[0], &go, 1) == 0;  // the parent's close starts everyone
      int status = started ? 0 : 2;
      try {
        IniFile file(path);
        for (int key = 0; key < kKeys && status == 0; ++key) {
          // Shared and own sections, so sections are made while the other process writes too.
          file.WriteString("HostRequest", "P" + std::to_string(child) + "_" + std::to_string(key), std::to_string(key));
          file.WriteInteger("Own" + std::to_string(child), "K" + std::to_string(key), key);
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  const IniFile file(path);
  for (int child = 0; child < kProcesses; ++child) {
    for (int key = 0; key < kKeys; ++key) {
      EXPECT_EQ(file.ReadString("HostRequest", "P" + std::to_string(child) + "_" + std::to_string(key), kAbsent),
                std::to_string(key));
      EXPECT_EQ(file.ReadInteger("Own" + std::to_string(child), "K" + std::to_string(key), -1), key);
    }
  }
}

}  // namespace
}  // namespace platform
