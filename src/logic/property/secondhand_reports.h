// The second-hand trade's reports (read only, rows as the caller may see them).
//
// purchase_register (arguments `from`, `to`: Dates, optional, both included; undated
// purchases are always listed, first): per purchase, by date and id, its number, dates,
// article, seller (the word of the identity document's choice), price and sale.
//
// margin_vat (arguments `from`, `to`: Periods, required): per period of the
// administration within the range, the margin goods' sales, the purchases set against
// them, the margin, the turnover to declare (margin less VAT) and the VAT, as
// margin_periods counts them: each posted sales line in its document's period by the
// method it was posted under, a credit as a negative sale against the same purchase
// price, so that a period reads the same after later credits and a change of method.
//   per article  purchases are the sold articles' prices; an article sold at a loss
//                adds nothing to the margin; the VAT is the lines' VAT as booked;
//   global       purchases are all margin goods dated in the period, sold or not; a
//                negative margin is carried to the later periods of the same calendar
//                year (every period of the administration is walked for it).
//
// Refusals: a table missing: 404 "missing"; margin_vat without `from` or `to`: 400
// "required"; arguments that do not read: the reader's 400; a figure of margin_vat out
// of range: 400 "invalid" "too large" on the column that shows it.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> purchase_register(const ReportCall& call);
std::expected<ReportResult, ApiError> margin_vat(const ReportCall& call);

}  // namespace tarnivel
