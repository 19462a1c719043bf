#include "logic/property/nonprofit_anbi.h"

#include <gtest/gtest.h>

#include "logic/property/property_fixture.h"

namespace tarnivel::nonprofit_anbi_test {
namespace {

using namespace property_test;

class NonprofitAnbi : public ::testing::Test {
 protected:
  PropertyBooks books;

  std::uint64_t named(std::string_view code_text, std::string_view name, std::string_view type) {
    const std::uint64_t id = books.account(code_text, type, type == "result" ? "credit" : "debit");
    EXPECT_TRUE(books.change("ledger_account", id, {{"name", text(name)}}));
    return id;
  }
  // A provisional entry of lines (account, amount) dated in the month; its lines take the
  // month's period.
  void lines(std::int16_t year, std::uint8_t number, std::vector<std::pair<std::uint64_t, const char*>> amounts) {
    FoundTable entries = books.table("entry");
    FoundTable ledger_lines = books.table("ledger_line");
    auto w = books.write();
    const std::uint64_t entry = add_row(w, entries.number, make_row(entries.table, {{"journal", ref(books.general_journal)},
                                                                                    {"date", Value::Date{day_from_civil(year, number, 10)}}}));
    for (const auto& [account, sum] : amounts)
      add_row(w, ledger_lines.number,
              make_row(ledger_lines.table, {{"entry", ref(entry)}, {"account", ref(account)}, {"amount", amount(sum)},
                                            {"period", period(year, number)}}));
    if (auto done = books.commit_answer(std::move(w)); !done) ADD_FAILURE() << body(done.error());
  }
  std::vector<std::string> report(std::string_view params, std::string_view today = "2025-03-01") {
    auto answer = books.report_on(anbi_publication, today, params, "en");
    if (!answer) return {body(answer.error())};
    return row_texts(*answer);
  }
};

TEST_F(NonprofitAnbi, ResultsByGainsFirstThenCodeAndBalancesUpToTheYear) {
  books.settings({{"name", text("Stichting Hulp")}, {"rsin", code("123456789")},
                  {"address", Value::AddressCell{{"Kerkstraat", "1", std::nullopt, "1234 AB", "Utrecht", "NL"}}}});
  const std::uint64_t r8000 = named("8000", "Giften", "result");
  const std::uint64_t r4000 = named("4000", "Kosten", "result");
  const std::uint64_t r8100 = named("8100", "Collecten", "result");
  const std::uint64_t r4100 = named("4100", "Huur", "result");
  const std::uint64_t kas = named("1000", "Kas", "balance");
  lines(2024, 3, {{r8000, "-500.00"}, {r4000, "200.00"}, {kas, "300.00"}});
  lines(2024, 4, {{r8100, "-10.00"}, {r8100, "10.00"}});
  lines(2024, 5, {{r4100, "50.00"}, {kas, "-50.00"}});
  lines(2022, 1, {{kas, "1.00"}});
  lines(2023, 1, {{r4000, "-1.00"}});
  lines(2025, 1, {{kas, "1000.00"}, {r8000, "-1000.00"}});
  EXPECT_EQ(report("{}"), (std::vector<std::string>{
                              "tables.settings.name | Stichting Hulp | -",
                              "RSIN | 123456789 | -",
                              "tables.settings.address | Kerkstraat, 1, 1234 AB, Utrecht, NL | -",
                              "tables.ledger_account.type.result | 8000 Giften | 500.00",
                              "tables.ledger_account.type.result | 8100 Collecten | 0.00",
                              "tables.ledger_account.type.result | 4000 Kosten | -200.00",
                              "tables.ledger_account.type.result | 4100 Huur | -50.00",
                              "tables.ledger_account.type.result | - | 250.00",
                              "tables.ledger_account.type.balance | 1000 Kas | 251.00"}));
  const std::vector<std::string> earlier = report(R"({"year": 2023})");
  ASSERT_EQ(earlier.size(), 6u);
  EXPECT_EQ(earlier[3], "tables.ledger_account.type.result | 4000 Kosten | 1.00");
  EXPECT_EQ(earlier[4], "tables.ledger_account.type.result | - | 1.00");
  EXPECT_EQ(earlier[5], "tables.ledger_account.type.balance | 1000 Kas | 1.00");
  for (const char* params : {R"({"year": "2023"})", R"({"year": 2023.0})", R"({"year": null})"})
    EXPECT_EQ(report(params), report("{}")) << params;
}

TEST_F(NonprofitAnbi, WithoutLinesOnlyTheOrganisationAndAZeroTotal) {
  EXPECT_EQ(report("{}"), (std::vector<std::string>{"tables.ledger_account.type.result | - | 0.00"}));
}

}  // namespace
}  // namespace tarnivel
