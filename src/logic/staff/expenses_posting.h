// Posting an approved expense report (action post_expenses; the runner has set it to
// "posted").
//
// One entry in the settings' `expense_journal` (else the first general journal), dated
// on the report's date, with the employee's name as description and the report's number
// as document. Its lines, in this order:
//   - per expense line, by ascending id: its net (amount - vat) on its category's
//     account, with its VAT code and VAT when it names a code, its description and cost
//     centre;
//   - per VAT account, ascending: the lines' VAT on it (the code's `receivable_account`,
//     else the settings' `vat_receivable_account`);
//   - minus the report's total on the settings' `expense_claims_account`.
// The report keeps the entry in `entry`. Then each line marked `reinvoice` with a
// `customer` and no `sales_line` yet becomes a line (quantity 1 at its net) of the
// customer's first draft invoice, or of a new draft invoice dated today, and keeps it
// in `sales_line`.
//
// Every check comes before the first write; the first failing line decides the answer.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> post_expenses(ActionCall& call);

}  // namespace tarnivel
