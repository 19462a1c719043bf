// Query evaluation: the rows of one table that satisfy a query, sorted, one page at a
// time, all from one read snapshot.
//
// Candidates come from the Ordered index whose leading columns the query fixes most (a
// one-value condition), else from a Text index on a column searched for text, else from
// the whole table; every candidate is then read as the reader may see it (restricted
// cells blanked) and matched against every condition, so the way chosen changes the work,
// never the answer. Matches are ordered by the sort keys, then the row id. A query sorted
// by ascending id alone reads its candidates in id order and stops at the first match
// past from + limit; any other order keeps the sort keys and ids of the first
// from + limit matches so far and reads the page's rows once it is known. What a query
// holds is its page and those keys, never the table's rows.
//
// Reply: {"keys": [ids of the page], "rows": [the rows, as the client receives rows],
//         "more": whether more rows match than from + limit}
#pragma once

#include <boost/json/fwd.hpp>

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/sealing.h"
#include "engine/catalogue/catalogue.h"
#include "server/rows/query_filter.h"
#include "types/api_error.h"
#include "types/time.h"
#include "types/value_context.h"

namespace tarnivel {

class ReadTransaction;

// A query is short when its candidates come from an Ordered index (a one-value
// condition on the index's first column) and number at most this: as many rows as a
// point read may name. A worker answers only short queries.
inline constexpr std::size_t kShortQueryCandidates = 1000;

// Whether the caller may see a row of the table at all, beside its table's read right
// (an attachment of a row the caller may not read): a row it may not see matches no query.
using RowSeen = std::function<bool(const Row&)>;

// The reply above as compact JSON, each row as row_to_json gives it less the columns
// `left_out` names (a server table's private ones); rows that `seen` (when given) keeps
// from the caller are left out as rows that do not match. REQUIRES: `table` is a
// position in the transaction's catalogue.
std::expected<std::string, ApiError> filter_rows(const ReadTransaction& transaction, std::uint32_t table,
                                                 const boost::json::object& request, std::vector<FilterCondition> extra,
                                                 const SealingKey& key, std::int32_t today, const Zone& zone,
                                                 std::span<const std::string> left_out = {}, const RowSeen& seen = {});

// filter_rows of a short query; none, once the request was read and found sound, for a
// query that is not short.
std::expected<std::optional<std::string>, ApiError> filter_rows_if_short(
    const ReadTransaction& transaction, std::uint32_t table, const boost::json::object& request,
    std::vector<FilterCondition> extra, const SealingKey& key, std::int32_t today, const Zone& zone,
    std::span<const std::string> left_out = {}, const RowSeen& seen = {});

// Whether every condition holds for the row's cells. `context` names tables in the
// search texts of AnyReference cells.
bool match_filter_condition(const std::vector<FilterCondition>& conditions, const Zone& zone, const Table& table,
                            const ValueContext& context, const Row& row);

// The order of two rows under the keys: per key, rows without a sort value last in both
// directions, else their index keys compared (reversed when descending); then the ids.
std::weak_ordering compare_cells(const std::vector<SortKey>& keys, const Row& a, const Row& b);

}  // namespace tarnivel
