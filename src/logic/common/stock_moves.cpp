/*
 * Finds, and where needed creates, the warehouse and locations that goods move between, reads
 * facts about locations and products, and inserts the moves themselves. The finders go from the
 * best existing row to weaker matches and insert a new row last, after looking in the index for
 * one that already holds its code. Rows are read and added through the caller's transaction, so a
 * second call in it can find what the first one made. Committing is left to the caller, and an
 * empty result means that there is no id to work with.
 */
#include "logic/common/stock_moves.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/common/row_filters.h"

namespace tarnivel {
namespace {

// Full Unicode upper case, the same in every locale ("ß" gives "SS").
std::string upper_case(std::string_view text) {
  // The root locale keeps the code derived from a word stable: under Turkish rules "i" would
  // become a dotted capital, and the index lookup for the same word would miss the row made
  // earlier.
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The comparison is with false and not with "other than true", so a Null cell leaves the row
// active.
bool is_inactive(const Table& table, const Row& row) {
  return are_values_equal(cell(table, row, "active"), Value::Boolean{false});
}

// The first of the ids whose row the transaction holds.
std::optional<std::uint64_t> first_id_present(const WriteTransaction& transaction, const FoundTable& table,
                                              const std::vector<std::uint64_t>& ids) {
  // Ids from an index are checked against the transaction before use, so that an id without a row
  // is passed over.
  for (std::uint64_t id : ids)
    if (transaction.get_row(table.number, id)) return id;
  return std::nullopt;
}

// Translates the id 0 that add_row gives for a refused insertion into none, so callers do not
// store 0 as a reference.
std::optional<std::uint64_t> inserted(std::uint64_t id) {
  if (id == 0) return std::nullopt;  // refused: the refusal is kept and fails the commit
  return id;
}

}  // namespace

std::optional<std::uint64_t> main_warehouse(const LogicState& server, WriteTransaction& transaction) {
  auto warehouses = transaction.table_by_name("warehouse");
  if (!warehouses) return std::nullopt;
  std::optional<std::uint64_t> lowest;
  for (const Row& row : transaction.rows_of_table(warehouses->number)) {
    if (is_inactive(warehouses->table, row)) continue;
    // A main warehouse ends the search at once, while the first other active one is merely
    // remembered. With active rows 3 and 7, of which 7 is main, the answer is 7; without a main
    // one it is 3.
    if (are_values_equal(cell(warehouses->table, row, "main"), Value::Boolean{true})) return row.id;
    if (!lowest) lowest = row.id;
  }
  if (lowest) return lowest;
  // Reached when the loop found no active warehouse, so a row that already holds the code below is
  // an inactive one.
  const std::string word = look_up_word_or_tail(server, transaction, "tables.warehouse");
  // One warehouse per code: the one that holds the code already is used, active or not.
  const Value code[] = {Value::Code{upper_case(word)}};
  if (auto held = first_id_present(transaction, *warehouses, ids_by_index(transaction, *warehouses, "code", code)))
    return held;
  // The new warehouse is marked main and active, so the loop above picks it on the next call and
  // no second one is made.
  return inserted(add_row(transaction, warehouses->number,
                          make_row(warehouses->table, {{"code", Value::Code{upper_case(word)}},
                                                       {"name", Value::Text{word}},
                                                       {"main", Value::Boolean{true}},
                                                       {"active", Value::Boolean{true}}})));
}

std::optional<std::uint64_t> ensure_location(const LogicState& server, WriteTransaction& transaction,
                                             std::uint64_t warehouse, std::string_view usage) {
  auto locations = transaction.table_by_name("location");
  if (!locations) return std::nullopt;
  // The index `code` runs over warehouse and code, so a key with the warehouse alone selects all
  // its locations, ordered by code.
  const Value key[] = {Value::Reference{warehouse}};
  auto ids = ids_by_index(transaction, *locations, "code", key);
  if (auto found = first_location_of_usage(ids, *locations, usage, transaction)) return found->id;

  const std::string word = look_up_word_or_tail(server, transaction, "tables.location.usage." + std::string(usage));
  // The code is derived from the word while the name keeps the word as it stands: "Goods in" gives
  // the code "GOODS_IN" and the name "Goods in".
  std::string code = upper_case(word);
  std::replace(code.begin(), code.end(), ' ', '_');
  // One location per code in a warehouse: one that holds the code already is used,
  // active or not, when it is of the usage; of another usage, goods cannot go there.
  const Value held_key[] = {Value::Reference{warehouse}, Value::Code{code}};
  // Without this lookup a location that is inactive, and so passed over above, would meet a second
  // row with the same warehouse and code.
  if (auto held = first_id_present(transaction, *locations, ids_by_index(transaction, *locations, "code", held_key))) {
    auto row = transaction.get_row(locations->number, *held);
    if (row && is_choice(locations->table, row->values, "usage", usage)) return held;
    return std::nullopt;
  }
  return inserted(add_row(transaction, locations->number,
                          make_row(locations->table, {{"warehouse", Value::Reference{warehouse}},
                                                      {"code", Value::Code{std::move(code)}},
                                                      {"name", Value::Text{word}},
                                                      {"usage", enum_value(locations->table, "usage", usage)},
                                                      {"active", Value::Boolean{true}}})));
}

// Gives both ids or none. The warehouse has to be settled first, because the location is sought
// and created within it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> internal_transit_location(const LogicState& server,
                                                                                  WriteTransaction& transaction) {
  auto warehouse = main_warehouse(server, transaction);
  if (!warehouse) return std::nullopt;
  auto location = ensure_location(server, transaction, *warehouse, "internal");
  if (!location) return std::nullopt;
  return std::pair{*warehouse, *location};
}

std::optional<std::string> location_usage(const RowSource& source, std::uint64_t location) {
  auto locations = source.table_by_name("location");
  if (!locations) return std::nullopt;
  auto row = source.get_row(locations->number, location);
  if (!row) return std::nullopt;
  auto choice = enum_choice_of(locations->table, row->values, "usage");
  if (!choice) return std::nullopt;
  // The choice is a view, so it is copied into a string that the caller can keep after the row
  // read here is gone.
  return std::string(*choice);
}

std::optional<std::uint64_t> location_warehouse(const RowSource& source, std::uint64_t location) {
  auto locations = source.table_by_name("location");
  if (!locations) return std::nullopt;
  auto row = source.get_row(locations->number, location);
  if (!row) return std::nullopt;
  // A cell that holds no Reference, such as a Null one, gives none and not warehouse 0.
  if (const auto* warehouse = cell(locations->table, *row, "warehouse").get_if<Value::Reference>()) {
    return warehouse->id;
  }
  return std::nullopt;
}

bool is_stock_product(const RowSource& source, std::uint64_t product) {
  auto products = source.table_by_name("product");
  if (!products) return false;
  auto row = source.get_row(products->number, product);
  // A missing product row and a Null `stock` both count as no stock product.
  return row && are_values_equal(cell(products->table, *row, "stock"), Value::Boolean{true});
}

// Takes the move by value so that its `source` can be moved into the row. Product, from and to are
// written as given, so the caller sets them before the call: left alone they are references to id
// 0. A move without a transfer gets a Null cell.
std::optional<std::uint64_t> insert_stock_move(WriteTransaction& transaction, NewStockMove move) {
  auto moves = transaction.table_by_name("stock_move");
  if (!moves) return std::nullopt;
  const Table& table = moves->table;
  Value transfer = reference_or_null(move.transfer);
  return inserted(add_row(transaction, moves->number,
                          make_row(table, {{"transfer", std::move(transfer)},
                                           {"kind", enum_value(table, "kind", move.kind)},
                                           {"state", enum_value(table, "state", move.state)},
                                           {"date", Value::Date{move.date}},
                                           {"product", Value::Reference{move.product}},
                                           {"quantity", Value::Quantity{move.quantity}},
                                           {"from", Value::Reference{move.from}},
                                           {"to", Value::Reference{move.to}},
                                           {"source", std::move(move.source)}})));
}

}  // namespace tarnivel
