/*
 * Reports what repairs consist of and what they earn, read straight from the orders, parts and
 * work. collect_repair_costs turns an order's parts and work into uniform card rows; repair_card
 * shows these as they are, while repair_margin adds them up for hours and, where no invoice can be
 * read, for revenue. The cells of a CardRow are addressed by position, so their order is shared
 * between card_row, the columns of repair_card and the sums in repair_margin.
 */
#include "logic/transport/repair_reports.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/transport/repair_orders.h"
#include "logic/core/report_words.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using CardRow = std::vector<Value>;  // kind, description, quantity, price, amount

// Finds the rows through the table's index on order instead of scanning it, and returns them by
// value.
std::vector<Row> rows_of_order(const ReadTransaction& transaction, const FoundTable& table, std::uint64_t order) {
  const std::array<Value, 1> key{Value::Reference{order}};
  std::vector<Row> rows;
  for (std::uint64_t id : ids_by_index(transaction, table, "order", key))
    if (auto row = transaction.get_row(table.number, id)) rows.push_back(std::move(*row));
  return rows;
}

// A card row; 400 "invalid" "too large" on the column given when its amount leaves the range.
std::expected<CardRow, ApiError> card_row(std::string kind, Value description, i128 quantity, i128 price,
                                          std::string_view column) {
  // The column only names the cell blamed in the error: repair_card passes its own amount,
  // repair_margin its revenue.
  auto amount = or_too_large(line_amount(quantity, price, Value{}), column);
  if (!amount) return std::unexpected(std::move(amount.error()));
  return CardRow{Value::Text{std::move(kind)}, std::move(description), Value::Quantity{quantity}, Value::Price{price},
                 Value::Amount{*amount}};
}

// The order's parts and then its work as card rows, billable or not, at stored prices;
// an amount too large is refused on the column given.
std::expected<std::vector<CardRow>, ApiError> collect_repair_costs(const ReadTransaction& transaction,
                                                                   std::uint64_t order, std::string_view column) {
  std::vector<CardRow> rows;
  if (auto parts = transaction.table_by_name("repair_part")) {
    const Table& table = parts->table;
    for (const Row& part : rows_of_order(transaction, *parts, order)) {
      const auto kind = enum_choice_of(table, part.values, "kind");
      // A part without a kind is shown as "add".
      auto row = card_row(std::string(kind ? *kind : "add"), cell(table, part, "description"),
                          cell_decimal(cell(table, part, "quantity")), cell_decimal(cell(table, part, "price")), column);
      if (!row) return std::unexpected(std::move(row.error()));
      rows.push_back(std::move(*row));
    }
  }
  if (auto work = transaction.table_by_name("repair_work")) {
    const Table& table = work->table;
    for (const Row& piece : rows_of_order(transaction, *work, order)) {
      // The word "work" is also the mark by which repair_margin picks the rows whose quantity is
      // hours, so the two must change together.
      auto row = card_row("work", cell(table, piece, "description"), hours_of_duration(cell(table, piece, "duration")),
                          cell_decimal(cell(table, piece, "rate")), column);
      if (!row) return std::unexpected(std::move(row.error()));
      rows.push_back(std::move(*row));
    }
  }
  return rows;
}

// Values the parts of kind "add" at the purchase price now on their product, not at the price
// stored on the part: 2 pieces bought at 15.00 add 30.00. Without a parts or product table the
// cost is 0.
std::expected<i128, ApiError> parts_cost_of(const ReadTransaction& transaction, std::uint64_t order) {
  auto parts = transaction.table_by_name("repair_part");
  auto products = transaction.table_by_name("product");
  if (!parts || !products) return 0;
  i128 cost = 0;
  for (const Row& part : rows_of_order(transaction, *parts, order)) {
    if (!is_choice(parts->table, part.values, "kind", "add")) continue;
    // Stays 0 when the part names no product or the product's row is gone, so such a part adds
    // nothing to the cost.
    i128 purchase_price = 0;
    if (auto product_id = reference_id(cell(parts->table, part, "product"))) {
      if (auto product = transaction.get_row(products->number, *product_id))
        purchase_price = cell_decimal(cell(products->table, *product, "purchase_price"));
    }
    auto part_cost = or_too_large(
        line_amount(cell_decimal(cell(parts->table, part, "quantity")), purchase_price, Value{}), "parts_cost");
    if (!part_cost) return std::unexpected(std::move(part_cost.error()));
    // Each line can fit while the running total does not, so the sum has its own check.
    if (auto added = add_or_too_large(cost, *part_cost, "parts_cost"); !added)
      return std::unexpected(std::move(added.error()));
  }
  return cost;
}

}  // namespace

std::expected<ReportResult, ApiError> repair_card(const ReportCall& call) {
  auto order = read_id_argument(call.arguments, "order");
  if (!order) return std::unexpected(std::move(order.error()));
  // Two layers are told apart here: an argument that cannot be read was refused above, and one
  // that is simply absent is refused as required.
  if (!*order) return std::unexpected(build_required_error("order"));
  ReportResult result;
  result.columns = {
      report_column("kind", ColumnType{ColumnType::Kind::Text, {}}, "tables.repair_part.kind"),
      report_column("description", ColumnType{ColumnType::Kind::Text, {}}, "tables.repair_part.description"),
      report_column("quantity", ColumnType{ColumnType::Kind::Quantity, {}}, "tables.repair_part.quantity"),
      report_column("price", ColumnType{ColumnType::Kind::Price, {}}, "tables.repair_part.price"),
      report_column("amount", ColumnType{ColumnType::Kind::Amount, {}}, std::nullopt),
  };
  // The order's own row is not looked up, so an id without parts or work gives an empty report,
  // not a 404.
  auto rows = collect_repair_costs(call.transaction, **order, "amount");
  if (!rows) return std::unexpected(std::move(rows.error()));
  result.rows = std::move(*rows);
  return result;
}

std::expected<ReportResult, ApiError> repair_margin(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto orders = transaction.table_by_name("repair_order");
  if (!orders) return std::unexpected(make_error(404, "missing"));
  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  // Not required: without sales documents, revenue is taken from the card rows.
  auto documents = transaction.table_by_name("sales_document");

  ReportResult result;
  result.columns = {
      report_column("order", ColumnType::reference("repair_order"), "tables.repair_part.order"),
      report_column("customer", ColumnType::reference("relation"), "tables.repair_order.customer"),
      report_column("revenue", ColumnType{ColumnType::Kind::Amount, {}}, std::nullopt),
      report_column("parts_cost", ColumnType{ColumnType::Kind::Amount, {}}, std::nullopt),
      report_column("hours", ColumnType{ColumnType::Kind::Quantity, {}}, std::nullopt),
      report_column("margin", ColumnType{ColumnType::Kind::Amount, {}}, std::nullopt),
  };
  const Table& table = orders->table;
  for (const Row& order : transaction.rows_of_table(orders->number)) {
    const auto* finished = cell(table, order, "finished").get_if<Value::Date>();
    // Orders without a finish date are left out. Both bounds are inclusive, and one that was not
    // given does not limit that side.
    if (finished == nullptr || (*from && finished->day < **from) || (*to && finished->day > **to)) continue;
    if (is_choice(table, order.values, "state", "cancelled")) continue;
    const bool warranty = cell(table, order, "warranty") == kTrue;
    // Kept optional so that an invoice with a net of 0 counts as revenue of 0 and is not mistaken
    // for an order without an invoice.
    std::optional<i128> revenue;
    if (documents) {
      if (auto invoice = reference_id(cell(table, order, "invoice"))) {
        if (auto document = transaction.get_row(documents->number, *invoice))
          revenue = cell_decimal(cell(documents->table, *document, "net"));
      }
    }
    // Needed even when an invoice supplies the revenue, because the hours come from these rows as
    // well. An amount out of range therefore refuses the report in either case.
    auto card = collect_repair_costs(transaction, order.id, "revenue");
    if (!card) return std::unexpected(std::move(card.error()));
    // Without a readable invoice, revenue is the sum of the card's amounts, or 0 under warranty.
    // Example: a part of 40.00 and 1.5 hours at 60.00 give 40.00 + 90.00 = 130.00.
    if (!revenue) {
      revenue = 0;
      if (!warranty)
        for (const CardRow& row : *card)
          if (auto added = add_or_too_large(*revenue, row[4].get<Value::Amount>().units, "revenue"); !added)
            return std::unexpected(std::move(added.error()));
    }
    i128 hours = 0;
    // Only work rows count, since a part's quantity is a number of pieces, not hours.
    for (const CardRow& row : *card)
      if (row[0] == Value{Value::Text{"work"}})
        if (auto added = add_or_too_large(hours, row[2].get<Value::Quantity>().units, "hours"); !added)
          return std::unexpected(std::move(added.error()));
    auto parts_cost = parts_cost_of(transaction, order.id);
    if (!parts_cost) return std::unexpected(std::move(parts_cost.error()));
    // Only parts are deducted; the hours are listed but not costed. Revenue of 130.00 with parts
    // bought for 25.00 leaves 105.00, and a warranty repair without an invoice shows -25.00 for
    // the same parts.
    auto margin = or_too_large(checked_sub(*revenue, *parts_cost), "margin");
    if (!margin) return std::unexpected(std::move(margin.error()));
    result.rows.push_back({Value::Reference{order.id}, cell(table, order, "customer"), Value::Amount{*revenue},
                           Value::Amount{*parts_cost}, Value::Quantity{hours}, Value::Amount{*margin}});
  }
  return result;
}

}  // namespace tarnivel
