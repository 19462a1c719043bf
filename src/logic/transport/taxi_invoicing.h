// Invoicing a ride that was not paid on the spot: a draft sales invoice of one line for
// the ride's customer, dated today, linked back to the ride. The one handler serves two
// kinds of `ride` table: the taxi ride, whose `fare` includes VAT at the reduced rate,
// and the shared-car ride of car hire, which has no `fare` but an `amount` without VAT.
//
// invoice_ride, on a `ride` row, no arguments; the line (quantity 1, the ride's number as
// text for description):
//   - taxi ride: the fare without the VAT of the shipped "V9" valid today (in whole
//     cents), VAT code "V9", account "taxi.contract_transport" for a ride of `kind`
//     "contract", else "taxi.street_taxi"; the ride's `invoice` then refers to the
//     document;
//   - shared-car ride: the `amount`, account "car_sharing.ride_revenue"; the ride's
//     `invoice_line` then refers to the line.
// A ride is billed once: while its `invoice` (or `invoice_line`) is set a run is refused
// with 409 "state", state "invoiced"; clearing the link allows a new draft.
//
// Refusals: no targeted row, no table `ride`, no such ride, or no sales tables: 404
// "missing"; a taxi ride paid "cash" or "card": 409 "state", state "paid"; a ride without
// a customer: 400 "invalid", why "a ride is invoiced to its customer", column "customer".
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> invoice_ride(ActionCall& call);

}  // namespace tarnivel
