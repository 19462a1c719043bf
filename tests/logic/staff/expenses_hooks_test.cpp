/*
 * Checks what a commit itself does to expense reports and their lines: it numbers the reports,
 * fills in rates, amounts and VAT, keeps the totals and refuses changes to the lines of posted
 * reports. No action is run here. The tests write rows through Claims, let the commit finish them
 * and read the stored cells back as text, so a cell has its computed value only after the commit.
 * Refused commits leave the stored rows as they were, which lets a test go on with the same
 * report.
 */
#include "logic/staff/expenses_hooks.h"

#include <gtest/gtest.h>

#include "logic/staff/expenses_fixture.h"

namespace tarnivel::expenses_hooks_test {
namespace {

using namespace expenses_test;

// GoogleTest makes a new object for each test, so each one has its own shop and the report numbers
// start again at 1.
class ExpensesHooks : public ::testing::Test {
 protected:
  Claims books;

  std::string number_of(std::uint64_t report) { return serial(books.cell_of("expense_report", report, "number")); }
  std::string total_of(std::uint64_t report) { return money(books.cell_of("expense_report", report, "total")); }
  // A Price is rescaled first so that money can print it, as 0.23 for the mileage rate. An empty
  // cell gives an empty text, which the VAT cases use to tell "no VAT" from "0.00".
  std::string cell_text_of(std::uint64_t line, std::string_view column) {
    const Value value = books.cell_of("expense", line, column);
    if (value.is<Value::Price>()) return money(rescaled_price(value));
    return money(value);
  }
};

TEST_F(ExpensesHooks, NumbersReportsPerYearOfTheirDate) {
  // The year comes from the report's own date: the last day of 2026 still takes number 2 of that
  // year, and the first day of 2027 starts again at 1.
  const std::uint64_t first = books.claim("2026-01-10");
  const std::uint64_t second = books.claim("2026-12-31");
  const std::uint64_t next_year = books.claim("2027-01-01");
  // A number that is filled in stays as it is. Here it belongs to another series: prefix, 7 and a
  // width of 4 give EIGEN-0007.
  const std::uint64_t kept = books.claim("2026-05-01", {{"number", Value::SerialNumber{"EIGEN-", 7, 4}}});
  EXPECT_EQ(number_of(first), "DCL2026-0001");
  EXPECT_EQ(number_of(second), "DCL2026-0002");
  EXPECT_EQ(number_of(next_year), "DCL2027-0001");
  EXPECT_EQ(number_of(kept), "EIGEN-0007");

  // Reports numbered in one commit follow their ids; a wider series keeps its width.
  books.claim("2028-02-01", {{"number", Value::SerialNumber{"DCL2028-", 41, 5}}});
  FoundTable reports = books.table("expense_report");
  auto w = books.write();
  // Both reports go into one write, so the second can't find the first among the stored rows and
  // the count has to run on within the commit: 41 is stored, then 42 and 43 follow, five digits
  // wide. The first one has the later date, which shows that the ids decide the order and not the
  // dates.
  const std::uint64_t a = add_row(w, reports.number, make_row(reports.table, {{"employee", ref(books.employee)},
                                                                              {"date", day("2028-03-01")}}));
  const std::uint64_t b = add_row(w, reports.number, make_row(reports.table, {{"employee", ref(books.employee)},
                                                                              {"date", day("2028-01-01")}}));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_EQ(number_of(a), "DCL2028-00042");
  EXPECT_EQ(number_of(b), "DCL2028-00043");
}

TEST_F(ExpensesHooks, AllowancesTakeTheirRateAndAmount) {
  const std::uint64_t report = books.claim("2026-03-02");
  // 123.5 km at the category's 0.23: 28.405, rounded away from zero.
  const std::uint64_t by_category = books.line(report, books.mileage, "0", {{"quantity", quantity("123.5")}});
  EXPECT_EQ(cell_text_of(by_category, "rate"), "0.23");
  EXPECT_EQ(cell_text_of(by_category, "amount"), "28.41");

  // A rate on the line goes before the category's 0.23: 10 times 0.19 is 1.90. The entered amount
  // of 0 is overwritten in both lines.
  const std::uint64_t own_rate =
      books.line(report, books.mileage, "0", {{"quantity", quantity("10")}, {"rate", price("0.19")}});
  EXPECT_EQ(cell_text_of(own_rate, "rate"), "0.19");
  EXPECT_EQ(cell_text_of(own_rate, "amount"), "1.90");

  // Without any rate the amount stays as entered, and the VAT is still computed anew.
  const std::uint64_t per_diem = books.insert("expense_category", {{"code", code("DAG")},
                                                                    {"kind", books.choice("expense_category", "kind", "per_diem")},
                                                                    {"account", ref(books.expense)},
                                                                    {"vat_code", ref(books.v9)}});
  // The amount includes the VAT, so at 9 percent it holds 109.00 * 9 / 109 = 9.00. That replaces
  // the entered 1.00, whereas a line of a general category would keep it.
  const std::uint64_t no_rate = books.line(report, per_diem, "109.00", {{"quantity", quantity("2")},
                                                                        {"vat", amount("1.00")}});
  EXPECT_EQ(cell_text_of(no_rate, "amount"), "109.00");
  EXPECT_TRUE(books.cell_of("expense", no_rate, "rate").is_null());
  EXPECT_EQ(cell_text_of(no_rate, "vat"), "9.00");
  // 28.41 + 1.90 + 109.00, so the total adds up the computed amounts and not the entered zeros.
  EXPECT_EQ(total_of(report), "139.31");
}

TEST_F(ExpensesHooks, VatContainedInTheGrossAmount) {
  // This code has no percentage at all. It must lead to a VAT of 0.00, not to an empty cell or a
  // refusal.
  const std::uint64_t no_rate_code = books.insert("vat_code", {{"code", code("OUD")}});
  const std::uint64_t with_category_code =
      books.insert("expense_category", {{"code", code("HOTEL")}, {"account", ref(books.expense)},
                                        {"vat_code", ref(books.v9)}});
  const std::uint64_t report = books.claim("2026-03-02");
  // The VAT is taken out of the gross amount, not added to it: 121.00 * 21 / 121 = 21.00, and
  // 121.00 * 9 / 109 = 9.9908, rounded to 9.99. Without a code in the case the line's cell is left
  // out, so that the category's code can apply if it has one.
  struct Case {
    const char* name;
    std::uint64_t category;
    const char* gross;
    std::optional<std::uint64_t> code;
    const char* vat;  // "" for an empty cell
  } cases[] = {
      {"21 percent", books.general, "121.00", books.v21, "21.00"},
      {"9 percent, rounded", books.general, "121.00", books.v9, "9.99"},
      {"the category's code", with_category_code, "109.00", std::nullopt, "9.00"},
      {"a code without a percentage on the date", books.general, "50.00", no_rate_code, "0.00"},
      {"no code at all", books.general, "50.00", std::nullopt, ""},
      {"a zero rate", books.general, "50.00", books.vvr, "0.00"},
  };
  for (const Case& c : cases) {
    const std::uint64_t line =
        c.code ? books.line(report, c.category, c.gross, {{"vat_code", ref(*c.code)}}) : books.line(report, c.category, c.gross);
    EXPECT_EQ(cell_text_of(line, "vat"), c.vat) << c.name;
  }

  // A general line keeps a VAT that is filled in, whatever changes afterwards.
  const std::uint64_t typed = books.line(report, books.general, "100.00", {{"vat_code", ref(books.v21)},
                                                                           {"vat", amount("12.00")}});
  // Computed anew at 21 percent, the VAT on 200.00 would be 34.71; the typed 12.00 has to survive
  // the change.
  ASSERT_TRUE(books.change("expense", typed, {{"amount", amount("200.00")}}));
  EXPECT_EQ(cell_text_of(typed, "vat"), "12.00");
}

TEST_F(ExpensesHooks, TotalsFollowLinesThatMoveOrGo) {
  const std::uint64_t a = books.claim("2026-03-02");
  const std::uint64_t b = books.claim("2026-03-03");
  const std::uint64_t first = books.line(a, books.general, "10.00");
  const std::uint64_t second = books.line(a, books.general, "5.50");
  EXPECT_EQ(total_of(a), "15.50");

  // One change touches two totals: the report the line leaves goes from 15.50 to 10.00 and the one
  // it joins gets 5.50. A hook that looked only at the line's new report would leave the old total
  // too high.
  ASSERT_TRUE(books.change("expense", second, {{"report", ref(b)}}));
  EXPECT_EQ(total_of(a), "10.00");
  EXPECT_EQ(total_of(b), "5.50");

  ASSERT_TRUE(books.remove("expense", first));
  // Without lines the total is 0.00 and not empty.
  EXPECT_EQ(total_of(a), "0.00");

  // A line without a category keeps its cells and still counts.
  const std::uint64_t loose = books.line(b, books.general, "7.00", {{"category", Value()}, {"vat", amount("1.00")}});
  // There is no category to tell how the line is computed, so its VAT stays at 1.00. The total
  // still follows: 5.50 from the moved line and 8.00 make 13.50.
  ASSERT_TRUE(books.change("expense", loose, {{"amount", amount("8.00")}}));
  EXPECT_EQ(cell_text_of(loose, "vat"), "1.00");
  EXPECT_EQ(total_of(b), "13.50");
}

TEST_F(ExpensesHooks, LinesOfPostedAndPaidReportsAreFrozen) {
  const std::uint64_t report = books.claim("2026-03-02");
  const std::uint64_t line = books.line(report, books.general, "10.00");

  // An approved report's lines may still change.
  books.set_state("expense_report", report, "approved");
  ASSERT_TRUE(books.change("expense", line, {{"description", text("Trein")}}));
  EXPECT_EQ(total_of(report), "10.00");

  // The report's own state may still be changed; the freeze holds for its lines.
  books.set_state("expense_report", report, "posted");
  // Even a new description is refused, though it touches no amount.
  auto edited = books.change("expense", line, {{"description", text("Bus")}});
  ASSERT_FALSE(edited);
  EXPECT_EQ(body(edited.error()), state_body("posted"));
  // Writing the same values back is no change.
  FoundTable lines = books.table("expense");
  auto w = books.write();
  // The row is copied out of the write, then handed back with its own tx and unchanged values. The
  // freeze has to compare old and new values, because a row merely being written is not a reason
  // to refuse.
  const Row stored = *w.get_row(lines.number, line);
  change_row(w, lines.number, line, stored.tx, stored.values);
  EXPECT_TRUE(books.commit_answer(std::move(w)));

  auto removed = books.remove("expense", line);
  ASSERT_FALSE(removed);
  EXPECT_EQ(body(removed.error()), state_body("posted"));
  const std::uint64_t other = books.claim("2026-03-05");
  // Moving a line away would change the posted report's total, so the report it leaves counts as
  // well as the one it goes to.
  auto moved = books.change("expense", line, {{"report", ref(other)}});
  ASSERT_FALSE(moved);

  books.set_state("expense_report", report, "paid");
  auto [added, id] = books.add_line(report, books.general, "1.00");
  ASSERT_FALSE(added);
  // The report is paid by now, but the refusal still names "posted": one answer serves both
  // states.
  EXPECT_EQ(body(added.error()), state_body("posted"));

  // A line of another report moved onto it is refused too.
  const std::uint64_t stray = books.line(other, books.general, "2.00");
  EXPECT_FALSE(books.change("expense", stray, {{"report", ref(report)}}));
}

TEST_F(ExpensesHooks, AReportPostedInTheSameCommitFreezesItsNewLines) {
  FoundTable reports = books.table("expense_report");
  FoundTable lines = books.table("expense");
  auto w = books.write();
  // The report exists only in this write when its line is checked, so its state must be read from
  // the rows being committed. A look at the stored rows alone would find no report and let the
  // line through.
  const std::uint64_t report =
      add_row(w, reports.number, make_row(reports.table, {{"employee", ref(books.employee)}, {"date", day("2026-03-02")},
                                                          {"state", books.choice("expense_report", "state", "posted")}}));
  add_row(w, lines.number, make_row(lines.table, {{"report", ref(report)}, {"date", day("2026-03-02")},
                                                  {"category", ref(books.general)}, {"amount", amount("3.00")}}));
  auto answer = books.commit_answer(std::move(w));
  ASSERT_FALSE(answer);
  EXPECT_EQ(body(answer.error()), state_body("posted"));
}

TEST_F(ExpensesHooks, AMileageAmountOutOfRangeRefusesTheCommit) {
  const std::uint64_t report = books.claim("2026-03-01");
  // Quantity and rate each fit in 128 bits, but their product of 2^200 does not. The commit must
  // refuse it instead of storing a wrapped amount, and it names the amount column although the
  // caller filled in the other two.
  auto [answer, id] = books.add_line(report, books.mileage, "0",
                                     {{"quantity", Value::Quantity{i128(1) << 100}}, {"rate", Value::Price{i128(1) << 100}}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(body(answer.error()), R"({"code":"invalid","params":{"type":"Amount","why":"too large"},"column":"amount"})");
}

}  // namespace
}  // namespace tarnivel
