// The fixed-assets module's commit hooks. Both work only on the rows the transaction
// touched and the assets these lead to; neither plans depreciation (the actions do,
// through depreciation_schedule.h). Without the module's tables both do nothing.
//
// First hook, per asset touched directly or through a depreciation or revaluation row
// (now or as last committed), in ascending id:
//   - an empty `number` becomes the next of the series "VA" + the purchase year + "-"
//     (VA0- without a purchase date); an empty `rate` or `life` takes the group's;
//   - a straight-line `fiscal_rate` above 20 % a year (10 % in the group shipped as
//     fixed_assets.goodwill) is refused;
// then every touched depreciation row that is posted, commercial and without an entry
// gets its entry in the general journal (depreciation cost account + amount,
// depreciation account - amount, both on the asset's cost centre), dated the row's date;
// then, per asset: when this transaction moved it from active or fully_depreciated to
// disposed or sold, its planned rows go, `disposed_on` is set (today when empty) and the
// disposal is booked (depreciation account + (P + W), disposal account + the book value,
// asset account - (cost + U)); finally its totals are kept:
//     depreciated = P + W              book_value = cost + U - W - P
//     fiscal_* = the same when fiscal_method is same (or no valid choice), else the
//                posted fiscal rows F and cost - F
// and an active asset whose commercial rows are all posted and whose book value reached
// the residual value becomes fully_depreciated. (P: posted commercial depreciation, U
// and W: appreciations and write-downs.)
//
// Refusals of the first hook (Invalid, answered as 400 "invalid"):
//   asset.fiscal_rate         "at most 20 % a year (Wet IB 2001 art. 3.30 lid 2)" (10 for goodwill)
//   depreciation.asset        "its group names no accounts"        (posting)
//   depreciation.entry        "no general journal to post in"      (posting)
//   depreciation.amount       "more than the book value above the residual"  (posting
//                             that leaves the commercial book value below `residual`)
//   asset.group               "its group names no accounts", "its group names no disposal account"
//   asset.state               "no general journal to post in"      (disposal)
//
// Second hook: a depreciation row posted in an earlier transaction, and a revaluation
// whose entry was set in one, are frozen: changing or removing one is refused with the
// state "posted" (409). One change passes: the split of an asset re-apportions a frozen
// row's amount (and a depreciation row's book value after) with the row that the same
// transaction adds for the split-off asset (every other column alike, the entry too),
// the two amounts adding up to the frozen one.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> fixed_assets_derive_on_commit(WriteTransaction& transaction);
std::expected<void, EngineError> fixed_assets_guard_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
