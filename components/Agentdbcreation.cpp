#include "components/Agentdbcreation.h"

#include "components/AgentdbSchema.h"
#include "components/FirebirdClient.h"
#include "platform/Folders.h"
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <ibase.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace components {

namespace fs = std::filesystem;

namespace {

// One last-error code for every instance, as callers read it through any instance.
std::atomic<std::int32_t> GLastError{0};

void StoreLastError(std::int32_t Code) { GLastError = Code; }

void Report(std::string* Message, const std::string& Text) {
  if (Message != nullptr) *Message = Text;
}

}  // namespace

std::string TAgentDBCreation::LastErrorText(std::int32_t Code) {
  switch (Code) {
    case 0:
      return "No error";
    case 33:
    case 34:
    case 35:
      return "Database error";
    case 40:
      return "Error Inserting records in DB";
    case 100:
      return "Error creating database file directory";
    case 101:
      return "Creating Agent tables had an exception";
    case 102:
      return "Invalid/empty parameters passed";
    case 200:
      return "The specified file does not exist";
    case 201:
      return "The database could not be opened";
    case 202:
      return "Error with db copy file";
    case 203:
      return "The input and output filename is the same";
    case 204:
      return "The file could not be deleted";
    default:
      return "Undefined error (" + std::to_string(Code) + ")";
  }
}

namespace {

std::vector<std::string> OwnFolders() {
  std::vector<std::string> folders;
  if (const std::string program = platform::ProgramFolder(); !program.empty()) folders.push_back(program);
  if (const std::string module = platform::ModuleFolder();
      !module.empty() && (folders.empty() || folders.front() != module))
    folders.push_back(module);
  return folders;
}

bool CopyContents(int From, int To) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(From, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(To, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += put;
    }
  }
}

// Copies Source to Target, readable by the owner only and never through a symbolic link at
// Target. Without Overwrite an existing Target makes the copy fail; with it, Target is replaced
// in one step, so a failed copy leaves the old file as it was.
bool CopyDatabaseFile(const fs::path& Source, const fs::path& Target, bool Overwrite) {
  const int from = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return false;
  bool copied = false;
  if (!Overwrite) {
    const int to = ::open(Target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to >= 0) {
      copied = CopyContents(from, to);
      copied = ::close(to) == 0 && copied;
      if (!copied) ::unlink(Target.c_str());
    }
  } else {
    std::string scratch = Target.string() + ".XXXXXX";
    const int to = ::mkostemp(scratch.data(), O_CLOEXEC);
    if (to >= 0) {
      copied = CopyContents(from, to);
      copied = ::close(to) == 0 && copied;
      copied = copied && ::rename(scratch.c_str(), Target.c_str()) == 0;
      if (!copied) ::unlink(scratch.c_str());
    }
  }
  ::close(from);
  return copied;
}

// "Sequence ... already exists"; the client header has no name for it.
constexpr std::intptr_t kSequenceExists = 336068862;

// Failures that only say the object or row is there already, as when an existing database is
// completed: they change nothing and leave the schema whole. A trigger that exists already
// shows as a duplicate key in the engine's own trigger table.
const std::vector<std::string> kReadCommitted = {"write", "read_committed", "rec_version", "wait"};

bool IsAlreadyThere(const EIBError& Error) {
  return Error.HasCode(isc_dyn_dup_table) || Error.HasCode(kSequenceExists) ||
         Error.HasCode(isc_unique_key_violation) || Error.HasCode(isc_no_dup);
}

}  // namespace

TAgentDBCreation::TAgentDBCreation()
    : version_("AgentDBCreation component V01.00.00.00"), template_folders_(OwnFolders()) {}

void TAgentDBCreation::SetvAdministratorPassword(std::string Value) {
  Value.resize(std::min<std::size_t>(Value.size(), 8));
  administrator_password_ = std::move(Value);
}

void TAgentDBCreation::SetvAdministratorCode(std::string Value) {
  Value.resize(std::min<std::size_t>(Value.size(), 8));
  administrator_code_ = std::move(Value);
}

std::vector<std::string> TAgentDBCreation::AdministratorParams(const std::string& Password) const {
  return {"USER_NAME=" + dba_user_, "PASSWORD=" + Password};
}

bool TAgentDBCreation::CopyTemplate(const std::string& DatabaseFile, bool Overwrite) const {
  for (const std::string& folder : template_folders_)
    if (!folder.empty() && CopyDatabaseFile(fs::path(folder) / TemplateFileName, DatabaseFile, Overwrite)) return true;
  return false;
}

// A server makes its database files itself, so there the new database is created on the server
// instead of copied; Overwrite drops one that is there already.
bool TAgentDBCreation::CreateOnServer(const std::string& DatabaseName, const std::string& Password,
                                      bool Overwrite) const {
  TIBDatabase database;
  database.DatabaseName = DatabaseName;
  database.Params = AdministratorParams(Password);
  try {
    if (Overwrite && DatabaseExists(DatabaseName, Password)) {
      database.Connect();
      database.DropDatabase();
    }
    database.CreateDatabase();
    database.Disconnect();
    return true;
  } catch (...) {
    return false;
  }
}

bool TAgentDBCreation::DatabaseExists(const std::string& DatabaseName, const std::string& Password) const {
  if (!IsServerDatabaseName(DatabaseName)) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(DatabaseName, ec));
  }
  TIBDatabase database;
  database.DatabaseName = DatabaseName;
  database.Params = AdministratorParams(Password);
  try {
    database.Connect();
    database.Disconnect();
    return true;
  } catch (...) {
    return false;
  }
}

int TAgentDBCreation::CreateInterbaseDB(const std::string& DatabaseFile, const std::string& Password, bool Overwrite) {
  const bool made = IsServerDatabaseName(DatabaseFile) ? CreateOnServer(DatabaseFile, Password, Overwrite)
                                                       : CopyTemplate(DatabaseFile, Overwrite);
  if (!made) {
    StoreLastError(202);
    return 202;
  }
  int result;
  try {
    TIBDatabase database;
    database.DatabaseName = DatabaseFile;
    database.Params = AdministratorParams(Password);
    database.Connect();
    result = database.Connected() ? 0 : 201;
    database.Disconnect();
  } catch (...) {
    result = 35;
  }
  StoreLastError(result);
  return result;
}

bool TAgentDBCreation::InterbaseExist() {
  // The probe gets a folder of its own, so it can neither replace nor remove a file that was
  // there before it.
  std::error_code ec;
  std::string folder = (fs::temp_directory_path(ec) / "agentdb-probe-XXXXXX").string();
  if (ec || ::mkdtemp(folder.data()) == nullptr) {
    StoreLastError(202);
    return false;
  }
  const fs::path probe = fs::path(folder) / ProbeFileName;
  const bool usable = CreateInterbaseDB(probe, dba_password_, true) == 0;
  if (usable) StoreLastError(0);
  fs::remove(probe, ec);
  if (fs::exists(fs::symlink_status(probe, ec))) fs::remove(probe, ec);
  fs::remove(folder, ec);
  return usable;
}

std::string TAgentDBCreation::GetLastError(std::string* Message, std::int32_t* Code) {
  const std::int32_t code = GLastError;
  std::string text = LastErrorText(code);
  if (Message != nullptr) *Message = text;
  if (Code != nullptr) *Code = code;
  return text;
}

int TAgentDBCreation::CreateAgentDatabases(const std::string& DatabaseFile, const std::string& Password,
                                           TIBDatabase* Database, bool Overwrite, std::string* Message) {
  if (DatabaseFile.empty()) {
    StoreLastError(102);
    Report(Message, "Invalid/empty parameters passed");
    return -4;
  }
  TIBDatabase ownDatabase;
  TIBDatabase& database = Database != nullptr ? *Database : ownDatabase;

  // A server keeps its folders to itself; only a local file needs its folder made here.
  if (!IsServerDatabaseName(DatabaseFile)) {
    const std::string folder = DatabaseFile.substr(0, DatabaseFile.rfind('/') + 1);
    if (platform::CreatePrivateFolders(folder)) {
      StoreLastError(100);
      Report(Message, "Error creating database file directory (" + folder + ")");
      return -1;
    }
  }

  if (Overwrite || !DatabaseExists(DatabaseFile, Password)) {
    const int code = CreateInterbaseDB(DatabaseFile, Password, Overwrite);
    if (code != 0) {
      Report(Message, "Creating interbase database failed (" + std::to_string(code) + ")");
      return -2;
    }
  }

  bool filled = false;
  try {
    database.Disconnect();
    database.DatabaseName = DatabaseFile;
    database.Params = AdministratorParams(Password);
    database.Connect();
    TIBTransaction transaction;
    transaction.DefaultDatabase = &database;
    // Reads what other creators committed, so a row another desk wrote meanwhile is seen.
    transaction.Params = kReadCommitted;
    TIBQuery query;
    query.Database = &database;
    query.Transaction = &transaction;
    filled = CreateAgentDBTables(query);
  } catch (...) {
    filled = false;
  }
  const bool connected = database.Connected();
  try {
    database.Disconnect();
  } catch (...) {
    // the outcome is decided already; a failing detach leaves the handle closed all the same
  }
  if (!filled) {
    if (connected) {
      StoreLastError(101);
      Report(Message, "Creating Agent tables had an exception");
    } else {
      StoreLastError(201);
      Report(Message, "Failed to connect to new database");
    }
    return -3;
  }
  StoreLastError(0);
  Report(Message, "New agent database created/completed");
  return 0;
}

bool TAgentDBCreation::CreateAgentDBTables(TIBQuery& Query) {
  if (Query.Transaction == nullptr) return false;
  TIBTransaction& transaction = *Query.Transaction;
  bool complete = true;
  for (const TAgentDBStatement& statement : AgentDBSchemaStatements()) {
    if (statement.Kind == TAgentDBStatement::TKind::Commit) {
      if (!transaction.InTransaction()) continue;
      try {
        transaction.Commit();
      } catch (...) {
        // The engine keeps a transaction whose commit failed; drop it so the statements
        // that follow start on a clean one.
        complete = false;
        try {
          transaction.Rollback();
        } catch (...) {
        }
      }
      continue;
    }
    const std::vector<std::string> ownParams = transaction.Params;
    try {
      Query.SQL = statement.Lines;
      Query.Params.clear();
      if (statement.TakesAdministratorSettings) Query.Params = {administrator_password_, administrator_code_};
      if (!statement.ReservedTable.empty()) {
        transaction.Params = kReadCommitted;
        transaction.Params.insert(transaction.Params.end(), {"lock_write=" + statement.ReservedTable, "protected"});
      }
      Query.ExecSQL();
    } catch (const EIBError& error) {
      if (!IsAlreadyThere(error)) complete = false;
    } catch (...) {
      complete = false;
    }
    transaction.Params = ownParams;  // a running transaction keeps what it was started with
  }
  Query.Params.clear();
  if (transaction.InTransaction()) {
    try {
      transaction.Rollback();
    } catch (...) {
      complete = false;
    }
  }
  return complete;
}

}  // namespace components
