// GET /a/{adm}/rows/{table}?id=7&id=12: rows by id, one entry per requested id in the
// request's order (repeats kept), each the row as the caller may see it or null.
//
// Ids come from the raw query string: the pieces between "&" that begin with exactly
// "id=" (others, such as "ids=4", "ID=4" or "a=b", are passed over), each value an
// optional "+" and decimal digits within 64 bits, never percent-decoded. A server table's
// row that its restriction excludes reads as null, and its private columns are left out.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/api_error.h"

namespace tarnivel {

struct Engine;
struct RowsServer;
struct TransactionContext;

inline constexpr std::size_t kMaxIdsPerRequest = 1000;

// The ids of the query text (none: no query). Refusals: 400 "invalid" column "id" with
// why "id: a number" or "at most 1000 ids".
std::expected<std::vector<std::uint64_t>, ApiError> read_query_ids(std::optional<std::string_view> query);

// {"rows": [...]} for the caller, once the session and access are known, as compact
// JSON (a row as row_to_json gives it, a server table's private columns left out; null
// for an id no row the caller may read has).
std::expected<std::string, ApiError> fetch_rows_by_ids(const RowsServer& server, bool administrator,
                                                       const TransactionContext& caller, Engine& administration,
                                                       std::uint64_t administration_id, std::string_view table,
                                                       std::optional<std::string_view> query);

}  // namespace tarnivel
