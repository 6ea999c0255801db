// The statements that write the agent database's schema and seed rows, in the order they run:
// the lookup tables with their rows, the operator, request and audit tables with their seeds,
// the software settings row, the generators and the request trigger.
#pragma once

#include <string>
#include <vector>

namespace components {

struct TAgentDBStatement {
  enum class TKind {
    Execute,  // run Lines as one statement
    Commit,   // commit the work so far
  };
  TKind Kind = TKind::Execute;
  std::vector<std::string> Lines;
  // The statement's two parameters are the administrator password and code, in that order.
  bool TakesAdministratorSettings = false;
  // When not empty, the statement starts a transaction of its own (it follows a commit) that
  // holds this table against every other writer and reads what others committed: its check for
  // an existing row and its insert are then one step, also for creators running at once.
  std::string ReservedTable;
};

// The engine only sees a table once the transaction that created it has committed, and a failed
// commit takes the whole transaction with it, so every CREATE runs in a transaction of its own:
// the rows before it are committed first, and it is committed before anything is written into
// or refers to what it made.
const std::vector<TAgentDBStatement>& AgentDBSchemaStatements();

}  // namespace components
