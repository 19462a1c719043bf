/*
 * Turns booked ledger lines into a balance sheet whose two sides are trees of accounts. Lines up
 * to the wanted period are added into one balance per account, the chart becomes a
 * parent-to-children tree, and each root is then summed and listed depth first. Summing fills a
 * memo that the listing reads, so subtree_total must run on a root before push_account_rows does.
 * Amounts keep their booked sign through all the sums, and credit amounts are turned round only
 * when rows and closing totals are made. Arithmetic is checked throughout, and the first sum out
 * of range ends the report.
 */
#include "logic/reports/balance_sheet.h"

#include <boost/json.hpp>

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {

AccountTree build_account_tree(const StatementAccounts& accounts) {
  AccountTree tree;
  for (const auto& [id, account] : accounts) {
    std::optional<std::uint64_t> parent;
    // A parent id that is not in the chart counts as no parent, so the account becomes a root
    // instead of hanging under a key that no walk from the roots would reach.
    if (account.parent && accounts.contains(*account.parent)) parent = account.parent;
    tree[parent].push_back(id);
  }
  // The lists were filled in ascending id, the order of the accounts map. The stable sort keeps
  // that order among equal codes, so the rows come out the same on every run.
  for (auto& [parent, children] : tree)
    std::stable_sort(children.begin(), children.end(), [&](std::uint64_t a, std::uint64_t b) {
      return accounts.at(a).code < accounts.at(b).code;
    });
  return tree;
}

std::expected<i128, ApiError> add_statement_amounts(i128 a, i128 b) {
  return or_too_large(checked_add(a, b), "amount");
}

std::expected<SubtreeTotal, ApiError> subtree_total(std::uint64_t account, const StatementAccounts& accounts,
                                                    const AccountTree& tree, const AccountBalances& balances,
                                                    bool wanted_result, SubtreeMemo& memo) {
  // A hit also means that everything below the account was summed already, since an account is
  // recorded only after its children.
  if (auto found = memo.find(account); found != memo.end()) return found->second;
  // Depth first with a stack of its own: an account is summed once all its children are.
  struct Pending {
    std::uint64_t account;
    const std::vector<std::uint64_t>* children = nullptr;  // of a group; none for a leaf
    std::size_t next = 0;                                  // the next child to take in
    SubtreeTotal sum;
  };
  auto pending_of = [&](std::uint64_t id) {
    Pending pending{id, nullptr, 0, {}};
    const StatementAccount& statement = accounts.at(id);
    // A group starts at 0 and its own entry in the balances is not looked up, so lines booked
    // directly on a group add nothing here. A leaf never gets a child list, even when other
    // accounts name it as their parent.
    if (statement.group) {
      if (auto children = tree.find(id); children != tree.end()) pending.children = &children->second;
    } else if (statement.result == wanted_result) {
      // An account without lines has no entry in the balances and stays at 0, unshown.
      if (auto balance = balances.find(id); balance != balances.end()) pending.sum.total = balance->second;
      pending.sum.shown = pending.sum.total != 0;
    }
    return pending;
  };
  std::vector<Pending> stack{pending_of(account)};
  while (true) {
    // This reference points into the vector, so the push_back below invalidates it. That branch
    // therefore continues at once, and the next round takes the reference anew.
    Pending& top = stack.back();
    if (top.children != nullptr && top.next < top.children->size()) {
      const std::uint64_t child = (*top.children)[top.next++];
      // The first visit to a child only pushes it; its sum is taken in on a second visit. With
      // children A (500) and B (-200), next goes to 1 and A is pushed; once A is recorded, next is
      // set back to 0, A is found in the memo and 500 is added. B follows the same way, leaving
      // 300.
      if (memo.find(child) == memo.end()) {
        stack.push_back(pending_of(child));
        continue;
      }
      const SubtreeTotal& summed = memo.at(child);
      auto total = add_statement_amounts(top.sum.total, summed.total);
      if (!total) return std::unexpected(std::move(total.error()));
      top.sum.total = *total;
      // Kept apart from the total: children of 500 and -500 give a group total of 0, yet the group
      // must still be shown, or its two visible children would lose their heading.
      top.sum.shown = top.sum.shown || summed.shown;
      continue;
    }
    // Summed: recorded, then taken in by its parent through the memo.
    memo[top.account] = top.sum;
    // The last element is the account asked for, so there is no parent to return to.
    if (stack.size() == 1) return top.sum;
    stack.pop_back();
    // Steps the parent back to the child just summed, which it now finds in the memo. Without this
    // step the child's amount would be left out.
    --stack.back().next;
  }
}

// Works only from what subtree_total has recorded: an account absent from the memo is skipped like
// an unshown one, without an error. On a failure the rows appended so far stay in the caller's
// vector.
std::expected<void, ApiError> push_account_rows(std::uint64_t account, std::uint8_t level,
                                                const StatementSection& section, std::vector<StatementRow>& rows) {
  // Depth first with a stack of its own; children go on it last first, so that they come
  // out in code order, each followed by its own descendants.
  std::vector<std::pair<std::uint64_t, std::uint8_t>> stack{{account, level}};
  while (!stack.empty()) {
    // Copied, not referenced, because the element is popped on the next line.
    const auto [id, depth] = stack.back();
    stack.pop_back();
    auto found = section.memo.find(id);
    // Skipping here drops the whole subtree, which loses no row: a group is shown as soon as one
    // of its children is.
    if (found == section.memo.end() || !found->second.shown) continue;
    // The product can fail even for a multiplier of -1, since the lowest 128-bit value has no
    // positive counterpart.
    const std::optional<i128> shown = checked_mul(found->second.total, section.multiplier);
    if (!shown) return std::unexpected(set_error_column(make_invalid_error("too large"), "amount"));
    const StatementAccount& statement = section.accounts.at(id);
    StatementRow row;
    row.cells = {Value::Text{statement.code}, Value::Text{statement.name}, Value::Amount{*shown}};
    if (statement.group) row.line = "group";
    row.section = std::string(section.name);
    row.ref = std::pair<std::string, std::uint64_t>{"ledger_account", id};
    row.level = depth;
    rows.push_back(std::move(row));
    auto children = section.tree.find(id);
    if (children == section.tree.end()) continue;
    // Deeper than a mark can say: the rows keep the deepest level it can.
    const std::uint8_t next = depth == 255 ? depth : static_cast<std::uint8_t>(depth + 1);
    for (auto child = children->second.rbegin(); child != children->second.rend(); ++child)
      stack.emplace_back(*child, next);
  }
  return {};
}

StatementRow statement_total_row(const ReportCall& call, std::string_view report, std::string_view word,
                                 std::optional<i128> amount, std::optional<std::string_view> line,
                                 std::optional<std::string_view> section) {
  StatementRow row;
  // A heading passes no amount and gets a Null cell, whereas a total of 0 is passed as an amount
  // and shows as 0.
  row.cells = {Value{}, report_word_cell(call, report, word), amount ? Value(Value::Amount{*amount}) : Value()};
  if (line) row.line = std::string(*line);
  if (section) row.section = std::string(*section);
  return row;
}

ReportResult statement_answer(std::vector<StatementRow> rows) {
  ReportResult result;
  result.columns.push_back(report_column("code", ColumnType{ColumnType::Kind::Text, {}}, "tables.ledger_account.code"));
  result.columns.push_back(report_column("name", ColumnType{ColumnType::Kind::Text, {}}, "tables.ledger_account.name"));
  result.columns.push_back(
      report_column("amount", ColumnType{ColumnType::Kind::Amount, {}}, "tables.ledger_line.amount"));
  // Each round adds one row and one mark, so the mark at a position always belongs to the row at
  // that position.
  for (StatementRow& row : rows) {
    result.rows.emplace_back(std::make_move_iterator(row.cells.begin()), std::make_move_iterator(row.cells.end()));
    ReportMark mark;
    mark.line = std::move(row.line);
    mark.section = std::move(row.section);
    mark.target = std::move(row.ref);
    mark.level = row.level;
    result.marks.push_back(std::move(mark));
  }
  return result;
}

std::expected<ReportResult, ApiError> balance_sheet(const ReportCall& call) {
  auto accounts = read_ledger_accounts(call.transaction);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  auto limit = optional_period_argument(call, "to");
  if (!limit) return std::unexpected(std::move(limit.error()));
  auto lines = read_booked_lines(call.transaction);
  if (!lines) return std::unexpected(std::move(lines.error()));

  // The limit has two layers: the outer one was checked for an error above, the inner one is empty
  // when no period was given, and then every line is within.
  auto within = [&](const BookedLine& line) {
    return !*limit || period_order(line.period) <= period_order(**limit);
  };
  AccountBalances balances;
  // Balances are gathered for every account, result accounts included; subtree_total leaves those
  // out later because it is asked for the leaves whose result flag is false.
  for (const BookedLine& line : *lines) {
    if (!within(line)) continue;
    auto balance = add_statement_amounts(balances[line.account], line.amount);
    if (!balance) return std::unexpected(std::move(balance.error()));
    balances[line.account] = *balance;
  }

  const AccountTree tree = build_account_tree(*accounts);
  // The tree has no entry for the roots when the chart holds no accounts, and at() would throw on
  // it.
  const std::vector<std::uint64_t> roots = tree.contains(std::nullopt) ? tree.at(std::nullopt)
                                                                         : std::vector<std::uint64_t>{};

  // One side: the roots of the sign, their rows and the sum of their totals as booked.
  auto side = [&](std::string_view name, int sign, SubtreeMemo& memo, std::vector<StatementRow>& rows)
      -> std::expected<i128, ApiError> {
    // The section refers to the memo that is still being filled, so each root's totals are visible
    // to push_account_rows right after subtree_total.
    const StatementSection section{name, sign, *accounts, tree, memo};
    i128 sum = 0;
    for (std::uint64_t root : roots) {
      // The root alone decides the side. A credit account below a debit root stays among the
      // assets and is shown with the root's sign, so a balance of -50 there reads -50.
      if (accounts->at(root).sign != sign) continue;
      auto total = subtree_total(root, *accounts, tree, balances, false, memo);
      if (!total) return std::unexpected(std::move(total.error()));
      auto added = add_statement_amounts(sum, total->total);
      if (!added) return std::unexpected(std::move(added.error()));
      sum = *added;
      if (auto pushed = push_account_rows(root, 0, section, rows); !pushed)
        return std::unexpected(std::move(pushed.error()));
    }
    return sum;
  };
  SubtreeMemo asset_memo;
  std::vector<StatementRow> asset_rows;
  auto assets = side("assets", 1, asset_memo, asset_rows);
  if (!assets) return std::unexpected(std::move(assets.error()));
  SubtreeMemo liability_memo;
  std::vector<StatementRow> liability_rows;
  auto liabilities_booked = side("liabilities", -1, liability_memo, liability_rows);
  if (!liabilities_booked) return std::unexpected(std::move(liabilities_booked.error()));

  std::optional<std::int16_t> current_year;
  if (*limit) {
    current_year = (*limit)->year;
  } else {
    // Without a limit the latest year comes from all booked lines, those on balance accounts
    // included.
    for (const BookedLine& line : *lines)
      if (!current_year || line.period.year > *current_year) current_year = line.period.year;
  }
  i128 this_year = 0;
  i128 earlier = 0;
  for (const BookedLine& line : *lines) {
    auto account = accounts->find(line.account);
    if (account == accounts->end() || !account->second.result || !within(line)) continue;
    // A booked line exists, so the year does too.
    i128& sum = line.period.year >= *current_year ? this_year : earlier;
    auto added = add_statement_amounts(sum, line.amount);
    if (!added) return std::unexpected(std::move(added.error()));
    sum = *added;
  }
  // Credit balances, and a profit, show positive on the liabilities side.
  const std::optional<i128> liabilities = checked_sub(0, *liabilities_booked);
  const std::optional<i128> result_year = checked_sub(0, this_year);
  const std::optional<i128> result_earlier = checked_sub(0, earlier);
  std::optional<i128> total_liabilities;
  // With liabilities booked at -900, revenue of -300 and costs of 200 this year, the parts are 900
  // and 100, and the side closes at 1000.
  if (liabilities && result_year && result_earlier) {
    if (auto with_earlier = checked_add(*liabilities, *result_earlier))
      total_liabilities = checked_add(*with_earlier, *result_year);
  }
  // Catches a failed negation as well as a failed addition, so the three negated amounts all hold
  // a value from here on.
  if (!total_liabilities) return std::unexpected(set_error_column(make_invalid_error("too large"), "amount"));

  constexpr std::string_view kReport = "balance_sheet";
  std::vector<StatementRow> rows;
  rows.push_back(statement_total_row(call, kReport, "assets", std::nullopt, "heading", "assets"));
  std::move(asset_rows.begin(), asset_rows.end(), std::back_inserter(rows));
  rows.push_back(statement_total_row(call, kReport, "total_assets", *assets, "total", "assets"));
  rows.push_back(statement_total_row(call, kReport, "liabilities", std::nullopt, "heading", "liabilities"));
  std::move(liability_rows.begin(), liability_rows.end(), std::back_inserter(rows));
  // The result of the year below has no such condition and appears even when it is 0.
  if (*result_earlier != 0)
    rows.push_back(statement_total_row(call, kReport, "result_earlier", *result_earlier, std::nullopt, "liabilities"));
  rows.push_back(statement_total_row(call, kReport, "result", *result_year, std::nullopt, "liabilities"));
  rows.push_back(
      statement_total_row(call, kReport, "total_liabilities", *total_liabilities, "total", "liabilities"));
  return statement_answer(std::move(rows));
}

}  // namespace tarnivel
