// Cell, row and table accessors: how business modules reach tables, columns, choices and
// indexes by name in the catalogue their transaction carries, and do nothing when the
// release in force lacks them.
//
// Common rules:
//   - a column is the first of its name among the table's columns; a hidden column
//     counts as absent, and so does a hidden table;
//   - reading a cell of an absent column gives Null; setting one does nothing;
//   - a row handed to a setter is a full row of its table (one cell per column);
//   - choice names compare exactly; a choice is an Enum cell holding its index;
//   - a row is written back only when its values differ from the stored ones.
// None of these fails: what is absent gives Null, none, false, an empty list or no write.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "logic/core/logic_state.h"
#include "types/api_error.h"
#include "types/time.h"
#include "types/value.h"

namespace tarnivel {

class RowReader;
class RowSource;
class WriteTransaction;

// ---- Tables and columns ----

// The visible table when it has every listed column (visible); an empty list asks for
// the table alone.
std::optional<FoundTable> table_having_columns(const std::vector<Table>& tables, std::string_view table,
                                               std::span<const std::string_view> columns);
std::optional<FoundTable> table_having_columns(const std::vector<Table>& tables, std::string_view table,
                                               std::initializer_list<std::string_view> columns = {});
bool has_column(const Table& table, std::string_view column);

// The first column of the table that is a parent Reference, with its position; null when
// there is none.
const Column* parent_column(const Table& table, std::size_t& position);
// Whether the table's chain of parent columns, followed from table to table, leads to the
// table `ancestor` (a table leads to itself). A row's own chain of parents goes through
// the same tables, so the rows of a table whose chain ends or comes round again first
// belong to no row of `ancestor`.
bool parents_reach(const std::vector<Table>& tables, std::uint32_t table, std::uint32_t ancestor);

// ---- Cells ----

// The cell of the column, borrowed; Null when the column is absent or the row shorter.
const Value& cell(const Table& table, const std::vector<Value>& values, std::string_view column);
// The cell at a column's place, found once for many rows (visible_column_position); null
// for no place or a short row.
const Value* cell_at(const std::optional<std::size_t>& column, const Row& row);
inline const Value& cell(const Table& table, const Row& row, std::string_view column) {
  return cell(table, row.values, column);
}
// Replaces the cell of the column; nothing when the column is absent.
// REQUIRES: `values` is a full row of the table.
void set_cell(const Table& table, std::vector<Value>& values, std::string_view column, Value value);

// The name of the choice the cell holds; none when the column is absent, the cell is no
// Enum or its index lies beyond the column's choices. The view borrows the table.
std::optional<std::string_view> enum_choice_of(const Table& table, const std::vector<Value>& values,
                                               std::string_view column);
bool is_choice(const Table& table, const std::vector<Value>& values, std::string_view column,
               std::string_view choice);
// The Enum cell of the first choice of that name; Null when the column is absent or has
// no such choice.
Value enum_value(const Table& table, std::string_view column, std::string_view choice);

// The state text of a row in a column, as actions compare it: an Enum cell gives its
// choice's name as a JSON string, a Boolean true or false, anything else (a missing or
// hidden column, an Enum index beyond the choices) null.
boost::json::value state_value(const Table& table, const std::vector<Value>& values, std::string_view column);

// The decimal of a cell: the scaled integer of an Amount, Price, Quantity or Percentage
// cell, the amount of a Money cell, 0 for anything else (Temperature included).
i128 cell_decimal(const Value& value);
// The text of a Text, Code or Checked cell; the empty text for anything else.
std::string_view cell_text(const Value& value);
// The id of a Reference cell; none for any other cell.
std::optional<std::uint64_t> reference_id(const Value& value);
// The row's visible `position` cell when it is an Integer; none otherwise.
std::optional<std::int64_t> position_of_row(const Table& table, const Row& row);

// ---- Rows ----

// A full row of the table: Null everywhere except the named cells. A pair naming an
// absent column is dropped; a later pair for the same column replaces an earlier one.
std::vector<Value> make_row(const Table& table, std::span<const std::pair<std::string_view, Value>> cells);
std::vector<Value> make_row(const Table& table, std::initializer_list<std::pair<std::string_view, Value>> cells);

// Whether the table has the index `name` whose first column is `column`, so that
// ids_by_index through it with one value finds the rows holding that value there.
bool has_index_on(const Table& table, std::string_view name, std::string_view column);
// The same for the index's leading columns, in order: ids_by_index through it with a
// value for each finds the rows holding those values there.
bool has_index_on(const Table& table, std::string_view name, std::initializer_list<std::string_view> columns);

// The ids of the rows whose entries in the named index begin with the given values, in
// index order; empty when the table has no index of that name. Works on either kind of
// transaction.
std::vector<std::uint64_t> ids_by_index(const RowReader& source, const FoundTable& table, std::string_view index,
                                        std::span<const Value> values);

// Writes the values as the row's new version when the stored row exists and differs; a
// refusal of the write is kept in the transaction and surfaces at commit.
void write_row_if_changed(WriteTransaction& transaction, const FoundTable& table, std::uint64_t id,
                          std::vector<Value> values);
// The same over the row as the caller has just read it from the transaction.
void write_row_if_changed(WriteTransaction& transaction, const FoundTable& table, const Row& stored,
                          std::vector<Value> values);
// Fetches the row, sets the column and writes it back when that changed it.
void set_row_column(WriteTransaction& transaction, const FoundTable& table, std::uint64_t id,
                    std::string_view column, Value value);
// The same over the row as the caller read it from the transaction when the count of
// changes of its table (WriteTransaction::row_changes) stood at `changes`: fetched again
// only when the table's rows may have changed since.
void set_row_column(WriteTransaction& transaction, const FoundTable& table, const Row& read, std::uint64_t changes,
                    std::string_view column, Value value);

// ---- What one commit's hooks look up again and again ----

// While one lives on a thread (the hook pass of a commit makes one), look-ups there of
// that transaction's catalogue and settings are answered from what the pass found
// before: table names through a map made once per catalogue (a table the release lacks
// is known absent at once instead of after a scan of every table), and the settings row
// through one decoded copy, read again whenever the transaction's rows may have changed
// since (WriteTransaction::row_changes). Answers are those of the plain look-ups. They
// nest: an inner one stands in for the outer while it lives.
class HookPassMemo {
 public:
  explicit HookPassMemo(const WriteTransaction& transaction);
  ~HookPassMemo();
  HookPassMemo(const HookPassMemo&) = delete;
  HookPassMemo& operator=(const HookPassMemo&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
  State* outer_ = nullptr;
};

// ---- Settings, time zone and today ----

struct SettingsRow {
  FoundTable table;
  Row row;
};
// The visible table `settings` with its row 1; none when either is missing.
std::optional<SettingsRow> settings_row_of(const RowSource& source);
// One cell of that row, a copy; Null when the table, the row or the column is missing.
// In a hook pass this copies the one cell, not the row.
Value settings_cell(const RowSource& source, std::string_view column);
// Several cells of it, in the order of the columns, read at once.
std::vector<Value> settings_cells(const RowSource& source, std::initializer_list<std::string_view> columns);
// The settings' Integer column when it holds 0 to 10; 2 otherwise: the decimals a price
// or quantity is kept at (`price_precision`, `quantity_precision`).
unsigned settings_precision(const RowSource& source, std::string_view column);
// A price (Price, scale 10) that a module derives before it writes a line (a share, a
// price without VAT, a product's or another row's price) at the administration's
// `price_precision`; the price itself when the rounding would leave the range.
i128 price_at_precision(const RowSource& source, i128 price);
// The same of a price cell; an empty cell stays empty.
Value price_at_precision(const RowSource& source, const Value& price);
// The refusal of a line (of a document, an order) whose `price`, new or changed in this
// transaction, carries more decimals than `price_precision`: a price is kept as it was
// sent or refused, never rounded without a word, so that an order, its receipt and its
// bill value the goods alike. Invalid on `price`, why "more decimals than the price
// precision of 2"; none for an unchanged or empty price.
std::optional<EngineError> price_beyond_precision(const WriteTransaction& transaction, const FoundTable& lines,
                                                  const Row& line);
// The refusal of an amount in another currency than the one the books are kept in (the
// settings' `currency`): the release carries no exchange rates, so an order, a payment
// or a document in a foreign currency cannot be booked or valued as it stands, its
// amounts being read as the books' own. Why the row cannot be taken: "<what> is in USD
// and the books are kept in EUR, with no rate between them" (what: "the document", "the
// order", ...); none when the currency cell is empty, the settings name no currency, or
// the two agree.
std::optional<std::string> foreign_currency_reason(const RowSource& source, std::string_view what,
                                                   const Value& currency);

// "Europe/Amsterdam": the zone of an administration that names none it can use.
Zone default_time_zone();

struct TodayAndZone {
  std::int32_t today = 0;
  Zone zone;
};
// The zone of the settings row's `time_zone` cell when it is a TimeZone naming a known
// zone, else the default zone; with today's date in it. Without a table the cells are
// not read.
TodayAndZone settings_time_zone(const Table* settings, const std::vector<Value>* values);
// The same, reading row 1 of `settings` through the transaction.
TodayAndZone today_for_administration(const RowSource& source);
Zone time_zone_of(const RowSource& source);
std::int32_t today_of(const RowSource& source);

// ---- Numbers ----

// The same amount at another scale; a smaller scale rounds half away from zero.
// REQUIRES: the scales differ by at most 38; scaled up, the value stays within the range
// (round_to_decimals checks that instead).
i128 rescale_decimal(i128 value, unsigned from, unsigned to);

// 10 to the power `exponent`; none past 10^38, the largest an i128 holds.
std::optional<i128> power_of_ten(unsigned exponent);

// A decimal at `scale` rounded half away from zero to `decimals` places and kept at
// `scale`; the value itself when decimals >= scale. None when the rounding leaves the
// range. REQUIRES: scale <= 38.
std::optional<i128> round_to_decimals(i128 value, unsigned scale, unsigned decimals);

// Cells read as one kind, else a stand-in: a Duration's seconds (0 otherwise), a Date's
// day (none otherwise), an Integer (0 otherwise), a Timestamp's microseconds (0 otherwise).
std::int64_t seconds_of(const Value& value);
std::optional<std::int32_t> date_of(const Value& value);
std::int64_t integer_or_zero(const Value& value);
std::int64_t timestamp_or_zero(const Value& value);

// A Boolean cell holding true.
inline const Value kTrue = Value::Boolean{true};

// ---- Refusals ----

// The Invalid refusal of a hook on one cell: the column's position in the table (0 when
// the column is absent) and the reason.
EngineError invalid_cell(const FoundTable& table, std::uint64_t id, std::string_view column, std::string reason);
EngineError invalid_cell_text(const FoundTable& table, std::uint64_t id, std::string_view column,
                              std::string_view reason);
// 409 "state" with the further field "state" holding the text.
ApiError state_conflict(std::string_view state);
// 404 "missing": a row that the call names does not exist (or the caller may not see it).
ApiError missing();
// 400 "auto" with the column of the first entry of `row` (in its order) that is an auto
// column of the table.
std::expected<void, ApiError> refuse_auto_columns(const AutoColumns& auto_columns, std::string_view table,
                                                  const boost::json::object& row);

}  // namespace tarnivel
