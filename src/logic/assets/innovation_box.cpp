/*
 * Builds a report with one row per `rd_asset`: how much of a year's profit falls in the box, and
 * the tax on it. Yearly rows are gathered through an index into three totals, from which the nexus
 * share, the box profit and the tax follow in turn. Costs add up over the years to the chosen one,
 * while profit is of that year alone. A total out of range ends the whole report with an error.
 */
#include "logic/assets/innovation_box.h"
#include "types/decimal.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Both rates are in millionths, the unit of a Percentage cell.
constexpr i128 kNexusUplift = 1'300'000;     // 130 % of the qualifying share
constexpr i128 kBoxRate = 90'000;            // 9 %

}  // namespace

std::expected<ReportResult, ApiError> innovation_box(const ReportCall& call) {
  auto year_argument = integer_argument_or(call.arguments, "year", civil_from_day(call.today).year);
  if (!year_argument) return std::unexpected(std::move(year_argument.error()));
  const std::int64_t year = *year_argument;
  const ReadTransaction& transaction = call.transaction;
  auto assets = transaction.table_by_name("rd_asset");
  if (!assets) return std::unexpected(make_error(404, "missing"));
  auto years = transaction.table_by_name("rd_asset_year");
  if (!years) return std::unexpected(make_error(404, "missing"));
  const Table& table = years->table;

  ReportResult result;
  result.columns = {
      report_column("asset", ColumnType::reference("rd_asset"), "tables.rd_asset_year.asset"),
      report_column("qualifying", {Kind::Amount, {}}, "tables.rd_asset_year.qualifying"),
      report_column("acquisition", {Kind::Amount, {}}, "tables.rd_asset_year.acquisition"),
      report_column("nexus", {Kind::Percentage, {}}, std::nullopt),
      report_column("profit", {Kind::Amount, {}}, "tables.rd_asset_year.profit"),
      report_column("box_profit", {Kind::Amount, {}}, std::nullopt),
      report_column("box_tax", {Kind::Amount, {}}, std::nullopt),
  };
  // An asset without yearly rows still gets a row, with zeros.
  for (const Row& asset : transaction.rows_of_table(assets->number)) {
    i128 qualifying = 0, acquisition = 0, profit = 0;
    const std::array<Value, 1> key{Value::Reference{asset.id}};
    for (const Row& row : transaction.find_by_index(years->number, "asset", key)) {
      const auto* row_year = cell(table, row, "year").get_if<Value::Integer>();
      // For the year 2024, rows of 2022 and 2023 still add their costs; a later row, or one
      // without an integer year, adds nothing.
      if (row_year == nullptr || row_year->value > year) continue;
      for (auto [total, column] : {std::pair<i128*, std::string_view>{&qualifying, "qualifying"},
                                   {&acquisition, "acquisition"},
                                   {&profit, "profit"}}) {
        if (column == "profit" && row_year->value != year) continue;
        if (auto added = add_or_too_large(*total, cell_decimal(cell(table, row, column)), column); !added)
          return std::unexpected(std::move(added.error()));
      }
    }
    auto costs = or_too_large(checked_add(qualifying, acquisition), "acquisition");
    if (!costs) return std::unexpected(std::move(costs.error()));
    auto uplifted = or_too_large(checked_mul(qualifying, kNexusUplift), "qualifying");
    if (!uplifted) return std::unexpected(std::move(uplifted.error()));
    // Multiplying before dividing keeps the precision; the division drops the remainder.
    // Qualifying 600.00 and acquisition 400.00 give 60'000 x 1'300'000 / 100'000 = 780'000, or 78
    // %. Without acquisition costs it would be 130 %, so it is capped at the whole. Costs of zero
    // give 0 instead of a division by zero.
    const i128 nexus = *costs == 0 ? 0 : std::min(*uplifted / *costs, kOnePercentage);
    // A loss counts as 0 here, though the `profit` column still shows it. At 78 % a profit of
    // 1,000.00 gives a box profit of 780.00 and a tax of 70.20.
    auto box_profit = or_too_large(checked_mul_div(std::max<i128>(profit, 0), nexus, kOnePercentage), "box_profit");
    if (!box_profit) return std::unexpected(std::move(box_profit.error()));
    // 9 % of the box profit is smaller than it, so it always exists.
    const i128 box_tax = *checked_mul_div(*box_profit, kBoxRate, kOnePercentage);
    result.rows.push_back({Value::Reference{asset.id}, Value::Amount{qualifying}, Value::Amount{acquisition},
                           Value::Percentage{nexus}, Value::Amount{profit}, Value::Amount{*box_profit},
                           Value::Amount{box_tax}});
  }
  return result;
}

}  // namespace tarnivel
