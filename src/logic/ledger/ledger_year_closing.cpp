/*
 * Works out a fiscal year's result and books it away within one transaction. The year's entries
 * are found through its period rows, their lines are totalled per result account, and one closing
 * entry carries the totals over to the settings' result account. The checks on tables, the year
 * row and provisional entries, and the totalling itself, all come before the first write. After
 * that the order matters: the year is marked closed, the entry is booked and then moved to period
 * 13, and the period rows are closed last so that the row of period 13 is among them.
 */
#include "logic/ledger/ledger_year_closing.h"

#include <map>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/rounding.h"
#include "logic/ledger/journal_entries.h"
#include "logic/ledger/ledger_period_closing.h"
#include "logic/core/lookups.h"
#include "logic/core/module.h"
#include "logic/ledger/periods.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {


// The label is compared as 64 bits, so one too large for a Period matches no row instead of being
// cut to another year. A row whose `period` cell holds no Period belongs to no year.
bool in_year(const FoundTable& periods, const Row& row, std::int64_t year) {
  const auto* period = cell(periods.table, row, "period").get_if<Value::Period>();
  return period != nullptr && period->year == year;
}

}  // namespace

std::optional<std::uint64_t> first_general_journal(const RowSource& source) {
  return journal_of_type(source, "general");
}

std::expected<void, ApiError> close_year(ActionCall& call) {
  const auto missing = [] { return std::unexpected(make_error(404, "missing")); };
  if (!call.row) return missing();
  WriteTransaction& transaction = call.transaction;
  const std::vector<Table>& tables = transaction.catalogue().tables;
  std::optional<FoundTable> years = table_having_columns(tables, "fiscal_year", {"year", "end", "closed"});
  std::optional<FoundTable> periods = table_having_columns(tables, "period", {"period", "closed"});
  std::optional<FoundTable> entries = find_table(tables, "entry");
  std::optional<FoundTable> lines = find_table(tables, "ledger_line");
  std::optional<FoundTable> accounts = find_table(tables, "ledger_account");
  if (!years || !periods || !entries || !lines || !accounts) return missing();

  std::optional<Row> year_row = transaction.get_row(years->number, *call.row);
  if (!year_row) return missing();
  if (are_values_equal(cell(years->table, *year_row, "closed"), kTrue)) return std::unexpected(state_conflict("closed"));
  const auto* year = cell(years->table, *year_row, "year").get_if<Value::Integer>();
  const auto* end = cell(years->table, *year_row, "end").get_if<Value::Date>();
  if (year == nullptr || end == nullptr) return missing();
  const std::int64_t label = year->value;
  const std::int32_t last_day = end->day;
  // Its closing period could not name it: cut to fit, it would close another year.
  if (!fits_period_year(label))
    return std::unexpected(set_error_column(
        make_invalid_error("the year " + std::to_string(label) + " is beyond what a period can name"), "year"));

  // An entry counts for the year by its `period` cell, not by its date, and only where a period
  // row with that value exists. A row for period 13 that is there already is read like the others,
  // so entries booked in it count in the totals too.
  std::vector<std::uint64_t> entry_ids;
  for (const Row& period : transaction.rows_of_table(periods->number)) {
    if (!in_year(*periods, period, label)) continue;
    const Value key[] = {cell(periods->table, period, "period")};
    for (std::uint64_t id : ids_by_index(transaction, *entries, "period", key)) entry_ids.push_back(id);
  }
  if (has_provisional_entry(transaction, *entries, entry_ids)) return std::unexpected(state_conflict("provisional"));

  // The year's result per result account; an entry and its reversal cancel. Every sum
  // is checked: each entry balances, but an account's lines over many entries need not
  // stay in range.
  std::map<std::uint64_t, i128> totals;
  for (std::uint64_t entry : entry_ids) {
    const Value key[] = {Value::Reference{entry}};
    for (std::uint64_t id : ids_by_index(transaction, *lines, "entry", key)) {
      std::optional<Row> line = transaction.get_row(lines->number, id);
      if (!line) continue;
      const auto* account = cell(lines->table, *line, "account").get_if<Value::Reference>();
      if (account == nullptr) continue;
      std::optional<Row> account_row = transaction.get_row(accounts->number, account->id);
      // Only accounts of type `result` are emptied by the closing; lines on other accounts keep
      // their balance and are passed over, as are lines without an account.
      if (!account_row || !is_choice(accounts->table, account_row->values, "type", "result")) continue;
      const i128 amount = cell_decimal(cell(lines->table, *line, "amount"));
      if (auto added = add_or_too_large(totals[account->id], amount, "amount"); !added)
        return std::unexpected(std::move(added.error()));
    }
  }
  // An account with 500 booked and -500 reversed ends at 0 and needs no line. This must come
  // before the test for an empty map below, which decides whether there is anything to book.
  std::erase_if(totals, [](const auto& total) { return total.second == 0; });

  // The refusals below return after this write, so they count on the caller not committing the
  // transaction when an error comes back.
  set_row_column(transaction, *years, year_row->id, "closed", kTrue);

  if (!totals.empty()) {
    std::optional<std::uint64_t> result_account = settings_reference(transaction, "result_account");
    if (!result_account)
      return std::unexpected(
          set_error_column(make_invalid_error("the settings name no result_account"), "result_account"));
    // Checked apart from the search for the journal, so that a missing table or column gives 404
    // and a table without a general journal gives 400.
    if (!table_having_columns(tables, "journal", {"type"})) return missing();
    std::optional<std::uint64_t> journal = first_general_journal(transaction);
    if (!journal) return std::unexpected(make_invalid_error("no general journal for the closing entry"));

    // The entry balances by construction. With totals of -1000 on one account and 600 on another,
    // the lines are 1000 and -600, and the result account takes the plain sum, -400: together 0.
    std::vector<EntryLine> closing;
    i128 result = 0;
    for (const auto& [account, total] : totals) {
      auto negated = or_too_large(checked_sub(0, total), "amount");
      if (!negated) return std::unexpected(std::move(negated.error()));
      closing.push_back(EntryLine{account, *negated, Value(), std::nullopt, std::nullopt, Value()});
      if (auto added = add_or_too_large(result, total, "amount"); !added)
        return std::unexpected(std::move(added.error()));
    }
    closing.push_back(EntryLine{*result_account, result, Value(), std::nullopt, std::nullopt, Value()});
    std::optional<std::uint64_t> entry =
        book_entry(transaction, *journal, last_day, Value(), Value::AnyReference{years->number, year_row->id},
                   Value(), Value(), std::move(closing));
    if (!entry) return missing();
    // The cast loses nothing, because fits_period_year has already refused a label that a period
    // cannot hold.
    const auto closing_year = static_cast<std::int16_t>(label);
    // Set after booking, so that 13 replaces whatever period the entry was given for its date. The
    // row made for it next starts and ends on the year's last day.
    set_row_column(transaction, *entries, *entry, "period", Value::Period{closing_year, 13});
    period_row_for_month(transaction, periods->number, closing_year, 13, last_day, last_day);
  }

  // The period rows are read afresh here, after the closing entry, so that a row just made for
  // period 13 is closed along with the rest.
  for (const Row& period : transaction.rows_of_table(periods->number))
    if (in_year(*periods, period, label)) set_row_column(transaction, *periods, period.id, "closed", kTrue);
  return {};
}

}  // namespace tarnivel
