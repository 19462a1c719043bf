/*
 * Holds two separate actions that share only the way they are called. One charges a vehicle
 * service on as a one-line draft invoice and stores that invoice on the service, which bars a
 * second charge. The other closes a ride: it settles the end, derives distance and duration, and
 * from these the price, through the product of the vehicle. The ride's changes are gathered in a
 * copy of its values and written once at the end, so a price out of range leaves the ride as it
 * was.
 */
#include "logic/events/car_hire.h"
#include "types/decimal.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_builder.h"
#include "logic/core/lookups.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

constexpr i128 kMillimetresPerKm = 1'000'000;

// The row travels with its table because cells are found by column name through the table.
struct RideProduct {
  FoundTable products;
  Row product;
};

// The product of the ride's vehicle; none when a table or a link is missing.
std::optional<RideProduct> product_of_vehicle(const WriteTransaction& transaction, const Table& rides,
                                              const Row& ride) {
  auto objects = transaction.table_by_name("object");
  auto products = transaction.table_by_name("product");
  if (!objects || !products) return std::nullopt;
  auto vehicle_id = reference_id(cell(rides, ride, "vehicle"));
  if (!vehicle_id) return std::nullopt;
  auto vehicle = transaction.get_row(objects->number, *vehicle_id);
  if (!vehicle) return std::nullopt;
  auto product_id = reference_id(cell(objects->table, *vehicle, "product"));
  if (!product_id) return std::nullopt;
  auto product = transaction.get_row(products->number, *product_id);
  if (!product) return std::nullopt;
  return RideProduct{std::move(*products), std::move(*product)};
}

// A product whose `rental_unit` is neither hour nor week, an empty one included, is rented by the
// day.
std::int64_t unit_seconds(const Table& products, const Row& product) {
  if (is_choice(products, product.values, "rental_unit", "hour")) return 3600;
  if (is_choice(products, product.values, "rental_unit", "week")) return 604'800;
  return 86'400;
}

// The ride's price in cents: base per started unit, plus the excess distance charge. None
// when it leaves the range.
std::optional<i128> ride_price(const RideProduct& priced, std::int64_t seconds, std::optional<std::int64_t> distance) {
  const Table& products = priced.products.table;
  const std::int64_t unit = unit_seconds(products, priced.product);
  // Rounds up to started units: with an hourly unit 3600 seconds are one unit and 3601 are two. A
  // length of zero or less still counts as one.
  const std::int64_t units = std::max<std::int64_t>(1, seconds <= 0 ? 0 : (seconds + unit - 1) / unit);
  // `rental_price` is on the Price scale, so dividing by kAmountToPrice brings the product down to
  // cents.
  const std::optional<i128> amount =
      checked_mul_div(cell_decimal(cell(products, priced.product, "rental_price")), units, kAmountToPrice);
  const auto* included = cell(products, priced.product, "included_distance").get_if<Value::Distance>();
  // Without a known distance or an `included_distance` there is no excess to charge and the base
  // stands alone; an included distance of zero makes the whole distance excess.
  if (!amount || !distance || !included) return amount;
  // Two 64-bit factors always fit in 128 bits.
  const i128 excess = static_cast<i128>(*distance) - *checked_mul(included->millimetres, units);
  if (excess < 1) return amount;
  // The charge at the Price scale, cut to it, then rounded to the cent.
  const std::optional<i128> charge =
      checked_mul(cell_decimal(cell(products, priced.product, "excess_distance_price")), excess);
  if (!charge) return std::nullopt;
  // Dividing after the multiplication lets part kilometres count. For 250 km over two units with
  // 100 km included each, the excess is 50,000,000 millimetres; at 0.30 per km that is
  // 3,000,000,000 x 50,000,000 / 1,000,000 = 150,000,000,000, or 15.00, which adds 1500 cents.
  return checked_add(*amount, rescale_decimal(*charge / kMillimetresPerKm, 10, 2));
}

}  // namespace

std::expected<void, ApiError> reinvoice(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto services = transaction.table_by_name("vehicle_service");
  if (!services) return std::unexpected(make_error(404, "missing"));
  auto service = transaction.get_row(services->number, *call.row);
  if (!service) return std::unexpected(make_error(404, "missing"));
  const Table& table = services->table;
  if (!cell(table, *service, "invoice").is_null()) return std::unexpected(state_conflict("invoiced"));
  auto orders = transaction.table_by_name("rental_order");
  if (!orders) return std::unexpected(make_error(404, "missing"));

  // Stays empty when the service names no order, the order is gone or it has no customer; all
  // three end in the same refusal.
  std::optional<std::uint64_t> customer;
  if (auto order_id = reference_id(cell(table, *service, "rental_order"))) {
    if (auto order = transaction.get_row(orders->number, *order_id)) {
      customer = reference_id(cell(orders->table, *order, "customer"));
    }
  }
  if (!customer) {
    return std::unexpected(set_error_column(
        make_invalid_error("a fine or damage is charged on to the customer of its rental order"), "rental_order"));
  }

  SalesLineSpec line;
  line.description = std::string(cell_text(cell(table, *service, "description")));
  auto price = or_too_large(checked_mul(cell_decimal(cell(table, *service, "cost")), kAmountToPrice), "cost");
  if (!price) return std::unexpected(std::move(price.error()));
  line.price = *price;
  line.quantity = kOneQuantity;
  line.exempt = true;
  line.account = find_shipped_row(transaction, "ledger_account",
                                  is_choice(table, service->values, "kind", "fine")
                                      ? "car_hire.recoverable_from_hirers"
                                      : "hire.damage_charged_on");
  auto made = create_sales_document(transaction, "invoice", *customer, call.today, std::nullopt, {std::move(line)});
  if (!made) return std::unexpected(make_error(404, "missing"));
  // Written only once the invoice exists. This is the cell tested at the start, so a second call
  // is refused.
  set_row_column(transaction, *services, service->id, "invoice", Value::Reference{made->document});
  return {};
}

std::expected<void, ApiError> end_ride(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto rides = transaction.table_by_name("ride");
  if (!rides) return std::unexpected(make_error(404, "missing"));
  auto ride = transaction.get_row(rides->number, *call.row);
  if (!ride) return std::unexpected(make_error(404, "missing"));
  const Table& table = rides->table;
  const auto* start = cell(table, *ride, "start").get_if<Value::Timestamp>();
  if (start == nullptr) return std::unexpected(make_error(404, "missing"));
  const std::int64_t started = start->micros;

  std::int64_t ended = 0;
  // A usable end is kept, so ending a ride again gives the same duration. An end that equals or
  // precedes the start gives way to the present time.
  if (const auto* end = cell(table, *ride, "end").get_if<Value::Timestamp>(); end && end->micros > started) {
    ended = end->micros;
  } else {
    ended = now_value().get<Value::Timestamp>().micros;
  }
  std::vector<Value> values = ride->values;
  std::optional<std::int64_t> distance;
  const auto* from = cell(table, *ride, "odometer_start").get_if<Value::Distance>();
  const auto* to = cell(table, *ride, "odometer_end").get_if<Value::Distance>();
  // Equal readings give a distance of zero. A missing or falling reading leaves the stored
  // `distance` cell alone and the price without an excess charge.
  if (from && to && to->millimetres >= from->millimetres) {
    distance = to->millimetres - from->millimetres;
    set_cell(table, values, "distance", Value::Distance{*distance});
  }
  // The part of a second is cut: 90,500,000 microseconds give 90.
  const std::int64_t seconds = (ended - started) / 1'000'000;
  set_cell(table, values, "end", Value::Timestamp{ended});
  set_cell(table, values, "duration", Value::Duration{seconds});
  // An amount already there, zero included, is kept as the price and nothing is worked out.
  if (cell(table, *ride, "amount").is_null()) {
    // When the vehicle leads to no product the ride still ends, with `amount` left empty.
    if (auto priced = product_of_vehicle(transaction, table, *ride)) {
      auto amount = or_too_large(ride_price(*priced, seconds, distance), "amount");
      if (!amount) return std::unexpected(std::move(amount.error()));
      set_cell(table, values, "amount", Value::Amount{*amount});
    }
  }
  write_row_if_changed(transaction, *rides, ride->id, std::move(values));
  return {};
}

}  // namespace tarnivel
