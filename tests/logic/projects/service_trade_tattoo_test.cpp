// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/projects/service_trade_tattoo.h"

#include <gtest/gtest.h>

#include "logic/projects/projects_fixture.h"

namespace tarnivel::service_trade_tattoo_test {
namespace {

using namespace projects_test;

class TattooDeposits : public ::testing::Test {
 protected:
  Contractor books;

  std::uint64_t design(Value deposit, Value description = text("Koi op de onderarm")) {
    return books.insert("tattoo_design", {{"client", ref(books.client)}, {"description", std::move(description)},
                                          {"deposit", std::move(deposit)}});
  }
  std::string deposit_line(std::uint64_t id) {
    const std::uint64_t invoice = books.referred("tattoo_design", id, "deposit_invoice");
    auto lines = books.document_lines(invoice);
    return lines.size() == 1 ? lines.front() : "";
  }
};

TEST_F(TattooDeposits, TheDepositWithoutVatOnADraftInvoice) {
  books.settings({{"price_precision", Value::Integer{10}}});  // the documents keep the price's ten decimals
  const std::uint64_t koi = design(amount("100"));
  ASSERT_TRUE(books.call_on(invoice_deposit, "2026-03-02", koi));
  const std::uint64_t invoice = books.referred("tattoo_design", koi, "deposit_invoice");
  ASSERT_NE(invoice, 0u);
  EXPECT_EQ(books.choice_of("sales_document", invoice, "type"), "invoice");
  EXPECT_EQ(books.choice_of("sales_document", invoice, "state"), "draft");
  EXPECT_EQ(books.shown_cell("sales_document", invoice, "date"), "2026-03-02");
  EXPECT_EQ(books.referred("sales_document", invoice, "client"), books.client);
  EXPECT_EQ(deposit_line(koi), "Aanbetaling: Koi op de onderarm: 1 x 82.6446280991 V21");

  const std::uint64_t round = design(amount("121"), Value());
  ASSERT_TRUE(books.call_on(invoice_deposit, "2026-03-02", round));
  EXPECT_EQ(deposit_line(round), "Aanbetaling: : 1 x 100.00 V21");
}

TEST_F(TattooDeposits, Refusals) {
  const std::uint64_t invoiced = design(amount("100"));
  ASSERT_TRUE(books.call_on(invoice_deposit, "2026-03-02", invoiced));
  const std::uint64_t without_client = design(amount("100"));
  ASSERT_TRUE(books.change("tattoo_design", without_client, {{"client", Value()}}));
  struct Case {
    const char* name;
    std::optional<std::uint64_t> row;
    std::string body;
    std::string params = "{}";
  };
  const std::string required = R"({"code":"required","params":{},"column":"deposit"})";
  const std::string missing = R"({"code":"missing","params":{},"column":null})";
  const std::vector<Case> cases = {
      {"invoiced once", invoiced, state_body("invoiced")},
      {"zero", design(amount("0")), required},
      {"below zero", design(amount("-5")), required},
      {"no deposit", design(Value()), required},
      {"no client", without_client, missing},
      {"no row", std::nullopt, missing},
      {"a malformed code", design(amount("10")), R"({"code":"invalid","params":{"why":"an id"},"column":"vat_code"})",
       R"({"vat_code": "V21"})"},
  };
  for (const Case& c : cases) {
    auto refused = books.call_on(invoice_deposit, "2026-03-02", c.row, c.params);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(body(refused.error()), c.body) << c.name;
  }
  EXPECT_EQ(books.rows("sales_document").size(), 1u);
}

// A code given by the caller whose percentage is no longer valid: the price is the deposit.
// The documents module refuses such a line at commit, so it stays out here, and with it
// the columns that it fills.
TEST(TattooDepositsRelease, ACodeWithoutAValidPercentageLeavesTheDeposit) {
  Contractor books{contractor_release_text([](boost::json::object& tables) {
                     for (const char* name : {"sales_document", "sales_line"})
                       for (auto& column : tables[name].as_object()["columns"].as_object())
                         column.value().as_object().erase("required");
                   }),
                   modules_without_documents()};
  const std::uint64_t old_code = books.insert("vat_code", {{"code", code("V19")}});
  books.insert("vat_percentage", {{"vat_code", ref(old_code)}, {"percentage", percentage("0.19")},
                                  {"valid", Value::Validity{day_number("2000-01-01"), day_number("2018-12-31")}}});
  const std::uint64_t id = books.insert("tattoo_design", {{"client", ref(books.client)}, {"deposit", amount("50")}});
  auto given = books.call_on(invoice_deposit, "2026-03-02", id, R"({"vat_code": )" + std::to_string(old_code) + "}");
  ASSERT_TRUE(given) << body(given.error());
  FoundTable lines = books.table("sales_line");
  const Row line = books.rows("sales_line").front();
  EXPECT_EQ(cell_words(cell(lines.table, line, "price")), "50.00");
  EXPECT_EQ(cell(lines.table, line, "vat_code"), ref(old_code));
}

TEST(TattooDepositsRelease, WithoutTheShippedCodeThePriceIsTheDeposit) {
  Contractor books;
  for (const Row& row : books.rows("shipped")) ASSERT_TRUE(books.remove("shipped", row.id));
  const std::uint64_t id = books.insert("tattoo_design", {{"client", ref(books.client)}, {"deposit", amount("100")}});
  ASSERT_TRUE(books.call_on(invoice_deposit, "2026-03-02", id));
  FoundTable lines = books.table("sales_line");
  const Row line = books.rows("sales_line").front();
  EXPECT_EQ(cell_words(cell(lines.table, line, "price")), "100.00");
}

}  // namespace
}  // namespace tarnivel
