#include "logic/reports/trial_balance.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "logic/reports/booked_sums_fixture.h"

namespace tarnivel::trial_balance_test {
namespace {

using namespace report_test;

struct TwoYears : ReportBooks {
  std::uint64_t bank = account("1100", "Bank", "balance", "debit");
  std::uint64_t capital = account("0500", "Capital", "balance", "credit");
  std::uint64_t sales = account("8000", "Sales", "result", "credit");
  std::uint64_t costs = account("4000", "Costs", "result", "debit");
  std::uint64_t memorial = journal("MEM", "Memorial");
  TwoYears() {
    booked(memorial, "2025-06-10", {line(bank, 100000), line(capital, -100000)});
    booked(memorial, "2025-11-01", {line(bank, 50000), line(sales, -50000)});
    booked(memorial, "2026-02-15", {line(bank, -20000), line(costs, 20000)});
    booked(memorial, "2026-04-10", {line(bank, 30000), line(sales, -30000)});
    booked(memorial, "2026-04-20", {line(bank, -3000), line(costs, 3000)});
    provisional(memorial, "2026-04-21", {{bank, 99900}, {sales, -99900}});
  }
};

TEST(TrialBalance, OpeningsMovementsAndBalancesOfASpan) {
  TwoYears books;
  auto answer = books.report("trial_balance", R"({"from": "2026-04", "to": "2026-04"})");
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(boost::json::serialize(answer->at("columns")),
            R"([{"key":"code","type":"Text","label":"tables.ledger_account.code"},)"
            R"({"key":"account","type":"Text","label":"tables.ledger_line.account"},)"
            R"({"key":"opening","type":"Amount","label":"reports.trial_balance.opening"},)"
            R"({"key":"debit","type":"Amount","label":"reports.trial_balance.debit"},)"
            R"({"key":"credit","type":"Amount","label":"reports.trial_balance.credit"},)"
            R"({"key":"side","type":"Text","label":"tables.ledger_account.side"},)"
            R"({"key":"balance","type":"Amount","label":"reports.trial_balance.balance"}])");
  // The capital only carries a balance into the span; the sales of 2025 start the year at
  // 0, the costs of February do not; the provisional entry counts nowhere.
  EXPECT_EQ(boost::json::serialize(answer->at("rows")),
            R"([["0500","Capital","1000.00",null,null,"Credit","1000.00"],)"
            R"(["1100","Bank","1300.00","300.00","30.00","Debit","1570.00"],)"
            R"(["4000","Costs","200.00","30.00",null,"Debit","230.00"],)"
            R"(["8000","Sales",null,null,"300.00","Credit","300.00"],)"
            R"([null,"Total",null,"330.00","330.00",null,null]])");
  EXPECT_EQ(boost::json::serialize(answer->at("marks")),
            R"([{"ref":{"table":"ledger_account","id":2}},{"ref":{"table":"ledger_account","id":1}},)"
            R"({"ref":{"table":"ledger_account","id":4}},{"ref":{"table":"ledger_account","id":3}},)"
            R"({"line":"total"}])");

  // A span after every line lists the accounts with an opening only; a result account
  // of the same year still opens.
  EXPECT_EQ(books.rows_of("trial_balance", R"({"from": "2026-06", "to": "2026-03"})", "nl"),
            R"([["0500","Capital","1000.00",null,null,"Credit","1000.00"],)"
            R"(["1100","Bank","1570.00",null,null,"Debet","1570.00"],)"
            R"(["4000","Costs","230.00",null,null,"Debet","230.00"],)"
            R"(["8000","Sales","300.00",null,null,"Credit","300.00"],)"
            R"([null,"Totaal",null,"0.00","0.00",null,null]])");
}

TEST(TrialBalance, WithoutBoundsEveryLineIsAMovementAndCodesSortAsText) {
  ReportBooks books;
  std::uint64_t cash = books.account("20", "Cash", "balance", "debit");
  std::uint64_t interest = books.account("100", "Interest", "result", "credit");
  std::uint64_t nil = books.account("80", "Nil", "balance", "debit");
  books.account("800", "Unused", "balance", "debit");
  std::uint64_t memorial = books.journal("MEM", "Memorial");
  EXPECT_EQ(books.rows_of("trial_balance"), R"([[null,"Total",null,"0.00","0.00",null,null]])");

  EntryLine zero = line(nil, 0);
  zero.vat_amount = 1;  // a line of amount 0 is still written when it carries VAT
  books.booked(memorial, "2026-01-05", {line(cash, 10000), line(interest, -10000), zero});
  books.booked(memorial, "2027-02-05", {line(cash, -3000), line(interest, 3000)});
  EXPECT_EQ(books.rows_of("trial_balance"),
            R"([["100","Interest",null,"30.00","100.00","Credit","70.00"],)"
            R"(["20","Cash",null,"100.00","30.00","Debit","70.00"],)"
            R"(["80","Nil",null,null,null,"Debit","0.00"],)"
            R"([null,"Total",null,"130.00","130.00",null,null]])");
}

// Lines a store may hold from before the ledger bounded them to thirty digits: a sum the
// report cannot hold is refused as too large on the column that would show it. Each line
// stands in an index entry of its own (account and period), so none has wrapped there.
TEST(TrialBalance, SumsBeyondTheRangeAreTooLarge) {
  const i128 half = logic_test::kOverHalfTheRange;
  struct Case {
    const char* what;
    // Per booking: its date and the amount on the bank; the other side goes to an
    // account of its own each time.
    std::vector<std::pair<const char*, i128>> bank;
    const char* params;
    const char* column;
  };
  const Case cases[] = {
      {"debits of the span", {{"2026-01-10", half}, {"2026-02-10", half}}, R"({"from": "2026-01", "to": "2026-02"})",
       "debit"},
      {"credits of the span", {{"2026-01-10", -half}, {"2026-02-10", -half}}, R"({"from": "2026-01", "to": "2026-02"})",
       "credit"},
      {"the opening", {{"2026-01-10", half}, {"2026-02-10", half}}, R"({"from": "2026-03", "to": "2026-03"})",
       "opening"},
      {"the opening and the span", {{"2026-01-10", half}, {"2026-03-10", half}}, R"({"from": "2026-03", "to": "2026-03"})",
       "balance"},
  };
  for (const Case& c : cases) {
    ReportBooks books(report_release_text(), report_modules_unbounded());
    const std::uint64_t bank = books.account("1100", "Bank", "balance", "debit");
    const std::uint64_t memorial = books.journal("MEM", "Memorial");
    int other = 0;
    for (const auto& [date, amount] : c.bank) {
      const std::uint64_t counter = books.account("05" + std::to_string(10 + other++), "Other", "balance", "credit");
      books.booked(memorial, date, {line(bank, amount), line(counter, -amount)});
    }
    EXPECT_EQ(books.error_of("trial_balance", c.params), logic_test::too_large_text(c.column)) << c.what;
  }
}

TEST(TrialBalance, Refusals) {
  struct Case {
    const char* params;
    const char* error;
  };
  const Case cases[] = {
      {R"({"from": "2026-4", "to": "x"})",
       R"({"code":"invalid","params":{"type":"Period","why":"\"2026-4\" is not a period, YYYY-NN"},"column":"from"})"},
      {R"({"from": null, "to": 5})", R"({"code":"invalid","params":{"type":"Period","why":"a string"},"column":"to"})"},
  };
  ReportBooks books;
  for (const Case& c : cases) EXPECT_EQ(books.error_of("trial_balance", c.params), c.error) << c.params;

  // The arguments are read before the ledger lines, and the chart before the arguments.
  books.hide_column("ledger_line", "amount");
  EXPECT_EQ(books.error_of("trial_balance", cases[0].params), cases[0].error);
  EXPECT_EQ(books.error_of("trial_balance"), R"({"code":"missing","params":{},"column":null})");
  books.hide_table("ledger_account");
  EXPECT_EQ(books.error_of("trial_balance", cases[0].params), R"({"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel
