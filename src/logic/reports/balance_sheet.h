// The report `balance_sheet`: the balances of the booked lines up to the period `to`
// (optional; without it every line), as the tree of the chart of accounts.
//
// The roots of the chart (accounts without a parent in the chart) on the debit side form
// the assets, those on the credit side equity and liabilities, each followed by its
// total; then the result of earlier years (when not 0) and the result of the year (to's
// year, else the latest year booked), which close the liabilities side. A group account
// shows the sum of its shown children; a leaf shows its own balance when it is a balance
// account and not 0. Credit balances show positive on the liabilities side.
//
// The building blocks below are shared with the profit and loss, which sums result
// accounts in sections of its own.
//
// Refusals, in order: 404 "missing" (no ledger_account); the reader's 400 for to; 404
// "missing" (no ledger_line, or it lacks entry, account, amount or period); 400
// "invalid" "too large" on the column "amount" when a sum leaves the range of an amount.
//
// The chart may be as deep as its users make it: the tree is walked with a stack of its
// own, never by recursion, so a deep chain of groups answers like a shallow one.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logic/reports/booked_sums.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> balance_sheet(const ReportCall& call);

// Parent (none for the roots) -> children, each list ordered by code (bytewise; equal
// codes by id). Every account of the chart stands in exactly one list.
using AccountTree = std::map<std::optional<std::uint64_t>, std::vector<std::uint64_t>>;
AccountTree build_account_tree(const StatementAccounts& accounts);

// Account id -> the sum of its booked lines that the report takes.
using AccountBalances = std::map<std::uint64_t, i128>;

struct SubtreeTotal {
  i128 total = 0;
  bool shown = false;
};
using SubtreeMemo = std::map<std::uint64_t, SubtreeTotal>;

// A group sums its children (shown when one of them is); a leaf whose result flag is the
// wanted one totals its balance (shown when not 0); any other leaf totals 0, unshown.
// Recorded in the memo, for the account and every account below it.
std::expected<SubtreeTotal, ApiError> subtree_total(std::uint64_t account, const StatementAccounts& accounts,
                                                    const AccountTree& tree, const AccountBalances& balances,
                                                    bool wanted_result, SubtreeMemo& memo);

// a + b, or 400 "invalid" "too large" on the column "amount" when the sum leaves the range.
std::expected<i128, ApiError> add_statement_amounts(i128 a, i128 b);

struct StatementRow {
  std::array<Value, 3> cells;  // code, name, amount
  std::optional<std::string> line;
  std::optional<std::string> section;
  std::optional<std::pair<std::string, std::uint64_t>> ref;
  std::uint8_t level = 0;
};

struct StatementSection {
  std::string_view name;  // "assets", "revenue", ...
  int multiplier = 1;     // applied to the shown amounts
  const StatementAccounts& accounts;
  const AccountTree& tree;
  const SubtreeMemo& memo;
};

// Appends the account's row and, depth first, those of its descendants; nothing for an
// account that the memo does not hold as shown. Levels past 255 read as 255.
std::expected<void, ApiError> push_account_rows(std::uint64_t account, std::uint8_t level,
                                                const StatementSection& section, std::vector<StatementRow>& rows);

// [Null, the word of "reports." + report + "." + word, the amount or Null].
StatementRow statement_total_row(const ReportCall& call, std::string_view report, std::string_view word,
                                 std::optional<i128> amount, std::optional<std::string_view> line,
                                 std::optional<std::string_view> section);

// Columns code, name, amount; the rows with their marks.
ReportResult statement_answer(std::vector<StatementRow> rows);

}  // namespace tarnivel
