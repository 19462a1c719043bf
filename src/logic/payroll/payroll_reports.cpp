/*
 * Builds the payroll report tables from stored payslips, reading through the call's transaction
 * and changing nothing. Each report first finds the payroll tables, then reads its arguments, then
 * declares its columns and fills rows whose cells must stand in the same order as those columns.
 * The two yearly reports walk the counted payslips and filter them by pay year, while the two run
 * reports start from a run id. The first failure is returned instead of a partial report.
 */
#include "logic/payroll/payroll_reports.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/rounding.h"
#include "logic/payroll/payroll_figures.h"
#include "logic/payroll/payroll_posting.h"
#include "logic/core/run_report.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

ColumnType amount_type() { return ColumnType{Kind::Amount, {}}; }

// Wraps the stored figure in a fresh Amount, so the report cell is an amount whatever the payslip
// cell holds.
Value amount_or_zero(const Table& table, const Row& row, std::string_view column) {
  return Value::Amount{cell_decimal(cell(table, row, column))};
}

// The reader's result has two layers: the outer one fails on an unreadable argument, the inner one
// is empty when the argument was not given. Only the second becomes "required".
std::expected<std::uint64_t, ApiError> required_id(const ReportCall& call, std::string_view name) {
  auto id = read_id_argument(call.arguments, name);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::unexpected(build_required_error(name));
  return **id;
}

std::expected<std::int64_t, ApiError> year_argument(const ReportCall& call) {
  auto year = read_argument(call.arguments, "year", ColumnType{Kind::Integer, {}});
  if (!year) return std::unexpected(std::move(year.error()));
  // An argument that was not given holds no Integer and falls through to the year of the call's
  // own day.
  if (const auto* given = year->get_if<Value::Integer>()) return given->value;
  return civil_from_day(call.today).year;
}

// Called before any argument is read in the four reports, which keeps "missing" ahead of argument
// errors.
std::expected<PayrollTables, ApiError> tables_of(const ReportCall& call) {
  auto tables = payroll_tables(call.transaction);
  if (!tables) return std::unexpected(make_error(404, "missing"));
  return std::move(*tables);
}

}  // namespace

std::expected<ReportResult, ApiError> wage_statement(const ReportCall& call) {
  auto tables = tables_of(call);
  if (!tables) return std::unexpected(std::move(tables.error()));
  auto employee = required_id(call, "employee");
  if (!employee) return std::unexpected(std::move(employee.error()));
  auto year = year_argument(call);
  if (!year) return std::unexpected(std::move(year.error()));

  ReportResult result;
  // The row built below starts with the period and then follows the column list of the inner loop,
  // so a new column has to be added in both places at the same position.
  result.columns = {
      report_column("period", ColumnType{Kind::Period, {}}, "tables.payroll_period.period"),
      report_column("taxable_wage", amount_type(), "tables.payslip.taxable_wage"),
      report_column("special_wage", amount_type(), "tables.payslip.special_wage"),
      report_column("insured_wage", amount_type(), "tables.payslip.insured_wage"),
      report_column("wage_tax", amount_type(), "tables.payslip.wage_tax"),
      report_column("labour_credit", amount_type(), "tables.payslip.labour_credit"),
      report_column("gross", amount_type(), "tables.payslip.gross"),
      report_column("net", amount_type(), "tables.payslip.net"),
  };
  const Table& payslips = tables->payslip.table;
  for (const RunPayslip& counted : counted_runs_with_payslips(call.transaction, *tables)) {
    const auto* whose = cell(payslips, counted.payslip, "employee").get_if<Value::Reference>();
    // A payslip without an employee is passed over. The year follows the pay date, so a December
    // 2024 period paid in January 2025 belongs to the 2025 statement.
    if (whose == nullptr || whose->id != *employee || pay_year(*tables, counted.period) != *year) continue;
    std::vector<Value> row{cell(tables->period.table, counted.period, "period")};
    for (std::string_view column :
         {"taxable_wage", "special_wage", "insured_wage", "wage_tax", "labour_credit", "gross", "net"})
      row.push_back(amount_or_zero(payslips, counted.payslip, column));
    result.rows.push_back(std::move(row));
  }
  // Rows arrive in the order of the counted runs, so they are put in period order only once all
  // are gathered.
  sort_rows_by_period(result.rows);
  return result;
}

// Computes the entry anew through post_payroll_run rather than reading a stored journal, so a
// missing account shows up here as the same error. A run without payslips, or an id that matches
// no run, gives only the totals row with 0 and 0.
std::expected<ReportResult, ApiError> journal_check(const ReportCall& call) {
  auto tables = tables_of(call);
  if (!tables) return std::unexpected(std::move(tables.error()));
  auto run = required_id(call, "run");
  if (!run) return std::unexpected(std::move(run.error()));
  auto posting = post_payroll_run(call.transaction, *tables, *run);
  if (!posting) return std::unexpected(std::move(posting.error()));

  ReportResult result;
  result.columns = {
      report_column("account", ColumnType::reference("ledger_account"), "tables.ledger_line.account"),
      report_column("debit", amount_type(), std::nullopt),
      report_column("credit", amount_type(), std::nullopt),
  };
  // Every sum is checked: 400 "invalid" "too large" on the column that shows it.
  i128 debit = 0, credit = 0;
  // The map is ordered by account id and holds no zero amounts, so the else branch sees only
  // negative ones.
  for (const auto& [account, amount] : *posting) {
    if (amount > 0) {
      if (auto added = add_or_too_large(debit, amount, "debit"); !added) return std::unexpected(std::move(added.error()));
      result.rows.push_back({Value::Reference{account}, Value::Amount{amount}, Value()});
    } else {
      // A credit is shown as a positive figure: a sum of -50000 becomes 50000 in the credit
      // column, with debit left empty.
      auto credited = or_too_large(checked_sub(0, amount), "credit");
      if (!credited) return std::unexpected(std::move(credited.error()));
      if (auto added = add_or_too_large(credit, *credited, "credit"); !added)
        return std::unexpected(std::move(added.error()));
      result.rows.push_back({Value::Reference{account}, Value(), Value::Amount{*credited}});
    }
  }
  // The totals row is the one without an account. Its two figures are equal when the entry
  // balances, which is what the report lets the reader check.
  result.rows.push_back({Value(), Value::Amount{debit}, Value::Amount{credit}});
  return result;
}

std::expected<ReportResult, ApiError> run_overview(const ReportCall& call) {
  auto tables = tables_of(call);
  if (!tables) return std::unexpected(std::move(tables.error()));
  auto run = required_id(call, "run");
  if (!run) return std::unexpected(std::move(run.error()));

  // The two arrays are matched by index: the label at a position belongs to the amount column at
  // that position. Add, remove or reorder entries in both together.
  static constexpr std::string_view kAmounts[] = {"gross", "taxable_wage", "wage_tax", "employee_premiums",
                                                  "net", "employer_cost", "holiday_pay_reserved"};
  static constexpr std::string_view kLabels[] = {
      "tables.payslip.gross", "tables.payslip.taxable_wage", "tables.payslip.wage_tax",
      "tables.payslip.employee_premiums", "tables.payslip.net", "tables.payslip.employer_cost",
      "tables.payslip.holiday_pay_reserved"};
  ReportResult result;
  result.columns.push_back(report_column("employee", ColumnType::reference("relation"), "tables.payslip.employee"));
  for (std::size_t i = 0; i < std::size(kAmounts); ++i)
    result.columns.push_back(report_column(kAmounts[i], amount_type(), kLabels[i]));

  const Table& payslips = tables->payslip.table;
  const Value key[] = {Value::Reference{*run}};
  // The lookup goes by run id alone, so an id without payslips gives an empty table rather than an
  // error.
  for (const Row& payslip : call.transaction.find_by_index(tables->payslip.number, "run", key)) {
    std::vector<Value> row{cell(payslips, payslip, "employee")};
    for (std::string_view column : kAmounts) row.push_back(amount_or_zero(payslips, payslip, column));
    result.rows.push_back(std::move(row));
  }
  return result;
}

std::expected<ReportResult, ApiError> wage_cost_per_period(const ReportCall& call) {
  auto tables = tables_of(call);
  if (!tables) return std::unexpected(std::move(tables.error()));
  auto year = year_argument(call);
  if (!year) return std::unexpected(std::move(year.error()));

  // Keeps the period's own cell value next to the sums, since the map key is only its text form.
  struct PeriodTotals {
    Value period;
    i128 gross = 0, employer_cost = 0, holiday_pay_reserved = 0;
  };
  // Keyed by text, so payslips of several runs in the same period add up in one row, and the rows
  // come out in the text order of the keys.
  std::map<std::string, PeriodTotals> periods;
  const Table& payslips = tables->payslip.table;
  for (const RunPayslip& counted : counted_runs_with_payslips(call.transaction, *tables)) {
    if (pay_year(*tables, counted.period) != *year) continue;
    const Value& period = cell(tables->period.table, counted.period, "period");
    // try_emplace leaves an existing entry alone; the period cell is stored only when the entry is
    // new.
    auto [entry, made] = periods.try_emplace(period_text(period));
    if (made) entry->second.period = period;
    // Every sum is checked: 400 "invalid" "too large" on the column that shows it.
    PeriodTotals& totals = entry->second;
    // Each sum is paired with the payslip column that feeds it, and that same name is reported
    // when the sum gets too large.
    for (const auto& [total, column] : {std::pair<i128*, std::string_view>{&totals.gross, "gross"},
                                        {&totals.employer_cost, "employer_cost"},
                                        {&totals.holiday_pay_reserved, "holiday_pay_reserved"}})
      if (auto added = add_or_too_large(*total, cell_decimal(cell(payslips, counted.payslip, column)), column); !added)
        return std::unexpected(std::move(added.error()));
  }

  ReportResult result;
  result.columns = {
      report_column("period", ColumnType{Kind::Period, {}}, "tables.payroll_period.period"),
      report_column("gross", amount_type(), "tables.payslip.gross"),
      report_column("employer_cost", amount_type(), "tables.payslip.employer_cost"),
      report_column("holiday_pay_reserved", amount_type(), "tables.payslip.holiday_pay_reserved"),
      report_column("total", amount_type(), std::nullopt),
  };
  for (auto& [text, totals] : periods) {
    const std::array<i128, 3> parts{totals.gross, totals.employer_cost, totals.holiday_pay_reserved};
    // Three sums that each fit can still leave the range together, so the total is checked again.
    // For example 300000 gross, 60000 employer cost and 24000 reserved give 384000.
    auto total = or_too_large(checked_sum(parts), "total");
    if (!total) return std::unexpected(std::move(total.error()));
    // The period value is moved out, so the map must not be read for it afterwards.
    result.rows.push_back({std::move(totals.period), Value::Amount{totals.gross}, Value::Amount{totals.employer_cost},
                           Value::Amount{totals.holiday_pay_reserved}, Value::Amount{*total}});
  }
  return result;
}

}  // namespace tarnivel
