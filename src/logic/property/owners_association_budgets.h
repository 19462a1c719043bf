// The books of an owners' association: one `budget` per fiscal year (its lines'
// `amount` summed into `operating`, plus the entered `reserve_dotation` into `total`),
// and the `apartment_right`s whose shares (`share_numerator` / `share_denominator`)
// divide the budget among the owners (the members of an active membership of the right).
//
// The first hook keeps `operating` and `total` of every budget the transaction touched,
// directly or through a line (its current and its last committed budget both); it never
// refuses. The rest are the rules the action and the reports share.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

std::expected<void, EngineError> owners_association_derive_on_commit(WriteTransaction& transaction);

// The right's fraction: the Integer `share_numerator` (else 0) over the Integer
// `share_denominator` when it is at least 2 (else 1).
std::pair<std::int64_t, std::int64_t> right_share(const Table& rights, const Row& right);

// amount x numerator / denominator, half a cent away from zero; each share on its own;
// none when it leaves the range. REQUIRES: denominator >= 1.
std::optional<i128> rounded_share(i128 amount, std::int64_t numerator, std::int64_t denominator);

// The sum of the `amount` of the ledger lines on the account (index `card`) dated from
// `from` (when given) to `to`, both included; lines without a Date are passed over.
std::optional<i128> sum_account_lines(const RowSource& source, std::uint64_t account, std::optional<std::int32_t> from,
                       std::int32_t to);

// The settings' `reserve_account`. No `settings`: 404 "missing"; no Reference there: 400
// "invalid", why "the settings name no reserve account", column `reserve_account`.
std::expected<std::uint64_t, ApiError> read_reserve_account(const RowSource& source);

struct FiscalYearDays {
  std::int32_t start = 0;
  std::int32_t end = 0;
};
// The `start` and `end` of the fiscal year the argument `fiscal_year` names. No table,
// no such row, or no Date in either: 404 "missing"; the argument absent: 400 "required";
// not an id: 400 "invalid".
std::expected<FiscalYearDays, ApiError> fetch_named_fiscal_year(const RowSource& source,
                                                                const boost::json::object& arguments);

}  // namespace tarnivel
