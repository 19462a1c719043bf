#include "logic/trade/food_safety_registers.h"

#include <utility>
#include <vector>

#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"

namespace tarnivel {

std::optional<bool> temperature_in_range(const RowSource& source, const Value& unit, const Value& reading) {
  auto units = find_table(source.catalogue().tables, "food_safety_unit");
  if (!units) return std::nullopt;
  auto id = reference_id(unit);
  if (!id) return std::nullopt;
  auto row = source.get_row(units->number, *id);
  if (!row) return std::nullopt;
  const auto* measured = reading.get_if<Value::Temperature>();
  if (measured == nullptr) return std::nullopt;
  if (const auto* minimum = cell(units->table, *row, "minimum").get_if<Value::Temperature>();
      minimum && measured->units < minimum->units)
    return false;
  if (const auto* maximum = cell(units->table, *row, "maximum").get_if<Value::Temperature>())
    return measured->units <= maximum->units;
  return true;
}

std::uint32_t minute_of_day(const LocalParts& parts) {
  return static_cast<std::uint32_t>(parts.hour) * 3600 + static_cast<std::uint32_t>(parts.minute) * 60;
}

std::expected<void, EngineError> food_safety_derive_on_commit(WriteTransaction& transaction) {
  auto readings = table_having_columns(transaction.catalogue().tables, "food_safety_temperature",
                                       {"unit", "reading", "in_range"});
  if (!readings) return {};
  const Table& table = readings->table;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != readings->number) continue;
    auto row = transaction.get_row(readings->number, touched.id);
    if (!row) continue;
    std::vector<Value> values = row->values;
    if (auto in_range = temperature_in_range(transaction, cell(table, *row, "unit"), cell(table, *row, "reading")))
      set_cell(table, values, "in_range", Value::Boolean{*in_range});
    const bool dated = !cell(table, *row, "date").is_null();
    const bool timed = !cell(table, *row, "time").is_null();
    if (!dated || !timed) {
      const std::int64_t now = system_now_micros();
      const Zone zone = time_zone_of(transaction);
      if (!dated) set_cell(table, values, "date", Value::Date{local_date_of(now, zone)});
      if (!timed) set_cell(table, values, "time", Value::Time{minute_of_day(local_parts_of(now, zone))});
    }
    write_row_if_changed(transaction, *readings, touched.id, std::move(values));
  }
  return {};
}

}  // namespace tarnivel
