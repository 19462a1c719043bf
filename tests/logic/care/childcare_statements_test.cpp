// The yearly statements for the parents of the children in care: hours and amounts of a
// fiscal year, the applying parent, the statement row and its PDF.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/childcare_statements.h"
#include "logic/common/pdf_checks.h"

namespace tarnivel::childcare_statements_test {
namespace {

using namespace care_test;

// Seconds since midnight: at(10, 30) is 37800.
Value at(std::uint32_t hour, std::uint32_t minute = 0) { return Value::Time{hour * 3600 + minute * 60}; }

// GoogleTest builds a new fixture for each test, so every test starts from its own books holding
// the settings, fiscal year 2026 and one group, and no statements.
class ChildcareStatements : public ::testing::Test {
 protected:
  ChildcareStatements() {
    // Both settings come back as text in the PDF, so the lines expected there must change along
    // with them.
    books.settings({{"name", text("Kinderdagverblijf De Rups")}, {"lrk_number", code("123456789")}});
    year = books.insert("fiscal_year", {{"year", integer(2026)}, {"start", day("2026-01-01")}, {"end", day("2026-12-31")}});
    group = books.group(12);
  }
  // Makes a new relation for the parent and an addressee row that points from the child to it, and
  // returns the parent's id. All parents share one citizen number and birth date, so in the PDF
  // they differ by name alone.
  std::uint64_t parent_of(std::uint64_t child, std::string_view kind, std::string_view name, bool applicant = false) {
    const std::uint64_t parent = books.insert("relation", {{"name", text(name)}, {"bsn", text("111222333")},
                                                           {"birth_date", day("1990-05-04")},
                                                           {"benefit_applicant", Value::Boolean{applicant}}});
    books.insert("addressee", {{"relation", ref(child)}, {"addressee", ref(parent)},
                               {"kind", books.choice("addressee", "kind", kind)}});
    return parent;
  }
  // The child itself is the client of the document; no placement is involved. The gross amount is
  // stored as given, so a credit note has to be passed with its minus sign.
  void invoice(std::uint64_t child, std::string_view type, std::string_view state, std::string_view date,
               std::string_view gross) {
    books.insert("sales_document", {{"type", books.choice("sales_document", "type", type)},
                                    {"state", books.choice("sales_document", "state", state)},
                                    {"date", day(date)}, {"client", ref(child)}, {"gross", amount(gross)}});
  }
  // Runs for the fixture's fiscal year, dated two weeks after that year has ended.
  std::expected<void, ApiError> make() { return books.call_on(make_childcare_statements, "2027-01-15", year); }
  std::vector<Row> statements() { return books.rows("childcare_statement"); }
  // Hours come out in seconds, so five and a half hours read 19800s. The state is appended last,
  // through its choice name.
  std::string statement_words(const Row& row) {
    FoundTable t = books.table("childcare_statement");
    std::string words;
    for (std::string_view column : {"client", "applicant", "hours", "amount"})
      words += cell_words(cell(t.table, row, column)) + " ";
    return words + books.choice_of("childcare_statement", row.id, "state");
  }

  Daycare books;
  std::uint64_t year = 0, group = 0;
};

TEST_F(ChildcareStatements, HoursPerMonthAndInvoicedAmountsForTheApplyingParent) {
  const std::uint64_t child = books.child("2023-02-01", "Sem Jansen");
  const std::uint64_t placement = books.place(child, group, "active", "2025-09-01");
  // The recorded 3 hours win over the 5 between arrival and departure. With the 2.5 hours of the
  // next day, which has times only, January comes to 5.5 hours or 19800 seconds.
  books.attend(placement, "2026-01-12", "present", {{"hours", seconds(3 * 3600)}, {"arrived", at(8)}, {"left", at(13)}});
  books.attend(placement, "2026-01-13", "", {{"arrived", at(8)}, {"left", at(10, 30)}});  // an empty state counts
  books.attend(placement, "2026-03-02", "absent", {{"arrived", at(9)}, {"left", at(9)}});   // 0 hours, still a month line
  // Neither this swapped day nor the one before the year starts adds to the hours.
  books.attend(placement, "2026-03-03", "swapped", {{"hours", seconds(8 * 3600)}});
  books.attend(placement, "2025-12-31", "present", {{"hours", seconds(8 * 3600)}});
  // The amounts that count are 1234.56 + 200.00 - 34.56 = 1400.00. The last day of the year is
  // included and the day after it is not; the draft and the quote fall out by state and type.
  invoice(child, "invoice", "sent", "2026-01-31", "1234.56");
  invoice(child, "invoice", "paid", "2026-12-31", "200.00");
  invoice(child, "credit_note", "sent", "2026-02-01", "-34.56");
  invoice(child, "invoice", "paid", "2027-01-01", "999.00");
  invoice(child, "invoice", "draft", "2026-05-01", "999.00");
  invoice(child, "quote", "sent", "2026-05-01", "999.00");
  parent_of(child, "parent", "Eva Jansen");
  // Tom is entered after Eva, so being chosen shows that the applicant flag outweighs the order of
  // the addressee rows.
  const std::uint64_t applicant = parent_of(child, "parent", "Tom Jansen", true);

  ASSERT_TRUE(make());
  ASSERT_EQ(statements().size(), 1u);
  // A copy, because statements() returns a temporary vector. It also keeps the first run's
  // document for comparison after the second run.
  const Row statement = statements()[0];
  EXPECT_EQ(statement_words(statement), ref_text(child) + " " + ref_text(applicant) + " 19800s 1400.00 draft");

  const Value& document = cell(books.table("childcare_statement").table, statement, "document");
  ASSERT_FALSE(document.is_null());
  const std::string pdf = books.attachment_bytes(cell_words(document));
  logic_test::expect_valid_pdf(pdf);
  const std::string shown = logic_test::pdf_text(pdf);
  // 1400.00 over 5.5 hours is 254.5454..., shown as 254,54: the average is cut off, not rounded up
  // to 254,55. March has its line although its hours are 0,00.
  for (std::string_view line : {"Jaaroverzicht kinderopvang 2026", "Kinderdagverblijf De Rups",
                                "Registratienummer LRK: 123456789", "Ouder: Tom Jansen",
                                "Burgerservicenummer: 111222333", "Geboortedatum: 04-05-1990", "Kind: Sem Jansen",
                                "Uren 01", "5,50", "Uren 03", "0,00", "Uren in het jaar", "Bedrag", "1.400,00",
                                "Gemiddelde uurprijs", "254,54"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
  // No attendance in December yet, so that month has no line.
  EXPECT_EQ(shown.find("Uren 12"), std::string::npos) << shown;

  // A second run recomputes the same statement with a new PDF; a sent one is left alone.
  books.attend(placement, "2026-12-01", "present", {{"hours", seconds(3600)}});
  ASSERT_TRUE(make());
  ASSERT_EQ(statements().size(), 1u);
  // 19800 + 3600 = 23400 seconds, in the same row as before.
  EXPECT_EQ(statement_words(statements()[0]), ref_text(child) + " " + ref_text(applicant) + " 23400s 1400.00 draft");
  EXPECT_NE(cell(books.table("childcare_statement").table, statements()[0], "document"), document);
  // From here the statement is sent. The hour added next would bring it to 27000 seconds, so an
  // unchanged 23400 shows that it was skipped.
  ASSERT_TRUE(books.change("childcare_statement", statement.id, {{"state", books.choice("childcare_statement", "state", "sent")}}));
  books.attend(placement, "2026-12-02", "present", {{"hours", seconds(3600)}});
  // Counted before the run, to show that no PDF is stored for a skipped statement either.
  const std::size_t attachments = books.rows("attachment").size();
  ASSERT_TRUE(make());
  EXPECT_EQ(statement_words(statements()[0]), ref_text(child) + " " + ref_text(applicant) + " 23400s 1400.00 sent");
  EXPECT_EQ(books.rows("attachment").size(), attachments);
}

TEST_F(ChildcareStatements, WhoGetsAStatement) {
  // Invoices only: hours 0 and no average price.
  const std::uint64_t invoiced = books.child(std::nullopt, "Lot");
  invoice(invoiced, "invoice", "sent", "2026-04-01", "100.00");
  const std::uint64_t first_parent = parent_of(invoiced, "parent", "Ria");
  parent_of(invoiced, "parent", "Kees");  // neither applies: the first addressee row's parent
  // Only a guardian: no statement.
  const std::uint64_t guarded = books.child(std::nullopt, "Bo");
  invoice(guarded, "invoice", "sent", "2026-04-01", "100.00");
  parent_of(guarded, "guardian", "Voogd");
  // A placement without a child adds nothing.
  books.attend(books.insert("placement", {{"group", ref(group)}}), "2026-04-01", "present", {{"hours", seconds(3600)}});

  ASSERT_TRUE(make());
  // Three situations go through one run, so a single statement also proves that the guardian's
  // child and the placement without a child gave none.
  ASSERT_EQ(statements().size(), 1u);
  EXPECT_EQ(statement_words(statements()[0]), ref_text(invoiced) + " " + ref_text(first_parent) + " 0s 100.00 draft");
  const std::string shown = logic_test::pdf_text(
      books.attachment_bytes(cell_words(cell(books.table("childcare_statement").table, statements()[0], "document"))));
  // The yearly total is printed even at zero hours, while the average, which would divide by them,
  // is left out.
  EXPECT_NE(shown.find("Uren in het jaar"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Gemiddelde uurprijs"), std::string::npos) << shown;
}

// A PDF that cannot be stored fails the run, which then writes nothing: no statement
// recomputed while it keeps the hash of its earlier PDF, no new statement without one.
TEST_F(ChildcareStatements, APdfThatCannotBeStoredFailsTheRunWhole) {
  const std::uint64_t child = books.child("2023-02-01", "Sem Jansen");
  const std::uint64_t placement = books.place(child, group, "active", "2025-09-01");
  books.attend(placement, "2026-01-12", "present", {{"hours", seconds(3 * 3600)}});
  parent_of(child, "parent", "Eva Jansen", true);
  ASSERT_TRUE(make());
  ASSERT_EQ(statements().size(), 1u);
  // The whole row is kept, so that the comparison after the failed run covers every column, the
  // document included.
  const Row before = statements()[0];

  // The next run now has both kinds of work to do: this child's statement to recompute and a first
  // one to make for the second child. A partial write of either would show.
  books.attend(placement, "2026-02-02", "present", {{"hours", seconds(4 * 3600)}});
  const std::uint64_t second_child = books.child("2024-03-01", "Lot Jansen");
  invoice(second_child, "invoice", "sent", "2026-04-01", "100.00");
  parent_of(second_child, "parent", "Eva Jansen", true);
  const std::size_t attachments = books.rows("attachment").size();
  {
    // The block lasts as long as this object, so the braces decide when files can be stored again.
    logic_test::BlockedPendingFiles blocked(*books.engine);
    testing::internal::CaptureStderr();
    auto refused = make();
    // Capturing ends before the assertion, because a failing ASSERT leaves the test at once and
    // would leave stderr captured.
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), R"({"code":"invalid","params":{"why":"the file cannot be stored"},"column":null})");
  }
  ASSERT_EQ(statements().size(), 1u);
  EXPECT_EQ(statements()[0].values, before.values);
  EXPECT_EQ(books.rows("attachment").size(), attachments);

  // Once the files can be stored again, the run does it all.
  ASSERT_TRUE(make());
  ASSERT_EQ(statements().size(), 2u);
  // 3 + 4 hours make 25200 seconds. This child has no invoices, hence the amount of 0.00.
  EXPECT_EQ(statement_words(statements()[0]), ref_text(child) + " " +
                                                  cell_words(cell(books.table("childcare_statement").table, before, "applicant")) +
                                                  " 25200s 0.00 draft");
  EXPECT_NE(cell(books.table("childcare_statement").table, statements()[0], "document"),
            cell(books.table("childcare_statement").table, before, "document"));
}

TEST_F(ChildcareStatements, AYearWithoutDatesOrATableIsMissing) {
  // This year has a start but no end. It gets the same answer as an id without a row and a call
  // without any id.
  const std::uint64_t open = books.insert("fiscal_year", {{"start", day("2027-01-01")}});
  for (std::optional<std::uint64_t> row : {std::optional<std::uint64_t>(open), std::optional<std::uint64_t>(999),
                                           std::optional<std::uint64_t>()}) {
    auto refused = books.call_on(make_childcare_statements, "2027-01-15", row);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "missing");
  }
}

}  // namespace
}  // namespace tarnivel
