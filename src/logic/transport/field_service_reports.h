// The two reports of field-service jobs.
//
// job_sheet, argument "job" (an id, required): the job's lines by `position` (lines
// without one first): description, quantity, price, amount (quantity x price rounded
// half away from zero to cents) and `billable` under "done"; then its checklist items
// (ascending id): description, three empty cells, `done`.
//
// job_margin, arguments "from" and "to" (Dates, both optional and inclusive): per job
// finished in the period (the local date of `finished`; not "cancelled"), in id order:
// job, customer, revenue (the invoice's `net`, else the fixed price, else the billable
// line amounts), material cost (purchase price x quantity of the "material" lines),
// labour (the hours of the "labour" lines) and margin (revenue - material cost).
//
// Refusals: job_sheet without table `job_line`, job_margin without `job` or `job_line`:
// 404 "missing"; job_sheet without "job": 400 "required", with one that is no id: 400
// "invalid" (why "an id"); a date argument that does not read: the reader's 400.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> job_sheet(const ReportCall& call);
std::expected<ReportResult, ApiError> job_margin(const ReportCall& call);

}  // namespace tarnivel
