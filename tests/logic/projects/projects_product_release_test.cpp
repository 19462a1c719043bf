// The projects module over the release the product ships, with the whole registry: a
// project's invoice books its project on the ledger lines, hours go through their
// approval, and the hours criterion is reported.
#include <gtest/gtest.h>

#include "logic/documents/documents_fixture.h"
#include "logic/core/run_report.h"
#include "logic/core/shipped_administration.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"

namespace tarnivel::projects_product_release_test {
namespace {

using namespace documents_test;

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;
using release_test::product_release_text;

// Runs the shipped release with the full list of modules, so what is tested here is the rules
// working together. Each test gets new books holding a client, an employee and a project for that
// client. Ledger accounts are not among them; the one test that books an invoice makes its own.
class ProjectsInTheProductRelease : public ::testing::Test {
 protected:
  // Must stay the first member: the rows below are inserted while the fixture is being built, in
  // the order of declaration.
  Books books{MODULES, product_release_text()};
  std::uint64_t client = books.insert("relation", {{"name", text("Gemeente Noord")},
                                                   {"kind", books.choice("relation", "kind", "client")}});
  std::uint64_t anna = books.insert("relation", {{"name", text("Anna")},
                                                 {"kind", books.choice("relation", "kind", "employee")}});
  // Comes after client because it refers to that row. The client matters later: an hour on this
  // project can be billed just to this customer. State and billing are left out to get the
  // release's defaults.
  std::uint64_t bridge = books.insert("project", {{"code", code("P-BRUG")}, {"name", text("Brug")},
                                                  {"client", ref(client)}});

  // The code serves as the name too. The side is debit for each account, revenue included, as the
  // test looks at the project on the lines and not at sides or amounts.
  std::uint64_t account(const char* code_text, const char* type) {
    return books.insert("ledger_account", {{"code", code(code_text)}, {"name", text(code_text)},
                                           {"type", books.choice("ledger_account", "type", type)},
                                           {"side", books.choice("ledger_account", "side", "debit")}});
  }
};

TEST_F(ProjectsInTheProductRelease, AProjectsInvoiceBooksItsProject) {
  // The fixture gave neither cell, so these two lines check the defaults of the shipped release.
  EXPECT_EQ(books.choice_of("project", bridge, "state"), "active");
  EXPECT_EQ(books.choice_of("project", bridge, "billing"), "hours");
  const std::uint64_t receivables = account("1300", "balance");
  const std::uint64_t revenue = account("8000", "result");
  const std::uint64_t vat_payable = account("1520", "balance");
  books.insert("journal", {{"code", code("VK")}, {"name", text("Verkoop")}, {"type", books.choice("journal", "type", "sales")}});
  const std::uint64_t v21 = books.insert("vat_code", {{"code", code("V21")}, {"name", text("Hoog")},
                                                      {"payable_account", ref(vat_payable)}});
  // Valid from 2019 with no end, so the percentage covers the invoice date of 2 February 2026.
  books.insert("vat_percentage", {{"vat_code", ref(v21)}, {"percentage", percentage("0.21")},
                                  {"valid", Value::Validity{day_number("2019-01-01"), std::nullopt}}});
  // The settings name the accounts for receivables and revenue; the account for the VAT comes from
  // the VAT code itself.
  books.settings({{"name", text("Bouwbedrijf")}, {"receivables_account", ref(receivables)},
                  {"revenue_account", ref(revenue)}});

  FoundTable documents = books.table("sales_document");
  FoundTable lines = books.table("sales_line");
  // The invoice and its line go into one write, so the modules get them together at the commit.
  // The line can already use the id that add_row gives before anything is saved.
  auto w = books.write();
  const std::uint64_t invoice =
      add_row(w, documents.number, make_row(documents.table, {{"state", books.choice("sales_document", "state", "sent")},
                                                              {"client", ref(client)}, {"date", day("2026-02-02")},
                                                              {"project", ref(bridge)}}));
  add_row(w, lines.number, make_row(lines.table, {{"document", ref(invoice)}, {"description", text("Fundering")},
                                                  {"quantity", quantity("1")}, {"price", price("1000")},
                                                  {"vat_code", ref(v21)}}));
  auto saved = books.commit_answer(std::move(w));
  ASSERT_TRUE(saved) << body(saved.error());

  FoundTable ledger_lines = books.table("ledger_line");
  const std::vector<Row> booked = books.rows("ledger_line");
  // An ASSERT, because the loop below would pass without checking anything if no lines had been
  // booked.
  ASSERT_EQ(booked.size(), 3u);
  // The project is expected on all three lines, not just on the one for revenue.
  for (const Row& line : booked) EXPECT_EQ(cell(ledger_lines.table, line, "project"), ref(bridge));
}

TEST_F(ProjectsInTheProductRelease, HoursThroughTheirApprovalAndTheCriterion) {
  // 4'410'000 seconds is 1225 x 3600: exactly the 1225 hours a year of the Dutch hours criterion,
  // put on one row. It tests that reaching the number is enough, without going over it.
  const std::uint64_t hour = books.insert("hour", {{"employee", ref(anna)}, {"date", day("2026-03-02")},
                                                   {"project", ref(bridge)}, {"duration", Value::Duration{4'410'000}}});
  EXPECT_EQ(books.choice_of("hour", hour, "approval"), "entered");
  EXPECT_EQ(books.choice_of("hour", hour, "billing"), "billable");

  // A new hour is entered, and approval needs it to be submitted first.
  auto early = books.run("approve", hour);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().code, "state");
  // The order matters, as each action starts from the state the one before left. Submit comes
  // twice to show that a declined hour can be handed in again, and reopen brings an approved one
  // back to entered.
  for (const char* action : {"submit", "decline", "submit", "approve", "reopen"}) {
    auto done = books.run(action, hour);
    ASSERT_TRUE(done) << action << ": " << body(done.error());
  }
  EXPECT_EQ(books.choice_of("hour", hour, "approval"), "entered");

  // The hour stands at entered again by now, so the expected row also shows that the report counts
  // hours that have no approval.
  auto answer = run_report(books.state, *books.engine, caller({}), "nl", "urencriterium",
                           logic_test::parse_object(R"({"year": 2026})"));
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(boost::json::serialize(answer->at("rows")),
            "[[" + std::to_string(anna) + ",4410000,true,0]]");
  // The label follows the language passed to run_report, here nl.
  EXPECT_EQ(boost::json::serialize(answer->at("columns").as_array()[0].as_object().at("label")), R"("Medewerker")");
}

// An approval vouches for who worked when, how long and on what; an invoice line for the
// hour it bills. Each refusal leaves the hour as it stood; a reopened hour may change again.
TEST_F(ProjectsInTheProductRelease, AnApprovedHourKeepsWhatItsApprovalVouchesFor) {
  const std::uint64_t bert = books.insert("relation", {{"name", text("Bert")},
                                                       {"kind", books.choice("relation", "kind", "employee")}});
  // Bert and the tunnel are real rows, so a change to them cannot be refused for pointing at
  // nothing.
  const std::uint64_t tunnel = books.insert("project", {{"code", code("P-TUNNEL")}, {"name", text("Tunnel")}});
  const std::uint64_t hour = books.insert("hour", {{"employee", ref(anna)}, {"date", day("2026-03-02")},
                                                   {"project", ref(bridge)}, {"duration", Value::Duration{3600}}});
  for (const char* action : {"submit", "approve"}) {
    auto done = books.run(action, hour);
    ASSERT_TRUE(done) << action << ": " << body(done.error());
  }
  // A copy taken before the attempts, to compare the whole row with afterwards.
  const Row approved = *books.row("hour", hour);
  const std::pair<std::string_view, Value> changes[] = {
      {"duration", Value::Duration{7200}},
      {"project", ref(tunnel)},
      {"employee", ref(bert)},
      {"date", day("2025-12-31")},
      {"billing", books.choice("hour", "billing", "not_billable")},
  };
  // One column per attempt, so one protected column cannot hide that another is open. The value is
  // cloned because the list is const and the change needs a value of its own.
  for (const auto& [column, value] : changes) {
    auto changed = books.change("hour", hour, {{column, clone_value(value)}});
    ASSERT_FALSE(changed) << column;
    EXPECT_EQ(body(changed.error()), state_body("approved")) << column;
  }
  auto removed = books.remove("hour", hour);
  ASSERT_FALSE(removed);
  EXPECT_EQ(body(removed.error()), state_body("approved"));
  // Compares all cells at once: a refused change must not have left part of itself behind.
  EXPECT_EQ(books.row("hour", hour)->values, approved.values);

  // The same change of duration that was refused first, and the removal after it, now go through.
  // The removal has to come last, as it takes the row away.
  ASSERT_TRUE(books.run("reopen", hour));
  EXPECT_TRUE(books.change("hour", hour, {{"duration", Value::Duration{7200}}}));
  EXPECT_TRUE(books.remove("hour", hour));
}

TEST_F(ProjectsInTheProductRelease, AnHourIsBilledOnlyOnALineToItsProjectsClient) {
  const std::uint64_t other = books.insert("relation", {{"name", text("Waterschap")},
                                                        {"kind", books.choice("relation", "kind", "client")}});
  // Counts up across the calls of line_to, so the two drafts get different numbers.
  std::int64_t drafts = 0;
  // Makes a draft invoice with a single line and returns the id of the line, not of the invoice,
  // since the line is what an hour refers to.
  auto line_to = [&](std::uint64_t customer) {
    const std::uint64_t invoice = books.insert("sales_document", {{"client", ref(customer)},
                                                                  {"draft_number", Value::Integer{++drafts}},
                                                                  {"currency", Value::Checked{"EUR"}},
                                                                  {"addressee", ref(customer)},
                                                                  {"date", day("2026-03-31")}});
    return books.insert("sales_line", {{"document", ref(invoice)}, {"position", Value::Integer{1}},
                                       {"description", text("Uren maart")}});
  };
  const std::uint64_t own_line = line_to(client);
  const std::uint64_t other_line = line_to(other);
  const std::uint64_t hour = books.insert("hour", {{"employee", ref(anna)}, {"date", day("2026-03-02")},
                                                   {"project", ref(bridge)}, {"duration", Value::Duration{3600}}});
  const Value billed = books.choice("hour", "billing", "billed");

  // The hour is still billable here, so naming a line is refused even though the line is for the
  // right customer.
  auto unbilled = books.change("hour", hour, {{"invoice_line", ref(own_line)}});
  ASSERT_FALSE(unbilled);
  EXPECT_EQ(body(unbilled.error()),
            invalid_body("invoice_line", "an hour names its invoice line only when billed", "Reference"));
  // Billing and line are changed together, which meets the first rule and leaves the customer as
  // the reason for the refusal.
  auto elsewhere = books.change("hour", hour, {{"billing", clone_value(billed)}, {"invoice_line", ref(other_line)}});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(body(elsewhere.error()),
            invalid_body("invoice_line", "the invoice line bills another customer than the project's", "Reference"));

  // The same two cells with the client's own line are accepted, so the refusals above came from
  // the rules and not from the form of the change.
  auto done = books.change("hour", hour, {{"billing", clone_value(billed)}, {"invoice_line", ref(own_line)}});
  ASSERT_TRUE(done) << body(done.error());
  // This hour was not approved, so it is the billing that holds it now, as the state named in the
  // refusal shows.
  auto longer = books.change("hour", hour, {{"duration", Value::Duration{7200}}});
  ASSERT_FALSE(longer);
  EXPECT_EQ(body(longer.error()), state_body("billed"));
  auto removed = books.remove("hour", hour);
  ASSERT_FALSE(removed);
  EXPECT_EQ(body(removed.error()), state_body("billed"));
  // Neither refusal may have undone the billing on its way out.
  EXPECT_EQ(books.choice_of("hour", hour, "billing"), "billed");
}

}  // namespace
}  // namespace tarnivel
