// One employee's payslip in a payroll run, computed and stored with its payslip lines.
//
// The lines are made in a fixed order, each later step reading the lines before it:
//   1  gross wage: the contract's monthly salary for the contract's days of the period,
//      salary x days x 12 / (period days x periods a year);
//   2  the contract's components valid in the period (a holiday-pay component sets the
//      holiday-pay rate instead of making a line);
//   3  the private use of a company car (information, taxed as table wage);
//   4  holiday pay paid out: in a June pay date or a final run, what was reserved on the
//      counted payslips of the employee and not paid out yet, plus this period's reserve;
//   5  pension, employee and employer part, on the pensionable pay above the franchise;
//   6  wage tax (wage_tax_computation.h) and 7 the labour credit applied (information);
//   8  premiums on the insured wage, capped at the period's maximum: AWf, Aof, Wko, Whk,
//      and the Zvw contribution withheld or the employer's Zvw levy.
// Each line needs its shipped component (payroll_figures.h); without it the line is left
// out. Lines of steps 3 to 8 other than the wage tax are made only above zero.
//
// Totals by the components' kind: net = payments - deductions; gross = payments taxed by
// the table or the special rate; employer cost = the employer_cost lines; employee
// premiums = the Zvw contribution withheld + the employee's pension. Money is in cents;
// divisions round half away from zero unless said otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "logic/payroll/payroll_tables.h"
#include "logic/payroll/wage_tax_tables.h"
#include "types/api_error.h"

namespace tarnivel {

class WriteTransaction;

struct PayslipPeriod {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::int32_t pay_date = 0;
};

// Adds the payslip and its lines to the transaction; the new payslip's id. Refusals:
// 404 "missing" without the table `relation` or the employee's row, when the contract's
// `valid` is no Validity, or without `contract_component` (with `contract`, `component`
// and `valid`); 400 "invalid" (column `end`) for a period that ends before it starts;
// 400 "invalid" (column `period`) when the year's tables lack what the payslip needs.
std::expected<std::uint64_t, ApiError> compute_payslip(WriteTransaction& transaction, const PayrollTables& tables,
                                                       const WageTaxTables& tax_tables, std::uint64_t run,
                                                       std::uint64_t employee, const FoundTable& contracts,
                                                       const Row& contract, const PayslipPeriod& period,
                                                       std::string_view kind);

}  // namespace tarnivel
