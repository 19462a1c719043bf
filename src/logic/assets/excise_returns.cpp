/*
 * Turns stock moves into the lines of a monthly excise return, and later files that return and
 * books its duty. Preparing gathers the moves of a receipt or an excise warehouse, sums their
 * litres by category and alcohol, and swaps the old lines for one line per band. Lines start with
 * amount 0; the commit hook works out the duties and the return's total. Filing reads that stored
 * total, so lines have to be prepared and committed before the return is filed.
 */
#include "logic/assets/excise_returns.h"

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/assets/excise_rates.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/rounding.h"
#include "logic/common/row_filters.h"
#include "logic/common/stock_moves.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// A litre of concentrate counts as the four litres it makes.
constexpr i128 kConcentrateDilution = 4;

// The tables that preparing cannot do without. The rate table is not among them: without it the
// lines are still made, at rate 0.
struct Tables {
  FoundTable returns, lines, moves, products, warehouses, locations;
};

// All or nothing, so code holding a Tables may use its members without a check.
std::optional<Tables> load_tables(const std::vector<Table>& catalogue) {
  auto returns = find_table(catalogue, "excise_return");
  auto lines = find_table(catalogue, "excise_return_line");
  auto moves = find_table(catalogue, "stock_move");
  auto products = find_table(catalogue, "product");
  auto warehouses = find_table(catalogue, "excise_warehouse");
  auto locations = find_table(catalogue, "location");
  if (!returns || !lines || !moves || !products || !warehouses || !locations) return std::nullopt;
  return Tables{std::move(*returns), std::move(*lines),      std::move(*moves),
                std::move(*products), std::move(*warehouses), std::move(*locations)};
}

bool usage_is(const RowSource& source, const Value& location, std::initializer_list<std::string_view> usages) {
  auto id = reference_id(location);
  if (!id) return false;
  std::optional<std::string> usage = location_usage(source, *id);
  if (!usage) return false;
  for (std::string_view wanted : usages)
    if (*usage == wanted) return true;
  return false;
}

// The moves of the receipt that brought goods into stock, in the index's order.
std::vector<Row> receipt_moves(const WriteTransaction& transaction, const Tables& tables, std::uint64_t receipt) {
  const std::array<Value, 1> key{Value::Reference{receipt}};
  std::vector<Row> moves;
  for (std::uint64_t id : ids_by_index(transaction, tables.moves, "transfer", key)) {
    std::optional<Row> move = transaction.get_row(tables.moves.number, id);
    if (move && is_done_move_into_stock(tables.moves.table, *move, transaction)) moves.push_back(std::move(*move));
  }
  return moves;
}

// The month's done moves out of the warehouse's stock to a shipping location.
std::vector<Row> warehouse_moves(const WriteTransaction& transaction, const Tables& tables, const Value& warehouse,
                                 ExcisePeriod month) {
  const Table& moves = tables.moves.table;
  std::vector<Row> chosen;
  for (Row& move : transaction.rows_of_table(tables.moves.number)) {
    // State and date need only the move itself, so they are tested before the location tests,
    // which read further rows. Both ends of the month count: for days 100 to 130, moves on day 100
    // and on day 130 are in.
    if (!is_choice(moves, move.values, "state", "done")) continue;
    const auto* date = cell(moves, move, "date").get_if<Value::Date>();
    if (date == nullptr || date->day < month.first || date->day > month.last) continue;
    auto from = reference_id(cell(moves, move, "from"));
    if (!from) continue;
    std::optional<Row> location = transaction.get_row(tables.locations.number, *from);
    if (!location || cell(tables.locations.table, *location, "warehouse") != warehouse) continue;
    if (!usage_is(transaction, cell(moves, move, "from"), {"internal", "transit"})) continue;
    if (!usage_is(transaction, cell(moves, move, "to"), {"shipping"})) continue;
    chosen.push_back(std::move(move));
  }
  return chosen;
}

using Totals = std::map<std::pair<std::string, i128>, i128>;  // (category, alcohol) -> litres

// Adds the litres a move ships to its band; 400 "invalid" "too large" on `volume` when
// they or the band's total leave the range.
std::expected<void, ApiError> add_move(const WriteTransaction& transaction, const Tables& tables, const Row& move,
                                       Totals& totals) {
  const Table& moves = tables.moves.table;
  const Table& products = tables.products.table;
  auto product_id = reference_id(cell(moves, move, "product"));
  // A move without a product or an excise category is skipped as a success, so goods outside
  // excise do not stop the return.
  if (!product_id) return {};
  std::optional<Row> product = transaction.get_row(tables.products.number, *product_id);
  if (!product) return {};
  auto category = enum_choice_of(products, product->values, "excise_category");
  if (!category) return {};
  const Value& done = cell(moves, move, "done_quantity");
  // The done quantity wins whenever one is stored, even at 0; the other quantity counts only when
  // there is none.
  const i128 quantity = done.is<Value::Quantity>() ? cell_decimal(done) : cell_decimal(cell(moves, move, "quantity"));
  // Quantity x volume is at scale 20; the litres are a Quantity, at 10.
  std::optional<i128> litres =
      checked_mul_div(quantity, cell_decimal(cell(products, *product, "volume")), kOneQuantity);
  // 24 units of half a litre are 12 litres; as a concentrate they count for 48. When the first
  // product has already left the range, this step is passed over and the check below reports it.
  if (litres && cell(products, *product, "concentrate") == Value(Value::Boolean{true}))
    litres = checked_mul(*litres, kConcentrateDilution);
  auto shipped = or_too_large(litres, "volume");
  if (!shipped) return std::unexpected(std::move(shipped.error()));
  // A band seen for the first time starts at 0 here. Alcohol is part of the key, so 5% and 5.5%
  // goods of one category get separate lines.
  return add_or_too_large(totals[{std::string(*category), cell_decimal(cell(products, *product, "alcohol"))}], *shipped,
                          "volume");
}

}  // namespace

// Every refusal is returned before the first row is removed or added, so a refused return keeps
// its old lines. Keep that order when adding checks: look up, sum, remove, write.
std::expected<void, ApiError> prepare_excise_return(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  std::optional<Tables> tables = load_tables(transaction.catalogue().tables);
  if (!tables) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> excise_return = transaction.get_row(tables->returns.number, *call.row);
  if (!excise_return) return std::unexpected(make_error(404, "missing"));
  const Table& returns = tables->returns.table;
  if (!cell(returns, *excise_return, "filed").is_null()) return std::unexpected(state_conflict("filed"));
  // The month is needed for a receipt's return too: its last day picks the rate.
  std::optional<ExcisePeriod> month = find_excise_period(transaction, cell(returns, *excise_return, "period"));
  if (!month) return std::unexpected(set_error_column(make_invalid_error("no such period"), "period"));

  std::vector<Row> moves;
  std::optional<Row> warehouse;
  if (auto warehouse_id = reference_id(cell(returns, *excise_return, "excise_warehouse")))
    warehouse = transaction.get_row(tables->warehouses.number, *warehouse_id);
  // The receipt comes first: when both references are set, the excise warehouse does not choose
  // the moves, though it still decides on the small-brewery rates.
  if (auto receipt = reference_id(cell(returns, *excise_return, "receipt"))) {
    moves = receipt_moves(transaction, *tables, *receipt);
  } else if (warehouse) {
    moves = warehouse_moves(transaction, *tables, cell(tables->warehouses.table, *warehouse, "warehouse"), *month);
  } else {
    // Also reached when an excise warehouse is named but its row is gone.
    return std::unexpected(
        set_error_column(make_invalid_error("a return is of an excise warehouse or of a receipt"), "excise_warehouse"));
  }
  Totals totals;
  for (const Row& move : moves)
    if (auto added = add_move(transaction, *tables, move, totals); !added) return added;

  const FoundTable& lines = tables->lines;
  const std::array<Value, 1> key{Value::Reference{*call.row}};
  // Old lines go before new ones are added; afterwards this look-up by return would find and
  // remove the new lines as well.
  for (std::uint64_t id : ids_by_index(transaction, lines, "return", key))
    if (std::optional<Row> line = transaction.get_row(lines.number, id)) remove_row(transaction, lines.number, id, line->tx);

  const bool small_brewery = is_small_brewery_return(transaction, returns, *excise_return);
  for (const auto& [band, litres] : totals) {
    const auto& [category, alcohol] = band;
    i128 rate = 0;
    if (std::optional<Row> rate_row = find_excise_rate(transaction, category, alcohol, small_brewery, month->last)) {
      // Used below without a check: a rate row was found, so the table exists.
      auto rates = transaction.table_by_name("excise_rate");
      rate = cell_decimal(cell(rates->table, *rate_row, "rate"));
    }
    // Volume is in hectolitres: 750 litres become 7.5, and the integer division drops what lies
    // beyond the tenth decimal. An alcohol of 0 is stored as an empty cell.
    add_row(transaction, lines.number,
            make_row(lines.table, {{"return", Value::Reference{*call.row}},
                                   {"category", enum_value(lines.table, "category", category)},
                                   {"volume", Value::Quantity{litres / 100}},
                                   {"alcohol", alcohol != 0 ? Value(Value::Percentage{alcohol}) : Value()},
                                   {"rate", Value::Price{rate}},
                                   {"amount", Value::Amount{0}}}));
  }
  return {};
}

// Stamps the date first and books afterwards, in the same transaction. Some refusals come after
// the stamp, so nothing is written only if the caller drops the transaction on an error.
std::expected<void, ApiError> file_excise_return(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto returns = transaction.table_by_name("excise_return");
  if (!returns) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> stored = transaction.get_row(returns->number, *call.row);
  if (!stored) return std::unexpected(make_error(404, "missing"));
  // Filed once, on the day it was filed; a return filed again would change that record.
  if (!cell(returns->table, *stored, "filed").is_null()) return std::unexpected(state_conflict("filed"));
  set_row_column(transaction, *returns, *call.row, "filed", Value::Date{call.today});
  std::optional<Row> excise_return = transaction.get_row(returns->number, *call.row);
  const i128 amount = cell_decimal(cell(returns->table, *excise_return, "amount"));
  // A return without duty is filed without an entry, and one that already names an entry is not
  // booked twice.
  if (amount == 0 || !cell(returns->table, *excise_return, "entry").is_null()) return {};

  auto excise_account = settings_reference(transaction, "excise_account");
  if (!excise_account)
    return std::unexpected(
        set_error_column(make_invalid_error("the settings name no excise_account"), "excise_account"));
  auto cost_account = shipped_row_id(transaction, "ledger_account", "excise.excise");
  if (!cost_account) return std::unexpected(make_invalid_error("the excise cost account is not there"));
  auto journal = journal_of_type(transaction, "general");
  if (!journal) return std::unexpected(make_invalid_error("no general journal"));

  const auto* period = cell(returns->table, *excise_return, "period").get_if<Value::Period>();
  // The two lines cancel out: a duty of 125.00 gives +125.00 on the cost account and -125.00 on
  // the excise account.
  std::vector<EntryLine> lines;
  lines.push_back(entry_line(*cost_account, amount));
  lines.push_back(entry_line(*excise_account, -amount));
  auto entry = book_entry(transaction, *journal, call.today,
                          period ? Value(Value::Text{format_period(period->year, period->number)}) : Value(),
                          Value::AnyReference{returns->number, *call.row}, Value(), Value(), std::move(lines));
  if (!entry) return std::unexpected(make_error(404, "missing"));
  // Still possible although `filed` is set by now: the commit hook guards returns filed before the
  // transaction, and this one was not.
  set_row_column(transaction, *returns, *call.row, "entry", Value::Reference{*entry});
  return {};
}

}  // namespace tarnivel
