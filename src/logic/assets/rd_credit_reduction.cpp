/*
 * Spreads granted R&D reductions over the wage tax of one payroll period. It first works out how
 * much wage tax is still open and looks up the accounts and the journal, then goes through the
 * eligible applications, each taking what it can from the shared room until that is used up. Every
 * amount taken becomes a reduction row and a journal entry that refer to each other. Rows from
 * earlier runs count as used, so a repeated run takes only what is still open.
 */
#include "logic/assets/rd_credit_reduction.h"

#include <algorithm>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/common/rounding.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/ledger/journal_entries.h"
#include "logic/payroll/payroll_figures.h"
#include "logic/payroll/payroll_returns.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The entry date is the cut-off for the grant, and that day itself still counts: for a period
// ending 31 March, a grant of 31 March is served and one of 1 April is not.
bool is_served(const Table& applications, const Row& application, std::int64_t year, std::int32_t entry_date) {
  if (!is_choice(applications, application.values, "state", "granted") &&
      !is_choice(applications, application.values, "state", "corrected"))
    return false;
  const auto* application_year = cell(applications, application, "year").get_if<Value::Integer>();
  if (application_year == nullptr || application_year->value != year) return false;
  if (!is_choice(applications, application.values, "applicant", "employer")) return false;
  const auto* granted_on = cell(applications, application, "granted_on").get_if<Value::Date>();
  return granted_on == nullptr || granted_on->day <= entry_date;
}

}  // namespace

std::expected<void, ApiError> apply_rd_reduction(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto period_argument = read_argument(call.arguments, "period", {Kind::Period, {}});
  if (!period_argument) return std::unexpected(std::move(period_argument.error()));
  const auto* period = period_argument->get_if<Value::Period>();
  if (period == nullptr) return std::unexpected(set_error_column(make_error(400, "required"), "period"));
  const std::vector<Table>& catalogue = transaction.catalogue().tables;
  auto applications = table_having_columns(catalogue, "rd_application", {"year", "state", "reduction"});
  if (!applications) return std::unexpected(make_error(404, "missing"));
  auto reductions = table_having_columns(catalogue, "rd_reduction", {"application", "period", "amount"});
  if (!reductions) return std::unexpected(make_error(404, "missing"));

  const std::optional<PeriodWageTax> wage_tax = payslip_line_total_of_period(transaction, *period_argument);
  if (!wage_tax)
    return std::unexpected(set_error_column(make_invalid_error("no payroll period of this period"), "period"));
  // This sum runs over the reductions of the period for all applications together, whereas
  // `applied` further down is one application's sum over all periods.
  i128 reduced = 0;
  for (const Row& row : transaction.rows_of_table(reductions->number))
    if (cell(reductions->table, row, "period") == *period_argument)
      if (auto added = add_or_too_large(reduced, cell_decimal(cell(reductions->table, row, "amount")), "amount"); !added)
        return std::unexpected(std::move(added.error()));
  // A wage tax without a total is refused here as too large, which is why the later reads of the
  // total need no test.
  auto left = or_too_large(wage_tax->total ? checked_sub(*wage_tax->total, reduced) : std::nullopt, "amount");
  if (!left) return std::unexpected(std::move(left.error()));
  // Earlier reductions can exceed the period's wage tax; the room is then zero and no rows are
  // added.
  i128 room = std::max<i128>(*left, 0);
  const std::int32_t entry_date = payroll_period_end(transaction, wage_tax->period).value_or(call.today);

  std::vector<Row> served;
  for (Row& application : transaction.rows_of_table(applications->number))
    if (is_served(applications->table, application, period->year, entry_date)) served.push_back(std::move(application));

  // The accounts and the journal are looked up before the loop, so a missing one is refused before
  // the first row is added, even when no application is eligible.
  auto reduction_account = settings_reference(transaction, "rd_reduction_account");
  if (!reduction_account)
    return std::unexpected(set_error_column(make_error(400, "required"), "rd_reduction_account"));
  auto wage_tax_account = payroll_wage_tax_account(transaction);
  if (!wage_tax_account)
    return std::unexpected(set_error_column(make_error(400, "required"), "wage_tax_payable_account"));
  auto journal = payroll_journal(transaction);
  if (!journal) return std::unexpected(make_invalid_error("no journal for the payroll"));

  // Earlier applications are filled first. With a room of 6000.00 and open parts of 5000.00 and
  // 3000.00, the first takes 5000.00 and the second 1000.00, keeping 2000.00 for another period.
  for (const Row& application : served) {
    i128 applied = 0;
    for (const Row& row : transaction.rows_of_table(reductions->number))
      if (reference_id(cell(reductions->table, row, "application")) == application.id)
        if (auto added = add_or_too_large(applied, cell_decimal(cell(reductions->table, row, "amount")), "amount");
            !added)
          return std::unexpected(std::move(added.error()));
    auto open = or_too_large(checked_sub(cell_decimal(cell(applications->table, application, "reduction")), applied),
                             "reduction");
    if (!open) return std::unexpected(std::move(open.error()));
    const i128 amount = std::min(*open, room);
    // This skips an application that is used up and, once the room is gone, the rest. A reduction
    // lowered below what was already applied gives a negative open part, which is not booked back.
    if (amount <= 0) continue;
    room -= amount;
    // The reduction row comes first because the journal entry needs its id as source; the entry's
    // id is put on the row afterwards. The row's `wage_tax` is the whole tax of the period, not
    // the room that was left.
    const std::uint64_t reduction =
        add_row(transaction, reductions->number,
                make_row(reductions->table, {{"application", Value::Reference{application.id}},
                                             {"period", clone_value(*period_argument)},
                                             {"wage_tax", Value::Amount{*wage_tax->total}},
                                             {"amount", Value::Amount{amount}}}));
    std::vector<EntryLine> lines;
    // The two lines carry opposite signs and add up to zero, so the entry balances.
    lines.push_back(entry_line(*wage_tax_account, amount));
    lines.push_back(entry_line(*reduction_account, -amount));
    auto entry = book_entry(transaction, *journal, entry_date, Value::Text{"WBSO"},
                            Value::AnyReference{reductions->number, reduction}, Value(),
                            clone_value(cell(applications->table, application, "number")), std::move(lines));
    if (!entry) return std::unexpected(make_error(404, "missing"));
    set_row_column(transaction, *reductions, reduction, "entry", Value::Reference{*entry});
  }
  // This comes last so that the new rows exist when the returns are compiled, and it runs even
  // when no application took anything.
  return refresh_period_returns(transaction, wage_tax->period);
}

}  // namespace tarnivel
