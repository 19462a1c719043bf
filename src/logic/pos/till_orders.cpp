/*
 * Shared lookups and sums over till orders and the rows that hang from them. The lookups follow
 * references one step at a time and answer with an empty result as soon as a table, reference or
 * row is missing, so callers need no checks in between. The sums instead use none for a total that
 * left the range, and keep it apart from 0.
 */
#include "logic/pos/till_orders.h"

#include <array>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {

std::optional<std::uint64_t> referenced_row(const Value& cell) {
  const auto* reference = cell.get_if<Value::Reference>();
  if (reference == nullptr) return std::nullopt;
  return reference->id;
}

bool is_paid_or_posted(const Table& orders, const std::vector<Value>& values) {
  auto state = enum_choice_of(orders, values, "state");
  // "invoiced" counts too, so an order stays in the reports' sales after it has been invoiced.
  return state && (*state == "paid" || *state == "posted" || *state == "invoiced");
}

std::string payment_method_kind(const RowSource& source, const Value& method) {
  auto id = referenced_row(method);
  if (!id) return {};
  auto methods = source.table_by_name("pos_payment_method");
  if (!methods) return {};
  auto row = source.get_row(methods->number, *id);
  if (!row) return {};
  auto kind = enum_choice_of(methods->table, row->values, "kind");
  return kind ? std::string(*kind) : std::string();
}

std::optional<i128> sum_payment_amounts(const RowReader& source, const FoundTable& payments,
                                        std::span<const std::uint64_t> ids) {
  std::optional<i128> sum = 0;
  for (std::uint64_t id : ids) {
    // Once the sum has left the range it stays none, whatever amounts follow. Without any ids the
    // result is 0.
    if (!sum) break;
    if (auto row = source.get_row(payments.number, id)) {
      sum = checked_add(*sum, cell_decimal(cell(payments.table, *row, "amount")));
    }
  }
  return sum;
}

std::optional<std::int32_t> local_date_of_timestamp(const RowSource& source, const Value& cell) {
  const auto* stamp = cell.get_if<Value::Timestamp>();
  if (stamp == nullptr) return std::nullopt;
  // The zone can move the day: 23:30 UTC falls on the next date in a zone two hours ahead.
  return local_date_of(stamp->micros, time_zone_of(source));
}

std::optional<Row> till_of_session(const RowSource& source, const Value& session) {
  auto session_id = referenced_row(session);
  if (!session_id) return std::nullopt;
  auto sessions = source.table_by_name("till_session");
  auto tills = source.table_by_name("till");
  if (!sessions || !tills) return std::nullopt;
  auto session_row = source.get_row(sessions->number, *session_id);
  if (!session_row) return std::nullopt;
  auto till_id = referenced_row(cell(sessions->table, *session_row, "till"));
  if (!till_id) return std::nullopt;
  return source.get_row(tills->number, *till_id);
}

std::vector<std::uint64_t> order_row_ids(const RowReader& source, const FoundTable& table, std::uint64_t order) {
  const std::array<Value, 1> key{Value::Reference{order}};
  return ids_by_index(source, table, "order", key);
}

std::vector<Row> order_rows(const RowReader& source, const FoundTable& table, std::uint64_t order) {
  std::vector<Row> rows;
  for (std::uint64_t id : order_row_ids(source, table, order)) {
    // An id without a row is skipped, so the result can be shorter than the list of ids.
    if (auto row = source.get_row(table.number, id)) rows.push_back(std::move(*row));
  }
  return rows;
}

std::map<std::uint64_t, std::optional<i128>> refunded_quantities(const RowReader& source, const FoundTable& orders,
                                                                  const FoundTable& lines, std::uint64_t order) {
  std::map<std::uint64_t, std::optional<i128>> refunded;
  const std::array<Value, 1> key{Value::Reference{order}};
  for (std::uint64_t id : ids_by_index(source, orders, "refund_of", key)) {
    auto refund = source.get_row(orders.number, id);
    // A cancelled refund gave nothing back, so its quantities become available to refund again.
    if (!refund || is_choice(orders.table, refund->values, "state", "cancelled")) continue;
    for (const Row& line : order_rows(source, lines, id)) {
      auto of = referenced_row(cell(lines.table, line, "refund_of"));
      if (!of) continue;
      // Starts a line at 0 on its first refund and finds the running sum on later ones. A line
      // missing from the map was not refunded, while an entry of none has overflowed and stays so.
      auto [sum, fresh] = refunded.try_emplace(*of, i128{0});
      if (sum->second) sum->second = checked_add(*sum->second, cell_decimal(cell(lines.table, line, "quantity")));
    }
  }
  return refunded;
}

bool is_within_refund(i128 sold, i128 refunded) {
  // The furthest a refund may go is the sold quantity with its sign turned; if that cannot be
  // represented, the answer is no.
  const std::optional<i128> most = checked_sub(0, sold);
  if (!most) return false;
  // Sold 5 allows a total from -5 to 0, so -3 fits and -6 does not; sold -2 allows 0 to 2. A line
  // of 0 admits only 0.
  return sold >= 0 ? refunded <= 0 && refunded >= *most : refunded >= 0 && refunded <= *most;
}

}  // namespace tarnivel
