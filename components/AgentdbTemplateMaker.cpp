// Makes the empty database that TAgentDBCreation copies for every new agent database.
// Its argument is that of kUsage below.
#include "components/FirebirdClient.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {
constexpr const char* kUsage = "usage: agentdb_template_maker <template file>\n";
}  // namespace

int main(int argc, char** argv) {
  const std::string argument = argc == 2 ? argv[1] : "";
  if (argument == "--help" || argument == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // It takes no options: one in place of the file is a mistake, not a name.
  if (argument.empty() || argument[0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path target = argv[1];
  // The engine refuses to make a database over an existing file, and a half-made template
  // must never stand under the real name: make it aside, then move it into place.
  const fs::path scratch = target.string() + ".new";
  try {
    fs::remove(scratch);
    components::TIBDatabase database;
    database.DatabaseName = scratch.string();
    database.Params = {"USER_NAME=SYSDBA"};
    database.CreateDatabase();
    database.Disconnect();
    // It holds no data, and every user makes agent databases from it.
    fs::permissions(scratch,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::rename(scratch, target);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
