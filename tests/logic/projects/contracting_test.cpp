// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/projects/contracting.h"

#include <gtest/gtest.h>

#include "logic/projects/projects_fixture.h"

namespace tarnivel::contracting_test {
namespace {

using namespace projects_test;

// Most tests call the handlers directly, which shows what a handler does by itself; the last one
// goes through the action runner, which adds the check on the instalment's state and its move to
// "invoiced".
class Contracting : public ::testing::Test {
 protected:
  Contractor books;
  std::uint64_t bridge = books.project("P-BRUG", books.client);

  // The extra cells are written after the insert, so they win over what the insert stored or
  // filled in, such as the position, and can empty the project again.
  std::uint64_t instalment(std::uint64_t project, std::string_view amount_text, Cells more = {}) {
    const std::uint64_t id = books.insert("instalment", {{"project", ref(project)},
                                                         {"description", text("Termijn fundering")},
                                                         {"amount", amount(amount_text)}});
    if (more.size() > 0) {
      EXPECT_TRUE(books.change("instalment", id, more));
    }
    return id;
  }
  // Without an argument the phase has no warranty term, and accepting it then leaves the end of
  // the warranty alone.
  std::uint64_t phase(Value warranty = Value()) {
    return books.insert("phase", {{"project", ref(bridge)}, {"name", text("Ruwbouw")}, {"warranty", std::move(warranty)}});
  }
  static Value months(std::uint16_t count) { return Value::Span{SpanData{count, TimeUnit::Month}}; }
  std::size_t documents() { return books.rows("sales_document").size(); }
};

// Both revenue accounts are shipped, and the line lands on the one named
// "construction.contract_revenue". That name therefore goes before
// "contracting.fixed_price_revenue", even though the latter is shipped first here.
TEST_F(Contracting, AnInstalmentIsInvoicedToTheProjectsClient) {
  const std::uint64_t revenue = books.account("8300", "result", "credit");
  const std::uint64_t fixed_price = books.account("8310", "result", "credit");
  books.ship("ledger_account", "contracting.fixed_price_revenue", fixed_price);
  books.ship("ledger_account", "construction.contract_revenue", revenue);
  const std::uint64_t first = instalment(bridge, "12500");

  ASSERT_TRUE(books.call_on(invoice_instalment, "2026-03-02", first));
  const std::uint64_t invoice = books.referred("instalment", first, "invoice");
  ASSERT_NE(invoice, 0u);
  EXPECT_EQ(books.choice_of("sales_document", invoice, "type"), "invoice");
  EXPECT_EQ(books.choice_of("sales_document", invoice, "state"), "draft");
  EXPECT_EQ(books.shown_cell("sales_document", invoice, "date"), "2026-03-02");
  EXPECT_EQ(books.referred("sales_document", invoice, "client"), books.client);
  EXPECT_EQ(books.referred("sales_document", invoice, "project"), bridge);
  EXPECT_EQ(books.document_lines(invoice), (std::vector<std::string>{"Termijn fundering: 1 x 12500.00 V21"}));
  FoundTable lines = books.table("sales_line");
  // The last sales line is the one just written, since rows are listed in the order they were
  // added.
  EXPECT_EQ(cell(lines.table, books.rows("sales_line").back(), "account"), ref(revenue));

  // Each run makes a new invoice; the instalment points at the newest.
  ASSERT_TRUE(books.call_on(invoice_instalment, "2026-03-09", first));
  EXPECT_EQ(documents(), 2u);
  EXPECT_NE(books.referred("instalment", first, "invoice"), invoice);
}

// Account 8310 exists from the start, but an account is found by the name it was shipped under and
// not by its number. Until it is shipped the invoice is still made, with an empty account on its
// line.
TEST_F(Contracting, TheRevenueAccountFallsBackAndMayBeNone) {
  const std::uint64_t fixed_price = books.account("8310", "result", "credit");
  const std::uint64_t first = instalment(bridge, "100");
  ASSERT_TRUE(books.call_on(invoice_instalment, "2026-03-02", first));
  FoundTable lines = books.table("sales_line");
  // Neither shipped account: the line names none.
  EXPECT_TRUE(cell(lines.table, books.rows("sales_line").back(), "account").is_null());

  // The same instalment now gets the account, so the lookup happens anew on each call.
  books.ship("ledger_account", "contracting.fixed_price_revenue", fixed_price);
  ASSERT_TRUE(books.call_on(invoice_instalment, "2026-03-02", first));
  EXPECT_EQ(cell(lines.table, books.rows("sales_line").back(), "account"), ref(fixed_price));
}

TEST_F(Contracting, InstalmentRefusalsStoreNothing) {
  const std::uint64_t without_client = books.project("P-LOS", std::nullopt);
  struct Case {
    const char* name;
    std::optional<std::uint64_t> row;
    const char* body;
  };
  // The instalments are inserted while this list is being built, so they are all in the books
  // before the first call. An instalment without a project, no row and an unknown row share one
  // answer; only a missing client gets a reason and a column.
  const std::vector<Case> cases = {
      {"no client", instalment(without_client, "100"),
       R"({"code":"invalid","params":{"why":"the project has no client to invoice"},"column":"project"})"},
      {"no project", instalment(bridge, "100", {{"project", Value()}}), R"({"code":"missing","params":{},"column":null})"},
      {"no row", std::nullopt, R"({"code":"missing","params":{},"column":null})"},
      {"gone", 999, R"({"code":"missing","params":{},"column":null})"},
  };
  for (const Case& c : cases) {
    auto refused = books.call_on(invoice_instalment, "2026-03-02", c.row);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(body(refused.error()), c.body) << c.name;
  }
  EXPECT_EQ(documents(), 0u);
}

// A new instalment takes the highest position in its project plus one. After 1 and a position set
// to 3 by hand the next is 4, where counting the rows would have given 3. The other project starts
// at 1 again.
TEST_F(Contracting, InstalmentsArePositionedWithinTheirProject) {
  const std::uint64_t tunnel = books.project("P-TUNNEL", books.client);
  const std::uint64_t first = instalment(bridge, "100");
  instalment(bridge, "100", {{"position", Value::Integer{3}}});
  const std::uint64_t later = instalment(bridge, "100");
  const std::uint64_t other = instalment(tunnel, "100");
  EXPECT_EQ(books.shown_cell("instalment", first, "position"), "1");
  EXPECT_EQ(books.shown_cell("instalment", later, "position"), "4");
  EXPECT_EQ(books.shown_cell("instalment", other, "position"), "1");
}

// A term in months keeps the day of the month where it can and otherwise ends on the last day: one
// month after 2026-01-31 is 2026-02-28, twelve months after it is 2027-01-31. Two weeks are 14
// days, giving 2026-02-14.
TEST_F(Contracting, AcceptingAPhaseStartsItsWarranty) {
  struct Case {
    Value warranty;
    const char* accepted;
    const char* until;
  };
  const std::vector<Case> cases = {
      {months(12), "2026-01-31", "2027-01-31"},
      {months(1), "2026-01-31", "2026-02-28"},
      {Value::Span{SpanData{2, TimeUnit::Week}}, "2026-01-31", "2026-02-14"},
      {Value(), "2026-01-31", "2025-12-31"},  // kept as it was
  };
  for (const Case& c : cases) {
    const std::uint64_t id = phase(c.warranty);
    // An older date is stored first, so that the phase without a term shows that the date is left
    // untouched, which an empty cell could not prove, and the other phases show that it is
    // replaced.
    ASSERT_TRUE(books.change("phase", id, {{"warranty_until", day("2025-12-31")}}));
    ASSERT_TRUE(books.call_on(accept_phase, c.accepted, id));
    EXPECT_EQ(books.shown_cell("phase", id, "accepted_on"), c.accepted);
    EXPECT_EQ(books.shown_cell("phase", id, "warranty_until"), c.until) << cell_words(c.warranty);
  }
}

// An instalment moves to the acceptance date only if it belongs to the accepted phase, is flagged
// as due on acceptance and is still in state "planned". Each row that has to stay misses exactly
// one of these; an empty flag counts as not set.
TEST_F(Contracting, AcceptingAPhasePlansItsInstalmentsDueOnAcceptance) {
  const std::uint64_t ruwbouw = phase(), afbouw = phase();
  const Value planned = day("2026-06-01");
  // All rows start with the same planned date, 2026-06-01, so one that was wrongly moved to
  // 2026-04-15 stands out.
  auto due = [&](std::uint64_t of_phase, Value on_acceptance, std::string_view state) {
    return instalment(bridge, "100", {{"phase", ref(of_phase)}, {"on_acceptance", std::move(on_acceptance)},
                                      {"planned", planned}, {"state", books.choice("instalment", "state", state)}});
  };
  const std::uint64_t replanned = due(ruwbouw, yes(), "planned");
  const std::uint64_t invoiced = due(ruwbouw, yes(), "invoiced");
  const std::uint64_t not_on_acceptance = due(ruwbouw, Value::Boolean{false}, "planned");
  const std::uint64_t no_flag = due(ruwbouw, Value(), "planned");
  const std::uint64_t other_phase = due(afbouw, yes(), "planned");

  ASSERT_TRUE(books.call_on(accept_phase, "2026-04-15", ruwbouw));
  EXPECT_EQ(books.shown_cell("instalment", replanned, "planned"), "2026-04-15");
  for (std::uint64_t kept : {invoiced, not_on_acceptance, no_flag, other_phase})
    EXPECT_EQ(books.shown_cell("instalment", kept, "planned"), "2026-06-01") << kept;
}

// Rejecting a delivery empties the delivered date again instead of recording the rejection date
// there. All three phase handlers need a row and answer "missing" without one.
TEST_F(Contracting, DeliveringAndRejectingAPhase) {
  const std::uint64_t id = phase();
  ASSERT_TRUE(books.call_on(deliver_phase, "2026-04-01", id));
  EXPECT_EQ(books.shown_cell("phase", id, "delivered"), "2026-04-01");
  ASSERT_TRUE(books.call_on(reject_delivery, "2026-04-02", id));
  EXPECT_EQ(books.shown_cell("phase", id, "delivered"), "-");
  for (ActionHandler handler : {deliver_phase, reject_delivery, accept_phase}) {
    auto refused = books.call_on(handler, "2026-04-02", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "missing");
  }
}

// The number takes its year from the date of the request, not from today, and the count runs per
// year: the two requests of 2026 get 0001 and 0002, and the first of 2027 starts again at 0001.
TEST_F(Contracting, ChangeRequestsAreNumberedByTheYearTheyWereAskedIn) {
  auto request = [&](Value requested, Value number = Value()) {
    return books.insert("change_request", {{"project", ref(bridge)}, {"requested", std::move(requested)},
                                           {"number", std::move(number)}});
  };
  const std::uint64_t first = request(day("2026-02-01"));
  const std::uint64_t second = request(day("2026-11-30"));
  const std::uint64_t next_year = request(day("2027-01-04"));
  // A number given with the insert is kept as it is, prefix and width included, and is not
  // replaced by one from the 2027 series.
  const std::uint64_t typed = request(day("2027-01-05"), Value::SerialNumber{"EIGEN-", 12, 2});
  EXPECT_EQ(books.shown_cell("change_request", first, "number"), "MW2026-0001");
  EXPECT_EQ(books.shown_cell("change_request", second, "number"), "MW2026-0002");
  EXPECT_EQ(books.shown_cell("change_request", next_year, "number"), "MW2027-0001");
  EXPECT_EQ(books.shown_cell("change_request", typed, "number"), "EIGEN-12");
  // A number once given stays.
  ASSERT_TRUE(books.change("change_request", first, {{"requested", day("2027-03-01")}}));
  EXPECT_EQ(books.shown_cell("change_request", first, "number"), "MW2026-0001");
}

// The runner refuses a second run with the code "state", because the first moved the instalment to
// "invoiced". The handler has no such check of its own: called directly, as in the first test, it
// makes another invoice each time.
TEST_F(Contracting, AnInstalmentThroughTheActionRunnerMovesItsState) {
  const std::uint64_t first = instalment(bridge, "250");
  auto answer = books.run("invoice_instalment", first);
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(books.choice_of("instalment", first, "state"), "invoiced");
  EXPECT_NE(books.referred("instalment", first, "invoice"), 0u);
  auto again = books.run("invoice_instalment", first);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "state");
}

}  // namespace
}  // namespace tarnivel
