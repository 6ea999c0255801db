// Test helpers for the agent database tests: a private temporary folder per test and direct
// reads and writes of a database file through the client library, independent of the code
// under test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

using TRows = std::vector<std::vector<std::string>>;

// Runs a SELECT on the database and gives every row as texts; a null value reads "<null>",
// numbers in plain decimal. The password is needed for a database on a server.
TRows Select(const std::string& DatabaseFile, const std::string& Sql, const std::string& User = "SYSDBA",
             const std::string& Password = "");
// Runs one statement and commits it; throws std::runtime_error with the engine's text.
void Execute(const std::string& DatabaseFile, const std::string& Sql, const std::string& Password = "");

std::string ReadFile(const std::filesystem::path& File);
void WriteFile(const std::filesystem::path& File, const std::string& Content);

}  // namespace agentdb_test
