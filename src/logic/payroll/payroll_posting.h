// The ledger accounts of payroll postings, and the journal entry of a payroll run.
//
// A run's entry, per payslip line by its component's kind:
//   payment        debit the component's account, else gross_wages_account; the
//                  holiday-pay component's payments debit holiday_pay_reserve_account
//                  (paying out the reserve); the amount raises the payslip's net
//   deduction      credit the component's account (required); lowers the net
//   employer_cost  debit the component's account, else employer_cost_account; credit
//                  pension_payable_account for the employer's pension, else
//                  wage_tax_payable_account
//   information    nothing
// and per payslip: its reserved holiday pay debited to the holiday-pay component's
// account (else gross_wages_account) and credited to holiday_pay_reserve_account; its
// net credited to net_wages_payable_account. The entry balances by construction.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>

#include "logic/payroll/payroll_tables.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;

// Ledger account ids named by the payroll settings.
struct PayrollAccounts {
  std::optional<std::uint64_t> gross_wages;
  std::optional<std::uint64_t> employer_cost;
  std::optional<std::uint64_t> pension_payable;
  std::optional<std::uint64_t> holiday_pay_reserve;
  std::uint64_t net_wages_payable = 0;
  std::uint64_t wage_tax_payable = 0;
};

// 400 "required" with column net_wages_payable_account, then wage_tax_payable_account,
// when the settings do not name it.
std::expected<PayrollAccounts, ApiError> payroll_posting_accounts(const RowSource& source);

// Ledger account id -> signed amount (debit positive), ascending, no zero amounts.
using RunPosting = std::map<std::uint64_t, i128>;

// The entry approving the run books, from its payslips and lines; reads only. An account
// that a line needs and that is not set: 400 "required" naming the settings column, or
// "account" for a deduction whose component names none. The run row is not read.
std::expected<RunPosting, ApiError> post_payroll_run(const RowSource& source, const PayrollTables& tables,
                                                     std::uint64_t run);

}  // namespace tarnivel
