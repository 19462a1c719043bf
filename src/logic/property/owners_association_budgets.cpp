/*
 * Keeps the derived totals of budgets up to date at commit and holds the calculations shared by
 * the apportioning action and the reports. The commit hook first gathers the ids of the budgets
 * concerned, then sums each one afresh from its lines. The other functions only read: they turn a
 * right's cells into a usable fraction, take a rounded part of an amount, add up an account over a
 * span of days, and resolve the reserve account and the fiscal year, with a ready refusal when
 * either cannot be found.
 */
#include "logic/property/owners_association_budgets.h"

#include <array>
#include <set>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/report_words.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// An absent line or one without a budget adds nothing, so the caller can pass both states of a row
// unchecked. The set makes several lines of one budget count once.
void add_budget_of(const Table& lines, const std::optional<Row>& line, std::set<std::uint64_t>& budgets) {
  if (!line) return;
  if (std::optional<std::uint64_t> budget = reference_id(cell(lines, *line, "budget"))) budgets.insert(*budget);
}

}  // namespace

std::expected<void, EngineError> owners_association_derive_on_commit(WriteTransaction& transaction) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto budgets = table_having_columns(tables, "budget", {"operating", "reserve_dotation", "total"});
  auto lines = table_having_columns(tables, "budget_line", {"budget", "amount"});
  if (!budgets || !lines) return {};
  std::set<std::uint64_t> concerned;
  for (const TableRowId& touched : transaction.touched_rows()) {
    // A budget touched directly is recomputed too, since its `reserve_dotation` goes into the
    // total.
    if (touched.table == budgets->number) {
      concerned.insert(touched.id);
    } else if (touched.table == lines->number) {
      // Both states are needed: a line moved from budget 3 to budget 5 changes the sums of both. A
      // new line has only the current state, a deleted one only the committed state.
      add_budget_of(lines->table, transaction.get_row(touched.table, touched.id), concerned);
      add_budget_of(lines->table, transaction.read_row_at_snapshot(touched.table, touched.id), concerned);
    }
  }
  for (std::uint64_t id : concerned) {
    std::optional<Row> budget = transaction.get_row(budgets->number, id);
    // A budget that no longer exists has nothing to keep.
    if (!budget) continue;
    const std::array<Value, 1> key{Value::Reference{id}};
    // Becomes empty when an addition overflows and then stays empty, so the remaining lines are
    // skipped and the check after the loop refuses. A budget without lines gets 0.
    std::optional<i128> operating = 0;
    for (std::uint64_t line_id : ids_by_index(transaction, *lines, "budget", key)) {
      std::optional<Row> line = transaction.get_row(lines->number, line_id);
      if (line && operating) operating = checked_add(*operating, cell_decimal(cell(lines->table, *line, "amount")));
    }
    if (!operating) return std::unexpected(invalid_cell(*budgets, id, "operating", "too large"));
    // Lines of 400 and 250 with a reserve of 100 give an `operating` of 650 and a `total` of 750.
    const std::optional<i128> total =
        checked_add(*operating, cell_decimal(cell(budgets->table, *budget, "reserve_dotation")));
    if (!total) return std::unexpected(invalid_cell(*budgets, id, "total", "too large"));
    std::vector<Value> values = budget->values;
    set_cell(budgets->table, values, "operating", Value::Amount{*operating});
    set_cell(budgets->table, values, "total", Value::Amount{*total});
    write_row_if_changed(transaction, *budgets, id, std::move(values));
  }
  return {};
}

std::pair<std::int64_t, std::int64_t> right_share(const Table& rights, const Row& right) {
  std::int64_t numerator = 0;
  std::int64_t denominator = 1;
  if (const auto* n = cell(rights, right, "share_numerator").get_if<Value::Integer>()) numerator = n->value;
  // A missing, zero or negative denominator counts as 1, which keeps the precondition of
  // rounded_share. The numerator is taken as it is, even when negative.
  if (const auto* d = cell(rights, right, "share_denominator").get_if<Value::Integer>(); d && d->value >= 2)
    denominator = d->value;
  return {numerator, denominator};
}

std::optional<i128> rounded_share(i128 amount, std::int64_t numerator, std::int64_t denominator) {
  // An amount of 1001 at 1/2 is 500.5 and becomes 501; -1001 becomes -501.
  return checked_mul_div(amount, numerator, denominator);
}

std::optional<i128> sum_account_lines(const RowSource& source, std::uint64_t account, std::optional<std::int32_t> from,
                                      std::int32_t to) {
  auto lines = source.table_by_name("ledger_line");
  // Without a ledger the sum is 0. An empty result is kept for overflow, which the reports turn
  // into a refusal.
  if (!lines) return 0;
  const std::array<Value, 1> key{Value::Reference{account}};
  std::optional<i128> sum = 0;
  for (std::uint64_t id : ids_by_index(source, *lines, "card", key)) {
    std::optional<Row> line = source.get_row(lines->number, id);
    if (!line) continue;
    const auto* date = cell(lines->table, *line, "date").get_if<Value::Date>();
    if (date == nullptr || (from && date->day < *from) || date->day > to) continue;
    sum = checked_add(*sum, cell_decimal(cell(lines->table, *line, "amount")));
    // Must return at once, because the next turn would dereference the empty sum.
    if (!sum) return sum;
  }
  return sum;
}

std::expected<std::uint64_t, ApiError> read_reserve_account(const RowSource& source) {
  auto settings = source.table_by_name("settings");
  if (!settings) return std::unexpected(make_error(404, "missing"));
  // The settings are read from the row with id 1. If that row is absent, the refusal is the same
  // as for an empty cell.
  if (std::optional<Row> row = source.get_row(settings->number, 1))
    if (std::optional<std::uint64_t> account = reference_id(cell(settings->table, *row, "reserve_account")))
      return *account;
  return std::unexpected(
      set_error_column(make_invalid_error("the settings name no reserve account"), "reserve_account"));
}

std::expected<FiscalYearDays, ApiError> fetch_named_fiscal_year(const RowSource& source,
                                                                const boost::json::object& arguments) {
  auto years = source.table_by_name("fiscal_year");
  if (!years) return std::unexpected(make_error(404, "missing"));
  auto id = read_id_argument(arguments, "fiscal_year");
  if (!id) return std::unexpected(std::move(id.error()));
  // The outer result holds a malformed argument, the inner optional an absent one; hence the
  // double dereference below.
  if (!*id) return std::unexpected(build_required_error("fiscal_year"));
  std::optional<Row> year = source.get_row(years->number, **id);
  if (!year) return std::unexpected(make_error(404, "missing"));
  const auto* start = cell(years->table, *year, "start").get_if<Value::Date>();
  const auto* end = cell(years->table, *year, "end").get_if<Value::Date>();
  if (start == nullptr || end == nullptr) return std::unexpected(make_error(404, "missing"));
  return FiscalYearDays{start->day, end->day};
}

}  // namespace tarnivel
