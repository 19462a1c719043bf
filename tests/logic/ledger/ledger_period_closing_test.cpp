#include "logic/ledger/ledger_period_closing.h"

#include <gtest/gtest.h>

#include "logic/ledger/ledger_fixture.h"
#include "logic/core/module.h"
#include "logic/registry/registry.h"

namespace tarnivel::ledger_period_closing_test {
namespace {

using namespace ledger_test;

struct Closing : Books {
  std::uint64_t bank = account("1100", "balance");
  std::uint64_t revenue = account("8000", "result", "credit");
  std::uint64_t memorial = journal("MEM");

  std::uint64_t booked(std::string_view date) {
    auto id = book(memorial, date, {line(bank, 300), line(revenue, -300)});
    if (!id) ADD_FAILURE() << body(id.error());
    return id.value_or(0);
  }
  // The id of the period row of (year, number).
  std::uint64_t period_id(std::int16_t year, std::uint8_t number) {
    FoundTable t = table("period");
    for (const Row& row : rows("period"))
      if (cell(t.table, row, "period") == period(year, number)) return row.id;
    ADD_FAILURE() << "no period " << year << "-" << int(number);
    return 0;
  }
  bool closed(std::string_view table_name, std::uint64_t id) { return cell_of(table_name, id, "closed") == yes(); }
};

TEST(ClosePeriod, ClosesWhenEveryEntryIsBooked) {
  Closing books;
  std::uint64_t entry = books.booked("2026-03-03");
  books.booked("2026-03-04");
  auto w = books.write();
  ASSERT_TRUE(reverse_entry(w, entry, day_number("2026-03-05")));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  std::uint64_t march = books.period_id(2026, 3);

  auto answer = books.run("close_period", march);
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_TRUE(books.closed("period", march));
  // The periods module now refuses entries dated in it.
  auto refused = books.book(books.memorial, "2026-03-20", {line(books.bank, 1), line(books.revenue, -1)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "closed");
  // Closed already: the action's condition answers first.
  auto again = books.run("close_period", march);
  ASSERT_FALSE(again);
  EXPECT_EQ(body(again.error()), R"({"code":"state","params":{},"column":null,"state":null})");

  // A period without entries closes as well.
  std::uint64_t may = books.period_id(2026, 5);
  ASSERT_TRUE(books.run("close_period", may));
  EXPECT_TRUE(books.closed("period", may));
}

TEST(ClosePeriod, AProvisionalEntryKeepsItOpen) {
  Closing books;
  books.booked("2026-03-03");
  books.provisional(books.memorial, "2026-03-10", {{books.bank, 1}});
  std::uint64_t march = books.period_id(2026, 3);
  auto refused = books.run("close_period", march);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"state","params":{},"column":null,"state":"provisional"})");
  EXPECT_FALSE(books.closed("period", march));
}

TEST(ReopenPeriod, OpenUnlessItsYearIsClosed) {
  Closing books;
  books.booked("2026-03-03");
  std::uint64_t march = books.period_id(2026, 3);
  std::uint64_t april = books.period_id(2026, 4);
  ASSERT_TRUE(books.run("close_period", march));
  ASSERT_TRUE(books.run("reopen_period", march));
  EXPECT_FALSE(books.closed("period", march));
  EXPECT_TRUE(books.book(books.memorial, "2026-03-21", {line(books.bank, 1), line(books.revenue, -1)}));

  ASSERT_TRUE(books.run("close_period", april));
  ASSERT_TRUE(books.change("fiscal_year", 1, {{"closed", yes()}}));
  auto refused = books.run("reopen_period", april);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"state","params":{},"column":null,"state":"closed"})");
  EXPECT_TRUE(books.closed("period", april));
}

TEST(PeriodActions, TheHandlersOwnRefusals) {
  // What the actions' conditions do not catch before the handlers run.
  Closing books;
  books.booked("2026-03-03");
  std::uint64_t march = books.period_id(2026, 3);
  ASSERT_TRUE(books.change("period", march, {{"closed", yes()}}));
  std::uint64_t loose = books.insert("period", {{"closed", yes()}});  // no Period at all

  const boost::json::object none;
  struct Case {
    const char* label;
    std::expected<void, ApiError> (*handler)(ActionCall&);
    std::optional<std::uint64_t> row;
    const char* answer;
  };
  const Case cases[] = {
      {"close a closed period", close_period, march, R"({"code":"state","params":{},"column":null,"state":"closed"})"},
      {"reopen an open period", reopen_period, books.period_id(2026, 6),
       R"({"code":"state","params":{},"column":null,"state":"open"})"},
      {"close no period", close_period, std::nullopt, R"({"code":"missing","params":{},"column":null})"},
      {"reopen a missing period", reopen_period, 999, R"({"code":"missing","params":{},"column":null})"},
  };
  for (const Case& c : cases) {
    auto w = books.write();
    ActionCall call{c.row, w, books.state, none, 0};
    auto done = c.handler(call);
    ASSERT_FALSE(done) << c.label;
    EXPECT_EQ(body(done.error()), c.answer) << c.label;
  }
  // A period without a Period value reopens without asking for its year.
  ASSERT_TRUE(books.change("fiscal_year", 1, {{"closed", yes()}}));
  ASSERT_TRUE(books.run("reopen_period", loose));
  EXPECT_FALSE(books.closed("period", loose));
}

TEST(PeriodActions, NothingToCloseWithoutTheTables) {
  Books books(MODULES, R"({"version": "1.0",)" + kServerTables + R"("tables": {
    "period": {"columns": {"period": {"type": "Period"}, "closed": {"type": "Boolean"}}}},)" + kBooksClient + "}");
  std::uint64_t id = books.insert("period", {{"period", period(2026, 1)}});
  auto refused = books.run("close_period", id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"state","params":{},"column":null,"state":null})");
  ASSERT_TRUE(books.change("period", id, {{"closed", Value::Boolean{false}}}));
  auto missing = books.run("close_period", id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(body(missing.error()), R"({"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel
