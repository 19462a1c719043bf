/*
 * Collects what the production orders of a sales document consumed and worked, and settles it on
 * the document's calculation lines. gather_figures goes from the document and its origin to their
 * orders, and add_order from each order to its moves, their valuation layers and its work orders,
 * all summed into one Figures. post_calculate then fills the lines that exist and appends one for
 * each product or work centre that none of them covered. Gathering, with its range checks, is
 * finished before the first line is written.
 */
#include "logic/projects/calculation_actuals.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/common/rounding.h"
#include "logic/projects/calculation_lines.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

struct Consumed {
  i128 quantity = 0;  // Quantity payload
  i128 cost = 0;      // Amount payload
};

// Totals over all the orders searched, so a product used by two orders has one entry. The maps
// iterate in ascending id, which fixes the order in which lines are appended.
struct Figures {
  std::map<std::uint64_t, Consumed> products;
  std::map<std::uint64_t, std::int64_t> work_centres;  // seconds
};

struct ActualTables {
  FoundTable lines, orders, moves, layers, work_orders;
};

// The document itself and, second, the one it was made from.
std::vector<std::uint64_t> searched_documents(const WriteTransaction& transaction, const FoundTable& documents,
                                              std::uint64_t document) {
  std::vector<std::uint64_t> searched{document};
  if (auto row = transaction.get_row(documents.number, document)) {
    // Only one step back is taken: the origin's own origin is not followed, so orders made for a
    // document two steps back do not count.
    auto origin = reference_id(cell(documents.table, *row, "origin"));
    // A document named as its own origin is searched once: its orders count once.
    if (origin && *origin != document) searched.push_back(*origin);
  }
  return searched;
}

// The sums are refused as too large on the calculation line's column they go to.
std::expected<void, ApiError> add_order(const WriteTransaction& transaction, const ActualTables& tables,
                                        const Row& order, Figures& figures) {
  const Table& moves = tables.moves.table;
  // The key pairs the order's table number with its id, so a move whose source is a row of another
  // table with the same id does not match.
  const Value made_by[] = {Value::AnyReference{tables.orders.number, order.id}};
  for (const Row& move : find_rows_by_index(transaction, tables.moves, "source", made_by)) {
    if (!is_choice(moves, move.values, "kind", "consumption") || !is_choice(moves, move.values, "state", "done")) continue;
    auto product = reference_id(cell(moves, move, "product"));
    if (!product) continue;
    // The entry exists from here on, even when the done quantity is 0, so post_calculate treats
    // the product as consumed and gives it a line if it has none.
    Consumed& consumed = figures.products[*product];
    if (auto added = add_or_too_large(consumed.quantity, cell_decimal(cell(moves, move, "done_quantity")),
                                      "actual_quantity");
        !added)
      return added;
    for (const Row& layer : rows_referring_to(transaction, tables.layers, "move", move.id)) {
      // A consumption's layers hold what left the stock as negative values.
      const i128 value = cell_decimal(cell(tables.layers.table, layer, "value"));
      // Negating turns stock taken out into a positive cost: layers of -12.50 and -3.00 add up to
      // 15.50, held as 1550. The checked subtraction keeps an extreme value from overflowing when
      // its sign flips.
      if (auto added = add_or_too_large(consumed.cost, checked_sub(0, value), "actual_amount"); !added) return added;
    }
  }
  const Table& work_orders = tables.work_orders.table;
  for (const Row& work : rows_referring_to(transaction, tables.work_orders, "production", order.id)) {
    auto centre = reference_id(cell(work_orders, work, "work_centre"));
    const auto* duration = cell(work_orders, work, "duration").get_if<Value::Duration>();
    // The test stands before the map is touched: indexing it would create an entry of 0 seconds,
    // and a work order without a duration would then add a line for its centre.
    if (!centre || !duration) continue;
    if (auto added = add_seconds_or_too_large(figures.work_centres[*centre], duration->seconds, "actual_hours"); !added)
      return added;
  }
  return {};
}

std::expected<Figures, ApiError> gather_figures(const WriteTransaction& transaction, const ActualTables& tables,
                                                std::uint64_t document) {
  Figures figures;
  auto documents = transaction.table_by_name("sales_document");
  if (!documents) return figures;  // no document to find orders by
  for (std::uint64_t searched : searched_documents(transaction, *documents, document)) {
    const Value source = Value::AnyReference{documents->number, searched};
    const Value ordered_by[] = {source};
    for (const Row& order : find_rows_by_index(transaction, tables.orders, "source", ordered_by)) {
      if (auto added = add_order(transaction, tables, order, figures); !added)
        return std::unexpected(std::move(added.error()));
    }
  }
  return figures;
}

}  // namespace

std::expected<void, ApiError> post_calculate(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  std::vector<FoundTable> found;
  // The names stand in the order of the members of ActualTables, which is filled by index below.
  // All members have the same type, so a changed order would compile and read the wrong tables.
  for (std::string_view name : {"calculation_line", "production_order", "stock_move", "valuation_layer", "work_order"}) {
    auto table = transaction.table_by_name(name);
    if (!table) return std::unexpected(make_error(404, "missing"));
    found.push_back(std::move(*table));
  }
  const ActualTables tables{std::move(found[0]), std::move(found[1]), std::move(found[2]), std::move(found[3]),
                            std::move(found[4])};
  const std::uint64_t document = *call.row;
  auto gathered = gather_figures(transaction, tables, document);
  if (!gathered) return std::unexpected(std::move(gathered.error()));
  const Figures& figures = *gathered;

  const Table& lines = tables.lines.table;
  std::int64_t position = 0;
  std::set<std::uint64_t> products_done, centres_done;
  // The highest position has to be known before anything is appended, because
  // append_calculation_line raises the counter before using it. With lines at 1, 2 and 5 the first
  // new line gets 6; without lines it gets 1.
  for (const Row& line : rows_referring_to(transaction, tables.lines, "document", document)) {
    if (auto held = position_of_row(lines, line)) position = std::max(position, *held);
  }
  for (const Row& line : rows_referring_to(transaction, tables.lines, "document", document)) {
    std::vector<Value> values = line.values;
    auto product = reference_id(cell(lines, line, "product"));
    auto centre = reference_id(cell(lines, line, "work_centre"));
    if (product && is_choice(lines, line.values, "kind", "material")) {
      // The figure is the document's total for the product, so it goes on one line only. If 8 were
      // consumed and two lines plan the product, the first gets 8 and the second is left as it
      // was; writing both would double the cost in the report's sum.
      if (!products_done.insert(*product).second) continue;
      auto consumed = figures.products.find(*product);
      const Consumed figure = consumed == figures.products.end() ? Consumed{} : consumed->second;
      set_cell(lines, values, "actual_quantity", Value::Quantity{figure.quantity});
      // This stock value lasts only on a line whose rate is not a Price. Otherwise
      // calculation_derive_on_commit replaces it: 3 units at a rate of 2.00 become 6.00, even if
      // the layers came to 6.45.
      set_cell(lines, values, "actual_amount", Value::Amount{figure.cost});
    } else if (centre) {
      if (!centres_done.insert(*centre).second) continue;
      auto worked = figures.work_centres.find(*centre);
      set_cell(lines, values, "actual_hours", Value::Duration{worked == figures.work_centres.end() ? 0 : worked->second});
    } else {
      continue;
    }
    write_row_if_changed(transaction, tables.lines, line.id, std::move(values));
  }

  auto products = transaction.table_by_name("product");
  if (!products) return std::unexpected(make_error(404, "missing"));
  for (const auto& [product, consumed] : figures.products) {
    // Lines appended by an earlier run were met in the loop above, so running the action again
    // updates them instead of adding more.
    if (products_done.contains(product)) continue;
    auto row = transaction.get_row(products->number, product);
    append_calculation_line(transaction, tables.lines, document, position,
                            {{"kind", enum_value(lines, "kind", "material")},
                             {"description", row ? cell(products->table, *row, "name") : Value()},
                             {"product", Value::Reference{product}},
                             {"actual_quantity", Value::Quantity{consumed.quantity}},
                             {"actual_amount", Value::Amount{consumed.cost}}});
  }

  auto work_centres = transaction.table_by_name("work_centre");
  if (!work_centres) return std::unexpected(make_error(404, "missing"));
  for (const auto& [centre, seconds] : figures.work_centres) {
    if (centres_done.contains(centre)) continue;
    auto row = transaction.get_row(work_centres->number, centre);
    // A product that is gone only costs its line the description, but a work centre also supplies
    // the rate from which commit derives the amount, so its absence refuses the action.
    if (!row) return std::unexpected(make_error(404, "missing"));
    append_calculation_line(transaction, tables.lines, document, position,
                            {{"kind", enum_value(lines, "kind", "hours")},
                             {"description", cell(work_centres->table, *row, "name")},
                             {"work_centre", Value::Reference{centre}},
                             {"actual_hours", Value::Duration{seconds}},
                             {"rate", cell(work_centres->table, *row, "cost_per_hour")}});
  }
  return {};
}

}  // namespace tarnivel
