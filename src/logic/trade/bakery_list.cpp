/*
 * Reports for one day what has to be baked per product beside what is already planned. The demand
 * decides the rows: the planned bakes are only looked up for products in it, and their quantities
 * are summed.
 */
#include "logic/trade/bakery_list.h"

#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/arguments.h"
#include "logic/trade/bakery_planning.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> bake_list(const ReportCall& call) {
  using Kind = ColumnType::Kind;
  auto date = read_argument(call.arguments, "date", {Kind::Date, {}});
  if (!date) return std::unexpected(std::move(date.error()));
  const auto* given = date->get_if<Value::Date>();
  // Without a date the list is for tomorrow, the day after the call's today.
  const std::int32_t day = given ? given->day : call.today + 1;
  auto demand = bake_demand(call.transaction, day);
  if (!demand) return std::unexpected(std::move(demand.error()));
  const PlannedBakes planned = planned_bakes(call.transaction, day);
  ReportResult result;
  result.columns = {report_column("product", ColumnType::reference("product"), "tables.bake_standard.product"),
                    report_column("standing", {Kind::Quantity, {}}, std::nullopt),
                    report_column("ordered", {Kind::Quantity, {}}, std::nullopt),
                    report_column("bake", {Kind::Quantity, {}}, std::nullopt),
                    report_column("planned", {Kind::Quantity, {}}, std::nullopt)};
  for (const auto& [product, need] : *demand) {
    i128 supply = 0;
    // A product without planned bakes keeps a supply of zero, and one that is planned but not in
    // demand gets no row.
    if (auto found = planned.find(product); found != planned.end()) {
      for (const PlannedBake& bake : found->second) {
        // Planned bakes of 40 and 20 give 60; a sum out of range fails the whole report.
        if (auto added = add_or_too_large(supply, bake.quantity, "planned"); !added)
          return std::unexpected(std::move(added.error()));
      }
    }
    // The "bake" column is the total need, from which the planned quantity is not deducted.
    result.rows.push_back({Value::Reference{product}, Value::Quantity{need.standing}, Value::Quantity{need.ordered},
                           Value::Quantity{need.total}, Value::Quantity{supply}});
  }
  return result;
}

}  // namespace tarnivel
