/*
 * Turns one subscription's next period into a sales document and moves the subscription past it.
 * generate_subscription_invoice settles the first and last day, collects line specs in a fixed
 * order (recurring lines, set-up fee, charges), makes one document of them and then writes what
 * the next call depends on: the charges' invoice_line, the subscription_invoice row and the
 * position dates. The helpers above it find where a period ends, reading earlier
 * subscription_invoice rows to recover a day of the month lost to clamping. The range checks on
 * prices, quantities and amounts come before the first write.
 */
#include "logic/marketing/subscription_invoicing.h"
#include "types/decimal.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/common/recurrence.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_builder.h"
#include "logic/core/lookups.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// Percentage units that make up the whole: a discount of 250'000 units leaves 750'000, three
// quarters of the price.
constexpr i128 kPercentWhole = 1'000'000;
constexpr i128 kQuantityTimesPriceToCents = 1'000'000'000'000'000'000;

struct Interval {
  std::int64_t count = 1;
  TimeUnit unit = TimeUnit::Month;
};

// A cell without a choice, or with a word not tested here, falls through to one month. A new
// choice on the column is therefore invoiced monthly until it gets a line here.
Interval interval_of(const Table& subscriptions, const std::vector<Value>& subscription) {
  const std::string_view word = enum_choice_of(subscriptions, subscription, "interval").value_or("");
  if (word == "weekly") return {1, TimeUnit::Week};
  if (word == "quarterly") return {3, TimeUnit::Month};
  if (word == "half_yearly") return {6, TimeUnit::Month};
  if (word == "yearly") return {1, TimeUnit::Year};
  return {1, TimeUnit::Month};
}

std::optional<std::uint64_t> optional_reference(const Value& value) { return reference_id(value); }

// The subscription's anchor for steps of whole months: `anchor_day` when it is a day of
// the month, else the day its periods ran from before a step clamped them to a month's
// end, found in its invoiced periods, newest first (a period from the 31st, 30th or 29th
// ends the search within a few periods).
unsigned month_anchor(const WriteTransaction& transaction, const FoundTable& invoices, const Table& subscriptions,
                      const Row& subscription, std::int32_t first, std::uint16_t months) {
  if (const auto* day = cell(subscriptions, subscription, "anchor_day").get_if<Value::Integer>())
    if (day->value >= 1 && day->value <= 31) return static_cast<unsigned>(day->value);
  MonthScheduleStart search(first, months);
  if (!search.wants_more()) return civil_from_day(first).day;
  const std::vector<std::uint64_t> ids = ids_referring_to(transaction, invoices, "subscription", subscription.id);
  // Walking the ids backwards offers the latest period first. When the period now due starts on 28
  // February and the one before it on 31 January, the January row is what gives back the 31.
  for (auto id = ids.rbegin(); id != ids.rend() && search.wants_more(); ++id) {
    std::optional<Row> invoiced = transaction.get_row(invoices.number, *id);
    const auto* period = invoiced ? cell(invoices.table, *invoiced, "period").get_if<Value::Validity>() : nullptr;
    if (period == nullptr)
      search.stop();
    else
      search.offer(period->from);
  }
  return civil_from_day(search.start()).day;
}

// The day after the period from `first`: one interval on. Steps of whole months keep the
// subscription's anchor (month_anchor) when `first` lies on it, clamped to each month's
// end on its own (from the 31st: 31 January, 28 February, 31 March); a first day off its
// anchor steps from its own day.
std::int32_t period_end_after(const WriteTransaction& transaction, const FoundTable& invoices,
                              const Table& subscriptions, const Row& subscription, std::int32_t first,
                              Interval interval) {
  const std::optional<std::uint16_t> months = whole_months_of(interval.count, interval.unit);
  if (!months) return add_to_date(first, interval.count, interval.unit);
  const unsigned anchor = month_anchor(transaction, invoices, subscriptions, subscription, first, *months);
  // A clamped day still lies on the anchor: 28 February with anchor 31 steps to 31 March, so that
  // period runs to 30 March. If next_invoice was moved to 10 March, that day is off the anchor and
  // the step goes to 10 April.
  if (!lies_on_anchor(first, anchor)) return add_to_date(first, interval.count, interval.unit);
  return add_months_on_anchor(first, *months, anchor);
}

}  // namespace

std::optional<i128> scale_by_ratio(i128 a, i128 b, i128 c) {
  if (c == 0) return 0;
  return checked_mul_div(a, b, c);
}

std::vector<Row> uninvoiced_charges_until(const RowReader& source, const FoundTable& charges,
                                          std::uint64_t subscription, std::int32_t day) {
  std::vector<Row> due;
  for (std::uint64_t id : ids_referring_to(source, charges, "subscription", subscription)) {
    std::optional<Row> charge = source.get_row(charges.number, id);
    if (!charge || !cell(charges.table, *charge, "invoice_line").is_null()) continue;
    const auto* date = cell(charges.table, *charge, "date").get_if<Value::Date>();
    // A charge without a date is left out and stays open until it gets one. There is no lower
    // bound, so older charges that were never billed are picked up too.
    if (date != nullptr && date->day <= day) due.push_back(std::move(*charge));
  }
  return due;
}

std::expected<SubscriptionInvoiced, ApiError> generate_subscription_invoice(WriteTransaction& transaction,
                                                                            std::uint64_t subscription) {
  auto subscriptions = transaction.table_by_name("subscription");
  auto lines = transaction.table_by_name("subscription_line");
  auto invoices = transaction.table_by_name("subscription_invoice");
  if (!subscriptions || !lines || !invoices) return std::unexpected(missing());
  std::optional<Row> row = transaction.get_row(subscriptions->number, subscription);
  if (!row) return std::unexpected(missing());
  const Table& table = subscriptions->table;
  auto client = reference_id(cell(table, *row, "client"));
  if (!client) return std::unexpected(missing());

  std::int32_t first = 0;
  if (const auto* next = cell(table, *row, "next_invoice").get_if<Value::Date>())
    first = next->day;
  else if (const auto* until = cell(table, *row, "invoiced_until").get_if<Value::Date>())
    first = until->day + 1;
  else if (const auto* start = cell(table, *row, "start").get_if<Value::Date>())
    first = start->day;
  else
    return std::unexpected(missing());
  // A day already invoiced is never invoiced again, wherever next_invoice was set back to.
  if (const auto* until = cell(table, *row, "invoiced_until").get_if<Value::Date>())
    first = std::max(first, until->day + 1);

  const Interval interval = interval_of(table, row->values);
  const std::int32_t after = period_end_after(transaction, *invoices, table, *row, first, interval);
  std::int32_t last = after - 1;
  if (const auto* end = cell(table, *row, "end").get_if<Value::Date>()) {
    // Success without a document: nothing has been written yet, and the position stays where it
    // was.
    if (end->day < first) return SubscriptionInvoiced{};
    last = std::min(last, end->day);
  }
  // The length of the uncut period, measured to `after` and not to `last`, since it is the whole
  // that covered days are set against. A monthly period from 1 April has 30 days; with an end on
  // 15 April a line covers 15 of them and half its quantity is invoiced.
  const i128 full_days = static_cast<i128>(after) - first;

  std::vector<SalesLineSpec> specs;
  i128 period_amount = 0;
  const Table& line_table = lines->table;
  for (std::uint64_t id : ids_referring_to(transaction, *lines, "subscription", subscription)) {
    std::optional<Row> line = transaction.get_row(lines->number, id);
    if (!line) continue;
    const auto* valid = cell(line_table, *line, "valid").get_if<Value::Validity>();
    // Both ends of a validity are covered days and an empty `to` leaves it open; a line without a
    // validity is not invoiced.
    if (valid == nullptr || valid->from > last || (valid->to && *valid->to < first)) continue;
    i128 price = cell_decimal(cell(line_table, *line, "price"));
    if (const auto* discount = cell(line_table, *line, "discount").get_if<Value::Percentage>()) {
      // The share left after the discount, rounded once at the Price scale.
      const std::optional<i128> left = checked_sub(kPercentWhole, discount->units);
      auto discounted = or_too_large(left ? checked_mul_div(price, *left, kPercentWhole) : std::nullopt, "price");
      if (!discounted) return std::unexpected(std::move(discounted.error()));
      price = *discounted;
    }
    // A line valid on part of the invoiced days (a price changed or a rent indexed inside
    // the period, the line split there) is invoiced for the days it covers: in full, the
    // old and the new line together would bill the period twice.
    const std::int32_t line_first = std::max(first, valid->from);
    const std::int32_t line_last = valid->to ? std::min(last, *valid->to) : last;
    // Both days are included: a line valid from 21 April in a period of 1 to 30 April covers 10
    // days, a third of its quantity.
    const i128 line_days = static_cast<i128>(line_last) - line_first + 1;
    auto scaled = or_too_large(
        scale_by_ratio(cell_decimal(cell(line_table, *line, "quantity")), line_days, full_days), "quantity");
    if (!scaled) return std::unexpected(std::move(scaled.error()));
    const i128 quantity = *scaled;
    // Quantity x Price is at scale 20; the amount is in cents.
    auto amount = or_too_large(checked_mul_div(quantity, price, kQuantityTimesPriceToCents), "amount");
    if (!amount) return std::unexpected(std::move(amount.error()));
    if (auto added = add_or_too_large(period_amount, *amount, "amount"); !added)
      return std::unexpected(std::move(added.error()));

    SalesLineSpec spec;
    spec.product = optional_reference(cell(line_table, *line, "product"));
    spec.vat_code = optional_reference(cell(line_table, *line, "vat_code"));
    spec.account = optional_reference(cell(line_table, *line, "account"));
    spec.quantity = quantity;
    spec.price = price;
    spec.description = std::string(cell_text(cell(line_table, *line, "description")));
    specs.push_back(std::move(spec));
  }

  // No subscription_invoice row yet means this is the first invoice, so the test has to run before
  // add_row below records this one. A missing plan row or a plan without a set-up fee adds no
  // line. The fee is not scaled by days when the period is cut short.
  if (ids_referring_to(transaction, *invoices, "subscription", subscription).empty())
    if (auto plan = reference_id(cell(table, *row, "plan"))) {
      auto products = transaction.table_by_name("product");
      if (!products) return std::unexpected(missing());
      if (std::optional<Row> product = transaction.get_row(products->number, *plan))
        if (const auto* fee = cell(products->table, *product, "setup_fee").get_if<Value::Price>()) {
          SalesLineSpec spec;
          spec.product = *plan;
          spec.description = std::string(cell_text(cell(products->table, *product, "name")));
          spec.quantity = kOneQuantity;
          spec.price = fee->units;
          spec.vat_code = find_shipped_row(transaction, "vat_code", "V21");
          specs.push_back(std::move(spec));
        }
    }

  std::vector<Row> charges;
  auto charge_table = transaction.table_by_name("subscription_charge");
  if (charge_table) {
    // Looking up to `last` rather than `first` puts charges dated inside the period on this
    // invoice; later ones wait.
    charges = uninvoiced_charges_until(transaction, *charge_table, subscription, last);
    for (const Row& charge : charges) {
      SalesLineSpec spec;
      spec.description = std::string(cell_text(cell(charge_table->table, charge, "description")));
      spec.quantity = cell_decimal(cell(charge_table->table, charge, "quantity"));
      spec.price = cell_decimal(cell(charge_table->table, charge, "price"));
      spec.vat_code = optional_reference(cell(charge_table->table, charge, "vat_code"));
      specs.push_back(std::move(spec));
    }
  }
  // The charges were appended last, so they fill the tail of the specs: two recurring lines, a fee
  // and two charges make five specs and an offset of 3. It is taken before specs is moved away
  // below, and a spec appended after the charges would shift the links.
  const std::size_t charge_offset = specs.size() - charges.size();

  std::optional<CreatedSalesDocument> created =
      create_sales_document(transaction, "invoice", *client, first, std::nullopt, std::move(specs));
  if (!created) return std::unexpected(missing());

  if (auto documents = transaction.table_by_name("sales_document"))
    if (const auto* reference = cell(table, *row, "reference").get_if<Value::Text>())
      set_row_column(transaction, *documents, created->document, "reference", Value::Text{reference->text});

  // Relies on created->lines keeping the order of the specs. A filled invoice_line is what keeps
  // uninvoiced_charges_until from returning the charge again.
  for (std::size_t k = 0; k < charges.size(); ++k)
    set_row_column(transaction, *charge_table, charges[k].id, "invoice_line",
                   Value::Reference{created->lines[charge_offset + k]});

  // Once this row exists the set-up fee is no longer due, and month_anchor can read its period
  // start on later calls.
  add_row(transaction, invoices->number,
          make_row(invoices->table, {{"subscription", Value::Reference{subscription}},
                                     {"invoice", Value::Reference{created->document}},
                                     {"period", Value::Validity{first, last}},
                                     {"amount", Value::Amount{period_amount}}}));

  // Read again because `row` was copied before the writes above and the whole row is written back
  // here; the old copy could undo a change made to it since.
  std::optional<Row> current = transaction.get_row(subscriptions->number, subscription);
  if (!current) return std::unexpected(missing());
  std::vector<Value> values = current->values;
  // Counted from `last`, not from `after`: for a period cut at an end of 15 April the position
  // becomes 16 April, past the end, so the next call returns without a document.
  set_cell(table, values, "next_invoice", Value::Date{last + 1});
  set_cell(table, values, "invoiced_until", Value::Date{last});
  write_row_if_changed(transaction, *subscriptions, subscription, std::move(values));
  return SubscriptionInvoiced{created->document};
}

}  // namespace tarnivel
