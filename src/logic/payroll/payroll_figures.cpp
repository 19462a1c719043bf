/*
 * Answers questions about payroll amounts by reading the rows anew on each call; nothing is
 * cached. The totals by year and by period share the same route: counted_runs_with_payslips
 * gathers the payslips of frozen runs, the pay year or period id selects among them, and the
 * amounts come from the payslip's columns or its lines. Sums start at 0 and turn to none once an
 * addition leaves the range. Callers must therefore keep 0, for nothing found, apart from none,
 * for a total that cannot be given.
 */
#include "logic/payroll/payroll_figures.h"

#include <algorithm>
#include <set>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

std::vector<Row> payslip_lines(const RowSource& source, const PayrollTables& tables, std::uint64_t payslip) {
  const Value key[] = {Value::Reference{payslip}};
  return source.find_by_index(tables.line.number, "payslip", key);
}

}  // namespace

std::optional<std::uint64_t> shipped_wage_component(const RowSource& source, std::string_view purpose) {
  return shipped_row_id(source, "wage_component", "payroll." + std::string(purpose));
}

// Each purpose is looked up by itself, so a component that is not shipped leaves only its own
// member empty. A caller that loops over payslips should fetch this once, ahead of the loop.
ShippedComponents shipped_payroll_components(const RowSource& source) {
  ShippedComponents found;
  found.gross_wage = shipped_wage_component(source, "gross_wage");
  found.holiday_pay = shipped_wage_component(source, "holiday_pay");
  found.pension = shipped_wage_component(source, "pension");
  found.pension_employee = shipped_wage_component(source, "pension_employee");
  found.wage_tax = shipped_wage_component(source, "wage_tax");
  found.zvw_employee = shipped_wage_component(source, "zvw_employee");
  found.awf = shipped_wage_component(source, "awf");
  found.aof = shipped_wage_component(source, "aof");
  found.wko = shipped_wage_component(source, "wko");
  found.whk = shipped_wage_component(source, "whk");
  found.zvw_employer = shipped_wage_component(source, "zvw_employer");
  found.labour_credit = shipped_wage_component(source, "labour_credit");
  found.private_use = shipped_wage_component(source, "private_use");
  return found;
}

std::optional<i128> payslip_component_amount(const RowSource& source, const PayrollTables& tables,
                                             std::uint64_t payslip, std::optional<std::uint64_t> component) {
  // This test must come before the loop. A line without a component also gives none, so comparing
  // it with an empty `component` would match and add up the lines that belong to no component.
  if (!component) return 0;
  std::optional<i128> total = 0;
  for (const Row& line : payslip_lines(source, tables, payslip)) {
    if (reference_id(cell(tables.line.table, line, "component")) != component) continue;
    // Dereferencing is valid here because the loop is left as soon as the total is none. Lines of
    // 10000 and -2500 for the same component give 7500.
    total = checked_add(*total, cell_decimal(cell(tables.line.table, line, "amount")));
    if (!total) return std::nullopt;
  }
  return total;
}

std::vector<RunPayslip> counted_runs_with_payslips(const RowSource& source, const PayrollTables& tables) {
  std::vector<RunPayslip> found;
  for (const Row& run : source.rows_of_table(tables.run.number)) {
    // Leaves out runs that are not frozen, whose payslips must not count in the totals.
    if (!is_frozen_run(tables.run.table, run.values)) continue;
    auto period_id = reference_id(cell(tables.run.table, run, "period"));
    if (!period_id) continue;
    auto period = source.get_row(tables.period.number, *period_id);
    if (!period) continue;
    const Value key[] = {Value::Reference{run.id}};
    for (Row& payslip : source.find_by_index(tables.payslip.number, "run", key))
      found.push_back(RunPayslip{run, *period, std::move(payslip)});
  }
  return found;
}

std::optional<std::int32_t> pay_year(const PayrollTables& tables, const Row& period) {
  const auto* pay_date = cell(tables.period.table, period, "pay_date").get_if<Value::Date>();
  if (pay_date == nullptr) return std::nullopt;
  return civil_from_day(pay_date->day).year;
}

std::optional<i128> taxable_wage_of_year(const RowSource& source, std::int64_t year) {
  auto tables = payroll_tables(source);
  // Without payroll tables there are no wages, so the answer is 0; none would tell the caller that
  // the sum is out of range.
  if (!tables) return 0;
  std::optional<i128> total = 0;
  for (const RunPayslip& counted : counted_runs_with_payslips(source, *tables)) {
    if (pay_year(*tables, counted.period) != year) continue;
    // The columns are added one at a time, so that each addition is checked. A payslip with 300000
    // and 50000 adds 350000.
    for (std::string_view column : {std::string_view("taxable_wage"), std::string_view("special_wage")}) {
      total = checked_add(*total, cell_decimal(cell(tables->payslip.table, counted.payslip, column)));
      if (!total) return std::nullopt;
    }
  }
  return total;
}

std::optional<i128> sum_payslip_components_of_year(const RowSource& source, std::int64_t year) {
  auto tables = payroll_tables(source);
  if (!tables) return 0;
  // The ids are collected once up front, so that the lines below can be tested without reading
  // their component rows again.
  std::set<std::uint64_t> final_levy;
  for (const Row& component : source.rows_of_table(tables->component.number)) {
    if (is_choice(tables->component.table, component.values, "taxation", "final_levy")) final_levy.insert(component.id);
  }
  std::optional<i128> total = 0;
  for (const RunPayslip& counted : counted_runs_with_payslips(source, *tables)) {
    if (pay_year(*tables, counted.period) != year) continue;
    for (const Row& line : payslip_lines(source, *tables, counted.payslip.id)) {
      auto component = reference_id(cell(tables->line.table, line, "component"));
      if (!component || !final_levy.contains(*component)) continue;
      total = checked_add(*total, cell_decimal(cell(tables->line.table, line, "amount")));
      if (!total) return std::nullopt;
    }
  }
  return total;
}

// Two kinds of none must be kept apart. The whole answer is none without payroll tables or a
// matching period; only its `total` is none when the sum leaves the range. A period that exists
// but has no counted payslips gives its id with a total of 0.
std::optional<PeriodWageTax> payslip_line_total_of_period(const RowSource& source, const Value& period) {
  auto tables = payroll_tables(source);
  if (!tables) return std::nullopt;
  std::optional<std::uint64_t> period_id;
  for (const Row& row : source.rows_of_table(tables->period.number)) {
    if (are_values_equal(cell(tables->period.table, row, "period"), period)) {
      period_id = row.id;
      break;
    }
  }
  if (!period_id) return std::nullopt;
  const std::optional<std::uint64_t> wage_tax = shipped_wage_component(source, "wage_tax");
  PeriodWageTax answer{*period_id, 0};
  for (const RunPayslip& counted : counted_runs_with_payslips(source, *tables)) {
    if (counted.period.id != *period_id) continue;
    const std::optional<i128> withheld = payslip_component_amount(source, *tables, counted.payslip.id, wage_tax);
    // Once the total is none it stays none, because it is tested before the next addition. The
    // loop goes on instead of returning, since the period's id must still be answered. Without a
    // shipped wage tax component each payslip adds 0.
    answer.total = answer.total && withheld ? checked_add(*answer.total, *withheld) : std::nullopt;
  }
  return answer;
}

std::optional<std::int32_t> payroll_period_end(const RowSource& source, std::uint64_t period) {
  auto tables = payroll_tables(source);
  if (!tables) return std::nullopt;
  auto row = source.get_row(tables->period.number, period);
  if (!row) return std::nullopt;
  const auto* end = cell(tables->period.table, *row, "end").get_if<Value::Date>();
  return end ? std::optional(end->day) : std::nullopt;
}

std::optional<std::uint64_t> payroll_wage_tax_account(const RowSource& source) {
  return reference_id(payroll_setting(source, "wage_tax_payable_account"));
}

std::optional<std::uint64_t> payroll_journal(const RowSource& source) {
  if (auto journal = reference_id(payroll_setting(source, "journal"))) return journal;
  return journal_of_type(source, "general");
}

std::string period_text(const Value& value) {
  const auto* period = value.get_if<Value::Period>();
  if (period == nullptr) return "";
  std::string text = std::to_string(period->year) + "-";
  // The padding makes the text sort in calendar order: "2026-03" comes before "2026-10", whereas
  // "2026-3" would come after it.
  if (period->number < 10) text += '0';
  return text + std::to_string(period->number);
}

void sort_rows_by_period(std::vector<std::vector<Value>>& rows) {
  // A row without cells gets the empty key, as front() may not be called on an empty vector. It
  // therefore sorts with the rows that have no Period.
  auto key = [](const std::vector<Value>& row) { return row.empty() ? std::string() : period_text(row.front()); };
  // Being stable, the sort keeps rows of the same period in the order they were handed in, so an
  // earlier ordering within a period survives.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const std::vector<Value>& a, const std::vector<Value>& b) { return key(a) < key(b); });
}

}  // namespace tarnivel
