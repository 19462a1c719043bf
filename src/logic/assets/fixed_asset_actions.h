// Taking an asset into use and the depreciation run.
//
//   activate_asset  (on a draft asset; the runner has made it active) plans both books
//                   and sees to it that the purchase cost stands on the group's asset
//                   account: a purchase line not yet booked is pointed at that account;
//                   a booked one gets a transfer in the general journal, dated the
//                   purchase date (today without one): asset account + cost, the line's
//                   account - cost, its source the asset.
//   depreciate      (date: Date, default today) posts every planned row of an active
//                   asset, of either book, dated on or before the date. The entries,
//                   totals and states follow from the commit hooks.
//
// Refusals of activate_asset, besides the schedule's (depreciation_schedule.h):
//   404 "missing"  no row named; the module's tables, or purchase_line (document,
//                  account) or purchase_document (state, entry), incomplete; the asset
//                  or its purchase line gone
//   400 "invalid"  "its group names no accounts" (group); "the purchase line names no
//                  account" (purchase_line); "no general journal"
#pragma once

#include <cstdint>
#include <expected>
#include <set>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> activate_asset(ActionCall& call);
std::expected<void, ApiError> depreciate(ActionCall& call);

// A planned row dated on or before the cut-off whose asset is one of the assets.
bool is_planned_depreciation_due(const Table& depreciation, std::int32_t cut_off, const std::set<std::uint64_t>& assets,
                                 const Row& row);

}  // namespace tarnivel
