// Thin database layer over the Firebird C client: a database connection, a transaction and a
// statement runner, shaped like the InterBase components the agent database code was written
// against. Every failure of the client library is thrown as EIBError.
//
// A database name is either a local file path, opened by the embedded engine in this process,
// or "host:/path" (also "host/port:/path"), opened through the database server on that host.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/DataSet.h"

namespace components {

class EIBError : public std::runtime_error {
 public:
  EIBError(const std::string& What, std::vector<std::intptr_t> Codes);
  // The engine's error codes, outermost first; empty for failures of this layer itself.
  const std::vector<std::intptr_t>& Codes() const { return codes_; }
  bool HasCode(std::intptr_t Code) const;

 private:
  std::vector<std::intptr_t> codes_;
};

// True when the name carries a host, so the database lives on a server, not in a local file.
bool IsServerDatabaseName(const std::string& DatabaseName);

class TIBDatabase {
 public:
  TIBDatabase() = default;
  ~TIBDatabase();
  TIBDatabase(const TIBDatabase&) = delete;
  TIBDatabase& operator=(const TIBDatabase&) = delete;

  std::string DatabaseName;
  // Connection parameters as "NAME=value" lines; USER_NAME and PASSWORD are understood.
  std::vector<std::string> Params;

  void Connect();
  // Makes a new, empty database under DatabaseName and stays connected to it.
  void CreateDatabase();
  // Deletes the connected database's file (on its server for a server name).
  void DropDatabase();
  void Disconnect();
  bool Connected() const { return handle_ != 0; }

 private:
  friend class TIBTransaction;
  friend class TIBQuery;
  std::string ParameterBlock() const;

  unsigned int handle_ = 0;  // the client library's attachment handle
};

class TIBTransaction {
 public:
  TIBTransaction() = default;
  ~TIBTransaction();
  TIBTransaction(const TIBTransaction&) = delete;
  TIBTransaction& operator=(const TIBTransaction&) = delete;

  TIBDatabase* DefaultDatabase = nullptr;
  // How the next StartTransaction runs, one option a line: "read_committed", "rec_version",
  // "concurrency", "write", "wait", "nowait", and "lock_write=TABLE" with "protected" to hold a
  // table against every other writer until the transaction ends. Empty: write, concurrency, wait.
  std::vector<std::string> Params;

  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return handle_ != 0; }

 private:
  friend class TIBQuery;
  std::string ParameterBlock() const;

  unsigned int handle_ = 0;  // the client library's transaction handle
};

// A statement; a SELECT opened with Open is a dataset whose records are fetched as the cursor
// moves and kept for moving back.
class TIBQuery : public platform::TDataSet {
 public:
  TIBQuery();
  ~TIBQuery() override;

  TIBDatabase* Database = nullptr;
  TIBTransaction* Transaction = nullptr;
  // Statement text, one entry a line.
  std::vector<std::string> SQL;
  // Values for the statement's "?" markers, in order, passed as text and never spliced into
  // the statement.
  std::vector<std::string> Params;

  // Runs the statement; starts the transaction first when it is not running.
  void ExecSQL();
  // Runs a SELECT and opens its records at the first one; starts the transaction first when it
  // is not running. Columns of text, numbers, floating point, dates and times and booleans are
  // read as text; a statement with a column of another type is refused.
  void Open();
  // Ends the records and releases the statement; the transaction runs on.
  void Close();

 protected:
  bool FetchRecord(std::vector<std::optional<std::string>>& Values) override;

 private:
  struct TCursor;
  std::unique_ptr<TCursor> cursor_;
};

}  // namespace components
