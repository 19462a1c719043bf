/*
 * Reads cells by column name out of table rows and turns an absent table, row, column or cell into
 * an empty result instead of a failure. Lookups go from table name to table number to row;
 * visible_cell then picks the cell, and text_of or decimal_of unpacks it by its type. Apart from
 * the constant Null cell, nothing is kept between calls.
 */
#include "server/state/shared_lookups.h"

#include <functional>
#include <limits>

#include "engine/db/transactions.h"

namespace tarnivel {

namespace {

// visible_cell returns a reference, so its fallback must outlive the call.
const Value kNull{};

// The result points into `cells` or at kNull, so the row must outlive it. A row may be shorter
// than the column list: with 5 columns and 3 cells, the column at index 4 reads as Null.
const Value& visible_cell(const std::vector<Column>& columns, const std::vector<Value>& cells, std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (!columns[i].hidden && columns[i].name == name) return i < cells.size() ? cells[i] : kNull;
  return kNull;
}

// The pointer leads into the cell and lasts no longer than it; null tells a cell of another type
// from an empty text.
const std::string* text_of(const Value& cell) {
  if (const auto* t = cell.get_if<Value::Text>()) return &t->text;
  if (const auto* c = cell.get_if<Value::Code>()) return &c->text;
  if (const auto* k = cell.get_if<Value::Checked>()) return &k->text;
  return nullptr;
}

std::string text_or_empty(const Value& cell) {
  const std::string* text = text_of(cell);
  return text ? *text : std::string();
}

// A cell of another type and a stored zero look the same to the caller.
i128 decimal_of(const Value& cell) {
  if (const auto* v = cell.get_if<Value::Amount>()) return v->units;
  if (const auto* v = cell.get_if<Value::Price>()) return v->units;
  if (const auto* v = cell.get_if<Value::Quantity>()) return v->units;
  if (const auto* v = cell.get_if<Value::Percentage>()) return v->units;
  if (const auto* v = cell.get_if<Value::Money>()) return v->amount;
  return 0;
}

}  // namespace

std::string relation_name(const WriteTransaction& transaction, const Value& cell) {
  const auto* reference = cell.get_if<Value::Reference>();
  if (reference == nullptr) return {};
  std::optional<FoundTable> relation = transaction.table_by_name("relation");
  if (!relation) return {};
  // The id is looked up in `relation` whatever table the reference was meant for, so the caller
  // must pass a cell that refers to a relation.
  std::optional<Row> row = transaction.get_row(relation->number, reference->id);
  if (!row) return {};
  return text_or_empty(visible_cell(relation->table.columns, row->values, "name"));
}

std::optional<ProductNameAndPrice> product_name_and_price(const WriteTransaction& transaction, std::uint64_t product) {
  std::optional<FoundTable> table = transaction.table_by_name("product");
  if (!table) return std::nullopt;
  std::optional<Row> row = transaction.get_row(table->number, product);
  if (!row) return std::nullopt;
  ProductNameAndPrice out;
  out.name = text_or_empty(visible_cell(table->table.columns, row->values, "name"));
  out.price = decimal_of(visible_cell(table->table.columns, row->values, "sales_price"));
  // Moved last, because the name and the price above are read from row->values.
  out.row = std::move(*row);
  return out;
}

i128 sum_row_amounts(const std::vector<Row>& rows, const std::vector<Column>& columns) {
  unsigned __int128 sum = 0;  // unsigned, so the addition wraps
  // A negative amount adds as its two's complement: 5 and -3 give 2^128 + 2, which wraps to 2, and
  // the cast back restores the sign.
  for (const Row& row : rows) sum += static_cast<unsigned __int128>(decimal_of(visible_cell(columns, row.values, "amount")));
  return static_cast<i128>(sum);
}

std::uint32_t parse_element_number(const std::vector<Column>& columns, const std::vector<Value>& cells) {
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  const std::string* text = text_of(visible_cell(columns, cells, "element"));
  if (text == nullptr) return none;
  std::string_view digits = *text;
  // Only one plus is dropped: "+7" gives 7, "++7" fails in the loop, and a lone "+" is empty by
  // the next check.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return none;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return none;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `value` fits 32 bits before the next multiplication and the
    // 64-bit arithmetic cannot wrap, however long the text is.
    if (value > none) return none;
  }
  return static_cast<std::uint32_t>(value);
}

std::size_t ShippedKeyHash::operator()(const ShippedKey& k) const noexcept {
  return std::hash<std::string>{}(k.key) * 31 + k.table;
}

ShippedRows shipped_rows_of_table(const WriteTransaction& transaction, const std::vector<Table>& tables) {
  ShippedRows out;
  std::optional<FoundTable> shipped = find_table(tables, "shipped");
  if (!shipped) return out;
  const std::vector<Column>& columns = shipped->table.columns;
  for (const Row& row : transaction.rows_of_table(shipped->number)) {
    // The `table` cell holds a name, which is resolved to a number in `tables`; the list must
    // therefore match the catalogue the transaction reads.
    std::optional<FoundTable> target = find_table(tables, text_or_empty(visible_cell(columns, row.values, "table")));
    const auto* reference = visible_cell(columns, row.values, "row").get_if<Value::AnyReference>();
    if (!target || reference == nullptr) continue;
    out[ShippedKey{target->number, text_or_empty(visible_cell(columns, row.values, "key"))}] = reference->id;
  }
  return out;
}

// Rows are consumed from the scan, so a repeated call with the same scan goes on behind the row
// last returned. A `group` that is Null or no Boolean counts as false.
std::optional<std::pair<std::string, std::uint64_t>> group_code_ids(RowScan& scan, const std::vector<Column>& columns) {
  while (std::optional<Row> row = next_row(scan)) {
    const auto* group = visible_cell(columns, row->values, "group").get_if<Value::Boolean>();
    if (group != nullptr && group->value)
      return std::pair{text_or_empty(visible_cell(columns, row->values, "code")), row->id};
  }
  return std::nullopt;
}

}  // namespace tarnivel
