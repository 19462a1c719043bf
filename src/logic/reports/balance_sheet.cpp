#include "logic/reports/balance_sheet.h"

#include <boost/json.hpp>

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"

namespace tarnivel {

AccountTree build_account_tree(const StatementAccounts& accounts) {
  AccountTree tree;
  for (const auto& [id, account] : accounts) {
    std::optional<std::uint64_t> parent;
    if (account.parent && accounts.contains(*account.parent)) parent = account.parent;
    tree[parent].push_back(id);
  }
  for (auto& [parent, children] : tree)
    std::stable_sort(children.begin(), children.end(), [&](std::uint64_t a, std::uint64_t b) {
      return accounts.at(a).code < accounts.at(b).code;
    });
  return tree;
}

SubtreeTotal subtree_total(std::uint64_t account, const StatementAccounts& accounts, const AccountTree& tree,
                           const AccountBalances& balances, bool wanted_result, SubtreeMemo& memo) {
  if (auto found = memo.find(account); found != memo.end()) return found->second;
  const StatementAccount& statement = accounts.at(account);
  SubtreeTotal out;
  if (statement.group) {
    if (auto children = tree.find(account); children != tree.end()) {
      for (std::uint64_t child : children->second) {
        SubtreeTotal sum = subtree_total(child, accounts, tree, balances, wanted_result, memo);
        out.total += sum.total;
        out.shown = out.shown || sum.shown;
      }
    }
  } else if (statement.result == wanted_result) {
    if (auto balance = balances.find(account); balance != balances.end()) out.total = balance->second;
    out.shown = out.total != 0;
  }
  memo[account] = out;
  return out;
}

void push_account_rows(std::uint64_t account, std::uint8_t level, const StatementSection& section,
                       std::vector<StatementRow>& rows) {
  auto found = section.memo.find(account);
  if (found == section.memo.end() || !found->second.shown) return;
  const StatementAccount& statement = section.accounts.at(account);
  StatementRow row;
  row.cells = {Value::Text{statement.code}, Value::Text{statement.name},
               Value::Amount{found->second.total * section.multiplier}};
  if (statement.group) row.line = "group";
  row.section = std::string(section.name);
  row.ref = std::pair<std::string, std::uint64_t>{"ledger_account", account};
  row.level = level;
  rows.push_back(std::move(row));
  auto children = section.tree.find(account);
  if (children == section.tree.end()) return;
  // Deeper than a mark can say: the rows keep the deepest level it can.
  const std::uint8_t next = level == 255 ? level : static_cast<std::uint8_t>(level + 1);
  for (std::uint64_t child : children->second) push_account_rows(child, next, section, rows);
}

StatementRow statement_total_row(const ReportCall& call, std::string_view report, std::string_view word,
                                 std::optional<i128> amount, std::optional<std::string_view> line,
                                 std::optional<std::string_view> section) {
  StatementRow row;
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

  auto within = [&](const BookedLine& line) {
    return !*limit || period_order(line.period) <= period_order(**limit);
  };
  AccountBalances balances;
  for (const BookedLine& line : *lines)
    if (within(line)) balances[line.account] += line.amount;

  const AccountTree tree = build_account_tree(*accounts);
  const std::vector<std::uint64_t> roots = tree.contains(std::nullopt) ? tree.at(std::nullopt)
                                                                         : std::vector<std::uint64_t>{};

  SubtreeMemo asset_memo;
  std::vector<StatementRow> asset_rows;
  i128 assets = 0;
  const StatementSection asset_section{"assets", 1, *accounts, tree, asset_memo};
  for (std::uint64_t root : roots) {
    if (accounts->at(root).sign != 1) continue;
    assets += subtree_total(root, *accounts, tree, balances, false, asset_memo).total;
    push_account_rows(root, 0, asset_section, asset_rows);
  }

  SubtreeMemo liability_memo;
  std::vector<StatementRow> liability_rows;
  i128 liabilities = 0;
  const StatementSection liability_section{"liabilities", -1, *accounts, tree, liability_memo};
  for (std::uint64_t root : roots) {
    if (accounts->at(root).sign != -1) continue;
    liabilities -= subtree_total(root, *accounts, tree, balances, false, liability_memo).total;
    push_account_rows(root, 0, liability_section, liability_rows);
  }

  std::optional<std::int16_t> current_year;
  if (*limit) {
    current_year = (*limit)->year;
  } else {
    for (const BookedLine& line : *lines)
      if (!current_year || line.period.year > *current_year) current_year = line.period.year;
  }
  i128 this_year = 0;
  i128 earlier = 0;
  for (const BookedLine& line : *lines) {
    auto account = accounts->find(line.account);
    if (account == accounts->end() || !account->second.result || !within(line)) continue;
    if (line.period.year >= *current_year)  // a booked line exists, so the year does too
      this_year += line.amount;
    else
      earlier += line.amount;
  }
  const i128 result_year = -this_year;
  const i128 result_earlier = -earlier;

  constexpr std::string_view kReport = "balance_sheet";
  std::vector<StatementRow> rows;
  rows.push_back(statement_total_row(call, kReport, "assets", std::nullopt, "heading", "assets"));
  std::move(asset_rows.begin(), asset_rows.end(), std::back_inserter(rows));
  rows.push_back(statement_total_row(call, kReport, "total_assets", assets, "total", "assets"));
  rows.push_back(statement_total_row(call, kReport, "liabilities", std::nullopt, "heading", "liabilities"));
  std::move(liability_rows.begin(), liability_rows.end(), std::back_inserter(rows));
  if (result_earlier != 0)
    rows.push_back(statement_total_row(call, kReport, "result_earlier", result_earlier, std::nullopt, "liabilities"));
  rows.push_back(statement_total_row(call, kReport, "result", result_year, std::nullopt, "liabilities"));
  rows.push_back(statement_total_row(call, kReport, "total_liabilities", liabilities + result_earlier + result_year,
                                     "total", "liabilities"));
  return statement_answer(std::move(rows));
}

}  // namespace tarnivel
