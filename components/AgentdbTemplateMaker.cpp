// Makes the empty database that TAgentDBCreation copies for every new agent database.
// Usage: agentdb_template_maker <template file>
#include "components/FirebirdClient.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <template file>\n", argv[0]);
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
