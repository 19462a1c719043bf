// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/projects/service_trade_stylists.h"

#include <gtest/gtest.h>

#include "logic/projects/projects_fixture.h"
#include "types/time.h"

namespace tarnivel::service_trade_stylists_test {
namespace {

using namespace projects_test;

class RevenuePerStylist : public ::testing::Test {
 protected:
  // Without the documents module the documents stay as written.
  Contractor books{contractor_release_text(), modules_without_documents()};
  std::uint64_t lotte = books.person("Lotte"), sem = books.person("Sem");
  std::string l = "#" + std::to_string(lotte), s = "#" + std::to_string(sem);

  void invoice(std::string_view date, std::string_view state, std::vector<std::pair<Value, std::string_view>> lines,
               std::string_view type = "invoice") {
    const std::uint64_t id = books.insert("sales_document", {{"client", ref(books.client)}, {"addressee", ref(books.client)},
                                                             {"draft_number", Value::Integer{1}}, {"date", day(date)},
                                                             {"type", books.choice("sales_document", "type", type)},
                                                             {"state", books.choice("sales_document", "state", state)}});
    std::int64_t position = 0;
    for (auto& [stylist, net] : lines)
      books.insert("sales_line", {{"document", ref(id)}, {"position", Value::Integer{++position}},
                                  {"stylist", stylist}, {"net", amount(net)}});
  }
  void till(std::string_view time, std::string_view state, std::vector<std::pair<Value, std::string_view>> lines) {
    const std::uint64_t id = books.insert("till_order", {{"time", Value::Timestamp{*parse_timestamp(time)}},
                                                         {"state", books.choice("till_order", "state", state)}});
    for (auto& [stylist, net] : lines) books.insert("till_line", {{"order", ref(id)}, {"stylist", stylist}, {"net", amount(net)}});
  }
};

// Stored nets may reach the end of their range: a sum the report cannot hold is refused
// as too large on the column that would show it.
TEST(RevenuePerStylistRange, SumsBeyondTheRangeAreTooLarge) {
  const i128 half = logic_test::kOverHalfTheRange;
  struct Case {
    const char* what;
    std::vector<i128> invoiced, till;
    const char* column;
  };
  const Case cases[] = {
      {"the invoiced sum", {half, half}, {}, "invoiced"},
      {"the till sum", {}, {half, half}, "till"},
      {"the total", {half}, {half}, "total"},
  };
  for (const Case& c : cases) {
    Contractor books{contractor_release_text(), modules_without_documents()};
    const std::uint64_t stylist = books.person("Lotte");
    const std::uint64_t document = books.insert(
        "sales_document", {{"client", ref(books.client)}, {"addressee", ref(books.client)},
                           {"draft_number", Value::Integer{1}}, {"date", day("2026-02-01")},
                           {"type", books.choice("sales_document", "type", "invoice")},
                           {"state", books.choice("sales_document", "state", "sent")}});
    std::int64_t position = 0;
    for (i128 net : c.invoiced)
      books.insert("sales_line", {{"document", ref(document)}, {"position", Value::Integer{++position}},
                                  {"stylist", ref(stylist)}, {"net", Value::Amount{net}}});
    const std::uint64_t order = books.insert("till_order", {{"time", Value::Timestamp{*parse_timestamp("2026-05-01T10:00:00Z")}},
                                                            {"state", books.choice("till_order", "state", "paid")}});
    for (i128 net : c.till) books.insert("till_line", {{"order", ref(order)}, {"stylist", ref(stylist)}, {"net", Value::Amount{net}}});
    auto refused = books.report_on(revenue_per_stylist, "2026-06-15");
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(body(refused.error()), logic_test::too_large_text(c.column)) << c.what;
  }
}

TEST_F(RevenuePerStylist, InvoicedAndTillRevenueOfTheYear) {
  invoice("2026-02-01", "sent", {{ref(lotte), "60"}, {ref(sem), "30"}, {Value(), "500"}});
  invoice("2026-03-01", "paid", {{ref(lotte), "40"}});
  invoice("2026-03-02", "paid", {{ref(lotte), "-10"}}, "credit_note");
  for (const char* state : {"draft", "accepted", "rejected", "void"}) invoice("2026-03-03", state, {{ref(sem), "1000"}});
  invoice("2026-03-03", "sent", {{ref(sem), "1000"}}, "quote");
  invoice("2025-12-31", "paid", {{ref(sem), "1000"}});
  till("2026-05-01T10:00:00Z", "paid", {{ref(lotte), "25.50"}, {ref(sem), "0"}});
  till("2026-05-01T11:00:00Z", "posted", {{ref(sem), "10"}});
  till("2026-05-01T12:00:00Z", "invoiced", {{ref(sem), "5"}});
  for (const char* state : {"draft", "cancelled"}) till("2026-05-01T13:00:00Z", state, {{ref(lotte), "1000"}});
  // 23:30 UTC on New Year's Eve is already the next year in Amsterdam.
  till("2025-12-31T23:30:00Z", "paid", {{ref(lotte), "7"}});
  till("2026-12-31T23:30:00Z", "paid", {{ref(lotte), "1000"}});

  EXPECT_EQ(books.report_rows(revenue_per_stylist, "2026-06-15"),
            (Grid{{l, "90.00", "32.50", "122.50"}, {s, "30.00", "15.00", "45.00"}}));
  EXPECT_EQ(books.report_rows(revenue_per_stylist, "2026-06-15", R"({"from": "2026-03-01", "to": "2026-03-31"})"),
            (Grid{{l, "30.00", "0.00", "30.00"}}));
}

TEST_F(RevenuePerStylist, Refusals) {
  auto bad = books.report_on(revenue_per_stylist, "2026-06-15", R"({"to": "2026-13-01"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().column(), std::optional<std::string>("to"));
}

TEST(RevenuePerStylistRelease, WithoutTillTablesTheTillSumsStayZero) {
  Contractor books(contractor_release_text([](boost::json::object& tables) {
                     tables.erase("till_line");
                     tables.erase("till_order");
                   }),
                   modules_without_documents());
  const std::uint64_t lotte = books.person("Lotte");
  const std::uint64_t id = books.insert("sales_document", {{"client", ref(books.client)}, {"addressee", ref(books.client)},
                                                           {"draft_number", Value::Integer{1}}, {"date", day("2026-02-01")},
                                                           {"state", books.choice("sales_document", "state", "sent")}});
  books.insert("sales_line", {{"document", ref(id)}, {"position", Value::Integer{1}}, {"stylist", ref(lotte)},
                              {"net", amount("100")}});
  EXPECT_EQ(books.report_rows(revenue_per_stylist, "2026-06-15"),
            (Grid{{"#" + std::to_string(lotte), "100.00", "0.00", "100.00"}}));
}

}  // namespace
}  // namespace tarnivel
