/*
 * Calculates a payroll run inside the caller's transaction. calculate_run loads the run and its
 * period, settles the dates and the tax tables, and only then lets remove_earlier_payslips clear
 * the previous result. It next picks one contract per employee, has compute_payslip make each
 * payslip, and adds the stored payslips up into the run's totals.
 */
#include "logic/payroll/payroll_run.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/common/rounding.h"
#include "logic/payroll/payroll_payslip.h"
#include "logic/payroll/payroll_tables.h"
#include "logic/payroll/wage_tax_tables.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The day in a Date column; a 400 "required" on the column otherwise.
std::expected<std::int32_t, ApiError> required_date(const Table& table, const Row& row, std::string_view column) {
  const auto* date = cell(table, row, column).get_if<Value::Date>();
  if (date == nullptr) return std::unexpected(build_required_error(column));
  return date->day;
}

// Finds the run's payslips and their lines through the indexes "run" and "payslip". The lines go
// before their payslip, so no line is left pointing at a removed one.
void remove_earlier_payslips(WriteTransaction& transaction, const PayrollTables& tables, std::uint64_t run) {
  const Value run_key[] = {Value::Reference{run}};
  for (const Row& payslip : transaction.find_by_index(tables.payslip.number, "run", run_key)) {
    const Value payslip_key[] = {Value::Reference{payslip.id}};
    for (const Row& line : transaction.find_by_index(tables.line.number, "payslip", payslip_key))
      remove_row(transaction, tables.line.number, line.id, line.tx);
    remove_row(transaction, tables.payslip.number, payslip.id, payslip.tx);
  }
}

}  // namespace

std::expected<void, ApiError> calculate_run(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto tables = payroll_tables(transaction);
  if (!tables) return std::unexpected(missing());
  auto run = transaction.get_row(tables->run.number, *call.row);
  if (!run) return std::unexpected(missing());
  const auto* period_reference = cell(tables->run.table, *run, "period").get_if<Value::Reference>();
  if (period_reference == nullptr) return std::unexpected(missing());
  auto period = transaction.get_row(tables->period.number, period_reference->id);
  if (!period) return std::unexpected(missing());

  PayslipPeriod dates;
  // Pairs each period column with the field it fills. The order decides the refusal: with both
  // start and pay_date empty, the error names start.
  const std::pair<std::string_view, std::int32_t*> wanted[] = {
      {"start", &dates.start}, {"end", &dates.end}, {"pay_date", &dates.pay_date}};
  for (auto [column, day] : wanted) {
    auto held = required_date(tables->period.table, *period, column);
    if (!held) return std::unexpected(std::move(held.error()));
    *day = *held;
  }
  // The pay date decides, not the period: December 2024 paid on 2 January 2025 is taxed by the
  // tables of 2025.
  const std::int32_t year = civil_from_day(dates.pay_date).year;
  const WageTaxTables* tax_tables = wage_tax_tables_of_year(year);
  if (tax_tables == nullptr) {
    return std::unexpected(
        set_error_column(make_invalid_error_from("no loonheffingen shipped for " + std::to_string(year)), "period"));
  }

  // The checks above refuse with the earlier payslips still in place. An error from here on
  // returns with the removals already made in the transaction.
  remove_earlier_payslips(transaction, *tables, run->id);

  auto contracts = table_having_columns(transaction.catalogue().tables, "contract", {"relation", "valid", "salary"});
  if (!contracts) return std::unexpected(missing());
  // The contract per employee: the latest first day wins, the higher id among equals.
  std::map<std::uint64_t, Row> chosen;
  for (Row& contract : transaction.rows_of_table(contracts->number)) {
    const auto* validity = cell(contracts->table, contract, "valid").get_if<Value::Validity>();
    if (validity == nullptr) continue;
    // Overlap of contract and period, both ends inclusive; a contract without an end runs to the
    // period's end. For January, a contract from 15 January gives 15 to 31 January and stays; one
    // from 1 February gives first 1 February, last 31 January, and is skipped.
    const std::int32_t first = std::max(dates.start, validity->from);
    const std::int32_t last = validity->to ? std::min(dates.end, *validity->to) : dates.end;
    if (first > last) continue;
    const auto* employee = cell(contracts->table, contract, "relation").get_if<Value::Reference>();
    if (employee == nullptr) continue;
    auto kept = chosen.find(employee->id);
    if (kept == chosen.end()) {
      chosen.emplace(employee->id, std::move(contract));
      continue;
    }
    // Compares the contracts' own first days, not those clipped to the period: of two contracts
    // from 2020 and 2022, both clipped to 1 January, the one from 2022 must win. On equal days the
    // row met later replaces the kept one, so the tie rule rests on the rows coming in id order.
    const auto* kept_validity = cell(contracts->table, kept->second, "valid").get_if<Value::Validity>();
    if (kept_validity && kept_validity->from <= validity->from) kept->second = std::move(contract);
  }

  // A run without a kind is calculated as "regular".
  const std::string kind(enum_choice_of(tables->run.table, run->values, "kind").value_or("regular"));
  std::int64_t count = 0;
  i128 gross = 0, net = 0, wage_tax = 0, employer_cost = 0;
  // The map is ordered by key, so payslips are made in ascending employee id. Without a chosen
  // contract the loop is skipped and the run gets 0 employees and zero totals.
  for (const auto& [employee, contract] : chosen) {
    auto payslip = compute_payslip(transaction, *tables, *tax_tables, run->id, employee, *contracts, contract, dates, kind);
    if (!payslip) return std::unexpected(std::move(payslip.error()));
    // compute_payslip answers with the payslip's row id; the totals are taken from the row as
    // stored, so that they agree with what the payslip shows.
    auto stored = transaction.get_row(tables->payslip.number, *payslip);
    if (!stored) return std::unexpected(missing());
    const Table& payslips = tables->payslip.table;
    // The run's totals are checked: 400 "invalid" "too large" on the total concerned.
    for (const auto& [total, column, shown] :
         {std::tuple<i128*, std::string_view, std::string_view>{&gross, "gross", "total_gross"},
          {&net, "net", "total_net"},
          {&wage_tax, "wage_tax", "total_wage_tax"},
          {&employer_cost, "employer_cost", "total_employer_cost"}})
      if (auto added = add_or_too_large(*total, cell_decimal(cell(payslips, *stored, column)), shown); !added)
        return std::unexpected(std::move(added.error()));
    ++count;
  }

  // Read again rather than reusing `run`, so the totals are set on the row as the transaction
  // holds it after the payslips were made.
  auto updated = transaction.get_row(tables->run.number, run->id);
  if (!updated) return std::unexpected(missing());
  const Table& runs = tables->run.table;
  set_cell(runs, updated->values, "employees", Value::Integer{count});
  set_cell(runs, updated->values, "total_gross", Value::Amount{gross});
  set_cell(runs, updated->values, "total_net", Value::Amount{net});
  set_cell(runs, updated->values, "total_wage_tax", Value::Amount{wage_tax});
  set_cell(runs, updated->values, "total_employer_cost", Value::Amount{employer_cost});
  set_cell(runs, updated->values, "calculated", now_value());
  write_row_if_changed(transaction, tables->run, run->id, std::move(updated->values));
  return {};
}

}  // namespace tarnivel
