/*
 * Derives the money cells of treatment plans from the rows a transaction touched, before it
 * commits. A first pass brings the touched lines up to date and gathers the plans they belong to;
 * a second pass sums each gathered plan from its stored lines. The order is needed because the
 * sums read the amounts that the first pass wrote. Numbering of the touched plans comes last.
 */
#include "logic/care/dental_plans.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

#include <set>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/rounding.h"
#include "logic/ledger/yearly_numbers.h"

namespace tarnivel {
namespace {

constexpr i128 kPriceTimesQuantity = 1'000'000'000'000'000'000;  // scale 20 to scale 2

}  // namespace

// Without lines the sum is 0, and an id whose row is gone is passed over. Each addition is checked
// before the next one reads the sum, because after an overflow there is no value left to add to.
std::optional<i128> sum_plan_line_costs(const RowReader& source, const FoundTable& lines,
                                        std::span<const std::uint64_t> ids) {
  std::optional<i128> sum = 0;
  for (std::uint64_t id : ids) {
    auto line = source.get_row(lines.number, id);
    if (!line) continue;
    sum = checked_add(*sum, cell_decimal(cell(lines.table, *line, "amount")));
    if (sum) sum = checked_add(*sum, cell_decimal(cell(lines.table, *line, "lab_cost")));
    if (!sum) return std::nullopt;
  }
  return sum;
}

std::expected<void, EngineError> dental_derive_on_commit(WriteTransaction& transaction) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto plans = table_having_columns(tables, "treatment_plan", {"estimate"});
  auto lines = table_having_columns(tables, "treatment_plan_line", {"plan", "tariff", "amount"});
  if (!plans || !lines) return {};
  const Table& line_table = lines->table;

  // A set, so that a plan with ten touched lines is summed once.
  std::set<std::uint64_t> recompute;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table == plans->number) {
      recompute.insert(touched.id);
      continue;
    }
    if (touched.table != lines->number) continue;
    std::optional<Row> line = transaction.get_row(lines->number, touched.id);
    // The current row and the one at the snapshot are both consulted: a line moved from plan 1 to
    // plan 2 changes both estimates, and a deleted line is known only from the snapshot.
    for (const std::optional<Row>& version : {line, transaction.read_row_at_snapshot(lines->number, touched.id)}) {
      if (!version) continue;
      if (auto plan = reference_id(cell(line_table, *version, "plan"))) recompute.insert(*plan);
    }
    // A deleted line has given its plan above and has no cells left to derive.
    if (!line) continue;
    std::vector<Value> values = line->values;
    // Copied only into an empty cell, so a later change of the code's tariff does not alter a line
    // that already has one.
    if (cell(line_table, values, "tariff").is_null()) {
      auto codes = transaction.table_by_name("treatment_code");
      const auto code = reference_id(cell(line_table, values, "treatment_code"));
      if (codes && code) {
        if (auto row = transaction.get_row(codes->number, *code)) {
          const Value& tariff = cell(codes->table, *row, "tariff");
          if (!tariff.is_null()) set_cell(line_table, values, "tariff", tariff);
        }
      }
    }
    const i128 tariff = cell_decimal(cell(line_table, values, "tariff"));
    const auto* quantity = cell(line_table, values, "quantity").get_if<Value::Quantity>();
    const std::optional<i128> amount =
        checked_mul_div(tariff, quantity ? quantity->units : kOneQuantity, kPriceTimesQuantity);
    if (!amount) return std::unexpected(invalid_cell(*lines, touched.id, "amount", "too large"));
    set_cell(line_table, values, "amount", Value::Amount{*amount});
    write_row_if_changed(transaction, *lines, touched.id, std::move(values));
  }

  for (std::uint64_t plan : recompute) {
    // The plan itself may have been deleted in this transaction, or be named by a line without
    // existing.
    if (!transaction.get_row(plans->number, plan)) continue;
    const Value key[] = {Value::Reference{plan}};
    const std::vector<std::uint64_t> ids = ids_by_index(transaction, *lines, "plan", key);
    const std::optional<i128> estimate = sum_plan_line_costs(transaction, *lines, ids);
    if (!estimate) return std::unexpected(invalid_cell(*plans, plan, "estimate", "too large"));
    set_row_column(transaction, *plans, plan, "estimate", Value::Amount{*estimate});
  }
  number_touched_rows(transaction, "treatment_plan", "number", "date");
  return {};
}

}  // namespace tarnivel
