#include "logic/trade/importer_landed_cost.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/trade/manufacturing_production.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/common/row_filters.h"
#include "logic/common/stock_rows.h"
#include "logic/stock/stock_valuation_layers.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

i128 move_quantity(const Table& moves, const Row& move) {
  const Value& done = cell(moves, move, "done_quantity");
  if (const auto* quantity = done.get_if<Value::Quantity>()) return quantity->units;
  return cell_decimal(cell(moves, move, "quantity"));
}

// None when the weight leaves the range.
std::optional<i128> landed_cost_weight(const WriteTransaction& transaction, const Table& costs, const Row& cost,
                                       const FoundTable& moves, const Row& move, const FoundTable& products) {
  const i128 quantity = move_quantity(moves.table, move);
  if (is_choice(costs, cost.values, "split", "weight")) {
    auto product = reference_id(cell(moves.table, move, "product"));
    if (!product) return 0;
    auto row = transaction.get_row(products.number, *product);
    if (!row) return 0;
    return checked_mul_div(cell_decimal(cell(products.table, *row, "weight")), quantity, kOnePiece);
  }
  if (is_choice(costs, cost.values, "split", "quantity")) return quantity;
  return checked_mul_div(quantity, cell_decimal(cell(moves.table, move, "unit_cost")), kPriceFactor);
}

// The account the cost was booked on.
std::optional<std::uint64_t> cost_account(const WriteTransaction& transaction, const Table& costs, const Row& cost) {
  if (auto line = reference_id(cell(costs, cost, "purchase_line"))) {
    if (auto lines = find_table(transaction.catalogue().tables, "purchase_line")) {
      if (auto row = transaction.get_row(lines->number, *line)) {
        if (auto account = reference_id(cell(lines->table, *row, "account"))) return account;
      }
    }
  }
  return shipped_row_id(transaction, "ledger_account",
                        is_choice(costs, cost.values, "kind", "duty") ? "importer.import_duties"
                                                                     : "importer.inbound_freight");
}

}  // namespace

std::expected<void, ApiError> apply_landed_cost(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  const auto& tables = transaction.catalogue().tables;
  auto shipments = find_table(tables, "import_shipment");
  if (!shipments) return std::unexpected(missing());
  auto costs = find_table(tables, "landed_cost");
  if (!costs) return std::unexpected(missing());
  auto moves = find_table(tables, "stock_move");
  if (!moves) return std::unexpected(missing());
  auto products = find_table(tables, "product");
  if (!products) return std::unexpected(missing());
  auto shipment = transaction.get_row(shipments->number, *call.row);
  if (!shipment) return std::unexpected(missing());
  auto receipt = reference_id(cell(shipments->table, *shipment, "transfer"));
  if (!receipt)
    return std::unexpected(set_error_column(make_invalid_error("the shipment names no receipt"), "transfer"));

  const Value by_receipt[] = {Value::Reference{*receipt}};
  std::vector<Row> received;
  for (std::uint64_t id : ids_by_index(transaction, *moves, "transfer", by_receipt)) {
    auto move = transaction.get_row(moves->number, id);
    if (move && !is_choice(moves->table, move->values, "state", "cancelled")) received.push_back(std::move(*move));
  }
  std::sort(received.begin(), received.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  if (received.empty()) return std::unexpected(state_conflict("no_receipt"));

  const Value by_shipment[] = {Value::Reference{*call.row}};
  std::vector<Row> open;
  for (std::uint64_t id : ids_by_index(transaction, *costs, "shipment", by_shipment)) {
    auto cost = transaction.get_row(costs->number, id);
    if (cost && cell(costs->table, *cost, "applied") != Value{Value::Boolean{true}}) open.push_back(std::move(*cost));
  }
  if (open.empty()) return std::unexpected(state_conflict("applied"));

  std::map<std::uint64_t, i128> per_move;
  std::map<std::uint64_t, i128> credits;
  std::map<std::uint64_t, i128> debits;
  const i128 count = static_cast<i128>(received.size());
  // Every figure is checked: 400 "invalid" "too large" on `amount` when one leaves the range.
  for (const Row& cost : open) {
    std::vector<i128> weights;
    i128 weight_sum = 0;
    for (const Row& move : received) {
      auto weight = or_too_large(landed_cost_weight(transaction, costs->table, cost, *moves, move, *products), "amount");
      if (!weight) return std::unexpected(std::move(weight.error()));
      weights.push_back(*weight);
      if (auto added = add_or_too_large(weight_sum, *weight, "amount"); !added) return std::unexpected(std::move(added.error()));
    }
    const i128 amount = cell_decimal(cell(costs->table, cost, "amount"));
    i128 rest = amount;
    for (std::size_t i = 0; i < received.size(); ++i) {
      std::optional<i128> divided = rest;  // the last move takes the rest
      if (i + 1 < received.size())
        divided = weight_sum == 0 ? divide_decimal(amount, count) : checked_mul_div(weights[i], amount, weight_sum);
      auto share = or_too_large(divided, "amount");
      if (!share) return std::unexpected(std::move(share.error()));
      auto left_over = or_too_large(checked_sub(rest, *share), "amount");
      if (!left_over) return std::unexpected(std::move(left_over.error()));
      rest = *left_over;
      if (auto added = add_or_too_large(per_move[received[i].id], *share, "amount"); !added)
        return std::unexpected(std::move(added.error()));
    }
    auto account = cost_account(transaction, costs->table, cost);
    if (!account) return std::unexpected(make_invalid_error("no account the cost was booked on"));
    if (auto added = add_or_too_large(credits[*account], amount, "amount"); !added)
      return std::unexpected(std::move(added.error()));
    set_row_column(transaction, *costs, cost.id, "applied", Value::Boolean{true});
  }

  auto layers = find_table(tables, "valuation_layer");
  if (!layers) return std::unexpected(missing());
  for (const Row& move : received) {
    const i128 share = per_move[move.id];
    if (share == 0) continue;
    const i128 quantity = move_quantity(moves->table, move);
    auto product = reference_id(cell(moves->table, move, "product"));
    if (!product) return std::unexpected(missing());
    if (!is_choice(moves->table, move.values, "state", "done")) {
      // Every unit the move will be done with carries its unit cost, and so does every
      // unit a shorter count leaves to its backorder: the share is spread over the more
      // of the two, or a count short of the planned quantity would put it in the stock
      // once for the units counted and again for those still to come.
      const i128 carried = std::max(quantity, cell_decimal(cell(moves->table, move, "quantity")));
      if (carried == 0) continue;
      const std::optional<i128> per_unit = checked_mul_div(share, kPriceFactor, carried);
      auto unit_cost = or_too_large(
          per_unit ? checked_add(cell_decimal(cell(moves->table, move, "unit_cost")), *per_unit) : std::nullopt,
          "unit_cost");
      if (!unit_cost) return std::unexpected(std::move(unit_cost.error()));
      set_row_column(transaction, *moves, move.id, "unit_cost", Value::Price{*unit_cost});
      // Done, the move goes into stock at its raised unit cost against its counter
      // account (for a receipt, the account of goods received and not yet billed): the
      // share moves there now, so that the receipt clears it rather than leaving the cost
      // on both the account it was booked on and, short, on the counter account.
      if (auto counter = counter_account_at_unit_cost(transaction, moves->table, move)) {
        if (auto added = add_or_too_large(debits[*counter], share, "amount"); !added)
          return std::unexpected(std::move(added.error()));
      }
      continue;
    }
    const Value by_move[] = {Value::Reference{move.id}};
    const std::vector<std::uint64_t> layer_ids = ids_by_index(transaction, *layers, "move", by_move);
    if (auto layer = first_existing_row(layer_ids, layers->number, transaction); layer && quantity != 0) {
      const i128 remaining = cell_decimal(cell(layers->table, *layer, "remaining_quantity"));
      const std::optional<i128> added = checked_mul_div(share, remaining, quantity);
      auto remaining_value = or_too_large(
          added ? checked_add(cell_decimal(cell(layers->table, *layer, "remaining_value")), *added) : std::nullopt,
          "remaining_value");
      if (!remaining_value) return std::unexpected(std::move(remaining_value.error()));
      set_row_column(transaction, *layers, layer->id, "remaining_value", Value::Amount{*remaining_value});
    }
    add_row(transaction, layers->number,
            make_row(layers->table, {{"product", Value::Reference{*product}},
                                     {"move", Value::Reference{move.id}},
                                     {"date", Value::Date{call.today}},
                                     {"quantity", Value::Quantity{0}},
                                     {"unit_cost", Value::Price{0}},
                                     {"value", Value::Amount{share}},
                                     {"remaining_quantity", Value::Quantity{0}},
                                     {"remaining_value", Value::Amount{0}}}));
    if (auto product_row = transaction.get_row(products->number, *product);
        product_row && is_choice(products->table, product_row->values, "costing", "average")) {
      const Value by_product[] = {Value::Reference{*product}};
      i128 held = 0;
      for (std::uint64_t id : ids_by_index(transaction, *layers, "product", by_product)) {
        auto layer = transaction.get_row(layers->number, id);
        if (!layer) continue;
        if (auto added = add_or_too_large(held, cell_decimal(cell(layers->table, *layer, "quantity")), "quantity"); !added)
          return std::unexpected(std::move(added.error()));
      }
      if (held > 0) {
        const std::optional<i128> per_unit = checked_mul_div(share, kPriceFactor, held);
        auto cost = or_too_large(
            per_unit ? checked_add(cell_decimal(cell(products->table, *product_row, "cost")), *per_unit) : std::nullopt,
            "cost");
        if (!cost) return std::unexpected(std::move(cost.error()));
        set_row_column(transaction, *products, *product, "cost", Value::Price{*cost});
      }
    }
    auto account = product_account(transaction, *product, "stock_account");
    if (!account) return std::unexpected(make_invalid_error("the settings name no stock_account"));
    if (auto added = add_or_too_large(debits[*account], share, "amount"); !added)
      return std::unexpected(std::move(added.error()));
  }

  auto settings = settings_row_of(transaction);
  i128 debit_total = 0;
  for (const auto& [account, debit] : debits) {
    if (auto added = add_or_too_large(debit_total, debit, "amount"); !added) return std::unexpected(std::move(added.error()));
  }
  if (!settings || !is_stock_valuation_automatic(settings->table.table, settings->row) || debit_total == 0) return {};
  auto journal = journal_of_type(transaction, "general");
  if (!journal) return std::unexpected(make_invalid_error("no general journal"));

  std::vector<EntryLine> lines;
  for (const auto& [account, debit] : debits) {
    EntryLine line;
    line.account = account;
    line.amount = debit;
    lines.push_back(std::move(line));
  }
  // Only what went into stock, or waits for its goods on their counter account, is moved
  // now: the credits are shares of the debits.
  i128 credit_total = 0;
  for (const auto& [account, credit] : credits) {
    if (auto added = add_or_too_large(credit_total, credit, "amount"); !added) return std::unexpected(std::move(added.error()));
  }
  i128 credited = 0;
  std::size_t left = credits.size();
  for (const auto& [account, credit] : credits) {
    auto part = or_too_large(
        --left == 0 ? checked_sub(debit_total, credited) : checked_mul_div(credit, debit_total, credit_total), "amount");
    if (!part) return std::unexpected(std::move(part.error()));
    if (auto added = add_or_too_large(credited, *part, "amount"); !added) return std::unexpected(std::move(added.error()));
    EntryLine line;
    line.account = account;
    line.amount = -*part;
    lines.push_back(std::move(line));
  }
  Value description;
  if (auto text = serial_number_text(cell(shipments->table, *shipment, "number")))
    description = Value::Text{std::move(*text)};
  auto entry = book_entry(transaction, *journal, call.today, std::move(description),
                          Value::AnyReference{shipments->number, *call.row}, cell(shipments->table, *shipment, "supplier"),
                          Value{}, std::move(lines));
  if (!entry) return std::unexpected(missing());
  return {};
}

}  // namespace tarnivel
