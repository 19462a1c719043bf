/*
 * Lists the order lines that still have something open: to deliver, to invoice or to receive. Each
 * report first resolves its tables and date arguments and gives up before reading a row if one
 * fails. It then walks the parent documents, drops those whose state or date rules them out,
 * fetches the lines of the rest through lines_of, and keeps a line only when its open quantity is
 * above zero. The two sales reports emit rows as they meet them, while the purchase report
 * collects its rows and sorts them by date first. An amount out of range ends the whole report,
 * not just its row.
 */
#include "logic/stock/orders_reports.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/report_words.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The result is empty for a null cell as for one that holds no date, so callers can fall back to
// another column with a plain test.
std::optional<std::int32_t> date_in(const Table& table, const Row& row, std::string_view column) {
  if (const auto* date = cell(table, row, column).get_if<Value::Date>()) return date->day;
  return std::nullopt;
}

// A row without a date keeps its place in the report and shows a null cell there.
Value date_or_null(std::optional<std::int32_t> date) { return date ? Value(Value::Date{*date}) : Value{}; }

// The type has to be tested as well as the state, because the same table also holds documents that
// are not orders, such as credit notes.
bool is_open_sales_order(const Table& documents, const Row& document) {
  return is_choice(documents, document.values, "type", "order") &&
         (is_choice(documents, document.values, "state", "sent") ||
          is_choice(documents, document.values, "state", "accepted"));
}

// The key holds just the parent's id, so the index hands back that parent's lines in its own
// order. The caller names the index because sales lines use "document" and purchase lines use
// "order".
std::vector<Row> lines_of(const ReadTransaction& source, const FoundTable& lines, std::string_view index,
                          std::uint64_t parent) {
  const Value key[] = {Value::Reference{parent}};
  return ordered_index_rows(source, lines, index, key);
}

}  // namespace

std::expected<ReportResult, ApiError> backorders(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto tables = find_report_tables(source, {"sales_document", "sales_line"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  // The found tables are read by position, so these numbers must follow the order of the names
  // asked for above.
  const FoundTable& documents = (*tables)[0];
  const FoundTable& lines = (*tables)[1];
  // There are two layers here: an outer failure is a bad argument and ends the report, while an
  // empty inner value means that no date was given and nothing is filtered by it.
  auto date = optional_date_argument(call, "date");
  if (!date) return std::unexpected(std::move(date.error()));

  ReportResult result;
  // The cells pushed for each row below must keep this order and these kinds, since nothing but
  // the position ties a cell to its column.
  result.columns = {report_column("number", ColumnType{Kind::SerialNumber, {}}, "tables.sales_document.number"),
                    report_column("addressee", ColumnType::reference("relation"), "tables.sales_document.addressee"),
                    report_column("promised", ColumnType{Kind::Date, {}}, "tables.sales_document.promised"),
                    report_column("product", ColumnType::reference("product"), "tables.sales_line.product"),
                    report_column("description", ColumnType{Kind::Text, {}}, "tables.sales_line.description"),
                    report_column("quantity", ColumnType{Kind::Quantity, {}}, "tables.sales_line.quantity"),
                    report_column("delivered", ColumnType{Kind::Quantity, {}}, "tables.sales_line.delivered"),
                    report_column("to_deliver", ColumnType{Kind::Quantity, {}}, std::nullopt)};
  for (const Row& document : source.rows_of_table(documents.number)) {
    if (!is_open_sales_order(documents.table, document)) continue;
    std::optional<std::int32_t> expected = date_in(documents.table, document, "promised");
    if (!expected) expected = date_in(documents.table, document, "date");
    // Orders without any date stay in. With a limit of day 100, an order expected on day 100 is
    // listed and one expected on day 101 is not.
    if (*date && expected && *expected > **date) continue;
    for (const Row& line : lines_of(source, lines, "document", document.id)) {
      const i128 quantity = cell_decimal(cell(lines.table, line, "quantity"));
      const i128 delivered = cell_decimal(cell(lines.table, line, "delivered"));
      // Lines delivered in full or beyond are done. This also drops a line with a negative
      // quantity: ordered -2 and delivered 0 leaves nothing to deliver.
      if (delivered >= quantity) continue;
      // A negative `delivered` makes the difference larger than the quantity itself (2 less -3 is
      // 5), so the subtraction needs its own range check.
      auto to_deliver = or_too_large(checked_sub(quantity, delivered), "to_deliver");
      if (!to_deliver) return std::unexpected(std::move(to_deliver.error()));
      result.rows.push_back({cell(documents.table, document, "number"), cell(documents.table, document, "addressee"),
                             date_or_null(expected), cell(lines.table, line, "product"),
                             cell(lines.table, line, "description"), Value::Quantity{quantity},
                             Value::Quantity{delivered}, Value::Quantity{*to_deliver}});
    }
  }
  return result;
}

std::expected<ReportResult, ApiError> to_invoice(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto tables = find_report_tables(source, {"sales_document", "sales_line", "product"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  const FoundTable& documents = (*tables)[0];
  const FoundTable& lines = (*tables)[1];
  const FoundTable& products = (*tables)[2];
  auto date = optional_date_argument(call, "date");
  if (!date) return std::unexpected(std::move(date.error()));
  // Unlike in backorders, leaving out the date still sets a limit, namely today. An order without
  // a date passes either way.
  const std::int32_t as_of = date->value_or(call.today);

  ReportResult result;
  result.columns = {report_column("number", ColumnType{Kind::SerialNumber, {}}, "tables.sales_document.number"),
                    report_column("addressee", ColumnType::reference("relation"), "tables.sales_document.addressee"),
                    report_column("product", ColumnType::reference("product"), "tables.sales_line.product"),
                    report_column("description", ColumnType{Kind::Text, {}}, "tables.sales_line.description"),
                    report_column("quantity", ColumnType{Kind::Quantity, {}}, std::nullopt),
                    report_column("net", ColumnType{Kind::Amount, {}}, "tables.sales_line.net")};
  for (const Row& document : source.rows_of_table(documents.number)) {
    if (!is_open_sales_order(documents.table, document)) continue;
    if (auto dated = date_in(documents.table, document, "date"); dated && *dated > as_of) continue;
    for (const Row& line : lines_of(source, lines, "document", document.id)) {
      // The ordered quantity is the default, also for a line without a product or whose product
      // row is not found. With 10 ordered, 4 delivered and 1 invoiced, a product invoiced on
      // delivery leaves 3 open and any other leaves 9.
      std::string_view base_column = "quantity";
      if (auto product_id = reference_id(cell(lines.table, line, "product")))
        if (auto product = source.get_row(products.number, *product_id);
            product && is_choice(products.table, product->values, "invoice_on", "delivered"))
          base_column = "delivered";
      const i128 base = cell_decimal(cell(lines.table, line, base_column));
      auto still_open = or_too_large(checked_sub(base, cell_decimal(cell(lines.table, line, "invoiced"))), "quantity");
      if (!still_open) return std::unexpected(std::move(still_open.error()));
      const i128 open = *still_open;
      // Invoicing ahead of delivery makes this negative, for example 2 delivered and 5 invoiced
      // gives -3, and such a line is left out.
      if (open <= 0) continue;
      // The net is worked out anew from the open quantity, the line's price and its discount. The
      // stored `net` covers the whole line and would overstate one that is partly invoiced.
      auto net = or_too_large(
          line_amount(open, cell_decimal(cell(lines.table, line, "price")), cell(lines.table, line, "discount")), "net");
      if (!net) return std::unexpected(std::move(net.error()));
      result.rows.push_back({cell(documents.table, document, "number"), cell(documents.table, document, "addressee"),
                             cell(lines.table, line, "product"), cell(lines.table, line, "description"),
                             Value::Quantity{open}, Value::Amount{*net}});
    }
  }
  return result;
}

std::expected<ReportResult, ApiError> expected_receipts(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto tables = find_report_tables(source, {"purchase_order", "purchase_order_line"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  const FoundTable& orders = (*tables)[0];
  const FoundTable& lines = (*tables)[1];
  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));

  // The date is kept beside the finished cells so that the sort can compare it without unpacking a
  // Value.
  struct Receipt {
    std::optional<std::int32_t> expected;
    std::vector<Value> cells;
  };
  std::vector<Receipt> receipts;
  for (const Row& order : source.rows_of_table(orders.number)) {
    if (!is_choice(orders.table, order.values, "state", "sent") &&
        !is_choice(orders.table, order.values, "state", "confirmed"))
      continue;
    for (const Row& line : lines_of(source, lines, "order", order.id)) {
      const i128 ordered = cell_decimal(cell(lines.table, line, "quantity"));
      auto still_open =
          or_too_large(checked_sub(ordered, cell_decimal(cell(lines.table, line, "received"))), "to_receive");
      if (!still_open) return std::unexpected(std::move(still_open.error()));
      const i128 open = *still_open;
      if (open <= 0) continue;
      std::optional<std::int32_t> expected = date_in(lines.table, line, "expected");
      if (!expected) expected = date_in(orders.table, order, "expected");
      // Either end may be absent, and a line without a date passes both tests. From day 10 to day
      // 20, days 10 and 20 stay while 9 and 21 go; a range whose start lies after its end drops
      // every dated line.
      if (expected && ((*from && **from > *expected) || (*to && **to < *expected))) continue;
      receipts.push_back({expected,
                          {date_or_null(expected), cell(orders.table, order, "number"),
                           cell(orders.table, order, "supplier"), cell(lines.table, line, "product"),
                           cell(lines.table, line, "description"), Value::Quantity{open}}});
    }
  }
  // An empty optional compares below any date, which puts undated lines first. The sort must be
  // stable so that lines with the same date stay grouped by order and in line order.
  std::stable_sort(receipts.begin(), receipts.end(),
                   [](const Receipt& a, const Receipt& b) { return a.expected < b.expected; });

  ReportResult result;
  result.columns = {report_column("expected", ColumnType{Kind::Date, {}}, "tables.purchase_order.expected"),
                    report_column("number", ColumnType{Kind::SerialNumber, {}}, "tables.purchase_order.number"),
                    report_column("supplier", ColumnType::reference("relation"), "tables.purchase_order.supplier"),
                    report_column("product", ColumnType::reference("product"), "tables.purchase_order_line.product"),
                    report_column("description", ColumnType{Kind::Text, {}}, "tables.purchase_order_line.description"),
                    report_column("to_receive", ColumnType{Kind::Quantity, {}}, std::nullopt)};
  for (Receipt& receipt : receipts) result.rows.push_back(std::move(receipt.cells));
  return result;
}

}  // namespace tarnivel
