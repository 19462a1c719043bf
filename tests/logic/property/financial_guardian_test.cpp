/*
 * Checks how an accountability period is submitted and approved. Submission adds up the client's
 * fund entries into an opening and a closing balance and stores them on the period with the day;
 * approval stores its own day. Most calls go straight to the handlers with a chosen date, which
 * skips the state rules, so a period can be submitted twice here. One call goes through the
 * runner, where the state moves along.
 */
#include "logic/property/financial_guardian.h"

#include <gtest/gtest.h>

#include "logic/property/property_fixture.h"

namespace tarnivel::financial_guardian_test {
namespace {

using namespace property_test;

class FinancialGuardian : public ::testing::Test {
 protected:
  PropertyBooks books;
  std::uint64_t client = books.insert("relation", {{"name", text("Cliënt")}});

  // Date and direction can be left out, which stores null in their cells.
  void movement(std::optional<std::string_view> date, std::string_view sum, std::optional<std::string_view> direction) {
    books.insert("client_fund_entry",
                 {{"client", ref(client)}, {"date", date ? day(*date) : Value()}, {"amount", amount(sum)},
                  {"direction", direction ? books.choice("client_fund_entry", "direction", *direction) : Value()}});
  }
  std::uint64_t period(std::string_view from, std::optional<std::string_view> to) {
    return books.insert("accountability", {{"client", ref(client)}, {"from", day(from)}, {"to", to ? day(*to) : Value()},
                                           {"state", books.choice("accountability", "state", "open")}});
  }
};

// The opening takes what lies before the first day, here 100.00. The closing takes everything up
// to and including the last day: 100.00 + 5.00 - 30.00 - 2.00 + 1.00 = 74.00. The direction
// decides the sign and the amount counts by size; following the stored signs would give 76.00.
TEST_F(FinancialGuardian, SubmissionStoresTheBalancesBeforeAndAtTheEndOfThePeriod) {
  movement("2026-01-02", "100.00", "receipt");
  movement("2026-01-10", "5.00", "receipt");      // on `from`: closing only
  movement("2026-01-20", "30.00", "payout");
  movement("2026-01-31", "-2.00", "payout");      // a payout stored negative
  movement("2026-01-31", "-1.00", "receipt");     // a receipt stored negative
  movement("2026-02-01", "999.00", "receipt");    // after `to`
  movement(std::nullopt, "500.00", "receipt");    // no date: nowhere
  // An entry of another client, dated inside the range of the closing balance, must not count.
  books.insert("client_fund_entry", {{"client", ref(books.client)}, {"date", day("2026-01-05")}, {"amount", amount("7.00")}});
  const std::uint64_t id = period("2026-01-10", "2026-01-31");
  ASSERT_TRUE(books.call_on(submit_accountability, "2026-02-03", id));
  EXPECT_EQ(books.cell_of("accountability", id, "opening"), amount("100.00"));
  EXPECT_EQ(books.cell_of("accountability", id, "closing"), amount("74.00"));
  EXPECT_EQ(books.cell_of("accountability", id, "submitted_on"), day("2026-02-03"));

  // Again after a late movement: both balances afresh, the new day.
  movement("2026-01-03", "10.00", "payout");
  // The payout of 10.00 lies before the period, so it lowers both balances: 90.00 and 64.00.
  ASSERT_TRUE(books.call_on(submit_accountability, "2026-02-04", id));
  EXPECT_EQ(books.cell_of("accountability", id, "opening"), amount("90.00"));
  EXPECT_EQ(books.cell_of("accountability", id, "closing"), amount("64.00"));
  EXPECT_EQ(books.cell_of("accountability", id, "submitted_on"), day("2026-02-04"));

  ASSERT_TRUE(books.call_on(approve_accountability, "2026-02-05", id));
  EXPECT_EQ(books.cell_of("accountability", id, "approved_on"), day("2026-02-05"));
  // The row's tx shows whether it was written: a second approval on the same day succeeds but
  // leaves the row untouched.
  const std::uint64_t tx = books.row("accountability", id)->tx;
  ASSERT_TRUE(books.call_on(approve_accountability, "2026-02-05", id));
  EXPECT_EQ(books.row("accountability", id)->tx, tx);
}

TEST_F(FinancialGuardian, AnIncompletePeriodIsMissingAndNothingIsWritten) {
  const std::uint64_t open_ended = period("2026-01-10", std::nullopt);
  const std::uint64_t clientless = books.insert("accountability", {{"from", day("2026-01-01")}, {"to", day("2026-01-31")}});
  // No end date, no client, a row that does not exist and no row at all get the same answer, so a
  // caller cannot tell them apart by the error.
  for (std::optional<std::uint64_t> row : {std::optional<std::uint64_t>(open_ended), std::optional<std::uint64_t>(clientless),
                                           std::optional<std::uint64_t>(999), std::optional<std::uint64_t>()}) {
    auto refused = books.call_on(submit_accountability, "2026-02-03", row);
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), R"({"code":"missing","params":{},"column":null})");
  }
  EXPECT_TRUE(books.cell_of("accountability", open_ended, "submitted_on").is_null());
  auto none = books.call_on(approve_accountability, "2026-02-03", std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "missing");
  // Through the runner the state moves with the action's definition.
  const std::uint64_t id = period("2026-01-01", "2026-01-31");
  ASSERT_TRUE(books.run("submit_accountability", id));
  EXPECT_EQ(books.choice_of("accountability", id, "state"), "submitted");
  // With no entries booked, the balance is stored as zero, not left null.
  EXPECT_EQ(books.cell_of("accountability", id, "closing"), amount("0.00"));
}

}  // namespace
}  // namespace tarnivel
