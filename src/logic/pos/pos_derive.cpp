/*
 * Completes and guards till rows inside the transaction being committed. The entry point at the
 * bottom resolves the tables once, numbers the sessions, then walks the touched rows: orders,
 * lines and payments are checked against their committed state, and lines get their defaults, VAT
 * and net. The guards collect the ids of the orders to recompute in one shared set, and those are
 * totalled and numbered last, since the totals add up what the lines hold after their derivation.
 * The first refusal ends the hook and is returned to the commit.
 */
#include "logic/pos/pos_derive.h"
#include "types/decimal.h"

#include <array>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/ledger/number_series.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/common/row_filters.h"
#include "logic/pos/till_orders.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// The order's columns that no longer change once its committed state is not draft.
constexpr std::array<std::string_view, 11> kSettledColumns = {
    "session", "number", "time", "net", "vat", "gross", "paid", "rounding", "tip", "refund_of", "table"};


// The tables resolved once per commit. The first three must exist for the hook to run at all; each
// optional one switches off just the steps that need it, such as product defaults or the sum of
// payments.
struct TillTables {
  FoundTable orders;
  FoundTable lines;
  FoundTable sessions;
  std::optional<FoundTable> tills;
  std::optional<FoundTable> payments;
  std::optional<FoundTable> products;
};

// What the passes read lazily and at most once: the committed state to compare with,
// and today with the administration's zone.
class HookContext {
 public:
  explicit HookContext(WriteTransaction& transaction) : transaction_(transaction) {}

  // Gives the row as it was before this transaction, or none for a new row. The hook's own writes
  // do not show here, so guards can compare old with new at whatever point they run.
  std::optional<Row> committed(std::uint32_t table, std::uint64_t id) {
    if (!committed_) committed_.emplace(transaction_.committed_view());
    return committed_->get_row(table, id);
  }
  // The reference points into this object and holds as long as the context lives; the same day and
  // zone then serve all lines of one commit.
  const TodayAndZone& today() {
    if (!today_) today_ = today_for_administration(transaction_);
    return *today_;
  }

 private:
  WriteTransaction& transaction_;
  std::optional<ReadTransaction> committed_;
  std::optional<TodayAndZone> today_;
};

// Returns an owned copy of the choice, so that it can be moved into a refusal after the row it
// came from is gone; none when the state cell holds no choice.
std::optional<std::string> choice_name(const Table& table, const Row& row) {
  auto state = enum_choice_of(table, row.values, "state");
  if (!state) return std::nullopt;
  return std::string(*state);
}

EngineError settled(const FoundTable& table, std::uint64_t id, std::optional<std::string> state) {
  return EngineError::Frozen{table.number, id, state.value_or("")};
}

// Pass 1: "Z" + the till's code + the year of today + "-".
void number_sessions(WriteTransaction& transaction, const TillTables& t, const TouchedRows& touched) {
  for (std::uint64_t id : touched_ids_of_table(touched, t.sessions.number, transaction)) {
    auto session = transaction.get_row(t.sessions.number, id);
    // A deleted session has no row left, and one that already has a number keeps it.
    if (!session || !cell(t.sessions.table, *session, "number").is_null()) continue;
    std::string prefix = "Z";
    if (t.tills) {
      if (auto till_id = referenced_row(cell(t.sessions.table, *session, "till"))) {
        if (auto till = transaction.get_row(t.tills->number, *till_id)) {
          prefix += cell_text(cell(t.tills->table, *till, "code"));
        }
      }
    }
    // No day is passed, which makes the series take the year of today; number_order passes the
    // order's own day instead.
    number_row(transaction, t.sessions, id, prefix, std::nullopt);
  }
}

// A new order, or a draft order moved, goes into an open session (as the transaction
// holds it now).
std::optional<EngineError> check_session(const WriteTransaction& transaction, const TillTables& t, std::uint64_t id,
                                         const Row& order) {
  // The session is read from the transaction, so a session opened in this same commit will do. An
  // order without a session, or with one whose row does not exist, gets the same refusal as one in
  // a session that is not open.
  if (auto session_id = referenced_row(cell(t.orders.table, order, "session"))) {
    auto session = transaction.get_row(t.sessions.number, *session_id);
    if (session && is_choice(t.sessions.table, session->values, "state", "open")) return std::nullopt;
  }
  return invalid_cell_text(t.orders, id, "session", "an order goes into an open session");
}

// Decides from the committed state, not the new one, what may change, so that the commit that
// takes an order out of draft can still fill its columns. Orders that are new or were draft go
// into `affected` for total_order; a settled order is just compared and stays out.
std::optional<EngineError> guard_order(const WriteTransaction& transaction, HookContext& context, const TillTables& t,
                                       std::uint64_t id, std::set<std::uint64_t>& affected) {
  std::optional<Row> committed = context.committed(t.orders.number, id);
  std::optional<Row> current = transaction.get_row(t.orders.number, id);
  // Created and deleted within the same transaction: there is nothing to guard or to total.
  if (!committed && !current) return std::nullopt;
  if (!committed) {
    if (auto refused = check_session(transaction, t, id, *current)) return refused;
    affected.insert(id);
    return std::nullopt;
  }
  std::optional<std::string> state = choice_name(t.orders.table, *committed);
  if (state == "draft") {
    // A draft may be deleted, and then has no totals to compute.
    if (!current) return std::nullopt;
    // The session is checked just when the draft changes session. A draft that stays where it is
    // can still be edited after its session has left the open state.
    if (cell(t.orders.table, *committed, "session") != cell(t.orders.table, *current, "session")) {
      if (auto refused = check_session(transaction, t, id, *current)) return refused;
    }
    affected.insert(id);
    return std::nullopt;
  }
  // From here the committed state is something other than draft, an empty state included: deleting
  // the order is refused, and so is a change to a settled column. Other columns, `state` among
  // them, may still change, which lets a sale move on to later states.
  if (!current) return settled(t.orders, id, std::move(state));
  for (std::string_view column : kSettledColumns) {
    if (cell(t.orders.table, *committed, column) != cell(t.orders.table, *current, column)) {
      return settled(t.orders, id, std::move(state));
    }
  }
  return std::nullopt;
}

// A line or payment may only touch orders that are new or whose committed state is
// draft; both the order it left and the order it joined are recomputed.
std::optional<EngineError> guard_order_row(const WriteTransaction& transaction, HookContext& context,
                                           const TillTables& t, const FoundTable& table, std::uint64_t id,
                                           std::set<std::uint64_t>& affected) {
  // A new row has just the second version and a deleted one just the first. A line moved from
  // order 3 to order 5 has both, so both orders are checked and both are totalled again; looking
  // at the current version alone would leave the old order with a stale sum.
  const std::array<std::optional<Row>, 2> versions = {context.committed(table.number, id),
                                                      transaction.get_row(table.number, id)};
  for (const std::optional<Row>& version : versions) {
    if (!version) continue;
    auto order = referenced_row(cell(table.table, *version, "order"));
    if (!order) continue;
    if (auto committed_order = context.committed(t.orders.number, *order)) {
      std::optional<std::string> state = choice_name(t.orders.table, *committed_order);
      // An order that is not committed yet does not get here, so its rows are free to change in
      // whatever state it is created. An order whose state cell is empty lets the row pass as
      // well.
      if (state && *state != "draft") return settled(table, id, std::move(state));
    }
    affected.insert(*order);
  }
  return std::nullopt;
}

// Fills just the empty cells of the line's values in memory; derive_line writes them. A price of 0
// entered at the till is not empty and therefore stands, and a later change of the product does
// not reach a line that is already filled.
void take_product_defaults(const WriteTransaction& transaction, const TillTables& t, std::vector<Value>& line) {
  if (!t.products) return;
  auto product_id = referenced_row(cell(t.lines.table, line, "product"));
  if (!product_id) return;
  auto product = transaction.get_row(t.products->number, *product_id);
  if (!product) return;
  const Table& products = t.products->table;
  const bool weighed = cell(products, *product, "weighed") == Value(Value::Boolean{true});
  // A weighed product without a kilo price falls back to the ordinary sales price.
  const std::string_view price_column =
      weighed && !cell(products, *product, "price_per_kilo").is_null() ? "price_per_kilo" : "sales_price";
  const std::array<std::pair<std::string_view, std::string_view>, 3> defaults = {
      std::pair{std::string_view("description"), std::string_view("name")},
      std::pair{std::string_view("vat_code"), std::string_view("vat_code")},
      std::pair{std::string_view("price"), price_column}};
  for (const auto& [line_column, product_column] : defaults) {
    if (cell(t.lines.table, line, line_column).is_null()) {
      set_cell(t.lines.table, line, line_column, cell(products, *product, product_column));
    }
  }
}

// One more than the largest Integer position among the order's lines, counted from the
// first line that has one; 1 when none has.
std::int64_t next_line_position(const WriteTransaction& transaction, const TillTables& t, const Value& order) {
  auto order_id = referenced_row(order);
  if (!order_id) return 1;
  // Starting from none and not from 0 makes negative positions count: lines at -5 and -3 give -2,
  // where a start at 0 would give 1. Lines at 1, 2 and 5 give 6, so gaps are not filled.
  std::optional<std::int64_t> highest;
  for (std::uint64_t id : order_row_ids(transaction, t.lines, *order_id)) {
    auto row = transaction.get_row(t.lines.number, id);
    if (!row) continue;
    const auto* position = cell(t.lines.table, *row, "position").get_if<Value::Integer>();
    if (position == nullptr) continue;
    if (!highest || position->value > *highest) highest = position->value;
  }
  if (!highest) return 1;
  // At the largest integer the position is repeated, because adding one would overflow.
  return *highest == std::numeric_limits<std::int64_t>::max() ? *highest : *highest + 1;
}

// The VAT contained in an amount that includes it at the percentage.
std::optional<i128> contained_vat(i128 amount, i128 percentage) {
  // The divisor is the whole including VAT. For 121.00 at 21% this is 121.00 x 21 / (100 + 21) =
  // 21.00 of VAT, which leaves 100.00 net. None when a step leaves the range.
  const std::optional<i128> divisor = checked_add(percentage, kOnePercentage);
  if (!divisor) return std::nullopt;
  return checked_mul_div(amount, percentage, *divisor);
}

std::optional<EngineError> derive_line(WriteTransaction& transaction, HookContext& context, const TillTables& t,
                                       std::uint64_t id) {
  auto row = transaction.get_row(t.lines.number, id);
  if (!row) return std::nullopt;
  const Table& lines = t.lines.table;
  std::vector<Value> values = row->values;
  // The defaults come first, because the amount and the VAT below are computed from the price and
  // VAT code they may fill in.
  take_product_defaults(transaction, t, values);
  if (cell(lines, values, "position").is_null()) {
    set_cell(lines, values, "position",
             Value::Integer{next_line_position(transaction, t, cell(lines, values, "order"))});
  }

  auto amount = line_amount(cell_decimal(cell(lines, values, "quantity")), cell_decimal(cell(lines, values, "price")),
                            cell(lines, values, "discount"));
  if (!amount) return invalid_cell_text(t.lines, id, "net", "too large");

  // A line without a VAT code keeps a VAT of zero, and its net is then the full amount.
  i128 vat = 0;
  if (auto vat_code = referenced_row(cell(lines, values, "vat_code"))) {
    std::optional<std::int32_t> day;
    if (auto order_id = referenced_row(cell(lines, values, "order"))) {
      if (auto order = transaction.get_row(t.orders.number, *order_id)) {
        if (const auto* time = cell(t.orders.table, *order, "time").get_if<Value::Timestamp>()) {
          day = local_date_of(time->micros, context.today().zone);
        }
      }
    }
    // A new order may still lack its time, as total_order fills that in after the lines; today
    // then stands in for the order's day. The day matters when a percentage changes: an order
    // dated before the change keeps the old one.
    auto percentage = vat_percentage_on(transaction, *vat_code, day.value_or(context.today().today));
    if (!percentage) return invalid_cell_text(t.lines, id, "vat_code", "no percentage valid on the order's day");
    auto contained = contained_vat(*amount, *percentage);
    if (!contained) return invalid_cell_text(t.lines, id, "net", "too large");
    vat = *contained;
  }
  set_cell(lines, values, "vat", Value::Amount{vat});
  // The contained VAT has the amount's sign and no larger a magnitude: the net stays in range.
  set_cell(lines, values, "net", Value::Amount{*amount - vat});
  // Writing before the next touched line is handled lets two new lines of one order get successive
  // positions, since the second one finds the first one's position in the transaction.
  write_row_if_changed(transaction, t.lines, id, std::move(values));
  return std::nullopt;
}

// A refund line gives back part of a sold line: never of a refund line, and never more
// than the refunds of the sale leave of the line. Lines of a cancelled order give back
// nothing and are not checked.
std::optional<EngineError> check_refund_line(const WriteTransaction& transaction, const TillTables& t,
                                             std::uint64_t id) {
  const Table& lines = t.lines.table;
  const Table& orders = t.orders.table;
  auto line = transaction.get_row(t.lines.number, id);
  if (!line) return std::nullopt;
  auto of = referenced_row(cell(lines, *line, "refund_of"));
  if (!of) return std::nullopt;
  auto order_id = referenced_row(cell(lines, *line, "order"));
  std::optional<Row> order = order_id ? transaction.get_row(t.orders.number, *order_id) : std::nullopt;
  if (order && is_choice(orders, order->values, "state", "cancelled")) return std::nullopt;
  auto sold = transaction.get_row(t.lines.number, *of);
  // A reference to a line that does not exist is not judged here.
  if (!sold) return std::nullopt;
  if (!cell(lines, *sold, "refund_of").is_null())
    return invalid_cell_text(t.lines, id, "refund_of", "a refund is not refunded in its turn");
  auto sale = referenced_row(cell(lines, *sold, "order"));
  if (!sale) return std::nullopt;
  // Sums the refunds as the transaction holds them, this line included when its order names the
  // sale. Two refund lines in one commit therefore count together: of 3 sold, lines giving back 2
  // and 2 are refused although each would fit alone.
  const auto refunded = refunded_quantities(transaction, t.orders, t.lines, *sale);
  std::optional<i128> total = 0;
  if (auto found = refunded.find(*of); found != refunded.end()) total = found->second;
  // A line in an order that does not name the sale is not among the sale's refunds.
  if (total && (!order || referenced_row(cell(orders, *order, "refund_of")) != sale))
    total = checked_add(*total, cell_decimal(cell(lines, *line, "quantity")));
  // A total that left the range is empty and is refused in the same way as one that is too large.
  if (!total || !is_within_refund(cell_decimal(cell(lines, *sold, "quantity")), *total))
    return invalid_cell_text(t.lines, id, "quantity", "more than the sale has left to refund");
  return std::nullopt;
}

// The order's number, given once: its till's number series, else till code + year.
void number_order(WriteTransaction& transaction, const TillTables& t, std::uint64_t id) {
  auto order = transaction.get_row(t.orders.number, id);
  if (!order || !t.tills) return;
  auto till = till_of_session(transaction, cell(t.orders.table, *order, "session"));
  if (!till) return;
  // A till without a series, or a series that yields no number, falls through to the prefix built
  // from the till's code.
  if (auto series = referenced_row(cell(t.tills->table, *till, "series"))) {
    if (auto number = take_series_number(transaction, *series, t.orders, "number")) {
      set_row_column(transaction, t.orders, id, "number", Value(std::move(*number)));
      return;
    }
  }
  const std::string prefix(cell_text(cell(t.tills->table, *till, "code")));
  // Uses the time that total_order has just stored, so an order dated in December but committed in
  // January is numbered in the old year.
  number_row(transaction, t.orders, id, prefix,
             local_date_of_timestamp(transaction, cell(t.orders.table, *order, "time")));
}

// The order's totals from its lines and payments; a sum that leaves the range refuses the
// commit as too large on the column that would hold it.
std::optional<EngineError> total_order(WriteTransaction& transaction, HookContext& context, const TillTables& t,
                                       std::uint64_t id) {
  auto current = transaction.get_row(t.orders.number, id);
  if (!current) return std::nullopt;
  const Table& orders = t.orders.table;
  // An order that is not draft now is still totalled when it is new or was draft until this
  // commit, as with a sale entered and paid in one go. Once a state other than draft has been
  // committed, the totals are left as they are.
  if (!is_choice(orders, current->values, "state", "draft")) {
    auto committed = context.committed(t.orders.number, id);
    if (committed && !is_choice(orders, committed->values, "state", "draft")) return std::nullopt;
  }
  std::vector<Value> values = current->values;
  if (cell(orders, values, "time").is_null()) set_cell(orders, values, "time", now_value());
  // A sum that overflows becomes empty and stays empty for the rest of the loop; the refusals
  // after it then report net before vat.
  std::optional<i128> net = 0;
  std::optional<i128> vat = 0;
  for (const Row& line : order_rows(transaction, t.lines, id)) {
    if (net) net = checked_add(*net, cell_decimal(cell(t.lines.table, line, "net")));
    if (vat) vat = checked_add(*vat, cell_decimal(cell(t.lines.table, line, "vat")));
  }
  if (!net) return invalid_cell_text(t.orders, id, "net", "too large");
  if (!vat) return invalid_cell_text(t.orders, id, "vat", "too large");
  // Adds net and vat as the lines store them. As each derived line's net is its amount less its
  // VAT, the gross gives back the amounts including VAT with no rounding difference: 100.00 +
  // 21.00 is 121.00 again.
  const std::optional<i128> gross = checked_add(*net, *vat);
  if (!gross) return invalid_cell_text(t.orders, id, "gross", "too large");
  set_cell(orders, values, "net", Value::Amount{*net});
  set_cell(orders, values, "vat", Value::Amount{*vat});
  set_cell(orders, values, "gross", Value::Amount{*gross});
  if (t.payments) {
    const std::optional<i128> paid =
        sum_payment_amounts(transaction, *t.payments, order_row_ids(transaction, *t.payments, id));
    if (!paid) return invalid_cell_text(t.orders, id, "paid", "too large");
    set_cell(orders, values, "paid", Value::Amount{*paid});
  }
  const bool unnumbered = cell(orders, *current, "number").is_null();
  write_row_if_changed(transaction, t.orders, id, std::move(values));
  // The number comes after the write, as number_order reads the row afresh and `values` still has
  // an empty number; storing `values` later would put that empty cell back.
  if (unnumbered) number_order(transaction, t, id);
  return std::nullopt;
}

}  // namespace

std::expected<void, EngineError> pos_derive_on_commit(WriteTransaction& transaction) {
  auto orders = transaction.table_by_name("till_order");
  auto lines = transaction.table_by_name("till_line");
  auto sessions = transaction.table_by_name("till_session");
  if (!orders || !lines || !sessions) return {};
  const TillTables t{std::move(*orders),
                     std::move(*lines),
                     std::move(*sessions),
                     transaction.table_by_name("till"),
                     transaction.table_by_name("till_payment"),
                     transaction.table_by_name("product")};

  // Taken once, before the hook writes anything itself, so the passes work from the rows the
  // caller touched.
  const TouchedRows touched = transaction.touched_rows();
  number_sessions(transaction, t, touched);

  HookContext context(transaction);
  std::set<std::uint64_t> affected;
  for (const TableRowId& pair : touched) {
    std::optional<EngineError> refused;
    if (pair.table == t.orders.number) {
      refused = guard_order(transaction, context, t, pair.id, affected);
    } else if (pair.table == t.lines.number) {
      // The guard runs before the derivation, so a line of a settled order is refused before its
      // values are recalculated.
      refused = guard_order_row(transaction, context, t, t.lines, pair.id, affected);
      if (!refused) refused = derive_line(transaction, context, t, pair.id);
      if (!refused) refused = check_refund_line(transaction, t, pair.id);
    } else if (t.payments && pair.table == t.payments->number) {
      refused = guard_order_row(transaction, context, t, *t.payments, pair.id, affected);
    }
    if (refused) return std::unexpected(std::move(*refused));
  }

  // The set holds an order once however many of its lines and payments were touched, and runs in
  // ascending id, so of two new orders in one series the one with the lower id is numbered first.
  // Ids of deleted orders may be among them; total_order skips those.
  for (std::uint64_t id : affected) {
    if (auto refused = total_order(transaction, context, t, id)) return std::unexpected(std::move(*refused));
  }
  return {};
}

}  // namespace tarnivel
