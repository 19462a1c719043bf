/*
 * Reads and writes table cells by column name and turns them into plain values, decimals,
 * settings, dates and API errors. Names are resolved to positions among the visible columns, and a
 * name or kind that does not fit mostly gives null, zero or an empty optional instead of an error.
 * Writes go through a full copy of the row and reach the transaction only when a value differs. A
 * HookPassMemo puts a per-thread state in force while it lives, which speeds up table lookups and
 * keeps the settings row. That copy serves only the pass's own transaction and is read again once
 * the change count or catalogue differs.
 */
#include "logic/core/accessors.h"

#include <boost/json.hpp>

#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "types/checked_decimal.h"
#include "types/index_key.h"
#include "types/stop.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

#include "engine/catalogue/per_catalogue.h"

namespace tarnivel {
namespace {

// Needs static storage, because cell() hands out a reference to it when there is no cell to refer
// to.
const Value kNull{};

// The pass whose memo is in force on this thread; null outside every hook pass.
thread_local HookPassMemo::State* pass_in_force = nullptr;

// The pointer goes into the given table and lives no longer than it does. `position` is written
// only when the column is found.
const Column* visible_column(const Table& table, std::string_view column, std::size_t* position = nullptr) {
  auto at = visible_column_position(table, column);
  if (!at) return nullptr;
  if (position) *position = *at;
  return &table.columns[*at];
}

}  // namespace

struct HookPassMemo::State {
  // The catalogue's visible tables by name; the names are copies, so that nothing kept
  // beside the catalogue points into it.
  struct TableNames {
    // Transparent, together with std::equal_to<>, so that a lookup by string_view builds no
    // temporary string.
    struct Hash {
      using is_transparent = void;
      std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> places;

    explicit TableNames(const Catalogue& catalogue) {
      places.reserve(catalogue.tables.size());
      // Hidden tables are left out, so a lookup during a pass reports them as absent. Of equal
      // names the first position stays, since try_emplace does not overwrite.
      for (std::size_t i = 0; i < catalogue.tables.size(); ++i)
        if (!catalogue.tables[i].hidden) places.try_emplace(catalogue.tables[i].name, static_cast<std::uint32_t>(i));
    }
  };

  // Compared by address to recognise the pass's own source and not owned, so the transaction must
  // outlive the memo.
  const WriteTransaction* transaction = nullptr;
  // Held, so that no other catalogue can take its address while the pass lives.
  SharedCatalogue catalogue;
  std::shared_ptr<const TableNames> names;

  // The settings row as read at `settings_changes` of table `settings_table` through
  // `settings_catalogue`.
  bool settings_read = false;
  std::uint32_t settings_table = 0;
  std::uint64_t settings_changes = 0;
  const Catalogue* settings_catalogue = nullptr;
  // Empty while settings_read is true means that the row was looked for and is missing; that
  // answer is kept too.
  std::optional<SettingsRow> settings;
};

namespace {

// The table's position among `tables`: through the pass's map when they are its catalogue's.
std::optional<std::uint32_t> position_of_table(const std::vector<Table>& tables, std::string_view name) {
  // The test is on the address of the vector, not its content: a copy of the table list, or the
  // list of a newer catalogue, takes the ordinary lookup below, because the map's positions hold
  // only for the pass's own catalogue.
  if (const HookPassMemo::State* pass = pass_in_force; pass && &pass->catalogue->tables == &tables) {
    auto found = pass->names->places.find(name);
    if (found == pass->names->places.end()) return std::nullopt;
    return found->second;
  }
  return table_position(tables, name);
}

// The settings are the row with id 1 of the table "settings"; a missing table and a missing row
// both give none.
std::optional<SettingsRow> read_settings_row(const RowSource& source) {
  auto table = source.table_by_name("settings");
  if (!table) return std::nullopt;
  auto row = source.get_row(table->number, 1);
  if (!row) return std::nullopt;
  return SettingsRow{std::move(*table), std::move(*row)};
}

// The pass's copy of the settings row (none when it is missing) when `source` is the
// pass's transaction, read again when the transaction may have changed that table's rows
// or its catalogue since; null for any other source. Valid until the next call.
const std::optional<SettingsRow>* settings_in_pass(const RowSource& source) {
  HookPassMemo::State* pass = pass_in_force;
  // The cast comes first so that both sides are RowSource addresses; a base part need not lie at
  // the address of the whole object.
  if (!pass || static_cast<const RowSource*>(pass->transaction) != &source) return nullptr;
  const Catalogue* catalogue = &source.catalogue();
  // settings_read is tested first because the other fields mean nothing before the first read.
  if (pass->settings_read && pass->settings_catalogue == catalogue &&
      pass->settings_changes == pass->transaction->row_changes(pass->settings_table))
    return &pass->settings;
  const std::optional<std::uint32_t> table = position_of_table(catalogue->tables, "settings");
  // Without the table, only the count that every table shares can tell a change.
  pass->settings_table = table.value_or(std::numeric_limits<std::uint32_t>::max());
  // The count is taken before the row is read, so a change after this point makes the next call
  // read again instead of passing unnoticed.
  pass->settings_changes = pass->transaction->row_changes(pass->settings_table);
  pass->settings_catalogue = catalogue;
  pass->settings = read_settings_row(source);
  pass->settings_read = true;
  return &pass->settings;
}

// One store for the whole process, made at the first call, so that passes on different threads can
// share a catalogue's name map.
PerCatalogue<HookPassMemo::State::TableNames>& table_names_by_catalogue() {
  static PerCatalogue<HookPassMemo::State::TableNames> kept;
  return kept;
}

}  // namespace

// Passes nest: the one in force is remembered in outer_ and comes back when this one ends. Memos
// must therefore end in reverse order of their making, on the thread that made them.
HookPassMemo::HookPassMemo(const WriteTransaction& transaction) : state_(std::make_unique<State>()) {
  state_->transaction = &transaction;
  state_->catalogue = transaction.shared_catalogue();
  state_->names = table_names_by_catalogue().get(
      state_->catalogue, [](const Catalogue& catalogue) { return State::TableNames(catalogue); });
  outer_ = pass_in_force;
  pass_in_force = state_.get();
}

// The body runs before state_ is destroyed, so pass_in_force does not point at a freed state.
HookPassMemo::~HookPassMemo() { pass_in_force = outer_; }

// None when the table is unknown or lacks one of the columns as a visible column. An empty column
// list asks only for the table.
std::optional<FoundTable> table_having_columns(const std::vector<Table>& tables, std::string_view table,
                                               std::span<const std::string_view> columns) {
  // The columns are checked on the catalogue's own table: only a table that has them all
  // is copied.
  auto number = position_of_table(tables, table);
  if (!number) return std::nullopt;
  const Table& found = tables[*number];
  for (std::string_view column : columns) {
    if (!has_column(found, column)) return std::nullopt;
  }
  return FoundTable{found, *number};
}

std::optional<FoundTable> table_having_columns(const std::vector<Table>& tables, std::string_view table,
                                               std::initializer_list<std::string_view> columns) {
  return table_having_columns(tables, table, std::span<const std::string_view>(columns.begin(), columns.size()));
}

bool has_column(const Table& table, std::string_view column) {
  return visible_column_position(table, column).has_value();
}

// The first column that is both marked as parent and a reference wins. `position` stays untouched
// when the result is null.
const Column* parent_column(const Table& table, std::size_t& position) {
  for (std::size_t at = 0; at < table.columns.size(); ++at) {
    const Column& column = table.columns[at];
    if (column.parent && column.ty.kind == ColumnType::Kind::Reference) {
      position = at;
      return &column;
    }
  }
  return nullptr;
}

// Walks up from `table` one parent at a time. A table reaches itself at once, without any lookup.
// `seen` ends cycles: with A under B and B under A, a search for C visits A and B, meets A again
// and gives false.
bool parents_reach(const std::vector<Table>& tables, std::uint32_t table, std::uint32_t ancestor) {
  std::vector<bool> seen(tables.size(), false);
  for (std::uint32_t at = table; at != ancestor;) {
    if (at >= tables.size() || seen[at]) return false;
    seen[at] = true;
    std::size_t position = 0;
    const Column* parent = parent_column(tables[at], position);
    if (parent == nullptr) return false;
    const std::optional<std::uint32_t> next = table_position(tables, parent->ty.param);
    if (!next) return false;
    at = *next;
  }
  return true;
}

// Null for an unknown or hidden column and for a row shorter than the table's column list. The
// reference points into `values` or to kNull, so `values` must outlive it.
const Value& cell(const Table& table, const std::vector<Value>& values, std::string_view column) {
  auto at = visible_column_position(table, column);
  if (!at || *at >= values.size()) return kNull;
  return values[*at];
}

// Takes a position resolved beforehand, so that a loop over many rows need not look up the name
// each time. Unlike cell(), it tells a missing cell (null pointer) from a cell that holds null.
const Value* cell_at(const std::optional<std::size_t>& column, const Row& row) {
  if (!column || *column >= row.values.size()) return nullptr;
  return &row.values[*column];
}

// Does nothing when the column is not visible or lies beyond the row; the row never grows. A
// caller that must know whether the value landed checks has_column first.
void set_cell(const Table& table, std::vector<Value>& values, std::string_view column, Value value) {
  auto at = visible_column_position(table, column);
  if (!at || *at >= values.size()) return;
  values[*at] = std::move(value);
}

// The cell holds an index into the column's list of choices. With the choices "open" and "closed",
// index 1 gives "closed" and index 2 gives none. The view points into the table's definition, so
// the table must outlive it.
std::optional<std::string_view> enum_choice_of(const Table& table, const std::vector<Value>& values,
                                               std::string_view column) {
  std::size_t at = 0;
  const Column* def = visible_column(table, column, &at);
  if (!def || at >= values.size()) return std::nullopt;
  const auto* choice = values[at].get_if<Value::Enum>();
  if (!choice || choice->index >= def->values.size()) return std::nullopt;
  return std::string_view(def->values[choice->index]);
}

bool is_choice(const Table& table, const std::vector<Value>& values, std::string_view column,
               std::string_view choice) {
  auto held = enum_choice_of(table, values, column);
  return held && *held == choice;
}

// The reverse of enum_choice_of, by exact comparison. An unknown column or choice gives a null
// value, which set_cell would store like any other.
Value enum_value(const Table& table, std::string_view column, std::string_view choice) {
  const Column* def = visible_column(table, column);
  if (!def) return Value{};
  for (std::size_t i = 0; i < def->values.size(); ++i) {
    if (def->values[i] == choice) return Value::Enum{static_cast<std::uint16_t>(i)};
  }
  return Value{};
}

// An enum becomes the text of its choice and a boolean a JSON boolean; other kinds, and an index
// outside the choices, become JSON null.
boost::json::value state_value(const Table& table, const std::vector<Value>& values, std::string_view column) {
  const Value& held = cell(table, values, column);
  if (held.is<Value::Enum>()) {
    auto choice = enum_choice_of(table, values, column);
    if (!choice) return nullptr;
    return boost::json::string(*choice);
  }
  if (const auto* flag = held.get_if<Value::Boolean>()) return flag->value;
  return nullptr;
}

// Gives the bare scaled integer; the scale is lost, so the caller must know which kind the cell
// holds. Null and non-decimal kinds give 0, which cannot be told from a real zero.
i128 cell_decimal(const Value& value) {
  if (const auto* v = value.get_if<Value::Amount>()) return v->units;
  if (const auto* v = value.get_if<Value::Price>()) return v->units;
  if (const auto* v = value.get_if<Value::Quantity>()) return v->units;
  if (const auto* v = value.get_if<Value::Percentage>()) return v->units;
  if (const auto* v = value.get_if<Value::Money>()) return v->amount;
  return 0;
}

std::optional<std::uint64_t> reference_id(const Value& value) {
  if (const auto* reference = value.get_if<Value::Reference>()) return reference->id;
  return std::nullopt;
}

// The view points into `value`, so a cell returned by value must first be kept in a variable.
// Other kinds and null read as empty text.
std::string_view cell_text(const Value& value) {
  if (const auto* v = value.get_if<Value::Text>()) return v->text;
  if (const auto* v = value.get_if<Value::Code>()) return v->text;
  if (const auto* v = value.get_if<Value::Checked>()) return v->text;
  return {};
}

std::optional<std::int64_t> position_of_row(const Table& table, const Row& row) {
  if (const auto* position = cell(table, row, "position").get_if<Value::Integer>()) return position->value;
  return std::nullopt;
}

// Starts from a row of nulls as wide as the table, hidden columns included. Names the table does
// not show are skipped, and of two pairs for one column the later wins.
std::vector<Value> make_row(const Table& table, std::span<const std::pair<std::string_view, Value>> cells) {
  std::vector<Value> values(table.columns.size());
  for (const auto& [column, value] : cells) set_cell(table, values, column, value);
  return values;
}

std::vector<Value> make_row(const Table& table, std::initializer_list<std::pair<std::string_view, Value>> cells) {
  return make_row(table, std::span<const std::pair<std::string_view, Value>>(cells.begin(), cells.size()));
}

bool has_index_on(const Table& table, std::string_view name, std::string_view column) {
  return has_index_on(table, name, {column});
}

// The columns must be the leading ones of the index, in the same order: an index on (a, b, c)
// answers for {a, b} but not for {b}. The size test comes first because std::equal reads that many
// names from the index.
bool has_index_on(const Table& table, std::string_view name, std::initializer_list<std::string_view> columns) {
  return std::any_of(table.indexes.begin(), table.indexes.end(), [&](const Index& index) {
    return index.name == name && index.columns.size() >= columns.size() &&
           std::equal(columns.begin(), columns.end(), index.columns.begin());
  });
}

// The values must follow the order of the index's columns, as they are encoded into one key. An
// index that does not exist gives the same empty list as a key without rows; has_index_on tells
// the two apart.
std::vector<std::uint64_t> ids_by_index(const RowReader& source, const FoundTable& table, std::string_view index,
                                        std::span<const Value> values) {
  const auto& indexes = table.table.indexes;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i].name != index) continue;
    return source.index_rows(table.number, static_cast<std::uint16_t>(i), encode_index_key(values));
  }
  return {};
}

// Skips the write when every value equals the stored one, so an unchanged row causes no change in
// the transaction. Rows of different lengths count as changed without a comparison.
void write_row_if_changed(WriteTransaction& transaction, const FoundTable& table, const Row& stored,
                          std::vector<Value> values) {
  if (stored.values.size() == values.size()) {
    bool same = true;
    for (std::size_t i = 0; i < values.size() && same; ++i) same = are_values_equal(stored.values[i], values[i]);
    if (same) return;
  }
  change_row(transaction, table.number, stored.id, stored.tx, std::move(values));
}

// Compares with the row as the transaction holds it now; an id without a row is passed over
// silently.
void write_row_if_changed(WriteTransaction& transaction, const FoundTable& table, std::uint64_t id,
                          std::vector<Value> values) {
  auto stored = transaction.get_row(table.number, id);
  if (!stored) return;
  write_row_if_changed(transaction, table, *stored, std::move(values));
}

namespace {

// Sets the column in a copy of the row as read and writes it when that changed it.
// REQUIRES: the table has the column; `stored` is the row as the transaction holds it.
void set_cell_over_read_row(WriteTransaction& transaction, const FoundTable& table, const Row& stored,
                            std::string_view column, Value value) {
  // A copy, because `stored` must keep the old values for the comparison that follows.
  std::vector<Value> values = stored.values;
  set_cell(table.table, values, column, std::move(value));
  write_row_if_changed(transaction, table, stored, std::move(values));
}

}  // namespace

// The column is checked before the row is fetched, so a table without it costs no read.
void set_row_column(WriteTransaction& transaction, const FoundTable& table, std::uint64_t id,
                    std::string_view column, Value value) {
  if (!has_column(table.table, column)) return;
  if (auto stored = transaction.get_row(table.number, id))
    set_cell_over_read_row(transaction, table, *stored, column, std::move(value));
}

// `changes` is the table's row_changes count from when `read` was fetched. If it has moved on, the
// whole row is fetched again by id, since writing back the old copy would undo changes made to its
// other columns in between. A change to another row of the table also causes this extra read,
// which is harmless.
void set_row_column(WriteTransaction& transaction, const FoundTable& table, const Row& read, std::uint64_t changes,
                    std::string_view column, Value value) {
  if (transaction.row_changes(table.number) != changes) {
    set_row_column(transaction, table, read.id, column, std::move(value));
    return;
  }
  if (has_column(table.table, column)) set_cell_over_read_row(transaction, table, read, column, std::move(value));
}

std::optional<SettingsRow> settings_row_of(const RowSource& source) {
  if (const std::optional<SettingsRow>* kept = settings_in_pass(source)) return *kept;
  return read_settings_row(source);
}

namespace {

// The pass's copy of the settings row, else the row read now into `read`.
const std::optional<SettingsRow>& settings_kept_or_read(const RowSource& source, std::optional<SettingsRow>& read) {
  // When the pass has a copy, `read` stays empty and the reference points into the pass; otherwise
  // it points to `read`, which the caller must keep alive as long as it uses the result.
  if (const std::optional<SettingsRow>* kept = settings_in_pass(source)) return *kept;
  read = read_settings_row(source);
  return read;
}

}  // namespace

// One look at the settings row serves all the columns, and the result has one value per name in
// the order asked. Without a settings row each value is null.
std::vector<Value> settings_cells(const RowSource& source, std::initializer_list<std::string_view> columns) {
  std::optional<SettingsRow> read;
  const std::optional<SettingsRow>& settings = settings_kept_or_read(source, read);
  std::vector<Value> cells;
  cells.reserve(columns.size());
  for (std::string_view column : columns)
    cells.push_back(settings ? cell(settings->table.table, settings->row, column) : Value{});
  return cells;
}

// Moving out of the temporary list works because the value is returned by value before the list is
// destroyed; one name asked means front() exists.
Value settings_cell(const RowSource& source, std::string_view column) {
  return std::move(settings_cells(source, {column}).front());
}

// Accepts 0 to 10, the latter being the scale at which prices are held. Anything else falls back
// to 2 and is not clamped: 11 gives 2, not 10.
unsigned settings_precision(const RowSource& source, std::string_view column) {
  const Value setting = settings_cell(source, column);
  const auto* held = setting.get_if<Value::Integer>();
  if (held == nullptr || held->value < 0 || held->value > 10) return 2;
  return static_cast<unsigned>(held->value);
}

// At precision 2 a price of 1.23456, held as 12345600000, is rounded to 123 hundredths and comes
// back as 12300000000. When the rounded value does not fit, the price stays as it was.
i128 price_at_precision(const RowSource& source, i128 price) {
  return round_to_decimals(price, 10, settings_precision(source, "price_precision")).value_or(price);
}

Value price_at_precision(const RowSource& source, const Value& price) {
  // Null is kept apart, since cell_decimal would turn it into a price of 0.
  if (price.is_null()) return Value();
  return Value::Price{price_at_precision(source, cell_decimal(price))};
}

std::optional<EngineError> price_beyond_precision(const WriteTransaction& transaction, const FoundTable& lines,
                                                  const Row& line) {
  const Value& price = cell(lines.table, line, "price");
  if (price.is_null()) return std::nullopt;
  // A price equal to the one in the transaction's snapshot passes, so lowering the precision
  // setting does not block other edits to existing lines.
  if (std::optional<Row> before = transaction.read_row_at_snapshot(lines.number, line.id))
    if (cell(lines.table, *before, "price") == price) return std::nullopt;
  const unsigned precision = settings_precision(transaction, "price_precision");
  // At precision 2, 1.25 rounds to itself and passes, while 1.255 changes and is refused. A
  // rounding that overflows gives none, which equals no price, so it is refused too.
  if (round_to_decimals(cell_decimal(price), 10, precision) == cell_decimal(price)) return std::nullopt;
  return invalid_cell(lines, line.id, "price",
                      "more decimals than the price precision of " + std::to_string(precision));
}

std::optional<std::string> foreign_currency_reason(const RowSource& source, std::string_view what,
                                                   const Value& currency) {
  const std::string_view given = cell_text(currency);
  if (given.empty()) return std::nullopt;
  // Kept in a variable because `own` is a view into it.
  const Value own_cell = settings_cell(source, "currency");
  const std::string_view own = cell_text(own_cell);
  // An unset currency on either side is no conflict; only two different, non-empty codes give a
  // reason.
  if (own.empty() || own == given) return std::nullopt;
  return std::string(what) + " is in " + std::string(given) + " and the books are kept in " + std::string(own) +
         ", with no rate between them";
}

Zone default_time_zone() {
  // Parsed once and then shared. If the initialiser throws, the variable stays uninitialised and
  // the next call tries again.
  static const Zone zone = [] {
    auto parsed = parse_time_zone("Europe/Amsterdam");
    if (!parsed) throw Stop("the time-zone database lacks Europe/Amsterdam");
    return *parsed;
  }();
  return zone;
}

// Both pointers may be null, which gives the default zone, as does a zone name that does not
// parse. The zone decides the date: at 23:30 UTC on 31 December it is already 1 January in
// Amsterdam.
TodayAndZone settings_time_zone(const Table* settings, const std::vector<Value>* values) {
  Zone zone = default_time_zone();
  if (settings && values) {
    if (const auto* name = cell(*settings, *values, "time_zone").get_if<Value::TimeZone>()) {
      if (auto parsed = parse_time_zone(name->name)) zone = *parsed;
    }
  }
  return TodayAndZone{local_date_of(system_now_micros(), zone), zone};
}

TodayAndZone today_for_administration(const RowSource& source) {
  std::optional<SettingsRow> read;
  const std::optional<SettingsRow>& settings = settings_kept_or_read(source, read);
  if (!settings) return settings_time_zone(nullptr, nullptr);
  return settings_time_zone(&settings->table.table, &settings->row.values);
}

Zone time_zone_of(const RowSource& source) { return today_for_administration(source).zone; }

std::int32_t today_of(const RowSource& source) { return today_for_administration(source).today; }

// 1234 from scale 2 to 4 becomes 123400; from 2 to 1 it is rounded to 123. REQUIRES: the power of
// ten, and when scaling up also the product, fit in i128, because the results are used without a
// check.
i128 rescale_decimal(i128 value, unsigned from, unsigned to) {
  if (from == to) return value;
  if (to > from) return *checked_mul(value, *power_of_ten(to - from));
  // A power of ten from 10 on neither is 0 nor -1, so the rounded quotient always exists.
  return *checked_div_round(value, *power_of_ten(from - to));
}

// None as soon as a step overflows: 10^38 still fits in a signed 128-bit integer, 10^39 does not.
// Exponent 0 gives 1.
std::optional<i128> power_of_ten(unsigned exponent) {
  std::optional<i128> power = 1;
  for (unsigned i = 0; power && i < exponent; ++i) power = checked_mul(*power, 10);
  return power;
}

// Rounds but keeps the scale: 12345 at scale 4 with 2 decimals becomes 123 and then 12300. None
// when scaling back overflows, which rounding up near the limit can cause.
std::optional<i128> round_to_decimals(i128 value, unsigned scale, unsigned decimals) {
  if (decimals >= scale) return value;
  return checked_mul(rescale_decimal(value, scale, decimals), *power_of_ten(scale - decimals));
}

EngineError invalid_cell(const FoundTable& table, std::uint64_t id, std::string_view column, std::string reason) {
  auto at = visible_column_position(table.table, column);
  // A column the table does not show is reported at position 0.
  return EngineError::Invalid{table.number, id, static_cast<std::uint32_t>(at.value_or(0)), std::move(reason)};
}

EngineError invalid_cell_text(const FoundTable& table, std::uint64_t id, std::string_view column,
                              std::string_view reason) {
  return invalid_cell(table, id, column, std::string(reason));
}

std::int64_t seconds_of(const Value& value) {
  const auto* duration = value.get_if<Value::Duration>();
  return duration ? duration->seconds : 0;
}

std::optional<std::int32_t> date_of(const Value& value) {
  if (const auto* date = value.get_if<Value::Date>()) return date->day;
  return std::nullopt;
}

// For callers to whom null and 0 mean the same; a cell of another kind also gives 0.
std::int64_t integer_or_zero(const Value& value) {
  const auto* integer = value.get_if<Value::Integer>();
  return integer ? integer->value : 0;
}

std::int64_t timestamp_or_zero(const Value& value) {
  const auto* at = value.get_if<Value::Timestamp>();
  return at ? at->micros : 0;
}

ApiError missing() { return make_error(404, "missing"); }

ApiError state_conflict(std::string_view state) {
  return add_error_field(make_error(409, "state"), "state", boost::json::string(state));
}

// The mere presence of a key is refused, even with a null value, and the first such key in the row
// is the one reported. A table without an entry in `auto_columns` accepts every key here.
std::expected<void, ApiError> refuse_auto_columns(const AutoColumns& auto_columns, std::string_view table,
                                                  const boost::json::object& row) {
  auto columns = auto_columns.find(table);
  if (columns == auto_columns.end()) return {};
  for (const auto& entry : row) {
    std::string_view key(entry.key().data(), entry.key().size());
    if (columns->second.contains(key)) return std::unexpected(set_error_column(make_error(400, "auto"), key));
  }
  return {};
}

}  // namespace tarnivel
