/*
 * Builds a client's statement as rows of one table: an opening balance, a row per category with
 * movements in the period, and a closing balance. `accountability_statement` reads its arguments,
 * walks the client's entries once to fill a `Movements` per category, and takes both balances from
 * `sum_client_fund`, the function that also fills a submitted accountability. The selection of
 * entries here has to follow the same rules as that function, or the rows no longer add up.
 */
#include "logic/property/financial_guardian_statement.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/property/financial_guardian.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The sums of one category. Both grow by magnitudes, so neither falls below zero.
struct Movements {
  i128 receipts = 0;
  i128 payouts = 0;
};

// Tells two failures apart: the outer result carries the reader's error for a date that does not
// read, the inner optional is empty when the argument is absent.
std::expected<std::int32_t, ApiError> required_date(const ReportCall& call, std::string_view name) {
  auto date = optional_date_argument(call, name);
  if (!date) return std::unexpected(std::move(date.error()));
  if (!*date) return std::unexpected(build_required_error(name));
  return **date;
}

}  // namespace

std::expected<ReportResult, ApiError> accountability_statement(const ReportCall& call) {
  auto client = read_id_argument(call.arguments, "client");
  if (!client) return std::unexpected(std::move(client.error()));
  if (!*client) return std::unexpected(build_required_error("client"));
  auto from = required_date(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = required_date(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  // `sum_client_fund` takes a missing table for a balance of 0, so without this refusal the
  // statement would show zeros.
  auto entries = call.transaction.table_by_name("client_fund_entry");
  if (!entries) return std::unexpected(make_error(404, "missing"));

  const Table& table = entries->table;
  const std::array<Value, 1> key{Value::Reference{**client}};
  std::vector<std::uint64_t> ids = ids_by_index(call.transaction, *entries, "client", key);
  std::sort(ids.begin(), ids.end());
  // An empty optional sorts before any id, which puts the entries without a category at the top
  // without a sort of the rows.
  std::map<std::optional<std::uint64_t>, Movements> groups;  // none: without category, first
  for (std::uint64_t id : ids) {
    std::optional<Row> entry = call.transaction.get_row(entries->number, id);
    if (!entry) continue;
    const auto* date = cell(table, *entry, "date").get_if<Value::Date>();
    // Both ends count. The opening balance stops the day before `from` and the closing one
    // includes `to`, so an entry within the period is neither missed nor counted twice.
    if (date == nullptr || date->day < *from || date->day > *to) continue;
    // Every sum is checked: 400 "invalid" "too large" on the column that shows it.
    const bool payout = is_choice(table, entry->values, "direction", "payout");
    // The direction is settled first, because an amount out of range must be reported on the
    // column it would have been shown in.
    auto amount = or_too_large(checked_magnitude(cell_decimal(cell(table, *entry, "amount"))),
                               payout ? "payouts" : "receipts");
    if (!amount) return std::unexpected(std::move(amount.error()));
    // Looking the category up creates it with zero sums, so a category whose entries are all 0.00
    // still gets a row.
    Movements& group = groups[reference_id(cell(table, *entry, "category"))];
    // The sum is raised in place in the group; `added` is looked at only for its error. A payout
    // of zero takes the receipts branch, where it changes nothing.
    auto added = payout && *amount != 0 ? add_or_too_large(group.payouts, *amount, "payouts")
                                        : add_or_too_large(group.receipts, *amount, "receipts");
    if (!added) return std::unexpected(std::move(added.error()));
  }
  // With an opening of 100.00, receipts of 50.00 and payouts of 30.00, the closing balance below
  // comes to 120.00. It is summed from the entries again, not from the groups.
  auto opening = or_too_large(sum_client_fund(call.transaction, **client, *from - 1), "balance");
  if (!opening) return std::unexpected(std::move(opening.error()));
  auto closing = or_too_large(sum_client_fund(call.transaction, **client, *to), "balance");
  if (!closing) return std::unexpected(std::move(closing.error()));

  ReportResult result;
  // The cells of the rows below are matched to these columns by position, so a column added or
  // moved here needs the same change in the three kinds of row.
  result.columns = {report_column("line", {Kind::Text, {}}, std::nullopt),
                    report_column("category", ColumnType::reference("fund_category"),
                                  "tables.client_fund_entry.category"),
                    report_column("receipts", {Kind::Amount, {}}, std::nullopt),
                    report_column("payouts", {Kind::Amount, {}}, std::nullopt),
                    report_column("balance", {Kind::Amount, {}}, std::nullopt)};
  result.rows.push_back({Value::Text{"opening"}, Value(), Value(), Value(), Value::Amount{*opening}});
  for (const auto& [category, group] : groups) {
    result.rows.push_back({Value::Text{"category"}, reference_or_null(category),
                           Value::Amount{group.receipts}, Value::Amount{group.payouts}, Value()});
  }
  result.rows.push_back({Value::Text{"closing"}, Value(), Value(), Value(), Value::Amount{*closing}});
  return result;
}

}  // namespace tarnivel
