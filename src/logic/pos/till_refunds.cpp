/*
 * Turns what is left of a sold order into a new draft order with negative quantities. `refund`
 * goes from the order through its session to the till, finds an open session there, and works out
 * per line what earlier refunds left. It collects these quantities first and writes only after the
 * last refusal, so a conflict adds no rows.
 */
#include "logic/pos/till_refunds.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/core/module.h"
#include "logic/pos/till_orders.h"
#include "types/checked_decimal.h"

namespace tarnivel {

Value till_cell_of(const Table& sessions, const Row& session) { return cell(sessions, session, "till"); }

std::expected<void, ApiError> refund(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto orders = transaction.table_by_name("till_order");
  auto lines = transaction.table_by_name("till_line");
  auto sessions = transaction.table_by_name("till_session");
  if (!orders || !lines || !sessions) return std::unexpected(missing());
  auto order = transaction.get_row(orders->number, *call.row);
  if (!order) return std::unexpected(missing());
  // Keeps refunds one level deep, so the quantities left can be worked out from the refunds that
  // name this order directly.
  if (!cell(orders->table, *order, "refund_of").is_null())
    return std::unexpected(set_error_column(make_invalid_error("a refund is not refunded in its turn"), "refund_of"));
  auto session_id = referenced_row(cell(orders->table, *order, "session"));
  auto session = session_id ? transaction.get_row(sessions->number, *session_id) : std::nullopt;
  if (!session) return std::unexpected(missing());
  const Value till = till_cell_of(sessions->table, *session);

  std::optional<std::uint64_t> open;
  // The sale's own session may be closed by now, so the search covers all sessions of the till and
  // stops at the first open one.
  for (const Row& candidate : transaction.rows_of_table(sessions->number)) {
    if (cell(sessions->table, candidate, "till") == till &&
        is_choice(sessions->table, candidate.values, "state", "open")) {
      open = candidate.id;
      break;
    }
  }
  if (!open) return std::unexpected(state_conflict("no_open_session"));

  // Each line gives back what earlier refunds left of it; a fully refunded order has
  // nothing left to give.
  std::vector<Row> refunded = order_rows(transaction, *lines, order->id);
  // Must be done before the loop below, which keeps pointers into `refunded`; reordering or
  // growing the vector after that would make them point to the wrong rows or to none.
  std::stable_sort(refunded.begin(), refunded.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  const Table& table = lines->table;
  const auto earlier = refunded_quantities(transaction, *orders, *lines, order->id);
  std::vector<std::pair<const Row*, i128>> to_refund;
  for (const Row& line : refunded) {
    const i128 sold = cell_decimal(cell(table, line, "quantity"));
    i128 left = sold;
    if (auto found = earlier.find(line.id); found != earlier.end()) {
      // Refunded quantities are negative, so adding gives the rest: sold 3 and earlier -1 leave 2,
      // and -2 is given back. An entry without a value is refused as too large.
      std::optional<i128> rest = found->second ? checked_add(sold, *found->second) : std::nullopt;
      if (!rest) return std::unexpected(set_error_column(make_invalid_error("too large"), "quantity"));
      left = *rest;
    }
    const std::optional<i128> give_back = checked_sub(0, left);
    if (!give_back) return std::unexpected(set_error_column(make_invalid_error("too large"), "quantity"));
    if (left != 0 && is_within_refund(sold, *give_back)) to_refund.emplace_back(&line, *give_back);
  }
  // An order without lines is not caught here and gets a refund order without lines.
  if (!refunded.empty() && to_refund.empty()) return std::unexpected(state_conflict("refunded"));

  // Added before the lines because each copy needs the new order's id.
  const std::uint64_t refund_order =
      add_row(transaction, orders->number,
              make_row(orders->table, {{"session", Value::Reference{*open}},
                                       {"state", enum_value(orders->table, "state", "draft")},
                                       {"time", now_value()},
                                       {"customer", cell(orders->table, *order, "customer")},
                                       {"refund_of", Value::Reference{order->id}}}));
  for (const auto& [line, quantity] : to_refund) {
    // The copy starts with all cells of the sold line, and only these three are replaced; product,
    // price and VAT code carry over where the line has them.
    std::vector<Value> values = line->values;
    set_cell(table, values, "order", Value::Reference{refund_order});
    set_cell(table, values, "quantity", Value::Quantity{quantity});
    set_cell(table, values, "refund_of", Value::Reference{line->id});
    add_row(transaction, lines->number, std::move(values));
  }
  return {};
}

}  // namespace tarnivel
