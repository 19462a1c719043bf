// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/projects/service_trade_obligations.h"

#include <gtest/gtest.h>

#include "logic/projects/projects_fixture.h"

namespace tarnivel::service_trade_obligations_test {
namespace {

using namespace projects_test;

class Obligations : public ::testing::Test {
 protected:
  Contractor books;

  std::uint64_t client(std::string_view name, std::string_view vat_period, Cells more = {}) {
    const std::uint64_t id = books.person(name, {{"kind", books.choice("relation", "kind", "client")}});
    if (!vat_period.empty()) {
      EXPECT_TRUE(books.change("relation", id, {{"client_vat_period", books.choice("relation", "client_vat_period", vat_period)}}));
    }
    if (more.size() > 0) {
      EXPECT_TRUE(books.change("relation", id, more));
    }
    return id;
  }
  // "type period deadline state" of the client's obligations in id order.
  std::vector<std::string> owed(std::uint64_t client_id) {
    FoundTable t = books.table("obligation");
    std::vector<std::string> out;
    for (const Row& row : books.rows("obligation")) {
      if (cell(t.table, row, "client") != ref(client_id)) continue;
      auto type = enum_choice_of(t.table, row.values, "type");
      auto state = enum_choice_of(t.table, row.values, "state");
      out.push_back(std::string(type ? *type : "-") + " " + cell_words(cell(t.table, row, "period")) + " " +
                    cell_words(cell(t.table, row, "deadline")) + " " + std::string(state ? *state : "-"));
    }
    return out;
  }
};

TEST_F(Obligations, VatReturnsByPeriodAndWageTaxReturns) {
  const std::uint64_t quarterly = client("Kwartaal BV", "quarter");
  const std::uint64_t yearly = client("Jaar VOF", "year");
  const std::uint64_t monthly = client("Maand BV", "month");
  const std::uint64_t employer = client("Werkgever BV", "", {{"wage_tax_number", text("123456789L01")}});
  const std::uint64_t serviced = client("Salaris BV", "", {{"payroll_service", yes()}});
  const std::uint64_t neither = client("Niets BV", "", {{"payroll_service", Value::Boolean{false}}});
  const std::uint64_t supplier = books.person("Leverancier", {{"kind", books.choice("relation", "kind", "supplier")},
                                                              {"client_vat_period", books.choice("relation", "client_vat_period", "month")}});

  ASSERT_TRUE(books.call_on(generate_obligations, "2024-05-01", std::nullopt));
  EXPECT_EQ(owed(quarterly), (std::vector<std::string>{
                                 "vat_return 2024-01-01..2024-03-31 2024-04-30 to_do",
                                 "vat_return 2024-04-01..2024-06-30 2024-07-31 to_do",
                                 "vat_return 2024-07-01..2024-09-30 2024-10-31 to_do",
                                 "vat_return 2024-10-01..2024-12-31 2025-01-31 to_do"}));
  EXPECT_EQ(owed(yearly), (std::vector<std::string>{"vat_return 2024-01-01..2024-12-31 2025-01-31 to_do"}));
  ASSERT_EQ(owed(monthly).size(), 12u);
  EXPECT_EQ(owed(monthly)[0], "vat_return 2024-01-01..2024-01-31 2024-02-29 to_do");  // a leap year
  EXPECT_EQ(owed(monthly)[1], "vat_return 2024-02-01..2024-02-29 2024-03-31 to_do");
  ASSERT_EQ(owed(employer).size(), 12u);
  EXPECT_EQ(owed(employer)[11], "wage_tax_return 2024-12-01..2024-12-31 2025-01-31 to_do");
  EXPECT_EQ(owed(serviced).size(), 12u);
  EXPECT_TRUE(owed(neither).empty());
  EXPECT_TRUE(owed(supplier).empty());
}

TEST_F(Obligations, ASecondRunAddsOnlyWhatIsMissing) {
  const std::uint64_t quarterly = client("Kwartaal BV", "quarter", {{"wage_tax_number", text("123456789L01")}});
  ASSERT_TRUE(books.call_on(generate_obligations, "2026-05-01", std::nullopt));
  ASSERT_TRUE(books.call_on(generate_obligations, "2026-05-01", std::nullopt, R"({"year": 2026})"));
  EXPECT_EQ(owed(quarterly).size(), 16u);
  ASSERT_TRUE(books.call_on(generate_obligations, "2026-05-01", std::nullopt, R"({"year": 2027})"));
  EXPECT_EQ(owed(quarterly).size(), 32u);
  EXPECT_EQ(owed(quarterly)[16], "vat_return 2027-01-01..2027-03-31 2027-04-30 to_do");

  auto refused = books.call_on(generate_obligations, "2026-05-01", std::nullopt, R"({"year": "2027"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().column(), std::optional<std::string>("year"));
}

TEST(ObligationsRelease, WithoutKindsEveryRelationIsAClient) {
  Contractor books(contractor_release_text(without_column("relation", "kind")));
  books.insert("relation", {{"name", text("Maand BV")},
                            {"client_vat_period", books.choice("relation", "client_vat_period", "year")}});
  ASSERT_TRUE(books.call_on(generate_obligations, "2026-05-01", std::nullopt));
  EXPECT_EQ(books.rows("obligation").size(), 1u);

  Contractor bare(contractor_release_text(without_column("obligation", "deadline")));
  auto missing = bare.call_on(generate_obligations, "2026-05-01", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "missing");
}

}  // namespace
}  // namespace tarnivel
