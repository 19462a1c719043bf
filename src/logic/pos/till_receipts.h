// The customer's receipt of a till order: the point of sale's action `print_receipt`
// (on `till_order` in "paid", "posted" and "invoiced", no target state). Each call
// stores a new one-page PDF, "bon-" + the order's number + ".pdf", as an attachment of
// the order with role "pdf"; no till row changes.
//
// The receipt is lines of 42 characters (counted as Unicode scalar values) in Courier at
// 8 points, its labels in Dutch:
//
//   the till's receipt_header, else the settings' name (split at line feeds)
//   the settings' vat_number, when set
//
//   number                                 DD-MM-YYYY HH:MM   (the order's local time)
//   ------------------------------------------
//   per line by position: description ... amount incl. VAT
//     and, unless the quantity is 1: "  " quantity " x " unit price incl. VAT
//   ------------------------------------------
//   Totaal / Afronding + Te betalen (with a rounding) / Fooi (with a tip)
//
//   Btw ... Netto      Btw, then per VAT percentage ascending: "21%" net VAT
//
//   per payment: its method's name ("Wisselgeld" for change) and its amount
//
//   the till's receipt_footer, when set
//
// Money is written with a decimal comma and two decimals ("-3,00"), totals after "€ ".
//
// Refusals: 404 "missing" (no row; `till_order`, `till_line`, `till_payment`,
// `till_session`, `till`, `pos_payment_method` or `attachment` lacking; the order or the
// settings row gone); 400 "invalid" with the file store's reason when the PDF cannot be
// stored; 400 "invalid" "too large" on the order's `gross`, `net` or `vat` when a sum
// printed leaves the range.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

struct ActionCall;

std::expected<void, ApiError> print_receipt(ActionCall& call);

// The left text and the right text on one line of `width` characters, with at least one
// space between; the left text is cut when both do not fit, the right text never.
std::string receipt_line(std::string_view left, std::string_view right, std::size_t width);

// An Amount payload with two decimals and a decimal comma: 1250 gives "12,50".
std::string format_amount_comma(i128 amount);

}  // namespace tarnivel
