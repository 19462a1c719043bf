// Sending a divided service-cost settlement, and taking that back (actions on a
// `period_settlement` row, no arguments).
//
// send_settlement: with T the sum of the parties' `amount`, when T is not zero one entry
// in the first "general" journal, dated the settlement's `end` (today without one) while
// that is open, else the first open day after it, described by the settlement's `name` and
// sourced at it: the advance account + T and the charge account - T (signs swapped for
// "proceeds"); the settlement's `entry` names it. Then per party with a non-zero `result`
// and a relation, a draft invoice (result > 0) or credit note (< 0) of one line: the
// settlement's name, quantity 1 or -1 at the magnitude of the result, on the advance
// account, with the VAT code of the party's lease or exempt; dated the settlement's `end`
// when that is not past, else today; referenced by the settlement's number. The party's
// `document` names it. Running it twice books and invoices twice: the action
// definition's states keep it from that.
//   advance account  the settings' `settlement_advance_account`, else the shipped
//                    "settlement.advances"
//   charge account   the shipped "property.service_charges", else the settings'
//                    `revenue_account`
//
// reopen_settlement: while every party's existing document is a draft, the documents and
// their lines are deleted, the parties' `document` emptied, the entry reversed on its own
// date while that is open, else on the first open day after it (unless it was reversed
// already), and the settlement's `entry` emptied.
//
// Refusals: no row named, a table missing, the settlement gone, a document not made: 404
// "missing"; no advance account: 400 "invalid" why "the settings name no
// settlement_advance_account"; no charge account: why "no account to charge on"; an entry
// to book without a general journal: why "no general journal" (all on column `number`);
// reopening with a document out of draft: 409 "state", state "sent", nothing changed; the
// parties' sum or a result too large to hold: 400 "invalid" "too large" on `amount` or
// `result`.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> send_settlement(ActionCall& call);
std::expected<void, ApiError> reopen_settlement(ActionCall& call);

}  // namespace tarnivel
