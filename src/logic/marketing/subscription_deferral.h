// Deferral of subscription revenue: when the administration spreads it (settings
// `revenue_spread` pro_rata or even, with a `deferred_revenue_account`), a subscription
// invoice posted in a commit gets, in the general journal, one entry on the document's
// date that moves the revenue of the period's later months to the deferred revenue
// account, and one entry per later month, on its first day, that moves that month's
// part back. Each entry's source is the `subscription_invoice`; an invoice is spread
// once. Set-up fees count in the proportion of the accounts but the amount spread is
// the invoice's recurring `amount`; charges are left out.
//
// A credit note of a spread invoice (its `origin`), in the commit that posts it, takes
// back its share of the deferral still running: the share its net takes of the
// invoice's net (after the credit notes of the invoice posted before it, never more than
// the whole) of the parts of every month after the credit note's month. One entry on the
// credit note's date moves those parts from the deferred revenue account back against
// revenue, and one per such month cancels that share of its release, so that no month
// shows revenue or deferred revenue of what was credited. Its entries carry the
// `subscription_invoice` as their source and the credit note's number. The parts taken
// back are those the invoice's own spread entries hold, on their deferred revenue
// account, whatever `revenue_spread` says on the credit note's date.
//
// A document voided in a commit takes its entries here with it: a voided invoice's
// spread and a voided credit note's take-back are reversed, each on its own date or the
// first open day after it.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

// The last step of the subscriptions hook. Spreads nothing new while `revenue_spread` is
// "none" or names no deferred revenue account; books nothing, silently, when a table,
// journal or cell it needs is missing; refuses "too large" on the invoice's
// `amount` when an amount to spread leaves the range.
std::expected<void, EngineError> defer_subscription_revenue(WriteTransaction& transaction);

}  // namespace tarnivel
