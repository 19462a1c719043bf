/*
 * Derives an import's figures when a transaction commits, working from the rows it touched and
 * from no state besides the transaction. The hook at the end runs the steps: applied costs are
 * checked against client changes first, then shipments are numbered, duties computed and landed
 * costs summed. Steps write their results back as columns, so the declaration totals read the line
 * duties set just before them. A step whose tables the catalogue lacks does nothing, while a
 * refusal ends the run and is returned to the caller.
 */
#include "logic/trade/importer_shipments.h"
#include "types/decimal.h"

#include <optional>
#include <set>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/common/row_filters.h"
#include "logic/common/row_folds.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {


// Takes the date for the number from `departed`, else from `expected`. With neither set,
// `number_row` gets an empty date and the choice of year is left to it.
void number_shipments(WriteTransaction& transaction) {
  auto shipments = table_having_columns(transaction.catalogue().tables, "import_shipment", {"number"});
  if (!shipments) return;
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), shipments->number, transaction)) {
    auto row = transaction.get_row(shipments->number, id);
    // A touched id may belong to a row deleted in this transaction, which has nothing left to
    // number.
    if (!row) continue;
    std::optional<std::int32_t> date;
    if (const auto* departed = cell(shipments->table, *row, "departed").get_if<Value::Date>())
      date = departed->day;
    else if (const auto* expected = cell(shipments->table, *row, "expected").get_if<Value::Date>())
      date = expected->day;
    number_row(transaction, *shipments, id, "IMP", date);
  }
}

// The ids that the column of the touched rows of the table refers to, in the version the
// last commit left and in the current one.
std::set<std::uint64_t> referred_by_touched(const WriteTransaction& transaction, const FoundTable& table,
                                            std::string_view column) {
  // A line moved from declaration 3 to 5 yields both ids, so the one it left is recomputed too. A
  // new row has no snapshot version and a deleted one no current version; the version that exists
  // still counts.
  std::set<std::uint64_t> ids;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != table.number) continue;
    for (const auto& version : {transaction.read_row_at_snapshot(table.number, touched.id),
                                transaction.get_row(table.number, touched.id)}) {
      if (!version) continue;
      if (auto id = reference_id(cell(table.table, *version, column))) ids.insert(*id);
    }
  }
  return ids;
}

// Invalid "too large" on the line's or the declaration's `duty` when it leaves the range.
std::expected<void, EngineError> keep_customs_duty(WriteTransaction& transaction) {
  // Works in two passes: the touched lines get their own duty first, then each declaration they
  // refer or referred to is summed from its lines in the index, touched or not.
  const auto& tables = transaction.catalogue().tables;
  auto declarations = find_table(tables, "customs_declaration");
  auto lines = find_table(tables, "customs_line");
  if (!declarations || !lines) return {};
  const std::set<std::uint64_t> touched = referred_by_touched(transaction, *lines, "declaration");
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table != lines->number) continue;
    auto line = transaction.get_row(lines->number, pair.id);
    if (!line) continue;
    const auto* rate = cell(lines->table, *line, "duty_rate").get_if<Value::Percentage>();
    // Without a percentage the line keeps the duty entered on it, which still counts in the
    // declaration's sum.
    if (rate == nullptr) continue;
    const i128 value = cell_decimal(cell(lines->table, *line, "value"));
    // A value of 200.00 at 5% gives 10.00. The result is empty when it does not fit, and that
    // refuses the commit.
    const std::optional<i128> duty = checked_mul_div(value, rate->units, kOnePercentage);
    if (!duty) return std::unexpected(invalid_cell(*lines, pair.id, "duty", "too large"));
    set_row_column(transaction, *lines, pair.id, "duty", Value::Amount{*duty});
  }
  for (std::uint64_t declaration : touched) {
    const Value key[] = {Value::Reference{declaration}};
    // Turns empty at the first sum that overflows and stays so; the refusal waits until the
    // declaration is known to exist.
    std::optional<i128> duty = 0;
    bool any = false;
    for (std::uint64_t id : ids_by_index(transaction, *lines, "declaration", key)) {
      auto line = transaction.get_row(lines->number, id);
      if (!line) continue;
      any = true;
      if (duty) duty = checked_add(*duty, cell_decimal(cell(lines->table, *line, "duty")));
    }
    // A declaration without lines keeps the duty its row holds, and one deleted meanwhile is
    // passed over.
    if (!any || !transaction.get_row(declarations->number, declaration)) continue;
    if (!duty) return std::unexpected(invalid_cell(*declarations, declaration, "duty", "too large"));
    set_row_column(transaction, *declarations, declaration, "duty", Value::Amount{*duty});
  }
  return {};
}

// A shipment's landed cost out of range refuses the commit: Invalid "too large" on it.
std::expected<void, EngineError> keep_landed_cost_totals(WriteTransaction& transaction) {
  const auto& tables = transaction.catalogue().tables;
  auto shipments = find_table(tables, "import_shipment");
  auto costs = find_table(tables, "landed_cost");
  if (!shipments || !costs) return {};
  for (std::uint64_t shipment : referred_by_touched(transaction, *costs, "shipment")) {
    // Deleting a shipment along with its costs leaves its id in the set but no row to write the
    // total on.
    if (!transaction.get_row(shipments->number, shipment)) continue;
    const Value key[] = {Value::Reference{shipment}};
    const std::vector<std::uint64_t> ids = ids_by_index(transaction, *costs, "shipment", key);
    const std::optional<i128> total = sum_amount_by_ids(transaction, *costs, ids, 0);
    if (!total) return std::unexpected(invalid_cell(*shipments, shipment, "landed_cost", "too large"));
    set_row_column(transaction, *shipments, shipment, "landed_cost", Value::Amount{*total});
  }
  return {};
}

// An applied landed cost is in the value of the stock and in its entry: a client's write
// that changes what was spread, or moves it to another shipment, would leave the
// shipment's landed cost telling another sum than the one booked. Invalid on the column.
std::expected<void, EngineError> keep_applied_costs(WriteTransaction& transaction) {
  // Writes of another origin pass, so the server's own logic can still change an applied cost.
  if (transaction.context().origin != Origin::Client) return {};
  auto costs = table_having_columns(transaction.catalogue().tables, "landed_cost", {"applied"});
  if (!costs) return {};
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != costs->number) continue;
    std::optional<Row> before = transaction.read_row_at_snapshot(touched.table, touched.id);
    // The state before the transaction decides, so the write that first marks a cost applied is
    // let through together with its other changes.
    if (!before || cell(costs->table, *before, "applied") != Value(Value::Boolean{true})) continue;
    std::optional<Row> now = transaction.get_row(touched.table, touched.id);
    if (!now) continue;
    // `applied` is in the list itself, or a client could clear the mark and change the amount in a
    // later write. Columns not listed stay open to change.
    for (std::string_view column : {"shipment", "amount", "kind", "split", "purchase_line", "applied"})
      if (cell(costs->table, *now, column) != cell(costs->table, *before, column))
        return std::unexpected(invalid_cell(*costs, touched.id, column, "the cost is applied to the stock"));
  }
  return {};
}

}  // namespace

std::expected<void, EngineError> importer_derive_on_commit(WriteTransaction& transaction) {
  if (auto kept = keep_applied_costs(transaction); !kept) return kept;
  number_shipments(transaction);
  if (auto kept = keep_customs_duty(transaction); !kept) return kept;
  return keep_landed_cost_totals(transaction);
}

}  // namespace tarnivel
