// The driving-time check of a haulier's drivers against the EU rules on driving times and
// rest periods (Regulation (EC) No 561/2006), over the `driving_time` rows (driver ->
// relation, date, driving and rest as Durations; several rows of one day add up, their
// rests count as the longest).
//
// driving_time_breaches, arguments `to` (default today) and `from` (default `to` minus 27
// days): one row per breach (driver, date, article, breach, measured seconds), sorted by
// date with a stable sort (drivers by id, a day's breaches before the week's):
//   - a day over 10 hours; the third and later day over 9 hours (not over 10) of a week;
//   - on a day with driving: a rest under 9 hours; the fourth and later rest of at least
//     9 but under 11 hours in a week;
//   - a week over 56 hours; a week that with the week before reaches over 90 hours; each
//     dated the week's Sunday, or `to` when that comes first.
// Weeks run Monday to Sunday. Days from the Monday of the week before `from` count for
// the week's tallies and the two-week sum but give no breach of their own.
//
// Refusals: no table `driving_time` or one of its four columns: 404 "missing"; a `to` or
// `from` that is not a date: the argument reader's 400.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> driving_time_breaches(const ReportCall& call);

}  // namespace tarnivel
