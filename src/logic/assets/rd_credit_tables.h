// The R&D credit module: the wage-tax credit for research and development work and the
// innovation box. Its tables, looked up by name (a column the release lacks or hides
// reads Null and is not written):
//
//   rd_application       an application for one year: year, state (submitted, granted,
//                        corrected, ...), applicant employer / self_employed, starter,
//                        hours (planned; else the sum of its allocations), hourly_wage,
//                        costs actual / forfait, costs_amount, period (Validity),
//                        reduction, submitted, granted_on, number
//   rd_rate              the year's parameters, found through its index `year`
//   rd_allocation        planned hours per project: application, rd_project, hours;
//                        indexes `application` and `rd_project`
//   rd_hour              registered hours: date, employee, rd_project, duration
//   rd_cost              costs: date, rd_project, amount, share
//   rd_realisation       the realisation report of a year: year, due, submitted, hours,
//                        costs; its lines rd_realisation_line (index `realisation`)
//   rd_reduction         a reduction booked in a payroll period: application, period,
//                        wage_tax, amount, entry
//   rd_asset, rd_asset_year  intangible assets and their yearly qualifying and
//                        acquisition costs and profit (index `asset`)
//
// Hours are Duration cells (seconds); a cell of another kind counts zero, and so does a
// decimal cell of another kind than the reader expects.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

// The module's first commit hook: a touched realisation with a year Y and no due date
// gets 31 March of Y + 1. Refuses nothing.
std::expected<void, EngineError> rd_credit_derive_on_commit(WriteTransaction& transaction);

// The application's own planned hours when it has them, else the sum of its
// allocations' hours (0 without the table), in seconds. None when the sum leaves the 64
// bits of a Duration (the caller refuses it as "too large").
std::optional<std::int64_t> rd_application_hours(const RowSource& source, const Table& applications,
                                                 const Row& application);

// The hours registered in the application's period up to and including the day: on its
// allocated projects, or on any project when it has none. 0 when the period is no
// Validity or there is no `rd_hour` table. None when the sum leaves the 64 bits of a
// Duration.
std::optional<std::int64_t> collect_rd_hours(const RowSource& source, const Table& applications,
                                             const Row& application, std::int32_t up_to);

// A Reference to the application of the project's first allocation (by id) that names
// one; Null without the table or such an allocation.
Value application_of_rd_project(const std::optional<FoundTable>& allocations, const RowSource& source,
                                std::uint64_t project);

}  // namespace tarnivel
