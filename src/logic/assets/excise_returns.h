// Preparing and filing an excise return (excise_return).
//
//   prepare_excise_return  replaces the return's lines by the totals of the moves it
//                          covers, per excise category and alcohol:
//                            - a return of a receipt (`receipt` set): the receipt's done
//                              moves into an internal or transit location;
//                            - else a return of an excise warehouse: the done moves of
//                              the month out of an internal or transit location of that
//                              warehouse into a shipping location.
//                          Litres are the done quantity (else the quantity) x the
//                          product's volume (x 4 for a concentrate); a line holds the
//                          hectolitres (truncated to ten decimals), the alcohol and the
//                          applicable rate (0 without one). Products without an excise
//                          category are left out. Amounts follow at commit.
//   file_excise_return     stamps `filed` today and, the first time the return has a
//                          non-zero amount, books it in the general journal: the excise
//                          cost account (shipped as excise.excise) + amount, the
//                          settings' excise_account - amount, described by the month.
// A filed return is neither prepared nor filed again, and the commit hook keeps it and
// its lines as filed (excise_amounts.h).
//
// Refusals (nothing is written):
//   409 "state"    "filed": the return is filed
//   404 "missing"  no row named; a table missing (prepare: excise_return,
//                  excise_return_line, stock_move, product, excise_warehouse, location);
//                  the return gone; no entry could be booked
//   400 "invalid"  "no such period" (period); "a return is of an excise warehouse or of
//                  a receipt" (excise_warehouse); "the settings name no excise_account"
//                  (excise_account); "the excise cost account is not there"; "no general
//                  journal"
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> prepare_excise_return(ActionCall& call);
std::expected<void, ApiError> file_excise_return(ActionCall& call);

}  // namespace tarnivel
