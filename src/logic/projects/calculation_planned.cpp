/*
 * Rebuilds the planned cost of a sales document from its sales lines. pre_calculate looks up the
 * tables, removes the old lines, then hands each sold product to a Planner, which writes either
 * one material line or, through explode, the components and operations of its bill. The Planner's
 * position counter runs on across all sales lines, so one Planner has to serve the whole document.
 * Only quantities, hours and rates are written here; the amounts follow at commit.
 */
#include "logic/projects/calculation_planned.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/projects/calculation_lines.h"
#include "logic/common/manufacturing_costing.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

constexpr i128 kOne = 10'000'000'000;  // one unit at ten decimals

struct PlanTables {
  FoundTable lines;  // calculation_line
  FoundTable sales_lines;
  FoundTable products;
  // The tables of bills of materials; all four or none.
  std::optional<FoundTable> boms, bom_lines, operations, work_centres;
};

// Null when the product is gone, so the line is still written, without a description.
Value product_name(const WriteTransaction& transaction, const FoundTable& products, std::uint64_t product) {
  auto row = transaction.get_row(products.number, product);
  return row ? cell(products.table, *row, "name") : Value();
}

struct Planner {
  WriteTransaction& transaction;
  const PlanTables& tables;
  std::uint64_t document;
  std::int64_t position = 0;

  Value kind(std::string_view choice) const { return enum_value(tables.lines.table, "kind", choice); }

  // The rate is written as a Price because commit derives an amount only for such lines. A product
  // that is gone gets a rate of 0 and so a planned amount of 0.
  void material_line(std::uint64_t product, i128 quantity) {
    append_calculation_line(transaction, tables.lines, document, position,
                            {{"kind", kind("material")},
                             {"description", product_name(transaction, tables.products, product)},
                             {"product", Value::Reference{product}},
                             {"quantity", Value::Quantity{quantity}},
                             {"rate", Value::Price{product_unit_cost(transaction, product)}}});
  }

  // The components and operations of the bill for `sold` units; 400 "invalid" "too large"
  // on `quantity` or `hours` when a scaled figure leaves the range.
  std::expected<void, ApiError> explode(std::uint64_t bom, i128 sold) {
    i128 batch = 0;
    if (auto row = transaction.get_row(tables.boms->number, bom)) batch = cell_decimal(cell(tables.boms->table, *row, "quantity"));
    // Covers a bill that is gone as well as a batch of zero or less, and keeps the divisions below
    // from dividing by zero.
    if (batch <= 0) batch = kOne;

    for (const Row& component : rows_referring_to(transaction, *tables.bom_lines, "bom", bom)) {
      auto product = reference_id(cell(tables.bom_lines->table, component, "product"));
      if (!product) continue;
      const i128 per_batch = cell_decimal(cell(tables.bom_lines->table, component, "quantity"));
      // Multiplying before dividing keeps the precision: with 4 per batch of 10 and 25 sold the
      // result is 10, and with 1 per batch of 3 and 3 sold it is exactly 1, where a rounded third
      // would fall short.
      auto quantity = or_too_large(checked_mul_div(per_batch, sold, batch), "quantity");
      if (!quantity) return std::unexpected(std::move(quantity.error()));
      // A component is always taken as material at its unit cost; a bill of its own is not opened,
      // so the explosion goes one level deep.
      material_line(*product, *quantity);
    }

    const Table& work_centres = tables.work_centres->table;
    // The `machine` column is optional. Without it each operation becomes an "hours" line.
    const bool centres_have_machines = visible_column_position(work_centres, "machine").has_value();
    for (const Row& operation : rows_referring_to(transaction, *tables.operations, "bom", bom)) {
      const Table& operations = tables.operations->table;
      auto centre_id = reference_id(cell(operations, operation, "work_centre"));
      if (!centre_id) continue;
      auto centre = transaction.get_row(tables.work_centres->number, *centre_id);
      // Unlike post_calculate, which refuses when a centre it must append is gone, planning passes
      // the operation over.
      if (!centre) continue;
      const auto* duration = cell(operations, operation, "duration").get_if<Value::Duration>();
      // The sold quantity and the batch share their ten decimals, which cancel out, so the result
      // stays in seconds: 5400 for a batch of 10 become 13,500 for 25 sold. An operation without a
      // duration still gets a line, with 0 hours.
      auto hours = count_or_too_large(checked_mul_div(duration ? duration->seconds : 0, sold, batch), "hours");
      if (!hours) return std::unexpected(std::move(hours.error()));
      const bool machine = centres_have_machines && !cell(work_centres, *centre, "machine").is_null();
      append_calculation_line(transaction, tables.lines, document, position,
                              {{"kind", kind(machine ? "machine_hours" : "hours")},
                               {"description", cell(operations, operation, "name")},
                               {"work_centre", Value::Reference{*centre_id}},
                               {"hours", Value::Duration{*hours}},
                               {"rate", cell(work_centres, *centre, "cost_per_hour")}});
    }
    return {};
  }
};

}  // namespace

std::expected<void, ApiError> pre_calculate(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto lines = transaction.table_by_name("calculation_line");
  if (!lines) return std::unexpected(make_error(404, "missing"));
  auto sales_lines = transaction.table_by_name("sales_line");
  if (!sales_lines) return std::unexpected(make_error(404, "missing"));
  auto products = transaction.table_by_name("product");
  if (!products) return std::unexpected(make_error(404, "missing"));
  PlanTables tables{std::move(*lines), std::move(*sales_lines), std::move(*products), std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt};
  auto boms = transaction.table_by_name("bom");
  auto bom_lines = transaction.table_by_name("bom_line");
  auto operations = transaction.table_by_name("operation");
  auto work_centres = transaction.table_by_name("work_centre");
  // The four are moved in together because explode dereferences them all, while the caller tests
  // only `boms` before looking for a bill.
  if (boms && bom_lines && operations && work_centres) {
    tables.boms = std::move(boms);
    tables.bom_lines = std::move(bom_lines);
    tables.operations = std::move(operations);
    tables.work_centres = std::move(work_centres);
  }
  const std::uint64_t document = *call.row;

  // This also removes lines that post_calculate filled or appended, so the actual figures are lost
  // until that action runs again.
  for (const Row& old : rows_referring_to(transaction, tables.lines, "document", document)) {
    remove_row(transaction, tables.lines.number, old.id, old.tx);
  }

  std::vector<Row> sold = rows_referring_to(transaction, tables.sales_lines, "document", document);
  // Positions are handed out in the order of this loop, so sorting by id makes the numbering the
  // same on each run.
  std::sort(sold.begin(), sold.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  Planner planner{transaction, tables, document};
  for (const Row& line : sold) {
    auto product = reference_id(cell(tables.sales_lines.table, line, "product"));
    if (!product) continue;
    const i128 quantity = cell_decimal(cell(tables.sales_lines.table, line, "quantity"));
    std::optional<std::uint64_t> bom = tables.boms ? find_bom(transaction, *product) : std::nullopt;
    if (bom) {
      if (auto exploded = planner.explode(*bom, quantity); !exploded) return exploded;
    } else {
      planner.material_line(*product, quantity);
    }
  }
  return {};
}

}  // namespace tarnivel
