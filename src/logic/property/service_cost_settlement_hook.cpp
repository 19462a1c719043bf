/*
 * Keeps the sums stored on a settlement row equal to what its lines and parties add up to, within
 * the transaction that changes them. The commit step numbers settlements and positions lines
 * first, then gathers the ids of the settlements concerned from the touched rows, and last sums
 * and writes them one by one. The lookup of the advance account stands apart from that path and
 * also serves the sending of settlements.
 */
#include "logic/property/service_cost_settlement_hook.h"

#include <set>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_yearly_numbers.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/row_folds.h"
#include "logic/common/row_positions.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// Takes a lookup result unchecked: a new line has no committed row and a deleted one no current
// row, and either then adds nothing, as does an empty `settlement`.
void add_settlement_of(const Table& table, const std::optional<Row>& row, std::set<std::uint64_t>& ids) {
  if (!row) return;
  if (std::optional<std::uint64_t> settlement = reference_id(cell(table, *row, "settlement"))) ids.insert(*settlement);
}

// None when the sum leaves the range.
std::optional<i128> settlement_column_sum(const WriteTransaction& transaction, const FoundTable& table,
                                          std::uint64_t settlement, std::string_view column) {
  // Starting at 0 makes a settlement without lines or parties sum to 0, not to none. After an
  // overflow the sum stays none, as `row && sum` skips the remaining ids.
  std::optional<i128> sum = 0;
  for (std::uint64_t id : ids_referring_to(transaction, table, "settlement", settlement)) {
    std::optional<Row> row = transaction.get_row(table.number, id);
    if (row && sum) sum = checked_add(*sum, cell_decimal(cell(table.table, *row, column)));
  }
  return sum;
}

}  // namespace

std::optional<std::uint64_t> find_advance_account(const RowSource& source) {
  if (auto account = settings_reference(source, "settlement_advance_account")) return account;
  return shipped_row_id(source, "ledger_account", "settlement.advances");
}

std::expected<void, EngineError> settlement_derive_on_commit(WriteTransaction& transaction) {
  // Numbers and positions come before the table check below, so they do not depend on the sum
  // columns being there.
  if (auto numbered = assign_yearly_numbers(transaction, "period_settlement", "AR", "start"); !numbered)
    return numbered;
  fill_row_positions(transaction, "settlement_line", "settlement");

  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto settlements = table_having_columns(tables, "period_settlement", {"total", "advances"});
  auto lines = find_table(tables, "settlement_line");
  auto parties = find_table(tables, "settlement_party");
  if (!settlements || !lines || !parties) return {};

  // A set, so a settlement of which ten lines were touched is summed once.
  std::set<std::uint64_t> concerned;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table == settlements->number) {
      concerned.insert(touched.id);
    } else if (touched.table == lines->number || touched.table == parties->number) {
      const Table& table = touched.table == lines->number ? lines->table : parties->table;
      add_settlement_of(table, transaction.get_row(touched.table, touched.id), concerned);
      // A line moved from settlement 4 to 7 gives 7 from its current row and 4 from the snapshot.
      // Without this second read, 4 would keep a total that still counts the line.
      add_settlement_of(table, transaction.read_row_at_snapshot(touched.table, touched.id), concerned);
    }
  }
  for (std::uint64_t id : concerned) {
    std::optional<Row> settlement = transaction.get_row(settlements->number, id);
    // A touched settlement may have been deleted in this same transaction; it then has no row to
    // write to.
    if (!settlement) continue;
    const std::optional<i128> total = settlement_column_sum(transaction, *lines, id, "amount");
    if (!total) return std::unexpected(invalid_cell(*settlements, id, "total", "too large"));
    const std::optional<i128> advances = settlement_column_sum(transaction, *parties, id, "advance");
    if (!advances) return std::unexpected(invalid_cell(*settlements, id, "advances", "too large"));
    // Starts from all current values, so only the two sums differ in the row written back.
    std::vector<Value> values = settlement->values;
    set_cell(settlements->table, values, "total", Value::Amount{*total});
    set_cell(settlements->table, values, "advances", Value::Amount{*advances});
    write_row_if_changed(transaction, *settlements, id, std::move(values));
  }
  return {};
}

}  // namespace tarnivel
