#include "components/tests/agentdb_test_support.h"

#include "components/Agentdbcreation.h"

#include <gtest/gtest.h>
#include <ibase.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <latch>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace agentdb_test {

namespace fs = std::filesystem;

namespace {

void Check(ISC_STATUS Result, const ISC_STATUS* Status) {
  if (Result == 0) return;
  std::string text;
  char line[1024];
  const ISC_STATUS* p = Status;
  while (fb_interpret(line, sizeof line, &p) > 0) text += std::string(text.empty() ? "" : "; ") + line;
  throw std::runtime_error(text);
}

struct TConnection {
  isc_db_handle Database = 0;
  isc_tr_handle Transaction = 0;
  ISC_STATUS_ARRAY Status{};

  TConnection(const std::string& File, const std::string& User, const std::string& Password) {
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    dpb += static_cast<char>(isc_dpb_user_name);
    dpb += static_cast<char>(User.size());
    dpb += User;
    if (!Password.empty()) {
      dpb += static_cast<char>(isc_dpb_password);
      dpb += static_cast<char>(Password.size());
      dpb += Password;
    }
    Check(isc_attach_database(Status, 0, File.c_str(), &Database, static_cast<short>(dpb.size()), dpb.data()), Status);
    Check(isc_start_transaction(Status, &Transaction, 1, &Database, 0, nullptr), Status);
  }
  ~TConnection() {
    if (Transaction != 0) isc_rollback_transaction(Status, &Transaction);
    isc_detach_database(Status, &Database);
  }
};

std::string ColumnText(const XSQLVAR& Var) {
  if ((Var.sqltype & 1) != 0 && *Var.sqlind < 0) return "<null>";
  char text[64];
  switch (Var.sqltype & ~1) {
    case SQL_SHORT:
      return std::to_string(*reinterpret_cast<const ISC_SHORT*>(Var.sqldata));
    case SQL_LONG:
      return std::to_string(*reinterpret_cast<const ISC_LONG*>(Var.sqldata));
    case SQL_INT64:
      return std::to_string(*reinterpret_cast<const ISC_INT64*>(Var.sqldata));
    case SQL_DOUBLE:
      std::snprintf(text, sizeof text, "%.17g", *reinterpret_cast<const double*>(Var.sqldata));
      return text;
    case SQL_TEXT:
      return std::string(Var.sqldata, static_cast<std::size_t>(Var.sqllen));
    case SQL_VARYING: {
      const auto length = *reinterpret_cast<const unsigned short*>(Var.sqldata);
      return std::string(Var.sqldata + sizeof(unsigned short), length);
    }
    default:
      return "<type " + std::to_string(Var.sqltype) + ">";
  }
}

class TRunEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { RunFolder(); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(RunFolder(), ec);
  }
};

const auto* const GRunEnvironment = ::testing::AddGlobalTestEnvironment(new TRunEnvironment);

}  // namespace

const fs::path& RunFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "agentdb-tests-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    const fs::path run = pattern;
    fs::create_directory(run / "runtime");
    fs::create_directory(run / "tmp");
    // The engine's lock files and the probe's folder stay inside the run's folder, and the
    // lock folder is the one the component picks for a user who set nothing.
    ::unsetenv("FIREBIRD_LOCK");
    ::setenv("XDG_RUNTIME_DIR", (run / "runtime").c_str(), 1);
    ::setenv("TMPDIR", (run / "tmp").c_str(), 1);
    return run;
  }();
  return folder;
}

TTempFolder::TTempFolder() {
  std::string pattern = (RunFolder() / "case-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  path_ = pattern;
}

TTempFolder::~TTempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TOpenAgentDatabase::TOpenAgentDatabase(const std::vector<std::string>& TemplateFolders) {
  components::TAgentDBCreation creation;
  if (!TemplateFolders.empty()) creation.SetvTemplateFolders(TemplateFolders);
  if (creation.CreateAgentDatabases(File, "", nullptr, false, nullptr) != 0)
    throw std::runtime_error("no agent database made in " + File);
  Database.DatabaseName = File;
  Database.Params = {"USER_NAME=SYSDBA"};
  Database.Connect();
  Transaction.DefaultDatabase = &Database;
  Query.Database = &Database;
  Query.Transaction = &Transaction;
}

TRows Select(const std::string& DatabaseFile, const std::string& Sql, const std::string& User,
             const std::string& Password) {
  TConnection connection(DatabaseFile, User, Password);
  isc_stmt_handle statement = 0;
  ISC_STATUS* status = connection.Status;
  Check(isc_dsql_allocate_statement(status, &connection.Database, &statement), status);
  std::unique_ptr<isc_stmt_handle, void (*)(isc_stmt_handle*)> release(&statement, [](isc_stmt_handle* h) {
    ISC_STATUS_ARRAY s;
    isc_dsql_free_statement(s, h, DSQL_drop);
  });
  Check(isc_dsql_prepare(status, &connection.Transaction, &statement, 0, Sql.c_str(), SQL_DIALECT_V6, nullptr), status);

  constexpr short kMaxColumns = 64;
  auto storage = std::make_unique<std::max_align_t[]>(XSQLDA_LENGTH(kMaxColumns) / sizeof(std::max_align_t) + 1);
  auto* output = new (storage.get()) XSQLDA{};
  output->version = SQLDA_VERSION1;
  output->sqln = kMaxColumns;
  Check(isc_dsql_describe(status, &statement, SQLDA_VERSION1, output), status);
  if (output->sqld > kMaxColumns) throw std::runtime_error("too many columns");

  XSQLVAR* vars = output->sqlvar;
  std::vector<std::vector<std::max_align_t>> buffers(static_cast<std::size_t>(output->sqld));
  std::vector<ISC_SHORT> nulls(static_cast<std::size_t>(output->sqld));
  for (short i = 0; i < output->sqld; ++i) {
    const std::size_t size = static_cast<std::size_t>(vars[i].sqllen) + sizeof(unsigned short);
    buffers[i].resize(size / sizeof(std::max_align_t) + 1);
    vars[i].sqldata = reinterpret_cast<char*>(buffers[i].data());
    vars[i].sqlind = &nulls[i];
  }
  Check(isc_dsql_execute(status, &connection.Transaction, &statement, SQLDA_VERSION1, nullptr), status);

  TRows rows;
  for (;;) {
    const ISC_STATUS fetched = isc_dsql_fetch(status, &statement, SQLDA_VERSION1, output);
    if (fetched == 100) break;
    Check(fetched, status);
    std::vector<std::string> row;
    for (short i = 0; i < output->sqld; ++i) row.push_back(ColumnText(vars[i]));
    rows.push_back(std::move(row));
  }
  return rows;
}

void Execute(const std::string& DatabaseFile, const std::string& Sql, const std::string& Password) {
  TConnection connection(DatabaseFile, "SYSDBA", Password);
  ISC_STATUS* status = connection.Status;
  Check(isc_dsql_execute_immediate(status, &connection.Database, &connection.Transaction, 0, Sql.c_str(),
                                   SQL_DIALECT_V6, nullptr),
        status);
  Check(isc_commit_transaction(status, &connection.Transaction), status);
}

std::string ReadFile(const fs::path& File) {
  std::ifstream in(File, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& File, const std::string& Content) {
  std::ofstream out(File, std::ios::binary | std::ios::trunc);
  out << Content;
}

void ExpectDesksCreateAtOnce(int Desks, const std::string& DatabaseName, const std::string& Password,
                             const std::string& AdministratorPassword, const std::string& AdministratorCode) {
  std::vector<int> results(static_cast<std::size_t>(Desks), 1);
  std::latch start(Desks);
  std::vector<std::thread> desks;
  for (int i = 0; i < Desks; ++i)
    desks.emplace_back([&, i] {
      components::TAgentDBCreation desk;
      desk.SetvAdministratorPassword(AdministratorPassword);
      desk.SetvAdministratorCode(AdministratorCode);
      start.arrive_and_wait();
      results[static_cast<std::size_t>(i)] = desk.CreateAgentDatabases(DatabaseName, Password, nullptr, false, nullptr);
    });
  for (std::thread& desk : desks) desk.join();
  EXPECT_GE(std::count(results.begin(), results.end(), 0), 1);
  for (const int result : results) EXPECT_TRUE(result == 0 || result == -2 || result == -3) << result;
}

}  // namespace agentdb_test
