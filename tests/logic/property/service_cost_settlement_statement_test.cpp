/*
 * Checks the settlement statement report over a set of books filled by hand: which rows and
 * columns it gives, and how it answers parameters it cannot use. The expected answers are written
 * as literal JSON, so column order, labels and number formats are part of the check. The valid
 * requests and the refused ones take different paths through the fixture, run_report_json and
 * report_on.
 */
#include "logic/property/service_cost_settlement_statement.h"

#include <gtest/gtest.h>

#include "logic/property/service_cost_settlement_fixture.h"

namespace tarnivel::service_cost_settlement_statement_test {
namespace {

using namespace property_test;

TEST(ServiceCostSettlementStatement, ListsTheSettlementsPartiesAsStored) {
  SettlementBooks books;
  const std::uint64_t id = books.settlement("2025-01-01", "2025-12-31");
  const std::uint64_t other = books.settlement("2025-01-01", "2025-12-31");
  const std::uint64_t jansen = books.tenant("Jansen");
  books.party(id, {{"relation", ref(jansen)}, {"share", exact_quantity("2")}, {"amount", amount("512.40")},
                   {"advance", amount("600.00")}, {"result", amount("-87.60")}});
  // The same tenant is also a party to the second settlement, so a report that selected by tenant
  // instead of by settlement would show a third row.
  books.party(other, {{"relation", ref(jansen)}});
  // This party has just a percentage, and its unset cells, the relation among them, must come back
  // as null.
  books.party(id, {{"percentage", exact_percentage("0.25")}});
  auto answer = books.run_report_json("settlement_statement", R"({"settlement": )" + std::to_string(id) + "}");
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(boost::json::serialize(answer->at("columns")),
            R"([{"key":"relation","type":"Reference","label":"Relation","table":"relation"},)"
            R"({"key":"share","type":"Quantity","label":"Share or use"},)"
            R"({"key":"percentage","type":"Percentage","label":"Percentage"},)"
            R"({"key":"amount","type":"Amount","label":"Part of the costs"},)"
            R"({"key":"advance","type":"Amount","label":"Advances paid"},)"
            R"({"key":"result","type":"Amount","label":"To pay or receive"}])");
  // The result is the stored -87.60, which is also 512.40 less 600.00.
  EXPECT_EQ(boost::json::serialize(answer->at("rows")),
            "[[" + std::to_string(jansen) + R"(,"2",null,"512.40","600.00","-87.60"],[null,null,"0.25",null,null,null]])");

  // An id without parties is no error: the six columns still come, with an empty list of rows.
  auto none = books.run_report_json("settlement_statement", R"({"settlement": 999})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->at("columns").as_array().size(), 6u);
  EXPECT_TRUE(none->at("rows").as_array().empty());

  // An absent settlement and one given as text are refused with different codes, both naming the
  // column.
  for (const auto& [params, answer_body] : std::vector<std::pair<std::string, std::string>>{
           {"{}", R"({"code":"required","params":{},"column":"settlement"})"},
           {R"({"settlement": "AR2025-0001"})", invalid_body("settlement", "an id")}}) {
    auto refused = books.report_on(settlement_statement, "2026-01-01", params);
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), answer_body);
  }
}

}  // namespace
}  // namespace tarnivel
