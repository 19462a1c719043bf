/*
 * One pass over the claim rows adds up counts and sums per payer, and a second step turns those
 * groups into report rows. The list of states drives both the sums and the columns, which keeps
 * the two in step. A bad argument or a sum out of range returns an error at once, so a partly
 * filled report never leaves the function.
 */
#include "logic/care/care_claim_reports.h"

#include <array>
#include <map>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// This order fixes both the slots of `by_state` and the state columns, and each name is also the
// column an overflow is reported on. A claim in a state not listed here still counts in `claims`
// and `amount`, so the state columns can add up to less than `amount`.
constexpr std::array<std::string_view, 5> kStates = {"to_submit", "submitted", "accepted", "rejected", "paid"};

struct PayerGroup {
  std::int64_t claims = 0;
  i128 amount = 0;
  std::array<i128, kStates.size()> by_state{};
};

}  // namespace

std::expected<ReportResult, ApiError> claims_overview(const ReportCall& call) {
  const ReadTransaction& reader = call.transaction;
  auto claims = table_having_columns(reader.catalogue().tables, "claim", {"payer", "date", "state", "amount"});
  if (!claims) return std::unexpected(make_error(404, "missing"));
  const ColumnType date_type{Kind::Date, {}};
  auto to_argument = read_argument(call.arguments, "to", date_type);
  if (!to_argument) return std::unexpected(std::move(to_argument.error()));
  const auto* given_to = to_argument->get_if<Value::Date>();
  const std::int32_t to = given_to ? given_to->day : call.today;
  auto from_argument = read_argument(call.arguments, "from", date_type);
  if (!from_argument) return std::unexpected(std::move(from_argument.error()));
  const auto* given_from = from_argument->get_if<Value::Date>();
  // The default hangs on `to`, which is why `to` is read first. Both ends count: with `to` at day
  // 1000, `from` becomes 636, and 636 to 1000 is 365 days.
  const std::int32_t from = given_from ? given_from->day : to - 364;

  std::map<std::uint64_t, PayerGroup> groups;
  const Table& table = claims->table;
  for (const Row& claim : reader.rows_of_table(claims->number)) {
    const auto* date = cell(table, claim, "date").get_if<Value::Date>();
    const auto payer = reference_id(cell(table, claim, "payer"));
    // A `from` later than `to` is not refused: no claim passes here and the report has its columns
    // but no rows.
    if (date == nullptr || date->day < from || date->day > to || !payer) continue;
    PayerGroup& group = groups[*payer];
    const i128 amount = cell_decimal(cell(table, claim, "amount"));
    ++group.claims;
    // Every sum is checked: 400 "invalid" "too large" on the report column that shows it.
    if (auto added = add_or_too_large(group.amount, amount, "amount"); !added)
      return std::unexpected(std::move(added.error()));
    for (std::size_t at = 0; at < kStates.size(); ++at)
      if (is_choice(table, claim.values, "state", kStates[at]))
        if (auto added = add_or_too_large(group.by_state[at], amount, kStates[at]); !added)
          return std::unexpected(std::move(added.error()));
  }

  ReportResult result;
  result.columns = {
      report_column("payer", ColumnType::reference("relation"), "tables.claim.payer"),
      report_column("claims", {Kind::Integer, {}}, std::nullopt),
      report_column("amount", {Kind::Amount, {}}, "tables.claim.amount"),
  };
  for (std::string_view state : kStates) result.columns.push_back(report_column(state, {Kind::Amount, {}}, std::nullopt));
  // The map is walked by key, which gives the ascending payer ids without a sort. Values go in by
  // place, so they must follow the order of `result.columns`.
  for (const auto& [payer, group] : groups) {
    std::vector<Value> row{Value::Reference{payer}, Value::Integer{group.claims}, Value::Amount{group.amount}};
    for (i128 sum : group.by_state) row.push_back(Value::Amount{sum});
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace tarnivel
