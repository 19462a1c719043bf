/*
 * Puts a value on goods that enter or leave the stock locations and posts those values to the
 * ledger. value_stock_move writes the layer of one move: goods in can change the product's cost,
 * goods out use up the remainders of earlier layers. Since each move builds on the cost and layers
 * the previous one left, moves are valued one at a time, in order. book_stock_entry then takes the
 * pairs of move and layer, sums them per date and account, and writes the resulting entry back on
 * the layers. The account lookups at the end serve both the posting and callers that need the
 * account beforehand.
 */
#include "logic/stock/stock_valuation_layers.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/manufacturing_costing.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/core/row_orderings.h"
#include "logic/common/stock_moves.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// Both the layer's date and the grouping of the stock entry come from here, so that an undated
// move falls under today in both.
std::int32_t date_or_today(const Table& table, const Row& row, const RowSource& source) {
  if (const auto* date = cell(table, row, "date").get_if<Value::Date>()) return date->day;
  return today_of(source);
}

constexpr i128 kQuantityTimesPriceToAmount = kPriceFactor;  // scale 20 to scale 2

// The product's layers, oldest first: by date (rows without one first), then by id.
std::vector<Row> layers_of_product(const WriteTransaction& transaction, const FoundTable& layers, std::uint64_t product) {
  const Value key[] = {Value::Reference{product}};
  std::vector<Row> rows = ordered_index_rows(transaction, layers, "product", key);
  // The date goes before the id: a receipt booked late with an earlier date is consumed ahead of
  // layers that were added before it.
  sort_rows_by_named_column(rows, layers.table, "date");
  return rows;
}

// Consumes `q` of the product's incoming layers, oldest first; what the taken parts
// were worth, and what no layer held.
struct Consumed {
  i128 value = 0;
  i128 short_quantity = 0;
};
// None when the value taken leaves the range.
std::optional<Consumed> consume_layers(WriteTransaction& transaction, const FoundTable& layers, std::vector<Row>& rows,
                                       i128 q) {
  Consumed consumed;
  i128 need = q;
  for (Row& layer : rows) {
    if (need == 0) break;
    const i128 rq = cell_decimal(cell(layers.table, layer, "remaining_quantity"));
    // Passes over outgoing layers, which are born with nothing remaining, and emptied ones; it
    // also keeps the division by `rq` below from meeting a zero.
    if (rq <= 0) continue;
    const i128 rv = cell_decimal(cell(layers.table, layer, "remaining_value"));
    const i128 take = std::min(rq, need);
    // A layer that is used up gives its whole remaining value instead of a rounded share, so no
    // cents stay behind on it. With 3 remaining worth 10.00, taking 1 gives 3.33 and leaves 6.67;
    // taking the other 2 then gives exactly 6.67.
    const std::optional<i128> taken = need >= rq ? rv : checked_mul_div(rv, take, rq);
    const std::optional<i128> value = taken ? checked_add(consumed.value, *taken) : std::nullopt;
    const std::optional<i128> left = taken ? checked_sub(rv, *taken) : std::nullopt;
    // A negative q takes all of it at once, so the layer's quantity grows by its size.
    const std::optional<i128> rest = checked_sub(rq, take);
    // Earlier layers may already be written at this point; the caller keeps a refusal, which fails
    // the commit as a whole.
    if (!value || !left || !rest) return std::nullopt;
    consumed.value = *value;
    need -= take;
    std::vector<Value> values = layer.values;
    set_cell(layers.table, values, "remaining_quantity", Value::Quantity{*rest});
    set_cell(layers.table, values, "remaining_value", Value::Amount{*left});
    // Only the two remaining columns change. The layer's original quantity and value stay as
    // booked, and the sums over all layers in value_stock_move rely on that.
    write_row_if_changed(transaction, layers, layer.id, std::move(values));
  }
  consumed.short_quantity = need;
  return consumed;
}

// The settings column that names the counter account of a move whose other side has
// this usage.
std::string_view counter_account_column(const RowSource& source, const std::optional<std::string>& usage) {
  if (usage == "receiving") return "stock_input_account";
  if (usage == "shipping") return "cost_of_goods_account";
  // The settings alone decide whether this column is used; product_account may then still find the
  // product group's own account in it. An unknown usage ends at the difference account.
  if (usage == "production" && settings_reference(source, "work_in_progress_account"))
    return "work_in_progress_account";
  return "stock_difference_account";
}

// What one date's journal entry is made from. Each move adds its value to one account and
// subtracts it from another, so the amounts sum to zero. `sources` is a set, so that several moves
// of one transfer count as one source.
struct DateGroup {
  std::map<std::uint64_t, i128> amounts;  // by account id: ascending, as the lines go
  std::vector<std::uint64_t> layers;
  std::set<std::pair<std::uint32_t, std::uint64_t>> sources;  // (table, id)
};

// The number of the source row as text, when it holds a SerialNumber.
Value source_description(const WriteTransaction& transaction, std::uint32_t table, std::uint64_t id) {
  const auto& tables = transaction.catalogue().tables;
  if (table >= tables.size()) return Value{};
  auto row = transaction.get_row(table, id);
  if (!row) return Value{};
  auto text = serial_number_text(cell(tables[table], *row, "number"));
  if (!text) return Value{};
  return Value::Text{std::move(*text)};
}

}  // namespace

std::optional<std::uint64_t> value_stock_move(WriteTransaction& transaction, const FoundTable& moves, const Row& move,
                                              const FoundTable& products, const Row& product, i128 q,
                                              const std::optional<std::string>& from_usage,
                                              const std::optional<std::string>& to_usage) {
  // Only crossing the border of the stock counts: a move between two stock locations, or between
  // two outside it, gets no layer.
  const bool into_stock = is_stock_usage(to_usage) && !is_stock_usage(from_usage);
  const bool out_of_stock = is_stock_usage(from_usage) && !is_stock_usage(to_usage);
  if (!into_stock && !out_of_stock) return std::nullopt;
  auto layers = find_table(transaction.catalogue().tables, "valuation_layer");
  if (!layers) return std::nullopt;

  const std::int32_t date = date_or_today(moves.table, move, transaction);
  // The cell is kept beside its number because an empty cost and a cost of zero differ: a standard
  // cost of zero values goods in at zero, an empty one lets the move's price set it.
  const Value& cost_cell = cell(products.table, product, "cost");
  const i128 cost = cell_decimal(cost_cell);
  const std::string costing(enum_choice_of(products.table, product.values, "costing").value_or("average"));
  // Read before the new layer is added, so the sums below cover the earlier moves only.
  std::vector<Row> existing = layers_of_product(transaction, *layers, product.id);

  // A value, sum or cost that leaves the range is refused on the move's quantity: the
  // refusal is kept and fails the commit.
  auto too_large = [&]() -> std::optional<std::uint64_t> {
    transaction.keep_refusal(invalid_cell(moves, move.id, "quantity", "too large"));
    return std::nullopt;
  };
  i128 quantity = 0, unit_cost = 0, value = 0, remaining_quantity = 0, remaining_value = 0;
  if (into_stock) {
    // The unit cost of goods in comes from the first of these that applies: a standard cost
    // already set, the move's own price, the value of the production that made them, and otherwise
    // the current cost price. `produced` is empty when its value leaves the range, and holds an
    // empty value when production gives no price.
    i128 u = cost;
    if (costing == "standard" && !cost_cell.is_null()) {
      u = cost;
    } else if (const auto* price = cell(moves.table, move, "unit_cost").get_if<Value::Price>()) {
      u = price->units;
    } else if (auto produced = production_output_value(transaction, move.id, q); !produced) {
      return too_large();
    } else if (*produced) {
      u = **produced;
    }
    const std::optional<i128> valued_move = checked_mul_div(u, q, kQuantityTimesPriceToAmount);
    if (!valued_move) return too_large();
    value = *valued_move;
    if (costing == "average") {
      std::optional<i128> valued = 0;
      // Layer quantities are signed, so their sum is the quantity held, and is below zero when
      // more went out than came in.
      for (const Row& layer : existing)
        if (valued) valued = checked_add(*valued, cell_decimal(cell(layers->table, layer, "quantity")));
      const std::optional<i128> after = valued ? checked_add(*valued, q) : std::nullopt;
      if (!after) return too_large();
      std::optional<i128> new_cost = u;
      // With 10 held at 2.00, a receipt of 30 at 3.00 gives (90 + 20) / 40 = 2.75. With nothing or
      // less than nothing held there is no old value to weigh, and the receipt's price becomes the
      // cost.
      if (*valued > 0 && *after > 0) {
        // (u q + valued cost) / (valued + q), the average of the old and the new.
        const std::optional<i128> incoming = checked_mul(u, q), held = checked_mul(*valued, cost);
        const std::optional<i128> total = incoming && held ? checked_add(*incoming, *held) : std::nullopt;
        new_cost = total ? checked_div_round(*total, *after) : std::nullopt;
      }
      if (!new_cost) return too_large();
      // GCC 12 at -Os warns falsely that the optional's value may be used uninitialized; it
      // is read only after the check that it holds one.
      #pragma GCC diagnostic push
      #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
      set_row_column(transaction, products, product.id, "cost", Value::Price{*new_cost});
      #pragma GCC diagnostic pop
    } else if (cost_cell.is_null()) {
      // Under "standard" this first price becomes the fixed cost: from the next receipt on, the
      // first branch above applies.
      set_row_column(transaction, products, product.id, "cost", Value::Price{u});
    }
    // The move shows the price it was valued at, so under a standard cost its own price is
    // overwritten.
    set_row_column(transaction, moves, move.id, "unit_cost", Value::Price{u});
    quantity = q;
    unit_cost = u;
    remaining_quantity = q;
    remaining_value = value;
  } else {
    // Layers are consumed under each costing, although only "fifo" uses the value taken, so that
    // the remaining quantities keep following the stock.
    const std::optional<Consumed> consumed = consume_layers(transaction, *layers, existing, q);
    if (!consumed) return too_large();
    std::optional<i128> out_value = checked_mul_div(cost, q, kQuantityTimesPriceToAmount);
    if (costing == "average") {
      // Goods out that empty the stock take out what it is still worth: the rounded cost
      // price times the quantity of each move would leave cents on a product none of
      // which is held.
      std::optional<i128> held_quantity = 0, held_value = 0;
      for (const Row& layer : existing) {
        if (held_quantity) held_quantity = checked_add(*held_quantity, cell_decimal(cell(layers->table, layer, "quantity")));
        if (held_value) held_value = checked_add(*held_value, cell_decimal(cell(layers->table, layer, "value")));
      }
      if (!held_quantity || !held_value) return too_large();
      // With 3 received for 10.00 at a cost of 3.3333 and sent out one by one, the first two take
      // 3.33 each and the last takes the 3.34 still held. Goods out that go below zero do not
      // match and keep the cost price.
      if (*held_quantity > 0 && *held_quantity == q) out_value = held_value;
    }
    if (costing == "fifo") {
      // With layers holding 4 worth 8.00 and a cost of 2.50, 6 out are worth 8.00 + 2 x 2.50 =
      // 13.00.
      const std::optional<i128> short_value =
          checked_mul_div(consumed->short_quantity, cost, kQuantityTimesPriceToAmount);
      out_value = short_value ? checked_add(consumed->value, *short_value) : std::nullopt;
    }
    // Worked back from the value, so that the layer's unit cost agrees with it also where the
    // value did not come from the cost price. A zero quantity cannot be divided by and takes the
    // cost price.
    const std::optional<i128> out_unit_cost = !out_value ? std::nullopt
                                              : q != 0   ? checked_mul_div(*out_value, kPriceFactor, q)
                                                         : std::optional<i128>{cost};
    // The layer holds both negated.
    if (!out_value || !out_unit_cost || !checked_sub(0, *out_value) || !checked_sub(0, q)) return too_large();
    value = *out_value;
    unit_cost = *out_unit_cost;
    // Unlike goods in, goods out keep a unit cost the move already has; the layer still records
    // the computed one.
    if (cell(moves.table, move, "unit_cost").is_null())
      set_row_column(transaction, moves, move.id, "unit_cost", Value::Price{unit_cost});
    quantity = -q;
    value = -value;
  }

  const std::uint64_t id =
      add_row(transaction, layers->number,
              make_row(layers->table, {{"product", Value::Reference{product.id}},
                                       {"move", Value::Reference{move.id}},
                                       {"date", Value::Date{date}},
                                       {"quantity", Value::Quantity{quantity}},
                                       {"unit_cost", Value::Price{unit_cost}},
                                       {"value", Value::Amount{value}},
                                       {"remaining_quantity", Value::Quantity{remaining_quantity}},
                                       {"remaining_value", Value::Amount{remaining_value}}}));
  if (id == 0) return std::nullopt;  // refused: the refusal is kept and fails the commit
  // The value is signed here: positive for goods in, negative for goods out.
  book_production_cost(transaction, move.id, value);
  return id;
}

std::expected<void, EngineError> book_stock_entry(WriteTransaction& transaction, std::span<const ValuedMove> valued) {
  std::optional<SettingsRow> settings = settings_row_of(transaction);
  if (!settings) return {};
  if (!is_choice(settings->table.table, settings->row.values, "stock_valuation", "automatic") || valued.empty())
    return {};
  const auto& tables = transaction.catalogue().tables;
  auto moves = find_table(tables, "stock_move");
  auto layers = find_table(tables, "valuation_layer");
  if (!moves || !layers) return {};
  auto transfers = find_table(tables, "stock_transfer");

  std::map<std::int32_t, DateGroup> groups;
  for (const ValuedMove& pair : valued) {
    auto move = transaction.get_row(moves->number, pair.move);
    auto layer = transaction.get_row(layers->number, pair.layer);
    if (!move || !layer) continue;
    if (is_choice(moves->table, move->values, "kind", "opening")) continue;
    const i128 value = cell_decimal(cell(layers->table, *layer, "value"));
    // A move worth nothing adds nothing to the entry, and is skipped before the account checks so
    // that a missing account does not refuse it.
    if (value == 0) continue;
    const std::optional<std::uint64_t> product = reference_id(cell(moves->table, *move, "product"));
    // A positive value came in, so the other side is where it came from; a negative one went out,
    // so it is where it went.
    const std::optional<std::uint64_t> counter = reference_id(cell(moves->table, *move, value > 0 ? "from" : "to"));

    std::optional<std::uint64_t> stock_account =
        product ? product_account(transaction, *product, "stock_account") : std::nullopt;
    // A move without a product also stops here, so `*product` holds a value below.
    if (!stock_account)
      return std::unexpected(invalid_cell(*moves, pair.move, "product", "the settings name no stock_account"));
    const std::string_view column =
        counter_account_column(transaction, counter ? location_usage(transaction, *counter) : std::nullopt);
    std::optional<std::uint64_t> counter_account = product_account(transaction, *product, column);
    if (!counter_account)
      return std::unexpected(
          invalid_cell(*moves, pair.move, "product", "the settings name no " + std::string(column)));

    DateGroup& group = groups[date_or_today(moves->table, *move, transaction)];
    // The first sum is stored before the second is read, so that one account on both sides ends
    // unchanged. Goods in worth 10.00 and a shipment worth 4.00 on one date leave +6.00 on stock,
    // -10.00 on stock input and +4.00 on cost of goods.
    const std::optional<i128> debit = checked_add(group.amounts[*stock_account], value);
    if (debit) group.amounts[*stock_account] = *debit;
    const std::optional<i128> credit = debit ? checked_sub(group.amounts[*counter_account], value) : std::nullopt;
    if (!credit) return std::unexpected(invalid_cell(*moves, pair.move, "quantity", "too large"));
    group.amounts[*counter_account] = *credit;
    group.layers.push_back(pair.layer);
    const std::optional<std::uint64_t> transfer = reference_id(cell(moves->table, *move, "transfer"));
    if (transfer && transfers)
      group.sources.emplace(transfers->number, *transfer);
    else
      group.sources.emplace(moves->number, pair.move);
  }
  // With nothing to post, a missing general journal is no reason to refuse the commit.
  if (groups.empty()) return {};

  const std::optional<std::uint64_t> journal = journal_of_type(transaction, "general");
  for (auto& [date, group] : groups) {
    if (!journal)
      return std::unexpected(
          invalid_cell(*moves, valued.front().move, "product", "no general journal to post the stock in"));
    Value source, description;
    // The entry can refer to one source only; a date with several leaves source and description
    // empty.
    if (group.sources.size() == 1) {
      const auto [table, id] = *group.sources.begin();
      source = Value::AnyReference{table, id};
      description = source_description(transaction, table, id);
    }
    std::vector<EntryLine> lines;
    for (const auto& [account, amount] : group.amounts) {
      if (amount == 0) continue;
      EntryLine line;
      line.account = account;
      line.amount = amount;
      lines.push_back(std::move(line));
    }
    auto entry = book_entry(transaction, *journal, date, std::move(description), std::move(source), Value{}, Value{},
                            std::move(lines));
    // Without an entry the layers of this date keep their `entry` as it was, and the next date is
    // still tried.
    if (!entry) continue;
    for (std::uint64_t layer : group.layers)
      set_row_column(transaction, *layers, layer, "entry", Value::Reference{*entry});
  }
  return {};
}

// Foretells, without writing, what value_stock_move and book_stock_entry will do, so a change to
// their conditions or to the order in which a unit cost is chosen has to be made here too.
std::optional<std::uint64_t> counter_account_at_unit_cost(const RowSource& source, const Table& moves, const Row& move) {
  std::optional<SettingsRow> settings = settings_row_of(source);
  if (!settings || !is_choice(settings->table.table, settings->row.values, "stock_valuation", "automatic"))
    return std::nullopt;
  if (is_choice(moves, move.values, "kind", "opening")) return std::nullopt;
  const std::optional<std::uint64_t> product_id = reference_id(cell(moves, move, "product"));
  const std::optional<std::uint64_t> from = reference_id(cell(moves, move, "from"));
  const std::optional<std::uint64_t> to = reference_id(cell(moves, move, "to"));
  if (!product_id || !from || !to) return std::nullopt;
  auto products = source.table_by_name("product");
  if (!products) return std::nullopt;
  auto product = source.get_row(products->number, *product_id);
  if (!product || !are_values_equal(cell(products->table, *product, "stock"), Value::Boolean{true})) return std::nullopt;
  const std::optional<std::string> from_usage = location_usage(source, *from);
  // Goods out are left out because their value comes from the cost price or the layers, not from
  // the move's own unit cost.
  if (is_stock_usage(from_usage) || !is_stock_usage(location_usage(source, *to))) return std::nullopt;
  // As value_stock_move: a standard cost price, once set, values the goods in.
  if (is_choice(products->table, product->values, "costing", "standard") &&
      !cell(products->table, *product, "cost").is_null())
    return std::nullopt;
  return product_account(source, *product_id, counter_account_column(source, from_usage));
}

std::optional<std::uint64_t> product_account(const RowSource& source, std::uint64_t product, std::string_view column) {
  auto products = source.table_by_name("product");
  if (!products) return std::nullopt;
  auto row = source.get_row(products->number, product);
  if (!row) return std::nullopt;
  auto groups = source.table_by_name("product_group");
  // The group table need not have each settings column. A group that is not found, or has the
  // column empty, falls through to the settings.
  if (groups && has_column(groups->table, column)) {
    if (auto group_id = reference_id(cell(products->table, *row, "group"))) {
      if (auto group = source.get_row(groups->number, *group_id)) {
        if (auto account = reference_id(cell(groups->table, *group, column))) return account;
      }
    }
  }
  return settings_reference(source, column);
}

std::optional<std::uint64_t> automatic_stock_input_account(const RowSource& source, std::uint64_t product) {
  std::optional<SettingsRow> settings = settings_row_of(source);
  // No settings row counts as not automatic, as in book_stock_entry.
  if (!settings || !is_choice(settings->table.table, settings->row.values, "stock_valuation", "automatic"))
    return std::nullopt;
  if (!is_stock_product(source, product)) return std::nullopt;
  return settings_reference(source, "stock_input_account");
}

}  // namespace tarnivel
