/*
 * Turns a repair order into a quote or an invoice and fills in what an order gets on its way. Both
 * document actions run through make_repair_document, which gathers billable parts and work into
 * sales lines, has the sales document created and then links it back to the order. Numbers and
 * part positions are assigned at commit, not by the actions.
 */
#include "logic/transport/repair_orders.h"
#include "types/decimal.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_builder.h"
#include "logic/documents/documents_yearly_numbers.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/common/row_positions.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {


// order_column names the order's cell that receives the link to the new document, and it also
// decides whether the check for an existing invoice applies.
std::expected<void, ApiError> make_repair_document(ActionCall& call, std::string_view type,
                                                   std::string_view order_column) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto orders = transaction.table_by_name("repair_order");
  if (!orders) return std::unexpected(make_error(404, "missing"));
  auto order = transaction.get_row(orders->number, *call.row);
  if (!order) return std::unexpected(make_error(404, "missing"));
  const Table& table = orders->table;
  // An order is invoiced once: while it points at its invoice a second run would bill it
  // again. Clearing the link allows a new invoice. A quote may be made anew.
  if (order_column == "invoice" && !cell(table, *order, "invoice").is_null())
    return std::unexpected(state_conflict("invoiced"));
  const auto customer = reference_id(cell(table, *order, "customer"));
  if (!customer) return std::unexpected(make_error(404, "missing"));
  const bool warranty = cell(table, *order, "warranty") == kTrue;

  std::vector<SalesLineSpec> lines;
  // A missing parts or work table just contributes no lines, which may leave the estimate to be
  // used.
  if (auto parts = transaction.table_by_name("repair_part")) {
    const Table& part_table = parts->table;
    for (std::uint64_t id : ids_referring_to(transaction, *parts, "order", order->id)) {
      auto part = transaction.get_row(parts->number, id);
      if (!part || !is_choice(part_table, part->values, "kind", "add") || cell(part_table, *part, "billable") != kTrue)
        continue;
      SalesLineSpec line;
      line.product = reference_id(cell(part_table, *part, "product"));
      line.description = std::string(cell_text(cell(part_table, *part, "description")));
      line.quantity = cell_decimal(cell(part_table, *part, "quantity"));
      // Warranty zeroes the price but keeps the line, so the document still lists the part and its
      // quantity.
      line.price = warranty ? 0 : cell_decimal(cell(part_table, *part, "price"));
      lines.push_back(std::move(line));
    }
  }
  if (auto work = transaction.table_by_name("repair_work")) {
    const Table& work_table = work->table;
    for (std::uint64_t id : ids_referring_to(transaction, *work, "order", order->id)) {
      auto piece = transaction.get_row(work->number, id);
      if (!piece || cell(work_table, *piece, "billable") != kTrue) continue;
      SalesLineSpec line;
      line.description = std::string(cell_text(cell(work_table, *piece, "description")));
      line.quantity = hours_of_duration(cell(work_table, *piece, "duration"));
      line.price = warranty ? 0 : cell_decimal(cell(work_table, *piece, "rate"));
      lines.push_back(std::move(line));
    }
  }
  // The estimate is a fallback, not a supplement: a single billable line, even at price 0, keeps
  // it out. With neither lines nor an estimate, the document is requested with no lines.
  if (lines.empty()) {
    if (const auto* estimate = cell(table, *order, "estimate").get_if<Value::Amount>()) {
      // An Amount and a Price are scaled differently, so the units are multiplied by a fixed
      // factor, and that product can overflow.
      auto price = or_too_large(warranty ? 0 : checked_mul(estimate->units, kAmountToPrice), "estimate");
      if (!price) return std::unexpected(std::move(price.error()));
      SalesLineSpec line;
      line.description = std::string(cell_text(cell(table, *order, "complaint")));
      line.quantity = kOneQuantity;
      line.price = *price;
      lines.push_back(std::move(line));
    }
  }
  auto made = create_sales_document(transaction, type, *customer, call.today, std::nullopt, std::move(lines));
  if (!made) return std::unexpected(make_error(404, "missing"));
  if (auto documents = transaction.table_by_name("sales_document")) {
    const auto number = serial_number_text(cell(table, *order, "number"));
    // An order without a number writes Null as the reference.
    set_row_column(transaction, *documents, made->document, "reference",
                   number ? Value{Value::Text{*number}} : Value{});
  }
  // Written last because the document's id is known only now. For an invoice this link is what
  // makes the next run stop at the check above; for a quote it replaces the link to the previous
  // one.
  set_row_column(transaction, *orders, order->id, order_column, Value::Reference{made->document});
  return {};
}

}  // namespace

// Example: 5400 seconds give 1.5 hours, and 1200 seconds give 0.3333333333.
i128 hours_of_duration(const Value& duration) {
  const auto* seconds = duration.get_if<Value::Duration>();
  return seconds ? hours_quantity(seconds->seconds) : 0;
}

std::expected<void, EngineError> repair_derive_on_commit(WriteTransaction& transaction) {
  // A numbering error ends the function before any positions are filled.
  if (auto numbered = assign_yearly_numbers(transaction, "repair_order", "RP", "received"); !numbered) return numbered;
  fill_row_positions(transaction, "repair_part", "order");
  return {};
}

std::expected<void, ApiError> quote_repair(ActionCall& call) { return make_repair_document(call, "quote", "quote"); }

std::expected<void, ApiError> invoice_repair(ActionCall& call) {
  return make_repair_document(call, "invoice", "invoice");
}

std::expected<void, ApiError> finish_repair(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto orders = call.transaction.table_by_name("repair_order");
  if (!orders) return std::unexpected(make_error(404, "missing"));
  auto order = call.transaction.get_row(orders->number, *call.row);
  // An order that is gone is no error here, unlike in make_repair_document, and a finish date
  // already set is kept.
  if (order && cell(orders->table, *order, "finished").is_null())
    set_row_column(call.transaction, *orders, order->id, "finished", Value::Date{call.today});
  return {};
}

}  // namespace tarnivel
