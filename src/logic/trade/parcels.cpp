/*
 * Fills in missing areas on crops and operations at commit, and totals a year's harvests per crop
 * for a report. The hook runs two passes over the rows touched in the transaction; the crop pass
 * must come first, because the operation pass reads the areas it wrote. The report adds up
 * cultivations and their harvest operations in one map, then turns each entry into a row.
 */
#include "logic/trade/parcels.h"

#include <map>
#include <optional>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"
#include "logic/common/rounding.h"
#include "logic/common/row_filters.h"
#include "logic/core/run_report.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

constexpr i128 kYieldPerHectareFactor = static_cast<i128>(100'000'000'000'000);  // 10^4 m² a hectare, 10^10 scale

// Copies the area of the row that the column refers to into a row written without one.
void fill_area(WriteTransaction& transaction, const FoundTable& table, std::string_view column,
               const FoundTable& from) {
  // Only rows touched by this transaction are looked at, so older rows without an area stay as
  // they are.
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), table.number, transaction)) {
    auto row = transaction.get_row(table.number, id);
    // Only a Null area is filled; an area entered as 0 is a value and stays.
    if (!row || !cell(table.table, *row, "area").is_null()) continue;
    auto referred = reference_id(cell(table.table, *row, column));
    if (!referred) continue;
    auto source = transaction.get_row(from.number, *referred);
    if (!source) continue;
    const Value& area = cell(from.table, *source, "area");
    // A source without an area leaves the row Null, which does not block the commit.
    if (area.is_null()) continue;
    set_row_column(transaction, table, id, "area", area);
  }
}

}  // namespace

std::expected<void, EngineError> parcels_derive_on_commit(WriteTransaction& transaction) {
  const auto& tables = transaction.catalogue().tables;
  auto parcels = find_table(tables, "parcel");
  auto crops = find_table(tables, "parcel_crop");
  auto operations = find_table(tables, "parcel_operation");
  if (!parcels || !crops || !operations) return {};
  fill_area(transaction, *crops, "parcel", *parcels);
  fill_area(transaction, *operations, "crop", *crops);
  return {};
}

std::expected<ReportResult, ApiError> yield_per_crop(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto found = find_report_tables(source, {"parcel_crop", "parcel_operation"});
  if (!found) return std::unexpected(std::move(found.error()));
  const FoundTable& crops = (*found)[0];
  const FoundTable& operations = (*found)[1];
  auto year = read_argument(call.arguments, "year", {Kind::Integer, {}});
  if (!year) return std::unexpected(std::move(year.error()));
  // An argument that reads without error but holds no Integer is reported as required, so the
  // index lookup below always has a year.
  if (!year->is<Value::Integer>()) return std::unexpected(build_required_error("year"));

  struct Totals {
    i128 area = 0;
    std::uint64_t cultivations = 0;
    i128 yield = 0;
  };
  // The ordered map gives the report its ascending crop ids. An entry is made before harvests are
  // sought, so a crop without any harvest still appears, with a yield of 0.
  std::map<std::uint64_t, Totals> totals;
  const Value by_year[] = {*year};
  for (const Row& cultivation : find_rows_by_index(source, crops, "year", by_year)) {
    auto crop = reference_id(cell(crops.table, cultivation, "crop"));
    if (!crop) continue;
    // Sums out of range: 400 "invalid" "too large" on the column that shows them.
    Totals& entry = totals[*crop];
    const Value by_crop[] = {Value::Reference{cultivation.id}};
    for (const Row& operation : find_rows_by_index(source, operations, "crop", by_crop)) {
      // Other kinds of operation are passed over, and their area is never added.
      if (!is_choice(operations.table, operation.values, "kind", "harvest")) continue;
      if (auto added = add_or_too_large(entry.yield, cell_decimal(cell(operations.table, operation, "yield")), "yield");
          !added)
        return std::unexpected(std::move(added.error()));
    }
    ++entry.cultivations;
    // The area is added once per cultivation, outside the harvest loop: two harvests on one crop
    // of 5000 square metres still count 5000.
    if (auto added = add_or_too_large(entry.area, cell_decimal(cell(crops.table, cultivation, "area")), "area"); !added)
      return std::unexpected(std::move(added.error()));
  }
  ReportResult result;
  result.columns = {report_column("crop", ColumnType::reference("crop"), "tables.parcel_crop.crop"),
                    report_column("cultivations", {Kind::Integer, {}}, std::nullopt),
                    report_column("area", {Kind::Quantity, {}}, "tables.parcel_crop.area"),
                    report_column("yield", {Kind::Quantity, {}}, "kinds.harvest.yield"),
                    report_column("yield_per_hectare", {Kind::Quantity, {}}, std::nullopt)};
  for (const auto& [crop, entry] : totals) {
    // Stays Null when the total area is 0, which also keeps the division below from having a zero
    // divisor.
    Value per_hectare;
    if (entry.area != 0) {
      // Dividing one scaled quantity by another cancels the scale, and the factor puts it back
      // along with the square metres of a hectare. A yield of 6000 on 20000 square metres gives
      // 6000 * 10000 / 20000 = 3000 per hectare.
      auto yield = or_too_large(checked_mul_div(entry.yield, kYieldPerHectareFactor, entry.area), "yield_per_hectare");
      if (!yield) return std::unexpected(std::move(yield.error()));
      per_hectare = Value::Quantity{*yield};
    }
    result.rows.push_back({Value::Reference{crop}, Value::Integer{static_cast<std::int64_t>(entry.cultivations)},
                           Value::Quantity{entry.area}, Value::Quantity{entry.yield}, std::move(per_hectare)});
  }
  return result;
}

}  // namespace tarnivel
