// The invoice of one subscription period: the period from the invoicing position
// (`next_invoice`, else the day after `invoiced_until`, else `start`) for one interval,
// cut short by `end`; steps of whole months keep the subscription's day of the month,
// `anchor_day` when set, and clamp it to each month's end on its own (from the 31st:
// 31 January, 28 February, 31 March, 30 April); the lines valid in it (a shortened period invoices their
// quantity by days), the plan's set-up fee on the first invoice and the charges that
// fell due, as a draft invoice made by create_sales_document; a `subscription_invoice`
// recording the period and the amount of its recurring lines; the position moved past
// the period.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class RowReader;
class WriteTransaction;

// a x b / c rounded half away from zero; 0 when c is 0; none when it leaves the range.
std::optional<i128> scale_by_ratio(i128 a, i128 b, i128 c);

// The charges of the subscription not invoiced yet and dated on or before the day, in
// ascending id.
std::vector<Row> uninvoiced_charges_until(const RowReader& source, const FoundTable& charges,
                                          std::uint64_t subscription, std::int32_t day);

struct SubscriptionInvoiced {
  std::optional<std::uint64_t> document;  // none: the subscription ended before its next period
};

// 400 "invalid" "too large" on `price`, `quantity` or `amount` when a line's discounted
// price, quantity for the period or amount leaves the range.
// 404 "missing": a table of subscriptions, lines or invoices missing; the row gone; its
// client no Reference; no date to start from; a set-up fee due without `product`; no
// sales document made. Rows written before an error stay in the transaction, which the
// calling action drops.
std::expected<SubscriptionInvoiced, ApiError> generate_subscription_invoice(WriteTransaction& transaction,
                                                                            std::uint64_t subscription);

}  // namespace tarnivel
