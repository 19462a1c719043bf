/*
 * Builds a receivables ageing report: one row per addressee, with open amounts split by days
 * overdue and a total. A single pass over the sales documents filters rows, turns each one's age
 * into a bucket index and adds its amount to that addressee's sums. Column headings and row cells
 * both follow the key order of the sums array, so the two must change together.
 */
#include "logic/reports/ageing.h"

#include <boost/json.hpp>

#include <array>
#include <map>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"

namespace tarnivel {
namespace {

// Index of "total" in kSums and in each sums array; bucket_of must stay below it.
constexpr std::size_t kTotal = 5;
// Bucket keys in column order; the total comes last.
constexpr std::array<std::string_view, 6> kSums = {"current",    "days_1_30",    "days_31_60",
                                                   "days_61_90", "days_over_90", "total"};

// Upper bounds are inclusive: age 30 gives 1, age 31 gives 2. Not yet due (negative) and due today
// both count as current.
std::size_t bucket_of(std::int64_t age) {
  if (age <= 0) return 0;
  if (age <= 30) return 1;
  if (age <= 60) return 2;
  if (age <= 90) return 3;
  return 4;
}

bool is_decimal(const Value& value) {
  return value.is<Value::Amount>() || value.is<Value::Price>() || value.is<Value::Quantity>() ||
         value.is<Value::Percentage>() || value.is<Value::Money>();
}

std::vector<Value> aging_row(std::uint64_t relation, const std::array<i128, 6>& sums) {
  std::vector<Value> row{Value::Reference{relation}};
  for (i128 sum : sums) row.push_back(Value::Amount{sum});
  return row;
}

}  // namespace

std::expected<ReportResult, ApiError> aging(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto documents = table_having_columns(source.catalogue().tables, "sales_document",
                                        {"state", "open", "addressee", "due_date"});
  if (!documents) return std::unexpected(make_error(404, "missing"));
  const Table& table = documents->table;

  auto date = read_argument(call.arguments, "date", ColumnType{ColumnType::Kind::Date, {}});
  if (!date) return std::unexpected(std::move(date.error()));
  // Without a date in the argument, ages are measured against the call's today.
  const std::int32_t day = date->is<Value::Date>() ? date->get<Value::Date>().day : call.today;

  // Keyed by addressee id, so the report's rows come out in ascending id order.
  std::map<std::uint64_t, std::array<i128, 6>> relations;
  for (const Row& row : source.rows_of_table(documents->number)) {
    const Value& open = cell(table, row, "open");
    // The type test comes first, so cell_decimal only sees decimal kinds; a cell of another kind
    // skips the row.
    if (!is_decimal(open) || cell_decimal(open) == 0) continue;
    if (!is_choice(table, row.values, "state", "sent")) continue;
    if (!is_choice(table, row.values, "type", "invoice") && !is_choice(table, row.values, "type", "credit_note"))
      continue;
    const auto* addressee = cell(table, row, "addressee").get_if<Value::Reference>();
    if (!addressee) continue;

    // Due date wins, then document date; with neither, the age is 0 and the amount lands in
    // current.
    std::int32_t reference = day;
    if (const auto* due = cell(table, row, "due_date").get_if<Value::Date>())
      reference = due->day;
    else if (const auto* dated = cell(table, row, "date").get_if<Value::Date>())
      reference = dated->day;
    const std::int64_t age = static_cast<std::int64_t>(day) - reference;

    // Created only after the filters pass, yet an addressee whose amounts cancel out still gets a
    // row.
    auto& sums = relations.try_emplace(addressee->id).first->second;  // zero-initialised
    // Every sum is checked: 400 "invalid" "too large" on the column that shows it.
    const i128 amount = cell_decimal(open);
    const std::size_t bucket = bucket_of(age);
    if (auto added = add_or_too_large(sums[bucket], amount, kSums[bucket]); !added)
      return std::unexpected(std::move(added.error()));
    if (auto added = add_or_too_large(sums[kTotal], amount, kSums[kTotal]); !added)
      return std::unexpected(std::move(added.error()));
  }

  // The relation column goes first because aging_row puts the reference before the sums.
  ReportResult result;
  result.columns.push_back(
      report_column("relation", ColumnType::reference("relation"), "tables.sales_document.addressee"));
  for (std::string_view key : kSums) {
    std::string label = "reports.aging.";
    label += key;
    result.columns.push_back(report_column(key, ColumnType{ColumnType::Kind::Amount, {}}, label));
  }
  for (const auto& [relation, sums] : relations) result.rows.push_back(aging_row(relation, sums));
  return result;
}

}  // namespace tarnivel
