/*
 * Runs over the rows a transaction touched and, depending on the table of each, refreshes a
 * vehicle's odometer, a contract's state or a service's cost through the same transaction. The
 * tables are looked up once at the start and shared by the helpers in FleetTables. Each helper
 * reads its row again by id and does nothing when the row is gone, which is how deleted rows pass
 * through.
 */
#include "logic/fleet/fleet_records.h"

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"

namespace tarnivel {
namespace {

// The first two tables are required for the hook to work at all; a missing optional table switches
// off only its own derivation.
struct FleetTables {
  FoundTable vehicles;                   // object with odometer
  FoundTable readings;                   // odometer_reading with vehicle, date, value
  std::optional<FoundTable> contracts;   // vehicle_contract with valid, state
  std::optional<FoundTable> services;    // vehicle_service with purchase_line, cost
};

// The rank of a reading: dated ones above undated ones, then by date, then by id.
std::tuple<bool, std::int32_t, std::uint64_t> reading_rank(const Table& readings, const Row& reading) {
  // Tuples compare from left to right, so an undated reading with id 9 gives {false, 0, 9} and
  // loses to any dated one, even with id 2.
  const auto* date = cell(readings, reading, "date").get_if<Value::Date>();
  return {date != nullptr, date ? date->day : 0, reading.id};
}

void follow_readings(WriteTransaction& transaction, const FleetTables& tables, const std::optional<Row>& reading) {
  if (!reading) return;
  const auto* vehicle = cell(tables.readings.table, *reading, "vehicle").get_if<Value::Reference>();
  if (vehicle == nullptr) return;
  const std::array<Value, 1> key{Value::Reference{vehicle->id}};
  // The latest reading is chosen from all of the vehicle's readings, not just the touched one,
  // because an edit or deletion may make an older reading the latest again.
  const std::vector<Row> readings = transaction.find_by_index(tables.readings.number, "vehicle", key);
  const Row* latest = nullptr;
  for (const Row& candidate : readings)
    if (latest == nullptr || reading_rank(tables.readings.table, *latest) < reading_rank(tables.readings.table, candidate))
      latest = &candidate;
  if (latest != nullptr)
    set_row_column(transaction, tables.vehicles, vehicle->id, "odometer",
                   clone_value(cell(tables.readings.table, *latest, "value")));
}

// Both ends of the validity count as running: for 1 March to 31 March the state is future on 28
// February, running on 31 March and expired on 1 April. The hook gets here only for touched
// contracts, so the passing of a day does not by itself bring a call.
void derive_contract_state(WriteTransaction& transaction, const FoundTable& contracts, std::uint64_t id,
                           std::int32_t today) {
  std::optional<Row> contract = transaction.get_row(contracts.number, id);
  if (!contract || is_choice(contracts.table, contract->values, "state", "ended")) return;
  const auto* valid = cell(contracts.table, *contract, "valid").get_if<Value::Validity>();
  if (valid == nullptr) return;
  std::string_view state = "running";
  if (today < valid->from)
    state = "future";
  else if (valid->to && today > *valid->to)
    state = "expired";
  set_row_column(transaction, contracts, id, "state", enum_value(contracts.table, "state", state));
}

// Only a zero cost is filled, so an amount entered by hand stays. Once a nonzero net has been
// copied, later changes to the purchase line no longer reach the service through here.
void derive_service_cost(WriteTransaction& transaction, const FoundTable& services, std::uint64_t id) {
  std::optional<Row> service = transaction.get_row(services.number, id);
  if (!service || cell_decimal(cell(services.table, *service, "cost")) != 0) return;
  const auto* line_ref = cell(services.table, *service, "purchase_line").get_if<Value::Reference>();
  if (line_ref == nullptr) return;
  auto lines = transaction.table_by_name("purchase_line");
  if (!lines) return;
  std::optional<Row> line = transaction.get_row(lines->number, line_ref->id);
  if (!line) return;
  set_row_column(transaction, services, id, "cost", Value::Amount{cell_decimal(cell(lines->table, *line, "net"))});
}

}  // namespace

std::expected<void, EngineError> fleet_derive_on_commit(WriteTransaction& transaction) {
  const std::vector<Table>& catalogue = transaction.catalogue().tables;
  auto vehicles = table_having_columns(catalogue, "object", {"odometer"});
  auto readings = table_having_columns(catalogue, "odometer_reading", {"vehicle", "date", "value"});
  if (!vehicles || !readings) return {};
  const FleetTables tables{std::move(*vehicles), std::move(*readings),
                           table_having_columns(catalogue, "vehicle_contract", {"valid", "state"}),
                           table_having_columns(catalogue, "vehicle_service", {"purchase_line", "cost"})};

  // Both are fetched on first need and then reused, so all contracts in one commit are judged by
  // the same day.
  std::optional<std::int32_t> today;
  std::optional<ReadTransaction> committed;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table == tables.readings.number) {
      if (!committed) committed.emplace(transaction.committed_view());
      // The two calls differ in the row they start from: the pending one names the present
      // vehicle, the committed one the former. A reading moved from car A to car B thus refreshes
      // both. A new reading has no committed row and a deleted one no pending row, and the empty
      // optional makes that call do nothing.
      follow_readings(transaction, tables, transaction.get_row(touched.table, touched.id));
      follow_readings(transaction, tables, committed->get_row(touched.table, touched.id));
    } else if (tables.contracts && touched.table == tables.contracts->number) {
      if (!today) today = today_of(transaction);
      derive_contract_state(transaction, *tables.contracts, touched.id, *today);
    } else if (tables.services && touched.table == tables.services->number) {
      derive_service_cost(transaction, *tables.services, touched.id);
    }
  }
  return {};
}

}  // namespace tarnivel
