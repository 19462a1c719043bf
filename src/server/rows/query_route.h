// POST /a/{adm}/query: the rows of one table that a filter selects, sorted, one page at
// a time (query_filter.h, query_eval.h).
//
// Body: "table" (a table of the administration, or "server." and a server table the
// caller may see, table_rights.h), or "kind" (a kind of the client schema: its table,
// limited to the rows of that kind; it takes the place of "table"), then "filter",
// "sort", "from" and "limit". Reply: {"keys", "rows", "more"}. Rows of server tables
// come without the columns the release marks private, and a filter or sort that names
// one is refused as naming a column the table lacks (400 "unknown").
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "types/api_error.h"

namespace tarnivel {

struct Engine;
struct RowsServer;
struct TransactionContext;

// The query's work once the caller is known, its reply as compact JSON: `caller` is the caller's context for the
// administration `administration_id` (open as `administration`); `administrator` is
// whether the session's account is a server administrator. Refusals: 404 "missing" for
// an unknown kind, a kind without a table or kind column, and a table the caller may not
// read; 400 "required" column "table" when neither "kind" nor "table" is a string; the
// query language's.
std::expected<std::string, ApiError> run_query(const RowsServer& server, bool administrator,
                                               const TransactionContext& caller, Engine& administration,
                                               std::uint64_t administration_id, const boost::json::object& body);

// run_query on a worker: none, once the body was read and found sound, for a query that
// is not short (query_eval.h) and so must run where it may take long.
std::expected<std::optional<std::string>, ApiError> run_query_if_short(
    const RowsServer& server, bool administrator, const TransactionContext& caller, Engine& administration,
    std::uint64_t administration_id, const boost::json::object& body);

// The decimal texts of an array of whole non-negative numbers; "ids: whole numbers" at
// the first element that is not one.
std::expected<std::vector<std::string>, std::string> id_list_texts(const boost::json::array& value);

}  // namespace tarnivel
