/*
 * Builds three sales reports from the till orders that are paid or posted: per product, per
 * payment method and per hour of the day. Each report first has select_report_orders pick the
 * orders within the requested local days, then adds up their lines, their payments or the orders
 * themselves in an ordered map, and last turns that map into rows. The map's key order is thus the
 * order of the rows. A missing table, a bad date or a sum out of range ends the report with an
 * error and no partial result.
 */
#include "logic/pos/pos_sales_reports.h"

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/pos/till_orders.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Carries the table and the zone along with the rows, so that a report reads cells and local times
// in the same way as the selection did.
struct SelectedOrders {
  FoundTable orders;
  std::vector<Row> rows;  // ascending id
  Zone zone;
};

std::expected<SelectedOrders, ApiError> select_report_orders(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  auto orders = find_table(read.catalogue().tables, "till_order");
  if (!orders) return std::unexpected(make_error(404, "missing"));
  // Two layers: the outer one holds the error of a bad argument, the inner one is empty when the
  // argument was not given, which leaves that side of the period open.
  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  // The table is copied, not moved, because the loop below still reads through `orders`.
  SelectedOrders selected{*orders, {}, today_for_administration(read).zone};
  for (Row& order : read.rows_of_table(orders->number)) {
    if (!is_paid_or_posted(orders->table, order.values)) continue;
    const auto* time = cell(orders->table, order, "time").get_if<Value::Timestamp>();
    // An order without a time belongs to no day and is left out, even when no period is given.
    // sales_per_hour relies on this when it reads the time without a check.
    if (time == nullptr) continue;
    const std::int32_t day = local_date_of(time->micros, selected.zone);
    // Both bounds are included, so the same date for `from` and `to` gives that one day. Days are
    // local: with a zone two hours ahead of UTC, an order at 23:30 UTC on 1 May counts for 2 May.
    if ((*from && day < **from) || (*to && day > **to)) continue;
    selected.rows.push_back(std::move(order));
  }
  return selected;
}

std::expected<FoundTable, ApiError> report_table(const ReportCall& call, std::string_view name) {
  auto found = find_table(call.transaction.catalogue().tables, name);
  if (!found) return std::unexpected(make_error(404, "missing"));
  return std::move(*found);
}

}  // namespace

std::expected<ReportResult, ApiError> sales_per_product(const ReportCall& call) {
  auto selected = select_report_orders(call);
  if (!selected) return std::unexpected(std::move(selected.error()));
  auto lines = report_table(call, "till_line");
  if (!lines) return std::unexpected(std::move(lines.error()));
  struct Sums {
    i128 quantity = 0;
    i128 net = 0;
    i128 gross = 0;
  };
  // Lines without a product share the empty key, which sorts before all ids; they form the first
  // row, with a null product.
  std::map<std::optional<std::uint64_t>, Sums> by_product;
  for (const Row& order : selected->rows) {
    const std::array<Value, 1> key{Value::Reference{order.id}};
    for (const Row& line : find_rows_by_index(call.transaction, *lines, "order", key)) {
      // Creates zeroed sums at the first line of a product and returns the same entry for later
      // ones.
      Sums& sums = by_product[referenced_row(cell(lines->table, line, "product"))];
      const i128 net = cell_decimal(cell(lines->table, line, "net"));
      // Every sum is checked: 400 "invalid" "too large" on the column that shows it.
      if (auto added = add_or_too_large(sums.quantity, cell_decimal(cell(lines->table, line, "quantity")), "quantity");
          !added) {
        return std::unexpected(std::move(added.error()));
      }
      if (auto added = add_or_too_large(sums.net, net, "net"); !added) return std::unexpected(std::move(added.error()));
      // Gross is not stored on the line, so it is net plus VAT. That inner sum can leave the range
      // too, and is passed on as an optional so that it is checked together with the running
      // total.
      if (auto added =
              add_or_too_large(sums.gross, checked_add(net, cell_decimal(cell(lines->table, line, "vat"))), "gross");
          !added) {
        return std::unexpected(std::move(added.error()));
      }
    }
  }
  ReportResult result;
  result.columns = {report_column("product", ColumnType::reference("product"), "tables.till_line.product"),
                    report_column("quantity", {Kind::Quantity, {}}, "tables.till_line.quantity"),
                    report_column("net", {Kind::Amount, {}}, "tables.till_line.net"),
                    report_column("gross", {Kind::Amount, {}}, std::nullopt)};
  for (const auto& [product, sums] : by_product) {
    result.rows.push_back({reference_or_null(product), Value::Quantity{sums.quantity}, Value::Amount{sums.net},
                           Value::Amount{sums.gross}});
  }
  return result;
}

std::expected<ReportResult, ApiError> sales_per_method(const ReportCall& call) {
  auto selected = select_report_orders(call);
  if (!selected) return std::unexpected(std::move(selected.error()));
  auto payments = report_table(call, "till_payment");
  if (!payments) return std::unexpected(std::move(payments.error()));
  struct Sums {
    std::int64_t count = 0;
    i128 amount = 0;
  };
  // Payments without a method are gathered under the empty key and come first.
  std::map<std::optional<std::uint64_t>, Sums> by_method;
  for (const Row& order : selected->rows) {
    const std::array<Value, 1> key{Value::Reference{order.id}};
    for (const Row& payment : find_rows_by_index(call.transaction, *payments, "order", key)) {
      Sums& sums = by_method[referenced_row(cell(payments->table, payment, "method"))];
      // Counts payments, not orders: a sale paid partly in cash and partly by card adds one to
      // each method, and two payments by the same method add two.
      ++sums.count;
      if (auto added = add_or_too_large(sums.amount, cell_decimal(cell(payments->table, payment, "amount")), "amount");
          !added) {
        return std::unexpected(std::move(added.error()));
      }
    }
  }
  ReportResult result;
  result.columns = {report_column("method", ColumnType::reference("pos_payment_method"), "tables.till_payment.method"),
                    report_column("payments", {Kind::Integer, {}}, std::nullopt),
                    report_column("amount", {Kind::Amount, {}}, "tables.till_payment.amount")};
  for (const auto& [method, sums] : by_method) {
    result.rows.push_back({reference_or_null(method), Value::Integer{sums.count}, Value::Amount{sums.amount}});
  }
  return result;
}

std::expected<ReportResult, ApiError> sales_per_hour(const ReportCall& call) {
  auto selected = select_report_orders(call);
  if (!selected) return std::unexpected(std::move(selected.error()));
  struct Sums {
    std::int64_t count = 0;
    i128 gross = 0;
  };
  // The key is the hour alone, so sales at 10:15 on one day and 10:40 on the next fall in the same
  // row. Hours without sales get no row.
  std::map<unsigned, Sums> by_hour;
  const Table& orders = selected->orders.table;
  for (const Row& order : selected->rows) {
    const auto& time = cell(orders, order, "time").get<Value::Timestamp>();
    Sums& sums = by_hour[local_parts_of(time.micros, selected->zone).hour];
    ++sums.count;
    // Takes the gross stored on the order and not a sum over its lines, so this report needs no
    // table besides the orders.
    if (auto added = add_or_too_large(sums.gross, cell_decimal(cell(orders, order, "gross")), "gross"); !added)
      return std::unexpected(std::move(added.error()));
  }
  ReportResult result;
  result.columns = {report_column("hour", {Kind::Time, {}}, std::nullopt),
                    report_column("orders", {Kind::Integer, {}}, std::nullopt),
                    report_column("gross", {Kind::Amount, {}}, "tables.till_order.gross")};
  for (const auto& [hour, sums] : by_hour) {
    // The hour becomes the time of day at which it starts, in seconds: 14 gives 14 x 3600 = 50400,
    // shown as 14:00.
    result.rows.push_back(
        {Value::Time{static_cast<std::uint32_t>(hour * 3600)}, Value::Integer{sums.count}, Value::Amount{sums.gross}});
  }
  return result;
}

}  // namespace tarnivel
