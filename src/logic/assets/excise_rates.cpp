/*
 * Reads what the excise code needs from stored rows: the days a month covers, the rate row that
 * applies, and whether a return falls under the small-brewery rates. The look-ups work on the row
 * source passed in and keep no state of their own. A missing table, reference or row ends in an
 * empty result or false, and the caller decides what that means.
 */
#include "logic/assets/excise_rates.h"

#include <array>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"

namespace tarnivel {

std::optional<ExcisePeriod> find_excise_period(const RowSource& source, const Value& period) {
  auto periods = source.table_by_name("period");
  if (!periods) return std::nullopt;
  const std::array<Value, 1> key{clone_value(period)};
  for (std::uint64_t id : ids_by_index(source, *periods, "period", key)) {
    std::optional<Row> row = source.get_row(periods->number, id);
    if (!row) continue;
    const auto* start = cell(periods->table, *row, "start").get_if<Value::Date>();
    const auto* end = cell(periods->table, *row, "end").get_if<Value::Date>();
    // The first row that still exists decides: without both dates the search ends here instead of
    // trying the next id.
    if (start == nullptr || end == nullptr) return std::nullopt;
    return ExcisePeriod{start->day, end->day};
  }
  return std::nullopt;
}

std::optional<Row> find_excise_rate(const RowSource& source, std::string_view category, i128 alcohol,
                                    bool small_brewery, std::int32_t date) {
  auto rates = source.table_by_name("excise_rate");
  if (!rates) return std::nullopt;
  const Table& table = rates->table;
  std::optional<Row> best;
  i128 best_band = 0;
  for (Row& row : source.rows_of_table(rates->number)) {
    if (enum_choice_of(table, row.values, "category") != category) continue;
    const auto* valid = cell(table, row, "valid").get_if<Value::Validity>();
    if (valid == nullptr || !validity_holds(*valid, date)) continue;
    const Value& above = cell(table, row, "above");
    const i128 band = cell_decimal(above);
    // The band is exclusive: with bands above 5% and above 12%, goods of exactly 12% stay in the
    // 5% row. A row with an empty band passes for goods of whatever alcohol, none included.
    if (!above.is_null() && !(band < alcohol)) continue;
    const bool of_small_brewery = cell(table, row, "small_brewery") == Value(Value::Boolean{true});
    if (of_small_brewery != small_brewery) continue;
    if (!best || band >= best_band) {
      best_band = band;
      best = std::move(row);
    }
  }
  return best;
}

bool is_small_brewery_return(const RowSource& source, const Table& returns, const Row& excise_return) {
  auto warehouse = reference_id(cell(returns, excise_return, "excise_warehouse"));
  if (!warehouse) return false;
  auto warehouses = source.table_by_name("excise_warehouse");
  if (!warehouses) return false;
  std::optional<Row> row = source.get_row(warehouses->number, *warehouse);
  return row && cell(warehouses->table, *row, "small_brewery") == Value(Value::Boolean{true});
}

}  // namespace tarnivel
