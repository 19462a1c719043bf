// The totals of a payment provider's settlements, kept by the payments module's commit
// hook.
//
// An online payment, refund or chargeback belongs to a settlement when its `settlement`
// cell refers to it, whatever its state. Of every settlement that is not "booked":
//
//   gross        the sum of its online payments' `amount`
//   refunds      minus the sum of its refunds' `amount` (refund rows hold positive amounts)
//   chargebacks  minus the sum of its chargebacks' `amount`
//   net          gross + refunds + chargebacks - fees - fees_vat
//
// `fees` and `fees_vat` are the user's; nothing is rounded or computed by a rate. A
// booked settlement keeps its stored totals for good.
//
// The same hook refuses an online payment made, or given a new currency, in another
// currency than the books' (Invalid on `currency`, foreign_currency_reason).
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

// Recomputes, in ascending id, every existing settlement that the transaction touched or
// whose online payments, refunds or chargebacks it touched (their settlement before and
// after the transaction both count), and writes a settlement only when a total changed.
// Nothing without the table `settlement`; a member table the release lacks counts as
// empty. Refuses nothing.
std::expected<void, EngineError> update_settlement_totals(WriteTransaction& transaction);

}  // namespace tarnivel
