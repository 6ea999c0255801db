// Making the agent database file: template search, copying, overwriting, the engine probe, the
// last-error codes and texts, and the reports of every failure.
#include "components/Agentdbcreation.h"
#include "components/FirebirdClient.h"
#include "components/tests/agentdb_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using components::TAgentDBCreation;
using components::TIBDatabase;
using namespace agentdb_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::int32_t LastCode() {
  std::int32_t code = -12345;
  TAgentDBCreation::GetLastError(nullptr, &code);
  return code;
}

std::vector<std::string> Entries(const fs::path& Folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Folder)) names.push_back(entry.path().filename().string());
  return names;
}

fs::path ProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Runs a test step with another current directory.
class TCurrentDirectory {
 public:
  explicit TCurrentDirectory(const fs::path& Folder) : FSaved(fs::current_path()) { fs::current_path(Folder); }
  ~TCurrentDirectory() { fs::current_path(FSaved); }

 private:
  fs::path FSaved;
};

TEST(AgentDBLastError, EveryCodeHasItsText) {
  const std::vector<std::pair<std::int32_t, std::string>> table = {
      {0, "No error"},
      {33, "Database error"},
      {34, "Database error"},
      {35, "Database error"},
      {40, "Error Inserting records in DB"},
      {100, "Error creating database file directory"},
      {101, "Creating Agent tables had an exception"},
      {102, "Invalid/empty parameters passed"},
      {200, "The specified file does not exist"},
      {201, "The database could not be opened"},
      {202, "Error with db copy file"},
      {203, "The input and output filename is the same"},
      {204, "The file could not be deleted"},
      {300, "Undefined error (300)"},
      {-3, "Undefined error (-3)"},
  };
  for (const auto& [code, text] : table) EXPECT_EQ(TAgentDBCreation::LastErrorText(code), text) << code;
}

TEST(AgentDBLastError, IsSharedByEveryInstanceAndFillsOnlyWhatIsAsked) {
  TAgentDBCreation first;
  TAgentDBCreation second;
  ASSERT_EQ(first.CreateAgentDatabases("", "", nullptr, false, nullptr), -4);

  std::string message = "unchanged";
  std::int32_t code = 0;
  EXPECT_EQ(second.GetLastError(&message, &code), "Invalid/empty parameters passed");
  EXPECT_EQ(message, "Invalid/empty parameters passed");
  EXPECT_EQ(code, 102);
  EXPECT_EQ(second.GetLastError(nullptr, nullptr), "Invalid/empty parameters passed");
  EXPECT_EQ(LastCode(), 102);  // reading does not reset it
}

TEST(AgentDBCreation, ConstructorSetsVersionAndDefaults) {
  TAgentDBCreation creation;
  EXPECT_EQ(creation.vVersion(), "AgentDBCreation component V01.00.00.00");
  EXPECT_EQ(creation.vDBAUser(), "SYSDBA");
  EXPECT_EQ(creation.vDBAPassword(), "");
  EXPECT_EQ(creation.vAdministratorPassword(), "");
  EXPECT_EQ(creation.vAdministratorCode(), "");
  ASSERT_FALSE(creation.vTemplateFolders().empty());
  EXPECT_EQ(fs::path(creation.vTemplateFolders().front()), ProgramFolder());
}

class AgentDBFiles : public ::testing::Test {
 protected:
  void UseTemplateFolder(const fs::path& Folder) { Creation.SetvTemplateFolders({Folder.string()}); }

  TTempFolder Folder;
  TAgentDBCreation Creation;
};

TEST_F(AgentDBFiles, EmptyNameIsRefusedBeforeAnythingIsMade) {
  TCurrentDirectory inside(Folder.Path());
  std::string message;
  EXPECT_EQ(Creation.CreateAgentDatabases("", "secret", nullptr, true, &message), -4);
  EXPECT_EQ(message, "Invalid/empty parameters passed");
  EXPECT_EQ(LastCode(), 102);
  EXPECT_THAT(Entries(Folder.Path()), IsEmpty());
}

TEST_F(AgentDBFiles, FolderThatCannotBeMadeIsReportedWithItsName) {
  WriteFile(Folder / "plain.txt", "not a folder");
  const std::string underFile = (Folder / "plain.txt/sub/agent.fdb").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"agent.fdb", "Error creating database file directory ()"},
      {underFile, "Error creating database file directory (" + (Folder / "plain.txt/sub/").string() + ")"},
  };
  TCurrentDirectory inside(Folder.Path());
  for (const auto& [name, expected] : cases) {
    std::string message;
    EXPECT_EQ(Creation.CreateAgentDatabases(name, "", nullptr, false, &message), -1) << name;
    EXPECT_EQ(message, expected);
    EXPECT_EQ(LastCode(), 100);
  }
  EXPECT_THAT(Entries(Folder.Path()), ElementsAre("plain.txt"));
}

TEST_F(AgentDBFiles, TemplateIsTakenFromTheProgramsFolderOnly) {
  // A template in the current directory is not used when the program's folders have none.
  TTempFolder noTemplate;
  fs::copy_file(ProgramFolder() / TAgentDBCreation::TemplateFileName, Folder / TAgentDBCreation::TemplateFileName);
  UseTemplateFolder(noTemplate.Path());
  TCurrentDirectory inside(Folder.Path());

  const std::string file = (Folder / "db/agent.fdb").string();
  std::string message;
  EXPECT_EQ(Creation.CreateAgentDatabases(file, "", nullptr, false, &message), -2);
  EXPECT_EQ(message, "Creating interbase database failed (202)");
  EXPECT_EQ(Creation.GetLastError(nullptr, nullptr), "Error with db copy file");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Creation.CreateInterbaseDB(file, "", true), 202);

  // With the default folders the template beside the program is found.
  TAgentDBCreation byDefault;
  EXPECT_EQ(byDefault.CreateInterbaseDB(file, "", false), 0);
  EXPECT_EQ(LastCode(), 0);
}

TEST_F(AgentDBFiles, NewDatabaseFileIsPrivateAndOpensAsTheAdministrator) {
  const fs::path file = Folder / "agent.fdb";
  ASSERT_EQ(Creation.CreateInterbaseDB(file.string(), "any", false), 0);
  struct stat info {};
  ASSERT_EQ(::lstat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Select(file.string(), "select count(*) from rdb$database")[0][0], "1");

  // The template holds no data and serves every user.
  ASSERT_EQ(::stat((ProgramFolder() / TAgentDBCreation::TemplateFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// The database holds operators and applicants: the folders made for it are the user's alone, also
// under the usual umask of 022; a folder that exists keeps its mode.
TEST_F(AgentDBFiles, FoldersMadeForTheDatabaseArePrivate) {
  fs::create_directory(Folder / "kept");
  fs::permissions(Folder / "kept", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const mode_t umask = ::umask(022);
  const std::string file = (Folder / "kept/desk/db/agent.fdb").string();
  const int code = Creation.CreateAgentDatabases(file, "", nullptr, false, nullptr);
  ::umask(umask);
  ASSERT_EQ(code, 0);
  const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(Folder / "kept/desk"), fs::perms::owner_all);
  EXPECT_EQ(mode(Folder / "kept/desk/db"), fs::perms::owner_all);
  EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode(Folder / "kept"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST_F(AgentDBFiles, ExistingFileIsReplacedOnlyWithOverwrite) {
  const fs::path file = Folder / "agent.fdb";
  WriteFile(file, "earlier content");
  EXPECT_EQ(Creation.CreateInterbaseDB(file.string(), "", false), 202);
  EXPECT_EQ(LastCode(), 202);
  EXPECT_EQ(ReadFile(file), "earlier content");

  EXPECT_EQ(Creation.CreateInterbaseDB(file.string(), "", true), 0);
  EXPECT_EQ(Select(file.string(), "select count(*) from rdb$database")[0][0], "1");
  EXPECT_THAT(Entries(Folder.Path()), ElementsAre("agent.fdb"));
}

TEST_F(AgentDBFiles, SymbolicLinkAtTheTargetIsNeverFollowed) {
  const fs::path elsewhere = Folder / "elsewhere.txt";
  const fs::path file = Folder / "agent.fdb";
  WriteFile(elsewhere, "keep me");
  fs::create_symlink(elsewhere, file);

  EXPECT_EQ(Creation.CreateInterbaseDB(file.string(), "", false), 202);
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(Creation.CreateInterbaseDB(file.string(), "", true), 0);
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(ReadFile(elsewhere), "keep me");
}

TEST_F(AgentDBFiles, TemplateThatIsNoDatabaseGivesDatabaseError) {
  TTempFolder broken;
  WriteFile(broken / TAgentDBCreation::TemplateFileName, std::string(8192, 'x'));
  UseTemplateFolder(broken.Path());
  const std::string file = (Folder / "agent.fdb").string();

  EXPECT_EQ(Creation.CreateInterbaseDB(file, "", false), 35);
  EXPECT_EQ(Creation.GetLastError(nullptr, nullptr), "Database error");

  std::string message;
  EXPECT_EQ(Creation.CreateAgentDatabases(file, "", nullptr, true, &message), -2);
  EXPECT_EQ(message, "Creating interbase database failed (35)");
  EXPECT_EQ(LastCode(), 35);
}

TEST_F(AgentDBFiles, ExistingFileThatIsNoDatabaseCannotBeOpened) {
  const fs::path file = Folder / "agent.fdb";
  WriteFile(file, std::string(8192, 'x'));
  std::string message;
  EXPECT_EQ(Creation.CreateAgentDatabases(file.string(), "", nullptr, false, &message), -3);
  EXPECT_EQ(message, "Failed to connect to new database");
  EXPECT_EQ(LastCode(), 201);
  EXPECT_EQ(Creation.GetLastError(nullptr, nullptr), "The database could not be opened");
  EXPECT_EQ(ReadFile(file), std::string(8192, 'x'));

  // Overwrite replaces it with a fresh database.
  EXPECT_EQ(Creation.CreateAgentDatabases(file.string(), "", nullptr, true, &message), 0);
  EXPECT_EQ(message, "New agent database created/completed");
}

TEST_F(AgentDBFiles, CallersDatabaseIsLeftNamedAndDisconnected) {
  TIBDatabase database;
  database.DatabaseName = "/nowhere/else.fdb";
  const std::string file = (Folder / "agent.fdb").string();
  ASSERT_EQ(Creation.CreateAgentDatabases(file, "pw", &database, false, nullptr), 0);
  EXPECT_EQ(database.DatabaseName, file);
  EXPECT_THAT(database.Params, ElementsAre("USER_NAME=SYSDBA", "PASSWORD=pw"));
  EXPECT_FALSE(database.Connected());
  database.Connect();  // usable as it was left
  EXPECT_TRUE(database.Connected());
}

TEST_F(AgentDBFiles, AdministratorAccountComesFromTheSetting) {
  // An account that does not own the new database may not write its schema: the refusal is
  // reported, not passed off as a finished database.
  Creation.SetvDBAUser("AGENTCLERK");
  TIBDatabase database;
  const std::string file = (Folder / "agent.fdb").string();
  std::string message;
  EXPECT_EQ(Creation.CreateAgentDatabases(file, "pw", &database, false, &message), -3);
  EXPECT_EQ(message, "Creating Agent tables had an exception");
  EXPECT_EQ(LastCode(), 101);
  EXPECT_THAT(database.Params, ElementsAre("USER_NAME=AGENTCLERK", "PASSWORD=pw"));
  EXPECT_EQ(Select(file, "select count(*) from rdb$relations where rdb$relation_name starting with 'TBL'")[0][0], "0");
}

TEST_F(AgentDBFiles, DatabaseOnAServerIsNeverMadeLocally) {
  // Nothing listens on port 1 of the loopback address, so the server cannot make the file.
  const std::string local = (Folder / "srv/agent.fdb").string();
  TCurrentDirectory inside(Folder.Path());
  std::string message;
  EXPECT_EQ(Creation.CreateAgentDatabases("127.0.0.1/1:" + local, "", nullptr, false, &message), -2);
  EXPECT_EQ(message, "Creating interbase database failed (202)");
  EXPECT_EQ(LastCode(), 202);
  EXPECT_THAT(Entries(Folder.Path()), IsEmpty());
}

TEST(AgentDBProbe, LeavesNothingBehindAndTouchesNoEarlierFile) {
  const fs::path temp = fs::temp_directory_path();
  const fs::path earlier = temp / TAgentDBCreation::ProbeFileName;
  WriteFile(earlier, "earlier probe file");
  const auto before = Entries(temp);

  TAgentDBCreation creation;
  EXPECT_TRUE(creation.InterbaseExist());
  EXPECT_EQ(creation.GetLastError(nullptr, nullptr), "No error");
  EXPECT_EQ(Entries(temp), before);
  EXPECT_EQ(ReadFile(earlier), "earlier probe file");

  TTempFolder noTemplate;
  creation.SetvTemplateFolders({noTemplate.Path().string()});
  EXPECT_FALSE(creation.InterbaseExist());
  EXPECT_EQ(LastCode(), 202);
  EXPECT_EQ(Entries(temp), before);
  fs::remove(earlier);
}

TEST(AgentDBEngine, KeepsItsLockFilesInTheUsersOwnFolder) {
  TTempFolder folder;
  TAgentDBCreation creation;
  ASSERT_EQ(creation.CreateInterbaseDB((folder / "agent.fdb").string(), "", false), 0);
  const fs::path lockFolder = RunFolder() / "runtime/firebird";
  ASSERT_NE(std::getenv("FIREBIRD_LOCK"), nullptr);
  EXPECT_EQ(fs::path(std::getenv("FIREBIRD_LOCK")), lockFolder);
  EXPECT_FALSE(Entries(lockFolder).empty());
  EXPECT_EQ(fs::status(lockFolder).permissions(), fs::perms::owner_all);
}

}  // namespace
