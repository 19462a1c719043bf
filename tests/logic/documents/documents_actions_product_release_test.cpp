// The sales documents' actions on the release the product ships, worked by staff: a quote
// converted to an order and the order to an invoice, an invoice reminded of twice, and a
// recurring invoice generated from its template.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>

#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"

namespace tarnivel::documents_actions_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::cell_words;
using logic_test::id_of;
using logic_test::ShippedAdministration;

// GoogleTest builds a new fixture for every test, so each one starts with its own administration
// and one client. `shop` has to stay declared above `client`, whose initializer already inserts
// through it.
class DocumentActionsInTheShippedRelease : public ::testing::Test {
 protected:
  ShippedAdministration shop;
  std::uint64_t client = id_of(shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Jansen"}}));

  // A document of one line of 4 cakes at 12.50, in the state given.
  std::uint64_t document(const char* type, const char* state) {
    // The state is not given here, so the document starts in the release's own first state. EXPECT
    // is used instead of ASSERT because a fatal assertion returns without a value, which does not
    // compile in a function that returns an id.
    auto made = shop.insert("staff", "sales_document", {{"type", type}, {"client", client}, {"date", "2026-01-01"}});
    EXPECT_TRUE(made) << answer_text(made);
    auto line = shop.insert("staff", "sales_line",
                            {{"document", id_of(made)}, {"description", "Taart"}, {"quantity", "4"},
                             {"price", "12.50"}, {"vat_code", shop.shipped("vat_code", "V21")}});
    EXPECT_TRUE(line) << answer_text(line);
    // The state moves only after the line is in, so a document asked for as "sent" goes out with
    // its amount of 4 × 12.50 = 50.00 before VAT.
    if (std::string_view(state) != "draft") {
      auto moved = shop.change("staff", "sales_document", id_of(made), {{"state", state}});
      EXPECT_TRUE(moved) << answer_text(moved);
    }
    return id_of(made);
  }
  // The documents made from the source, by `origin`.
  std::vector<std::uint64_t> made_from(std::uint64_t source) {
    std::vector<std::uint64_t> out;
    const FoundTable documents = shop.table("sales_document");
    for (const Row& row : shop.rows("sales_document"))
      if (cell(documents.table, row, "origin") == Value(Value::Reference{source})) out.push_back(row.id);
    // Sorted by id, so that the tests can index the result without depending on the order in which
    // the rows are listed.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Each line is written as description, quantity and price, such as "Taart 4 12.50". The lines
  // come in the order the table lists them, which does not matter while the documents here have a
  // single line.
  std::vector<std::string> lines_of(std::uint64_t document) {
    std::vector<std::string> out;
    const FoundTable lines = shop.table("sales_line");
    for (const Row& row : shop.rows("sales_line"))
      if (cell(lines.table, row, "document") == Value(Value::Reference{document}))
        out.push_back(cell_words(cell(lines.table, row, "description")) + " " +
                      cell_words(cell(lines.table, row, "quantity")) + " " + cell_words(cell(lines.table, row, "price")));
    return out;
  }
};

TEST_F(DocumentActionsInTheShippedRelease, AQuoteBecomesAnOrderAndTheOrderAnInvoice) {
  const std::uint64_t quote = document("quote", "sent");
  struct Step {
    const char* type;
    const char* made_type;
  };
  // `source` walks down the chain: first the quote, then the order made from it, and after the
  // loop the invoice.
  std::uint64_t source = quote;
  for (const Step& step : {Step{"order", "order"}, Step{"invoice", "invoice"}}) {
    SCOPED_TRACE(step.type);
    // A converted document starts as a draft, as checked below, so the order is first moved to
    // "sent". The quote was already sent when it was made.
    if (source != quote) {
      auto accepted = shop.change("staff", "sales_document", source, {{"state", "sent"}});
      ASSERT_TRUE(accepted) << answer_text(accepted);
    }
    auto converted = shop.run("staff", "convert", source, {{"type", step.type}});
    ASSERT_TRUE(converted) << answer_text(converted);
    const std::vector<std::uint64_t> made = made_from(source);
    // Fatal, because made[0] is read next. It also shows that one conversion makes one document,
    // not several.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(shop.choice_of("sales_document", made[0], "type"), step.made_type);
    EXPECT_EQ(shop.choice_of("sales_document", made[0], "state"), "draft");
    EXPECT_EQ(shop.cell_of("sales_document", made[0], "client"), Value(Value::Reference{client}));
    EXPECT_EQ(lines_of(made[0]), std::vector<std::string>{"Taart 4 12.50"});
    // Converting leaves the state of its source alone: the quote and then the order are still
    // "sent" afterwards.
    EXPECT_EQ(shop.choice_of("sales_document", source, "state"), "sent");
    source = made[0];
  }
  // `source` is the invoice by now. Its 4 × 12.50 = 50.00 with 10.50 VAT under V21 gives 60.50, so
  // the amounts have survived two conversions.
  EXPECT_EQ(cell_words(shop.cell_of("sales_document", source, "gross")), "60.50");
}

TEST_F(DocumentActionsInTheShippedRelease, AnInvoiceIsRemindedLevelByLevel) {
  const std::uint64_t invoice = document("invoice", "sent");
  // The same call is made twice without naming a level. The action works out the level itself, 1
  // on the first run and 2 on the second.
  for (int level = 1; level <= 2; ++level) {
    auto reminded = shop.run("staff", "remind", invoice);
    ASSERT_TRUE(reminded) << answer_text(reminded);
  }
  const FoundTable reminders = shop.table("reminder");
  std::vector<std::string> made;
  for (const Row& row : shop.rows("reminder"))
    made.push_back(cell_words(cell(reminders.table, row, "document")) + " " +
                   cell_words(cell(reminders.table, row, "level")));
  // A reference cell is put into words as "#" and the row's id, so both reminders are seen to
  // point at this invoice. Reminding leaves the invoice in "sent".
  const std::string ref = "#" + std::to_string(invoice);
  EXPECT_EQ(made, (std::vector<std::string>{ref + " 1", ref + " 2"}));
  EXPECT_EQ(shop.choice_of("sales_document", invoice, "state"), "sent");
}

// The shipped release carries no exchange rates: a sales invoice, a sales credit note or
// a purchase bill in dollars is refused when it would be posted, naming both currencies,
// and nothing of it is booked; in dollars it may still be drafted, and a quote (which
// books nothing) sent.
TEST_F(DocumentActionsInTheShippedRelease, ADocumentInAnotherCurrencyIsRefusedWhenPosted) {
  const std::uint64_t supplier = id_of(shop.insert("staff", "relation", {{"kind", "supplier"}, {"name", "Acme Inc"}}));
  struct Case {
    const char* table;
    const char* line_table;
    boost::json::object document;
    const char* vat_code;
    // The state in which a document of this table counts as posted: "sent" for the sales
    // documents, "open" for a purchase bill.
    const char* posted;
  };
  const Case cases[] = {
      {"sales_document", "sales_line", {{"type", "invoice"}, {"client", client}}, "V21", "sent"},
      {"sales_document", "sales_line", {{"type", "credit_note"}, {"client", client}}, "V21", "sent"},
      {"purchase_document", "purchase_line", {{"type", "bill"}, {"supplier", supplier}}, "I21", "open"},
  };
  const std::string why = R"("the document is in USD and the books are kept in EUR, with no rate between them")";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + boost::json::serialize(c.document));
    // The cases are const, so the date and the currency common to them are added to a copy.
    boost::json::object fields = c.document;
    fields["date"] = "2026-01-01";
    fields["currency"] = "USD";
    // The insert and the line after it must succeed in dollars. That way the refusal below can
    // only come from the change of state, not from drafting.
    auto made = shop.insert("bookkeeper", c.table, fields);
    ASSERT_TRUE(made) << answer_text(made);
    auto line = shop.insert("bookkeeper", c.line_table,
                            {{"document", id_of(made)}, {"description", "Widget"}, {"quantity", "1"},
                             {"price", "1000.00"}, {"vat_code", shop.shipped("vat_code", c.vat_code)}});
    ASSERT_TRUE(line) << answer_text(line);
    auto posted = shop.change("bookkeeper", c.table, id_of(made), {{"state", c.posted}});
    ASSERT_FALSE(posted);
    // The whole answer is compared, so the error must name the column "currency" as well as give
    // the reason with both currencies.
    EXPECT_EQ(answer_text(posted), R"({"code":"invalid","params":{"type":"Currency","why":)" + why + R"(},"column":"currency"})");
    // A refused change leaves nothing behind: the document has not reached the posted state and
    // its entry is still null.
    EXPECT_NE(shop.choice_of(c.table, id_of(made), "state"), c.posted);
    EXPECT_TRUE(shop.cell_of(c.table, id_of(made), "entry").is_null());
  }
  // This has to stand before the invoices in euros further down, since those are booked in the
  // same administration.
  EXPECT_TRUE(shop.rows("ledger_line").empty());

  // The quote is inserted as "sent" in one step, so the currency is accepted on a document that is
  // already past its draft.
  auto quote = shop.insert("bookkeeper", "sales_document",
                           {{"type", "quote"}, {"client", client}, {"date", "2026-01-01"}, {"currency", "USD"},
                            {"state", "sent"}});
  ASSERT_TRUE(quote) << answer_text(quote);
  // In the administration's own currency, named or left to the settings, it is booked.
  for (const char* currency : {"EUR", ""}) {
    boost::json::object fields{{"type", "invoice"}, {"client", client}, {"date", "2026-01-01"}};
    // The empty string in the loop means that the field is left out of the insert altogether; it
    // is not sent as an empty currency.
    if (*currency != '\0') fields["currency"] = currency;
    auto made = shop.insert("bookkeeper", "sales_document", fields);
    ASSERT_TRUE(made) << answer_text(made);
    ASSERT_TRUE(shop.insert("bookkeeper", "sales_line",
                            {{"document", id_of(made)}, {"description", "Taart"}, {"quantity", "1"},
                             {"price", "10.00"}, {"vat_code", shop.shipped("vat_code", "V21")}}));
    auto sent = shop.change("bookkeeper", "sales_document", id_of(made), {{"state", "sent"}});
    ASSERT_TRUE(sent) << answer_text(sent);
    EXPECT_TRUE(shop.cell_of("sales_document", id_of(made), "entry").is<Value::Reference>());
  }
}

TEST_F(DocumentActionsInTheShippedRelease, ARecurringInvoiceIsGeneratedFromItsTemplate) {
  const std::uint64_t template_id = document("invoice", "draft");
  // A second client, different from the template's, so that the invoices show whose client they
  // take: the one on the schedule.
  auto other = shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Visser"}});
  ASSERT_TRUE(other) << answer_text(other);
  auto recurring = shop.insert("staff", "recurring_document", {{"template", template_id}, {"client", id_of(other)},
                                                               {"interval", "monthly"}, {"next_date", "2026-01-15"}});
  ASSERT_TRUE(recurring) << answer_text(recurring);
  // Each run moves the next date on by one month, from 2026-01-15 to 2026-02-15 and then to
  // 2026-03-15.
  for (const char* next : {"2026-02-15", "2026-03-15"}) {
    auto generated = shop.run("staff", "generate", id_of(recurring));
    ASSERT_TRUE(generated) << answer_text(generated);
    EXPECT_EQ(cell_words(shop.cell_of("recurring_document", id_of(recurring), "next_date")), next);
  }
  const std::vector<std::uint64_t> made = made_from(template_id);
  ASSERT_EQ(made.size(), 2u);
  // An invoice carries the next date as it stood before its run, so the two are dated January 15
  // and February 15 while the schedule already points at March 15.
  EXPECT_EQ(cell_words(shop.cell_of("sales_document", made[0], "date")), "2026-01-15");
  EXPECT_EQ(cell_words(shop.cell_of("sales_document", made[1], "date")), "2026-02-15");
  for (std::uint64_t invoice : made) {
    EXPECT_EQ(shop.cell_of("sales_document", invoice, "client"), Value(Value::Reference{id_of(other)}));
    EXPECT_EQ(shop.choice_of("sales_document", invoice, "type"), "invoice");
    // The line is copied from the template, whose own state is still "draft": a template need not
    // be sent to be generated from.
    EXPECT_EQ(lines_of(invoice), std::vector<std::string>{"Taart 4 12.50"});
  }
}

// A month step keeps the day the schedule was set to and clamps it to each month's end on
// its own, whatever month came before; a date the user sets is the schedule's new day.
TEST_F(DocumentActionsInTheShippedRelease, ARecurringInvoiceKeepsItsDayOfTheMonth) {
  struct Case {
    const char* interval;
    const char* first;
    const char* moved_to;  // set by the user after the first invoice; nullptr: not moved
    std::vector<std::string> dates;  // of the invoices made, then the next date
  };
  // In the first case the 31st becomes February 28 and then March 31, not March 28, because each
  // step starts from the day set and not from the clamped date. The yearly case returns to
  // February 29 in 2028 in the same way. The weekly case just adds seven days, and a move to
  // February 28 makes 28 the day, so March gives the 28th and not the 31st.
  const Case cases[] = {
      {"monthly", "2026-01-31", nullptr,
       {"2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30", "2026-05-31", "2026-06-30"}},
      {"monthly", "2026-01-30", nullptr, {"2026-01-30", "2026-02-28", "2026-03-30", "2026-04-30", "2026-05-30"}},
      {"quarterly", "2025-11-30", nullptr, {"2025-11-30", "2026-02-28", "2026-05-30", "2026-08-30"}},
      {"yearly", "2024-02-29", nullptr, {"2024-02-29", "2025-02-28", "2026-02-28", "2027-02-28", "2028-02-29"}},
      {"weekly", "2026-01-31", nullptr, {"2026-01-31", "2026-02-07", "2026-02-14"}},
      {"monthly", "2026-01-15", "2026-02-28", {"2026-01-15", "2026-02-28", "2026-03-28", "2026-04-28"}},
      {"monthly", "2026-01-15", "2026-03-31", {"2026-01-15", "2026-03-31", "2026-04-30", "2026-05-31"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.interval) + " from " + c.first);
    // The cases share one administration. A template of its own for each keeps made_from from
    // picking up the invoices of an earlier case.
    const std::uint64_t template_id = document("invoice", "draft");
    auto recurring = shop.insert("staff", "recurring_document", {{"template", template_id}, {"interval", c.interval},
                                                                 {"next_date", c.first}});
    ASSERT_TRUE(recurring) << answer_text(recurring);
    // The last date expected is the schedule's next date and not an invoice, so a case with n
    // dates takes n - 1 runs.
    for (std::size_t made = 0; made + 1 < c.dates.size(); ++made) {
      auto generated = shop.run("staff", "generate", id_of(recurring));
      ASSERT_TRUE(generated) << answer_text(generated);
      // The move comes after the first invoice, when the schedule has already stepped to its own
      // next date, and replaces that date.
      if (made == 0 && c.moved_to != nullptr) {
        auto moved = shop.change("staff", "recurring_document", id_of(recurring), {{"next_date", c.moved_to}});
        ASSERT_TRUE(moved) << answer_text(moved);
      }
    }
    std::vector<std::string> dates;
    for (std::uint64_t invoice : made_from(template_id))
      dates.push_back(cell_words(shop.cell_of("sales_document", invoice, "date")));
    // Read after the last run and put behind the invoices' dates, so that one comparison covers
    // both.
    dates.push_back(cell_words(shop.cell_of("recurring_document", id_of(recurring), "next_date")));
    EXPECT_EQ(dates, c.dates);
  }
}

// The day a schedule was set to is kept however many other edits of the row lie between
// two invoices: here 30 switches of `active` each time.
TEST_F(DocumentActionsInTheShippedRelease, ARecurringInvoiceKeepsItsDayThroughManyEdits) {
  const std::uint64_t template_id = document("invoice", "draft");
  auto recurring = shop.insert("staff", "recurring_document", {{"template", template_id}, {"interval", "monthly"},
                                                               {"next_date", "2026-01-31"}});
  ASSERT_TRUE(recurring) << answer_text(recurring);
  std::vector<std::string> dates;
  // The first run invoices January 31, so the dates collected begin with February 28, the next
  // date it leaves.
  for (int made = 0; made < 5; ++made) {
    auto generated = shop.run("staff", "generate", id_of(recurring));
    ASSERT_TRUE(generated) << answer_text(generated);
    dates.push_back(cell_words(shop.cell_of("recurring_document", id_of(recurring), "next_date")));
    for (int edit = 0; edit < 30; ++edit) {
      // Even edits switch the schedule off and odd ones on. The count of 30 is even, so the last
      // edit, number 29, leaves it active for the next run.
      auto switched = shop.change("staff", "recurring_document", id_of(recurring), {{"active", edit % 2 == 1}});
      ASSERT_TRUE(switched) << answer_text(switched);
    }
  }
  EXPECT_EQ(dates, (std::vector<std::string>{"2026-02-28", "2026-03-31", "2026-04-30", "2026-05-31", "2026-06-30"}));
}

}  // namespace
}  // namespace tarnivel::documents_actions_product_release_test
