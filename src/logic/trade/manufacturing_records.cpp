#include "logic/trade/manufacturing_records.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/common/state_exits.h"
#include "logic/core/accessors.h"
#include "logic/common/manufacturing_costing.h"
#include "logic/common/numbering.h"
#include "logic/common/row_filters.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

std::optional<std::int32_t> date_cell(const Table& table, const Row& row, std::string_view column) {
  if (const auto* date = cell(table, row, column).get_if<Value::Date>()) return date->day;
  return std::nullopt;
}

void number_production_orders(WriteTransaction& transaction) {
  auto orders = table_having_columns(transaction.catalogue().tables, "production_order", {"number", "product", "bom"});
  if (!orders) return;
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), orders->number, transaction)) {
    auto row = transaction.get_row(orders->number, id);
    if (!row) continue;
    number_row(transaction, *orders, id, "PR", date_cell(orders->table, *row, "planned"));
    if (!cell(orders->table, *row, "bom").is_null()) continue;
    auto product = reference_id(cell(orders->table, *row, "product"));
    if (!product) continue;
    if (auto bom = find_bom(transaction, *product)) set_row_column(transaction, *orders, id, "bom", Value::Reference{*bom});
  }
}

void number_unbuild_orders(WriteTransaction& transaction) {
  auto unbuilds = table_having_columns(transaction.catalogue().tables, "unbuild", {"number", "date"});
  if (!unbuilds) return;
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), unbuilds->number, transaction)) {
    auto row = transaction.get_row(unbuilds->number, id);
    if (!row) continue;
    number_row(transaction, *unbuilds, id, "DEM", date_cell(unbuilds->table, *row, "date"));
  }
}

// A work log moved from one work order to another, or removed, changes the time of the
// work orders of both its versions; each of them is summed again from its logs. A sum
// beyond 64 bits refuses the commit on the work order's duration.
std::optional<EngineError> keep_work_order_durations(WriteTransaction& transaction) {
  const auto& tables = transaction.catalogue().tables;
  auto logs = table_having_columns(tables, "work_log", {"work_order", "from", "to", "duration"});
  auto work_orders = find_table(tables, "work_order");
  if (!logs || !work_orders) return std::nullopt;
  std::set<std::uint64_t> noted;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != logs->number) continue;
    auto current = transaction.get_row(logs->number, touched.id);
    auto committed = transaction.read_row_at_snapshot(logs->number, touched.id);
    for (const auto* version : {&current, &committed}) {
      if (!*version) continue;
      if (auto work_order = reference_id(cell(logs->table, **version, "work_order"))) noted.insert(*work_order);
    }
    if (!current) continue;
    const auto* from = cell(logs->table, *current, "from").get_if<Value::Timestamp>();
    const auto* to = cell(logs->table, *current, "to").get_if<Value::Timestamp>();
    if (from == nullptr || to == nullptr) continue;
    // Two stored instants may lie further apart than 64 bits of microseconds hold; their
    // distance in seconds always fits.
    const i128 micros = std::max<i128>(i128{to->micros} - from->micros, 0);
    set_row_column(transaction, *logs, touched.id, "duration",
                   Value::Duration{static_cast<std::int64_t>(micros / 1'000'000)});
  }
  for (std::uint64_t work_order : noted) {
    const Value key[] = {Value::Reference{work_order}};
    std::optional<std::int64_t> seconds = 0;
    for (std::uint64_t id : ids_by_index(transaction, *logs, "work_order", key)) {
      auto log = transaction.get_row(logs->number, id);
      if (!log) continue;
      if (const auto* duration = cell(logs->table, *log, "duration").get_if<Value::Duration>())
        if (seconds) seconds = checked_count_add(*seconds, duration->seconds);
    }
    if (!seconds) return invalid_cell(*work_orders, work_order, "duration", "too large");
    set_row_column(transaction, *work_orders, work_order, "duration", Value::Duration{*seconds});
  }
  return std::nullopt;
}

// The by-products of a bill share its cost with the main product, which carries what is
// left of the whole: shares above the whole would value the main product below zero.
std::optional<EngineError> check_byproduct_shares(WriteTransaction& transaction) {
  auto byproducts = table_having_columns(transaction.catalogue().tables, "bom_byproduct", {"bom", "cost_share"});
  if (!byproducts) return std::nullopt;
  std::set<std::uint64_t> checked;
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), byproducts->number, transaction)) {
    auto row = transaction.get_row(byproducts->number, id);
    if (!row) continue;
    auto bom = reference_id(cell(byproducts->table, *row, "bom"));
    if (!bom || !checked.insert(*bom).second) continue;
    std::optional<i128> total = 0;
    for (const auto& [product, share] : byproduct_cost_shares(transaction, *bom))
      if (total) total = checked_add(*total, share);
    if (!total || *total > kOnePercentage)
      return invalid_cell(*byproducts, id, "cost_share", "the by-products' cost shares add up to more than the whole");
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, EngineError> manufacturing_derive_on_commit(WriteTransaction& transaction) {
  // A done unbuild has booked its moves; set back to draft it would be taken apart again.
  if (auto refused = refuse_client_state_exit(transaction, "unbuild", {"done"}, "done is set by process_unbuild"))
    return std::unexpected(std::move(*refused));
  if (auto refused = check_byproduct_shares(transaction)) return std::unexpected(std::move(*refused));
  number_production_orders(transaction);
  number_unbuild_orders(transaction);
  if (auto refused = keep_work_order_durations(transaction)) return std::unexpected(std::move(*refused));
  return {};
}

i128 quantity_of_row(const Table& table, Row row) { return cell_decimal(cell(table, row, "quantity")); }

i128 cost_of_row(const Table& table, Row row) { return cell_decimal(cell(table, row, "cost")); }

}  // namespace tarnivel
