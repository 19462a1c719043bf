/*
 * Lists the assets bought in one year with the deduction each earns and closes with one
 * small-scale deduction over the year's total. Two tables drive it: one gives the least cost and
 * rate per choice, the other the brackets for the total. The report loop sets an amount for each
 * asset except those of the kia choice, whose costs it adds up; after the loop the bracket
 * function turns that sum into the closing row.
 */
#include "logic/assets/fixed_asset_investment_deduction.h"

#include <array>
#include <optional>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/assets/fixed_asset_reports.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;


// From the lower bound on (the total above it): a fixed amount and a rate (scale 6).
struct Bracket {
  // The bound is exclusive and in cents. The sign of the rate selects the formula: positive is a
  // share of the whole total, zero is the fixed amount alone, and negative lowers the fixed amount
  // by a share of what exceeds the bound.
  i128 above;
  i128 fixed;
  i128 rate;
};
// Must stay in ascending order, because the lookup keeps the last bracket whose bound is passed.
constexpr std::array<Bracket, 4> kKiaBrackets{{
    {290'000, 0, 280'000},
    {7'168'300, 2'007'200, 0},
    {13'274'600, 2'007'200, -75'600},
    {39'823'600, 0, 0},
}};

// What a choice deducts per asset: the least cost and the rate; a kia asset counts
// towards the year's total instead.
struct PerAsset {
  std::string_view choice;
  i128 least_cost;
  i128 rate;
};
// The zero rate of kia is never applied; the report branches on the choice first.
constexpr std::array<PerAsset, 4> kPerAsset{{
    {"kia", 45'000, 0},
    {"eia", 250'000, 400'000},
    {"mia", 250'000, 450'000},
    {"vamil", 0, 750'000},
}};

// The rate's share of an amount, to the cent. Every rate above is below 100 %, so the
// share is smaller than the amount and always exists.
i128 weigh(i128 amount, i128 rate) { return *checked_mul_div(amount, rate, kOnePercentage); }

}  // namespace

i128 small_scale_investment_deduction(i128 total) {
  const Bracket* applies = nullptr;
  for (const Bracket& bracket : kKiaBrackets)
    if (total > bracket.above) applies = &bracket;
  // A total of exactly 2,900.00 passes no bound and yields nothing.
  if (applies == nullptr) return 0;
  if (applies->rate > 0) return weigh(total, applies->rate);
  if (applies->rate == 0) return applies->fixed;
  // A total of 200,000.00 exceeds the bound by 67,254.00; 7.56 % of that is 5,084.40, which leaves
  // 14,987.60. At the top of the bracket, 398,236.00, there is still 0.96 left, so the floor at
  // zero only comes into play if the table changes.
  const i128 deduction = applies->fixed - weigh(total - applies->above, -applies->rate);
  return deduction < 0 ? 0 : deduction;
}

std::expected<ReportResult, ApiError> investment_deduction(const ReportCall& call) {
  auto tables = load_asset_report_tables(call.transaction);
  if (!tables) return std::unexpected(std::move(tables.error()));
  auto year_argument = integer_argument_or(call.arguments, "year", civil_from_day(call.today).year);
  if (!year_argument) return std::unexpected(std::move(year_argument.error()));
  const std::int64_t year = *year_argument;

  const Table& assets = tables->assets.table;
  ReportResult result;
  ReportColumn choice_column =
      report_column("investment_deduction", {Kind::Enum, {}}, "tables.asset.investment_deduction");
  choice_column.choices = column_choices(assets, "investment_deduction");
  result.columns = {
      report_column("number", {Kind::SerialNumber, {}}, "tables.asset.number"),
      report_column("name", {Kind::Text, {}}, "tables.asset.name"),
      std::move(choice_column),
      report_column("cost", {Kind::Amount, {}}, "tables.asset.cost"),
      report_column("deduction", {Kind::Amount, {}}, std::nullopt),
  };

  i128 kia_total = 0;
  for (const Row& asset : call.transaction.rows_of_table(tables->assets.number)) {
    if (is_choice(assets, asset.values, "state", "draft")) continue;
    const auto* purchased = cell(assets, asset, "purchased").get_if<Value::Date>();
    if (purchased == nullptr || civil_from_day(purchased->day).year != year) continue;
    const i128 cost = cell_decimal(cell(assets, asset, "cost"));
    auto choice = enum_choice_of(assets, asset.values, "investment_deduction");
    if (!choice) continue;
    const PerAsset* kind = nullptr;
    for (const PerAsset& candidate : kPerAsset)
      if (candidate.choice == *choice) kind = &candidate;
    // An asset below the least cost is left out altogether: it gets no row and does not count
    // towards the total.
    if (kind == nullptr || cost < kind->least_cost) continue;
    // Stays null for a kia asset, so its row shows no amount.
    Value deduction;
    if (kind->choice == "kia") {
      if (auto added = add_or_too_large(kia_total, cost, "cost"); !added)
        return std::unexpected(std::move(added.error()));
    } else {
      deduction = Value::Amount{weigh(cost, kind->rate)};
    }
    result.rows.push_back({clone_value(cell(assets, asset, "number")), clone_value(cell(assets, asset, "name")),
                           clone_value(cell(assets, asset, "investment_deduction")), Value::Amount{cost},
                           std::move(deduction)});
  }
  // Added even when no asset qualifies, then with zeros. Brackets apply to the sum: three assets
  // of 1,000.00 each make 3,000.00 and deduct 840.00, although each alone stays under the first
  // bound.
  result.rows.push_back({Value(), Value::Text{"KIA"}, enum_value(assets, "investment_deduction", "kia"),
                         Value::Amount{kia_total}, Value::Amount{small_scale_investment_deduction(kia_total)}});
  return result;
}

}  // namespace tarnivel
