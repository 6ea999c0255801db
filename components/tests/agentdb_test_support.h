// Test helpers for the agent database tests: a private temporary folder per test and direct
// reads and writes of a database file through the client library, independent of the code
// under test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "components/FirebirdClient.h"

namespace agentdb_test {

// The folder that holds everything of this test run; engine lock files and the probe's
// temporary folder are placed under it too.
const std::filesystem::path& RunFolder();

class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& Name) const { return path_ / Name; }

 private:
  std::filesystem::path path_;
};

// A new agent database in a folder of its own, made from the template found in TemplateFolders
// (the creation component's own folders when empty), connected as the administrator, with a
// transaction and a query on it.
struct TOpenAgentDatabase {
  explicit TOpenAgentDatabase(const std::vector<std::string>& TemplateFolders = {});

  TTempFolder Folder;
  const std::string File = (Folder / "agent.fdb").string();
  components::TIBDatabase Database;
  components::TIBTransaction Transaction;
  components::TIBQuery Query;
};

using TRows = std::vector<std::vector<std::string>>;

// Runs a SELECT on the database and gives every row as texts; a null value reads "<null>",
// numbers in plain decimal. The password is needed for a database on a server.
TRows Select(const std::string& DatabaseFile, const std::string& Sql, const std::string& User = "SYSDBA",
             const std::string& Password = "");
// Runs one statement and commits it; throws std::runtime_error with the engine's text.
void Execute(const std::string& DatabaseFile, const std::string& Sql, const std::string& Password = "");

// Desks that make (or complete) one agent database at once, each on a thread and with a creation
// component of its own with these administrator settings, all let go together. Checks that one
// made it and that the others completed it or found it made under their hands (-2 or -3).
void ExpectDesksCreateAtOnce(int Desks, const std::string& DatabaseName, const std::string& Password,
                             const std::string& AdministratorPassword, const std::string& AdministratorCode);

std::string ReadFile(const std::filesystem::path& File);
void WriteFile(const std::filesystem::path& File, const std::string& Content);

}  // namespace agentdb_test
