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

constexpr const char* kAbsent = "<absent>";

struct LookupCase {
  const char* what;
  const char* content;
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
      {"CRLF lines", "[S]\r\nK=1\r\nL=two words\r\n", "S", "L", "two words"},
      {"CRLF value", "[S]\r\nK=1\r\n", "S", "K", "1"},
      {"comment line", "[S]\n;K=1\nK=2\n", "S", "K", "2"},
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
      {"file and section made", nullptr, "S", "K", "1", "[S]\nK=1\n"},
      {"value replaced, key spelling kept", "[Host]\r\nPORT = 80\r\nName=x\r\n", "host", "port", "81",
       "[Host]\r\nPORT=81\r\nName=x\r\n"},
      {"new key after the section's last entry", "[A]\nx=1\n\n; about B\n[B]\ny=2\n", "a", "z", "3",
       "[A]\nx=1\nz=3\n\n; about B\n[B]\ny=2\n"},
      {"new section at the end", "[A]\nx=1", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
      {"CRLF file keeps CRLF", "[A]\r\nx=1\r\n", "B", "y", "2", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
      {"header alone at the end", "[A]", "A", "x", "1", "[A]\nx=1\n"},
      {"first of two sections", "[S]\nA=1\n[S]\nB=2\n", "S", "B", "3", "[S]\nA=1\nB=3\n[S]\nB=2\n"},
      {"empty value", "[S]\nA=1\n", "S", "A", "", "[S]\nA=\n"},
      {"names trimmed", "", " S ", " K ", "v", "[S]\nK=v\n"},
      {"comment kept", "; settings\n[S]\n;K=old\n", "S", "K", "new", "; settings\n[S]\nK=new\n;K=old\n"},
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
