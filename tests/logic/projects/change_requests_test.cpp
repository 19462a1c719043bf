/*
 * Checks how a change request on a project is quoted, approved and invoiced. The handlers are
 * called directly with a date and a row; they follow the request to its project and the project to
 * its client, write a sales document with its lines, and store that document's id back on the
 * request. The billing choice decides what an invoice holds: nothing for "free", one line at the
 * agreed price for "fixed", and for "hours" one line per rate over the request's approved,
 * billable hours. Hours that are invoiced get marked as billed and linked to their line, which
 * keeps a later run from taking them again.
 */
#include "logic/projects/change_requests.h"

#include <gtest/gtest.h>

#include "logic/projects/projects_fixture.h"

namespace tarnivel::change_requests_test {
namespace {

using namespace projects_test;

// Members are initialised in the order they are declared, so books has to stay above the project
// and the people, which are inserted into it.
class ChangeRequests : public ::testing::Test {
 protected:
  Contractor books;
  std::uint64_t bridge = books.project("P-BRUG", books.client);
  std::uint64_t anna = books.person("Anna"), bram = books.person("Bram"), cees = books.person("Cees");

  // Billing and the extra cells are written as changes after the insert, the extra cells last, so
  // they can replace or empty what was set before, such as the project. An empty billing text
  // leaves that cell as the insert made it. The checks are EXPECTs because an ASSERT cannot be
  // used in a function that returns a value.
  std::uint64_t change_request(std::string_view billing, Cells more = {}) {
    const std::uint64_t id = books.insert("change_request", {{"project", ref(bridge)}, {"requested", day("2026-03-01")},
                                                             {"title", text("Extra dakkapel")}, {"price", amount("850")}});
    if (!billing.empty()) {
      EXPECT_TRUE(books.change("change_request", id, {{"billing", books.choice("change_request", "billing", billing)}}));
    }
    if (more.size() > 0) {
      EXPECT_TRUE(books.change("change_request", id, more));
    }
    return id;
  }
  // Takes minutes and stores seconds. The defaults, approved and billable, are the combination
  // that gets invoiced, so a test changes just the one it wants to fail.
  std::uint64_t hour_on(std::uint64_t change, std::uint64_t employee, std::int64_t minutes,
                        std::string_view approval = "approved", std::string_view billing = "billable") {
    return books.hour(employee, "2026-03-10", bridge, minutes * 60,
                      {{"change_request", ref(change)},
                       {"approval", books.choice("hour", "approval", approval)},
                       {"billing", books.choice("hour", "billing", billing)}});
  }
  // The assignment runs from 2026-01-01 without an end, so it covers 2026-03-10, the day on which
  // hour_on books its hours.
  void assign(std::uint64_t employee, std::string_view rate) {
    books.insert("assignment", {{"project", ref(bridge)}, {"employee", ref(employee)},
                                {"valid", Value::Validity{day_number("2026-01-01"), std::nullopt}},
                                {"rate", price(rate)}});
  }
};

// The request's title becomes the description of the single line and its price the unit price,
// with quantity 1. The date handed to the call becomes the date of the quote.
TEST_F(ChangeRequests, AQuoteAtTheAgreedPrice) {
  const std::uint64_t change = change_request("fixed");
  ASSERT_TRUE(books.call_on(quote_change, "2026-03-05", change));
  const std::uint64_t quote = books.referred("change_request", change, "quote");
  // Everything below reads the quote through this id, so the test stops here if the request was
  // not pointed at one.
  ASSERT_NE(quote, 0u);
  EXPECT_EQ(books.choice_of("sales_document", quote, "type"), "quote");
  EXPECT_EQ(books.choice_of("sales_document", quote, "state"), "draft");
  EXPECT_EQ(books.shown_cell("sales_document", quote, "date"), "2026-03-05");
  EXPECT_EQ(books.referred("sales_document", quote, "client"), books.client);
  EXPECT_EQ(books.referred("sales_document", quote, "project"), bridge);
  EXPECT_EQ(books.document_lines(quote), (std::vector<std::string>{"Extra dakkapel: 1 x 850.00 V21"}));
}

// A second approval is accepted, not refused, but leaves the date of the first in place.
TEST_F(ChangeRequests, TheFirstApprovalDateStays) {
  const std::uint64_t change = change_request("fixed");
  ASSERT_TRUE(books.call_on(approve_change, "2026-03-05", change));
  ASSERT_TRUE(books.call_on(approve_change, "2026-03-12", change));
  EXPECT_EQ(books.shown_cell("change_request", change, "approved_on"), "2026-03-05");
}

TEST_F(ChangeRequests, FreeChangesWriteNothingAndFixedOnesAreInvoicedAtTheirPrice) {
  // The project is emptied on purpose: a free request succeeds even so, whereas Refusals expects
  // "missing" for a request without a project whose billing was not set. The free case must
  // therefore be settled before the project is needed.
  const std::uint64_t free = change_request("free", {{"project", Value()}});
  ASSERT_TRUE(books.call_on(invoice_change, "2026-03-05", free));
  EXPECT_EQ(books.rows("sales_document").size(), 0u);
  EXPECT_EQ(books.shown_cell("change_request", free, "invoice"), "-");

  const std::uint64_t fixed = change_request("fixed");
  ASSERT_TRUE(books.call_on(invoice_change, "2026-03-05", fixed));
  const std::uint64_t invoice = books.referred("change_request", fixed, "invoice");
  EXPECT_EQ(books.choice_of("sales_document", invoice, "type"), "invoice");
  EXPECT_EQ(books.document_lines(invoice), (std::vector<std::string>{"Extra dakkapel: 1 x 850.00 V21"}));
}

// Hours are grouped by rate and not by person. Anna's 120 and Bram's 90 minutes share the rate of
// 60, which gives 210 minutes or 3.5 hours on one line; Cees's single hour at 75 gets its own.
TEST_F(ChangeRequests, ByTheHoursOneLinePerRate) {
  assign(anna, "60");
  assign(bram, "60");
  assign(cees, "75");
  const std::uint64_t change = change_request("hours");
  const std::vector<std::uint64_t> at_60 = {hour_on(change, anna, 120), hour_on(change, bram, 90)};
  const std::uint64_t at_75 = hour_on(change, cees, 60);
  // Each of the next three hours misses one condition: the first is not approved, the second is
  // not billable, and the third is on the same project but names no change request.
  const std::uint64_t submitted = hour_on(change, anna, 60, "submitted");
  const std::uint64_t not_billable = hour_on(change, anna, 60, "approved", "not_billable");
  const std::uint64_t elsewhere = books.hour(anna, "2026-03-10", bridge, 3600,
                                             {{"approval", books.choice("hour", "approval", "approved")}});

  ASSERT_TRUE(books.call_on(invoice_change, "2026-03-31", change));
  const std::uint64_t invoice = books.referred("change_request", change, "invoice");
  ASSERT_NE(invoice, 0u);
  EXPECT_EQ(books.document_lines(invoice),
            (std::vector<std::string>{"Extra dakkapel: 3.5 x 60.00 V21", "Extra dakkapel: 1 x 75.00 V21"}));
  // The ids are collected in row order, the order in which the lines were compared above, so the
  // first id belongs to the line at 60 and the second to the line at 75.
  FoundTable lines = books.table("sales_line");
  std::vector<std::uint64_t> line_ids;
  for (const Row& line : books.rows("sales_line"))
    if (cell(lines.table, line, "document") == ref(invoice)) line_ids.push_back(line.id);
  ASSERT_EQ(line_ids.size(), 2u);
  // Both hours behind the combined line point at that same line, so the invoice can be traced back
  // to each hour that went into it.
  for (std::uint64_t hour : at_60) {
    EXPECT_EQ(books.choice_of("hour", hour, "billing"), "billed");
    EXPECT_EQ(books.referred("hour", hour, "invoice_line"), line_ids[0]);
  }
  EXPECT_EQ(books.referred("hour", at_75, "invoice_line"), line_ids[1]);
  for (std::uint64_t kept : {submitted, not_billable, elsewhere}) EXPECT_EQ(books.shown_cell("hour", kept, "invoice_line"), "-");
  EXPECT_EQ(books.choice_of("hour", submitted, "billing"), "billable");
  EXPECT_EQ(books.choice_of("hour", not_billable, "billing"), "not_billable");

  // A second run finds nothing left to bill.
  auto again = books.call_on(invoice_change, "2026-03-31", change);
  ASSERT_FALSE(again);
  EXPECT_EQ(body(again.error()), state_body("no_hours"));
}

// No assignment is made in this test, so the search for a rate starts at the project. The first
// case sets both prices and shows that the project's 55 goes before the hours type's 40. With
// neither, the hour is still invoiced, at 0.00.
TEST_F(ChangeRequests, RatesFallBackToTheProjectAndTheHoursType) {
  struct Case {
    const char* name;
    Value project_rate;
    Value hours_type_price;  // Null: no hours type
    std::int64_t minutes;
    const char* line;
  };
  // Quantities are hours with ten decimals: 20 minutes is 1200 / 3600 = 0.3333333333.
  const std::vector<Case> cases = {
      {"the project's rate", price("55"), price("40"), 60, "Extra dakkapel: 1 x 55.00 V21"},
      {"the hours type's price", Value(), price("40"), 20, "Extra dakkapel: 0.3333333333 x 40.00 V21"},
      {"nothing", Value(), Value(), 60, "Extra dakkapel: 1 x 0.00 V21"},
  };
  for (const Case& c : cases) {
    // All cases share one project, so the rate is written each time, also when it is empty.
    // Otherwise the 55 of the first case would still be there in the second and hide the fallback.
    ASSERT_TRUE(books.change("project", bridge, {{"rate", c.project_rate}}));
    const std::uint64_t change = change_request("hours");
    const std::uint64_t hour = hour_on(change, anna, c.minutes);
    // The hours type is a product, and its sales price is the rate that is used. In the last case
    // the hour gets no type at all.
    if (!c.hours_type_price.is_null()) {
      const std::uint64_t type = books.product("Meerwerk", {{"sales_price", c.hours_type_price}});
      ASSERT_TRUE(books.change("hour", hour, {{"hours_type", ref(type)}}));
    }
    ASSERT_TRUE(books.call_on(invoice_change, "2026-03-31", change)) << c.name;
    EXPECT_EQ(books.document_lines(books.referred("change_request", change, "invoice")),
              (std::vector<std::string>{c.line}))
        << c.name;
  }
}

// The rows are prepared before the table of cases because the cases hold their ids. Row 999 stands
// for an id that does not exist; it gets the same answer as no row and as a request without a
// project.
TEST_F(ChangeRequests, Refusals) {
  const std::uint64_t without_client = books.project("P-LOS", std::nullopt);
  const std::uint64_t no_hours = change_request("hours");
  const std::uint64_t no_client = change_request("fixed", {{"project", ref(without_client)}});
  const std::uint64_t no_project = change_request("", {{"project", Value()}});
  struct Case {
    const char* name;
    ActionHandler handler;
    std::optional<std::uint64_t> row;
    std::string body;
  };
  const std::string missing = R"({"code":"missing","params":{},"column":null})";
  const std::vector<Case> cases = {
      {"no hours", invoice_change, no_hours, state_body("no_hours")},
      {"no client", quote_change, no_client,
       R"({"code":"invalid","params":{"why":"the project has no client to invoice"},"column":"project"})"},
      {"no project", invoice_change, no_project, missing},
      {"no row", approve_change, std::nullopt, missing},
      {"gone", quote_change, 999, missing},
  };
  for (const Case& c : cases) {
    auto refused = books.call_on(c.handler, "2026-03-31", c.row);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(body(refused.error()), c.body) << c.name;
  }
  // Counted after all the refusals together: not one of them may leave a sales document behind.
  EXPECT_EQ(books.rows("sales_document").size(), 0u);
}

}  // namespace
}  // namespace tarnivel
