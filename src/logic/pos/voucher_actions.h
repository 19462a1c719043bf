// The vouchers module's actions. The release defines `issue` on a `voucher_program`,
// `redeem` on a voucher in "active", `top_up` on one in "active" or "used" (to
// "active"), and `expire_vouchers` on no row. Their arguments: `amount` (a Quantity
// above zero, else 400 "invalid" why "more than nothing"), `code` (a string), `holder`
// (a relation id) and `document` ({ table, id } of a row). The commit hook derives
// balances, states and codes afterwards (vouchers.h).
//
// issue: a voucher of the program, active, issued today, with the given amount, else the
//   program's `credits`, else its `price` (400 "required" `amount` without any); expiring
//   `expires_after` after today, else at the end of the program's `valid`; the given
//   code or one made by the hook; the holder; the document as `issued_by`. 409 "state"
//   "inactive" outside the program's `valid` or when it is not active.
// redeem: a use of minus the amount. 409 "state": "expired" (past `expires`), "balance"
//   (more than the balance), "usage_limit" (as many redemptions as the program allows),
//   "single_purpose" (a document given for a voucher of vat_moment "issue"). A money
//   voucher redeemed against a sales document also pays it: a `payment` of kind "none"
//   of the amount in cents (half away from zero) and an entry in the general journal,
//   debit `voucher_liability_account`, credit `receivables_account` for the document's
//   addressee. It pays only an invoice in "sent" (400 "invalid" on `document`, why "a
//   sent invoice with an amount open") and at most its `open` amount (400 "invalid" on
//   `amount`, why "more than the invoice has open").
// top_up: a use of plus the amount.
// expire_vouchers: every active voucher whose `expires` lies before today becomes
//   expired, with a use of minus its balance when above zero; the balances of
//   multi-purpose vouchers, each rounded half up to cents, are booked as breakage: debit
//   `voucher_liability_account`, credit `voucher_breakage_account`.
//
// Refusals besides those: 404 "missing" for a missing row, table, program, document or
// entry that cannot be booked; 400 "invalid" why "the settings name no
// voucher_liability_account or receivables_account" (column
// `voucher_liability_account`), "the settings name no voucher_liability_account or
// voucher_breakage_account" (column `voucher_breakage_account`), "no general journal".
#pragma once

#include <expected>

#include "types/api_error.h"

namespace tarnivel {

struct ActionCall;

std::expected<void, ApiError> issue(ActionCall& call);
std::expected<void, ApiError> redeem(ActionCall& call);
std::expected<void, ApiError> top_up(ActionCall& call);
std::expected<void, ApiError> expire_vouchers(ActionCall& call);

}  // namespace tarnivel
