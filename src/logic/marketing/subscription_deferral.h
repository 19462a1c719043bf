// Deferral of subscription revenue: when the administration spreads it (settings
// `revenue_spread` pro_rata or even, with a `deferred_revenue_account`), a subscription
// invoice posted in a commit gets, in the general journal, one entry on the document's
// date that moves the revenue of the period's later months to the deferred revenue
// account, and one entry per later month, on its first day, that moves that month's
// part back. Each entry's source is the `subscription_invoice`; an invoice is spread
// once. Set-up fees count in the proportion of the accounts but the amount spread is
// the invoice's recurring `amount`; charges are left out.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

// The last step of the subscriptions hook. Books nothing, silently, when a table,
// setting, journal or cell it needs is missing; refuses "too large" on the invoice's
// `amount` when an amount to spread leaves the range.
std::expected<void, EngineError> defer_subscription_revenue(WriteTransaction& transaction);

}  // namespace tarnivel
