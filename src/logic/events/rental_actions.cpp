/*
 * Carries out the pick-up, return and extension of a rental order by writing cells on the order
 * and its lines. Each action first calls load_rental_order, then walks the line ids that lines_of
 * finds through the `order` reference and reads every line afresh from the transaction. Nothing
 * here computes prices or checks availability; an extension only moves the ends, and
 * rental_derive_on_commit works out the amounts from the stored cells afterwards.
 */
#include "logic/events/rental_actions.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"

namespace tarnivel {
namespace {

std::vector<std::uint64_t> lines_of(const ActionCall& call, const RentalOrder& loaded) {
  return ids_referring_to(call.transaction, loaded.lines, "order", loaded.order.id);
}

}  // namespace

std::expected<RentalOrder, ApiError> load_rental_order(const ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto orders = call.transaction.table_by_name("rental_order");
  if (!orders) return std::unexpected(make_error(404, "missing"));
  auto lines = call.transaction.table_by_name("rental_line");
  if (!lines) return std::unexpected(make_error(404, "missing"));
  auto order = call.transaction.get_row(orders->number, *call.row);
  if (!order) return std::unexpected(make_error(404, "missing"));
  // The order is a row taken at this moment. Later writes in the same action do not show in it, so
  // a caller that needs the current cells reads the row again.
  return RentalOrder{std::move(*orders), std::move(*lines), std::move(*order)};
}

std::expected<void, ApiError> start_rental(ActionCall& call) {
  auto loaded = load_rental_order(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  for (std::uint64_t id : lines_of(call, *loaded)) {
    auto line = call.transaction.get_row(loaded->lines.number, id);
    if (!line) continue;
    set_row_column(call.transaction, loaded->lines, id, "picked_up", cell(loaded->lines.table, *line, "quantity"));
  }
  return {};
}

std::expected<void, ApiError> return_rental(ActionCall& call) {
  auto loaded = load_rental_order(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const Table& lines = loaded->lines.table;
  for (std::uint64_t id : lines_of(call, *loaded)) {
    auto line = call.transaction.get_row(loaded->lines.number, id);
    // A count already entered, such as 2 of 5 returned, is kept; only lines with nothing returned
    // are filled up to their full quantity.
    if (!line || cell_decimal(cell(lines, *line, "returned")) != 0) continue;
    set_row_column(call.transaction, loaded->lines, id, "returned", cell(lines, *line, "quantity"));
  }
  if (cell(loaded->orders.table, loaded->order, "returned_on").is_null()) {
    set_row_column(call.transaction, loaded->orders, loaded->order.id, "returned_on", now_value());
  }
  return {};
}

std::expected<void, ApiError> extend_rental(ActionCall& call) {
  auto loaded = load_rental_order(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto to = read_argument(call.arguments, "to", ColumnType{ColumnType::Kind::Timestamp, {}});
  if (!to) return std::unexpected(std::move(to.error()));
  const auto* new_end = to->get_if<Value::Timestamp>();
  if (new_end == nullptr) return std::unexpected(build_required_error("to"));
  // The old end is kept as a value of its own because the lines below are matched against it.
  const Value old_end = cell(loaded->orders.table, loaded->order, "to");
  // An equal end is refused too. An order without an end skips this test and takes any instant.
  if (const auto* end = old_end.get_if<Value::Timestamp>(); end && new_end->micros <= end->micros) {
    return std::unexpected(
        set_error_column(make_invalid_error("an extension ends later than the order does"), "to"));
  }
  const Table& lines = loaded->lines.table;
  for (std::uint64_t id : lines_of(call, *loaded)) {
    auto line = call.transaction.get_row(loaded->lines.number, id);
    // Lines whose end differs from the order's were given their own period and keep it.
    // derive_line copies the order's end into lines without one, so those match here and move
    // along.
    if (line && are_values_equal(cell(lines, *line, "to"), old_end)) {
      set_row_column(call.transaction, loaded->lines, id, "to", *new_end);
    }
  }
  set_row_column(call.transaction, loaded->orders, loaded->order.id, "to", *new_end);
  return {};
}

}  // namespace tarnivel
