// Invoicing a field-service job: a draft sales invoice, dated today, for the job's
// `principal`, else its `customer`, referring back to the job.
//
// invoice_job, on a `job` row, no arguments. The lines:
//   - a job with a `fixed_price`: one line "<job number> <description>", 1 x the price;
//   - otherwise one line per billable `job_line` (ascending id) with its product,
//     description, quantity and price as stored; a job under a `prepaid` service
//     contract leaves its labour and travel lines out.
// Lines carry no VAT code or account: the sales documents' defaults apply. The invoice's
// `reference` is the job's `principal_reference` when it holds a text, else the job's
// number; the job's `invoice` refers to the invoice. While `invoice` is set a run is
// refused with 409 "state", state "invoiced"; clearing it allows a new invoice.
//
// Refusals: 404 "missing" for no targeted row; no table `job`, `job_line` or
// `sales_document`; the job is gone; it has neither principal nor customer; no document
// could be made. A fixed price too large to hold as a price: 400 "invalid" "too large"
// on `fixed_price`.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> invoice_job(ActionCall& call);

}  // namespace tarnivel
