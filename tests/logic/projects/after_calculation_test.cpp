/*
 * Checks the rows and refusals of the nacalculatie report for one project: contract sum, invoiced
 * amounts, costs per account, hours, machine hours and result. The main test fills the books with
 * documents, journal entries and hour rows, some of them for a second project whose figures must
 * stay out, and compares the grid that report_rows returns. A row holds a label, a duration and an
 * amount, with a dash where there is no value. Other tests take a table or a column out of the
 * release to see what the report does without it.
 */
#include "logic/projects/after_calculation.h"

#include <gtest/gtest.h>

#include "logic/ledger/journal_entries.h"
#include "logic/projects/projects_fixture.h"

namespace tarnivel::after_calculation_test {
namespace {

using namespace projects_test;

class AfterCalculation : public ::testing::Test {
 protected:
  // Declared first because the members below are initialised by calling it; moved below them, it
  // would be used before it is constructed.
  Contractor books{contractor_release_text(), modules_without_documents()};
  std::uint64_t bridge = books.project("P-BRUG", books.client, {{"contract_sum", amount("50000")}});
  std::uint64_t tunnel = books.project("P-TUNNEL", books.client);
  std::uint64_t anna = books.person("Anna");

  std::string on(std::uint64_t project) { return R"({"project": )" + std::to_string(project) + "}"; }

  // A document as the books hold it; without the documents module nothing recomputes it.
  void document(std::uint64_t project, std::string_view type, std::string_view state, std::string_view net,
                std::string_view variation = "") {
    books.insert("sales_document", {{"client", ref(books.client)}, {"addressee", ref(books.client)},
                                    {"date", day("2026-03-02")}, {"draft_number", Value::Integer{1}},
                                    {"type", books.choice("sales_document", "type", type)},
                                    {"state", books.choice("sales_document", "state", state)},
                                    {"net", amount(net)}, {"project", ref(project)},
                                    {"variation", variation.empty() ? Value()
                                                                    : books.choice("sales_document", "variation", variation)}});
  }
  std::uint64_t named_account(std::string_view code_text, std::string_view type, std::string_view name) {
    const std::uint64_t id = books.account(code_text, type);
    // The report labels a cost row with this name (Materialen, not 7000). EXPECT_TRUE is used
    // because ASSERT_TRUE cannot leave a function that returns a value.
    EXPECT_TRUE(books.change("ledger_account", id, {{"name", text(name)}}));
    return id;
  }
  // A memorial entry whose lines all carry the project.
  void book(std::uint64_t project, std::vector<std::pair<std::uint64_t, i128>> lines) {
    auto w = books.write();
    std::vector<EntryLine> entry_lines;
    for (auto [account, cents_amount] : lines) entry_lines.push_back(line(account, cents_amount));
    auto entry = book_entry(w, books.general_journal, day_number("2026-03-02"), Value(), Value(), Value(), Value(),
                            std::move(entry_lines));
    FoundTable ledger_lines = books.table("ledger_line");
    // The line ids exist only once the entry is booked, so the project is set afterwards, through
    // the index on entry and within the same write: entry and project reach the books in one
    // commit.
    for (std::uint64_t id : ids_by_index(w, ledger_lines, "entry", std::vector<Value>{ref(*entry)}))
      set_row_column(w, ledger_lines, id, "project", ref(project));
    auto done = books.commit_answer(std::move(w));
    // A fatal failure here leaves only this helper; the test that called it runs on.
    ASSERT_TRUE(done) << body(done.error());
  }
};

TEST_F(AfterCalculation, AProjectWithoutAnythingGivesItsSumHoursAndResult) {
  // The contract sum is shown but does not count in the result: 50000.00 agreed and nothing
  // invoiced gives 0.00.
  EXPECT_EQ(books.report_rows(nacalculatie, "2026-06-01", on(bridge)),
            (Grid{{"contract_sum", "-", "50000.00"}, {"hours", "0s", "-"}, {"result", "-", "0.00"}}));
  // Without a contract sum the row stays, with a dash rather than 0.00.
  EXPECT_EQ(books.report_rows(nacalculatie, "2026-06-01", on(tunnel))[0], (std::vector<std::string>{"contract_sum", "-", "-"}));
}

TEST_F(AfterCalculation, RevenueCostsHoursAndMachines) {
  // Sent and paid invoices and credit notes count. A net without variation goes to the contract
  // row, 5000 - 200 = 4800.00, and the extra one to its own row, 1000.00. The states and types in
  // the two loops below are left out.
  document(bridge, "invoice", "sent", "1000", "extra");
  document(bridge, "invoice", "paid", "5000");
  document(bridge, "credit_note", "paid", "-200");
  for (const char* state : {"draft", "accepted"}) document(bridge, "invoice", state, "700");
  for (const char* type : {"quote", "order"}) document(bridge, type, "sent", "800");
  document(tunnel, "invoice", "sent", "900");

  const std::uint64_t materials = named_account("7000", "result", "Materialen");
  const std::uint64_t subcontracting = named_account("7100", "result", "Onderaanneming");
  const std::uint64_t sales = named_account("8100", "result", "Omzet");
  const std::uint64_t credited = named_account("7200", "result", "Correcties");
  const std::uint64_t bank = named_account("1101", "balance", "Bank");
  // Lines are in cents, so 120000 becomes a cost of 1200.00. Of the accounts booked on this
  // project only Materialen gets a row: bank is a balance account, subcontracting comes to zero,
  // and credited and sales end below zero.
  book(bridge, {{materials, 120000}, {bank, -120000}});
  book(bridge, {{subcontracting, 30000}, {subcontracting, -30000}});  // sums to zero
  book(bridge, {{bank, 30000}, {credited, -30000}});                 // a credit
  book(bridge, {{bank, 500000}, {sales, -500000}});
  book(tunnel, {{materials, 99900}, {bank, -99900}});

  const std::uint64_t crane = books.insert("object", {{"name", text("Kraan")}, {"hourly_rate", price("45")}});
  const std::uint64_t lift = books.insert("object", {{"name", text("Hoogwerker")}, {"hourly_rate", price("10")}});
  books.hour(anna, "2026-03-02", bridge, 5400, {{"machine", ref(crane)}});
  // Three separate rows of 1200 s at 10 an hour, each rounded to 3.33 before adding, make 9.99.
  // Rounding only the sum of 3600 s would give 10.00, and 77.50 instead of 77.49 in the grid.
  for (int i = 0; i < 3; ++i) books.hour(anna, "2026-03-03", bridge, 1200, {{"machine", ref(lift)}});
  // No machine, so this adds to hours, 5400 + 3 x 1200 + 3600 = 12600 s, but not to machine_hours.
  books.hour(anna, "2026-03-04", bridge, 3600);
  books.hour(anna, "2026-03-04", tunnel, 3600, {{"machine", ref(crane)}});

  // Invoiced 5800.00; costs 1200.00; machines 67.50 + 3 x 3.33.
  EXPECT_EQ(books.report_rows(nacalculatie, "2026-06-01", on(bridge)),
            (Grid{{"contract_sum", "-", "50000.00"},
                  {"invoiced_contract", "-", "4800.00"},
                  {"invoiced_extra", "-", "1000.00"},
                  {"Materialen", "-", "1200.00"},
                  {"hours", "12600s", "-"},
                  {"machine_hours", "-", "77.49"},
                  {"result", "-", "4522.51"}}));
}

TEST_F(AfterCalculation, Refusals) {
  struct Case {
    const char* params;
    const char* body;
  };
  // An absent or malformed parameter is refused on the column project; a well-formed id that has
  // no row gives missing, with a null column.
  const std::vector<Case> cases = {
      {"{}", R"({"code":"required","params":{},"column":"project"})"},
      {R"({"project": -1})", R"({"code":"invalid","params":{"why":"an id"},"column":"project"})"},
      {R"({"project": 999})", R"({"code":"missing","params":{},"column":null})"},
  };
  for (const Case& c : cases) {
    auto refused = books.report_on(nacalculatie, "2026-06-01", c.params);
    ASSERT_FALSE(refused) << c.params;
    EXPECT_EQ(body(refused.error()), c.body);
  }
  Contractor bare(contractor_release_text(without_table("project")));
  // The same empty params gave required above. Without the project table the answer is missing, so
  // the table is looked for before the parameter.
  auto missing = bare.report_on(nacalculatie, "2026-06-01", "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "missing");
}

// The report must still answer when the object table and the project column of ledger_line do not
// exist. The hour row does not depend on either, so its 5400s still shows.
TEST(AfterCalculationRelease, WithoutLinesHoursOrObjectsThoseSectionsAreSkipped) {
  Contractor books(contractor_release_text([](boost::json::object& tables) {
    tables.erase("object");
    tables["ledger_line"].as_object()["columns"].as_object().erase("project");
  }));
  const std::uint64_t bridge = books.project("P-BRUG", books.client);
  books.hour(books.person("Anna"), "2026-03-02", bridge, 5400);
  EXPECT_EQ(books.report_rows(nacalculatie, "2026-06-01", R"({"project": )" + std::to_string(bridge) + "}"),
            (Grid{{"contract_sum", "-", "-"}, {"hours", "5400s", "-"}, {"result", "-", "0.00"}}));
}

}  // namespace
}  // namespace tarnivel
