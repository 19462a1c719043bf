/*
 * Checks how copies go out, come back and are kept longer, through the calls lend, return_loan and
 * extend_loan. These share three kinds of rows: the loan, the state of the copy and the
 * reservations on the item. Lending fulfils the borrower's reservation, a return passes the copy
 * to the first one waiting, and an extension is refused while somebody waits. The tests set up
 * rows directly through the Library fixture and pass a fixed day where dates matter, so due dates
 * and fines can be worked out by hand.
 */
#include "logic/property/lending_circulation.h"

#include <gtest/gtest.h>

#include "logic/property/lending_fixture.h"

namespace tarnivel::lending_circulation_test {
namespace {

using namespace property_test;

// The item has a loan term of two weeks, so a due date lies 14 days after the day it is counted
// from. The members depend on one another in the order they stand: books first, then the item,
// then its copy.
class LendingCirculation : public ::testing::Test {
 protected:
  Library books;
  std::uint64_t reader = books.borrower("Jansen");
  std::uint64_t other = books.borrower("Visser");
  std::uint64_t item = books.item(span_of(2, TimeUnit::Week));
  std::uint64_t copy = books.copy(item);

  // The borrower goes into the JSON as a bare number; an id in quotes is refused.
  std::expected<void, ApiError> lend_to(std::uint64_t copy_id, std::uint64_t who, std::string_view today = "2025-03-10") {
    return books.call_on(lend, today, copy_id, R"({"borrower": )" + std::to_string(who) + "}");
  }
  std::string state_of(std::string_view table, std::uint64_t id) { return books.choice_of(table, id, "state"); }
};

TEST_F(LendingCirculation, LendingMakesALoanOutAndFulfilsTheBorrowersOwnReservation) {
  const std::uint64_t own = books.reservation(item, reader, "ready");
  const std::uint64_t theirs = books.reservation(item, other, "ready");
  // Goes through the call's registered name instead of the function, with no day passed in.
  auto answer = books.run("lend", copy, R"({"borrower": )" + std::to_string(reader) + "}");
  ASSERT_TRUE(answer) << body(answer.error());
  ASSERT_EQ(books.rows("loan").size(), 1u);
  const Row loan = books.rows("loan").front();
  FoundTable loans = books.table("loan");
  EXPECT_EQ(cell(loans.table, loan, "copy"), ref(copy));
  EXPECT_EQ(cell(loans.table, loan, "borrower"), ref(reader));
  EXPECT_EQ(*enum_choice_of(loans.table, loan.values, "state"), "out");
  const Value from = cell(loans.table, loan, "from");
  ASSERT_TRUE(from.is<Value::Date>());
  // As the test does not set the day of this run, the due date is checked against the loan's own
  // from date.
  EXPECT_EQ(cell(loans.table, loan, "due"), Value(Value::Date{from.get<Value::Date>().day + 14}));
  EXPECT_EQ(state_of("lending_copy", copy), "lent");
  EXPECT_EQ(state_of("lending_reservation", own), "fulfilled");
  EXPECT_EQ(books.cell_of("lending_reservation", own, "copy"), ref(copy));
  // Both reservations are on the same item and ready, so the borrower has to be the one thing that
  // decides which is fulfilled.
  EXPECT_EQ(state_of("lending_reservation", theirs), "ready");

  ASSERT_TRUE(lend_to(books.copy(item), other, "2025-03-10"));
  EXPECT_EQ(books.cell_of("loan", books.rows("loan").back().id, "due"), day("2025-03-24"));
}

TEST_F(LendingCirculation, TheBorrowersLimitCountsOnlyLoansThatAreOut) {
  // With a limit of three, the four loans below hold two that are out. The next lending makes
  // three and is allowed, the one after it is refused, which leaves 4 + 1 = 5 loan rows.
  books.settings({{"lending_max_loans", Value::Integer{3}}});
  books.loan(copy, reader, "2025-01-01", "2025-01-15", "returned");
  books.loan(copy, reader, "2025-01-01", "2025-01-15", "lost");
  books.loan(copy, reader, "2025-02-01", "2025-02-15");
  books.loan(copy, reader, "2025-02-01", "2025-02-15");
  ASSERT_TRUE(lend_to(books.copy(item), reader));
  auto refused = lend_to(books.copy(item), reader);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), state_body("max_loans"));
  EXPECT_EQ(books.rows("loan").size(), 5u);
  // An empty setting means no limit, so the same borrower can go on to a fourth loan that is out.
  books.settings({{"lending_max_loans", Value()}});
  EXPECT_TRUE(lend_to(books.copy(item), reader));
}

TEST_F(LendingCirculation, LendingIsRefusedWithoutBorrowerOrLoanTerm) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> row;
    std::string params;
    std::string answer;
  };
  // This copy's item has no loan term, and the settings give none to fall back on.
  const std::uint64_t termless = books.copy(books.item());
  // Besides the codes, the cases fix which column the answer names: the parameter when the
  // borrower is wrong, the setting when no term is found, and none when the copy itself is absent.
  const Case cases[] = {
      {"no copy", std::nullopt, R"({"borrower": 1})", R"({"code":"missing","params":{},"column":null})"},
      {"no borrower", copy, "{}", R"({"code":"required","params":{},"column":"borrower"})"},
      {"null borrower", copy, R"({"borrower": null})", R"({"code":"required","params":{},"column":"borrower"})"},
      {"borrower no id", copy, R"({"borrower": "Jansen"})", invalid_body("borrower", "an id")},
      {"no term", termless, R"({"borrower": 1})",
       invalid_body("lending_loan_term", "no loan term on the item or the settings")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = books.call_on(lend, "2025-03-10", c.row, c.params);
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), c.answer);
  }
  EXPECT_TRUE(books.rows("loan").empty());
}

TEST_F(LendingCirculation, ReturningFinesLatenessAndHandsTheCopyToTheFirstInLine) {
  books.settings({{"lending_fine_per_day", amount("0.50")}});
  const std::uint64_t on_time = books.loan(copy, reader, "2025-03-01", "2025-03-15");
  // Returned on the due date itself, which is not late yet.
  ASSERT_TRUE(books.call_on(return_loan, "2025-03-15", on_time));
  EXPECT_EQ(books.cell_of("loan", on_time, "returned"), day("2025-03-15"));
  EXPECT_TRUE(books.fines().empty());
  EXPECT_EQ(state_of("lending_copy", copy), "available");

  // The later reservation is inserted first, so its row id is the lower one. The last argument,
  // 1000 against 2000, has to decide who is first in line.
  const std::uint64_t later = books.reservation(item, other, "waiting", 2000);
  const std::uint64_t first = books.reservation(item, books.borrower("Bakker"), "waiting", 1000);
  const std::uint64_t late = books.loan(copy, reader, "2025-03-01", "2025-03-15");
  ASSERT_TRUE(books.call_on(return_loan, "2025-03-18", late));
  // Three days late, from 15 to 18 March, at 0.50 a day makes 1.50.
  EXPECT_EQ(books.fines(), (std::vector<std::string>{"late 1.50 2025-03-18 " + ref_text(reader) + " no"}));
  EXPECT_EQ(state_of("lending_copy", copy), "reserved");
  EXPECT_EQ(state_of("lending_reservation", first), "ready");
  EXPECT_EQ(books.cell_of("lending_reservation", first, "copy"), ref(copy));
  EXPECT_EQ(state_of("lending_reservation", later), "waiting");

  // The copy held for the first in line goes to that borrower only.
  const std::string held = invalid_body("borrower", "the copy is held for another borrower's reservation");
  struct Lending {
    const char* name;
    std::uint64_t borrower;
    std::string answer;
  } lendings[] = {
      {"the next in line but one", other, held},
      {"the borrower who returned it", reader, held},
      {"the borrower it is held for", books.cell_of("lending_reservation", first, "borrower").get<Value::Reference>().id, ""},
  };
  for (const Lending& l : lendings) {
    auto lent = lend_to(copy, l.borrower, "2025-03-19");
    EXPECT_EQ(lent ? "" : body(lent.error()), l.answer) << l.name;
  }
  EXPECT_EQ(state_of("lending_reservation", first), "fulfilled");
  const Row collected = books.rows("loan").back();
  EXPECT_EQ(cell(books.table("loan").table, collected, "borrower"), books.cell_of("lending_reservation", first, "borrower"));
  ASSERT_TRUE(books.call_on(return_loan, "2025-03-25", collected.id));

  // Only ready or fulfilled reservations: the copy is available again; a loan without copy
  // is still returned; without a rate there is no fine.
  books.settings({{"lending_fine_per_day", Value()}});
  // Takes the remaining reservation out of the line, so that the next return finds nobody to hold
  // the copy for.
  ASSERT_TRUE(books.change("lending_reservation", later, {{"state", books.choice("lending_reservation", "state", "fulfilled")}}));
  const std::uint64_t again = books.loan(copy, other, "2025-04-01", "2025-04-15");
  // This return is sixteen days late, but without a rate the count of fines stays at the one made
  // earlier.
  ASSERT_TRUE(books.call_on(return_loan, "2025-05-01", again));
  EXPECT_EQ(state_of("lending_copy", copy), "available");
  EXPECT_EQ(books.fines().size(), 1u);
  const std::uint64_t copyless = books.insert("loan", {{"borrower", ref(reader)}, {"due", day("2025-01-01")}});
  ASSERT_TRUE(books.call_on(return_loan, "2025-05-01", copyless));
  EXPECT_EQ(books.cell_of("loan", copyless, "returned"), day("2025-05-01"));
  auto gone = books.call_on(return_loan, "2025-05-01", 999);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "missing");
}

TEST_F(LendingCirculation, ExtendingMovesTheDueDateOneTermUnlessSomebodyWaits) {
  const std::uint64_t loan = books.loan(copy, reader, "2025-03-01", "2025-03-15");
  ASSERT_TRUE(books.call_on(extend_loan, "2025-03-10", loan));
  // Extended before the due date, the term is added to that date: 15 March plus 14 days is 29
  // March. Counting from today would give 24 March and cost the borrower five days.
  EXPECT_EQ(books.cell_of("loan", loan, "due"), day("2025-03-29"));
  EXPECT_EQ(books.cell_of("loan", loan, "extensions"), Value::Integer{1});
  ASSERT_TRUE(books.call_on(extend_loan, "2025-03-30", loan));  // overdue: from today
  // The due date of 29 March has passed, so 30 March plus 14 days gives 13 April.
  EXPECT_EQ(books.cell_of("loan", loan, "due"), day("2025-04-13"));
  EXPECT_EQ(books.cell_of("loan", loan, "extensions"), Value::Integer{2});

  // A ready reservation does not stand in the way of an extension; a waiting one does. The waiting
  // one below belongs to the borrower of this very loan and still blocks it.
  books.reservation(item, other, "ready");
  ASSERT_TRUE(books.call_on(extend_loan, "2025-04-01", loan));
  EXPECT_EQ(books.cell_of("loan", loan, "due"), day("2025-04-27"));
  books.reservation(item, reader, "waiting");
  auto reserved = books.call_on(extend_loan, "2025-04-02", loan);
  ASSERT_FALSE(reserved);
  EXPECT_EQ(body(reserved.error()), state_body("reserved"));
  // The refused call must not have moved the date.
  EXPECT_EQ(books.cell_of("loan", loan, "due"), day("2025-04-27"));

  // A return goes through for a loan without copy, but an extension does not.
  const std::uint64_t copyless = books.insert("loan", {{"borrower", ref(reader)}});
  const std::uint64_t termless = books.loan(books.copy(books.item()), reader, "2025-03-01", "2025-03-15");
  const std::pair<std::uint64_t, const char*> refusals[] = {
      {copyless, R"({"code":"missing","params":{},"column":null})"},
      {termless, "no loan term"},
  };
  // "no loan term" is only a marker in the table; the branch below swaps it for the full answer
  // before comparing.
  for (const auto& [id, expected] : refusals) {
    auto refused = books.call_on(extend_loan, "2025-03-10", id);
    ASSERT_FALSE(refused);
    if (std::string_view(expected) == "no loan term") {
      EXPECT_EQ(body(refused.error()), invalid_body("lending_loan_term", "no loan term on the item or the settings"));
    }
    else
      EXPECT_EQ(body(refused.error()), expected);
  }
}

}  // namespace
}  // namespace tarnivel
