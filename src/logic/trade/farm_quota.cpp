#include "logic/trade/farm_quota.h"
#include "types/decimal.h"

#include <map>
#include <string>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/trade/farm_balances.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;


}  // namespace

std::expected<ReportResult, ApiError> quota_uptake(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto found = find_report_tables(source, {"quota", "fishing_trip", "catch"});
  if (!found) return std::unexpected(std::move(found.error()));
  const FoundTable& quotas = (*found)[0];
  const FoundTable& trips = (*found)[1];
  const FoundTable& catches = (*found)[2];
  auto year = farm_year_argument(call.arguments);
  if (!year) return std::unexpected(std::move(year.error()));

  struct QuotaTotals {
    i128 quota = 0;
    i128 landed = 0;
  };
  std::map<std::string, QuotaTotals> per_species;
  for (const Row& row : source.rows_of_table(quotas.number)) {
    if (!row_year_is(quotas.table, row, *year)) continue;
    const i128 quantity = cell_decimal(cell(quotas.table, row, "quantity"));
    auto kind = enum_choice_of(quotas.table, row.values, "kind");
    i128 value = magnitude(quantity);
    if (kind == "swap")
      value = quantity;
    else if (kind == "lease_out")
      value = -magnitude(quantity);
    QuotaTotals& totals = per_species[std::string(cell_text(cell(quotas.table, row, "species")))];
    if (auto added = add_or_too_large(totals.quota, value, "quota"); !added) return std::unexpected(std::move(added.error()));
  }
  const Zone zone = time_zone_of(source);
  for (const Row& trip : source.rows_of_table(trips.number)) {
    const auto* departure = cell(trips.table, trip, "departure").get_if<Value::Timestamp>();
    if (departure == nullptr || civil_from_day(local_date_of(departure->micros, zone)).year != *year) continue;
    const Value key[] = {Value::Reference{trip.id}};
    for (const Row& caught : find_rows_by_index(source, catches, "trip", key)) {
      const Value& landed = cell(catches.table, caught, "landed");
      const i128 amount = landed.is<Value::Quantity>() ? landed.get<Value::Quantity>().units
                                                        : cell_decimal(cell(catches.table, caught, "quantity"));
      QuotaTotals& totals = per_species[std::string(cell_text(cell(catches.table, caught, "species")))];
      if (auto added = add_or_too_large(totals.landed, amount, "landed"); !added)
        return std::unexpected(std::move(added.error()));
    }
  }
  ReportResult result;
  result.columns = {report_column("species", {Kind::Code, {}}, "tables.quota.species"),
                    report_column("quota", {Kind::Quantity, {}}, "tables.quota.quantity"),
                    report_column("landed", {Kind::Quantity, {}}, "tables.catch.landed"),
                    report_column("remaining", {Kind::Quantity, {}}, std::nullopt),
                    report_column("uptake", {Kind::Percentage, {}}, std::nullopt)};
  for (const auto& [species, totals] : per_species) {
    Value uptake;
    if (totals.quota != 0) {
      auto share = or_too_large(checked_mul_div(totals.landed, kOnePercentage, totals.quota), "uptake");
      if (!share) return std::unexpected(std::move(share.error()));
      uptake = Value::Percentage{*share};
    }
    auto remaining = or_too_large(checked_sub(totals.quota, totals.landed), "remaining");
    if (!remaining) return std::unexpected(std::move(remaining.error()));
    result.rows.push_back({Value::Code{species}, Value::Quantity{totals.quota}, Value::Quantity{totals.landed},
                           Value::Quantity{*remaining}, std::move(uptake)});
  }
  return result;
}

}  // namespace tarnivel
