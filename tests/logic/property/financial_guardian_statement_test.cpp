/*
 * Checks the accountability statement, a report that puts one row of receipts and payouts per fund
 * category between an opening and a closing balance. The fixture books entries for one client and
 * returns the report either as row texts or, when it is refused, as a single text holding the
 * error, so both outcomes compare as a list of strings. The tests go through the sums and
 * balances, amounts at the edge of the range, and the order in which arguments are checked. The
 * range test also submits the same month as an accountability, because both calculations have to
 * refuse what they cannot hold.
 */
#include "logic/property/financial_guardian_statement.h"

#include <gtest/gtest.h>

#include <limits>

#include "logic/property/financial_guardian.h"
#include "logic/property/property_fixture.h"

namespace tarnivel::financial_guardian_statement_test {
namespace {

using namespace property_test;

class FinancialGuardianStatement : public ::testing::Test {
 protected:
  PropertyBooks books;
  std::uint64_t client = books.insert("relation", {{"name", text("Cliënt")}});
  std::uint64_t rent = books.insert("fund_category", {{"name", text("Huur")}});
  std::uint64_t benefit = books.insert("fund_category", {{"name", text("Uitkering")}});

  // Books for whichever client the member holds at that moment. Without a category the cell is
  // stored as null, which the statement groups in a row of its own.
  void movement(std::string_view date, std::string_view sum, std::string_view direction, Value category = Value()) {
    books.insert("client_fund_entry", {{"client", ref(client)}, {"date", day(date)}, {"amount", amount(sum)},
                                       {"direction", books.choice("client_fund_entry", "direction", direction)},
                                       {"category", std::move(category)}});
  }
  std::vector<std::string> statement(std::string_view from, std::string_view to) {
    auto answer = books.report_on(accountability_statement, "2026-06-01",
                                  R"({"client": )" + std::to_string(client) + R"(, "from": ")" + std::string(from) +
                                      R"(", "to": ")" + std::string(to) + R"("})");
    // A refusal becomes a one-element list, so a test expecting rows fails with the error text in
    // view.
    if (!answer) return {body(answer.error())};
    return row_texts(*answer);
  }
};

// Opening 1000.00; February brings in 50.00 + 3.00 and pays out 20.00 + 15.00 + 4.00, so it closes
// at 1014.00. The payout stored as -15.00 counts by its size and shows as 15.00. The row without a
// category comes first, then rent before benefit.
TEST_F(FinancialGuardianStatement, ReceiptsAndPayoutsPerCategoryBetweenTheBalances) {
  movement("2026-01-05", "1000.00", "receipt", ref(benefit));  // before: opening only
  movement("2026-02-01", "50.00", "receipt", ref(rent));
  movement("2026-02-10", "20.00", "payout", ref(rent));
  movement("2026-02-11", "-15.00", "payout", ref(benefit));
  movement("2026-02-12", "3.00", "receipt");
  movement("2026-02-28", "4.00", "payout");
  movement("2026-03-01", "700.00", "receipt", ref(benefit));  // after `to`
  const std::string r = ref_text(rent), b = ref_text(benefit);
  EXPECT_EQ(statement("2026-02-01", "2026-02-28"),
            (std::vector<std::string>{"opening | - | - | - | 1000.00", "category | - | 3.00 | 4.00 | -",
                                      "category | " + r + " | 50.00 | 20.00 | -",
                                      "category | " + b + " | 0.00 | 15.00 | -", "closing | - | - | - | 1014.00"}));
  // A month without entries gets no category rows, and both balances stand at 1014.00 + 700.00 =
  // 1714.00.
  EXPECT_EQ(statement("2026-04-01", "2026-04-30"),
            (std::vector<std::string>{"opening | - | - | - | 1714.00", "closing | - | - | - | 1714.00"}));
  // A period that ends before it begins is answered, not refused. The opening takes everything
  // before 11 February (1000.00 + 50.00 - 20.00 = 1030.00), the closing everything up to 1
  // February (1050.00).
  EXPECT_EQ(statement("2026-02-11", "2026-02-01"),
            (std::vector<std::string>{"opening | - | - | - | 1030.00", "closing | - | - | - | 1050.00"}));
}

// Stored fund entries may reach the end of the range: a sum or balance that cannot be
// held is refused as too large on the column that would show it, by the statement over
// February and by the submission of February alike.
TEST_F(FinancialGuardianStatement, SumsBeyondTheRangeAreTooLarge) {
  const i128 half = logic_test::kOverHalfTheRange;
  struct Entry {
    const char* date;
    i128 amount;
    const char* direction;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* statement;
    const char* submission;
  };
  // Amounts count by size: in the opening case -half and half add up instead of cancelling out,
  // and the least amount has no positive counterpart in the range. The third payout of 1 is there
  // because the range reaches one further below zero than above it, so two halves of payouts might
  // still just fit as a negative balance.
  const Case cases[] = {
      {"the receipts", {{"2026-02-10", half, "receipt"}, {"2026-02-11", half, "receipt"}}, "receipts", "closing"},
      {"the payouts",
       {{"2026-02-10", half, "payout"}, {"2026-02-11", half, "payout"}, {"2026-02-12", 1, "payout"}},
       "payouts",
       "closing"},
      {"the size of the least amount", {{"2026-02-10", std::numeric_limits<i128>::min(), "receipt"}}, "receipts",
       "closing"},
      {"the opening", {{"2026-01-10", -half, "receipt"}, {"2026-01-11", half, "receipt"}}, "balance", "opening"},
      {"the closing", {{"2026-01-10", half, "receipt"}, {"2026-02-10", half, "receipt"}}, "balance", "closing"},
  };
  for (const Case& c : cases) {
    // The books are kept across the cases, so each gets a new client; otherwise the entries of
    // earlier cases would count in its balances. The statement helper reads this same member.
    client = books.insert("relation", {{"name", text(c.what)}});
    for (const Entry& e : c.entries)
      books.insert("client_fund_entry", {{"client", ref(client)}, {"date", day(e.date)}, {"amount", Value::Amount{e.amount}},
                                         {"direction", books.choice("client_fund_entry", "direction", e.direction)}});
    EXPECT_EQ(statement("2026-02-01", "2026-02-28"), (std::vector<std::string>{logic_test::too_large_text(c.statement)}))
        << c.what;
    const std::uint64_t period =
        books.insert("accountability", {{"client", ref(client)}, {"from", day("2026-02-01")}, {"to", day("2026-02-28")},
                                        {"state", books.choice("accountability", "state", "open")}});
    auto submitted = books.call_on(submit_accountability, "2026-03-02", period);
    ASSERT_FALSE(submitted) << c.what;
    EXPECT_EQ(body(submitted.error()), logic_test::too_large_text(c.submission)) << c.what;
    // The refused submission leaves no day behind on the period.
    EXPECT_TRUE(books.cell_of("accountability", period, "submitted_on").is_null()) << c.what;
  }
}

// The client is looked at first, then from, then to, and the first problem ends the check: the
// second case also lacks its end date, yet only the client is reported.
TEST_F(FinancialGuardianStatement, ArgumentsAreRequiredInOrder) {
  struct Case {
    std::string params;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"from": "2026-01-01", "to": "2026-01-31"})", R"({"code":"required","params":{},"column":"client"})"},
      {R"({"client": "x", "from": "2026-01-01"})", invalid_body("client", "an id")},
      {R"({"client": 1, "to": "2026-01-31"})", R"({"code":"required","params":{},"column":"from"})"},
      {R"({"client": 1, "from": "2026-01-01"})", R"({"code":"required","params":{},"column":"to"})"},
  };
  for (const Case& c : cases) {
    auto refused = books.report_on(accountability_statement, "2026-06-01", c.params);
    ASSERT_FALSE(refused) << c.params;
    EXPECT_EQ(body(refused.error()), c.answer) << c.params;
  }
  auto bad = books.report_on(accountability_statement, "2026-06-01", R"({"client": 1, "from": "jan", "to": "2026-01-31"})");
  ASSERT_FALSE(bad);
  // A date that cannot be read is reported on its own column, with a valid client before it and a
  // valid end date after it.
  EXPECT_EQ(bad.error().column(), "from");
}

}  // namespace
}  // namespace tarnivel
