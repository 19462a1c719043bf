/*
 * Checks the balance sheet from two sides. The first tests book entries through the fixture, run
 * the report by name and compare rows, marks and refusals as exact JSON. The AccountTree tests
 * call the building blocks directly on a hand-made chart: build_account_tree orders the children,
 * subtree_total fills a memo with the sums, and push_account_rows turns tree and memo into rows.
 * The memo has to be filled before the rows are pushed.
 */
#include "logic/reports/balance_sheet.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "logic/reports/booked_sums_fixture.h"

namespace tarnivel::balance_sheet_test {
namespace {

using namespace report_test;

// Up to 2026-06 the bank holds 1000 + 500 + 300 - 100 - 50 - 20 = 1630.00. The result of 2026 is
// 300 - 100 - 20 = 180.00, the 20.00 coming from the result account under the assets. Both sides
// then reach 2430.00: 950 + 800 + 500 + 180 on the liabilities side.
TEST(BalanceSheet, TheTreeOfBothSidesWithTheResults) {
  StatementBooks books;
  auto answer = books.report("balance_sheet", R"({"to": "2026-06"})");
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(boost::json::serialize(answer->at("columns")),
            R"([{"key":"code","type":"Text","label":"tables.ledger_account.code"},)"
            R"({"key":"name","type":"Text","label":"tables.ledger_account.name"},)"
            R"({"key":"amount","type":"Amount","label":"tables.ledger_line.amount"}])");
  // The suspense account nets to 0 and is left out; the receivables group nets to 0 but
  // shows its two children; the result account under the assets adds nothing there.
  EXPECT_EQ(boost::json::serialize(answer->at("rows")),
            R"([[null,"reports.balance_sheet.assets",null],)"
            R"(["1","Assets","2430.00"],["10","Fixed assets","800.00"],["1000","Machines","800.00"],)"
            R"(["11","Bank","1630.00"],["13","Receivables","0.00"],["1300","Debtor A","50.00"],)"
            R"(["1310","Debtor B","-50.00"],)"
            R"([null,"reports.balance_sheet.total_assets","2430.00"],)"
            R"([null,"reports.balance_sheet.liabilities",null],)"
            R"(["0","Equity","950.00"],["0500","Capital","1000.00"],["0600","Drawings","-50.00"],)"
            R"(["2600","Creditors","800.00"],)"
            R"([null,"reports.balance_sheet.result_earlier","500.00"],)"
            R"([null,"reports.balance_sheet.result","180.00"],)"
            R"([null,"reports.balance_sheet.total_liabilities","2430.00"]])");
  // There is one mark for each row, in the same order. A level of 0 is left out, as is the line
  // kind of an ordinary row, and rows that stand for no account carry no ref. The ids follow the
  // order in which StatementBooks creates its accounts.
  EXPECT_EQ(boost::json::serialize(answer->at("marks")),
            R"([{"line":"heading","section":"assets"},)"
            R"({"line":"group","section":"assets","ref":{"table":"ledger_account","id":1}},)"
            R"({"line":"group","level":1,"section":"assets","ref":{"table":"ledger_account","id":2}},)"
            R"({"level":2,"section":"assets","ref":{"table":"ledger_account","id":3}},)"
            R"({"level":1,"section":"assets","ref":{"table":"ledger_account","id":4}},)"
            R"({"line":"group","level":1,"section":"assets","ref":{"table":"ledger_account","id":13}},)"
            R"({"level":2,"section":"assets","ref":{"table":"ledger_account","id":14}},)"
            R"({"level":2,"section":"assets","ref":{"table":"ledger_account","id":15}},)"
            R"({"line":"total","section":"assets"},{"line":"heading","section":"liabilities"},)"
            R"({"line":"group","section":"liabilities","ref":{"table":"ledger_account","id":5}},)"
            R"({"level":1,"section":"liabilities","ref":{"table":"ledger_account","id":6}},)"
            R"({"level":1,"section":"liabilities","ref":{"table":"ledger_account","id":7}},)"
            R"({"section":"liabilities","ref":{"table":"ledger_account","id":8}},)"
            R"({"section":"liabilities"},{"section":"liabilities"},{"line":"total","section":"liabilities"}])");

  // Without a limit every line counts, and the current year is the latest one booked.
  EXPECT_EQ(books.rows_of("balance_sheet"),
            R"([[null,"reports.balance_sheet.assets",null],)"
            R"(["1","Assets","3429.00"],["10","Fixed assets","800.00"],["1000","Machines","800.00"],)"
            R"(["11","Bank","2629.00"],["13","Receivables","0.00"],["1300","Debtor A","50.00"],)"
            R"(["1310","Debtor B","-50.00"],)"
            R"([null,"reports.balance_sheet.total_assets","3429.00"],)"
            R"([null,"reports.balance_sheet.liabilities",null],)"
            R"(["0","Equity","950.00"],["0500","Capital","1000.00"],["0600","Drawings","-50.00"],)"
            R"(["2600","Creditors","800.00"],)"
            R"([null,"reports.balance_sheet.result_earlier","500.00"],)"
            R"([null,"reports.balance_sheet.result","1179.00"],)"
            R"([null,"reports.balance_sheet.total_liabilities","3429.00"]])");

  // At the end of 2025 the result of that year is the current one.
  EXPECT_EQ(books.rows_of("balance_sheet", R"({"to": "2025-12"})"),
            R"([[null,"reports.balance_sheet.assets",null],)"
            R"(["1","Assets","1500.00"],["11","Bank","1500.00"],)"
            R"([null,"reports.balance_sheet.total_assets","1500.00"],)"
            R"([null,"reports.balance_sheet.liabilities",null],)"
            R"(["0","Equity","1000.00"],["0500","Capital","1000.00"],)"
            R"([null,"reports.balance_sheet.result","500.00"],)"
            R"([null,"reports.balance_sheet.total_liabilities","1500.00"]])");
}

TEST(BalanceSheet, EmptyBooksAndRefusals) {
  ReportBooks books;
  books.account("1100", "Bank", "balance", "debit");
  // An account without bookings gets no row, and neither does an earlier result of nothing, but
  // the current result and both totals are shown even at 0.00.
  EXPECT_EQ(books.rows_of("balance_sheet"),
            R"([[null,"reports.balance_sheet.assets",null],)"
            R"([null,"reports.balance_sheet.total_assets","0.00"],)"
            R"([null,"reports.balance_sheet.liabilities",null],)"
            R"([null,"reports.balance_sheet.result","0.00"],)"
            R"([null,"reports.balance_sheet.total_liabilities","0.00"]])");
  EXPECT_EQ(books.error_of("balance_sheet", R"({"to": "2026"})"),
            R"({"code":"invalid","params":{"type":"Period","why":"\"2026\" is not a period, YYYY-NN"},"column":"to"})");
  books.hide_column("ledger_line", "amount");
  // Hiding one column the report reads is enough to make the whole report missing, with no column
  // named in the error.
  EXPECT_EQ(books.error_of("balance_sheet"), R"({"code":"missing","params":{},"column":null})");
  books.hide_table("ledger_account");
  // The period is malformed here as well, yet missing is the answer, so what the report needs is
  // checked before its parameters.
  EXPECT_EQ(books.error_of("balance_sheet", R"({"to": "2026"})"), R"({"code":"missing","params":{},"column":null})");
}

// Lines a store may hold from before the ledger bounded them to thirty digits: an
// account's balance, or a group's, beyond the range is refused as too large.
TEST(BalanceSheet, SumsBeyondTheRangeAreTooLarge) {
  const i128 half = logic_test::kOverHalfTheRange;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> bookings;  // date and the debited account's code
  };
  // In the first case each period holds one half and only the sum over both periods overflows. In
  // the second each account fits and it is group 1 that cannot hold the two.
  const Case cases[] = {
      {"one account over two periods", {{"2026-01-10", "1100"}, {"2026-02-10", "1100"}}},
      {"two accounts of one group", {{"2026-01-10", "1100"}, {"2026-01-10", "1200"}}},
  };
  for (const Case& c : cases) {
    // The ledger's guard has to be left out, or it would refuse these bookings before the report
    // could meet them.
    ReportBooks books(report_release_text(), report_modules_unbounded());
    books.group("1", "Assets", "debit");
    // No parent is given: the ledger hook places both accounts under group 1, the longest code
    // that begins theirs.
    const std::uint64_t accounts[] = {books.account("1100", "Bank", "balance", "debit"),
                                      books.account("1200", "Cash", "balance", "debit")};
    const std::uint64_t memorial = books.journal("MEM", "Memorial");
    int other = 0;
    for (const auto& [date, debited] : c.bookings) {
      // Each booking gets a counter account of its own, 0510 and then 0511, so no single account
      // on the credit side has to hold two halves.
      const std::uint64_t counter = books.account("05" + std::to_string(10 + other++), "Other", "balance", "credit");
      // The string_view makes this a comparison of text; two const char* would be compared by
      // address.
      books.booked(memorial, date, {line(accounts[std::string_view(debited) == "1100" ? 0 : 1], half),
                                    line(counter, -half)});
    }
    EXPECT_EQ(books.error_of("balance_sheet", R"({"to": "2026-06"})"), logic_test::too_large_text("amount")) << c.what;
  }
}

TEST(AccountTree, ChildrenByCodeAsTextRootsWithoutAParentInTheChart) {
  StatementAccounts accounts;
  accounts[1] = {std::nullopt, 1, "11", "", true, false};
  accounts[2] = {1, 1, "1000", "", false, false};
  accounts[3] = {1, 1, "10", "", false, false};
  accounts[4] = {1, 1, "A1", "", false, false};
  accounts[5] = {99, 1, "9", "", false, false};  // its parent is not in the chart
  accounts[6] = {1, 1, "10", "", false, false};
  const AccountTree tree = build_account_tree(accounts);
  // As text "11" sorts before "9", so account 1 precedes account 5; as numbers the order would be
  // the reverse. The nullopt key holds the roots.
  EXPECT_EQ(tree.at(std::nullopt), (std::vector<std::uint64_t>{1, 5}));
  // Codes "10", "10", "1000", "A1": a prefix sorts before the longer code, and accounts 3 and 6
  // with equal codes follow their ids.
  EXPECT_EQ(tree.at(1), (std::vector<std::uint64_t>{3, 6, 2, 4}));
}

// A chart is as deep as its users make it. A chain of groups far deeper than the call
// stack could follow level by level is summed and listed like a shallow one: every group
// shows the one leaf's balance, in chain order, the levels stopping at the deepest a mark
// can say.
TEST(AccountTree, AChainOfGroupsDeeperThanTheCallStack) {
  constexpr std::uint64_t kDepth = 300'000;  // the leaf is the last of the chain
  StatementAccounts accounts;
  for (std::uint64_t id = 1; id <= kDepth; ++id) {
    StatementAccount account;
    // Account 1 keeps an empty parent and is the root; each later one hangs under the id before
    // it.
    if (id > 1) account.parent = id - 1;
    account.code = std::to_string(id);
    account.group = id < kDepth;
    accounts.emplace(id, std::move(account));
  }
  const AccountTree tree = build_account_tree(accounts);
  // Only the leaf has a balance, so a total at the root proves the sum travelled up the whole
  // chain.
  const AccountBalances balances = {{kDepth, 1250}};
  SubtreeMemo memo;
  auto total = subtree_total(1, accounts, tree, balances, false, memo);
  ASSERT_TRUE(total);
  EXPECT_EQ(total->total, 1250);
  EXPECT_TRUE(total->shown);
  // The memo ends with an entry for each account, not just for the one asked about, and the
  // section below takes its sums from it.
  EXPECT_EQ(memo.size(), kDepth);

  std::vector<StatementRow> rows;
  // The -1 is the sign put on amounts in this section: the balance of 1250 appears in the cells as
  // -1250.
  const StatementSection section{"assets", -1, accounts, tree, memo};
  ASSERT_TRUE(push_account_rows(1, 0, section, rows));
  ASSERT_EQ(rows.size(), kDepth);
  // The samples lie around the cap: row 254 has level 254, row 255 has level 255, and the last
  // row, 299,999 steps down, still says 255.
  for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{254}, std::uint64_t{255}, kDepth - 1}) {
    EXPECT_EQ(rows[at].ref->second, at + 1) << at;
    EXPECT_EQ(rows[at].level, std::min<std::uint64_t>(at, 255)) << at;
    EXPECT_EQ(rows[at].cells[2], Value(Value::Amount{-1250})) << at;
  }
  EXPECT_EQ(rows.front().line, "group");
  // The leaf is no group, so its row has no line kind.
  EXPECT_EQ(rows.back().line, std::nullopt);
}

}  // namespace
}  // namespace tarnivel
