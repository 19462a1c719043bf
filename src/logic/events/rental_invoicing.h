// Invoicing a rental order and settling its deposit through draft sales documents dated
// the call's today, for the order's `customer`.
//
// invoice_rental: one invoice per order (409 "state", state "invoiced", while `invoice`
// is set): per line, in ascending id, the product's name, quantity x rental units at the
// line's price; after a line with both odometer readings whose product prices excess
// distance, the distance beyond units x `included_distance` in km at
// `excess_distance_price` (account `car_hire.excess_mileage`, the product's VAT code);
// last, while `deposit_state` is "none" and the deposit is not zero, the deposit, exempt,
// on the settings' `deposit_account` (else `rental.deposits_held`). The order then refers
// to the invoice and a charged deposit is "held".
//
// return_deposit: a credit note paying the deposit back. withhold_deposit: the same with a
// second line charging the withheld part (`deposit_withheld`, at most the deposit, the
// whole deposit when empty; written back) on `hire.damage_charged_on`, else
// `rental.rental_revenue`. Both only for a deposit an invoice charged and that has not
// gone back yet: `deposit_state` "held" before the action (409 "state" with the state it
// had otherwise); they move it to "returned" or "withheld" when the action's definition
// did not move it on. An order table without `deposit_state` is not checked.
//
// Refusals: those of load_rental_order; no `customer`, or no sales tables: 404 "missing".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "logic/core/module.h"
#include "types/value.h"

namespace tarnivel {

std::expected<void, ApiError> invoice_rental(ActionCall& call);
std::expected<void, ApiError> return_deposit(ActionCall& call);
std::expected<void, ApiError> withhold_deposit(ActionCall& call);

struct DepositWords {
  std::string_view deposit;   // word key of the line paying the deposit back
  std::string_view withheld;  // word key of the line charging the withheld part
};
// A draft credit note for the client, dated the call's today: the deposit paid back
// (quantity -1, exempt, on the deposit account) and, when `withheld` is not zero, the
// withheld part charged (quantity 1, exempt, on `withheld_account`). Amounts are Amount
// payloads. The new document's id; 404 "missing" without the sales tables.
std::expected<std::uint64_t, ApiError> make_deposit_credit_note(ActionCall& call, std::uint64_t client, i128 deposit,
                                                                i128 withheld,
                                                                std::optional<std::uint64_t> withheld_account,
                                                                DepositWords words);

}  // namespace tarnivel
