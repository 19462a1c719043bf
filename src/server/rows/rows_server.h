// What the rows interface reads of the open server: its own engine (sessions, accounts,
// access rows, and the server tables a caller may query), the release in force (kinds,
// private columns, shipped rows), the role rights, the columns the server fills itself
// and the sealing key. Borrowed from the server state for one request; read-only.
#pragma once

#include "crypto/sealing.h"
#include "logic/core/logic_state.h"

namespace tarnivel {

struct Engine;
struct Release;

struct RowsServer {
  Engine& server;
  const Release& release;
  const RoleRights& rights;
  const AutoColumns& auto_columns;
  const SealingKey& key;
};

}  // namespace tarnivel
