// Filters and finders over lists of row ids that business modules share. Rows are read
// by id through the caller's transaction (a write transaction sees its own writes, a
// read transaction masks what the reader may not see); an id whose row is gone is
// passed over; columns are found by name among the visible ones (an absent one reads
// Null). Lists keep the caller's order; finders stop at the first row that fits and
// leave the ids after it unread.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/db/transactions.h"

namespace tarnivel {

// ---- Touched rows ----

// Whether the table holds any row as the transaction stands (one step down its rows): a
// hook whose work starts from rows of a table that holds none reads nothing else.
bool table_holds_rows(const WriteTransaction& transaction, std::uint32_t table);

// The ids of the touched pairs of that table whose row exists now, in touched order.
std::vector<std::uint64_t> touched_ids_of_table(const TouchedRows& touched, std::uint32_t table,
                                                const WriteTransaction& source);
// Of those, the rows new in the transaction or whose committed version differs in one
// of the columns (an absent column reads Null).
std::vector<std::uint64_t> touched_ids_changed_in(const WriteTransaction& transaction, const FoundTable& table,
                                                  std::initializer_list<std::string_view> columns);
// Whether the row (as the transaction holds it) was voided in it: its `state` is "void"
// and was another when last committed; a row new in the transaction was never standing.
bool voided_in(const WriteTransaction& transaction, const FoundTable& table, const Row& row);
// Of those, the rows whose `position` cell is Null (an absent column reads Null; a cell
// of any other kind, text included, is left alone).
std::vector<std::uint64_t> unpositioned_touched_ids(const TouchedRows& touched, const FoundTable& table,
                                                    const RowReader& source);

// ---- Finders ----

// The first id of the list whose row exists, with the row; the ids after it stay unread.
std::optional<Row> first_existing_row(std::span<const std::uint64_t> ids, std::uint32_t table,
                                      const RowReader& source);
// The first existing row for which the predicate holds.
std::optional<Row> first_row_matching(std::span<const std::uint64_t> ids, std::uint32_t table,
                                      const RowReader& source, const std::function<bool(const Row&)>& predicate);
// The id that the first existing `shipped` row's `row` cell refers to when that cell is
// an AnyReference (its table is not compared); none otherwise.
std::optional<std::uint64_t> shipped_row_target(std::span<const std::uint64_t> ids, const FoundTable& shipped,
                                                const RowReader& source);
// The first existing location whose `usage` is the choice of that name and whose
// `active` is not the Boolean false (Null counts as active).
std::optional<Row> first_location_of_usage(std::span<const std::uint64_t> ids, const FoundTable& locations,
                                           std::string_view usage, const RowReader& source);

// ---- Filters ----

// The existing rows whose `shared` cell is not the Boolean false (true, Null or an
// absent column pass).
std::vector<Row> shared_rows_of_ids(std::span<const std::uint64_t> ids, const FoundTable& table,
                                    const RowReader& source);
// Every existing row for which the test holds.
std::vector<Row> rows_of_ids_passing(std::span<const std::uint64_t> ids, std::uint32_t table,
                                     const RowReader& source, const std::function<bool(const Row&)>& test);
// The ids of the rows whose `taxation` is the choice "final_levy".
std::vector<std::uint64_t> final_levy_ids(std::span<const Row> rows, const Table& table);
// The ids for which the object has no member named by the id in decimal digits (no
// sign, no leading zeros: "07" is no reading of 7).
std::vector<std::uint64_t> ids_without_reading(std::span<const std::uint64_t> ids, const boost::json::object& readings);

// ---- Tests of one row ----

// Whether some row's span [from, to) (both Timestamps), or one of its repetitions by its
// `recurrence`, overlaps the probe [start, end). A repetition on local day d (in the
// administration's zone) keeps the row's offsets from the start of its own first local
// day; the days examined run from the day before the probe's first local day (so that
// a repetition running past midnight is seen), or from further back when a repetition
// lasts longer than that, to its last. Touching ends do not overlap.
bool any_booking_overlaps(std::span<const std::uint64_t> ids, const FoundTable& table, const RowSource& source,
                          std::int64_t probe_start, std::int64_t probe_end, std::int32_t first_day,
                          std::int32_t last_day);

// Whether the stock move's `state` is "done" and its `to` location's usage "internal" or
// "transit".
bool is_done_move_into_stock(const Table& stock_moves, const Row& move, const RowSource& source);

}  // namespace tarnivel
