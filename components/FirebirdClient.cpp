#include "components/FirebirdClient.h"

#include <ibase.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

namespace components {

static_assert(std::is_same_v<isc_db_handle, unsigned int> && std::is_same_v<isc_tr_handle, unsigned int>,
              "the layer keeps the client library's handles as unsigned int");

namespace {

constexpr unsigned short kDialect = SQL_DIALECT_V6;

std::vector<std::intptr_t> StatusCodes(const ISC_STATUS* Status) {
  std::vector<std::intptr_t> codes;
  for (const ISC_STATUS* p = Status; *p != isc_arg_end;) {
    const ISC_STATUS kind = *p++;
    switch (kind) {
      case isc_arg_gds:
        codes.push_back(*p++);
        break;
      case isc_arg_cstring:
        p += 2;
        break;
      default:  // every other entry carries one value: a text, a number or a system code
        ++p;
        break;
    }
  }
  return codes;
}

std::string StatusText(const ISC_STATUS* Status) {
  std::string text;
  char line[1024];
  const ISC_STATUS* p = Status;
  while (fb_interpret(line, sizeof line, &p) > 0) {
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? std::string("database client error") : text;
}

// Throws the engine's complaint when a client call failed.
void Check(ISC_STATUS Result, const ISC_STATUS* Status) {
  if (Result != 0 && Status[0] == isc_arg_gds && Status[1] != 0)
    throw EIBError(StatusText(Status), StatusCodes(Status));
}

// The embedded engine keeps its lock files in one folder, by default a fixed one under /tmp
// that belongs to whichever user made it first, so every other user's attach fails there. Unless
// the user chose a folder, give the engine a private one of this user's before its first use.
void PrepareEmbeddedEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("FIREBIRD_LOCK") != nullptr) return;
    namespace fs = std::filesystem;
    const auto absolute = [](const char* Value) { return Value != nullptr && Value[0] == '/'; };
    fs::path base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); absolute(runtime))
      base = runtime;
    else if (const char* cache = std::getenv("XDG_CACHE_HOME"); absolute(cache))
      base = cache;
    else if (const char* home = std::getenv("HOME"); absolute(home))
      base = fs::path(home) / ".cache";
    else
      return;
    std::error_code ec;
    fs::create_directories(base, ec);
    const fs::path folder = base / "firebird";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (fs::is_directory(folder, ec)) ::setenv("FIREBIRD_LOCK", folder.c_str(), 0);
  });
}

void AddParameter(std::string& Block, char Tag, const std::string& Value) {
  if (Value.size() > 255) throw EIBError("database parameter too long", {});
  Block += Tag;
  Block += static_cast<char>(Value.size());
  Block += Value;
}

struct TStatementHandle {
  isc_stmt_handle Handle = 0;
  ~TStatementHandle() {
    if (Handle != 0) {
      ISC_STATUS_ARRAY status;
      isc_dsql_free_statement(status, &Handle, DSQL_drop);
    }
  }
};

std::string StatementText(const std::vector<std::string>& Lines) {
  std::string text;
  for (const std::string& line : Lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// A descriptor area for `Count` columns or parameters, in storage of its own.
struct TSqlda {
  // The record itself holds one entry, so the storage holds one even for no columns.
  explicit TSqlda(short Count)
      : storage(std::make_unique<std::max_align_t[]>(
            XSQLDA_LENGTH(std::max<short>(Count, 1)) / sizeof(std::max_align_t) + 1)),
        area(new (storage.get()) XSQLDA{}) {
    area->version = SQLDA_VERSION1;
    area->sqln = Count;
  }
  XSQLVAR* Vars() const { return area->sqlvar; }  // the record ends in a variable-length array of these

  std::unique_ptr<std::max_align_t[]> storage;
  XSQLDA* area;
};

// Binds each parameter of a prepared statement to its text, in order; the texts must outlive the
// statement's execution.
std::unique_ptr<TSqlda> BindParameters(isc_stmt_handle& Statement, const std::vector<std::string>& Params) {
  const auto count = static_cast<short>(Params.size());
  auto input = std::make_unique<TSqlda>(count);
  ISC_STATUS_ARRAY status;
  Check(isc_dsql_describe_bind(status, &Statement, SQLDA_VERSION1, input->area), status);
  if (input->area->sqld != count)
    throw EIBError(
        "statement takes " + std::to_string(input->area->sqld) + " parameters, " + std::to_string(count) + " given",
        {});
  for (short i = 0; i < count; ++i) {
    XSQLVAR& var = input->Vars()[i];
    if (Params[i].size() > 32767) throw EIBError("parameter too long", {});
    var.sqltype = SQL_TEXT;
    var.sqlscale = 0;
    var.sqllen = static_cast<ISC_SHORT>(Params[i].size());
    var.sqldata = const_cast<char*>(Params[i].data());
    var.sqlind = nullptr;
  }
  return input;
}

bool ReadableColumn(short Type) {
  switch (Type & ~1) {
    case SQL_TEXT:
    case SQL_VARYING:
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_BOOLEAN:
      return true;
    default:
      return false;
  }
}

// A whole number with its decimal scale (a scale of -2 puts two digits after the point).
std::string ScaledText(std::int64_t Value, short Scale) {
  if (Scale >= 0) return std::to_string(Value) + std::string(static_cast<std::size_t>(Scale), '0');
  const bool negative = Value < 0;
  std::string digits = std::to_string(negative ? -static_cast<unsigned long long>(Value) : Value);
  const auto places = static_cast<std::size_t>(-Scale);
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  digits.insert(digits.size() - places, ".");
  return negative ? "-" + digits : digits;
}

std::string TimeText(const std::tm& Time, bool Date, bool Clock) {
  char text[32];
  if (Date && Clock)
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &Time);
  else if (Date)
    std::strftime(text, sizeof text, "%Y-%m-%d", &Time);
  else
    std::strftime(text, sizeof text, "%H:%M:%S", &Time);
  return text;
}

// The column's value as the engine stored it in the column's buffer.
template <typename T>
T Stored(const XSQLVAR& Var) {
  T value{};
  std::memcpy(&value, Var.sqldata, sizeof value);
  return value;
}

std::string ColumnText(const XSQLVAR& Var) {
  char text[64];
  std::tm time{};
  switch (Var.sqltype & ~1) {
    case SQL_TEXT:
      return std::string(Var.sqldata, static_cast<std::size_t>(Var.sqllen));
    case SQL_VARYING:
      return std::string(Var.sqldata + sizeof(unsigned short), Stored<unsigned short>(Var));
    case SQL_SHORT:
      return ScaledText(Stored<ISC_SHORT>(Var), Var.sqlscale);
    case SQL_LONG:
      return ScaledText(Stored<ISC_LONG>(Var), Var.sqlscale);
    case SQL_INT64:
      return ScaledText(Stored<ISC_INT64>(Var), Var.sqlscale);
    case SQL_FLOAT:
      std::snprintf(text, sizeof text, "%.7g", static_cast<double>(Stored<float>(Var)));
      return text;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      std::snprintf(text, sizeof text, "%.15g", Stored<double>(Var));
      return text;
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP value = Stored<ISC_TIMESTAMP>(Var);
      isc_decode_timestamp(&value, &time);
      return TimeText(time, true, true);
    }
    case SQL_TYPE_DATE: {
      ISC_DATE value = Stored<ISC_DATE>(Var);
      isc_decode_sql_date(&value, &time);
      return TimeText(time, true, false);
    }
    case SQL_TYPE_TIME: {
      ISC_TIME value = Stored<ISC_TIME>(Var);
      isc_decode_sql_time(&value, &time);
      return TimeText(time, false, true);
    }
    default:  // SQL_BOOLEAN, the one other type a cursor is opened with
      return Stored<unsigned char>(Var) != 0 ? "True" : "False";
  }
}

}  // namespace

struct TIBQuery::TCursor {
  TStatementHandle Statement;
  std::unique_ptr<TSqlda> Output;
  std::vector<std::vector<std::max_align_t>> Buffers;
  std::vector<ISC_SHORT> Nulls;
};

EIBError::EIBError(const std::string& What, std::vector<std::intptr_t> Codes)
    : std::runtime_error(What), codes_(std::move(Codes)) {}

bool EIBError::HasCode(std::intptr_t Code) const {
  for (std::intptr_t c : codes_)
    if (c == Code) return true;
  return false;
}

bool IsServerDatabaseName(const std::string& DatabaseName) {
  // A local name here is a path; the client library itself reads any other name with a colon
  // as host (or host/port) before the colon.
  return !DatabaseName.empty() && DatabaseName[0] != '/' && DatabaseName.find(':') != std::string::npos;
}

TIBDatabase::~TIBDatabase() {
  if (Connected()) {
    ISC_STATUS_ARRAY status;
    isc_detach_database(status, &handle_);
  }
}

std::string TIBDatabase::ParameterBlock() const {
  std::string block(1, static_cast<char>(isc_dpb_version1));
  for (const std::string& line : Params) {
    const auto eq = line.find('=');
    const std::string name = line.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (name == "USER_NAME")
      AddParameter(block, isc_dpb_user_name, value);
    else if (name == "PASSWORD")
      AddParameter(block, isc_dpb_password, value);
    else
      throw EIBError("unknown database parameter " + name, {});
  }
  return block;
}

void TIBDatabase::Connect() {
  if (Connected()) return;
  PrepareEmbeddedEngine();
  const std::string dpb = ParameterBlock();
  ISC_STATUS_ARRAY status;
  Check(isc_attach_database(status, 0, DatabaseName.c_str(), &handle_, static_cast<short>(dpb.size()), dpb.data()),
        status);
}

void TIBDatabase::CreateDatabase() {
  if (Connected()) throw EIBError("database already connected", {});
  PrepareEmbeddedEngine();
  std::string dpb = ParameterBlock();
  dpb += static_cast<char>(isc_dpb_sql_dialect);
  dpb += static_cast<char>(1);
  dpb += static_cast<char>(kDialect);
  ISC_STATUS_ARRAY status;
  Check(isc_create_database(status, 0, DatabaseName.c_str(), &handle_, static_cast<short>(dpb.size()), dpb.data(), 0),
        status);
}

void TIBDatabase::DropDatabase() {
  ISC_STATUS_ARRAY status;
  Check(isc_drop_database(status, &handle_), status);
  handle_ = 0;
}

void TIBDatabase::Disconnect() {
  if (!Connected()) return;
  ISC_STATUS_ARRAY status;
  const ISC_STATUS result = isc_detach_database(status, &handle_);
  handle_ = 0;  // given up either way: a detach that failed has nothing left worth retrying
  Check(result, status);
}

TIBTransaction::~TIBTransaction() {
  if (InTransaction()) {
    ISC_STATUS_ARRAY status;
    isc_rollback_transaction(status, &handle_);
  }
}

std::string TIBTransaction::ParameterBlock() const {
  std::string block(1, static_cast<char>(isc_tpb_version3));
  if (Params.empty()) {
    block +=
        {static_cast<char>(isc_tpb_write), static_cast<char>(isc_tpb_concurrency), static_cast<char>(isc_tpb_wait)};
    return block;
  }
  static const std::pair<const char*, char> kOptions[] = {
      {"read_committed", isc_tpb_read_committed},
      {"rec_version", isc_tpb_rec_version},
      {"concurrency", isc_tpb_concurrency},
      {"write", isc_tpb_write},
      {"wait", isc_tpb_wait},
      {"nowait", isc_tpb_nowait},
      {"protected", isc_tpb_protected},
  };
  for (const std::string& line : Params) {
    if (line.rfind("lock_write=", 0) == 0) {
      AddParameter(block, isc_tpb_lock_write, line.substr(std::strlen("lock_write=")));
      continue;
    }
    const auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                     [&line](const auto& Known) { return line == Known.first; });
    if (option == std::end(kOptions)) throw EIBError("unknown transaction parameter " + line, {});
    block += option->second;
  }
  return block;
}

void TIBTransaction::StartTransaction() {
  if (DefaultDatabase == nullptr || !DefaultDatabase->Connected())
    throw EIBError("transaction has no connected database", {});
  const std::string tpb = ParameterBlock();
  ISC_STATUS_ARRAY status;
  Check(isc_start_transaction(status, &handle_, 1, &DefaultDatabase->handle_, static_cast<unsigned short>(tpb.size()),
                              tpb.data()),
        status);
}

void TIBTransaction::Commit() {
  ISC_STATUS_ARRAY status;
  Check(isc_commit_transaction(status, &handle_), status);
}

void TIBTransaction::Rollback() {
  ISC_STATUS_ARRAY status;
  Check(isc_rollback_transaction(status, &handle_), status);
}

TIBQuery::TIBQuery() = default;

TIBQuery::~TIBQuery() = default;

void TIBQuery::ExecSQL() {
  if (Database == nullptr || !Database->Connected() || Transaction == nullptr)
    throw EIBError("query has no connected database or no transaction", {});
  if (!Transaction->InTransaction()) Transaction->StartTransaction();

  const std::string text = StatementText(SQL);
  ISC_STATUS_ARRAY status;
  if (Params.empty()) {
    Check(isc_dsql_execute_immediate(status, &Database->handle_, &Transaction->handle_, 0, text.c_str(), kDialect,
                                     nullptr),
          status);
    return;
  }

  TStatementHandle statement;
  Check(isc_dsql_allocate_statement(status, &Database->handle_, &statement.Handle), status);
  Check(isc_dsql_prepare(status, &Transaction->handle_, &statement.Handle, 0, text.c_str(), kDialect, nullptr), status);
  const std::unique_ptr<TSqlda> input = BindParameters(statement.Handle, Params);
  Check(isc_dsql_execute(status, &Transaction->handle_, &statement.Handle, SQLDA_VERSION1, input->area), status);
}

void TIBQuery::Open() {
  Close();
  if (Database == nullptr || !Database->Connected() || Transaction == nullptr)
    throw EIBError("query has no connected database or no transaction", {});
  if (!Transaction->InTransaction()) Transaction->StartTransaction();

  auto cursor = std::make_unique<TCursor>();
  const std::string text = StatementText(SQL);
  ISC_STATUS_ARRAY status;
  Check(isc_dsql_allocate_statement(status, &Database->handle_, &cursor->Statement.Handle), status);
  Check(isc_dsql_prepare(status, &Transaction->handle_, &cursor->Statement.Handle, 0, text.c_str(), kDialect, nullptr),
        status);
  const std::unique_ptr<TSqlda> input = BindParameters(cursor->Statement.Handle, Params);

  TSqlda probe(1);
  Check(isc_dsql_describe(status, &cursor->Statement.Handle, SQLDA_VERSION1, probe.area), status);
  const short columns = probe.area->sqld;
  if (columns == 0) throw EIBError("statement gives no records", {});
  cursor->Output = std::make_unique<TSqlda>(columns);
  Check(isc_dsql_describe(status, &cursor->Statement.Handle, SQLDA_VERSION1, cursor->Output->area), status);

  std::vector<std::string> names;
  cursor->Buffers.resize(static_cast<std::size_t>(columns));
  cursor->Nulls.resize(static_cast<std::size_t>(columns));
  for (short i = 0; i < columns; ++i) {
    XSQLVAR& var = cursor->Output->Vars()[i];
    names.emplace_back(var.aliasname, static_cast<std::size_t>(var.aliasname_length));
    if (!ReadableColumn(var.sqltype)) throw EIBError("column " + names.back() + " has a type not read as text", {});
    const std::size_t size = static_cast<std::size_t>(var.sqllen) + sizeof(unsigned short);
    cursor->Buffers[i].resize(size / sizeof(std::max_align_t) + 1);
    var.sqldata = reinterpret_cast<char*>(cursor->Buffers[i].data());
    var.sqlind = &cursor->Nulls[i];
  }
  Check(isc_dsql_execute(status, &Transaction->handle_, &cursor->Statement.Handle, SQLDA_VERSION1,
                         input->area->sqln == 0 ? nullptr : input->area),
        status);
  cursor_ = std::move(cursor);
  try {
    Opened(names);
  } catch (...) {
    Close();
    throw;
  }
}

void TIBQuery::Close() {
  Closed();
  cursor_.reset();
}

bool TIBQuery::FetchRecord(std::vector<std::optional<std::string>>& Values) {
  if (!cursor_) return false;
  ISC_STATUS_ARRAY status;
  const ISC_STATUS fetched = isc_dsql_fetch(status, &cursor_->Statement.Handle, SQLDA_VERSION1, cursor_->Output->area);
  if (fetched == 100) return false;
  Check(fetched, status);
  for (short i = 0; i < cursor_->Output->area->sqld; ++i) {
    const XSQLVAR& var = cursor_->Output->Vars()[i];
    if ((var.sqltype & 1) != 0 && *var.sqlind < 0)
      Values.emplace_back();
    else
      Values.emplace_back(ColumnText(var));
  }
  return true;
}

}  // namespace components
