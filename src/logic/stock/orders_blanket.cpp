/*
 * Turns everything still open on a blanket order into one new draft order. The action checks that
 * the blanket is valid today, collects the lines with quantity left, adds a purchase or sales
 * header depending on the side, and copies the lines under it. As it copies, it raises `used` on
 * the blanket lines to their full quantity, so a second call finds nothing left.
 */
#include "logic/stock/orders_blanket.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/common/stock_rows.h"

namespace tarnivel {
namespace {

}  // namespace

// The refusals for an invalid period and for a used-up blanket come before the first write, so
// neither leaves an order without lines.
std::expected<void, ApiError> order_from_blanket(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  const auto& tables = transaction.catalogue().tables;
  auto blankets = find_table(tables, "blanket_order");
  auto blanket_lines = find_table(tables, "blanket_line");
  if (!blankets || !blanket_lines) return std::unexpected(missing());
  auto blanket = transaction.get_row(blankets->number, *call.row);
  if (!blanket) return std::unexpected(missing());

  const auto* valid = cell(blankets->table, *blanket, "valid").get_if<Value::Validity>();
  if (valid == nullptr || !validity_holds(*valid, call.today)) return std::unexpected(state_conflict("not_valid"));

  const Value key[] = {Value::Reference{blanket->id}};
  std::vector<Row> left;
  for (Row& line : ordered_index_rows(transaction, *blanket_lines, "order", key))
    if (has_quantity_left(blanket_lines->table, line)) left.push_back(std::move(line));
  // std::unique removes only neighbours that are equal, so the sort by id has to come first. A
  // line listed twice would otherwise be ordered twice, since both copies hold the `used` value
  // read before the update. The sort also sets the order of the new lines.
  std::sort(left.begin(), left.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  left.erase(std::unique(left.begin(), left.end(), [](const Row& a, const Row& b) { return a.id == b.id; }), left.end());
  // Also the answer for a blanket that has no lines at all.
  if (left.empty()) return std::unexpected(state_conflict("used"));

  const Value& relation = cell(blankets->table, *blanket, "relation");
  // Stays null when there is no settings row. Only the purchase header takes it; the sales header
  // is made without a currency.
  Value currency;
  if (auto settings = settings_row_of(transaction)) currency = settings_currency(settings->table.table, settings->row);

  std::optional<FoundTable> orders, lines;
  // The two kinds of order differ in their line table and in the column that points to the header;
  // keeping both in variables lets one loop below serve either side.
  std::string_view parent;
  std::uint64_t order = 0;
  // Any side other than "purchase", an empty one included, makes a sales order.
  if (is_choice(blankets->table, blanket->values, "side", "purchase")) {
    orders = find_table(tables, "purchase_order");
    if (!orders) return std::unexpected(missing());
    order = add_row(transaction, orders->number,
                    make_row(orders->table, {{"supplier", relation},
                                             {"state", enum_value(orders->table, "state", "draft")},
                                             {"date", Value::Date{call.today}},
                                             {"currency", std::move(currency)},
                                             {"blanket", Value::Reference{blanket->id}}}));
    lines = find_table(tables, "purchase_order_line");
    parent = "order";
  } else {
    orders = find_table(tables, "sales_document");
    if (!orders) return std::unexpected(missing());
    order = add_row(transaction, orders->number,
                    make_row(orders->table, {{"type", enum_value(orders->table, "type", "order")},
                                             {"state", enum_value(orders->table, "state", "draft")},
                                             {"client", relation},
                                             {"addressee", relation},
                                             {"date", Value::Date{call.today}},
                                             {"reference", cell(blankets->table, *blanket, "reference")}}));
    lines = find_table(tables, "sales_line");
    parent = "document";
  }
  if (!lines) return std::unexpected(missing());

  for (const Row& line : left) {
    auto product = reference_id(cell(blanket_lines->table, line, "product"));
    if (!product) return std::unexpected(missing());
    // Above zero for every line here, because `left` holds only lines with less used than ordered.
    // With quantity 100 and 30 used, the new line gets 70.
    const i128 open = cell_decimal(cell(blanket_lines->table, line, "quantity")) -
                      cell_decimal(cell(blanket_lines->table, line, "used"));
    add_row(transaction, lines->number,
            make_row(lines->table, {{parent, Value::Reference{order}},
                                    {"product", Value::Reference{*product}},
                                    {"quantity", Value::Quantity{open}},
                                    {"price", price_at_precision(transaction, cell(blanket_lines->table, line, "price"))}}));
    // Sets `used` to the full quantity, which equals the old value plus what was just ordered: 30
    // + 70 = 100. The next call then filters this line out.
    set_row_column(transaction, *blanket_lines, line.id, "used", cell(blanket_lines->table, line, "quantity"));
  }
  return {};
}

// The comparison is strict, so a line used exactly up to its quantity, or beyond it, has nothing
// left. The subtraction in order_from_blanket depends on this to stay positive.
bool has_quantity_left(const Table& lines, const Row& line) {
  return cell_decimal(cell(lines, line, "used")) < cell_decimal(cell(lines, line, "quantity"));
}

// Returns the value itself and not a reference, so it can outlive the settings row, which the
// caller holds only within its `if`.
Value settings_currency(const Table& settings, const Row& row) { return cell(settings, row, "currency"); }

}  // namespace tarnivel
