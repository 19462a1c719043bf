// The returns of a payroll period, kept up to date from the payslips of its counted runs:
// one wage-tax return (the wage tax, Zvw contributions and levies, and premiums, less the
// period's R&D reductions) and one pension return per pension fund of the employees.
//
// A return in state created takes the amount afresh at every compile; once it has left
// created it is never changed here. A period gets a new wage-tax return only when it has
// none or every earlier one is cancelled, with the deadline the last day of the month
// after the month in which the period ends; a fund gets a pension return only when it
// has none for the period. A return table the release lacks is left out.
#pragma once

#include <cstdint>
#include <expected>

#include "logic/payroll/payroll_tables.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

// 404 "missing" when the period is gone, or when a new wage-tax return is needed and
// the period's `end` holds no Date.
std::expected<void, ApiError> compile_period_returns(WriteTransaction& transaction, const PayrollTables& tables,
                                                     std::uint64_t period);

// compile_period_returns for callers that hold only a transaction (the R&D credit after
// recording a reduction); 404 "missing" without the payroll tables.
std::expected<void, ApiError> refresh_period_returns(WriteTransaction& transaction, std::uint64_t period);

// What a wage-tax return of the period amounts to: the lines of the wage tax, the Zvw
// contribution and levy and the premiums (AWf, Aof, Wko, Whk) of its counted payslips,
// less the period's R&D reductions. A correction is measured by the same rule. 400
// "invalid" "too large" on `amount` when a sum leaves the range.
std::expected<i128, ApiError> period_return_amount(const WriteTransaction& transaction, const PayrollTables& tables, const Row& period);

// The last day of the month after the month of `end`.
std::int32_t wage_tax_return_deadline(std::int32_t end);

}  // namespace tarnivel
