// Invoicing a till order: the point of sale's action `invoice_order`, which the release
// defines on `till_order` from "paid" and "posted" to "invoiced" (the runner sets the
// state).
//
// It writes a `sales_document` of type "invoice" in state "sent" to the order's customer
// (`addressee`; also `client` when the relation's kind is "customer"), dated the order's
// local day (today without a time), with the order's number as `reference`, one
// `sales_line` per till line (by id) with the line's product, description and VAT code,
// its quantity at the settings' `quantity_precision` (as the documents module holds a
// sales line's quantity), as price its net per unit of that quantity at the settings'
// `price_precision` (2 without one), and, for a line that sells a multi-purpose voucher,
// the voucher liability account (vouchers.h) as its account; a `payment` of kind "none"
// for the invoice total T (the lines' amounts and their VAT at the document's date), which
// the documents module counts without booking, so that it settles the invoice exactly;
// and the order's `invoice`. The documents module posts the invoice in the same commit.
//
// An order that was posted already had its revenue booked by its session: then an entry
// in the general journal, dated today, takes back each line's net (with its VAT code and
// VAT amount) and VAT, credits the receivables account with T for the customer, and puts
// T - gross on the rounding account when they differ.
//
// Refusals, in order; nothing is written by a refused call:
//   404 "missing"   no row; `till_order`, `till_line`, `sales_document`, `sales_line` or
//                   `payment` lacking; the order gone
//   400 "required"  column "customer": the order has no customer
//   400 "invalid"   why "too large" (column "quantity", "net" or "amount"): a line's
//                   quantity, price or amount, or the total T, leaves the decimal range
// and, for an order that was posted:
//   400 "invalid"   why "the settings name no revenue_account", "no account for the VAT",
//                   "the settings name no receivables_account"
//   404 "missing"   no `journal` with a `type` column; nothing booked
//   400 "invalid"   why "no general journal", "the settings name no rounding_account"
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "engine/catalogue/catalogue.h"
#include "types/api_error.h"

namespace tarnivel {

struct ActionCall;
class RowSource;
class WriteTransaction;

std::expected<void, ApiError> invoice_order(ActionCall& call);

// Whether the relation is of the customer kind, which the release names "client" (the
// kind an invoice's required `client` stands for); none when the row is missing.
std::optional<bool> is_customer_relation(const RowSource& source, std::uint64_t relation, const FoundTable& relations);

// The settings' `price_precision` when it is an Integer, cut to 32 bits.
std::optional<std::uint32_t> price_precision_of(const Table& settings, const Row& row);

// The choice name of the row's `state` as the last commit left it; empty when the row
// was not committed, or the state cannot be read.
std::string committed_state_name(const WriteTransaction& transaction, const FoundTable& table, std::uint64_t id);

}  // namespace tarnivel
