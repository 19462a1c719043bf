/*
 * Fills in the derived cells of subscriptions and their lines while a commit is under way, then
 * hands the same transaction to the revenue deferral. Each step picks its own table's rows out of
 * the touched rows and writes its results back through the transaction. Numbers and first invoice
 * dates are filled only where the cell is null, while line amounts are computed anew for every
 * touched line. A refusal from the amounts or the deferral is returned to the caller.
 */
#include "logic/marketing/subscription_hook.h"

#include <algorithm>
#include <optional>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/common/row_positions.h"
#include "logic/marketing/subscription_deferral.h"
#include "types/time.h"

namespace tarnivel {
namespace {

void number_subscriptions(WriteTransaction& transaction, const TouchedRows& touched) {
  auto subscriptions = table_having_columns(transaction.catalogue().tables, "subscription", {"number"});
  if (!subscriptions) return;
  std::vector<std::uint64_t> ids;
  for (const TableRowId& pair : touched)
    if (pair.table == subscriptions->number) ids.push_back(pair.id);
  // Sorted so that subscriptions created in one commit get their numbers in ascending id order,
  // whatever order the rows were touched in.
  std::sort(ids.begin(), ids.end());
  for (std::uint64_t id : ids) {
    std::optional<Row> row = transaction.get_row(subscriptions->number, id);
    if (!row || !cell(subscriptions->table, *row, "number").is_null()) continue;
    // Stays empty when the subscription has no start date; the row is numbered all the same.
    std::optional<std::int32_t> date;
    if (const auto* start = cell(subscriptions->table, *row, "start").get_if<Value::Date>()) date = start->day;
    number_row(transaction, *subscriptions, id, "AB", date);
  }
}

// Sets `next_invoice` only while it is null, so moving `start` later leaves a date already set as
// it is.
void first_invoice_dates(WriteTransaction& transaction, const TouchedRows& touched) {
  auto subscriptions =
      table_having_columns(transaction.catalogue().tables, "subscription", {"start", "next_invoice", "state", "plan"});
  if (!subscriptions) return;
  auto products = transaction.table_by_name("product");
  const Table& table = subscriptions->table;
  for (const TableRowId& pair : touched) {
    if (pair.table != subscriptions->number) continue;
    std::optional<Row> row = transaction.get_row(pair.table, pair.id);
    if (!row || !cell(table, *row, "next_invoice").is_null()) continue;
    const auto* start = cell(table, *row, "start").get_if<Value::Date>();
    if (start == nullptr) continue;
    std::int32_t date = start->day;
    // A trial puts the first invoice off by the plan product's `trial` span: a start on 1 March
    // with a 14-day trial gives 15 March. If the plan, its product or the span is missing, the
    // start date itself stands.
    if (is_choice(table, row->values, "state", "trial") && products)
      if (auto plan = reference_id(cell(table, *row, "plan")))
        if (std::optional<Row> product = transaction.get_row(products->number, *plan))
          if (const auto* trial = cell(products->table, *product, "trial").get_if<Value::Span>())
            date = add_to_date(start->day, trial->span.every, trial->span.unit);
    set_row_column(transaction, *subscriptions, pair.id, "next_invoice", Value::Date{date});
  }
}

// Each touched line's amount; 400 "invalid" "too large" on `amount` when it leaves the range.
std::expected<void, EngineError> line_amounts(WriteTransaction& transaction, const TouchedRows& touched) {
  auto lines =
      table_having_columns(transaction.catalogue().tables, "subscription_line", {"quantity", "price", "amount"});
  if (!lines) return {};
  for (const TableRowId& pair : touched) {
    if (pair.table != lines->number) continue;
    std::optional<Row> line = transaction.get_row(pair.table, pair.id);
    if (!line) continue;
    const std::optional<i128> amount = line_recurring_amount(lines->table, line->values);
    if (!amount) return std::unexpected(invalid_cell(*lines, pair.id, "amount", "too large"));
    set_row_column(transaction, *lines, pair.id, "amount", Value::Amount{*amount});
  }
  return {};
}

}  // namespace

// Empty when the amount leaves the range, which `line_amounts` turns into a refusal.
std::optional<i128> line_recurring_amount(const Table& lines, const std::vector<Value>& line) {
  return line_amount(cell_decimal(cell(lines, line, "quantity")), cell_decimal(cell(lines, line, "price")),
                     cell(lines, line, "discount"));
}

std::expected<void, EngineError> subscriptions_derive_on_commit(WriteTransaction& transaction) {
  const TouchedRows touched = transaction.touched_rows();
  number_subscriptions(transaction, touched);
  fill_row_positions(transaction, "subscription_line", "subscription");
  first_invoice_dates(transaction, touched);
  if (auto amounts = line_amounts(transaction, touched); !amounts) return amounts;
  // Runs last because the spread entries take the subscription's number as their description, so
  // it must have been assigned by then.
  return defer_subscription_revenue(transaction);
}

}  // namespace tarnivel
