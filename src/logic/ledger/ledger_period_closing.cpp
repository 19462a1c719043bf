/*
 * Closes and reopens the `period` row an action call names, by setting its `closed` cell in the
 * call's transaction. Both actions load the row through one helper and finish their checks before
 * their single write, so a refusal leaves the period as it was. Closing depends on the entries of
 * the period, none of which may be provisional; reopening depends on the fiscal year, which must
 * not be closed itself.
 */
#include "logic/ledger/ledger_period_closing.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/module.h"

namespace tarnivel {
namespace {


struct PeriodRow {
  FoundTable table;
  Row row;
};

// The call's period row, with its table having `period` and `closed`.
std::expected<PeriodRow, ApiError> period_of_call(const ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  std::optional<FoundTable> periods =
      table_having_columns(call.transaction.catalogue().tables, "period", {"period", "closed"});
  if (!periods) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> row = call.transaction.get_row(periods->number, *call.row);
  if (!row) return std::unexpected(make_error(404, "missing"));
  return PeriodRow{std::move(*periods), std::move(*row)};
}

}  // namespace

// Stops at the first provisional entry; an id without a row is skipped, and an empty list gives
// false.
bool has_provisional_entry(const WriteTransaction& transaction, const FoundTable& entry,
                           std::span<const std::uint64_t> ids) {
  for (std::uint64_t id : ids) {
    std::optional<Row> row = transaction.get_row(entry.number, id);
    if (row && is_choice(entry.table, row->values, "state", "provisional")) return true;
  }
  return false;
}

std::expected<void, ApiError> close_period(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  const std::vector<Table>& tables = call.transaction.catalogue().tables;
  if (!table_having_columns(tables, "period", {"period", "closed"})) return std::unexpected(make_error(404, "missing"));
  std::optional<FoundTable> entries = find_table(tables, "entry");
  if (!entries) return std::unexpected(make_error(404, "missing"));
  auto period = period_of_call(call);
  if (!period) return std::unexpected(std::move(period.error()));
  const Table& table = period->table.table;
  if (are_values_equal(cell(table, period->row, "closed"), kTrue)) return std::unexpected(state_conflict("closed"));

  // The key is the period's value, not its row id: entries carry that same value in their own
  // `period`.
  const Value key[] = {cell(table, period->row, "period")};
  std::vector<std::uint64_t> ids = ids_by_index(call.transaction, *entries, "period", key);
  // With two final entries and one provisional, closing is refused as "provisional"; a period
  // without entries closes.
  if (has_provisional_entry(call.transaction, *entries, ids)) return std::unexpected(state_conflict("provisional"));
  set_row_column(call.transaction, period->table, period->row.id, "closed", kTrue);
  return {};
}

std::expected<void, ApiError> reopen_period(ActionCall& call) {
  auto period = period_of_call(call);
  if (!period) return std::unexpected(std::move(period.error()));
  const Table& table = period->table.table;
  // A second reopening ends here, with the conflict "open".
  if (!are_values_equal(cell(table, period->row, "closed"), kTrue)) return std::unexpected(state_conflict("open"));

  std::optional<FoundTable> years = table_having_columns(call.transaction.catalogue().tables, "fiscal_year",
                                                         {"year", "closed"});
  const auto* held = cell(table, period->row, "period").get_if<Value::Period>();
  // Without a suitable `fiscal_year` table, or a period value to take the year from, no year holds
  // the reopening back.
  if (years && held) {
    const Value year = Value::Integer{held->year};
    // For a period of 2024, a row with `year` 2024 and `closed` true refuses; if 2024 is open or
    // has no row, the loop runs out and the period reopens.
    for (const Row& row : call.transaction.rows_of_table(years->number)) {
      if (are_values_equal(cell(years->table, row, "year"), year) &&
          are_values_equal(cell(years->table, row, "closed"), kTrue))
        return std::unexpected(state_conflict("closed"));
    }
  }
  set_row_column(call.transaction, period->table, period->row.id, "closed", Value::Boolean{false});
  return {};
}

}  // namespace tarnivel
