/*
 * Checks three reports on an owners' association: the transfer statement of an apartment right,
 * the budget against the actual figures, and the reserve fund. The fixture gives each test fresh
 * books with a reserve account and the year 2026, and runs the handlers as of 2026-07-01. The
 * settings do not name that account until a test does so, because the refusal without it is tested
 * too. Tests store rows, run a report and compare its rows as text, with bookings placed on and
 * just outside the dates that count.
 */
#include "logic/property/owners_association_reports.h"

#include <gtest/gtest.h>

#include "logic/property/property_fixture.h"

namespace tarnivel::owners_association_reports_test {
namespace {

using namespace property_test;

class OwnersAssociationReports : public ::testing::Test {
 protected:
  // Must stay the first member: reserve and year are initialised through it, and members are
  // initialised in the order declared.
  PropertyBooks books;
  std::uint64_t reserve = books.account("0700", "balance", "credit");
  std::uint64_t year = books.insert("fiscal_year", {{"year", Value::Integer{2026}}, {"start", day("2026-01-01")},
                                                    {"end", day("2026-12-31")}});

  std::string year_params() { return R"({"fiscal_year": )" + std::to_string(year) + "}"; }
  // The fixed date is what the transfer statement falls back on when its parameters name none, and
  // so decides which rows count.
  std::expected<ReportResult, ApiError> report(ReportHandler handler, std::string params) {
    return books.report_on(handler, "2026-07-01", params, "en");
  }
  // Stores a document in two commits: a draft with its references and date, then gross, open and
  // the wanted state. Failures are recorded with ADD_FAILURE because ASSERT macros cannot be used
  // in a function that returns a value; a failed commit therefore does not stop the test, and the
  // id is returned all the same.
  std::uint64_t invoice(std::uint64_t right, std::string_view date, std::string_view gross, std::string_view open,
                        std::string_view state = "draft", std::string_view type = "invoice") {
    FoundTable documents = books.table("sales_document");
    auto w = books.write();
    // Drafts, whose totals the test sets itself: the report looks at no state but void.
    const std::uint64_t id = add_row(
        w, documents.number,
        make_row(documents.table, {{"type", books.choice("sales_document", "type", type)},
                                   {"state", books.choice("sales_document", "state", "draft")},
                                   {"client", ref(books.client)}, {"date", day(date)},
                                   {"apartment_right", ref(right)}}));
    if (auto done = books.commit_answer(std::move(w)); !done) ADD_FAILURE() << body(done.error());
    if (auto done = books.change("sales_document", id, {{"gross", amount(gross)}, {"open", amount(open)},
                                                        {"state", books.choice("sales_document", "state", state)}});
        !done)
      ADD_FAILURE() << body(done.error());
    return id;
  }
};

TEST_F(OwnersAssociationReports, TransferStatementStatesContributionOpenAmountAndReserveShare) {
  books.settings({{"reserve_account", ref(reserve)}});
  const std::uint64_t right = books.insert("apartment_right", {{"share_numerator", Value::Integer{1}},
                                                               {"share_denominator", Value::Integer{4}}});
  const std::uint64_t other = books.insert("apartment_right", {{"share_numerator", Value::Integer{3}},
                                                               {"share_denominator", Value::Integer{4}}});
  invoice(right, "2025-01-01", "1200.00", "0.00");
  invoice(right, "2026-01-01", "1300.00", "300.00", "void");
  invoice(right, "2026-01-01", "1250.00", "100.00");
  // A later void invoice, on the latest date and with the highest id, asks nothing: the
  // contribution stays the 1,250.00 that stands.
  invoice(right, "2026-02-01", "1400.00", "0.00", "void");
  // One invoice a day after the report date, then a credit note, then an invoice of another right:
  // none of these may reach the statement.
  invoice(right, "2026-07-02", "9999.00", "9999.00");
  invoice(right, "2026-03-01", "77.00", "77.00", "draft", "credit_note");
  invoice(other, "2026-01-01", "3750.00", "3750.00");
  // The balance runs up to and including the report date: 10000.00 + 0.02 = 10000.02. The line of
  // the next day stays out.
  books.line(reserve, "-10000.00", "2025-12-31");
  books.line(reserve, "-0.02", "2026-07-01");
  books.line(reserve, "-50.00", "2026-07-02");

  auto statement = report(transfer_statement, R"({"apartment_right": )" + std::to_string(right) + "}");
  ASSERT_TRUE(statement) << body(statement.error());
  EXPECT_EQ(statement->columns.size(), 2u);
  // `open` is the documents module's to keep; the statement adds up what it holds.
  i128 open = 0;
  // The expected sum reads the stored open amounts back instead of repeating those passed in. Void
  // invoices are not skipped, so whatever open they hold counts; the credit note and the invoice
  // after the report date are left out.
  for (const Row& document : books.rows_referring("sales_document", "apartment_right", right))
    if (books.choice_of("sales_document", document.id, "type") == "invoice" &&
        books.cell_of("sales_document", document.id, "date") != day("2026-07-02"))
      open += cell_decimal(books.cell_of("sales_document", document.id, "open"));
  // The reserve balance is shown with its sign turned, as receipts on the account are negative. A
  // quarter of 10000.02 is 2500.005, which rounds up to 2500.01.
  EXPECT_EQ(row_texts(*statement),
            (std::vector<std::string>{"tables.membership.fee | 1250.00",
                                      "tables.sales_document.open | " + cell_words(Value(Value::Amount{open})),
                                      "Reserve fund account | 10000.02", "Share | 2500.01"}));
  // A date argument moves everything back; a right without invoices shows zeros.
  auto earlier = report(transfer_statement,
                        R"({"date": "2025-12-31", "apartment_right": )" + std::to_string(right) + "}");
  ASSERT_TRUE(earlier);
  EXPECT_EQ(row_texts(*earlier)[0], "tables.membership.fee | 1200.00");
  EXPECT_EQ(row_texts(*earlier)[2], "Reserve fund account | 10000.00");
  // Without a denominator the right counts as 1/1, so its share is the whole balance.
  const std::uint64_t whole = books.insert("apartment_right", {{"share_numerator", Value::Integer{1}}});
  auto bare = report(transfer_statement, R"({"apartment_right": )" + std::to_string(whole) + "}");
  ASSERT_TRUE(bare);
  EXPECT_EQ(row_texts(*bare), (std::vector<std::string>{"tables.membership.fee | 0.00",
                                                         "tables.sales_document.open | 0.00",
                                                         "Reserve fund account | 10000.02", "Share | 10000.02"}));

  struct Refusal {
    std::string params;
    std::string answer;
  };
  const Refusal refusals[] = {
      {"{}", R"({"code":"required","params":{},"column":"apartment_right"})"},
      {R"({"apartment_right": 999})", R"({"code":"missing","params":{},"column":null})"},
  };
  for (const Refusal& r : refusals) {
    auto refused = report(transfer_statement, r.params);
    ASSERT_FALSE(refused) << r.params;
    EXPECT_EQ(body(refused.error()), r.answer);
  }
  // Clearing the setting turns the call that worked above into a refusal: the statement needs the
  // account even for a valid right.
  books.settings({{"reserve_account", Value()}});
  auto unnamed = report(transfer_statement, R"({"apartment_right": )" + std::to_string(right) + "}");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(body(unnamed.error()), invalid_body("reserve_account", "the settings name no reserve account"));
}

TEST_F(OwnersAssociationReports, BudgetAgainstActualByPositionWithinTheYear) {
  // A year without a budget is refused as missing, whereas a budget without lines, below, gives a
  // report with columns and no rows.
  auto no_budget = report(budget_vs_actual, year_params());
  ASSERT_FALSE(no_budget);
  EXPECT_EQ(no_budget.error().code, "missing");

  const std::uint64_t cleaning = books.account("4300", "result");
  const std::uint64_t budget = books.insert("budget", {{"fiscal_year", ref(year)}});
  auto empty = report(budget_vs_actual, year_params());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rows.empty());
  EXPECT_EQ(empty->columns.size(), 5u);

  // The lines are inserted out of position order, one without a position and two sharing position
  // 1, so that the sort and its handling of ties show in the answer.
  books.insert("budget_line", {{"budget", ref(budget)}, {"position", Value::Integer{2}},
                               {"description", text("insurance")}, {"amount", amount("800.00")}});
  books.insert("budget_line", {{"budget", ref(budget)}, {"position", Value::Integer{1}}, {"account", ref(cleaning)},
                               {"description", text("cleaning")}, {"amount", amount("1000.00")}});
  books.insert("budget_line", {{"budget", ref(budget)}, {"description", text("no position")},
                               {"amount", amount("5.00")}});
  books.insert("budget_line", {{"budget", ref(budget)}, {"position", Value::Integer{1}},
                               {"description", text("same position")}, {"amount", amount("1.00")}});
  // Both ends of the year count and the days just outside do not: 400.00 + 700.00 = 1100.00
  // actual.
  books.line(cleaning, "100.00", "2025-12-31");
  books.line(cleaning, "400.00", "2026-01-01");
  books.line(cleaning, "700.00", "2026-12-31");
  books.line(cleaning, "900.00", "2027-01-01");
  auto answer = report(budget_vs_actual, year_params());
  ASSERT_TRUE(answer) << body(answer.error());
  // The line without a position comes first, and equal positions keep the order of insertion.
  // Without an account the actual figure is 0.00 and the difference is minus the budget; cleaning
  // gives 1100.00 - 1000.00 = 100.00.
  EXPECT_EQ(row_texts(*answer), (std::vector<std::string>{
                                    "- | no position | 5.00 | 0.00 | -5.00",
                                    ref_text(cleaning) + " | cleaning | 1000.00 | 1100.00 | 100.00",
                                    "- | same position | 1.00 | 0.00 | -1.00",
                                    "- | insurance | 800.00 | 0.00 | -800.00"}));
}

TEST_F(OwnersAssociationReports, ReserveFundMovementsOfTheYearAndTheMinimum) {
  auto unnamed = report(reserve_fund, year_params());
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(body(unnamed.error()), invalid_body("reserve_account", "the settings name no reserve account"));
  // Both the year and the reserve account are lacking here, and the answer names the year, so the
  // year is checked first.
  auto no_year = report(reserve_fund, "{}");
  ASSERT_FALSE(no_year);
  EXPECT_EQ(body(no_year.error()), R"({"code":"required","params":{},"column":"fiscal_year"})");

  books.settings({{"reserve_account", ref(reserve)}});
  auto quiet = report(reserve_fund, year_params());
  ASSERT_TRUE(quiet);
  EXPECT_EQ(row_texts(*quiet), (std::vector<std::string>{"opening | 0.00", "added | 0.00", "taken | 0.00",
                                                          "closing | 0.00"}));
  // The report turns the sign: -5000.00 before the year opens it at 5000.00, -2500.00 is added,
  // 800.00 is taken, and 5000.00 + 2500.00 - 800.00 = 6700.00 closes it. The 2027 line falls
  // outside and the 0.00 line changes nothing.
  books.line(reserve, "-5000.00", "2025-12-31");
  books.line(reserve, "-2500.00", "2026-01-01");
  books.line(reserve, "800.00", "2026-06-01");
  books.line(reserve, "0.00", "2026-06-02");
  books.line(reserve, "-100.00", "2027-01-01");
  auto moved = report(reserve_fund, year_params());
  ASSERT_TRUE(moved);
  EXPECT_EQ(row_texts(*moved), (std::vector<std::string>{"opening | 5000.00", "added | 2500.00", "taken | -800.00",
                                                          "closing | 6700.00"}));
  struct Case {
    const char* rebuild;
    const char* minimum;
  };
  // The minimum is 5/1000 of the rebuild value, rounded half away from zero: 1.00 gives 0.005,
  // shown as 0.01, and 0.99 gives 0.00495, shown as 0.00. The two extra rows appear once a rebuild
  // value is set.
  for (const Case& c : {Case{"1000000.00", "5000.00"}, Case{"1.00", "0.01"}, Case{"0.99", "0.00"}}) {
    books.settings({{"rebuild_value", amount(c.rebuild)}});
    auto with_minimum = report(reserve_fund, year_params());
    ASSERT_TRUE(with_minimum);
    ASSERT_EQ(with_minimum->rows.size(), 6u);
    EXPECT_EQ(row_texts(*with_minimum)[4], std::string("Rebuild value of the building | ") + c.rebuild);
    EXPECT_EQ(row_texts(*with_minimum)[5], std::string("minimum | ") + c.minimum);
  }
}

}  // namespace
}  // namespace tarnivel
