/*
 * Derives a payroll period's wage tax return and its pension returns from the counted payslips and
 * stores them in the caller's transaction. The wage tax amount is computed first, then its return
 * is updated or added, and after that one return per pension fund. Running it again recomputes the
 * amounts from scratch, so it can follow every change in the payslips. Returns that have left the
 * state "created" keep their amounts.
 */
#include "logic/payroll/payroll_returns.h"

#include <map>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/rounding.h"
#include "logic/payroll/payroll_figures.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The period's R&D reductions; 400 "invalid" "too large" on `amount` out of range.
std::expected<i128, ApiError> rd_reductions(const WriteTransaction& transaction, const Value& period) {
  // Without this table or its columns there is nothing to deduct, so the reduction is zero and not
  // an error.
  auto reductions = table_having_columns(transaction.catalogue().tables, "rd_reduction", {"period", "amount"});
  if (!reductions) return 0;
  i128 total = 0;
  for (const Row& row : transaction.rows_of_table(reductions->number)) {
    // Reductions are matched on the period value itself, not on the id of a period row, which is
    // why the caller passes the cell. Several rows for one period add up.
    if (are_values_equal(cell(reductions->table, row, "period"), period))
      if (auto added = add_or_too_large(total, cell_decimal(cell(reductions->table, row, "amount")), "amount"); !added)
        return std::unexpected(std::move(added.error()));
  }
  return total;
}

std::expected<void, ApiError> update_wage_tax_return(WriteTransaction& transaction, const PayrollTables& tables,
                                                     const Row& period, i128 total) {
  auto returns = table_having_columns(transaction.catalogue().tables, "wage_tax_return",
                                      {"period", "state", "amount", "deadline"});
  if (!returns) return {};
  std::optional<std::uint64_t> created;
  // Stays true when the period has no return at all, which lets the first one be added.
  bool only_cancelled_or_created = true;
  for (const Row& row : transaction.rows_of_table(returns->number)) {
    if (reference_id(cell(returns->table, row, "period")) != period.id) continue;
    const bool is_created = is_choice(returns->table, row.values, "state", "created");
    if (is_created && !created) created = row.id;
    if (!is_created && !is_choice(returns->table, row.values, "state", "cancelled")) only_cancelled_or_created = false;
  }
  // A created return takes the new amount, even if returns in other states exist beside it. With
  // none, or only cancelled ones, a new return is added. Otherwise the period already has a return
  // that has moved on, and nothing changes.
  if (created) {
    set_row_column(transaction, *returns, *created, "amount", Value::Amount{total});
    return {};
  }
  if (!only_cancelled_or_created) return {};
  // The end date is needed only for the deadline of a new return, so an update of an existing one
  // passes without it.
  const auto* end = cell(tables.period.table, period, "end").get_if<Value::Date>();
  if (end == nullptr) return std::unexpected(missing());
  add_row(transaction, returns->number,
          make_row(returns->table, {{"period", Value::Reference{period.id}},
                                    {"state", enum_value(returns->table, "state", "created")},
                                    {"amount", Value::Amount{total}},
                                    {"deadline", Value::Date{wage_tax_return_deadline(end->day)}}}));
  return {};
}

// 400 "invalid" "too large" on `amount` when a fund's sum leaves the range.
std::expected<void, ApiError> update_pension_returns(WriteTransaction& transaction, const PayrollTables& tables,
                                                     const ShippedComponents& shipped, std::uint64_t period,
                                                     const std::vector<RunPayslip>& payslips) {
  auto returns = table_having_columns(transaction.catalogue().tables, "pension_return",
                                      {"period", "fund", "amount", "state"});
  // The fund is stored on the employee's relation row, so both tables are needed; without either,
  // pension returns are left out silently.
  auto relations = transaction.table_by_name("relation");
  if (!returns || !relations) return {};
  std::map<std::uint64_t, i128> funds;
  for (const RunPayslip& counted : payslips) {
    auto employee = reference_id(cell(tables.payslip.table, counted.payslip, "employee"));
    auto relation = employee ? transaction.get_row(relations->number, *employee) : std::nullopt;
    auto fund = relation ? reference_id(cell(relations->table, *relation, "pension_fund")) : std::nullopt;
    // An employee without a pension fund, or whose relation row is not found, adds to no return.
    if (!fund) continue;
    // The entry is made before any amount is added, so a fund whose employees paid nothing still
    // gets a return, of zero.
    i128& total = funds[*fund];
    // The fund receives both parts: 20000 from the employer and 10000 from the employee make 30000
    // on the return.
    for (auto component : {shipped.pension, shipped.pension_employee}) {
      const std::optional<i128> paid = payslip_component_amount(transaction, tables, counted.payslip.id, component);
      if (auto added = add_or_too_large(total, paid, "amount"); !added) return std::unexpected(std::move(added.error()));
    }
  }
  for (const auto& [fund, total] : funds) {
    // The index is searched on period and fund together, so each fund's return is found and
    // updated separately.
    const Value key[] = {Value::Reference{period}, Value::Reference{fund}};
    std::vector<Row> existing = transaction.find_by_index(returns->number, "period", key);
    if (existing.empty()) {
      add_row(transaction, returns->number,
              make_row(returns->table, {{"period", Value::Reference{period}},
                                        {"fund", Value::Reference{fund}},
                                        {"state", enum_value(returns->table, "state", "created")},
                                        {"amount", Value::Amount{total}}}));
    } else if (is_choice(returns->table, existing.front().values, "state", "created")) {
      set_row_column(transaction, *returns, existing.front().id, "amount", Value::Amount{total});
    }
  }
  return {};
}

// Filters all counted payslips by the id of their period row; a period without any gives an empty
// list, and so no pension returns and a wage tax sum of zero before reductions.
std::vector<RunPayslip> payslips_of_period(const WriteTransaction& transaction, const PayrollTables& tables,
                                           std::uint64_t period) {
  std::vector<RunPayslip> payslips;
  for (RunPayslip& counted : counted_runs_with_payslips(transaction, tables)) {
    if (counted.period.id == period) payslips.push_back(std::move(counted));
  }
  return payslips;
}

}  // namespace

std::expected<i128, ApiError> period_return_amount(const WriteTransaction& transaction, const PayrollTables& tables,
                                                   const Row& period) {
  const ShippedComponents shipped = shipped_payroll_components(transaction);
  i128 total = 0;
  for (const RunPayslip& counted : payslips_of_period(transaction, tables, period.id)) {
    // Only what is owed along with the wage tax is summed; pension goes into its own returns. For
    // example 50000 wage tax, 5000 withheld Zvw and 30000 employer premiums make 85000.
    for (auto component : {shipped.wage_tax, shipped.zvw_employee, shipped.awf, shipped.aof, shipped.wko, shipped.whk,
                           shipped.zvw_employer}) {
      const std::optional<i128> amount = payslip_component_amount(transaction, tables, counted.payslip.id, component);
      if (auto added = add_or_too_large(total, amount, "amount"); !added) return std::unexpected(std::move(added.error()));
    }
  }
  auto reduced = rd_reductions(transaction, cell(tables.period.table, period, "period"));
  if (!reduced) return std::unexpected(std::move(reduced.error()));
  // The reductions come off the whole sum: 85000 less 10000 gives 75000. There is no floor at
  // zero, so larger reductions give a negative amount.
  return or_too_large(checked_sub(total, *reduced), "amount");
}

// The last day of the month after the one the period ends in. An end on 15 June moves to 15 July
// and then to 31 July, so the day within the month has no influence.
std::int32_t wage_tax_return_deadline(std::int32_t end) {
  const CivilDate next = civil_from_day(add_to_date(end, 1, TimeUnit::Month));
  return day_from_civil(next.year, next.month, days_in_month(next.year, next.month));
}

std::expected<void, ApiError> compile_period_returns(WriteTransaction& transaction, const PayrollTables& tables,
                                                     std::uint64_t period_id) {
  const ShippedComponents shipped = shipped_payroll_components(transaction);
  // The period row is fetched before anything is written, so an unknown id leaves the transaction
  // unchanged.
  auto period = transaction.get_row(tables.period.number, period_id);
  if (!period) return std::unexpected(missing());

  // Computing the amount ahead of the writes means a sum out of range changes no return. An error
  // from the pension step, however, comes after the wage tax return was written to the
  // transaction.
  auto amount = period_return_amount(transaction, tables, *period);
  if (!amount) return std::unexpected(std::move(amount.error()));
  if (auto done = update_wage_tax_return(transaction, tables, *period, *amount); !done) return done;
  return update_pension_returns(transaction, tables, shipped, period_id,
                                payslips_of_period(transaction, tables, period_id));
}

// Entry point for callers that hold only a period id: it looks up the payroll tables and reports
// "missing" when they are not there.
std::expected<void, ApiError> refresh_period_returns(WriteTransaction& transaction, std::uint64_t period) {
  auto tables = payroll_tables(transaction);
  if (!tables) return std::unexpected(missing());
  return compile_period_returns(transaction, *tables, period);
}

}  // namespace tarnivel
