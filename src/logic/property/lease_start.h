// Putting a lease into invoicing (action `start_lease` on a `lease` row, no arguments).
// Each step is skipped when it was done before, so a second run doubles nothing:
//   - without `subscription`: a subscription for the tenant on the product "HUUR" (made
//     once, the first product of that code taken as it is), monthly from `start`, ending
//     with the lease, referenced by the lease's number, with a rent line (the word
//     "tables.lease.rent", on the shipped account "property.rental_income" when there is
//     one) and, when `service_advance` holds an Amount, an advance line on the advance
//     account (the settings' `settlement_advance_account`, else the shipped
//     "settlement.advances"), where the service-cost settlement finds the advances again;
//   - without `next_indexation`, unless `indexation` is "none": `start` plus one year;
//   - a non-zero `deposit` while `deposit_state` is "none": a draft invoice of one exempt
//     line on the shipped "rental.deposits_held", and the state "held".
// The lines carry the lease's `vat_code`, else the shipped code "VVR".
//
// Refusals: those of load_lease; no Reference in `tenant` or no Date in `start`, a
// subscription table missing while one must be made, or no deposit invoice made: 404
// "missing"; an advance without an account to hold it: 400 "invalid" on
// `service_advance`, why "the settings name no settlement_advance_account to hold the
// advances on"; a `rent`, `service_advance` or `deposit` too large to hold as a price:
// 400 "invalid" "too large" on that column, before anything is made.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/value.h"

namespace tarnivel {

std::expected<void, ApiError> start_lease(ActionCall& call);

// What every subscription line of one lease shares.
struct LeaseSubscription {
  const FoundTable& lines;  // `subscription_line`
  std::uint64_t subscription = 0;
  const ActionCall& call;   // the transaction and the administration's language
  std::optional<std::uint64_t> vat_code;
  std::int32_t start = 0;   // the lease's first day
};
// Adds one subscription line: the word of the key, quantity 1, the monthly price (a
// Price payload), valid from the lease's start without end, on the account
// when one is given. The new line's id; its position is the subscriptions module's.
std::uint64_t make_lease_subscription(const LeaseSubscription& context, std::string_view word, i128 monthly_price,
                                      std::optional<std::uint64_t> account);

}  // namespace tarnivel
