// Erasing a relation's personal data once its retention has passed (retention.h): the
// action "erase" of an administration, and the daily pass that erases the inactive
// relations whose retention has passed.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "types/api_error.h"

namespace tarnivel {

class ServerTables;

// One erase walk (logic/erase_walk.h) in a write transaction of its own, committed as the
// caller (origin Client, the caller's reason or else "erase"). A refusal of the commit
// is answered through map_commit_error; nothing is erased then.
std::expected<std::vector<TableRowId>, ApiError> erase_in_transaction(Engine& engine, const TransactionContext& caller,
                                                                      std::uint32_t table, std::uint64_t id);

// {"table", "id", "row"} of a row as the reader may see it; none when it cannot be read.
std::optional<boost::json::object> touched_row_json(const ReadTransaction& reader, std::uint32_t table,
                                                    std::uint64_t id);

// The action "erase" on relation `id` (the route has checked the owner and the body).
// 404 "missing" without a visible table `relation`, such a row or a retention end; 409
// "retention" with params "until" (YYYY-MM-DD) while the retention end is today or
// later; the erasure's refusal. Answers {"rows": [...]}: the remains of the erased rows
// that are still there, in the order of erasure (deleted rows that were erased through
// their tombstones are not).
// REQUIRES: run as blocking work (the route runs on the blocking pool).
std::expected<boost::json::object, ApiError> erase_relation(Engine& engine, const TransactionContext& caller,
                                                            std::uint64_t id);

// The daily pass over the open administrations, in ascending id: erases, one write
// transaction each (origin System, reason "retention"), every relation without the
// erased mark whose `active` is false and whose retention ended before today. Prints
// "administration " + id + ": " + n + " relations past their retention erased" when it
// erased any; a refused commit prints "administration " + id + ": the retention clock
// stopped: " + the refusal's text on the standard error stream and leaves the rest of
// that administration for the next pass.
void run_retention_erasure(const ServerTables& state);

}  // namespace tarnivel
