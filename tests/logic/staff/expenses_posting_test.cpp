/*
 * Checks what posting an approved expense report leaves in the books: a balanced ledger entry,
 * nothing at all when an account is missing, and draft invoice lines for costs charged on to a
 * customer. Each test fills the books with a report and its lines, calls post, and then reads the
 * tables back instead of trusting the action's answer. Ledger lines are compared as an ordered
 * list, so their order counts too: expenses in report order, then VAT, then the negative claim.
 */
#include "logic/staff/expenses_posting.h"

#include <gtest/gtest.h>

#include <functional>

#include "logic/staff/expenses_fixture.h"

namespace tarnivel::expenses_posting_test {
namespace {

using namespace expenses_test;

class ExpensesPosting : public ::testing::Test {
 protected:
  Claims books;

  // Writes the approved state straight into the report, so the submit and approve actions and
  // their checks play no part. The result holds either the action's answer or the error it was
  // refused with.
  std::expected<boost::json::object, ApiError> post(std::uint64_t report) {
    books.set_state("expense_report", report, "approved");
    return books.run("post_expenses", report);
  }
  std::vector<LedgerLineView> entry_of(std::uint64_t report) {
    return books.entry_lines(books.entry_of("expense_report", report));
  }
};

// The lunch of 121.00 includes 21% VAT and splits into 100.00 and 21.00. The mileage line is
// entered with amount 0 because its value follows from the quantity: 100 at 0.23 is 23.00. The
// claim is 121.00 + 23.00 = 144.00, booked negative so that the entry adds up to zero.
TEST_F(ExpensesPosting, BooksNetsVatAndTheClaim) {
  const std::uint64_t report = books.claim("2026-02-27");
  books.line(report, books.general, "121.00", {{"vat_code", ref(books.i21)}, {"description", text("Lunch")}});
  books.line(report, books.mileage, "0", {{"quantity", quantity("100")}, {"description", text("Rit Utrecht")}});
  ASSERT_TRUE(post(report));
  EXPECT_EQ(books.choice_of("expense_report", report, "state"), "posted");
  EXPECT_EQ(entry_of(report), (std::vector<LedgerLineView>{{"4000", "100.00", "21.00"},
                                                           {"4331", "23.00", ""},
                                                           {"1510", "21.00", ""},
                                                           {"1540", "-144.00", ""}}));
  const std::uint64_t entry = books.entry_of("expense_report", report);
  EXPECT_EQ(books.cell_of("entry", entry, "date"), day("2026-02-27"));
  EXPECT_EQ(books.cell_of("entry", entry, "journal"), ref(books.general_journal));
  EXPECT_EQ(books.cell_of("entry", entry, "description"), text("Anna de Wit"));
  EXPECT_EQ(books.cell_of("entry", entry, "source"), any(books.table("expense_report").number, report));
  FoundTable lines = books.table("ledger_line");
  for (const Row& row : books.rows("ledger_line")) {
    if (cell(lines.table, row, "entry") != ref(entry)) continue;
    EXPECT_EQ(cell(lines.table, row, "document"), text("DCL2026-0001"));
    EXPECT_EQ(cell(lines.table, row, "relation"), ref(books.employee));
  }
}

TEST_F(ExpensesPosting, VatAccountsAreSummedAndFoundThroughTheSettings) {
  // v21 names no receivable account: its VAT goes to the settings' account, 1510, as
  // i21's does; a line with VAT but no code books its net without VAT.
  const std::uint64_t report = books.claim("2026-03-02");
  books.line(report, books.general, "12.10", {{"vat_code", ref(books.v21)}});
  books.line(report, books.general, "24.20", {{"vat_code", ref(books.i21)}});
  // The VAT is entered by hand here: 11.00 less 1.00 leaves 10.00 net. The ledger line shows no
  // VAT, yet the 1.00 still counts in the 1510 sum: 2.10 + 4.20 + 1.00 + 2.10 = 9.40.
  const std::uint64_t plain = books.line(report, books.general, "11.00", {{"vat", amount("1.00")}});
  // An amount that is VAT as a whole keeps its own ledger line, with a net of 0.00, instead of
  // being dropped.
  books.line(report, books.general, "2.10", {{"vat_code", ref(books.i21)}, {"vat", amount("2.10")}});
  ASSERT_TRUE(books.cell_of("expense", plain, "vat_code").is_null());
  ASSERT_TRUE(post(report));
  EXPECT_EQ(entry_of(report), (std::vector<LedgerLineView>{{"4000", "10.00", "2.10"},
                                                           {"4000", "20.00", "4.20"},
                                                           {"4000", "10.00", ""},
                                                           {"4000", "0.00", "2.10"},
                                                           {"1510", "9.40", ""},
                                                           {"1540", "-49.40", ""}}));
}

// A report without lines can be posted: it gets an entry, but that entry has no ledger lines, not
// even a claim of zero.
TEST_F(ExpensesPosting, AnEmptyReportBooksOnlyItsClaim) {
  const std::uint64_t report = books.claim("2026-03-02");
  ASSERT_TRUE(post(report));
  EXPECT_NE(books.entry_of("expense_report", report), 0u);
  EXPECT_TRUE(entry_of(report).empty());
}

// Each case takes away one account that posting needs. The refusal must name the column at fault,
// and the report must stay approved and without an entry.
TEST_F(ExpensesPosting, RefusalsComeBeforeAnythingIsWritten) {
  const std::uint64_t nameless = books.insert("expense_category", {{"code", code("GEEN")}});
  const std::uint64_t bare_code = books.insert("vat_code", {{"code", code("B6")}});
  struct Case {
    const char* name;
    std::function<void(std::uint64_t)> arrange;
    const char* answer;
  } cases[] = {
      {"a category without account", [&](std::uint64_t r) { books.line(r, nameless, "5.00"); },
       R"({"code":"invalid","params":{"why":"the category names no account"},"column":"category"})"},
      {"VAT without an account",
       [&](std::uint64_t r) {
         // Both sources of a VAT account are emptied: bare_code names none and the setting is
         // cleared. The VAT of 1.00 is given outright because bare_code has no rate to work it out
         // from.
         books.line(r, books.general, "5.00", {{"vat_code", ref(bare_code)}, {"vat", amount("1.00")}});
         books.settings({{"vat_receivable_account", Value()}});
       },
       R"({"code":"invalid","params":{"why":"no account for the VAT"},"column":"vat_code"})"},
      {"no claims account",
       [&](std::uint64_t r) {
         books.line(r, books.general, "5.00");
         books.settings({{"expense_claims_account", Value()}});
       },
       R"({"code":"invalid","params":{"why":"the settings name no expense_claims_account"},"column":"expense_claims_account"})"},
  };
  for (const Case& c : cases) {
    const std::uint64_t report = books.claim("2026-03-02");
    c.arrange(report);
    auto answer = post(report);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(body(answer.error()), c.answer) << c.name;
    EXPECT_EQ(books.choice_of("expense_report", report, "state"), "approved") << c.name;
    EXPECT_EQ(books.entry_of("expense_report", report), 0u) << c.name;
    // The cases share the same books, so both accounts are put back; otherwise a setting cleared
    // by one case would still be missing in the next.
    books.settings({{"expense_claims_account", ref(books.claims_account)}, {"vat_receivable_account", ref(books.vat_input)}});
  }
}

// A line needs both a customer and the reinvoice mark to become a sales line; the two lines that
// have only one of them must stay unlinked.
TEST_F(ExpensesPosting, ReinvoicedLinesJoinTheCustomersDraftInvoice) {
  const Value customer = ref(books.client);
  const std::uint64_t first = books.claim("2026-01-15");
  const std::uint64_t a = books.line(first, books.general, "12.10", {{"vat_code", ref(books.v21)}, {"description", text("Parkeren")},
                                                                     {"customer", customer}, {"reinvoice", yes()}});
  const std::uint64_t b = books.line(first, books.general, "30.00", {{"customer", customer}, {"reinvoice", yes()}});
  const std::uint64_t no_customer = books.line(first, books.general, "4.00", {{"reinvoice", yes()}});
  const std::uint64_t not_marked = books.line(first, books.general, "6.00", {{"customer", customer}});
  ASSERT_TRUE(post(first));

  const Value line_a = books.cell_of("expense", a, "sales_line");
  const Value line_b = books.cell_of("expense", b, "sales_line");
  ASSERT_TRUE(line_a.is<Value::Reference>() && line_b.is<Value::Reference>());
  EXPECT_TRUE(books.cell_of("expense", no_customer, "sales_line").is_null());
  EXPECT_TRUE(books.cell_of("expense", not_marked, "sales_line").is_null());
  const Value invoice = books.cell_of("sales_line", line_a.get<Value::Reference>().id, "document");
  EXPECT_EQ(books.cell_of("sales_line", line_b.get<Value::Reference>().id, "document"), invoice);
  const std::uint64_t invoice_id = invoice.get<Value::Reference>().id;
  EXPECT_EQ(books.choice_of("sales_document", invoice_id, "state"), "draft");
  EXPECT_EQ(books.cell_of("sales_document", invoice_id, "client"), customer);
  // Dated on the day of posting, not on the report's date.
  EXPECT_NE(books.cell_of("sales_document", invoice_id, "date"), day("2026-01-15"));
  EXPECT_EQ(books.cell_of("sales_line", line_a.get<Value::Reference>().id, "description"), text("Parkeren"));
  // The customer is charged the net amount: 12.10 less 2.10 VAT is 10.00, while the 30.00 line has
  // no VAT and passes whole.
  EXPECT_EQ(money(rescaled_price(books.cell_of("sales_line", line_a.get<Value::Reference>().id, "price"))), "10.00");
  EXPECT_EQ(money(rescaled_price(books.cell_of("sales_line", line_b.get<Value::Reference>().id, "price"))), "30.00");

  // A later report of the same customer joins the same draft.
  const std::uint64_t second = books.claim("2026-01-20");
  const std::uint64_t c = books.line(second, books.general, "8.00", {{"customer", customer}, {"reinvoice", yes()}});
  // This line already points at a sales line, so posting must keep that link and not invoice the
  // cost a second time.
  const std::uint64_t done = books.line(second, books.general, "9.00", {{"customer", customer}, {"reinvoice", yes()},
                                                                        {"sales_line", line_a}});
  ASSERT_TRUE(post(second));
  const Value line_c = books.cell_of("expense", c, "sales_line");
  ASSERT_TRUE(line_c.is<Value::Reference>());
  EXPECT_EQ(books.cell_of("sales_line", line_c.get<Value::Reference>().id, "document"), invoice);
  EXPECT_EQ(books.cell_of("expense", done, "sales_line"), line_a);
  // One sales line each for a, b and c; a fourth would mean that a line had been invoiced that
  // should have been skipped.
  EXPECT_EQ(books.rows("sales_line").size(), 3u);
}

}  // namespace
}  // namespace tarnivel
