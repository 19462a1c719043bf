// The farm's fertiliser bookkeeping for one calendar year, and what the farm reports
// share.
//
//   phosphate_balance  (year) the year's `phosphate_right` rows summed per kind (byte
//                      order of the kind's name; a row without one counts as
//                      "allocation"), "sale", "skimming" and "lease_out" as minus and the
//                      rest as plus whatever sign was entered, then the net total
//   manure_balance     (year) the year's `manure_transport` rows (by `date`) per
//                      direction (a row without one counts as "out"): transports,
//                      quantity, nitrogen, phosphate; then the balance of "in" less "out"
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// The required argument `year`: the reader's 400, or 400 "required" when absent.
std::expected<std::int64_t, ApiError> farm_year_argument(const boost::json::object& arguments);

// Whether the row's `year` is the Integer year.
bool row_year_is(const Table& table, const Row& row, std::int64_t year);
// Whether the row's `date` is a Date in the calendar year.
bool row_date_in_year(const Table& table, const Row& row, std::int64_t year);

std::expected<ReportResult, ApiError> phosphate_balance(const ReportCall& call);
std::expected<ReportResult, ApiError> manure_balance(const ReportCall& call);

}  // namespace tarnivel
