// Small read helpers that business modules and the shipping of the product's rows call
// inside their transactions. Tables and columns are looked up by name (visible ones
// only); a column the table lacks or hides reads as Null, and a helper whose table is
// missing gives its empty answer. Text cells are Text, Code and Checked; decimals are
// the scaled payload of Amount, Price, Quantity and Percentage and the amount of Money,
// 0 for every other cell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/tables/row_fetch.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

// The `name` of the `relation` row the cell refers to; empty when the cell is no
// Reference, or the table, the row or a text name is absent.
std::string relation_name(const WriteTransaction& transaction, const Value& cell);

struct ProductNameAndPrice {
  i128 price = 0;  // the `sales_price` as a raw scaled integer; 0 when absent
  std::string name;
  Row row;
};
// The `product` row with the id; none without the table or the row.
std::optional<ProductNameAndPrice> product_name_and_price(const WriteTransaction& transaction, std::uint64_t product);

// The sum of the `amount` decimals of the rows (wrapping 128-bit addition), in the
// column type's unit; 0 without rows or columns.
i128 sum_row_amounts(const std::vector<Row>& rows, const std::vector<Column>& columns);

// The `element` text as an unsigned 32-bit number (one leading "+" allowed, digits only);
// 4294967295 for anything else, so rows without a valid element sort last.
std::uint32_t parse_element_number(const std::vector<Column>& columns, const std::vector<Value>& cells);

struct ShippedKey {
  std::uint32_t table = 0;
  std::string key;
  bool operator==(const ShippedKey&) const = default;
};
struct ShippedKeyHash {
  std::size_t operator()(const ShippedKey& k) const noexcept;
};
using ShippedRows = std::unordered_map<ShippedKey, std::uint64_t, ShippedKeyHash>;

// Every row the product shipped, from the table `shipped`: (table number of its `table`,
// its `key`) -> the id its `row` refers to. Rows whose table is absent or hidden, or
// whose `row` is no AnyReference, are passed over; a later row replaces an earlier one.
ShippedRows shipped_rows_of_table(const WriteTransaction& transaction, const std::vector<Table>& tables);

// Advances the scan to the next row whose `group` is true: (its `code` text, its id);
// none at the end.
std::optional<std::pair<std::string, std::uint64_t>> group_code_ids(RowScan& scan, const std::vector<Column>& columns);

}  // namespace tarnivel
