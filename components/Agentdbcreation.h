// TAgentDBCreation: makes the local agent database from the empty template database and writes
// its schema, and tells whether the database engine is usable on this machine.
//
// A database name is a local file path (the embedded engine, no server) or "host:/path" for a
// database on a server shared by several workstations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace components {

class TIBDatabase;
class TIBQuery;

class TAgentDBCreation {
 public:
  // File name of the empty template database that is copied for every new database.
  static constexpr const char* TemplateFileName = "ibcreate.dll";
  // File name of the scratch database that InterbaseExist makes and removes again.
  static constexpr const char* ProbeFileName = "Sysrw32.sys";

  TAgentDBCreation();

  const std::string& vVersion() const { return version_; }

  // Account with which the databases are made and opened; "SYSDBA" unless configured.
  const std::string& vDBAUser() const { return dba_user_; }
  void SetvDBAUser(std::string Value) { dba_user_ = std::move(Value); }
  // Password with which InterbaseExist signs on; no built-in value.
  const std::string& vDBAPassword() const { return dba_password_; }
  void SetvDBAPassword(std::string Value) { dba_password_ = std::move(Value); }
  // Written into the software-settings row of a new database; at most 8 characters each.
  const std::string& vAdministratorPassword() const { return administrator_password_; }
  void SetvAdministratorPassword(std::string Value);
  const std::string& vAdministratorCode() const { return administrator_code_; }
  void SetvAdministratorCode(std::string Value);
  // Folders searched, in order, for the template database. By default the running program's
  // own folder, then the folder of the library that holds this code when that differs.
  const std::vector<std::string>& vTemplateFolders() const { return template_folders_; }
  void SetvTemplateFolders(std::vector<std::string> Value) { template_folders_ = std::move(Value); }

  // True when a database could be made from the template and opened as the administrator.
  bool InterbaseExist();
  // Makes DatabaseFile from the template and opens it once; 0, or 202, 201 or 35.
  int CreateInterbaseDB(const std::string& DatabaseFile, const std::string& Password, bool Overwrite);
  // Text of the last-error code shared by every instance; Message and Code may be null.
  static std::string GetLastError(std::string* Message, std::int32_t* Code);
  // The text GetLastError gives for Code.
  static std::string LastErrorText(std::int32_t Code);
  // Makes (or completes) the agent database: 0 success, -1 folder not made, -2 database file
  // not made, -3 opening or filling failed, -4 empty file name. Database may be null; a given
  // one is left disconnected, named DatabaseFile. Message, when not null, gets a one-line report.
  int CreateAgentDatabases(const std::string& DatabaseFile, const std::string& Password, TIBDatabase* Database,
                           bool Overwrite, std::string* Message);
  // Runs every schema statement through Query, which is attached to an open database and a
  // transaction. A statement whose object or row is there already changes nothing and counts
  // as done; false when any other statement failed. No transaction is left running.
  bool CreateAgentDBTables(TIBQuery& Query);

 private:
  bool CopyTemplate(const std::string& DatabaseFile, bool Overwrite) const;
  bool CreateOnServer(const std::string& DatabaseName, const std::string& Password, bool Overwrite) const;
  bool DatabaseExists(const std::string& DatabaseName, const std::string& Password) const;
  std::vector<std::string> AdministratorParams(const std::string& Password) const;

  std::string version_;
  std::string dba_user_ = "SYSDBA";
  std::string dba_password_;
  std::string administrator_password_;
  std::string administrator_code_;
  std::vector<std::string> template_folders_;
};

}  // namespace components
