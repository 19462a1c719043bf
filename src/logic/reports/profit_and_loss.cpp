/*
 * Builds the profit and loss report from one read of the period's booked lines. The amounts are
 * first summed per account; then the roots of the account tree are gone over three times, each
 * pass taking the roots its predicate picks and giving back a raw total and the rows to show.
 * Totals keep the ledger's sign (credits negative) until they are combined, and the answer is put
 * together only once the result is known to be in range.
 */
#include "logic/reports/profit_and_loss.h"

#include <boost/json.hpp>

#include <algorithm>
#include <functional>
#include <iterator>

#include "engine/db/transactions.h"
#include "logic/reports/balance_sheet.h"
#include "logic/reports/booked_sums.h"
#include "logic/core/report_words.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

struct SectionPass {
  i128 total = 0;  // the sum of the roots' subtree totals, not yet multiplied
  std::vector<StatementRow> rows;
};

// The multiplier goes only into the section handed to push_account_rows; the returned total keeps
// the ledger's sign, so the caller turns revenue itself. The first sum that does not fit ends the
// pass, and the rows gathered so far are dropped.
std::expected<SectionPass, ApiError> pass_over_roots(std::string_view name, int multiplier,
                                                     const std::vector<std::uint64_t>& roots,
                                                     const StatementAccounts& accounts, const AccountTree& tree,
                                                     const AccountBalances& balances,
                                                     const std::function<bool(const StatementAccount&)>& takes) {
  SubtreeMemo memo;
  SectionPass pass;
  const StatementSection section{name, multiplier, accounts, tree, memo};
  for (std::uint64_t root : roots) {
    if (!takes(accounts.at(root))) continue;
    auto total = subtree_total(root, accounts, tree, balances, true, memo);
    if (!total) return std::unexpected(std::move(total.error()));
    auto added = add_statement_amounts(pass.total, total->total);
    if (!added) return std::unexpected(std::move(added.error()));
    pass.total = *added;
    if (auto pushed = push_account_rows(root, 0, section, pass.rows); !pushed)
      return std::unexpected(std::move(pushed.error()));
  }
  return pass;
}

// Goes by the first character of the code: a debit-side root "7000" is cost of sales, "4000" an
// other cost. Emptiness is tested first because front() on an empty string is undefined; a
// debit-side root without a code thus falls under the other costs.
bool is_cost_of_sales(const StatementAccount& account) {
  return account.sign == 1 && !account.code.empty() && account.code.front() == '7';
}

}  // namespace

std::expected<ReportResult, ApiError> profit_loss(const ReportCall& call) {
  auto statement = read_period_statement(call);
  if (!statement) return std::unexpected(std::move(statement.error()));
  const auto& [accounts, from, to, lines] = *statement;

  AccountBalances balances;
  for (const BookedLine& line : lines) {
    // Skipped before balances[...] can create an entry, so an account with lines only outside the
    // span has no balance at all.
    if (!statement->covers(line)) continue;
    auto balance = add_statement_amounts(balances[line.account], line.amount);
    if (!balance) return std::unexpected(std::move(balance.error()));
    balances[line.account] = *balance;
  }

  const AccountTree tree = build_account_tree(accounts);
  // Accounts without a parent stand under the key nullopt. An empty chart has no such key, and
  // at() would throw.
  const std::vector<std::uint64_t> roots = tree.contains(std::nullopt) ? tree.at(std::nullopt)
                                                                         : std::vector<std::uint64_t>{};
  // The root alone decides the section: its whole subtree follows it, whatever the accounts below
  // would answer to the predicate.
  auto revenue = pass_over_roots("revenue", -1, roots, accounts, tree, balances,
                                 [](const StatementAccount& a) { return a.sign == -1; });
  if (!revenue) return std::unexpected(std::move(revenue.error()));
  auto cost_of_sales = pass_over_roots("cost_of_sales", 1, roots, accounts, tree, balances, is_cost_of_sales);
  if (!cost_of_sales) return std::unexpected(std::move(cost_of_sales.error()));
  auto costs = pass_over_roots("costs", 1, roots, accounts, tree, balances, [](const StatementAccount& a) {
    return a.sign == 1 && !is_cost_of_sales(a);
  });
  if (!costs) return std::unexpected(std::move(costs.error()));
  // Revenue, held as credit balances, shows positive; a profit gives a positive result.
  const std::optional<i128> revenue_total = checked_sub(0, revenue->total);
  // With a revenue total of -1000, cost of sales 400 and costs 350: revenue 1000, gross margin
  // 600, result 250. An overflow at any step leaves the later ones empty, so the one test of
  // result covers all three, and revenue_total and gross_margin hold values after it.
  const std::optional<i128> gross_margin =
      revenue_total ? checked_sub(*revenue_total, cost_of_sales->total) : std::nullopt;
  const std::optional<i128> result = gross_margin ? checked_sub(*gross_margin, costs->total) : std::nullopt;
  if (!result) return std::unexpected(set_error_column(make_invalid_error("too large"), "amount"));

  constexpr std::string_view kReport = "profit_loss";
  std::vector<StatementRow> rows;
  rows.push_back(statement_total_row(call, kReport, "revenue", std::nullopt, "heading", "revenue"));
  std::move(revenue->rows.begin(), revenue->rows.end(), std::back_inserter(rows));
  rows.push_back(statement_total_row(call, kReport, "total_revenue", *revenue_total, "total", "revenue"));
  // Only the display depends on these rows; the cost of sales total is part of the result either
  // way.
  if (!cost_of_sales->rows.empty()) {
    std::move(cost_of_sales->rows.begin(), cost_of_sales->rows.end(), std::back_inserter(rows));
    rows.push_back(statement_total_row(call, kReport, "gross_margin", *gross_margin, "total", "cost_of_sales"));
  }
  rows.push_back(statement_total_row(call, kReport, "costs", std::nullopt, "heading", "costs"));
  std::move(costs->rows.begin(), costs->rows.end(), std::back_inserter(rows));
  rows.push_back(statement_total_row(call, kReport, "total_costs", costs->total, "total", "costs"));
  rows.push_back(statement_total_row(call, kReport, "result", *result, "total", std::nullopt));
  return statement_answer(std::move(rows));
}

}  // namespace tarnivel
