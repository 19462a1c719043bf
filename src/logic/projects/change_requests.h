// Change requests of fixed-price projects: extra or changed work that the client asks
// for after the contract, quoted, approved and invoiced at an agreed price, by the hours
// written on it, or not at all. The contracting module numbers them at commit
// (contracting.h). Actions on a `change_request` row, without JSON arguments:
//
//   quote_change    a draft quote for the project's client, dated today, with the
//                   project and one line: `title`, quantity 1 at `price`, VAT "V21";
//                   `quote` points at it
//   approve_change  `approved_on` = today, only the first time
//   invoice_change  by `billing`: "free" writes nothing; "fixed" invoices as the quote
//                   does and sets `invoice`; anything else invoices the change's hours
//                   that are "billable" and "approved": one line per hour rate
//                   (resolve_hour_rate), ascending, of the summed hours (cut at ten
//                   decimals) at that rate; the hours become "billed" and point at their
//                   line, `invoice` at the invoice
//
// Refusals: no targeted row, table or row: 404 "missing"; the project's refusals of
// find_project_client; invoicing by hours without a `hour` table: 404 "missing", with
// no hour to bill: 409 "state", state "no_hours".
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> quote_change(ActionCall& call);
std::expected<void, ApiError> approve_change(ActionCall& call);
std::expected<void, ApiError> invoice_change(ActionCall& call);

}  // namespace tarnivel
