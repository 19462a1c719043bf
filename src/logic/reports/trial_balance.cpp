#include "logic/reports/trial_balance.h"

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/arguments.h"
#include "logic/reports/booked_sums.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

struct Movements {
  i128 debit = 0;
  i128 credit = 0;
};

Value amount_unless_zero(i128 amount) { return amount != 0 ? Value(Value::Amount{amount}) : Value(); }

}  // namespace

std::expected<ReportResult, ApiError> trial_balance(const ReportCall& call) {
  auto statement = read_period_statement(call);
  if (!statement) return std::unexpected(std::move(statement.error()));
  const auto& [accounts, from, to, lines] = *statement;

  // Every sum is checked: 400 "invalid" "too large" on the column that would show it.
  std::map<std::uint64_t, Movements> movements;
  for (const BookedLine& line : lines) {
    if (!statement->covers(line)) continue;
    Movements& sums = movements[line.account];
    if (line.amount > 0) {
      if (auto added = add_or_too_large(sums.debit, line.amount, "debit"); !added)
        return std::unexpected(std::move(added.error()));
      continue;
    }
    auto credit = or_too_large(checked_sub(0, line.amount), "credit");
    if (!credit) return std::unexpected(std::move(credit.error()));
    if (auto added = add_or_too_large(sums.credit, *credit, "credit"); !added)
      return std::unexpected(std::move(added.error()));
  }

  std::map<std::uint64_t, i128> openings;
  if (from) {
    for (const BookedLine& line : lines) {
      if (period_order(line.period) >= period_order(*from)) continue;
      auto account = accounts.find(line.account);
      if (account != accounts.end() && account->second.result && line.period.year != from->year) continue;
      if (auto added = add_or_too_large(openings[line.account], line.amount, "opening"); !added)
        return std::unexpected(std::move(added.error()));
    }
    std::erase_if(openings, [](const auto& entry) { return entry.second == 0; });
  }

  std::vector<std::uint64_t> shown;
  for (const auto& [id, sums] : movements) shown.push_back(id);
  for (const auto& [id, sum] : openings)
    if (!movements.contains(id)) shown.push_back(id);
  std::sort(shown.begin(), shown.end());
  std::stable_sort(shown.begin(), shown.end(), [&](std::uint64_t a, std::uint64_t b) {
    auto left = accounts.find(a);
    auto right = accounts.find(b);
    const bool left_known = left != accounts.end();
    const bool right_known = right != accounts.end();
    if (left_known != right_known) return !left_known;
    if (!left_known) return false;
    return left->second.code < right->second.code;
  });

  const std::string debit_word = report_word(call, "tables.ledger_account.side.debit");
  const std::string credit_word = report_word(call, "tables.ledger_account.side.credit");

  ReportResult result;
  result.columns.push_back(report_column("code", ColumnType{ColumnType::Kind::Text, {}}, "tables.ledger_account.code"));
  result.columns.push_back(
      report_column("account", ColumnType{ColumnType::Kind::Text, {}}, "tables.ledger_line.account"));
  result.columns.push_back(
      report_column("opening", ColumnType{ColumnType::Kind::Amount, {}}, "reports.trial_balance.opening"));
  result.columns.push_back(
      report_column("debit", ColumnType{ColumnType::Kind::Amount, {}}, "reports.trial_balance.debit"));
  result.columns.push_back(
      report_column("credit", ColumnType{ColumnType::Kind::Amount, {}}, "reports.trial_balance.credit"));
  result.columns.push_back(report_column("side", ColumnType{ColumnType::Kind::Text, {}}, "tables.ledger_account.side"));
  result.columns.push_back(
      report_column("balance", ColumnType{ColumnType::Kind::Amount, {}}, "reports.trial_balance.balance"));

  i128 total_debit = 0;
  i128 total_credit = 0;
  for (std::uint64_t id : shown) {
    Movements sums;
    if (auto found = movements.find(id); found != movements.end()) sums = found->second;
    i128 opening = 0;
    if (auto found = openings.find(id); found != openings.end()) opening = found->second;
    auto account = accounts.find(id);
    const bool known = account != accounts.end();
    const int sign = known ? account->second.sign : 1;
    if (auto added = add_or_too_large(total_debit, sums.debit, "debit"); !added)
      return std::unexpected(std::move(added.error()));
    if (auto added = add_or_too_large(total_credit, sums.credit, "credit"); !added)
      return std::unexpected(std::move(added.error()));
    auto shown_opening = or_too_large(checked_mul(sign, opening), "opening");
    if (!shown_opening) return std::unexpected(std::move(shown_opening.error()));
    std::optional<i128> net = checked_add(opening, sums.debit);
    if (net) net = checked_sub(*net, sums.credit);
    if (net) net = checked_mul(sign, *net);
    auto balance = or_too_large(net, "balance");
    if (!balance) return std::unexpected(std::move(balance.error()));
    result.rows.push_back({Value::Text{known ? account->second.code : std::string()},
                           Value::Text{known ? account->second.name : "#" + std::to_string(id)},
                           amount_unless_zero(*shown_opening), amount_unless_zero(sums.debit),
                           amount_unless_zero(sums.credit), Value::Text{sign > 0 ? debit_word : credit_word},
                           Value::Amount{*balance}});
    ReportMark mark;
    mark.target = std::pair<std::string, std::uint64_t>{"ledger_account", id};
    result.marks.push_back(std::move(mark));
  }
  result.rows.push_back({Value{}, report_word_cell(call, "trial_balance", "total"), Value{},
                         Value::Amount{total_debit}, Value::Amount{total_credit}, Value{}, Value{}});
  result.marks.push_back(line_mark("total"));
  return result;
}

}  // namespace tarnivel
