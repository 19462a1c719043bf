/*
 * Posts what a production order makes and uses as finished stock moves, and books its conversion
 * cost. `produce` posts a given quantity or all that is left, while `close_production` posts an
 * untouched order in full or splits the unmade part of a started one into a backorder. Both go
 * through `post_production`, which hands its moves to `insert_moves_by_lot` together with one
 * `LotsTaken` map, so that two lines using the same component do not count the same lot stock
 * twice. A refusal can come after some moves are already written, so the caller must not commit
 * the transaction after an error.
 */
#include "logic/trade/manufacturing_production.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/manufacturing_costing.h"
#include "logic/trade/manufacturing_records.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/common/stock_moves.h"
#include "logic/common/stock_rows.h"

namespace tarnivel {
namespace {


// One stock move to be made out of a larger quantity. A null `lot` stands for a move without a
// lot.
struct LotPiece {
  Value lot;
  i128 quantity = 0;
};

// A lot that can still give something: `lot_candidates` lets in only a positive `available`. An
// empty `expiry` means the lot has no expiry date.
struct Candidate {
  std::optional<std::int32_t> expiry;
  std::uint64_t lot = 0;
  i128 available = 0;
};

// The lots of the product at the location that a consumption may take, in the order it
// takes them, each with what the earlier moves of the posting left of it.
std::vector<Candidate> lot_candidates(const WriteTransaction& transaction, std::uint64_t product,
                                      std::uint64_t location, const LotsTaken& taken) {
  const auto& tables = transaction.catalogue().tables;
  auto levels = find_table(tables, "stock_level");
  auto lots = find_table(tables, "lot");
  if (!levels || !lots) return {};
  // The key stops before the lot, so the lookup finds the product's levels at this location across
  // its lots.
  const Value key[] = {Value::Reference{product}, Value::Reference{location}};
  std::vector<Candidate> candidates;
  for (std::uint64_t id : ids_by_index(transaction, *levels, "key", key)) {
    auto level = transaction.get_row(levels->number, id);
    if (!level) continue;
    auto lot_id = reference_id(cell(levels->table, *level, "lot"));
    // Stock held without a lot is no candidate; what the lots cannot cover is dealt with in
    // `insert_moves_by_lot`.
    if (!lot_id) continue;
    auto lot = transaction.get_row(lots->number, *lot_id);
    i128 available = cell_decimal(cell(levels->table, *level, "quantity"));
    // With 10 on the level and 6 taken by earlier moves of this posting, 4 remain. This relies on
    // the level not being lowered by those moves yet, or they would be counted twice. A difference
    // out of range counts as 0, which drops the lot below.
    if (auto earlier = taken.find({product, location, *lot_id}); earlier != taken.end())
      available = checked_sub(available, earlier->second).value_or(0);
    if (!lot || available <= 0 || cell(lots->table, *lot, "blocked") == Value{Value::Boolean{true}}) continue;
    std::optional<std::int32_t> expiry;
    if (const auto* date = cell(lots->table, *lot, "expiry").get_if<Value::Date>()) expiry = date->day;
    candidates.push_back({expiry, *lot_id, available});
  }
  // The lot expiring first is used first, and lots without expiry come last: lot 7 without a date,
  // lot 9 expiring on day 100 and lot 4 on day 200 are taken as 9, 4, 7. The lot id settles ties,
  // so the order does not hang on the index.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.expiry.has_value() != b.expiry.has_value()) return a.expiry.has_value();
    // Both sides have a date or neither has one by now, and two empty ones are equal, so the
    // values are read only when both exist.
    if (a.expiry != b.expiry) return *a.expiry < *b.expiry;
    return a.lot < b.lot;
  });
  return candidates;
}

// Gives nothing for an argument that is not a quantity, which `post_production` reads as all that
// is left of the order.
std::optional<i128> quantity_argument(const Value& value) {
  if (const auto* quantity = value.get_if<Value::Quantity>()) return quantity->units;
  return std::nullopt;
}

// The refusal of a consumption that the lots at the location cannot cover, for a product
// whose tracking asks every move for its lot.
ApiError lots_short(const Table& products, const Row& product, i128 short_by) {
  const std::string_view name = cell_text(cell(products, product, "name"));
  return set_error_column(make_invalid_error_from("not enough of " + std::string(name) + " in its lots here: " +
                                                  format_decimal(short_by, 10, 0) + " short"),
                          "quantity");
}

}  // namespace

bool is_stock_valuation_automatic(const Table& settings, const Row& row) {
  return is_choice(settings, row.values, "stock_valuation", "automatic");
}

// Writes the moves for one product. A consumption without a given lot is split over the lots in
// the order of `lot_candidates`: a need of 10 with lots holding 6 and 8 becomes moves of 6 and 4.
// Otherwise one move takes the whole quantity with the lot as passed, null included. The pieces
// are settled before the first move is written, so a shortage leaves none of this call's moves
// behind.
std::expected<void, ApiError> insert_moves_by_lot(WriteTransaction& transaction, std::int32_t day,
                                                  std::string_view kind, std::uint64_t product, i128 quantity,
                                                  std::uint64_t from, std::uint64_t to, const Value& source,
                                                  const Value& lot, LotsTaken& taken) {
  const auto& tables = transaction.catalogue().tables;
  auto moves = find_table(tables, "stock_move");
  auto products = find_table(tables, "product");
  if (!moves || !products) return std::unexpected(missing());
  std::vector<LotPiece> pieces;
  auto product_row = transaction.get_row(products->number, product);
  // A product counts as untracked only when its row says "none"; with no tracking set, the lots at
  // the location are still tried first.
  const bool untracked = product_row && is_choice(products->table, product_row->values, "tracking", "none");
  if (product_row && lot.is_null() && !untracked && kind == "consumption") {
    i128 rest = quantity;
    for (const Candidate& candidate : lot_candidates(transaction, product, from, taken)) {
      if (rest == 0) break;
      const i128 piece = std::min(candidate.available, rest);
      pieces.push_back({Value::Reference{candidate.lot}, piece});
      rest -= piece;
    }
    if (rest > 0) {
      // The stock ledger refuses a move without a lot of a product tracked by lot or
      // serial; say what is short instead of a refusal of the lotless move.
      const std::optional<std::string_view> tracking = enum_choice_of(products->table, product_row->values, "tracking");
      // With 7 in the lots and 10 needed, a tracked product is refused as 3 short.
      if (tracking && *tracking != "none") return std::unexpected(lots_short(products->table, *product_row, rest));
      // A product with no tracking set takes the part its lots do not cover as one further move
      // without a lot.
      pieces.push_back({Value{}, rest});
    }
  } else {
    pieces.push_back({lot, quantity});
  }
  for (const LotPiece& piece : pieces) {
    auto id = insert_stock_move(transaction, NewStockMove{.kind = kind,
                                                          .state = "done",
                                                          .date = day,
                                                          .product = product,
                                                          .quantity = piece.quantity,
                                                          .from = from,
                                                          .to = to,
                                                          .source = source,
                                                          .transfer = std::nullopt});
    if (!id) return std::unexpected(missing());
    // The lot goes onto the row after the insert, since the new move is described without one. A
    // lotless piece writes null here.
    set_row_column(transaction, *moves, *id, "lot", piece.lot);
    // What a consumption took of a lot is not there for the later moves of the posting.
    if (auto lot_id = reference_id(piece.lot); lot_id && kind == "consumption")
      taken[{product, from, *lot_id}] += piece.quantity;
  }
  return {};
}

// An empty `quantity` means all that is left of the order. The range checks on the order's own
// figures and the lookup of its locations come before the first move; component needs, by-products
// and the conversion cost are checked as the posting goes along.
std::expected<void, ApiError> post_production(ActionCall& call, std::uint64_t order, std::optional<i128> quantity) {
  WriteTransaction& transaction = call.transaction;
  const auto& tables = transaction.catalogue().tables;
  auto orders = find_table(tables, "production_order");
  if (!orders) return std::unexpected(missing());
  auto boms = find_table(tables, "bom");
  if (!boms) return std::unexpected(missing());
  auto lines = find_table(tables, "bom_line");
  if (!lines) return std::unexpected(missing());
  auto row = transaction.get_row(orders->number, order);
  if (!row) return std::unexpected(missing());

  const i128 produced = cell_decimal(cell(orders->table, *row, "produced"));
  const std::optional<i128> left = checked_sub(cell_decimal(cell(orders->table, *row, "quantity")), produced);
  // An order of 10 with 4 produced has 6 left. A quantity passed in is used as it stands and not
  // held against that figure, so it may exceed what is left.
  auto to_produce = or_too_large(quantity ? *quantity : left, "quantity");
  if (!to_produce) return std::unexpected(std::move(to_produce.error()));
  const i128 q = *to_produce;
  // `produce` turns down a quantity of zero or less beforehand, so from there this is met when the
  // order has nothing left to make.
  if (q <= 0) return std::unexpected(state_conflict("produced"));
  auto produced_now = or_too_large(checked_add(produced, q), "quantity");
  if (!produced_now) return std::unexpected(std::move(produced_now.error()));
  auto product = reference_id(cell(orders->table, *row, "product"));
  if (!product) return std::unexpected(missing());
  auto components_from = reference_id(cell(orders->table, *row, "components_from"));
  if (!components_from) return std::unexpected(missing());
  auto finished_to = reference_id(cell(orders->table, *row, "finished_to"));
  if (!finished_to) return std::unexpected(missing());
  auto warehouse = location_warehouse(transaction, *components_from);
  if (!warehouse) return std::unexpected(missing());
  // The production location belongs to the warehouse the components come from, even when the
  // finished goods go to another one. Components move into it, and products and by-products move
  // out of it.
  auto production = ensure_location(call.server, transaction, *warehouse, "production");
  if (!production) return std::unexpected(missing());
  const Value source = Value::AnyReference{orders->number, order};
  LotsTaken taken;

  if (auto bom = reference_id(cell(orders->table, *row, "bom"))) {
    // The quantity the bill's lines are written for. One piece stands in when the bill's row is
    // gone or its quantity is not positive, which also keeps the divisor below from being zero.
    i128 batch = kOnePiece;
    if (auto bom_row = transaction.get_row(boms->number, *bom)) {
      const i128 bill = quantity_of_row(boms->table, *bom_row);
      if (bill > 0) batch = bill;
    }
    const Value key[] = {Value::Reference{*bom}};
    std::vector<std::uint64_t> line_ids = ids_by_index(transaction, *lines, "bom", key);
    // Lines sharing a component draw on the same lots, so a fixed order decides which line gets
    // the lot that expires first.
    std::sort(line_ids.begin(), line_ids.end());
    for (std::uint64_t id : line_ids) {
      auto line = transaction.get_row(lines->number, id);
      if (!line) continue;
      auto component = reference_id(cell(lines->table, *line, "product"));
      if (!component) continue;
      // If the bill makes 10 and the line asks for 4, producing 25 needs 10; a scrap of 5% raises
      // that to 10.5. Multiplying before dividing keeps the precision that a quantity per piece
      // would lose.
      std::optional<i128> scaled = checked_mul_div(cell_decimal(cell(lines->table, *line, "quantity")), q, batch);
      if (const auto* scrap = cell(lines->table, *line, "scrap").get_if<Value::Percentage>(); scrap && scaled)
        scaled = checked_mul_div(*scaled, scrap->units + kOnePercentage, kOnePercentage);
      auto need = or_too_large(scaled, "quantity");
      if (!need) return std::unexpected(std::move(need.error()));
      // A component that is not kept in stock has nothing to move, and a need that comes to zero
      // makes no move.
      if (*need <= 0 || !is_stock_product(transaction, *component)) continue;
      auto moved = insert_moves_by_lot(transaction, call.today, "consumption", *component, *need, *components_from,
                                       *production, source, Value{}, taken);
      if (!moved) return moved;
    }
    // By-products are optional, so a missing table is no error here, unlike the bill's own tables.
    // They scale with the batch like components but carry no scrap.
    if (auto byproducts = find_table(tables, "bom_byproduct")) {
      for (std::uint64_t id : ids_by_index(transaction, *byproducts, "bom", key)) {
        auto byproduct = transaction.get_row(byproducts->number, id);
        if (!byproduct) continue;
        auto made = reference_id(cell(byproducts->table, *byproduct, "product"));
        if (!made) continue;
        auto out = or_too_large(checked_mul_div(cell_decimal(cell(byproducts->table, *byproduct, "quantity")), q, batch),
                                "quantity");
        if (!out) return std::unexpected(std::move(out.error()));
        if (*out <= 0) continue;
        // The kind is not a consumption, so no lots are searched and the by-product arrives in a
        // single move without a lot.
        auto moved = insert_moves_by_lot(transaction, call.today, "production", *made, *out, *production, *finished_to,
                                         source, Value{}, taken);
        if (!moved) return moved;
      }
    }
  }
  // The finished product comes in under the order's own lot, or without one if the order names
  // none.
  auto moved = insert_moves_by_lot(transaction, call.today, "production", *product, q, *production, *finished_to,
                                   source, cell(orders->table, *row, "lot"), taken);
  if (!moved) return moved;
  // The next posting works out what is left from this figure, so partial postings add up.
  set_row_column(transaction, *orders, order, "produced", Value::Quantity{*produced_now});

  auto settings = settings_row_of(transaction);
  const bool automatic = settings && is_stock_valuation_automatic(settings->table.table, settings->row);
  // Worked out before asking whether valuation is automatic, so a share out of range refuses the
  // posting either way.
  auto conversion = or_too_large(conversion_cost_share(transaction, order, q), "quantity");
  if (!conversion) return std::unexpected(std::move(conversion.error()));
  const i128 share = *conversion;
  // With nothing to book, the posting ends here and the settings need not name the accounts.
  if (!automatic || share == 0) return {};
  auto work_in_progress = settings_reference(transaction, "work_in_progress_account");
  auto labour = settings_reference(transaction, "labour_account");
  // One refusal for either missing account, always on the column `labour_account`.
  if (!work_in_progress || !labour)
    return std::unexpected(set_error_column(
        make_invalid_error("the settings name no work_in_progress_account or labour_account"), "labour_account"));
  if (!table_having_columns(tables, "journal", {"type"})) return std::unexpected(missing());
  auto journal = journal_of_type(transaction, "general");
  if (!journal) return std::unexpected(missing());
  Value description;
  if (auto text = serial_number_text(cell(orders->table, *row, "number"))) description = Value::Text{std::move(*text)};
  // The two lines cancel out: a share of 12.00 puts 12.00 on work in progress and -12.00 on
  // labour.
  std::vector<EntryLine> entry_lines(2);
  entry_lines[0].account = *work_in_progress;
  entry_lines[0].amount = share;
  entry_lines[1].account = *labour;
  entry_lines[1].amount = -share;
  // Without the ledger's tables nothing is booked; the posting of the goods stands.
  book_entry(transaction, *journal, call.today, std::move(description), source, Value{}, Value{},
             std::move(entry_lines));
  return {};
}

std::expected<void, ApiError> produce(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto argument = read_argument(call.arguments, "quantity", ColumnType{ColumnType::Kind::Quantity, {}});
  if (!argument) return std::unexpected(std::move(argument.error()));
  std::optional<i128> quantity = quantity_argument(*argument);
  // An omitted quantity passes as all that is left, but an explicit zero or negative one is
  // refused on its column.
  if (quantity && *quantity <= 0)
    return std::unexpected(set_error_column(make_invalid_error("more than nothing"), "quantity"));
  return post_production(call, *call.row, quantity);
}

// Three cases, for an order of 10: with nothing produced the full 10 are posted now; with 4
// produced no goods move and a backorder takes the other 6; with 10 or more produced the order is
// only marked finished.
std::expected<void, ApiError> close_production(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto orders = find_table(call.transaction.catalogue().tables, "production_order");
  if (!orders) return std::unexpected(missing());
  auto row = call.transaction.get_row(orders->number, *call.row);
  if (!row) return std::unexpected(missing());
  const i128 ordered = cell_decimal(cell(orders->table, *row, "quantity"));
  const i128 produced = cell_decimal(cell(orders->table, *row, "produced"));
  if (produced != 0) {
    if (produced < ordered) {
      // Starts from a copy of the whole row, so product, bill and locations carry over. The
      // columns cleared next belong to the closed order's own run; a new column of that sort has
      // to be added to the list, or the backorder inherits its value.
      std::vector<Value> backorder = row->values;
      for (std::string_view column : {"number", "started", "finished", "entry", "cost", "lot", "extra_cost"})
        set_cell(orders->table, backorder, column, Value{});
      set_cell(orders->table, backorder, "state", enum_value(orders->table, "state", "draft"));
      set_cell(orders->table, backorder, "quantity", Value::Quantity{ordered - produced});
      set_cell(orders->table, backorder, "produced", Value::Quantity{0});
      // Points to the order being closed, so a backorder that is split again forms a chain, not a
      // list under the first order.
      set_cell(orders->table, backorder, "backorder_of", Value::Reference{*call.row});
      add_row(call.transaction, orders->number, std::move(backorder));
    }
  } else if (auto posted = post_production(call, *call.row, std::nullopt); !posted) {
    return posted;
  }
  // Reached only once the posting or the backorder has gone through; a refused posting returns
  // earlier and leaves the order unfinished.
  set_row_column(call.transaction, *orders, *call.row, "finished", now_value());
  return {};
}

}  // namespace tarnivel
