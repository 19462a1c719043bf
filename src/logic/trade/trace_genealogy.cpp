/*
 * Lists where a lot came from and where it went, as report rows of word, date, product, lot,
 * quantity, relation and reference. The walk starts with the lot's carcass, if it has one, then
 * goes through the lot's done stock moves and sorts each by the usage of its two locations.
 * Receipts and shipments become rows of their own, while moves in or out of production are
 * replaced by the moves on the other side of the same production order. It goes one step only and
 * does not follow the lots it finds.
 */
#include "logic/trade/trace_genealogy.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/core/report_words.h"

namespace tarnivel {
namespace {

// Lots and moves are required. The other three may be absent, and then the walk leaves out what
// depends on them instead of failing.
struct TraceTables {
  FoundTable lots;
  FoundTable moves;
  std::optional<FoundTable> orders;
  std::optional<FoundTable> transfers;
  std::optional<FoundTable> locations;
};

Value text_or_null(std::optional<std::string> text) {
  if (!text) return Value{};
  return Value::Text{std::move(*text)};
}

// The usage choice of the location the cell refers to.
std::optional<std::string_view> referenced_location_usage(const ReadTransaction& source, const TraceTables& tables,
                                                          const Value& location) {
  // An empty result equals none of the usage words it is compared with, so without a location
  // table no move is classified and only the carcass row can appear.
  if (!tables.locations) return std::nullopt;
  auto id = reference_id(location);
  if (!id) return std::nullopt;
  auto row = source.get_row(tables.locations->number, *id);
  if (!row) return std::nullopt;
  return enum_choice_of(tables.locations->table, row->values, "usage");
}

// The rows of the other side of the production order the move names: its done moves of
// the kind, each linked to the order's number.
void link_production(const ReportCall& call, const TraceTables& tables, const Row& move, std::string_view kind,
                     std::string_view word, std::vector<std::vector<Value>>& rows) {
  if (!tables.orders) return;
  const auto* order = cell(tables.moves.table, move, "source").get_if<Value::AnyReference>();
  // The source can point into any table, so the table number is checked too; an equal id in
  // another table is not this order.
  if (order == nullptr || order->table != tables.orders->number) return;
  const ReadTransaction& source = call.transaction;
  // Stays Null when the order row is gone or has no number text; the linked moves are listed all
  // the same.
  Value reference;
  if (auto order_row = source.get_row(tables.orders->number, order->id))
    reference = text_or_null(serial_number_text(cell(tables.orders->table, *order_row, "number")));
  // The key holds table and id together, so the index finds the moves of exactly this order.
  const Value key[] = {Value{*order}};
  for (const Row& other : find_rows_by_index(source, tables.moves, "source", key)) {
    if (!is_choice(tables.moves.table, other.values, "kind", kind) ||
        !is_choice(tables.moves.table, other.values, "state", "done"))
      continue;
    // Product and lot come from the linked move, not from the lot being walked, since they name
    // the other goods. The relation is left Null.
    rows.push_back({Value::Text{report_word(call, word)}, cell(tables.moves.table, other, "date"),
                    cell(tables.moves.table, other, "product"), cell(tables.moves.table, other, "lot"),
                    Value::Quantity{cell_decimal(cell(tables.moves.table, other, "done_quantity"))}, Value{}, reference});
  }
}

}  // namespace

std::expected<void, ApiError> walk_lot_genealogy(const ReportCall& call, std::uint64_t lot,
                                                 std::vector<std::vector<Value>>& rows) {
  const ReadTransaction& source = call.transaction;
  const auto& catalogue = source.catalogue().tables;
  auto lots = find_table(catalogue, "lot");
  if (!lots) return std::unexpected(make_error(404, "missing"));
  auto moves = find_table(catalogue, "stock_move");
  if (!moves) return std::unexpected(make_error(404, "missing"));
  const TraceTables tables{std::move(*lots), std::move(*moves), find_table(catalogue, "production_order"),
                           find_table(catalogue, "stock_transfer"), find_table(catalogue, "location")};
  // The last check that can refuse. No row is added before it, so a failed call leaves the
  // caller's `rows` unchanged.
  auto lot_row = source.get_row(tables.lots.number, lot);
  if (!lot_row) return std::unexpected(make_error(404, "missing"));
  const Value product = cell(tables.lots.table, *lot_row, "product");

  auto carcasses = find_table(catalogue, "carcass");
  // Both the table and the lot's column must exist before the cell is read; a catalogue without
  // them just skips this part.
  if (carcasses && has_column(tables.lots.table, "carcass")) {
    if (auto carcass_id = reference_id(cell(tables.lots.table, *lot_row, "carcass"))) {
      if (auto carcass = source.get_row(carcasses->number, *carcass_id)) {
        const Value& tag = cell(carcasses->table, *carcass, "ear_tag");
        Value reference = Value::Text{""};
        // Only these three kinds are read as text; a tag of another kind is not passed to
        // cell_text.
        if (tag.is<Value::Text>() || tag.is<Value::Code>() || tag.is<Value::Checked>())
          reference = Value::Text{std::string(cell_text(tag))};
        // Added before any move, so the origin heads the lot's rows. The quantity is Null and the
        // supplier stands as the relation.
        rows.push_back({Value::Text{report_word(call, "tables.lot.carcass")}, cell(carcasses->table, *carcass, "received"),
                        product, Value::Reference{lot}, Value{}, cell(carcasses->table, *carcass, "supplier"),
                        std::move(reference)});
      }
    }
  }

  const Value by_lot[] = {Value::Reference{lot}};
  for (const Row& move : find_rows_by_index(source, tables.moves, "lot", by_lot)) {
    if (!is_choice(tables.moves.table, move.values, "state", "done")) continue;
    const auto from = referenced_location_usage(source, tables, cell(tables.moves.table, move, "from"));
    const auto to = referenced_location_usage(source, tables, cell(tables.moves.table, move, "to"));
    const Value& done = cell(tables.moves.table, move, "done_quantity");
    // A done quantity is used as it stands, even 0; the move's `quantity` steps in only when the
    // done cell holds no Quantity.
    const Value quantity = done.is<Value::Quantity>()
                               ? done
                               : Value{Value::Quantity{cell_decimal(cell(tables.moves.table, move, "quantity"))}};
    // Both stay Null for a move without a transfer. They serve receipts and shipments only, as
    // production rows carry the order's number.
    Value relation;
    Value reference;
    if (tables.transfers) {
      if (auto transfer_id = reference_id(cell(tables.moves.table, move, "transfer"))) {
        if (auto transfer = source.get_row(tables.transfers->number, *transfer_id)) {
          relation = cell(tables.transfers->table, *transfer, "relation");
          reference = text_or_null(serial_number_text(cell(tables.transfers->table, *transfer, "number")));
        }
      }
    }
    auto edge = [&](std::string_view word) {
      rows.push_back({Value::Text{report_word(call, word)}, cell(tables.moves.table, move, "date"), product,
                      Value::Reference{lot}, quantity, relation, reference});
    };
    // The first match wins, so a move straight from receiving to shipping gives one row, as a
    // receipt. A lot coming out of production lists what was consumed for it, and a lot going in
    // lists what was produced from it. Moves between other locations add nothing.
    if (from == "receiving")
      edge("tables.location.usage.receiving");
    else if (to == "shipping")
      edge("tables.location.usage.shipping");
    else if (from == "production")
      link_production(call, tables, move, "consumption", "tables.stock_move.kind.consumption", rows);
    else if (to == "production")
      link_production(call, tables, move, "production", "tables.stock_move.kind.production", rows);
  }
  return {};
}

}  // namespace tarnivel
