/*
 * Recognises rows numbered in a given series and turns stock totals into valuation rows, one per
 * call; the walk's own iterator carries the progress.
 */
#include "logic/common/trading.h"

#include "logic/common/rounding.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"

namespace tarnivel {

std::pair<bool, std::uint64_t> row_text_matches(const SeriesCapture& capture, const Row& row) {
  if (!capture.number_column || *capture.number_column >= row.values.size()) return {false, 0};
  const auto* number = row.values[*capture.number_column].get_if<Value::SerialNumber>();
  if (number == nullptr || number->series != capture.series) return {false, 0};
  return {true, number->number};
}

std::expected<std::optional<std::vector<Value>>, ApiError> valuation_row(ValuationWalk& walk) {
  while (walk.next != walk.end) {
    const auto& [product, sums] = *walk.next;
    // The walk advances before the sums are judged, so a skipped, returned or failed product is
    // not met again.
    ++walk.next;
    const auto [quantity, value] = sums;
    if (quantity == 0 && value == 0) continue;
    Value unit_cost;
    if (quantity != 0) {
      // An Amount of 12.50 (1250) over 5 pieces (50,000,000,000) gives 1250 × 10^18 /
      // 50,000,000,000 = 25,000,000,000, the Price 2.5.
      auto price = or_too_large(checked_mul_div(value, kPriceFactor, quantity), "unit_cost");
      if (!price) return std::unexpected(std::move(price.error()));
      unit_cost = Value::Price{*price};
    }
    return std::vector<Value>{Value::Reference{product}, Value::Quantity{quantity}, std::move(unit_cost),
                              Value::Amount{value}};
  }
  return std::nullopt;
}

}  // namespace tarnivel
