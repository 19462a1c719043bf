#include "logic/payroll/payroll_returns.h"

#include <map>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/payroll/payroll_figures.h"
#include "types/time.h"

namespace tarnivel {
namespace {

i128 rd_reductions(const WriteTransaction& transaction, const Value& period) {
  auto reductions = table_having_columns(transaction.catalogue().tables, "rd_reduction", {"period", "amount"});
  if (!reductions) return 0;
  i128 total = 0;
  for (const Row& row : transaction.rows_of_table(reductions->number)) {
    if (are_values_equal(cell(reductions->table, row, "period"), period))
      total += cell_decimal(cell(reductions->table, row, "amount"));
  }
  return total;
}

std::expected<void, ApiError> update_wage_tax_return(WriteTransaction& transaction, const PayrollTables& tables,
                                                     const Row& period, i128 total) {
  auto returns = table_having_columns(transaction.catalogue().tables, "wage_tax_return",
                                      {"period", "state", "amount", "deadline"});
  if (!returns) return {};
  std::optional<std::uint64_t> created;
  bool only_cancelled_or_created = true;
  for (const Row& row : transaction.rows_of_table(returns->number)) {
    if (reference_id(cell(returns->table, row, "period")) != period.id) continue;
    const bool is_created = is_choice(returns->table, row.values, "state", "created");
    if (is_created && !created) created = row.id;
    if (!is_created && !is_choice(returns->table, row.values, "state", "cancelled")) only_cancelled_or_created = false;
  }
  if (created) {
    set_row_column(transaction, *returns, *created, "amount", Value::Amount{total});
    return {};
  }
  if (!only_cancelled_or_created) return {};
  const auto* end = cell(tables.period.table, period, "end").get_if<Value::Date>();
  if (end == nullptr) return std::unexpected(missing());
  add_row(transaction, returns->number,
          make_row(returns->table, {{"period", Value::Reference{period.id}},
                                    {"state", enum_value(returns->table, "state", "created")},
                                    {"amount", Value::Amount{total}},
                                    {"deadline", Value::Date{wage_tax_return_deadline(end->day)}}}));
  return {};
}

void update_pension_returns(WriteTransaction& transaction, const PayrollTables& tables, const ShippedComponents& shipped,
                            std::uint64_t period, const std::vector<RunPayslip>& payslips) {
  auto returns = table_having_columns(transaction.catalogue().tables, "pension_return",
                                      {"period", "fund", "amount", "state"});
  auto relations = transaction.table_by_name("relation");
  if (!returns || !relations) return;
  std::map<std::uint64_t, i128> funds;
  for (const RunPayslip& counted : payslips) {
    auto employee = reference_id(cell(tables.payslip.table, counted.payslip, "employee"));
    auto relation = employee ? transaction.get_row(relations->number, *employee) : std::nullopt;
    auto fund = relation ? reference_id(cell(relations->table, *relation, "pension_fund")) : std::nullopt;
    if (!fund) continue;
    funds[*fund] += payslip_component_amount(transaction, tables, counted.payslip.id, shipped.pension) +
                    payslip_component_amount(transaction, tables, counted.payslip.id, shipped.pension_employee);
  }
  for (const auto& [fund, total] : funds) {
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
}

std::vector<RunPayslip> payslips_of_period(const WriteTransaction& transaction, const PayrollTables& tables,
                                           std::uint64_t period) {
  std::vector<RunPayslip> payslips;
  for (RunPayslip& counted : counted_runs_with_payslips(transaction, tables)) {
    if (counted.period.id == period) payslips.push_back(std::move(counted));
  }
  return payslips;
}

}  // namespace

i128 period_return_amount(const WriteTransaction& transaction, const PayrollTables& tables, const Row& period) {
  const ShippedComponents shipped = shipped_payroll_components(transaction);
  i128 total = 0;
  for (const RunPayslip& counted : payslips_of_period(transaction, tables, period.id)) {
    for (auto component : {shipped.wage_tax, shipped.zvw_employee, shipped.awf, shipped.aof, shipped.wko, shipped.whk,
                           shipped.zvw_employer})
      total += payslip_component_amount(transaction, tables, counted.payslip.id, component);
  }
  return total - rd_reductions(transaction, cell(tables.period.table, period, "period"));
}

std::int32_t wage_tax_return_deadline(std::int32_t end) {
  const CivilDate next = civil_from_day(add_to_date(end, 1, TimeUnit::Month));
  return day_from_civil(next.year, next.month, days_in_month(next.year, next.month));
}

std::expected<void, ApiError> compile_period_returns(WriteTransaction& transaction, const PayrollTables& tables,
                                                     std::uint64_t period_id) {
  const ShippedComponents shipped = shipped_payroll_components(transaction);
  auto period = transaction.get_row(tables.period.number, period_id);
  if (!period) return std::unexpected(missing());

  if (auto done = update_wage_tax_return(transaction, tables, *period, period_return_amount(transaction, tables, *period));
      !done)
    return done;
  update_pension_returns(transaction, tables, shipped, period_id, payslips_of_period(transaction, tables, period_id));
  return {};
}

std::expected<void, ApiError> refresh_period_returns(WriteTransaction& transaction, std::uint64_t period) {
  auto tables = payroll_tables(transaction);
  if (!tables) return std::unexpected(missing());
  return compile_period_returns(transaction, *tables, period);
}

}  // namespace tarnivel
