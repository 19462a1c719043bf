// Invoices prepared from the work that is ready to be billed: the action
// `prepare_invoices` (no row, no arguments) makes one draft invoice per project, dated
// today, of
//   - hour lines: the approved, billable hours dated up to today that belong to no
//     bundle, of projects billed by "hours" and phases (when named and there) billed by
//     "hours", summed per hours type and rate (no type first, then by product, then by
//     rate); quantity in hours cut at ten decimals, described by the hours type's product
//     name, else the project's name;
//   - recharge lines: the billable purchase lines of the project, each once at its net,
//     on the shipped account `contracting.costs_recharged`.
// Every hour and purchase line invoiced becomes "billed" and refers to its invoice line.
// A project that is gone or has no client is passed over; its work stays billable.
//
// Refusals: no `project` or `hour`, or no sales tables: 404 "missing".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;

std::expected<void, ApiError> prepare_invoices(ActionCall& call);

// The billing rate of an hour as a Price payload: the `rate` of the first assignment of
// the project (index `project` of `assignment`, ascending id) for the hour's employee (or
// without one when the hour has none), valid on the hour's date, with a rate; else the
// project's Price `rate`; else the hours type's `sales_price`; else 0.
i128 resolve_hour_rate(const RowSource& source, const Row& project, const Table& projects,
                       std::optional<std::uint64_t> employee, std::optional<std::int32_t> date,
                       std::optional<std::uint64_t> hours_type);

}  // namespace tarnivel
