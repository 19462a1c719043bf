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

class ProjectsInTheProductRelease : public ::testing::Test {
 protected:
  Books books{MODULES, product_release_text()};
  std::uint64_t client = books.insert("relation", {{"name", text("Gemeente Noord")},
                                                   {"kind", books.choice("relation", "kind", "client")}});
  std::uint64_t anna = books.insert("relation", {{"name", text("Anna")},
                                                 {"kind", books.choice("relation", "kind", "employee")}});
  std::uint64_t bridge = books.insert("project", {{"code", code("P-BRUG")}, {"name", text("Brug")},
                                                  {"client", ref(client)}});

  std::uint64_t account(const char* code_text, const char* type) {
    return books.insert("ledger_account", {{"code", code(code_text)}, {"name", text(code_text)},
                                           {"type", books.choice("ledger_account", "type", type)},
                                           {"side", books.choice("ledger_account", "side", "debit")}});
  }
};

TEST_F(ProjectsInTheProductRelease, AProjectsInvoiceBooksItsProject) {
  EXPECT_EQ(books.choice_of("project", bridge, "state"), "active");
  EXPECT_EQ(books.choice_of("project", bridge, "billing"), "hours");
  const std::uint64_t receivables = account("1300", "balance");
  const std::uint64_t revenue = account("8000", "result");
  const std::uint64_t vat_payable = account("1520", "balance");
  books.insert("journal", {{"code", code("VK")}, {"name", text("Verkoop")}, {"type", books.choice("journal", "type", "sales")}});
  const std::uint64_t v21 = books.insert("vat_code", {{"code", code("V21")}, {"name", text("Hoog")},
                                                      {"payable_account", ref(vat_payable)}});
  books.insert("vat_percentage", {{"vat_code", ref(v21)}, {"percentage", percentage("0.21")},
                                  {"valid", Value::Validity{day_number("2019-01-01"), std::nullopt}}});
  books.settings({{"name", text("Bouwbedrijf")}, {"receivables_account", ref(receivables)},
                  {"revenue_account", ref(revenue)}});

  FoundTable documents = books.table("sales_document");
  FoundTable lines = books.table("sales_line");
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
  ASSERT_EQ(booked.size(), 3u);
  for (const Row& line : booked) EXPECT_EQ(cell(ledger_lines.table, line, "project"), ref(bridge));
}

TEST_F(ProjectsInTheProductRelease, HoursThroughTheirApprovalAndTheCriterion) {
  const std::uint64_t hour = books.insert("hour", {{"employee", ref(anna)}, {"date", day("2026-03-02")},
                                                   {"project", ref(bridge)}, {"duration", Value::Duration{4'410'000}}});
  EXPECT_EQ(books.choice_of("hour", hour, "approval"), "entered");
  EXPECT_EQ(books.choice_of("hour", hour, "billing"), "billable");

  auto early = books.run("approve", hour);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().code, "state");
  for (const char* action : {"submit", "decline", "submit", "approve", "reopen"}) {
    auto done = books.run(action, hour);
    ASSERT_TRUE(done) << action << ": " << body(done.error());
  }
  EXPECT_EQ(books.choice_of("hour", hour, "approval"), "entered");

  auto answer = run_report(books.state, *books.engine, caller({}), "nl", "urencriterium",
                           logic_test::parse_object(R"({"year": 2026})"));
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(boost::json::serialize(answer->at("rows")),
            "[[" + std::to_string(anna) + ",4410000,true,0]]");
  EXPECT_EQ(boost::json::serialize(answer->at("columns").as_array()[0].as_object().at("label")), R"("Medewerker")");
}

}  // namespace
}  // namespace tarnivel
