// The report `vat_return`: the figures of the Dutch VAT return for the months from..to
// (both required Periods), in whole euros.
//
// Per box of the return (the choices of `vat_code.box`, in choice order) the turnover and
// the VAT of the booked ledger lines that carry a VAT code of that box, grouped under the
// section headings 1 to 4; then section 5: the VAT due (the sum of the shown box VAT),
// the input VAT and the balance to pay or to reclaim. Box amounts round down to whole
// euros, the input VAT rounds up, so the return never claims a cent too much.
//
// Lines count by their entry's period (the invoice system), or, when the settings'
// `vat_system` is "cash", in proportion to what payments dated within the months paid
// of the line's document: amount x paid / gross, rounded half away from zero.
//
// Sales are credits in the ledger: their turnover and VAT are negated into the box.
// Boxes 2a, 4a and 4b (VAT the administration owes and may deduct at once) count as
// given, and their VAT counts as input VAT too. A VAT code without a box counts its VAT
// as input VAT when it names a `receivable_account`.
//
// Refusals, in order: 404 "missing" (no period, entry, ledger_line, vat_code or
// settings); 400 "required" or the reader's 400 for from, then to; 404 "missing" when
// the cash system finds no `payment` table.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> vat_return(const ReportCall& call);

}  // namespace tarnivel
