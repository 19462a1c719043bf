/*
 * Turns a lease into running invoicing in three guarded steps: the subscription with its lines,
 * the first indexation date and the deposit invoice. start_lease reads and prices all amounts from
 * the loaded lease row first, then lets each step add its own rows. What changes on the lease
 * itself is gathered in one copy of its values and written once at the end, while the guards keep
 * reading the row as it was loaded. That final write is what makes a later run skip the finished
 * steps.
 */
#include "logic/property/lease_start.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_builder.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/property/property_leases.h"
#include "logic/property/service_cost_settlement_hook.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr i128 kLeaseQuantityOne = 10'000'000'000;  // 1 as a Quantity payload

// The first product whose code is exactly "HUUR", else a new one.
std::uint64_t rent_product(const ActionCall& call, const FoundTable& products, std::optional<std::uint64_t> vat_code) {
  // A product that already has the code is returned as it stands: its VAT code, name and interval
  // are not brought in line with this lease.
  for (const Row& product : call.transaction.rows_of_table(products.number))
    if (cell_text(cell(products.table, product, "code")) == "HUUR") return product.id;
  // The new product keeps the VAT code of the lease that caused it to be made. Later leases reuse
  // the row and carry their own code on their subscription lines.
  return add_row(call.transaction, products.number,
                 make_row(products.table, {{"code", Value::Code{"HUUR"}},
                                           {"name", Value::Text{look_up_word(call, "tables.lease.rent")}},
                                           {"subscription", Value::Boolean{true}},
                                           {"interval", enum_value(products.table, "interval", "monthly")},
                                           {"vat_code", reference_or_null(vat_code)}}));
}

}  // namespace

std::uint64_t make_lease_subscription(const LeaseSubscription& context, std::string_view word, i128 monthly_price,
                                      std::optional<std::uint64_t> account) {
  // The cells are collected in a vector because the account is optional; without one the cell is
  // left out of the row altogether. The validity has no end here, since the lease's end is stored
  // on the subscription.
  std::vector<std::pair<std::string_view, Value>> cells{
      {"subscription", Value::Reference{context.subscription}},
      {"description", Value::Text{look_up_word(context.call, word)}},
      {"quantity", Value::Quantity{kLeaseQuantityOne}},
      {"price", Value::Price{monthly_price}},
      {"vat_code", reference_or_null(context.vat_code)},
      {"valid", Value::Validity{context.start, std::nullopt}}};
  if (account) cells.emplace_back("account", Value::Reference{*account});
  return add_row(context.call.transaction, context.lines.number, make_row(context.lines.table, cells));
}

std::expected<void, ApiError> start_lease(ActionCall& call) {
  auto loaded = load_lease(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  WriteTransaction& transaction = call.transaction;
  const Table& leases = loaded->leases.table;
  const Row& lease = loaded->lease;
  // Tenant and start are required even when the subscription already exists and only a later step
  // remains to be done.
  std::optional<std::uint64_t> tenant = reference_id(cell(leases, lease, "tenant"));
  if (!tenant) return std::unexpected(make_error(404, "missing"));
  const auto* start = cell(leases, lease, "start").get_if<Value::Date>();
  if (start == nullptr) return std::unexpected(make_error(404, "missing"));
  std::optional<std::uint64_t> vat_code = reference_id(cell(leases, lease, "vat_code"));
  // The shipped code is only a fallback. If it is not found either, vat_code stays empty and the
  // lease still starts.
  if (!vat_code) vat_code = find_shipped_row(transaction, "vat_code", "VVR");

  // The monthly amounts as prices, refused "too large" before anything is made.
  auto rent = or_too_large(checked_mul(cell_decimal(cell(leases, lease, "rent")), kAmountToPrice), "rent");
  if (!rent) return std::unexpected(std::move(rent.error()));
  // The pointer keeps "no Amount" apart from an Amount of zero: the first gives no advance line
  // below, the second gives a line priced at zero.
  const auto* advance = cell(leases, lease, "service_advance").get_if<Value::Amount>();
  auto advance_price = or_too_large(checked_mul(advance ? advance->units : 0, kAmountToPrice), "service_advance");
  if (!advance_price) return std::unexpected(std::move(advance_price.error()));
  // Kept unscaled for the zero test of the deposit step; the scaled deposit_price goes on the
  // invoice line.
  const i128 deposit = cell_decimal(cell(leases, lease, "deposit"));
  // Checked whatever deposit_state says, so an oversized deposit also refuses a run that would not
  // invoice it.
  auto deposit_price = or_too_large(checked_mul(deposit, kAmountToPrice), "deposit");
  if (!deposit_price) return std::unexpected(std::move(deposit_price.error()));

  // Steps change this copy, not the loaded row, so no guard below sees the result of an earlier
  // step in the same run.
  std::vector<Value> values = lease.values;
  if (cell(leases, lease, "subscription").is_null()) {
    auto subscriptions = transaction.table_by_name("subscription");
    if (!subscriptions) return std::unexpected(make_error(404, "missing"));
    auto lines = transaction.table_by_name("subscription_line");
    if (!lines) return std::unexpected(make_error(404, "missing"));
    auto products = transaction.table_by_name("product");
    if (!products) return std::unexpected(make_error(404, "missing"));
    // The product has to exist before the subscription, whose plan refers to it by id.
    const std::uint64_t product = rent_product(call, *products, vat_code);
    std::optional<std::string> number = serial_number_text(cell(leases, lease, "number"));
    // The lease's end is copied as the cell holds it, so an open-ended lease gives a subscription
    // with an empty end.
    const std::uint64_t subscription = add_row(
        transaction, subscriptions->number,
        make_row(subscriptions->table,
                 {{"client", Value::Reference{*tenant}},
                  {"plan", Value::Reference{product}},
                  {"state", enum_value(subscriptions->table, "state", "active")},
                  {"start", Value::Date{start->day}},
                  {"interval", enum_value(subscriptions->table, "interval", "monthly")},
                  {"end", cell(leases, lease, "end")},
                  {"reference", number ? Value(Value::Text{std::move(*number)}) : Value()}}));
    // A missing rent account is accepted and leaves the rent line without one. A missing advance
    // account is refused below, but only when there is an advance to hold.
    std::optional<std::uint64_t> rent_account = find_shipped_row(transaction, "ledger_account", "property.rental_income");
    std::optional<std::uint64_t> advance_account = find_advance_account(transaction);
    // The context keeps references to lines and call, so it must not outlive this block.
    const LeaseSubscription context{*lines, subscription, call, vat_code, start->day};
    make_lease_subscription(context, "tables.lease.rent", *rent, rent_account);
    if (advance != nullptr) {
      if (!advance_account) {
        return std::unexpected(set_error_column(
            make_invalid_error("the settings name no settlement_advance_account to hold the advances on"),
            "service_advance"));
      }
      make_lease_subscription(context, "tables.lease.service_advance", *advance_price, advance_account);
    }
    // Filling this cell is what closes the block to the next run, so a second start adds no second
    // subscription.
    set_cell(leases, values, "subscription", Value::Reference{subscription});
  }

  // The date counts from the lease's start, not from today: a start on 1 March 2024 gives 1 March
  // 2025, even if the action runs months later.
  if (cell(leases, lease, "next_indexation").is_null() && !is_choice(leases, lease.values, "indexation", "none"))
    set_cell(leases, values, "next_indexation", Value::Date{add_to_date(start->day, 1, TimeUnit::Year)});

  if (deposit != 0 && is_choice(leases, lease.values, "deposit_state", "none")) {
    // The line is marked exempt and is given no VAT code, unlike the subscription lines, which
    // take the lease's.
    SalesLineSpec line;
    line.description = look_up_word(call, "tables.lease.deposit");
    line.quantity = kLeaseQuantityOne;
    line.price = *deposit_price;
    line.account = find_shipped_row(transaction, "ledger_account", "rental.deposits_held");
    line.exempt = true;
    std::vector<SalesLineSpec> lines;
    lines.push_back(std::move(line));
    // The state becomes "held" only after the document was made, so a failure here cannot leave a
    // lease that claims a deposit nobody was invoiced for.
    if (!create_sales_document(transaction, "invoice", *tenant, call.today, std::nullopt, std::move(lines)))
      return std::unexpected(make_error(404, "missing"));
    set_cell(leases, values, "deposit_state", enum_value(leases, "deposit_state", "held"));
  }

  // When all steps were skipped the copy still equals the loaded row, and there is no change to
  // write.
  write_row_if_changed(transaction, loaded->leases, lease.id, std::move(values));
  return {};
}

}  // namespace tarnivel
