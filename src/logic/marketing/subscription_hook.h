// Subscriptions: recurring contracts of clients on plans (products), with the lines
// invoiced every period, one-off charges, and the record of every invoiced period.
//
// Tables, found by name at run time:
//   subscription          number (AB + year of start + "-", width 4), client, plan ->
//                         product, state [trial, active, paused, dunning, non_renewing,
//                         cancelled, expired], start, end, interval [weekly, monthly,
//                         quarterly, half_yearly, yearly], next_invoice, invoiced_until,
//                         term (Span), reference, cancelled_on, cancel_reason, ...
//   subscription_line     subscription (parent), position, product, description,
//                         quantity, price, discount, vat_code, account, valid, amount
//   subscription_charge   subscription (parent), date, description, quantity, price,
//                         vat_code, invoice_line (set once invoiced)
//   subscription_invoice  subscription (parent), invoice, period (Validity), amount
// Plan settings on `product`: subscription, interval, trial (Span), setup_fee (Price),
// minimum_term, name, group.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

// quantity x price, less the Percentage `discount` when the cell is one, as an Amount
// payload rounded half away from zero; none when it leaves the range.
std::optional<i128> line_recurring_amount(const Table& lines, const std::vector<Value>& line);

// The module's first commit hook, in order: numbers new subscriptions; gives new lines
// their positions; gives a subscription without `next_invoice` its start (in state
// trial: its start plus the plan's trial); sets every touched line's `amount`; spreads
// the revenue of subscription invoices posted in this commit (subscription_deferral.h).
std::expected<void, EngineError> subscriptions_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
