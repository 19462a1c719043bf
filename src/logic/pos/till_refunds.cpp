#include "logic/pos/till_refunds.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/core/module.h"
#include "logic/banking/payment_amounts.h"
#include "logic/pos/till_orders.h"

namespace tarnivel {
namespace {

}  // namespace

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
  auto session_id = referenced_row(cell(orders->table, *order, "session"));
  auto session = session_id ? transaction.get_row(sessions->number, *session_id) : std::nullopt;
  if (!session) return std::unexpected(missing());
  const Value till = till_cell_of(sessions->table, *session);

  std::optional<std::uint64_t> open;
  for (const Row& candidate : transaction.rows_of_table(sessions->number)) {
    if (cell(sessions->table, candidate, "till") == till &&
        is_choice(sessions->table, candidate.values, "state", "open")) {
      open = candidate.id;
      break;
    }
  }
  if (!open) return std::unexpected(state_conflict("no_open_session"));

  const std::uint64_t refund_order =
      add_row(transaction, orders->number,
              make_row(orders->table, {{"session", Value::Reference{*open}},
                                       {"state", enum_value(orders->table, "state", "draft")},
                                       {"time", now_value()},
                                       {"customer", cell(orders->table, *order, "customer")},
                                       {"refund_of", Value::Reference{order->id}}}));

  std::vector<Row> refunded = order_rows(transaction, *lines, order->id);
  std::stable_sort(refunded.begin(), refunded.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  const Table& table = lines->table;
  for (const Row& line : refunded) {
    std::vector<Value> values = line.values;
    set_cell(table, values, "order", Value::Reference{refund_order});
    set_cell(table, values, "quantity", Value::Quantity{negate_amount(cell_decimal(cell(table, line, "quantity")))});
    set_cell(table, values, "refund_of", Value::Reference{line.id});
    add_row(transaction, lines->number, std::move(values));
  }
  return {};
}

}  // namespace tarnivel
