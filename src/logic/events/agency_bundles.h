// Agencies that sell their time: prepaid bundles of hours and monthly retainers, settled
// period by period through the action `settle_bundle` on a bundle.
//
// Tables (found by name; a hidden column counts as absent; choices by name):
//   bundle         type ("retainer"; anything else a prepaid bundle), hours (Duration
//                  included: per bundle, or per period of a retainer), expires (Date),
//                  unused ("carry_over"), state ("active", "used_up"), client, name,
//                  overage_rate (Price), project
//   bundle_period  bundle (index `bundle`), period (Validity), included, carried, used,
//                  overage (Durations), invoice_line -> sales_line
//   hour, ticket_time  bundle, date, duration: the time written against a bundle
//
// settle_bundle settles the period holding today (the last one when none does; the first
// is made from today when there is none: a month less a day for a retainer, up to
// `expires` for a prepaid bundle): its `used` hours, the hours `carried` from the period
// before (a carry-over retainer's unused hours), and the `overage` beyond both, which is
// invoiced once on a draft invoice line of the bundle's client, in hours at the overage
// rate, on the shipped account `agency.bundles_and_retainers`. A retainer whose last
// period has ended gets the next one (one per run); a prepaid bundle whose hours are used
// becomes "used_up".
//
// Refusals, all 404 "missing": no row; no `bundle` or `bundle_period`; no such bundle; a
// period that is no Validity; an overage to invoice without a client; no sales tables.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> settle_bundle(ActionCall& call);

}  // namespace tarnivel
