/*
 * Makes the changes that assigning a driver, planning a service and selling a vehicle bring to the
 * vehicle's dependent rows, all through the call's write transaction. Assigning and selling share
 * one closing step, which cuts the vehicle's assignments off at a last day: the day before the new
 * start for the one, today for the other. That step can refuse, so both run it before their other
 * writes and pass its error on. Tables are looked up by name, mostly together with the columns the
 * code needs, so a release without them is noticed before a row is written to them.
 */
#include "logic/fleet/fleet_vehicles.h"

#include <boost/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "release/client_schema.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

}  // namespace

// Sorts each assignment of the vehicle by its validity. With day 100, a span 50 to 100 stays, 50
// to 120 or 50 without end becomes 50 to 100, one that starts on 100 shrinks to that single day,
// and one from 101 without end refuses.
std::expected<void, ApiError> end_vehicle_assignments(WriteTransaction& transaction, const FoundTable& assignments,
                                                      std::uint64_t vehicle, std::int32_t day) {
  const std::array<Value, 1> key{Value::Reference{vehicle}};
  for (const Row& assignment : transaction.find_by_index(assignments.number, "vehicle", key)) {
    const auto* valid = cell(assignments.table, assignment, "valid").get_if<Value::Validity>();
    // The last day is inclusive, so a span that ends on the day itself needs no write. A row
    // without a validity is passed over too.
    if (valid == nullptr || (valid->to && *valid->to <= day)) continue;
    // Closing this one would give it a last day before its first.
    if (valid->from > day)
      return std::unexpected(set_error_column(make_invalid_error("an assignment begins after this day"), "from"));
    set_row_column(transaction, assignments, assignment.id, "valid", Value::Validity{valid->from, day});
  }
  return {};
}

// The old assignments are closed before the new row is added: the new row's start lies after the
// closing day, so the closing step would refuse if it met that row.
std::expected<void, ApiError> assign_driver(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto driver = read_id_argument(call.arguments, "driver");
  if (!driver) return std::unexpected(std::move(driver.error()));
  // A failed read has returned its own error above; this is the case of a read that succeeded but
  // found no id.
  if (!*driver) return std::unexpected(set_error_column(make_error(400, "required"), "driver"));
  auto from_argument = read_argument(call.arguments, "from", {Kind::Date, {}});
  if (!from_argument) return std::unexpected(std::move(from_argument.error()));
  const auto* given = from_argument->get_if<Value::Date>();
  const std::int32_t from = given ? given->day : call.today;

  auto assignments =
      table_having_columns(transaction.catalogue().tables, "driver_assignment", {"vehicle", "driver", "valid"});
  if (!assignments) return std::unexpected(make_error(404, "missing"));
  // Both ends of a validity count, hence the minus one: a start on day 200 closes the old span at
  // 199 and no day has two drivers. An assignment that itself begins on 200 makes this refuse.
  if (auto ended = end_vehicle_assignments(transaction, *assignments, *call.row, from - 1); !ended) return ended;

  const boost::json::value* private_use = call.arguments.if_contains("private_use");
  // Only a JSON true counts. A missing argument, a number or a text gives false without an error.
  const bool privately = private_use != nullptr && private_use->is_bool() && private_use->get_bool();
  auto contribution = read_argument(call.arguments, "contribution", {Kind::Amount, {}});
  if (!contribution) return std::unexpected(std::move(contribution.error()));
  add_row(transaction, assignments->number,
          make_row(assignments->table, {{"vehicle", Value::Reference{*call.row}},
                                        {"driver", Value::Reference{**driver}},
                                        {"valid", Value::Validity{from, std::nullopt}},
                                        {"private_use", Value::Boolean{privately}},
                                        {"contribution", std::move(*contribution)}}));

  // The vehicle's own row names the driver as well, so a change to how assignments are written has
  // to keep this cell in step.
  auto vehicles = transaction.table_by_name("object");
  if (!vehicles) return std::unexpected(make_error(404, "missing"));
  set_row_column(transaction, *vehicles, *call.row, "driver", Value::Reference{**driver});
  return {};
}

// The single write comes after every check, so a refused call has added nothing.
std::expected<void, ApiError> plan_service(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto services = table_having_columns(transaction.catalogue().tables, "vehicle_service",
                                       {"vehicle", "date", "kind", "description", "state"});
  if (!services) return std::unexpected(make_error(404, "missing"));
  auto date = read_argument(call.arguments, "date", {Kind::Date, {}});
  if (!date) return std::unexpected(std::move(date.error()));
  // Unlike the start of an assignment, the date has no fallback to today.
  if (date->is_null()) return std::unexpected(set_error_column(make_error(400, "required"), "date"));
  const std::string kind_text = text_argument(call.arguments, "kind").value_or("maintenance");
  // The fallback kind passes through the same look-up as a given one, so a release whose choices
  // lack it gets the error too.
  std::optional<Value> kind = enum_value_by_name(services->table, "kind", kind_text);
  if (!kind) return std::unexpected(set_error_column(make_invalid_error("a kind of service"), "kind"));
  // With neither argument given, the description reads "maintenance"; with only a kind, it is that
  // kind's name.
  const std::string description = text_argument(call.arguments, "description").value_or(kind_text);
  add_row(transaction, services->number,
          make_row(services->table, {{"vehicle", Value::Reference{*call.row}},
                                     {"date", std::move(*date)},
                                     {"kind", std::move(*kind)},
                                     {"description", Value::Text{description}},
                                     {"state", enum_value(services->table, "state", "planned")}}));
  return {};
}

// Does not write the vehicle's own state. A missing table is skipped instead of refused, so a
// release without assignments or services can still sell.
std::expected<void, ApiError> sell_vehicle(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  const std::vector<Table>& catalogue = transaction.catalogue().tables;
  if (auto assignments = table_having_columns(catalogue, "driver_assignment", {"vehicle", "valid"})) {
    // Today stays the driver's last day. An assignment that begins tomorrow refuses the sale
    // before a service is cancelled.
    if (auto ended = end_vehicle_assignments(transaction, *assignments, *call.row, call.today); !ended) return ended;
  }
  if (auto services = table_having_columns(catalogue, "vehicle_service", {"vehicle", "state"})) {
    const std::array<Value, 1> key{Value::Reference{*call.row}};
    const Value cancelled = enum_value(services->table, "state", "cancelled");
    // Services in any state other than planned keep it.
    for (const Row& service : transaction.find_by_index(services->number, "vehicle", key))
      if (is_choice(services->table, service.values, "state", "planned"))
        set_row_column(transaction, *services, service.id, "state", cancelled);
  }
  return {};
}

}  // namespace tarnivel
