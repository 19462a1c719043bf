// Revaluing and splitting an active asset.
//
//   revalue      (kind "write_down" | "appreciation", amount: Amount, not zero, its size
//                counts; date: Date, default today; account: a ledger account id, for an
//                appreciation; reason: text) adds an asset_revaluation with its entry in
//                the general journal and plans the commercial book again:
//                  write_down    depreciation cost account + A, depreciation account - A
//                  appreciation  asset account + A, the given account - A
//                A write-down may take the book value down to the residual value, no
//                further.
//   split_asset  (share: Percentage strictly between 0 and 1; name: text) takes the
//                share of the asset off into a new asset of the same group and state:
//                cost and residual divided (the share rounded to the cent, the rest
//                stays), no number (the hook gives one), no purchase or sales line. The
//                posted depreciation is divided the same way: each posted row of either
//                book gets a copy on the new asset with its share of the amount and the
//                book value after (same period, date and entry), and keeps the rest
//                itself, so that the two assets together carry what the one did. The
//                revaluations (write-downs and appreciations) are divided alike: each
//                gets a copy on the new asset with its share of the amount (same date,
//                kind and entry) and keeps the rest, so both parts' book values are
//                their shares of the whole's. Both assets get both books planned
//                again. No entry is booked.
//
// Refusals:
//   404 "missing"   no row named, the module's tables (for revalue asset_revaluation
//                   too) missing, the asset gone, book_entry unable to book
//   400 "invalid"   kind: "write_down or appreciation"; amount: "more than the book value
//                   above the residual"; group: "its group names no accounts"; "no
//                   general journal"; share: "a share between nothing and the whole"
//   400 "required"  amount (absent, null or zero); account (an appreciation without one)
//   the argument readers' 400 for amount, date, share and account; the schedule's
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> revalue(ActionCall& call);
std::expected<void, ApiError> split_asset(ActionCall& call);

}  // namespace tarnivel
