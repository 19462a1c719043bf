#include "logic/trade/food_safety_rounds.h"

#include <boost/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/trade/food_safety_registers.h"
#include "logic/common/recurrence.h"
#include "logic/common/row_filters.h"

namespace tarnivel {
namespace {

}  // namespace

std::expected<void, ApiError> temperature_round(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  const auto& tables = transaction.catalogue().tables;
  auto units = find_table(tables, "food_safety_unit");
  auto readings = find_table(tables, "food_safety_temperature");
  if (!units || !readings) return std::unexpected(missing());
  const auto* given = call.arguments.if_contains("readings");
  if (given == nullptr || !given->is_object())
    return std::unexpected(set_error_column(make_error(400, "required"), "readings"));
  const boost::json::object& members = given->get_object();

  std::vector<std::uint64_t> ids;
  for (const Row& unit : transaction.rows_of_table(units->number)) ids.push_back(unit.id);
  if (auto unread = ids_without_reading(ids, members); !unread.empty()) {
    boost::json::array listed;
    for (std::uint64_t id : unread) listed.emplace_back(id);
    boost::json::object params;
    params["units"] = std::move(listed);
    return std::unexpected(set_error_params(set_error_column(make_error(400, "required"), "readings"),
                                            std::move(params)));
  }

  const std::int64_t now = system_now_micros();
  const Zone zone = time_zone_of(transaction);
  const Value date = Value::Date{local_date_of(now, zone)};
  const Value time = Value::Time{minute_of_day(local_parts_of(now, zone))};
  for (std::uint64_t id : ids) {
    const std::string name = std::to_string(id);
    auto reading = read_argument(members, name, {ColumnType::Kind::Temperature, {}});
    if (!reading) {
      ApiError error = std::move(reading.error());
      boost::json::object params;
      params["unit"] = id;
      if (const auto* why = error.params().if_contains("why")) params["why"] = *why;
      return std::unexpected(set_error_params(set_error_column(std::move(error), "readings"), std::move(params)));
    }
    const Value unit = Value::Reference{id};
    const bool in_range = temperature_in_range(transaction, unit, *reading).value_or(true);
    add_row(transaction, readings->number,
            make_row(readings->table, {{"unit", unit},
                                       {"date", date},
                                       {"time", time},
                                       {"reading", std::move(*reading)},
                                       {"in_range", Value::Boolean{in_range}}}));
  }
  return {};
}

std::expected<void, ApiError> complete_cleaning(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  const auto& tables = transaction.catalogue().tables;
  auto tasks = find_table(tables, "food_safety_cleaning_task");
  auto cleanings = find_table(tables, "food_safety_cleaning");
  if (!tasks || !cleanings) return std::unexpected(missing());
  auto task = transaction.get_row(tasks->number, *call.row);
  if (!task) return std::unexpected(missing());
  auto done_by = read_id_argument(call.arguments, "done_by");
  if (!done_by) return std::unexpected(std::move(done_by.error()));
  Value remarks;
  if (const auto* given = call.arguments.if_contains("remarks"); given && given->is_string())
    remarks = Value::Text{std::string(given->get_string())};

  add_row(transaction, cleanings->number,
          make_row(cleanings->table, {{"task", Value::Reference{*call.row}},
                                      {"date", Value::Date{call.today}},
                                      {"done_by", *done_by ? Value{Value::Reference{**done_by}} : Value{}},
                                      {"remarks", std::move(remarks)}}));

  const auto* frequency = cell(tasks->table, *task, "frequency").get_if<Value::Recurrence>();
  if (frequency == nullptr) return {};
  std::vector<Value> values = task->values;
  std::int32_t start = call.today;
  if (const auto* due = cell(tasks->table, *task, "next_due").get_if<Value::Date>()) start = due->day;
  const Occurrence next = next_occurrence(frequency->recurrence, start, call.today);
  if (next.within)
    set_cell(tasks->table, values, "next_due", Value::Date{next.day});
  else
    set_cell(tasks->table, values, "active", Value::Boolean{false});
  write_row_if_changed(transaction, *tasks, *call.row, std::move(values));
  return {};
}

}  // namespace tarnivel
