// GET /a/{adm}/history/{table}/{id}: every version of one row, newest first, as the
// administration's log records them:
//   [{"tx", "at" (UTC timestamp text), "who", "origin" ("client", "import", "system",
//     "migration"), "reason", "row" (the row after that transaction as the caller may
//     see it, null where it was deleted)}, ...]
// "who" is the name of the employee the transaction was made as (a `relation` row), else
// the e-mail address of its account, else null.
//
// The server's own tables have no history here (403 "role"); a table that is absent,
// hidden or unreadable for the caller, and a row without any version, are 404 "missing".
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <string_view>

#include "types/api_error.h"

namespace tarnivel {

struct Engine;
struct RowsServer;
struct TransactionContext;

std::expected<boost::json::array, ApiError> row_history_json(const RowsServer& server, const TransactionContext& caller,
                                                             Engine& administration, std::string_view table,
                                                             std::uint64_t id);

}  // namespace tarnivel
