// The yearly statement that a parent receiving the childcare allowance needs: the hours
// of care the child received in the fiscal year (per month number) and the amounts
// invoiced for it, made out to the applying parent and stored as a Dutch PDF
// "jaaroverzicht-kinderopvang.pdf" attached to the child's `childcare_statement` row.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// The action `make_childcare_statements` on a `fiscal_year` row. For every child with
// care hours (attendance days not swapped) or sent or paid invoices and credit notes in
// the year, and with a parent among its addressees, it creates or recomputes the draft
// statement of (year, child, applying parent) and attaches a fresh PDF; a statement that
// was sent is left alone. 404 "missing": no row, the year gone or without start and end
// dates, or one of the tables `placement`, `attendance_day`, `childcare_statement`,
// `sales_document`, `relation` absent.
std::expected<void, ApiError> make_childcare_statements(ActionCall& call);

// Seconds as hours with two decimals and a decimal comma: 9000 gives "2,50".
std::string hours_text(std::int64_t seconds);

}  // namespace tarnivel
