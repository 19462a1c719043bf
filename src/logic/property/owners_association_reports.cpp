/*
 * Builds three read-only reports for an owners' association: what a right owes and holds on a day,
 * a year's budget against the ledger, and the movement of the reserve fund over a year. Each one
 * checks its tables and arguments first, then gathers figures from the rows, and fills the result
 * last. Ledger sums keep the sign they were booked with, so the fund, which is credited, is
 * negated before it is shown. Sums and differences are range-checked, and one that does not fit
 * ends the report with a refusal in place of a wrong figure.
 */
#include "logic/property/owners_association_reports.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/property/owners_association_budgets.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The columns of both the transfer statement and the reserve fund report; item_row must give its
// values in this same order.
std::vector<ReportColumn> item_columns() {
  return {report_column("item", {Kind::Text, {}}, std::nullopt),
          report_column("amount", {Kind::Amount, {}}, std::nullopt)};
}

std::vector<Value> item_row(std::string item, i128 amount) {
  return {Value::Text{std::move(item)}, Value::Amount{amount}};
}

}  // namespace

std::expected<ReportResult, ApiError> transfer_statement(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto rights = source.table_by_name("apartment_right");
  if (!rights) return std::unexpected(make_error(404, "missing"));
  auto documents = source.table_by_name("sales_document");
  if (!documents) return std::unexpected(make_error(404, "missing"));
  auto right_id = read_id_argument(call.arguments, "apartment_right");
  if (!right_id) return std::unexpected(std::move(right_id.error()));
  if (!*right_id) return std::unexpected(build_required_error("apartment_right"));
  std::optional<Row> right = source.get_row(rights->number, **right_id);
  if (!right) return std::unexpected(make_error(404, "missing"));
  auto date_argument = read_argument(call.arguments, "date", ColumnType{Kind::Date, {}});
  if (!date_argument) return std::unexpected(std::move(date_argument.error()));
  // Today stands in when no date is given. The date limits both the invoices and the ledger lines
  // that are counted.
  std::int32_t date = call.today;
  if (const auto* given = date_argument->get_if<Value::Date>()) date = given->day;

  i128 contribution = 0;
  std::optional<std::int32_t> latest;
  i128 open = 0;
  const Table& table = documents->table;
  for (const Row& document : source.rows_of_table(documents->number)) {
    // A document without a right yields an empty optional, which never equals an id, so ordinary
    // sales documents drop out here.
    if (reference_id(cell(table, document, "apartment_right")) != right->id) continue;
    if (!is_choice(table, document.values, "type", "invoice")) continue;
    const auto* day = cell(table, document, "date").get_if<Value::Date>();
    if (day == nullptr || day->day > date) continue;
    // Takes the cell as it is stored now: an earlier date narrows which invoices count, but does
    // not bring back what was open on that day.
    if (auto added = add_or_too_large(open, cell_decimal(cell(table, document, "open")), "amount"); !added)
      return std::unexpected(std::move(added.error()));
    // A void invoice asks nothing: the contribution is the latest one that stands.
    if (is_choice(table, document.values, "state", "void")) continue;
    // With `>=`, the invoice read later wins among those of the same day: after 100 and then 120
    // on one date, the contribution is 120. Without any standing invoice it stays 0.
    if (!latest || day->day >= *latest) {
      latest = day->day;
      contribution = cell_decimal(cell(table, document, "gross"));
    }
  }
  auto reserve_account = read_reserve_account(source);
  if (!reserve_account) return std::unexpected(std::move(reserve_account.error()));
  // The reserve fund is credited: it stands at its balance with the sign turned.
  const std::optional<i128> balance = sum_account_lines(source, *reserve_account, std::nullopt, date);
  // An empty balance is passed on, so an overflow in the sum and one in the negation end in the
  // same refusal. A balance of -250000 gives a fund of 250000.
  auto held_fund = or_too_large(balance ? checked_sub(0, *balance) : balance, "amount");
  if (!held_fund) return std::unexpected(std::move(held_fund.error()));
  const i128 fund = *held_fund;
  const auto [numerator, denominator] = right_share(rights->table, *right);

  ReportResult result;
  result.columns = item_columns();
  result.rows.push_back(item_row(report_word(call, "tables.membership.fee"), contribution));
  result.rows.push_back(item_row(report_word(call, "tables.sales_document.open"), open));
  result.rows.push_back(item_row(report_word(call, "tables.settings.reserve_account"), fund));
  // The right's part of the whole fund: 250000 at 3/100 is 7500.
  auto share = or_too_large(rounded_share(fund, numerator, denominator), "amount");
  if (!share) return std::unexpected(std::move(share.error()));
  result.rows.push_back(item_row(report_word(call, "tables.apartment_right.share_numerator"), *share));
  return result;
}

std::expected<ReportResult, ApiError> budget_vs_actual(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto budgets = source.table_by_name("budget");
  if (!budgets) return std::unexpected(make_error(404, "missing"));
  auto lines = source.table_by_name("budget_line");
  if (!lines) return std::unexpected(make_error(404, "missing"));
  // The id is read here as well as in fetch_named_fiscal_year, because that function returns only
  // the days and the search for the budget needs the id.
  auto year_id = read_id_argument(call.arguments, "fiscal_year");
  if (!year_id) return std::unexpected(std::move(year_id.error()));
  if (!*year_id) return std::unexpected(build_required_error("fiscal_year"));
  auto year = fetch_named_fiscal_year(source, call.arguments);
  if (!year) return std::unexpected(std::move(year.error()));

  std::optional<std::uint64_t> budget;
  for (const Row& row : source.rows_of_table(budgets->number)) {
    // The first budget found for the year is reported; a further one for the same year is not
    // looked at.
    if (reference_id(cell(budgets->table, row, "fiscal_year")) == **year_id) {
      budget = row.id;
      break;
    }
  }
  if (!budget) return std::unexpected(make_error(404, "missing"));
  const std::array<Value, 1> key{Value::Reference{*budget}};
  std::vector<Row> rows;
  for (std::uint64_t id : ids_by_index(source, *lines, "budget", key))
    if (std::optional<Row> line = source.get_row(lines->number, id)) rows.push_back(std::move(*line));
  const Table& table = lines->table;
  // Orders by position and then by id, so lines sharing a position have a fixed order. A line
  // without an Integer position counts as 0 and comes before the positive ones.
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    auto position = [&](const Row& row) -> std::int64_t {
      const auto* held = cell(table, row, "position").get_if<Value::Integer>();
      return held ? held->value : 0;
    };
    if (position(a) != position(b)) return position(a) < position(b);
    return a.id < b.id;
  });

  ReportResult result;
  // The order must match the values pushed for each line below.
  result.columns = {report_column("account", ColumnType::reference("ledger_account"), "tables.budget_line.account"),
                    report_column("description", {Kind::Text, {}}, "tables.budget_line.description"),
                    report_column("budget", {Kind::Amount, {}}, "tables.budget_line.amount"),
                    report_column("actual", {Kind::Amount, {}}, std::nullopt),
                    report_column("difference", {Kind::Amount, {}}, std::nullopt)};
  for (const Row& line : rows) {
    const i128 budgeted = cell_decimal(cell(table, line, "amount"));
    // A line without an account keeps an actual of 0, so its difference is the whole budgeted
    // amount with the sign turned.
    i128 actual = 0;
    if (std::optional<std::uint64_t> account = reference_id(cell(table, line, "account"))) {
      // Sums the whole account over the year, both end days included. Two budget lines naming the
      // same account therefore both show its full sum.
      auto booked = or_too_large(sum_account_lines(source, *account, year->start, year->end), "actual");
      if (!booked) return std::unexpected(std::move(booked.error()));
      actual = *booked;
    }
    // Positive when more was booked than budgeted: 480 booked against 500 gives -20.
    auto difference = or_too_large(checked_sub(actual, budgeted), "difference");
    if (!difference) return std::unexpected(std::move(difference.error()));
    result.rows.push_back({cell(table, line, "account"), cell(table, line, "description"), Value::Amount{budgeted},
                           Value::Amount{actual}, Value::Amount{*difference}});
  }
  return result;
}

std::expected<ReportResult, ApiError> reserve_fund(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto year = fetch_named_fiscal_year(source, call.arguments);
  if (!year) return std::unexpected(std::move(year.error()));
  auto reserve_account = read_reserve_account(source);
  if (!reserve_account) return std::unexpected(std::move(reserve_account.error()));
  // Checked here because sum_account_lines would take a missing ledger for a balance of 0.
  auto lines = source.table_by_name("ledger_line");
  if (!lines) return std::unexpected(make_error(404, "missing"));

  // Credits add to the fund, debits take from it.
  i128 credits = 0;
  // Both sums keep the booked sign: `credits` ends at zero or below, `debits` at zero or above.
  i128 debits = 0;
  const std::array<Value, 1> key{Value::Reference{*reserve_account}};
  for (std::uint64_t id : ids_by_index(source, *lines, "card", key)) {
    std::optional<Row> line = source.get_row(lines->number, id);
    if (!line) continue;
    const auto* date = cell(lines->table, *line, "date").get_if<Value::Date>();
    if (date == nullptr || date->day < year->start || date->day > year->end) continue;
    const i128 amount = cell_decimal(cell(lines->table, *line, "amount"));
    // The condition picks which of the two sums is added to: -300 goes into `credits`, 120 into
    // `debits`. A zero amount goes to `debits` and changes nothing.
    if (auto added = add_or_too_large(amount < 0 ? credits : debits, amount, "amount"); !added)
      return std::unexpected(std::move(added.error()));
  }
  // Ends on the day before the year starts. Lines dated on the first day are already in the year's
  // movements and would otherwise count twice.
  const std::optional<i128> balance = sum_account_lines(source, *reserve_account, std::nullopt, year->start - 1);
  auto opening = or_too_large(balance ? checked_sub(0, *balance) : balance, "amount");
  if (!opening) return std::unexpected(std::move(opening.error()));
  // Turned so that additions show as positive and withdrawals as negative. Credits of -300 and
  // debits of 120 are shown as 300 and -120.
  auto additions = or_too_large(checked_sub(0, credits), "amount");
  if (!additions) return std::unexpected(std::move(additions.error()));
  auto taken = or_too_large(checked_sub(0, debits), "amount");
  if (!taken) return std::unexpected(std::move(taken.error()));
  // The closing figure is built from the opening and the movements, so the rows always add up:
  // 1000 + 300 - 120 = 1180. An overflow in the first step is carried through to the refusal
  // below.
  const std::optional<i128> raised = checked_add(*opening, *additions);
  auto closing = or_too_large(raised ? checked_sub(*raised, debits) : raised, "amount");
  if (!closing) return std::unexpected(std::move(closing.error()));

  auto settings = source.table_by_name("settings");
  if (!settings) return std::unexpected(make_error(404, "missing"));
  // Stays 0 when the settings row is absent or the cell gives no amount, and then the last two
  // rows are left out.
  i128 rebuild_value = 0;
  if (std::optional<Row> row = source.get_row(settings->number, 1))
    rebuild_value = cell_decimal(cell(settings->table, *row, "rebuild_value"));

  ReportResult result;
  result.columns = item_columns();
  result.rows.push_back(item_row("opening", *opening));
  result.rows.push_back(item_row("added", *additions));
  result.rows.push_back(item_row("taken", *taken));
  result.rows.push_back(item_row("closing", *closing));
  if (rebuild_value != 0) {
    result.rows.push_back(item_row(report_word(call, "tables.settings.rebuild_value"), rebuild_value));
    // 5/1000 is half a percent of the rebuild value: 1000000 gives a minimum of 5000.
    auto minimum = or_too_large(rounded_share(rebuild_value, 5, 1000), "amount");
    if (!minimum) return std::unexpected(std::move(minimum.error()));
    result.rows.push_back(item_row("minimum", *minimum));
  }
  return result;
}

}  // namespace tarnivel
