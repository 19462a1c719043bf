// Reorder proposals: per reorder rule (product, warehouse, minimum, maximum, multiple,
// supplier), what the warehouse holds, what is reserved of it and what is on order for
// the product, and the quantity to order.
//
//   available = held - reserved + incoming
//   below the minimum: order up to the maximum (the minimum when the maximum is below
//   it), rounded up to a whole multiple when the multiple is above 0; else order 0.
//
// Held and reserved sum the stock levels of the warehouse's locations; incoming sums,
// over every warehouse, the open quantity (quantity less received, never below 0) of
// the lines of purchase orders that are "sent" or "confirmed". The supplier is the
// rule's, else that of the product's supplier item marked main, else of its first.
// All arithmetic is on raw Quantity payloads; nothing here fails.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

struct ReorderProposal {
  std::uint64_t product = 0;
  std::uint64_t warehouse = 0;
  i128 held = 0;  // Quantity payloads
  i128 reserved = 0;
  i128 incoming = 0;
  Value minimum;  // the rule's cells as they are
  Value maximum;
  i128 order = 0;  // 0 when nothing needs ordering
  std::optional<std::uint64_t> supplier;
};

// One proposal per rule (in rule id order) that names a product and a warehouse, only of
// that warehouse when one is given; empty without `reorder_rule`, `stock_level` or
// `location`.
// A sum beyond the range is refused as 400 "invalid" "too large" on "held", "reserved",
// "incoming" or "order".
std::expected<std::vector<ReorderProposal>, ApiError> propose_reorders(const RowSource& source,
                                                                       std::optional<std::uint64_t> warehouse);

// Makes one draft purchase order per supplier (ascending id), dated today in the
// settings' currency, with a line per proposal of that supplier that orders more than 0,
// priced by the supplier item valid today, else the product's purchase price, else 0.
// 409 "state" "no_purchase_orders" without the purchase order tables.
std::expected<void, ApiError> replenish(ActionCall& call);

// The first supplier item of the supplier and product (index `supplier`) whose
// validity covers the day.
std::optional<Row> valid_supplier_item(const WriteTransaction& transaction, std::int32_t today, std::uint64_t supplier,
                                       std::uint64_t product);

}  // namespace tarnivel
