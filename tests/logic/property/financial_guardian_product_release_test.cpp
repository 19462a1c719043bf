// Financial guardianship on the release the product ships: the staff books a client's
// money in and out, renders account for a month, has it approved, and reads the
// statement of that month per fund category.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/property/shipped_property.h"

namespace tarnivel::financial_guardian_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using namespace shipped_property;

// Each step builds on the one before: submission stores the balances, approval fixes them, and the
// statement is then worked out from the entries, so both ways have to arrive at 1000.00 and
// 1300.00. The ASSERTs stop the test where a later step would need the id of a row that was never
// made.
TEST(FinancialGuardianInTheShippedRelease, AMonthIsAccountedForApprovedAndStated) {
  ShippedAdministration office;
  auto client = office.insert("staff", "relation", {{"kind", "client"}, {"name", "Dekker"}, {"is_person", true}});
  ASSERT_TRUE(client) << answer_text(client);
  // The bookkeeper adds the fund category; every other step here is done as staff.
  auto living = office.insert("bookkeeper", "fund_category", {{"name", "Leefgeld"}, {"direction", "payout"}});
  ASSERT_TRUE(living) << answer_text(living);
  struct Movement {
    const char* date;
    const char* amount;
    const char* direction;
    bool living;
  };
  const Movement movements[] = {{"2025-12-15", "1000.00", "receipt", false},  // before: the opening only
                                {"2026-01-05", "500.00", "receipt", false},
                                {"2026-01-10", "200.00", "payout", true},
                                {"2026-02-01", "75.00", "payout", true}};  // after: left out
  for (const Movement& m : movements) {
    boost::json::object entry{{"client", id_of(client)}, {"date", m.date}, {"amount", m.amount},
                              {"direction", m.direction}};
    // A movement that is not for living gets no category key at all, so the January receipt of
    // 500.00 lands in the statement's row without a category.
    if (m.living) entry["category"] = id_of(living);
    auto booked = office.insert("staff", "client_fund_entry", entry);
    ASSERT_TRUE(booked) << m.date << " " << answer_text(booked);
  }

  auto period = office.insert("staff", "accountability",
                              {{"client", id_of(client)}, {"from", "2026-01-01"}, {"to", "2026-01-31"}});
  ASSERT_TRUE(period) << answer_text(period);
  auto submitted = office.run("staff", "submit_accountability", id_of(period));
  ASSERT_TRUE(submitted) << answer_text(submitted);
  EXPECT_EQ(office.choice_of("accountability", id_of(period), "state"), "submitted");
  EXPECT_EQ(words(office, "accountability", id_of(period), "opening"), "1000.00");
  // 1000.00 + 500.00 - 200.00 = 1300.00; counting the February payout as well would give 1225.00.
  EXPECT_EQ(words(office, "accountability", id_of(period), "closing"), "1300.00");
  EXPECT_EQ(words(office, "accountability", id_of(period), "submitted_on"), today_text(office));
  auto approved = office.run("staff", "approve_accountability", id_of(period));
  ASSERT_TRUE(approved) << answer_text(approved);
  EXPECT_EQ(office.choice_of("accountability", id_of(period), "state"), "approved");
  EXPECT_EQ(words(office, "accountability", id_of(period), "approved_on"), today_text(office));

  // An approved account stays as it was approved: set back by a write it could be
  // submitted again, its balances worked out anew from entries booked since.
  auto late = office.insert("staff", "client_fund_entry",
                            {{"client", id_of(client)}, {"date", "2026-01-20"}, {"amount", "40.00"}, {"direction", "receipt"}});
  // The entry is accepted although its date lies in an approved month. Balances worked out again
  // would now close at 1340.00, which is how the checks below would notice a resubmission.
  ASSERT_TRUE(late) << answer_text(late);
  for (const char* back : {"submitted", "open"}) {
    EXPECT_EQ(answer_text(office.change("staff", "accountability", id_of(period), {{"state", back}})),
              R"({"code":"auto","params":{},"column":"state"})") << back;
    EXPECT_EQ(office.choice_of("accountability", id_of(period), "state"), "approved") << back;
    // The runner refuses by the state it finds, and the answer names that state, so the handler's
    // fresh balances never reach the approved row.
    auto again = office.run("staff", "submit_accountability", id_of(period));
    EXPECT_EQ(answer_text(again), R"({"code":"state","params":{},"column":null,"state":"approved"})") << back;
    EXPECT_EQ(words(office, "accountability", id_of(period), "closing"), "1300.00") << back;
  }
  // The late receipt has to go before the statement is drawn up: with it the receipts would read
  // 540.00 and the closing balance 1340.00.
  ASSERT_TRUE(office.remove("staff", "client_fund_entry", id_of(late)));

  auto statement = office.report("staff", "accountability_statement",
                                 {{"client", id_of(client)}, {"from", "2026-01-01"}, {"to", "2026-01-31"}});
  ASSERT_TRUE(statement) << answer_text(statement);
  const std::vector<std::string> rows = report_rows(statement);
  // Four rows: opening, the entries without a category, the living money, closing. February's
  // payout adds nothing to the third.
  ASSERT_EQ(rows.size(), 4u) << answer_text(statement);
  EXPECT_TRUE(rows[0].ends_with("| 1000.00")) << rows[0];
  // Only the tail of a row is compared, which leaves out the leading cells such as the category.
  // The null is the balance, which category rows do not carry.
  EXPECT_TRUE(rows[1].ends_with("| 500.00 | 0.00 | null")) << rows[1];
  EXPECT_TRUE(rows[2].ends_with("| 0.00 | 200.00 | null")) << rows[2];
  EXPECT_TRUE(rows[3].ends_with("| 1300.00")) << rows[3];
}

}  // namespace
}  // namespace tarnivel::financial_guardian_product_release_test
