/*
 * Holds what planning and post-calculation share: appending a line, pricing a product, and the
 * commit hook that turns quantities into amounts. The two actions write quantities, hours and
 * rates; calculation_derive_on_commit later visits the touched lines and multiplies. The choice of
 * time or quantity columns hangs on the line's `kind`, so a line's kind and the columns filled on
 * it have to agree.
 */
#include "logic/projects/calculation_lines.h"
#include "types/decimal.h"

#include <optional>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/rounding.h"
#include "logic/common/row_filters.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

constexpr i128 kQuantityTimesPriceToAmount = 1'000'000'000'000'000'000;  // 10^(10 + 10 - 2)

// Seconds in hours at ten decimals, rounded half away from zero.
i128 hours_of(std::int64_t seconds) { return divide_decimal(static_cast<i128>(seconds) * kOneQuantity, 3600); }

// Empty for a value that is not a Duration, which makes the hook leave the amount alone. 5400
// seconds give 1.5 hours, held as 15,000,000,000.
std::optional<i128> duration_hours(const Value& value) {
  if (const auto* duration = value.get_if<Value::Duration>()) return hours_of(duration->seconds);
  return std::nullopt;
}

std::optional<i128> quantity_of(const Value& value) {
  if (const auto* quantity = value.get_if<Value::Quantity>()) return quantity->units;
  return std::nullopt;
}

bool is_time_line(const Table& table, const Row& line) {
  return is_choice(table, line.values, "kind", "hours") || is_choice(table, line.values, "kind", "machine_hours");
}

}  // namespace

std::uint64_t append_calculation_line(WriteTransaction& transaction, const FoundTable& lines, std::uint64_t document,
                                      std::int64_t& position, CalculationCells cells) {
  ++position;
  std::vector<Value> values = make_row(lines.table, cells);
  // Set after the caller's cells, so document and position hold whatever the cells contain.
  set_cell(lines.table, values, "document", Value::Reference{document});
  set_cell(lines.table, values, "position", Value::Integer{position});
  return add_row(transaction, lines.number, std::move(values));
}

i128 product_unit_cost(const RowSource& source, std::uint64_t product) {
  auto products = source.table_by_name("product");
  if (!products) return 0;
  auto row = source.get_row(products->number, product);
  if (!row) return 0;
  if (const auto* cost = cell(products->table, *row, "cost").get_if<Value::Price>()) return cost->units;
  return cell_decimal(cell(products->table, *row, "purchase_price"));
}

std::expected<void, EngineError> calculation_derive_on_commit(WriteTransaction& transaction) {
  auto lines = table_having_columns(transaction.catalogue().tables, "calculation_line", {"amount", "rate"});
  if (!lines) return {};
  const Table& table = lines->table;
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), lines->number, transaction)) {
    auto line = transaction.get_row(lines->number, id);
    // A touched line may be gone by now, since pre_calculate removes lines; there is nothing to
    // derive for it.
    if (!line) continue;
    const auto* rate = cell(table, *line, "rate").get_if<Value::Price>();
    // This is how the stock value that post_calculate writes on a line it appends without a rate
    // survives the commit.
    if (rate == nullptr) continue;
    const bool time_line = is_time_line(table, *line);
    const auto planned = time_line ? duration_hours(cell(table, *line, "hours")) : quantity_of(cell(table, *line, "quantity"));
    const auto actual =
        time_line ? duration_hours(cell(table, *line, "actual_hours")) : quantity_of(cell(table, *line, "actual_quantity"));
    std::vector<Value> values = line->values;
    for (const auto& [quantity, column] : {std::pair{planned, "amount"}, std::pair{actual, "actual_amount"}}) {
      // A missing quantity does not clear the amount: what the column held stays.
      if (!quantity) continue;
      // Both factors carry ten decimals and an amount two. 2.5 units at 4.00 are 25,000,000,000 x
      // 40,000,000,000 / 10^18 = 1000, which is 10.00.
      auto amount = checked_mul_div(*quantity, rate->units, kQuantityTimesPriceToAmount);
      if (!amount) return std::unexpected(invalid_cell(*lines, id, column, "too large"));
      set_cell(table, values, column, Value::Amount{*amount});
    }
    write_row_if_changed(transaction, *lines, id, std::move(values));
  }
  return {};
}

}  // namespace tarnivel
