/*
 * Bills a rental order on a draft invoice and later settles its deposit on a draft credit note.
 * Each action loads the order, gathers its sales lines, creates one document from them and only
 * then records the outcome on the order. The order's `deposit_state` ties the actions together:
 * invoice_rental moves it from "none" to "held", and the two deposit actions start from "held".
 * Time is billed in the units rental_units counts, the same count derive_line uses for the line's
 * amount. Multiplications that could leave the range are refused on the column they came from.
 */
#include "logic/events/rental_invoicing.h"
#include "types/decimal.h"

#include <boost/json.hpp>

#include <algorithm>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_builder.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/events/rental_actions.h"
#include "logic/events/rental_lines.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// One kilometre is 1,000,000 mm, which becomes 10,000,000,000 Quantity units.
constexpr i128 kMillimetresToQuantityKm = 10'000;  // mm / 10^6 as a Quantity of km
constexpr DepositWords kRentalWords{"tables.rental_order.deposit", "tables.rental_order.deposit_withheld"};

// The account chosen in the settings wins over the shipped one. The invoice and the credit note
// both ask here, so the deposit is charged and paid back by the same rule; the result may be empty
// when neither account exists.
std::optional<std::uint64_t> deposit_account(const ActionCall& call) {
  if (auto set = settings_reference(call.transaction, "deposit_account")) return set;
  return find_shipped_row(call.transaction, "ledger_account", "rental.deposits_held");
}

// The pointer looks into the value passed in, so it is good only as long as the row holding that
// value. Null stands for a cell without a distance.
const std::int64_t* distance_of(const Value& value) {
  const auto* distance = value.get_if<Value::Distance>();
  return distance ? &distance->millimetres : nullptr;
}

// The line of the distance driven beyond what the product includes, when there is one;
// 400 "invalid" "too large" on `odometer_in` when the distance leaves the range.
std::expected<std::optional<SalesLineSpec>, ApiError> excess_line(const ActionCall& call, const Table& lines,
                                                                  const Row& line, const Table& products,
                                                                  const Row& product, std::int64_t units,
                                                                  const std::string& name) {
  const std::int64_t* out = distance_of(cell(lines, line, "odometer_out"));
  const std::int64_t* in = distance_of(cell(lines, line, "odometer_in"));
  const Value& price = cell(products, product, "excess_distance_price");
  if (out == nullptr || in == nullptr || price.is_null()) return std::nullopt;
  const std::int64_t* included = distance_of(cell(products, product, "included_distance"));
  // An empty included distance means no excess is billed at all; it does not count as zero
  // kilometres included. A product that includes nothing needs an explicit 0.
  if (included == nullptr) return std::nullopt;
  // Two 64-bit factors always fit in 128 bits.
  const i128 excess = (static_cast<i128>(*in) - *out) - *checked_mul(units, *included);
  // Driving less than the allowance gives no line and no credit. With 3 units of 100 km included,
  // 350 km driven leaves 50 km, and 300 km leaves none.
  if (excess < 1) return std::nullopt;
  // The excess in millimetres is scaled to a Quantity of km: 50,000,000 mm x 10,000 gives
  // 500,000,000,000 units, which is 50 km.
  auto quantity = or_too_large(checked_mul(excess, kMillimetresToQuantityKm), "odometer_in");
  if (!quantity) return std::unexpected(std::move(quantity.error()));
  SalesLineSpec spec;
  spec.description = name + " km";
  spec.quantity = *quantity;
  spec.price = cell_decimal(price);
  spec.vat_code = reference_id(cell(products, product, "vat_code"));
  spec.account = find_shipped_row(call.transaction, "ledger_account", "car_hire.excess_mileage");
  return spec;
}

// A deposit goes back once, and only when an invoice charged it: the order's
// `deposit_state` must have been "held" before this transaction (the action's own
// definition may have moved it on already). 409 "state" with the state it had. An order
// table without `deposit_state` keeps no such record and is not checked.
std::optional<ApiError> deposit_not_held(const ActionCall& call, const FoundTable& orders, const Row& order) {
  if (!has_column(orders.table, "deposit_state")) return std::nullopt;
  // The snapshot shows the row as it was before this transaction, so a state already moved on by
  // the action's definition does not look like a deposit settled earlier. An order created within
  // the transaction has no snapshot row and is judged by the row passed in.
  std::optional<Row> before = call.transaction.read_row_at_snapshot(orders.number, order.id);
  const Row& held = before ? *before : order;
  if (is_choice(orders.table, held.values, "deposit_state", "held")) return std::nullopt;
  std::optional<std::string_view> state = enum_choice_of(orders.table, held.values, "deposit_state");
  return add_error_field(make_error(409, "state"), "state",
                         state ? boost::json::value(boost::json::string(*state)) : boost::json::value(nullptr));
}

// Records where the deposit went, unless the action's definition set a state already.
void settle_deposit_state(ActionCall& call, const FoundTable& orders, std::uint64_t order, std::string_view state) {
  // The row is read again because the order loaded at the start may be out of date. A state other
  // than "held" was already set and is left alone.
  std::optional<Row> now = call.transaction.get_row(orders.number, order);
  if (!now || !is_choice(orders.table, now->values, "deposit_state", "held")) return;
  Value settled = enum_value(orders.table, "deposit_state", state);
  // A table whose `deposit_state` lacks the wanted choice yields a null value here; the state then
  // stays as it is instead of being emptied.
  if (!settled.is_null()) set_row_column(call.transaction, orders, order, "deposit_state", std::move(settled));
}

}  // namespace

std::expected<void, ApiError> invoice_rental(ActionCall& call) {
  auto loaded = load_rental_order(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const Table& orders = loaded->orders.table;
  const Table& lines = loaded->lines.table;
  // A set `invoice` is what keeps a second call from billing the order again, so the reference
  // must be written in the same action that creates the document.
  if (!cell(orders, loaded->order, "invoice").is_null()) return std::unexpected(state_conflict("invoiced"));
  auto customer = reference_id(cell(orders, loaded->order, "customer"));
  if (!customer) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto products = transaction.table_by_name("product");
  const Zone zone = time_zone_of(transaction);

  std::vector<SalesLineSpec> specs;
  for (std::uint64_t id : ids_referring_to(transaction, loaded->lines, "order", loaded->order.id)) {
    auto line = transaction.get_row(loaded->lines.number, id);
    if (!line) continue;
    auto product_id = reference_id(cell(lines, *line, "product"));
    std::optional<Row> product;
    // A line without a product, or whose product row is gone, is still billed: its description is
    // empty, its time counts in days and it can have no excess line.
    if (product_id && products) product = transaction.get_row(products->number, *product_id);
    const std::string name(product ? cell_text(cell(products->table, *product, "name")) : std::string_view());
    const auto [from, to] = line_period(lines, *line);
    const std::int64_t units =
        rental_units(products ? &products->table : nullptr, product ? &*product : nullptr, from, to, zone);
    SalesLineSpec spec;
    spec.product = product_id;
    spec.description = name;
    // The invoice has no separate place for time, so it goes into the quantity: 2 bicycles for 3
    // days become a quantity of 6 at the price per day.
    auto quantity = or_too_large(checked_mul(cell_decimal(cell(lines, *line, "quantity")), units), "quantity");
    if (!quantity) return std::unexpected(std::move(quantity.error()));
    spec.quantity = *quantity;
    // The price comes from the line, not from the price list, so what was agreed or derived
    // earlier is what gets billed.
    spec.price = cell_decimal(cell(lines, *line, "price"));
    specs.push_back(std::move(spec));
    if (product) {
      // The allowance grows with the same units that were just billed. The excess line follows its
      // rental line directly, under the same product name.
      auto excess = excess_line(call, lines, *line, products->table, *product, units, name);
      if (!excess) return std::unexpected(std::move(excess.error()));
      if (*excess) specs.push_back(std::move(**excess));
    }
  }
  const i128 deposit = cell_decimal(cell(orders, loaded->order, "deposit"));
  // Only the state "none" lets the deposit be charged. The result is kept because the same
  // condition decides further down whether the state becomes "held".
  const bool charges_deposit = deposit != 0 && is_choice(orders, loaded->order.values, "deposit_state", "none");
  if (charges_deposit) {
    SalesLineSpec spec;
    spec.description = look_up_word(call, kRentalWords.deposit);
    // The deposit is an Amount while a sales line wants a Price, so it is rescaled; with a
    // quantity of one the line comes to exactly the deposit.
    auto price = or_too_large(checked_mul(deposit, kAmountToPrice), "deposit");
    if (!price) return std::unexpected(std::move(price.error()));
    spec.quantity = kOneQuantity;
    spec.price = *price;
    spec.account = deposit_account(call);
    spec.exempt = true;
    specs.push_back(std::move(spec));
  }

  auto made = create_sales_document(transaction, "invoice", *customer, call.today, std::nullopt, std::move(specs));
  if (!made) return std::unexpected(make_error(404, "missing"));
  // The write below replaces the whole row, so it starts from the row as it stands after the
  // document was made. The reference and the "held" state go in together.
  auto order = transaction.get_row(loaded->orders.number, loaded->order.id);
  if (!order) return std::unexpected(make_error(404, "missing"));
  std::vector<Value> values = order->values;
  set_cell(orders, values, "invoice", Value::Reference{made->document});
  if (charges_deposit) set_cell(orders, values, "deposit_state", enum_value(orders, "deposit_state", "held"));
  write_row_if_changed(transaction, loaded->orders, order->id, std::move(values));
  return {};
}

std::expected<std::uint64_t, ApiError> make_deposit_credit_note(ActionCall& call, std::uint64_t client, i128 deposit,
                                                                i128 withheld,
                                                                std::optional<std::uint64_t> withheld_account,
                                                                DepositWords words) {
  // Both prices are worked out before a document exists, so an amount out of range is refused
  // without leaving a credit note behind.
  auto deposit_price = or_too_large(checked_mul(deposit, kAmountToPrice), "deposit");
  if (!deposit_price) return std::unexpected(std::move(deposit_price.error()));
  auto withheld_price = or_too_large(checked_mul(withheld, kAmountToPrice), "deposit_withheld");
  if (!withheld_price) return std::unexpected(std::move(withheld_price.error()));
  std::vector<SalesLineSpec> specs;
  SalesLineSpec back;
  back.description = look_up_word(call, words.deposit);
  back.account = deposit_account(call);
  // On the credit note the deposit runs negative and the withheld part positive. A deposit of 500
  // with 120 withheld gives -500 + 120 = -380, the sum paid back.
  back.quantity = -kOneQuantity;
  back.price = *deposit_price;
  back.exempt = true;
  specs.push_back(std::move(back));
  // With nothing withheld there is no second line, which is how return_deposit gets a plain
  // repayment.
  if (withheld != 0) {
    SalesLineSpec kept;
    kept.description = look_up_word(call, words.withheld);
    kept.account = withheld_account;
    kept.quantity = kOneQuantity;
    kept.price = *withheld_price;
    kept.exempt = true;
    specs.push_back(std::move(kept));
  }
  auto made = create_sales_document(call.transaction, "credit_note", client, call.today, std::nullopt,
                                    std::move(specs));
  if (!made) return std::unexpected(make_error(404, "missing"));
  return made->document;
}

std::expected<void, ApiError> return_deposit(ActionCall& call) {
  auto loaded = load_rental_order(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const Table& orders = loaded->orders.table;
  auto customer = reference_id(cell(orders, loaded->order, "customer"));
  if (!customer) return std::unexpected(make_error(404, "missing"));
  // The check comes before the credit note is made, since the state is the only thing here that
  // stops a second repayment.
  if (auto refused = deposit_not_held(call, loaded->orders, loaded->order)) return std::unexpected(std::move(*refused));
  auto made = make_deposit_credit_note(call, *customer, cell_decimal(cell(orders, loaded->order, "deposit")), 0,
                                       std::nullopt, kRentalWords);
  if (!made) return std::unexpected(std::move(made.error()));
  settle_deposit_state(call, loaded->orders, loaded->order.id, "returned");
  return {};
}

std::expected<void, ApiError> withhold_deposit(ActionCall& call) {
  auto loaded = load_rental_order(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const Table& orders = loaded->orders.table;
  auto customer = reference_id(cell(orders, loaded->order, "customer"));
  if (!customer) return std::unexpected(make_error(404, "missing"));
  if (auto refused = deposit_not_held(call, loaded->orders, loaded->order)) return std::unexpected(std::move(*refused));
  const i128 deposit = cell_decimal(cell(orders, loaded->order, "deposit"));
  // An empty `deposit_withheld` keeps the whole deposit; an explicit 0 keeps nothing and leaves
  // only the line paying it back.
  i128 withheld = deposit;
  if (const auto* asked = cell(orders, loaded->order, "deposit_withheld").get_if<Value::Amount>()) {
    // A negative part kept would pay back more than the deposit.
    if (asked->units < 0) {
      return std::unexpected(set_error_column(make_invalid_error("an amount of zero or more"), "deposit_withheld"));
    }
    // No more can be kept than was paid: 700 asked of a deposit of 500 becomes 500.
    withheld = std::min(asked->units, deposit);
  }
  auto account = find_shipped_row(call.transaction, "ledger_account", "hire.damage_charged_on");
  if (!account) account = find_shipped_row(call.transaction, "ledger_account", "rental.rental_revenue");
  auto made = make_deposit_credit_note(call, *customer, deposit, withheld, account, kRentalWords);
  if (!made) return std::unexpected(std::move(made.error()));
  // The amount really withheld is written back, so the order agrees with the credit note when the
  // cell was empty or asked for more than the deposit.
  set_row_column(call.transaction, loaded->orders, loaded->order.id, "deposit_withheld", Value::Amount{withheld});
  settle_deposit_state(call, loaded->orders, loaded->order.id, "withheld");
  return {};
}

}  // namespace tarnivel
