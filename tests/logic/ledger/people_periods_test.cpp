/*
 * Runs the read-side lookups on small administrations: the first month of the fiscal year, the
 * fiscal period of a day and the days of a period, the account and journal for payments, and a
 * relation's name. The tests insert rows and then ask the functions through a read or write
 * transaction. Missing tables, rows and cells get a fallback or an empty answer here, not an
 * error.
 */
#include "logic/ledger/people_periods.h"

#include <gtest/gtest.h>

#include "logic/core/small_administration.h"
#include "types/time.h"

namespace tarnivel::people_periods_test {
namespace {

using logic_test::SmallAdministration;

// Holds just the columns these lookups read. `settings` is a single-row table, so the tests insert
// into it once per administration.
constexpr std::string_view kTables = R"({
  "settings": {"single": true, "columns": {"fiscal_year_start": {"type": "Integer"}, "name": {"type": "Text"}}},
  "fiscal_year": {"columns": {"year": {"type": "Integer"}, "start": {"type": "Date"}, "end": {"type": "Date"}}},
  "ledger_account": {"columns": {"name": {"type": "Text"}}},
  "journal": {"columns": {"type": {"type": "Enum", "values": ["sales", "purchase", "bank", "cash", "general"]},
                          "account": {"type": "Reference", "table": "ledger_account"}}},
  "bank_account": {"columns": {"account": {"type": "Reference", "table": "ledger_account"},
                               "journal": {"type": "Reference", "table": "journal"}}},
  "relation": {"columns": {"name": {"type": "Text"}}}
})";

// The same without fiscal years.
constexpr std::string_view kCalendarTables = R"({
  "settings": {"single": true, "columns": {"fiscal_year_start": {"type": "Integer"}}}
})";

// Dereferences the parse result unchecked, so the text must be a valid date.
std::int32_t day(const char* text) { return *parse_date(text); }

TEST(FiscalYearStartMonth, AnIntegerMonthOrJanuary) {
  struct Case {
    Value start;
    unsigned month;
  };
  // Months outside 1 to 12 and an empty cell count as January. Opening a fiscal year is stricter
  // and refuses such a number.
  const Case cases[] = {{Value::Integer{7}, 7}, {Value::Integer{12}, 12}, {Value::Integer{0}, 1},
                        {Value::Integer{13}, 1}, {Value{}, 1}};
  for (const Case& c : cases) {
    SmallAdministration adm(kCalendarTables);
    adm.insert("settings", {{"fiscal_year_start", c.start}});
    EXPECT_EQ(fiscal_year_start_month(adm.read()), c.month);
  }
  // A settings table without its row gives January too.
  SmallAdministration no_row(kCalendarTables);
  EXPECT_EQ(fiscal_year_start_month(no_row.read()), 1u);
}

TEST(FiscalPeriodOf, FromTheSettingsFirstMonth) {
  SmallAdministration adm(kCalendarTables);
  adm.insert("settings", {{"fiscal_year_start", Value::Integer{7}}});
  auto write = adm.write();
  // A year is labelled by the calendar year it starts in, and its periods count from July: March
  // 2026 is the ninth month of 2025.
  EXPECT_EQ(fiscal_period_of(write, day("2026-03-15")), (FiscalPeriod{2025, 9}));
  EXPECT_EQ(fiscal_period_of(write, day("2026-07-01")), (FiscalPeriod{2026, 1}));
  EXPECT_EQ(fiscal_period_of(write, day("2026-06-30")), (FiscalPeriod{2025, 12}));
  // The way back: period 9 is eight months after July 2025, which crosses into March 2026.
  EXPECT_EQ(period_bounds(write, 2025, 9), (DayRange{day("2026-03-01"), day("2026-03-31")}));
  EXPECT_EQ(period_bounds(write, 2025, 1), (DayRange{day("2025-07-01"), day("2025-07-31")}));
  EXPECT_EQ(period_bounds(write, 2025, 12), (DayRange{day("2026-06-01"), day("2026-06-30")}));
}

TEST(FiscalPeriodOf, FromTheFiscalYearHoldingTheDay) {
  SmallAdministration adm(kTables);
  // January in the settings would make August 2025 period 8. The stored year starts in July, so it
  // must win and give 2.
  adm.insert("settings", {{"fiscal_year_start", Value::Integer{1}}});
  // A long first year.
  adm.insert("fiscal_year", {{"year", Value::Integer{2025}}, {"start", Value::Date{day("2025-07-01")}},
                             {"end", Value::Date{day("2026-12-31")}}});
  auto write = adm.write();
  // September 2026 is the fifteenth month of this year, but ordinary periods stop at 12, so the
  // later months all fall in the last one.
  EXPECT_EQ(fiscal_period_of(write, day("2026-09-10")), (FiscalPeriod{2025, 12}));
  EXPECT_EQ(fiscal_period_of(write, day("2025-08-31")), (FiscalPeriod{2025, 2}));
  // Outside every fiscal year: the calendar of the settings.
  EXPECT_EQ(fiscal_period_of(write, day("2027-02-01")), (FiscalPeriod{2027, 2}));
}

TEST(PeriodBounds, FebruaryOfALeapYear) {
  SmallAdministration adm(kCalendarTables);
  auto read = adm.read();
  EXPECT_EQ(period_bounds(read, 2024, 2), (DayRange{day("2024-02-01"), day("2024-02-29")}));
  EXPECT_EQ(period_bounds(read, 2025, 2), (DayRange{day("2025-02-01"), day("2025-02-28")}));
  // 1900 divides by 100 but not by 400, so it is no leap year.
  EXPECT_EQ(period_bounds(read, 1900, 2), (DayRange{day("1900-02-01"), day("1900-02-28")}));
  EXPECT_EQ(period_bounds(read, 2026, 12), (DayRange{day("2026-12-01"), day("2026-12-31")}));
}

TEST(PaymentAccounts, BankJournalsAndBankAccounts) {
  SmallAdministration adm(kTables);
  std::uint64_t account = adm.insert("ledger_account", {{"name", Value::Text{"Bank"}}});
  Value bank = adm.enum_of("journal", "type", "bank");
  // A sales journal with an account and a bank journal without one: neither has both the type and
  // the account that a payment needs.
  adm.insert("journal", {{"type", adm.enum_of("journal", "type", "sales")}, {"account", Value::Reference{account}}});
  adm.insert("journal", {{"type", bank}});  // a bank journal without an account
  {
    auto read = adm.read();
    EXPECT_FALSE(journal_for_account(read));
  }
  std::uint64_t journal = adm.insert("journal", {{"type", bank}, {"account", Value::Reference{account}}});
  std::uint64_t complete = adm.insert("bank_account", {{"account", Value::Reference{account}},
                                                       {"journal", Value::Reference{journal}}});
  // Has an account but no journal, so there is no complete pair to return.
  std::uint64_t half = adm.insert("bank_account", {{"account", Value::Reference{account}}});
  auto read = adm.read();
  // The two unfit journals made earlier are passed over for the third.
  EXPECT_EQ(journal_for_account(read), (AccountAndJournal{account, journal}));
  EXPECT_EQ(bank_account_row(read, complete), (AccountAndJournal{account, journal}));
  EXPECT_FALSE(bank_account_row(read, half));
  EXPECT_FALSE(bank_account_row(read, 99));

  // Without the journal and bank_account tables both lookups answer with nothing.
  SmallAdministration without(kCalendarTables);
  EXPECT_FALSE(journal_for_account(without.read()));
  EXPECT_FALSE(bank_account_row(without.read(), 1));
}

TEST(RelationName, TheTextNameOrNothing) {
  SmallAdministration adm(kTables);
  std::uint64_t named = adm.insert("relation", {{"name", Value::Text{"Bakkerij Jansen"}}});
  // A row without a name, an id without a row, no id and no table give the same empty text, so a
  // caller cannot tell them apart by it.
  std::uint64_t unnamed = adm.insert("relation", {});
  auto read = adm.read();
  EXPECT_EQ(relation_name(read, named), "Bakkerij Jansen");
  EXPECT_EQ(relation_name(read, unnamed), "");
  EXPECT_EQ(relation_name(read, 99), "");
  EXPECT_EQ(relation_name(read, std::nullopt), "");
  SmallAdministration without(kCalendarTables);
  EXPECT_EQ(relation_name(without.read(), 1), "");
}

}  // namespace
}  // namespace tarnivel
