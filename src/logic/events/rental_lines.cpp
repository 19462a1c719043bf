/*
 * Derives the period, price and amount of rental lines at commit and refuses a commit that rents
 * out more than there is. rental_derive_on_commit gathers the affected lines, runs derive_line
 * over all of them and then guard_line over all of them; the guards read the periods the first
 * pass wrote. A line naming a unit is compared with that unit's other rentals and downtimes, a
 * line naming just a product with the number of units the product has. Periods are half-open: one
 * may start at the instant another ends. The period, unit and peak helpers are open to other code,
 * and invoicing counts time with the same rental_units.
 */
#include "logic/events/rental_lines.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

#include <algorithm>
#include <limits>
#include <array>
#include <set>
#include <span>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/documents/documents_yearly_numbers.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {

// Rounds a started unit up, for values of zero or more: 90,000 seconds by 86,400 is (90,000 +
// 86,399) / 86,400 = 2, while exactly 86,400 seconds stay 1.
std::int64_t divide_up(std::int64_t value, std::int64_t by) { return (value + by - 1) / by; }

// The smallest n >= 1 for which the first day plus n units (months or years, the day
// clamped to the month's end) is not before the last day.
std::int64_t calendar_units(std::int32_t first, std::int32_t last, TimeUnit unit) {
  // Every try adds n units to the first day itself. Stepping from one result to the next would
  // carry a clamped day along, so that a rental from the 31st would drift to the 28th. From 31
  // January to 1 March the months are 2 apart and n starts at 1: the end of February is too early,
  // 31 March is not, so the result is 2.
  const CivilDate a = civil_from_day(first);
  const CivilDate b = civil_from_day(last);
  std::int64_t apart = static_cast<std::int64_t>(b.year) - a.year;
  if (unit == TimeUnit::Month) apart = apart * 12 + (static_cast<std::int64_t>(b.month) - a.month);
  // Fewer units than the calendar distance less one land before the last day's month.
  std::int64_t n = std::max<std::int64_t>(1, apart - 1);
  while (add_to_date(first, n, unit) < last) ++n;
  return n;
}

// The comparisons are strict, so a rental ending at 10:00 and one starting at 10:00 do not clash.
bool overlaps(std::int64_t from, std::int64_t to, std::int64_t other_from, std::int64_t other_to) {
  return from < other_to && other_from < to;
}

// The tables one commit works with, looked up once. `products` may be absent: time then counts in
// days and a price can come only from the line or the price list.
struct RentalTables {
  FoundTable orders;
  FoundTable lines;
  std::optional<FoundTable> products;
};

// Steps 4 to 10 for one line: its period, price and amount.
std::optional<EngineError> derive_line(WriteTransaction& transaction, const RentalTables& t, std::uint64_t id,
                                       const Zone& zone) {
  auto line = transaction.get_row(t.lines.number, id);
  if (!line) return std::nullopt;
  const Table& table = t.lines.table;
  auto order_id = reference_id(cell(table, *line, "order"));
  if (!order_id) return std::nullopt;
  auto order = transaction.get_row(t.orders.number, *order_id);
  if (!order) return std::nullopt;

  std::vector<Value> values = line->values;
  // Each end is filled on its own, so a line may have its own start and take the order's end. Once
  // written, the copy belongs to the line; a later change of the order's period does not reach it
  // here, which is why extend_rental moves matching lines itself.
  for (std::string_view column : {"from", "to"}) {
    if (cell(table, values, column).is_null()) set_cell(table, values, column, cell(t.orders.table, *order, column));
  }
  const auto* from = cell(table, values, "from").get_if<Value::Timestamp>();
  const auto* to = cell(table, values, "to").get_if<Value::Timestamp>();
  // Without both ends there is nothing to derive. The return comes before the write, so a start
  // just taken from the order is not stored either.
  if (from == nullptr || to == nullptr) return std::nullopt;
  // Equal instants pass; such a line counts as one unit of time.
  if (to->micros < from->micros) return invalid_cell_text(t.lines, id, "to", "the line ends before it starts");

  std::optional<Row> product;
  if (auto product_id = reference_id(cell(table, values, "product")); product_id && t.products) {
    product = transaction.get_row(t.products->number, *product_id);
  }
  const Table* products = t.products ? &t.products->table : nullptr;
  const std::int64_t units =
      rental_units(products, product ? &*product : nullptr, from->micros, to->micros, zone);

  // Only an empty price is filled in. A price typed by hand stays, and so does one derived
  // earlier: a longer period raises the units but keeps the price per unit.
  if (cell(table, values, "price").is_null()) {
    std::optional<std::string_view> unit;
    if (product) unit = enum_choice_of(*products, product->values, "rental_unit");
    // The lookup gets the line with the values worked out so far, which are not in the table yet.
    const Row probe{values, id, line->tx};
    // The price list goes first, judged on the local day the rental starts. The product's own
    // `rental_price` is the fallback, and without either the price stays empty.
    if (auto listed = find_rental_price(transaction, table, probe, unit, local_date_of(from->micros, zone), units)) {
      set_cell(table, values, "price", Value::Price{*listed});
    } else if (product) {
      if (const auto* own = cell(*products, *product, "rental_price").get_if<Value::Price>()) {
        set_cell(table, values, "price", *own);
      }
    }
  }
  // Quantity times the price of all the units of time the line spans, rounded once.
  const std::optional<i128> price = checked_mul(cell_decimal(cell(table, values, "price")), units);
  std::optional<i128> amount;
  // For 2 pieces at 15 over 3 units the price becomes 45 and the amount 90. An overflow in either
  // multiplication ends up as the same refusal.
  if (price) amount = line_amount(cell_decimal(cell(table, values, "quantity")), *price, Value{});
  if (!amount) return invalid_cell_text(t.lines, id, "amount", "too large");
  // Unlike the price, the amount is derived anew each time and replaces whatever the cell held.
  set_cell(table, values, "amount", Value::Amount{*amount});
  write_row_if_changed(transaction, t.lines, id, std::move(values));
  return std::nullopt;
}

// A touched order or downtime that ends before it starts: the order would hand its lines
// a reversed period, and a reversed downtime would overlap no rental and block nothing.
std::optional<EngineError> reversed_period(const WriteTransaction& transaction, const FoundTable& table,
                                           std::uint64_t id, std::string_view reason) {
  auto row = transaction.get_row(table.number, id);
  // A row deleted in this transaction is still among the touched ones but has no period left to
  // check.
  if (!row) return std::nullopt;
  const auto* from = cell(table.table, *row, "from").get_if<Value::Timestamp>();
  const auto* to = cell(table.table, *row, "to").get_if<Value::Timestamp>();
  if (from && to && to->micros < from->micros) return invalid_cell_text(table, id, "to", reason);
  return std::nullopt;
}

// Compares the line with every other line and every downtime of the same unit. Quantity plays no
// part, since a single unit can be out only once.
std::optional<EngineError> guard_unit(const WriteTransaction& transaction, const RentalTables& t, const Row& line,
                                      std::uint64_t unit) {
  const auto [from, to] = line_occupied_period(transaction, t.orders, t.lines.table, line);
  for (const Row& other : rows_referring_to(transaction, t.lines, "object", unit)) {
    // The line itself is among the rows found and would always clash with itself. Lines whose
    // order is neither reserved nor started hold nothing.
    if (other.id == line.id || !line_occupies(transaction, t.orders, t.lines.table, other)) continue;
    const auto [other_from, other_to] = line_occupied_period(transaction, t.orders, t.lines.table, other);
    if (overlaps(from, to, other_from, other_to)) {
      return invalid_cell_text(t.lines, line.id, "object", "the unit is rented out at this time");
    }
  }
  auto downtimes = table_having_columns(transaction.catalogue().tables, "rental_downtime", {"object", "from", "to"});
  if (!downtimes) return std::nullopt;
  for (const Row& downtime : rows_referring_to(transaction, *downtimes, "object", unit)) {
    // A downtime without an end lasts until further notice and blocks every rental that ends after
    // its start.
    const auto [down_from, down_to] = occupied_period(downtimes->table, downtime);
    if (overlaps(from, to, down_from, down_to)) {
      return invalid_cell_text(t.lines, line.id, "object", "the unit is out of service at this time");
    }
  }
  return std::nullopt;
}

// Finds the largest number of the product's units out at one moment within this line's period and
// compares it with the units there are. Adding up all overlapping lines would refuse too much.
// With 5 units, a line for 2 fits beside 3 out on Monday and another 3 out on Tuesday: the peak is
// 3 + 2 = 5, though the sum is 8.
std::optional<EngineError> guard_product(const WriteTransaction& transaction, const RentalTables& t, const Row& line,
                                         std::uint64_t product) {
  auto objects = table_having_columns(transaction.catalogue().tables, "object", {"product", "rental", "active"});
  if (!objects) return std::nullopt;
  const std::int64_t units = count_product_units(transaction, *objects, product);
  // A product with no rental units on record is not limited, so it can be rented without keeping
  // its pieces as objects.
  if (units == 0) return std::nullopt;
  const auto [from, to] = line_occupied_period(transaction, t.orders, t.lines.table, line);
  std::vector<Occupation> periods;
  // The line being checked is not skipped here: its own quantity has to be part of the peak.
  for (const Row& other : rows_referring_to(transaction, t.lines, "product", product)) {
    if (!line_occupies(transaction, t.orders, t.lines.table, other)) continue;
    const auto [other_from, other_to] = line_occupied_period(transaction, t.orders, t.lines.table, other);
    if (!overlaps(from, to, other_from, other_to)) continue;
    // A line tied to a unit takes exactly that one, whatever its quantity says; a line without one
    // takes its whole quantity from the product's units.
    const i128 weight = cell(t.lines.table, other, "object").is_null()
                            ? cell_decimal(cell(t.lines.table, other, "quantity"))
                            : kOneQuantity;
    // Periods are cut to the line's own, so a peak that lies outside it cannot refuse this line.
    periods.push_back({std::max(other_from, from), std::min(other_to, to), weight});
  }
  const std::optional<i128> peak = peak_occupation(periods);
  if (!peak) return invalid_cell(t.lines, line.id, "quantity", "too large");
  if (*peak > count_quantity(units)) {
    return invalid_cell_text(t.lines, line.id, "quantity",
                             "more than the product's units are rented out at this time");
  }
  return std::nullopt;
}

std::optional<EngineError> guard_line(const WriteTransaction& transaction, const RentalTables& t, std::uint64_t id) {
  auto line = transaction.get_row(t.lines.number, id);
  if (!line || !line_occupies(transaction, t.orders, t.lines.table, *line)) return std::nullopt;
  // The named unit takes precedence: such a line is checked against its unit and not against the
  // product's count.
  if (auto unit = reference_id(cell(t.lines.table, *line, "object"))) return guard_unit(transaction, t, *line, *unit);
  if (auto product = reference_id(cell(t.lines.table, *line, "product"))) {
    return guard_product(transaction, t, *line, *product);
  }
  return std::nullopt;
}

}  // namespace

std::int64_t rental_units(const Table* products, const Row* product, std::int64_t from, std::int64_t to,
                          const Zone& zone) {
  // Timestamps are in microseconds; a part of a second is dropped before rounding up. An empty or
  // reversed period counts as zero seconds and becomes one unit at the end.
  const std::int64_t seconds = to - from < 1 ? 0 : (to - from) / 1'000'000;
  std::optional<std::string_view> unit;
  if (products && product) unit = enum_choice_of(*products, product->values, "rental_unit");
  std::int64_t units = 0;
  if (unit == "hour") {
    units = divide_up(seconds, 3600);
  } else if (unit == "week") {
    units = divide_up(seconds, 604'800);
  } else if (unit == "season") {
    units = 1;
  } else if (unit == "month" || unit == "year") {
    // Months and years follow the calendar in the local time zone, so the time of day plays no
    // part. Hours, days and weeks are blocks of elapsed time instead.
    units = calendar_units(local_date_of(from, zone), local_date_of(to, zone),
                           unit == "month" ? TimeUnit::Month : TimeUnit::Year);
  } else {
    // Days are also the rule for a product without a `rental_unit`, for a missing product and for
    // a choice not named above. A day is 24 elapsed hours, so 25 hours make 2.
    units = divide_up(seconds, 86'400);
  }
  return std::max<std::int64_t>(units, 1);
}

std::optional<i128> find_rental_price(const WriteTransaction& transaction, const Table& lines, const Row& line,
                                      std::optional<std::string_view> unit, std::int32_t day, std::int64_t units) {
  auto prices = table_having_columns(transaction.catalogue().tables, "rental_price",
                                     {"product", "unit", "up_to", "price", "valid"});
  if (!prices) return std::nullopt;
  auto product = reference_id(cell(lines, line, "product"));
  if (!product) return std::nullopt;
  const Table& table = prices->table;
  std::vector<Row> kept;
  for (Row& row : rows_referencing(transaction, *prices, "product", *product)) {
    if (unit) {
      // A price per week must not be applied to a count of days, so the units have to match. When
      // the product has no unit, only rows without one are considered.
      if (enum_choice_of(table, row.values, "unit") != unit) continue;
    } else if (cell(table, row, "unit").is<Value::Enum>()) {
      continue;
    }
    const Value& valid = cell(table, row, "valid");
    if (!valid.is_null()) {
      const auto* span = valid.get_if<Value::Validity>();
      // Both ends of the validity belong to it, and one without an end stays open. A row with an
      // empty `valid` holds on any day.
      if (span == nullptr || span->from > day || (span->to && *span->to < day)) continue;
    }
    kept.push_back(std::move(row));
  }
  // Puts the rows in ascending order of `up_to`, those without a limit last, so that the loop
  // below can take the first that fits. The sort is stable, so rows with equal limits keep the
  // order they were read in.
  std::stable_sort(kept.begin(), kept.end(), [&table](const Row& a, const Row& b) {
    const auto* limit_a = cell(table, a, "up_to").get_if<Value::Quantity>();
    const auto* limit_b = cell(table, b, "up_to").get_if<Value::Quantity>();
    if (limit_a && limit_b) return limit_a->units < limit_b->units;
    return limit_a != nullptr && limit_b == nullptr;
  });
  const i128 wanted = count_quantity(units);
  for (const Row& row : kept) {
    const auto* limit = cell(table, row, "up_to").get_if<Value::Quantity>();
    // The limit is inclusive and the price found holds for all units, not just those above the
    // previous step. With 50 up to 3, 40 up to 7 and 30 without limit, 3 units cost 50 each and 5
    // units cost 40 each.
    if (limit == nullptr || limit->units >= wanted) return cell_decimal(cell(table, row, "price"));
  }
  return std::nullopt;
}

// A line holds units only through its order, and only while that is "reserved" or "started". A
// line without an order, or whose order is gone, holds nothing.
bool line_occupies(const RowReader& source, const FoundTable& orders, const Table& lines, const Row& line) {
  auto order_id = reference_id(cell(lines, line, "order"));
  if (!order_id) return false;
  auto order = source.get_row(orders.number, *order_id);
  return order && (is_choice(orders.table, order->values, "state", "reserved") ||
                   is_choice(orders.table, order->values, "state", "started"));
}

// Reads the line's own cells only. With both empty the period runs from 0 to 0, which rental_units
// counts as one unit.
std::pair<std::int64_t, std::int64_t> line_period(const Table& lines, const Row& line) {
  return {timestamp_or_zero(cell(lines, line, "from")), timestamp_or_zero(cell(lines, line, "to"))};
}

// A missing end becomes the largest instant there is, so the row counts as occupied from its start
// onwards.
std::pair<std::int64_t, std::int64_t> occupied_period(const Table& table, const Row& row) {
  const auto* to = cell(table, row, "to").get_if<Value::Timestamp>();
  return {timestamp_or_zero(cell(table, row, "from")), to ? to->micros : std::numeric_limits<std::int64_t>::max()};
}

std::pair<std::int64_t, std::int64_t> line_occupied_period(const RowReader& source, const FoundTable& orders,
                                                           const Table& lines, const Row& line) {
  // A line of an order without an end keeps its cells empty (it is not derived), so
  // the order's period is the line's.
  const Value* from = &cell(lines, line, "from");
  const Value* to = &cell(lines, line, "to");
  // Declared outside the condition because `from` and `to` may point into this row until the
  // return. The order is read only when the line lacks an end of its period.
  std::optional<Row> order;
  if (from->is_null() || to->is_null())
    if (auto order_id = reference_id(cell(lines, line, "order"))) order = source.get_row(orders.number, *order_id);
  if (order) {
    if (from->is_null()) from = &cell(orders.table, *order, "from");
    if (to->is_null()) to = &cell(orders.table, *order, "to");
  }
  const auto* end = to->get_if<Value::Timestamp>();
  return {timestamp_or_zero(*from), end ? end->micros : std::numeric_limits<std::int64_t>::max()};
}

namespace {

// An object must be marked as `rental`, while only an explicit false in `active` excludes it; an
// empty `active` counts as in service.
bool is_rental_unit_of(const Table& objects, const Row& object, std::uint64_t product) {
  return are_values_equal(cell(objects, object, "product"), Value::Reference{product}) &&
         are_values_equal(cell(objects, object, "rental"), Value::Boolean{true}) &&
         !are_values_equal(cell(objects, object, "active"), Value::Boolean{false});
}

}  // namespace

// Reads the whole object table, which works for any row source. The overload for a
// WriteTransaction goes by the `product` reference instead; both apply is_rental_unit_of, so they
// count by the same rule.
std::int64_t count_product_units(const RowReader& source, const FoundTable& objects, std::uint64_t product) {
  std::int64_t units = 0;
  for (const Row& object : source.rows_of_table(objects.number))
    if (is_rental_unit_of(objects.table, object, product)) ++units;
  return units;
}

std::int64_t count_product_units(const WriteTransaction& transaction, const FoundTable& objects,
                                 std::uint64_t product) {
  std::int64_t units = 0;
  for (const Row& object : rows_referencing(transaction, objects, "product", product))
    if (is_rental_unit_of(objects.table, object, product)) ++units;
  return units;
}

// Turns each period into a plus at its start and a minus at its end and follows the running total
// in order of time. No periods give 0; a total out of range gives no result, which guard_product
// turns into a refusal.
std::optional<i128> peak_occupation(std::span<const Occupation> periods) {
  std::vector<std::pair<std::int64_t, i128>> events;
  events.reserve(periods.size() * 2);
  for (const Occupation& period : periods) {
    events.emplace_back(period.from, period.weight);
    events.emplace_back(period.to, -period.weight);
  }
  // Pairs sort by time and then by change, so at the same instant returns come before pick-ups.
  // For 2 from 0 to 10 and 3 from 10 to 20 the total runs 2, 0, 3, 0 and the peak is 3, not 5.
  std::sort(events.begin(), events.end());
  i128 running = 0;
  i128 peak = 0;
  for (const auto& [at, change] : events) {
    const std::optional<i128> next = checked_add(running, change);
    if (!next) return std::nullopt;
    running = *next;
    peak = std::max(peak, running);
  }
  return peak;
}

ReportColumn rental_product_column() {
  return report_column("product", ColumnType::reference("product"), "tables.rental_line.product");
}

std::expected<void, EngineError> rental_derive_on_commit(WriteTransaction& transaction) {
  // Runs ahead of the table checks below, so it does not depend on `rental_line` being there.
  assign_yearly_numbers(transaction, "rental_order", "VH", "from");
  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto orders = table_having_columns(tables, "rental_order", {"state", "from", "to"});
  auto lines = table_having_columns(tables, "rental_line", {"order", "product", "from", "to", "price", "amount"});
  if (!orders || !lines) return {};
  const RentalTables t{std::move(*orders), std::move(*lines), find_table(tables, "product")};

  auto downtimes = table_having_columns(tables, "rental_downtime", {"object", "from", "to"});
  // The set keeps each line once, in ascending id, even when both it and its order were touched.
  // It is complete before derive_line starts writing rows.
  std::set<std::uint64_t> ids;
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table == t.lines.number) {
      if (transaction.get_row(pair.table, pair.id)) ids.insert(pair.id);
    } else if (downtimes && pair.table == downtimes->number) {
      if (auto refused = reversed_period(transaction, *downtimes, pair.id, "the downtime ends before it starts")) {
        return std::unexpected(std::move(*refused));
      }
    } else if (pair.table == t.orders.number) {
      if (auto refused = reversed_period(transaction, t.orders, pair.id, "the order ends before it starts")) {
        return std::unexpected(std::move(*refused));
      }
      const std::array<Value, 1> key{Value::Reference{pair.id}};
      // A change of the order's state or period affects lines that were not touched themselves:
      // turning "reserved" makes all of them occupy units, so all are derived and guarded.
      for (std::uint64_t id : ids_by_index(transaction, t.lines, "order", key)) ids.insert(id);
    }
  }
  const Zone zone = time_zone_of(transaction);
  for (std::uint64_t id : ids) {
    if (auto refused = derive_line(transaction, t, id, zone)) return std::unexpected(std::move(*refused));
  }
  // A second pass of its own, since a line may clash with another line of the same commit whose
  // period is only known once every line has been derived.
  for (std::uint64_t id : ids) {
    if (auto refused = guard_line(transaction, t, id)) return std::unexpected(std::move(*refused));
  }
  return {};
}

}  // namespace tarnivel
