/*
 * Walks one session's orders through the `session` index and, for each sold order, its lines and
 * payments through their `order` index, adding everything into running totals in a single pass.
 * Report rows are built only after that pass, and a sum that overflows refuses the whole report
 * instead of returning part of it. The figures are those stored on the orders, lines and payments;
 * only the gross per VAT code is worked out here. The sections are therefore summed independently
 * and are not compared with one another.
 */
#include "logic/pos/pos_z_report.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "logic/pos/till_orders.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The running sums of one group, in hundredths: 12.50 is held as 1250. Not every group fills every
// field: a payment method uses only `count` and `gross`, and a VAT code gets its `gross` after the
// pass.
struct Totals {
  std::int64_t count = 0;
  i128 net = 0;
  i128 vat = 0;
  i128 gross = 0;
};

Value text_cell(std::string text) { return Value::Text{std::move(text)}; }

// The cells stand in the order of `result.columns` in `z_report`, so the two must change together;
// the same holds for `gross_row`.
std::vector<Value> amounts_row(std::string section, std::string item, const Totals& totals) {
  return {text_cell(std::move(section)), text_cell(std::move(item)), Value::Integer{totals.count},
          Value::Amount{totals.net},     Value::Amount{totals.vat},  Value::Amount{totals.gross}};
}

// For rows to which net and VAT do not apply: those cells stay empty rather than 0. An absent
// `count`, or a `gross` passed as an empty Value, likewise gives an empty cell.
std::vector<Value> gross_row(std::string section, std::string item, std::optional<std::int64_t> count, Value gross) {
  return {text_cell(std::move(section)),
          text_cell(std::move(item)),
          count ? Value(Value::Integer{*count}) : Value(),
          Value(),
          Value(),
          std::move(gross)};
}

// The text of the named cell of the row the id refers to; empty when there is none.
std::string name_of(const ReadTransaction& source, const FoundTable& table, std::optional<std::uint64_t> id,
                    std::string_view column) {
  // No id stands for the group of rows without a reference. The text is copied into a string
  // because `row` does not outlive this function.
  if (!id) return {};
  auto row = source.get_row(table.number, *id);
  return row ? std::string(cell_text(cell(table.table, *row, column))) : std::string();
}

}  // namespace

std::expected<ReportResult, ApiError> z_report(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  // The position of each name fixes the index used for it below, so a table inserted in the middle
  // shifts all those after it.
  auto tables = find_report_tables(
      read, {"till_session", "till_order", "till_line", "till_payment", "pos_payment_method", "vat_code"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  const FoundTable& sessions = (*tables)[0];
  const FoundTable& orders = (*tables)[1];
  const FoundTable& lines = (*tables)[2];
  const FoundTable& payments = (*tables)[3];
  const FoundTable& methods = (*tables)[4];
  const FoundTable& vat_codes = (*tables)[5];

  // Two layers: the outer error is an argument that cannot be read as an id, the empty optional
  // inside is one that was not given.
  auto session_id = read_id_argument(call.arguments, "session");
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  if (!*session_id) return std::unexpected(build_required_error("session"));
  auto session = read.get_row(sessions.number, **session_id);
  if (!session) return std::unexpected(make_error(404, "missing"));

  Totals sales;
  Totals refunds;
  std::int64_t cancelled = 0;
  // An empty optional sorts before every id, which is what puts the rows without a code or method
  // first; the rest follow by id, not by the name shown.
  std::map<std::optional<std::uint64_t>, Totals> by_vat_code;
  std::map<std::optional<std::uint64_t>, Totals> by_method;
  i128 rounding = 0;
  i128 tips = 0;
  const std::array<Value, 1> key{Value::Reference{session->id}};
  for (const Row& order : find_rows_by_index(read, orders, "session", key)) {
    // Counted before the filter on the next line, which skips cancelled orders along with drafts.
    if (is_choice(orders.table, order.values, "state", "cancelled")) ++cancelled;
    if (!is_paid_or_posted(orders.table, order.values)) continue;
    // Only the presence of `refund_of` picks the bucket, not the sign of the amounts. It is a
    // reference, so the additions below reach the chosen totals.
    Totals& kind = cell(orders.table, order, "refund_of").is_null() ? sales : refunds;
    ++kind.count;
    // Every sum is checked: 400 "invalid" "too large" on the report column that shows it
    // (the rounding and the tips show as gross).
    struct Summed {
      i128* sum;
      std::string_view column;
      std::string_view shown;
    };
    // Built anew for each order because the first three pointers follow `kind`; rounding and tips
    // go into one sum for sales and refunds together.
    const std::array<Summed, 5> summed = {Summed{&kind.net, "net", "net"}, Summed{&kind.vat, "vat", "vat"},
                                          Summed{&kind.gross, "gross", "gross"},
                                          Summed{&rounding, "rounding", "gross"}, Summed{&tips, "tip", "gross"}};
    for (const Summed& each : summed) {
      if (auto added = add_or_too_large(*each.sum, cell_decimal(cell(orders.table, order, each.column)), each.shown);
          !added) {
        return std::unexpected(std::move(added.error()));
      }
    }
    const std::array<Value, 1> order_key{Value::Reference{order.id}};
    for (const Row& line : find_rows_by_index(read, lines, "order", order_key)) {
      // The subscript creates a zeroed group the first time a code is met, so a code that no sold
      // line uses gets no row.
      Totals& code = by_vat_code[referenced_row(cell(lines.table, line, "vat_code"))];
      ++code.count;
      if (auto added = add_or_too_large(code.net, cell_decimal(cell(lines.table, line, "net")), "net"); !added)
        return std::unexpected(std::move(added.error()));
      if (auto added = add_or_too_large(code.vat, cell_decimal(cell(lines.table, line, "vat")), "vat"); !added)
        return std::unexpected(std::move(added.error()));
    }
    for (const Row& payment : find_rows_by_index(read, payments, "order", order_key)) {
      // Payments of sales and refunds meet in the same group: amounts of 5000 and -2000 leave a
      // gross of 3000 with a count of 2.
      Totals& method = by_method[referenced_row(cell(payments.table, payment, "method"))];
      ++method.count;
      if (auto added = add_or_too_large(method.gross, cell_decimal(cell(payments.table, payment, "amount")), "gross");
          !added) {
        return std::unexpected(std::move(added.error()));
      }
    }
  }

  ReportResult result;
  result.columns = {report_column("section", {Kind::Text, {}}, std::nullopt),
                    report_column("item", {Kind::Text, {}}, std::nullopt),
                    report_column("count", {Kind::Integer, {}}, std::nullopt),
                    report_column("net", {Kind::Amount, {}}, "tables.till_order.net"),
                    report_column("vat", {Kind::Amount, {}}, "tables.till_order.vat"),
                    report_column("gross", {Kind::Amount, {}}, "tables.till_order.gross")};
  const std::string orders_word = report_word(call, "tables.till_order");
  // The three order rows appear even when nothing was sold, then with zeros, unlike the rows per
  // VAT code and per method.
  result.rows.push_back(amounts_row(orders_word, report_word(call, "tables.till_order.state.paid"), sales));
  result.rows.push_back(amounts_row(orders_word, report_word(call, "actions.refund"), refunds));
  result.rows.push_back(
      gross_row(orders_word, report_word(call, "tables.till_order.state.cancelled"), cancelled, Value()));

  const std::string vat_word = report_word(call, "tables.till_line.vat_code");
  // The pass summed only net and VAT: 1500 and 315 become a gross of 1815 here, stored through the
  // non-const reference before the row is built.
  for (auto& [code, totals] : by_vat_code) {
    auto gross = or_too_large(checked_add(totals.net, totals.vat), "gross");
    if (!gross) return std::unexpected(std::move(gross.error()));
    totals.gross = *gross;
    result.rows.push_back(amounts_row(vat_word, name_of(read, vat_codes, code, "code"), totals));
  }
  const std::string method_word = report_word(call, "tables.till_payment.method");
  for (const auto& [method, totals] : by_method) {
    result.rows.push_back(
        gross_row(method_word, name_of(read, methods, method, "name"), totals.count, Value::Amount{totals.gross}));
  }
  result.rows.push_back(
      gross_row(report_word(call, "tables.till_order.rounding"), "", std::nullopt, Value::Amount{rounding}));
  result.rows.push_back(gross_row(report_word(call, "tables.till_order.tip"), "", std::nullopt, Value::Amount{tips}));
  // A session cell that holds no Amount shows as empty, so it cannot be mistaken for a cash amount
  // of 0.
  for (std::string_view column : {"opening_cash", "expected_cash", "counted_cash", "difference"}) {
    const Value& held = cell(sessions.table, *session, column);
    result.rows.push_back(gross_row(report_word(call, "tables.till_session." + std::string(column)), "", std::nullopt,
                                    held.is<Value::Amount>() ? held : Value()));
  }
  return result;
}

}  // namespace tarnivel
