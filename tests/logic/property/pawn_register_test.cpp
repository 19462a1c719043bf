/*
 * Runs the pawn_register report over four loans and checks its columns, its order by date, the
 * words shown for choices and the limits of the period. The loans are entered out of date order,
 * and one has no date at all. Rows are read by position, so the list of keys checked first also
 * fixes what the later indexes mean.
 */
#include "logic/property/pawn_register.h"

#include <gtest/gtest.h>

#include "logic/property/pawn_fixture.h"

namespace tarnivel::pawn_register_test {
namespace {

using namespace property_test;

TEST(PawnRegister, ListsTheLoansOfThePeriodByDateWithTheirWords) {
  PawnShop books;
  const std::uint64_t march = books.loan("2026-03-31", "50.00", "0.03");
  const std::uint64_t january = books.loan("2026-01-01", "70.00", "0.02");
  // With no date, customer or state given, this loan must still be listed, and its state reads
  // Running.
  const std::uint64_t undated = books.insert("pawn_loan", {{"principal", amount("5.00")}});
  const std::uint64_t april = books.loan("2026-04-01", "20.00", "0.03");
  ASSERT_TRUE(books.change("pawn_loan", january, {{"id_document", books.choice("pawn_loan", "id_document", "passport")},
                                                  {"id_document_number", text("NX1")}}));
  // The state is set by hand; nothing is redeemed here, only the word in the report matters.
  ASSERT_TRUE(books.change("pawn_loan", march, {{"state", books.choice("pawn_loan", "state", "redeemed")}}));

  auto all = books.report_on(pawn_register, "2026-05-01", "{}", "en");
  ASSERT_TRUE(all) << body(all.error());
  std::vector<std::string> keys;
  for (const ReportColumn& column : all->columns) keys.emplace_back(column.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"number", "date", "customer", "id_document", "id_document_number",
                                            "description", "principal", "interest", "due", "state", "redeemed",
                                            "interest_paid"}));
  ASSERT_EQ(all->rows.size(), 4u);
  EXPECT_EQ(all->rows[0][6], amount("5.00"));  // without a date first
  EXPECT_EQ(all->rows[1][1], day("2026-01-01"));
  EXPECT_EQ(all->rows[1][3], text("Passport"));
  EXPECT_EQ(all->rows[1][4], text("NX1"));
  EXPECT_EQ(all->rows[1][9], text("Running"));
  EXPECT_EQ(all->rows[2][9], text("Redeemed"));
  // This loan was given no document, and the register shows the identity card for it.
  EXPECT_EQ(all->rows[2][3], text("Identity card"));
  EXPECT_EQ(all->rows[0][9], text("Running"));
  EXPECT_EQ(all->rows[3][0], books.cell_of("pawn_loan", april, "number"));

  struct Case {
    const char* params;
    std::vector<std::uint64_t> ids;
  };
  // Both limits are included: 2026-01-01 and 2026-03-31 are themselves loan dates. A null or
  // absent limit leaves that side open. The undated loan appears in every period, even the
  // reversed one that holds no day.
  const Case cases[] = {
      {R"({"from": "2026-01-01", "to": "2026-03-31"})", {undated, january, march}},
      {R"({"from": "2026-04-01"})", {undated, april}},
      {R"({"from": "2026-05-01", "to": "2026-01-01"})", {undated}},
      {R"({"from": null, "to": "2026-01-01"})", {undated, january}},
  };
  for (const Case& c : cases) {
    auto listed = books.report_on(pawn_register, "2026-05-01", c.params, "en");
    ASSERT_TRUE(listed) << c.params;
    std::vector<std::uint64_t> ids;
    for (const auto& row : listed->rows) {
      // Report rows carry no id, so each is traced back to its loan by number, keeping the
      // report's order.
      for (const Row& loan : books.rows("pawn_loan"))
        if (cell(books.table("pawn_loan").table, loan, "number") == row[0]) ids.push_back(loan.id);
    }
    EXPECT_EQ(ids, c.ids) << c.params;
  }
  // A limit that is not a date refuses the report and names the parameter, instead of being taken
  // as an open side.
  auto bad = books.report_on(pawn_register, "2026-05-01", R"({"from": "first of May"})", "en");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().column(), "from");
}

}  // namespace
}  // namespace tarnivel
