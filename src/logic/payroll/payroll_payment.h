// Paying an approved payroll run: the action pay_run (approved -> paid, set by the
// runner).
//
// The payment pays one credit transfer per payslip with an IBAN and a net above zero. One
// entry, when their total is above zero: net wages payable debited and the paying bank's
// ledger account credited, in the bank's journal (the settings' bank_account with its
// account and journal, else the first bank journal with an account), on the period's pay
// date (else today). The transferred payslips, and those with nothing to pay (a net of
// zero or below), become paid; a payslip with a net above zero and no IBAN stays unpaid,
// its net still payable. When the settings name a bank account and the release has
// `payment_batch`, a draft batch holds the transfers, with the SEPA file
// "<run number>.xml" attached; the run's `batch` points at it.
#pragma once

#include <expected>
#include <optional>
#include <span>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "logic/payroll/sepa_credit_transfer.h"
#include "types/api_error.h"

namespace tarnivel {

class RowSource;

// The transfer of a payslip with a Checked `iban` and a `net` above zero: the employee's
// name (empty when gone), the IBAN, the net. None otherwise.
std::optional<CreditTransferItem> salary_payment_line(const RowSource& source, const Table& payslips,
                                                      const Row& payslip);

// The sum of the nets that the payment transfers: those above zero of payslips with a
// Checked `iban`. None when the sum does not fit.
std::optional<i128> total_of_payable_nets(const Table& payslips, std::span<const Row> rows);

// Refusals: 404 "missing" (no row, no payroll tables, the run or its period gone, no
// entry tables); the posting accounts' 400 "required"; 400 "invalid": why "no bank
// account to pay from"; why "too large" on `net` when the total does not fit; why "no
// payslip to transfer: none has an IBAN and a net above zero" on `iban` when a file is
// to be made and would hold no transfer; the refusal of storing the file (400 "invalid"
// "the file cannot be stored", or 404 "missing" without the `attachment` table). Nothing
// of a refused payment is written.
std::expected<void, ApiError> pay_run(ActionCall& call);

}  // namespace tarnivel
