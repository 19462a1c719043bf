/*
 * Checks the arithmetic beneath an association's budgets, from sums kept in stored rows to plain
 * functions on amounts. The first test writes budget lines through PropertyBooks and reads back
 * the sums that each commit leaves on the budgets. The others call the rounding, share and summing
 * functions directly, the last of them inside read transactions begun once the rows they need are
 * stored. Each test builds its own books, so ids and balances do not carry over.
 */
#include "logic/property/owners_association_budgets.h"

#include <gtest/gtest.h>

#include "logic/property/property_fixture.h"

namespace tarnivel::owners_association_budgets_test {
namespace {

using namespace property_test;

TEST(OwnersAssociationBudgets, OperatingAndTotalFollowTheLinesOfEveryTouchedBudget) {
  PropertyBooks books;
  const std::uint64_t a = books.insert("budget", {{"reserve_dotation", amount("2500.00")}});
  const std::uint64_t b = books.insert("budget", {});
  EXPECT_EQ(books.cell_of("budget", a, "operating"), amount("0.00"));
  EXPECT_EQ(books.cell_of("budget", a, "total"), amount("2500.00"));
  EXPECT_EQ(books.cell_of("budget", b, "total"), amount("0.00"));

  // The two lines make 1200.00 + 300.50 = 1500.50 operating, and the reserve dotation of 2500.00
  // brings the total to 4000.50.
  const std::uint64_t line = books.insert("budget_line", {{"budget", ref(a)}, {"amount", amount("1200.00")}});
  books.insert("budget_line", {{"budget", ref(a)}, {"amount", amount("300.50")}});
  EXPECT_EQ(books.cell_of("budget", a, "operating"), amount("1500.50"));
  EXPECT_EQ(books.cell_of("budget", a, "total"), amount("4000.50"));

  // Moving a line touches two budgets in one commit: a must lose the 1200.00 that b gains, so both
  // the old and the new reference have to be followed.
  ASSERT_TRUE(books.change("budget_line", line, {{"budget", ref(b)}}));
  EXPECT_EQ(books.cell_of("budget", a, "operating"), amount("300.50"));
  EXPECT_EQ(books.cell_of("budget", b, "operating"), amount("1200.00"));
  EXPECT_EQ(books.cell_of("budget", b, "total"), amount("1200.00"));
  ASSERT_TRUE(books.remove("budget_line", line));
  EXPECT_EQ(books.cell_of("budget", b, "operating"), amount("0.00"));

  // Typed totals are replaced in the same commit; a budget already right is not rewritten.
  ASSERT_TRUE(books.change("budget", a, {{"operating", amount("1.00")}, {"total", amount("2.00")}}));
  EXPECT_EQ(books.cell_of("budget", a, "total"), amount("2800.50"));
  const std::uint64_t tx_a = books.row("budget", a)->tx;
  const std::uint64_t tx_b = books.row("budget", b)->tx;
  // A line of 0.00 touches a but leaves its sums equal, so an unchanged tx shows that the row was
  // not written again.
  books.insert("budget_line", {{"budget", ref(a)}, {"amount", amount("0.00")}});
  EXPECT_EQ(books.row("budget", a)->tx, tx_a);
  EXPECT_EQ(books.row("budget", b)->tx, tx_b);
}

TEST(OwnersAssociationBudgets, SharesRoundEachOnItsOwnHalfACentAwayFromZero) {
  struct Case {
    const char* amount;
    std::int64_t numerator, denominator;
    const char* share;
  };
  // Halves go away from zero: 100.01 / 2 = 50.005 gives 50.01 and -0.025 gives -0.03, while 0.99 *
  // 5 / 1000 = 0.00495 stays below half a cent and gives 0.00. As each share is rounded alone, two
  // halves of 100.01 would add up to 100.02.
  const Case cases[] = {
      {"100.01", 1, 2, "50.01"},     {"-0.05", 1, 2, "-0.03"},    {"100.00", 1, 3, "33.33"},
      {"100.00", 2, 3, "66.67"},     {"10000.02", 1, 4, "2500.01"}, {"1000000.00", 5, 1000, "5000.00"},
      {"0.99", 5, 1000, "0.00"},     {"1.00", 5, 1000, "0.01"},   {"7.00", 0, 1, "0.00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Value(Value::Amount{rounded_share(cell_decimal(amount(c.amount)), c.numerator, c.denominator).value()}),
              amount(c.share))
        << c.amount << " " << c.numerator << "/" << c.denominator;

  PropertyBooks books;
  FoundTable rights = books.table("apartment_right");
  struct Right {
    std::optional<std::int64_t> numerator, denominator;
    std::pair<std::int64_t, std::int64_t> share;
  };
  // A missing numerator counts as 0; a denominator that is missing, zero or negative counts as 1,
  // which keeps a later division defined. A numerator above the denominator is kept, as 3/1 shows.
  const Right shares[] = {{1, 4, {1, 4}},   {1, std::nullopt, {1, 1}}, {std::nullopt, 4, {0, 4}},
                          {3, 0, {3, 1}},   {3, 1, {3, 1}},            {3, -4, {3, 1}}};
  for (const Right& r : shares) {
    const std::uint64_t id = books.insert("apartment_right", {});
    if (r.numerator) {
      ASSERT_TRUE(books.change("apartment_right", id, {{"share_numerator", Value::Integer{*r.numerator}}}));
    }
    if (r.denominator) {
      ASSERT_TRUE(books.change("apartment_right", id, {{"share_denominator", Value::Integer{*r.denominator}}}));
    }
    EXPECT_EQ(right_share(rights.table, *books.row("apartment_right", id)), r.share);
  }
}

TEST(OwnersAssociationBudgets, AccountSumsReserveAccountAndNamedYear) {
  PropertyBooks books;
  const std::uint64_t year = books.insert("fiscal_year", {{"year", Value::Integer{2026}}, {"start", day("2026-01-01")},
                                                          {"end", day("2026-12-31")}});
  const std::uint64_t reserve = books.account("0700", "balance", "credit");
  // Lines on the first and last day of 2026, and one day outside on either side, show that both
  // bounds are inclusive: -200.00 + 50.00 = -150.00, or -15000 cents. Without a start the -100.00
  // of 2025 joins in, giving -25000.
  books.line(reserve, "-100.00", "2025-12-31");
  books.line(reserve, "-200.00", "2026-01-01");
  books.line(reserve, "50.00", "2026-12-31");
  books.line(reserve, "-400.00", "2027-01-01");
  const ReadTransaction read = begin_read(*books.engine, system_context());
  EXPECT_EQ(sum_account_lines(read, reserve, day_number("2026-01-01"), day_number("2026-12-31")), -15000);
  EXPECT_EQ(sum_account_lines(read, reserve, std::nullopt, day_number("2026-12-31")), -25000);
  EXPECT_EQ(sum_account_lines(read, books.revenue, std::nullopt, day_number("2026-12-31")), 0);

  auto none = read_reserve_account(read);
  ASSERT_FALSE(none);
  EXPECT_EQ(body(none.error()), invalid_body("reserve_account", "the settings name no reserve account"));

  const ReadTransaction later = begin_read(*books.engine, system_context());
  // The parameter is the id of the fiscal_year row, not the calendar year; it must be a number, so
  // the string "2026" is refused below.
  auto named = fetch_named_fiscal_year(later, logic_test::parse_object(R"({"fiscal_year": )" + std::to_string(year) + "}"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->start, day_number("2026-01-01"));
  EXPECT_EQ(named->end, day_number("2026-12-31"));
  struct Refusal {
    std::string params;
    std::string answer;
  };
  const Refusal refusals[] = {
      {"{}", R"({"code":"required","params":{},"column":"fiscal_year"})"},
      {R"({"fiscal_year": "2026"})", invalid_body("fiscal_year", "an id")},
      {R"({"fiscal_year": 999})", R"({"code":"missing","params":{},"column":null})"},
  };
  for (const Refusal& r : refusals) {
    auto refused = fetch_named_fiscal_year(later, logic_test::parse_object(r.params));
    ASSERT_FALSE(refused) << r.params;
    EXPECT_EQ(body(refused.error()), r.answer) << r.params;
  }
}

}  // namespace
}  // namespace tarnivel
