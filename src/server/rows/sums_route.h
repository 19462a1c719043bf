// POST /a/{adm}/sum/{table}/{index}: totals of a Sum index, grouped by a leading part of
// its key, read from the index entries alone (one per distinct key), never from the rows.
//
// Body members, all optional:
//   "by"      [key column, ...]   a prefix of the index's key columns (non-strings
//                                 skipped); the groups; absent: one group of everything
//   "where"   {name: value or [values]}   name a key column, or "a.b": key column a, a
//                                 Reference, and column b of the row it points at (read
//                                 as the caller may see it)
//   "ranges"  {key column: [from, to]}    inclusive ends by index-key order, null open
// An index whose key or sum columns are restricted to a role the caller lacks is, for
// that caller, unknown (400 "unknown" with the index's name, as for no such index).
// Reply: {"rows": [{"key": [group values], "sum": total in the sum column's form,
//          "count": rows counted}, ...]} in the index's key order. Totals are exact in
// 128 bits (Amount, Price, Quantity, Percentage); Integer, Duration and Distance sums
// are their low 64 bits.
#pragma once

#include <boost/json/fwd.hpp>

#include <expected>
#include <string_view>

#include "types/api_error.h"

namespace tarnivel {

struct Engine;
struct RowsServer;
struct TransactionContext;

std::expected<boost::json::object, ApiError> sum_index_rows(const RowsServer& server, const TransactionContext& caller,
                                                            Engine& administration, std::string_view table,
                                                            std::string_view index, const boost::json::object& body);

}  // namespace tarnivel
