#include "logic/trade/food_safety_allergens.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {

// In column order.
constexpr std::array<std::string_view, 14> kAllergens = {
    "gluten", "crustaceans", "eggs",   "fish",    "peanuts",   "soybeans", "milk",
    "nuts",   "celery",      "mustard", "sesame", "sulphites", "lupin",    "molluscs"};

constexpr std::uint16_t kContains = 0;
constexpr std::uint16_t kTrace = 1;

}  // namespace

std::expected<ReportResult, ApiError> allergen_card(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto allergens = find_table(source.catalogue().tables, "product_allergen");
  if (!allergens) return std::unexpected(make_error(404, "missing"));
  std::map<std::uint64_t, std::array<Value, 14>> card;
  for (const Row& row : source.rows_of_table(allergens->number)) {
    auto product = reference_id(cell(allergens->table, row, "product"));
    if (!product) continue;
    auto choice = enum_choice_of(allergens->table, row.values, "allergen");
    if (!choice) continue;
    const auto* position = std::find(kAllergens.begin(), kAllergens.end(), *choice);
    if (position == kAllergens.end()) continue;
    const bool trace = cell(allergens->table, row, "trace") == Value{Value::Boolean{true}};
    card[*product][static_cast<std::size_t>(position - kAllergens.begin())] = Value::Enum{trace ? kTrace : kContains};
  }
  ReportResult result;
  result.columns.push_back(
      report_column("product", ColumnType::reference("product"), "tables.product_allergen.product"));
  for (std::size_t i = 0; i < kAllergens.size(); ++i) {
    const std::string label = "tables.product_allergen.allergen." + std::string(kAllergens[i]);
    ReportColumn column = report_column(kAllergens[i], {ColumnType::Kind::Enum, {}}, label);
    column.choices = {"contains", "trace"};
    result.columns.push_back(std::move(column));
  }
  for (auto& [product, cells] : card) {
    std::vector<Value> line{Value::Reference{product}};
    for (Value& cell_value : cells) line.push_back(std::move(cell_value));
    result.rows.push_back(std::move(line));
  }
  return result;
}

}  // namespace tarnivel
