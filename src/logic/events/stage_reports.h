// The reports of the stage module, for producers of performances and festivals, read as
// the caller may see the rows. Items are words in the report's language; costs are
// negative, income positive.
//
// edition_cash_flow (argument `edition`, required), columns item, committed, booked:
//   the edition's `budget` (as stored, booked empty);
//   artists (with `artist_booking` and `purchase_document`): the fees of bookings that
//     are confirmed, contracted or played, against the gross of every booking's bill;
//   suppliers (with `edition_supplier`): their amounts, booked empty;
//   tickets (with `event`): the net ticket revenue of the edition's performances;
//   result: the sum of the committed cells above (the budget left out), against minus
//     the ledger lines on result accounts carrying the edition's cost centre (empty
//     without a cost centre or the ledger tables).
//
// performance_settlement (argument `event`, required), columns item, amount: gross, VAT
// and net ticket revenue of the performance, the company's fee (a share of the net but at
// least the guarantee, or the buyout fee, else 0) and what is left for the house.
//
// Ticket revenue: the `net` and `vat` of the sales lines of the event's registrations,
// whatever their state.
//
// Refusals: no argument: 400 "required"; one that is no id: 400 "invalid"; no table
// `edition` / `event` or no such row: 404 "missing".
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> edition_cash_flow(const ReportCall& call);
std::expected<ReportResult, ApiError> performance_settlement(const ReportCall& call);

}  // namespace tarnivel
