// The agent database on a running Firebird server, as desks that share one database use it: a
// server of the test's own (private configuration, security database and lock folder, bound to
// a free loopback port, a SYSDBA password made for the run), reached as "host/port:/path".
#include "components/Agentdbcreation.h"
#include "components/tests/agentdb_test_support.h"
#include "testing/ChildProcess.h"
#include "testing/FreePort.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using components::TAgentDBCreation;
using namespace agentdb_test;
using qvtesting::UnusedLoopbackPort;

// Debian's server and the files it shares with the embedded engine.
const fs::path kServerProgram = "/usr/sbin/firebird";
const fs::path kEngineRoot = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
const fs::path kPackageSecurityDatabase = "/var/lib/firebird/3.0/system/security3.fdb";

bool Accepts(int Port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(Port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Starts a program with the server's environment (its root and lock folder) in the root.
pid_t Spawn(const std::vector<std::string>& Arguments, const fs::path& Root) {
  const pid_t test = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    qvtesting::EndWithTheTest(test);
    ::setenv("FIREBIRD", Root.c_str(), 1);
    ::setenv("FIREBIRD_LOCK", (Root / "lock").c_str(), 1);
    if (::chdir(Root.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    for (const std::string& argument : Arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

class TFirebirdServer {
 public:
  // Not empty when this machine has no server to start.
  std::string Unavailable() const { return unavailable_; }
  // Not empty when the installed server could not be started.
  std::string Failure() const { return failure_; }

  TFirebirdServer() {
    if (!fs::exists(kServerProgram) || !fs::exists(kPackageSecurityDatabase)) {
      unavailable_ = "the Firebird 3 server package is not installed (scripts/install-deps.sh)";
      return;
    }
    // The package keeps its security database to its own group; a fresh copy is the start of ours.
    if (::access(kPackageSecurityDatabase.c_str(), R_OK) != 0) {
      unavailable_ = "the server's security database is not readable by this user";
      return;
    }
    const fs::path root = folder_.Path();
    fs::create_directory(root / "lock");
    for (const char* shared : {"plugins", "intl", "UDF", "lib", "firebird.msg", "plugins.conf", "fbtrace.conf"})
      fs::create_symlink(kEngineRoot / shared, root / shared);
    fs::copy_file(kPackageSecurityDatabase, root / "security3.fdb");
    Port = UnusedLoopbackPort();
    std::ofstream(root / "firebird.conf")
        << "RemoteServicePort = " << Port << "\nRemoteBindAddress = 127.0.0.1\n"
        << "SecurityDatabase = " << (root / "security3.fdb").string() << "\nAuthServer = Srp\nUserManager = Srp\n";
    std::ofstream(root / "databases.conf") << "security.db = " << (root / "security3.fdb").string() << "\n";

    std::random_device random;
    for (int i = 0; i < 16; ++i) Password += "abcdefghijkmnpqrstuvwxyz23456789"[random() % 32];
    std::ofstream(root / "account.sql") << "create or alter user SYSDBA password '" << Password
                                        << "' using plugin Srp;\ncommit;\n";
    int status = 0;
    const pid_t setup = Spawn(
        {"isql-fb", "-q", "-user", "SYSDBA", "-i", (root / "account.sql").string(), (root / "security3.fdb").string()},
        root);
    const bool initialised =
        setup > 0 && ::waitpid(setup, &status, 0) == setup && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    fs::remove(root / "account.sql");
    if (!initialised) {
      failure_ = "the security database could not be initialised";
      return;
    }

    pid_ = Spawn({kServerProgram.string()}, root);
    // Ready when it accepts on its port; a server that ends instead failed to start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Accepts(Port)) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
        pid_ = -1;
        failure_ = "the server did not start";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The server's own shutdown at times never completes (its listener keeps waiting after the
  // signal); one not gone within a few seconds is killed, which its private folder allows.
  ~TFirebirdServer() { qvtesting::EndChild(pid_, SIGTERM, std::chrono::seconds(5)); }

  // A database name on this server for a file in the run's folder.
  std::string Name(const std::string& File) const {
    return "127.0.0.1/" + std::to_string(Port) + ":" + (folder_.Path() / "databases" / File).string();
  }
  fs::path DatabaseFolder() const { return folder_.Path() / "databases"; }

  int Port = 0;
  std::string Password;

 private:
  TTempFolder folder_;
  pid_t pid_ = -1;
  std::string unavailable_;
  std::string failure_;
};

class AgentDBServer : public ::testing::Test {
 protected:
  // One server for the suite, stopped when the suite ends: before the run's folder, which holds
  // its lock files, is removed (a server whose lock folder has gone aborts on its way out).
  static void SetUpTestSuite() { server_ = std::make_unique<TFirebirdServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  static TFirebirdServer& Server() { return *server_; }

  void SetUp() override {
    if (!Server().Unavailable().empty()) GTEST_SKIP() << Server().Unavailable();
    ASSERT_EQ(Server().Failure(), "");
    fs::create_directories(Server().DatabaseFolder());
    Creation.SetvAdministratorPassword("adm");
    Creation.SetvAdministratorCode("C0DE");
  }

  TRows Read(const std::string& Name, const std::string& Sql) { return Select(Name, Sql, "SYSDBA", Server().Password); }
  std::string One(const std::string& Name, const std::string& Sql) { return Read(Name, Sql).at(0).at(0); }
  std::vector<std::string> References(const std::string& Name) {
    std::vector<std::string> references;
    for (const auto& row : Read(Name, "select Reference from tblRequest order by Reference"))
      references.push_back(row.at(0));
    return references;
  }
  // The whole schema and its seeds, read back through the server.
  void ExpectWhole(const std::string& Name) {
    EXPECT_EQ(One(Name, "select count(*) from rdb$relations where rdb$relation_name starting with 'TBL'"), "18");
    EXPECT_EQ(One(Name, "select count(*) from rdb$generators where coalesce(rdb$system_flag, 0) = 0"), "2");
    EXPECT_EQ(One(Name, "select count(*) from rdb$triggers where rdb$trigger_name = 'INSERT_REQUEST'"), "1");
    EXPECT_EQ(One(Name, "select count(*) from tblLOOKUPRequestStatus"), "10");
    EXPECT_EQ(One(Name, "select count(*) from tblUser"), "1");
    EXPECT_EQ(Read(Name, "select AdministratorPassword, AdministratorCode from tblSoftwareSettings"),
              (TRows{{"adm     ", "C0DE    "}}));
    EXPECT_EQ(References(Name), (std::vector<std::string>{"1000"}));
  }

  TAgentDBCreation Creation;

 private:
  static inline std::unique_ptr<TFirebirdServer> server_;
};

TEST_F(AgentDBServer, CreatesCompletesAndOverwritesThroughTheServer) {
  const std::string name = Server().Name("shared.fdb");
  std::string message;
  ASSERT_EQ(Creation.CreateAgentDatabases(name, Server().Password, nullptr, false, &message), 0);
  EXPECT_EQ(message, "New agent database created/completed");
  EXPECT_TRUE(fs::exists(Server().DatabaseFolder() / "shared.fdb"));  // made by the server
  ExpectWhole(name);

  // A second desk completes it: nothing is added twice.
  ASSERT_EQ(Creation.CreateAgentDatabases(name, Server().Password, nullptr, false, &message), 0);
  ExpectWhole(name);
  Execute(name,
          "Insert into tblRequest ( Reference, UserReference, RequestType, Gender, PopulationGroup, Age, Priority, "
          "StorageSerial, DeviceSerial, RequestStatus, MinutiaCount, DataType, AuditCount, EncryptionValue ) "
          "Values( 5, 1000, 1, 1, 4, 30, 2, 5, 6, 3, 0, 3, 0, 0 )",
          Server().Password);
  EXPECT_EQ(References(name), (std::vector<std::string>{"1000", "1001"}));

  // Overwrite drops it on the server and starts again.
  ASSERT_EQ(Creation.CreateAgentDatabases(name, Server().Password, nullptr, true, &message), 0);
  ExpectWhole(name);
  EXPECT_EQ(TAgentDBCreation::GetLastError(nullptr, nullptr), "No error");
}

TEST_F(AgentDBServer, WrongPasswordAndStoppedServerGiveTheirCodesAndNeverTheSecret) {
  const std::string wrong = "wrong-" + Server().Password;
  const std::pair<std::string, std::string> cases[] = {
      {Server().Name("refused.fdb"), wrong},
      {"127.0.0.1/" + std::to_string(UnusedLoopbackPort()) + ":" + (Server().DatabaseFolder() / "none.fdb").string(),
       Server().Password},
  };
  for (const auto& [name, password] : cases) {
    SCOPED_TRACE(name);
    std::string message;
    EXPECT_EQ(Creation.CreateAgentDatabases(name, password, nullptr, false, &message), -2);
    EXPECT_EQ(message, "Creating interbase database failed (202)");
    std::int32_t code = 0;
    EXPECT_EQ(TAgentDBCreation::GetLastError(&message, &code), "Error with db copy file");
    EXPECT_EQ(code, 202);
    EXPECT_EQ(message.find(password), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(Server().DatabaseFolder() / "refused.fdb"));
  EXPECT_FALSE(fs::exists(Server().DatabaseFolder() / "none.fdb"));
}

TEST_F(AgentDBServer, DesksCreatingAtOnceLeaveOneWholeDatabase) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = Server().Name("race" + std::to_string(round) + ".fdb");
    ExpectDesksCreateAtOnce(3, name, Server().Password, "adm", "C0DE");
    ExpectWhole(name);
  }
}

}  // namespace
