/*
 * Changes subscriptions and their lines inside the caller's write transaction, and hands failures
 * back as errors for the caller to act on. Cancelling and reactivating meet in
 * set_subscription_end, which keeps the end and the cancellation date in step. Invoicing one
 * subscription and the run over the due ones both rest on generate_subscription_invoice, where a
 * result without a document means that no period is left. The run depends on each invoice moving
 * `next_invoice` forward, since that is what ends its loop. A plan change closes the old lines
 * before it adds the new one and overwrites the plan.
 */
#include "logic/marketing/subscription_actions.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/marketing/subscription_invoicing.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The row travels with its table because cells are found by column name through the table.
struct SubscriptionTarget {
  FoundTable subscriptions;
  Row row;
};
std::expected<SubscriptionTarget, ApiError> subscription_target_of(const ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto subscriptions = call.transaction.table_by_name("subscription");
  if (!subscriptions) return std::unexpected(missing());
  std::optional<Row> row = call.transaction.get_row(subscriptions->number, *call.row);
  if (!row) return std::unexpected(missing());
  return SubscriptionTarget{std::move(*subscriptions), std::move(*row)};
}

// The Date argument, or `otherwise` when absent.
std::expected<std::optional<std::int32_t>, ApiError> date_argument(const ActionCall& call) {
  // Without a date the result is nullopt and the default is left to the caller: the run takes
  // today, while change_plan tries the next invoice first.
  auto value = read_argument(call.arguments, "date", {Kind::Date, {}});
  if (!value) return std::unexpected(std::move(value.error()));
  if (const auto* day = value->get_if<Value::Date>()) return day->day;
  return std::nullopt;
}

// An empty `next_invoice` is not due; one equal to the run date is.
bool is_due(const Table& table, const Row& row, std::int32_t run_date) {
  const auto* next = cell(table, row, "next_invoice").get_if<Value::Date>();
  return next != nullptr && next->day <= run_date;
}

}  // namespace

// Both columns are changed in a copy of the values and written together, so a row cannot end up
// with one set and the other empty. `end` is ignored when `set` is false.
std::expected<void, ApiError> set_subscription_end(ActionCall& call, bool set, std::int32_t end) {
  auto target = subscription_target_of(call);
  if (!target) return std::unexpected(std::move(target.error()));
  const Table& table = target->subscriptions.table;
  std::vector<Value> values = target->row.values;
  set_cell(table, values, "end", set ? Value(Value::Date{end}) : Value());
  set_cell(table, values, "cancelled_on", set ? Value(Value::Date{call.today}) : Value());
  write_row_if_changed(call.transaction, target->subscriptions, target->row.id, std::move(values));
  return {};
}

std::expected<void, ApiError> invoice_subscription(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto invoiced = generate_subscription_invoice(call.transaction, *call.row);
  if (!invoiced) return std::unexpected(std::move(invoiced.error()));
  // Here a missing document is a conflict to report, whereas the run takes it as the normal end of
  // a subscription.
  if (!invoiced->document) return std::unexpected(state_conflict("ended"));
  return {};
}

// Works in two passes: the first picks the due subscriptions and checks how far back they reach,
// the second writes. This way the rows are not changed while they are being walked, and a span
// that is too long fails the run before the first invoice is made.
std::expected<void, ApiError> generate_subscription_invoices(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto subscriptions =
      table_having_columns(transaction.catalogue().tables, "subscription", {"state", "next_invoice", "end"});
  if (!subscriptions) return std::unexpected(missing());
  auto date = date_argument(call);
  if (!date) return std::unexpected(std::move(date.error()));
  const std::int32_t run_date = date->value_or(call.today);
  const Table& table = subscriptions->table;

  std::vector<std::uint64_t> due;
  for (const Row& row : transaction.rows_of_table(subscriptions->number)) {
    const bool invoiced_state = is_choice(table, row.values, "state", "active") ||
                                is_choice(table, row.values, "state", "dunning") ||
                                is_choice(table, row.values, "state", "non_renewing");
    // The due check also makes sure that `next_invoice` holds a date, which the unconditional read
    // below relies on.
    if (!invoiced_state || !is_due(table, row, run_date)) continue;
    // One invoice a term up to the run date: a date or a start mistyped by centuries
    // would make thousands of them, so a run catches up at most the longest day span.
    const std::int32_t next = cell(table, row, "next_invoice").get<Value::Date>().day;
    if (auto bounded = check_day_span(next, run_date, "date"); !bounded) return std::unexpected(std::move(bounded.error()));
    due.push_back(row.id);
  }

  for (std::uint64_t id : due) {
    for (;;) {
      // The row is read anew in each round because the last invoice moved `next_invoice`. With a
      // monthly term, a next invoice on 1 January and a run date of 15 March, the rounds invoice
      // January, February and March and stop at 1 April.
      std::optional<Row> row = transaction.get_row(subscriptions->number, id);
      if (!row) return std::unexpected(missing());
      if (!is_due(table, *row, run_date)) break;
      auto invoiced = generate_subscription_invoice(transaction, id);
      if (!invoiced) return std::unexpected(std::move(invoiced.error()));
      if (invoiced->document) continue;
      // No document means nothing is left to invoice, so the loop must stop here even though the
      // row is still due. An active or dunning subscription keeps its state.
      if (is_choice(table, row->values, "state", "non_renewing"))
        set_row_column(transaction, *subscriptions, id, "state", enum_value(table, "state", "expired"));
      break;
    }
  }
  return {};
}

// The tables, the subscription and both arguments are checked before the first write, so a bad
// plan or date leaves the lines untouched.
std::expected<void, ApiError> change_plan(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto subscriptions = transaction.table_by_name("subscription");
  auto lines = transaction.table_by_name("subscription_line");
  auto products = transaction.table_by_name("product");
  if (!subscriptions || !lines || !products) return std::unexpected(missing());
  std::optional<Row> subscription = transaction.get_row(subscriptions->number, *call.row);
  if (!subscription) return std::unexpected(missing());

  auto plan_argument = read_id_argument(call.arguments, "plan");
  if (!plan_argument) return std::unexpected(std::move(plan_argument.error()));
  // The outer level tells a malformed argument, the inner one an absent argument; both must be
  // ruled out before the id is taken.
  if (!*plan_argument) return std::unexpected(set_error_column(make_error(400, "required"), "plan"));
  const std::uint64_t plan = **plan_argument;
  std::optional<Row> product = transaction.get_row(products->number, plan);
  if (!product) return std::unexpected(set_error_column(make_invalid_error("no such product"), "plan"));

  auto date = date_argument(call);
  if (!date) return std::unexpected(std::move(date.error()));
  const Table& table = subscriptions->table;
  std::int32_t change = call.today;
  if (*date)
    change = **date;
  else if (const auto* next = cell(table, *subscription, "next_invoice").get_if<Value::Date>())
    change = next->day;

  const std::optional<std::uint64_t> old_plan = reference_id(cell(table, *subscription, "plan"));
  const Table& line_table = lines->table;
  for (std::uint64_t id : ids_referring_to(transaction, *lines, "subscription", subscription->id)) {
    std::optional<Row> line = transaction.get_row(lines->number, id);
    if (!line) continue;
    // Lines for other products than the old plan stay as they are.
    if (reference_id(cell(line_table, *line, "product")) != old_plan) continue;
    const auto* valid = cell(line_table, *line, "valid").get_if<Value::Validity>();
    // Lines that ended before the change or start after it are left alone too.
    if (valid == nullptr || !validity_holds(*valid, change)) continue;
    // A line that would start on the day of the change never runs: ending it the day
    // before would make a validity that ends before it starts.
    if (valid->from >= change) {
      // The line holds the day of the change, so its start can only equal that day here.
      remove_row(transaction, lines->number, id, line->tx);
    } else {
      // The old line stops the day before the new one starts, without gap or overlap: for a change
      // on 1 March, a line from 1 January now ends on the last day of February.
      set_row_column(transaction, *lines, id, "valid", Value::Validity{valid->from, change - 1});
    }
  }

  const Table& product_table = products->table;
  Value vat_code = clone_value(cell(product_table, *product, "vat_code"));
  // A product without a VAT code of its own falls back to the shipped V21 row, or to an empty cell
  // when that row is not found.
  if (!vat_code.is<Value::Reference>()) {
    auto shipped = find_shipped_row(transaction, "vat_code", "V21");
    vat_code = reference_or_null(shipped);
  }
  const Value& price = cell(product_table, *product, "sales_price");
  // The new line has no end and takes its description and price from the product as they are at
  // this moment.
  add_row(transaction, lines->number,
          make_row(line_table, {{"subscription", Value::Reference{subscription->id}},
                                {"product", Value::Reference{plan}},
                                {"description", clone_value(cell(product_table, *product, "name"))},
                                {"quantity", Value::Quantity{10'000'000'000}},
                                {"price", Value::Price{cell_decimal(price)}},
                                {"vat_code", std::move(vat_code)},
                                {"valid", Value::Validity{change, std::nullopt}}}));
  set_row_column(transaction, *subscriptions, subscription->id, "plan", Value::Reference{plan});
  return {};
}

std::expected<void, ApiError> activate(ActionCall& call) {
  auto target = subscription_target_of(call);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto* next = cell(target->subscriptions.table, target->row, "next_invoice").get_if<Value::Date>();
  // A date of today or later is kept. One in the past is moved up, so that a later run starts from
  // the activation instead of catching up on the terms before it.
  if (next == nullptr || next->day < call.today)
    set_row_column(call.transaction, target->subscriptions, target->row.id, "next_invoice", Value::Date{call.today});
  return {};
}

std::expected<void, ApiError> cancel_now(ActionCall& call) { return set_subscription_end(call, true, call.today); }

// The 0 is a filler, as no end is written when `set` is false.
std::expected<void, ApiError> reactivate(ActionCall& call) { return set_subscription_end(call, false, 0); }

std::expected<void, ApiError> cancel_at_term(ActionCall& call) {
  auto target = subscription_target_of(call);
  if (!target) return std::unexpected(std::move(target.error()));
  const Table& table = target->subscriptions.table;
  std::int32_t end = call.today;
  const auto* start = cell(table, target->row, "start").get_if<Value::Date>();
  const auto* term = cell(table, target->row, "term").get_if<Value::Span>();
  if (start != nullptr && term != nullptr) {
    // A span of 0 counts as 1; otherwise the boundary would stay on the start date and the loop
    // might not end.
    const std::int64_t every = term->span.every == 0 ? 1 : term->span.every;
    std::int32_t boundary = 0;
    std::int64_t k = 0;
    do {
      // Each boundary is counted from the start date, not from the boundary before, so a short
      // month cannot shift the later ones. A boundary on today is passed over, because today then
      // opens a new term.
      boundary = add_to_date(start->day, ++k * every, term->span.unit);
    } while (boundary <= call.today);
    // The boundary is the first day of the next term. With a start on 15 January, a term of one
    // month and today 20 March, the boundaries are 15 February, 15 March and 15 April, and the end
    // is 14 April.
    end = boundary - 1;
  } else if (const auto* until = cell(table, target->row, "invoiced_until").get_if<Value::Date>()) {
    end = until->day;
  }
  return set_subscription_end(call, true, end);
}

}  // namespace tarnivel
