#include "logic/common/trading.h"

#include "logic/common/rounding.h"
#include "logic/common/stock_rows.h"

namespace tarnivel {

std::pair<bool, std::uint64_t> row_text_matches(const SeriesCapture& capture, const Row& row) {
  if (!capture.number_column || *capture.number_column >= row.values.size()) return {false, 0};
  const auto* number = row.values[*capture.number_column].get_if<Value::SerialNumber>();
  if (number == nullptr || number->series != capture.series) return {false, 0};
  return {true, number->number};
}

std::optional<std::vector<Value>> valuation_row(ValuationWalk& walk) {
  while (walk.next != walk.end) {
    const auto& [product, sums] = *walk.next;
    ++walk.next;
    const auto [quantity, value] = sums;
    if (quantity == 0 && value == 0) continue;
    Value unit_cost;
    if (quantity != 0) unit_cost = Value::Price{divide_decimal(value * kPriceFactor, quantity)};
    return std::vector<Value>{Value::Reference{product}, Value::Quantity{quantity}, std::move(unit_cost),
                              Value::Amount{value}};
  }
  return std::nullopt;
}

}  // namespace tarnivel
