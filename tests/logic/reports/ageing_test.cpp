/*
 * Checks the aging report, which spreads open sales documents per relation over buckets by the
 * days between the due date and a reference day, and adds a total. Receivables supplies books with
 * two relations and shorthands that insert documents straight into the table. A test then runs the
 * report by name and compares its JSON answer, or its refusal, as exact text. The expected rows
 * depend on the order in which the relations are created, because they show the ids.
 */
#include "logic/reports/ageing.h"

#include <gtest/gtest.h>

#include "logic/reports/booked_sums_fixture.h"

namespace tarnivel::ageing_test {
namespace {

using namespace report_test;

struct Receivables : ReportBooks {
  // The initialisers run in this order once the ReportBooks base is built, so First gets id 1 and
  // Second id 2, the numbers the expected rows begin with.
  std::uint64_t first = insert("relation", {{"name", text("First")}});
  std::uint64_t second = insert("relation", {{"name", text("Second")}});

  // Takes whole cells for the dates and the open amount, so a test can leave one empty with
  // Value(); a nullopt addressee becomes an empty cell too.
  void document(std::string_view type, std::string_view state, std::optional<std::uint64_t> addressee, Value due,
                Value date, Value open) {
    insert("sales_document", {{"type", choice("sales_document", "type", type)},
                              {"state", choice("sales_document", "state", state)},
                              {"addressee", addressee ? ref(*addressee) : Value()},
                              {"due_date", std::move(due)},
                              {"date", std::move(date)},
                              {"open", std::move(open)}});
  }
  // The document date stays empty, so the age rests on the due date alone.
  void invoice(std::uint64_t addressee, std::string_view due, i128 open) {
    document("invoice", "sent", addressee, day(due), Value(), cents(open));
  }
};

TEST(Ageing, OpenAmountsPerRelationByDaysOverdue) {
  Receivables books;
  // The second relation comes first in the table; its buckets net to a total of zero.
  books.invoice(books.second, "2026-06-01", 2500);
  // With neither date this lands in current at -25.00, against 25.00 in days_1_30 for the invoice
  // that is 29 days late. The row must appear although its total is 0.00.
  books.document("credit_note", "sent", books.second, Value(), Value(), cents(-2500));

  books.invoice(books.first, "2026-06-30", 10000);  // due today: current
  books.invoice(books.first, "2026-06-29", 1000);   // 1 day
  books.invoice(books.first, "2026-05-31", 2000);   // 30 days
  books.invoice(books.first, "2026-05-30", 3000);   // 31 days
  books.invoice(books.first, "2026-04-01", 4000);   // 90 days
  books.invoice(books.first, "2026-03-31", 5000);   // 91 days
  books.document("invoice", "sent", books.first, Value(), day("2026-06-20"), cents(100));  // from its date
  books.document("invoice", "sent", books.first, Value(), Value(), cents(200));              // current
  books.document("credit_note", "sent", books.first, day("2026-07-15"), Value(), cents(-5000));
  // Not counted.
  for (const char* state : {"draft", "accepted", "rejected", "paid", "void"})
    books.document("invoice", state, books.first, day("2026-01-01"), Value(), cents(999));
  // The documents below are 180 days late, so a 9.99 counted for the first relation would push
  // days_over_90 above its 50.00.
  books.document("quote", "sent", books.first, day("2026-01-01"), Value(), cents(999));
  books.document("order", "sent", books.first, day("2026-01-01"), Value(), cents(999));
  books.document("invoice", "sent", books.first, day("2026-01-01"), Value(), cents(0));
  books.document("invoice", "sent", books.first, day("2026-01-01"), Value(), Value());
  // Without an addressee there is no relation to list it under, and it must not make a row of its
  // own.
  books.document("invoice", "sent", std::nullopt, day("2026-01-01"), Value(), cents(999));

  auto answer = books.report("aging", R"({"date": "2026-06-30"})");
  ASSERT_TRUE(answer) << body(answer.error());
  // Of these labels only reports.aging.current has an English word in kReportClient; the others
  // come back as their keys.
  EXPECT_EQ(boost::json::serialize(answer->at("columns")),
            R"([{"key":"relation","type":"Reference","label":"tables.sales_document.addressee","table":"relation"},)"
            R"({"key":"current","type":"Amount","label":"Not yet due"},)"
            R"({"key":"days_1_30","type":"Amount","label":"reports.aging.days_1_30"},)"
            R"({"key":"days_31_60","type":"Amount","label":"reports.aging.days_31_60"},)"
            R"({"key":"days_61_90","type":"Amount","label":"reports.aging.days_61_90"},)"
            R"({"key":"days_over_90","type":"Amount","label":"reports.aging.days_over_90"},)"
            R"({"key":"total","type":"Amount","label":"reports.aging.total"}])");
  // For relation 1, current is 100.00 + 2.00 - 50.00 = 52.00 and days_1_30 is 10.00 + 20.00 + 1.00
  // = 31.00. It is listed first although the documents of relation 2 were inserted before its own.
  EXPECT_EQ(boost::json::serialize(answer->at("rows")),
            R"([[1,"52.00","31.00","30.00","40.00","50.00","203.00"],)"
            R"([2,"-25.00","25.00","0.00","0.00","0.00","0.00"]])");
  EXPECT_FALSE(answer->contains("marks"));
}

TEST(Ageing, TheDayIsTodayUnlessGiven) {
  Receivables books;
  // The two due dates lie so far apart that the clock of the test run falls between them: 1.00 is
  // over 90 days late and 2.00 is not yet due.
  books.invoice(books.first, "2000-01-01", 100);
  books.invoice(books.first, "2999-12-31", 200);
  EXPECT_EQ(books.rows_of("aging"), R"([[1,"2.00","0.00","0.00","0.00","1.00","3.00"]])");
  EXPECT_EQ(books.rows_of("aging", R"({"date": null})"), R"([[1,"2.00","0.00","0.00","0.00","1.00","3.00"]])");
  // On a day before both due dates the two invoices are current, 1.00 + 2.00 = 3.00.
  EXPECT_EQ(books.rows_of("aging", R"({"date": "1999-12-31"})"), R"([[1,"3.00","0.00","0.00","0.00","0.00","3.00"]])");
}

// Open amounts may reach the end of the range: a bucket or total that cannot be held is
// refused as too large on the column that would show it.
TEST(Ageing, SumsBeyondTheRangeAreTooLarge) {
  const i128 half = logic_test::kOverHalfTheRange;
  struct Case {
    const char* what;
    std::vector<const char*> due;  // an invoice open at half the range each
    const char* column;
  };
  // Counted back from 2026-06-30, the first pair is 60 and 59 days late and meets in one bucket.
  // The second pair is 0 and 60 days late, so each bucket holds its half and only the total
  // overflows.
  const Case cases[] = {
      {"one bucket", {"2026-05-01", "2026-05-02"}, "days_31_60"},
      {"the total", {"2026-06-30", "2026-05-01"}, "total"},
  };
  for (const Case& c : cases) {
    // New books for each case keep the invoices of one out of the sums of the next.
    Receivables books;
    for (const char* due : c.due) books.invoice(books.first, due, half);
    auto answer = books.report("aging", R"({"date": "2026-06-30"})");
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(body(answer.error()), logic_test::too_large_text(c.column)) << c.what;
  }
}

TEST(Ageing, Refusals) {
  Receivables books;
  // Relations without documents give no rows.
  EXPECT_EQ(books.rows_of("aging"), "[]");
  EXPECT_EQ(books.error_of("aging", R"({"date": "30-06-2026"})"),
            R"({"code":"invalid","params":{"type":"Date","why":"\"30-06-2026\" is not a date, YYYY-MM-DD"},"column":"date"})");
  books.hide_column("sales_document", "due_date");
  // The same malformed date now answers missing: a hidden column the report needs is reported
  // ahead of a bad parameter.
  EXPECT_EQ(books.error_of("aging", R"({"date": "30-06-2026"})"), R"({"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel
