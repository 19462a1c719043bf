/*
 * Builds two rental reports from a single read transaction, each by scanning the rental lines and
 * joining them to their orders. The occupancy report first gathers the lines that hold units, then
 * cuts their periods per product and day and asks peak_occupation for the busiest moment. The
 * revenue report groups lines by product in one pass. Both turn timestamps into local days with
 * the administration's zone, and a sum that leaves its range ends the report with an error instead
 * of a partial result.
 */
#include "logic/events/rental_reports.h"
#include "types/decimal.h"

#include <algorithm>
#include <map>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/events/rental_lines.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Added to an inclusive first day, so the default span is 14 days.
constexpr std::int32_t kDefaultDaysAfter = 13;

}  // namespace

std::expected<ReportResult, ApiError> availability(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  auto orders = read.table_by_name("rental_order");
  if (!orders) return std::unexpected(make_error(404, "missing"));
  auto lines = read.table_by_name("rental_line");
  if (!lines) return std::unexpected(make_error(404, "missing"));
  auto products = read.table_by_name("product");
  if (!products) return std::unexpected(make_error(404, "missing"));
  // Unlike the three tables above, this one may be absent: every product then has 0 units, and
  // whatever is rented out shows as a negative remainder.
  auto objects = read.table_by_name("object");
  auto only = read_id_argument(call.arguments, "product");
  if (!only) return std::unexpected(std::move(only.error()));
  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  const std::int32_t first = from->value_or(call.today);
  // The default end counts from the chosen first day, not from today: with day 100 as `from`, the
  // report runs through day 113.
  const std::int32_t last = to->value_or(first + kDefaultDaysAfter);
  // One row per product per day.
  if (auto bounded = check_day_span(first, last, "to"); !bounded) return std::unexpected(std::move(bounded.error()));
  const Zone zone = today_for_administration(read).zone;

  std::vector<std::uint64_t> chosen;
  for (const Row& product : read.rows_of_table(products->number)) {
    // A product asked for by id is taken whether or not its `rental` is true. An id that matches
    // no row leaves `chosen` empty, which gives a report without rows rather than an error.
    if (*only ? product.id == **only
              : are_values_equal(cell(products->table, product, "rental"), Value::Boolean{true})) {
      chosen.push_back(product.id);
    }
  }
  // Filtered once, before the product and day loops, so that the order of a line is not checked
  // again for every day. `own` below points into this vector, so it must not grow or be reordered
  // after this loop.
  std::vector<Row> occupying;
  for (Row& line : read.rows_of_table(lines->number)) {
    if (line_occupies(read, *orders, lines->table, line)) occupying.push_back(std::move(line));
  }

  ReportResult result;
  result.columns = {rental_product_column(), report_column("date", {Kind::Date, {}}, std::nullopt),
                    report_column("units", {Kind::Quantity, {}}, std::nullopt),
                    report_column("rented", {Kind::Quantity, {}}, std::nullopt),
                    report_column("available", {Kind::Quantity, {}}, std::nullopt)};
  for (std::uint64_t product : chosen) {
    const i128 units = count_quantity(objects ? count_product_units(read, *objects, product) : 0);
    std::vector<const Row*> own;
    for (const Row& line : occupying) {
      if (are_values_equal(cell(lines->table, line, "product"), Value::Reference{product})) own.push_back(&line);
    }
    for (std::int32_t day = first; day <= last; ++day) {
      const std::int64_t start = start_of_local_day(day, zone);
      // The end is the start of the next local day, not 24 hours later, because a day on which the
      // clock changes is shorter or longer.
      const std::int64_t end = start_of_local_day(day + 1, zone);
      std::vector<Occupation> periods;
      for (const Row* line : own) {
        const auto [line_from, line_to] = line_occupied_period(read, *orders, lines->table, *line);
        // Both periods are half-open: a line that ends exactly at midnight does not count on the
        // day that begins then.
        if (!(start < line_to && line_from < end)) continue;
        const i128 weight =
            cell(lines->table, *line, "object").is_null() ? cell_decimal(cell(lines->table, *line, "quantity")) : kOneQuantity;
        // Clipped to the day, so only overlap within it counts, and an open-ended line stops at
        // midnight. Two lines for one unit each, 9:00 to 12:00 and 12:00 to 17:00, give a peak of
        // 1, not 2.
        periods.push_back({std::max(line_from, start), std::min(line_to, end), weight});
      }
      auto rented = or_too_large(peak_occupation(periods), "rented");
      if (!rented) return std::unexpected(std::move(rented.error()));
      auto available = or_too_large(checked_sub(units, *rented), "available");
      if (!available) return std::unexpected(std::move(available.error()));
      result.rows.push_back({Value::Reference{product}, Value::Date{day}, Value::Quantity{units},
                             Value::Quantity{*rented}, Value::Quantity{*available}});
    }
  }
  return result;
}

std::expected<ReportResult, ApiError> rental_revenue(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  auto orders = read.table_by_name("rental_order");
  if (!orders) return std::unexpected(make_error(404, "missing"));
  auto lines = read.table_by_name("rental_line");
  if (!lines) return std::unexpected(make_error(404, "missing"));
  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  const Zone zone = today_for_administration(read).zone;

  struct Revenue {
    std::int64_t lines = 0;
    i128 amount = 0;
  };
  // Ordered by product id, which gives the rows their order.
  std::map<std::uint64_t, Revenue> per_product;
  const Table& table = lines->table;
  for (const Row& line : read.rows_of_table(lines->number)) {
    // Only the line's own `from` is read here; there is no fallback to the order's, so a line
    // without one is left out.
    const auto* begins = cell(table, line, "from").get_if<Value::Timestamp>();
    if (begins == nullptr) continue;
    const std::int32_t day = local_date_of(begins->micros, zone);
    if ((*from && day < **from) || (*to && day > **to)) continue;
    auto order_id = reference_id(cell(table, line, "order"));
    if (!order_id) continue;
    auto order = read.get_row(orders->number, *order_id);
    // Every state but these two counts, which is wider than the reserved or started test of the
    // availability report.
    if (!order || is_choice(orders->table, order->values, "state", "cancelled") ||
        is_choice(orders->table, order->values, "state", "draft")) {
      continue;
    }
    auto product = reference_id(cell(table, line, "product"));
    if (!product) continue;
    // Creates the product's entry on first use, so it comes after all the filters: a product whose
    // lines were all skipped gets no row.
    Revenue& revenue = per_product[*product];
    ++revenue.lines;
    if (auto added = add_or_too_large(revenue.amount, cell_decimal(cell(table, line, "amount")), "amount"); !added)
      return std::unexpected(std::move(added.error()));
  }

  ReportResult result;
  result.columns = {rental_product_column(), report_column("lines", {Kind::Integer, {}}, std::nullopt),
                    report_column("amount", {Kind::Amount, {}}, "tables.rental_line.amount")};
  for (const auto& [product, revenue] : per_product) {
    result.rows.push_back({Value::Reference{product}, Value::Integer{revenue.lines}, Value::Amount{revenue.amount}});
  }
  return result;
}

}  // namespace tarnivel
