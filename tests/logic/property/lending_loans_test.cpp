/*
 * Checks how a loan's due date is filled in, how reservations are stamped and queued, and which
 * fines get recorded. The due dates and the stamp are read back from rows the fixture has written,
 * so they come from rules that run with the write itself. The queue and the fines are tested by
 * calling their functions on an open write, which has to be committed before the fixture can read
 * the outcome.
 */
#include "logic/property/lending_loans.h"

#include <gtest/gtest.h>

#include "logic/property/lending_fixture.h"

namespace tarnivel::lending_loans_test {
namespace {

using namespace property_test;

TEST(LendingLoans, ALoanWithoutDueGetsItFromTheItemsTermElseTheSettings) {
  Library books;
  const std::uint64_t reader = books.borrower();
  const std::uint64_t three_weeks = books.copy(books.item(span_of(3, TimeUnit::Week)));
  const std::uint64_t settled = books.copy(books.item());
  const std::uint64_t orphan = books.insert("lending_copy", {});

  // Three weeks from 2025-03-10 is 2025-03-31; the item's own term is enough while the settings
  // hold none.
  EXPECT_EQ(books.cell_of("loan", books.loan(three_weeks, reader, "2025-03-10", std::nullopt), "due"), day("2025-03-31"));
  // No term anywhere: the due date stays empty.
  EXPECT_TRUE(books.cell_of("loan", books.loan(settled, reader, "2025-01-31", std::nullopt), "due").is_null());
  // From here the settings carry a term. One month after 2025-01-31 has no day 31 to land on, so
  // the due date becomes the last day of February.
  books.settings({{"lending_loan_term", span_of(1, TimeUnit::Month)}});
  EXPECT_EQ(books.cell_of("loan", books.loan(settled, reader, "2025-01-31", std::nullopt), "due"), day("2025-02-28"));
  // This copy names no item, and then even the settings' term is not applied.
  EXPECT_TRUE(books.cell_of("loan", books.loan(orphan, reader, "2025-01-31", std::nullopt), "due").is_null());
  // A given due date stands; a loan without `from` keeps an empty one.
  EXPECT_EQ(books.cell_of("loan", books.loan(three_weeks, reader, "2025-03-10", "2025-03-12"), "due"), day("2025-03-12"));
  const std::uint64_t undated = books.insert("loan", {{"copy", ref(three_weeks)}, {"borrower", ref(reader)}});
  EXPECT_TRUE(books.cell_of("loan", undated, "due").is_null());
}

TEST(LendingLoans, ReservationsAreStampedOnceAndServedInTheOrderPlaced) {
  Library books;
  const std::uint64_t item = books.item();
  const std::uint64_t reader = books.borrower();
  const std::uint64_t stamped = books.reservation(item, reader, "waiting", std::nullopt);
  const Value placed = books.cell_of("lending_reservation", stamped, "placed");
  ASSERT_TRUE(placed.is<Value::Timestamp>());
  EXPECT_GT(placed.get<Value::Timestamp>().micros, 0);
  // A later write that leaves `placed` alone must not stamp it anew, or an edited reservation
  // would lose its place in line.
  ASSERT_TRUE(books.change("lending_reservation", stamped, {{"borrower", ref(books.borrower("Ander"))}}));
  EXPECT_EQ(books.cell_of("lending_reservation", stamped, "placed"), placed);

  Library line;
  const std::uint64_t book = line.item();
  const std::uint64_t waiting = line.borrower();
  const std::int64_t nine = 9 * 3600'000'000LL, ten = 10 * 3600'000'000LL;
  // The latest one is inserted first, so an order by id alone would fail; ids only settle the tie
  // between the two placed at nine.
  const std::uint64_t at_ten = line.reservation(book, waiting, "waiting", ten);
  const std::uint64_t nine_first = line.reservation(book, waiting, "waiting", nine);
  const std::uint64_t nine_second = line.reservation(book, waiting, "waiting", nine);
  // Placed earlier than the others, yet these two must be passed over because they are not
  // waiting.
  line.reservation(book, waiting, "ready", 0);
  line.reservation(book, waiting, "fulfilled", 0);
  std::vector<std::uint64_t> order;
  for (int i = 0; i < 3; ++i) {
    // Each turn commits the cancellation before the next one asks again; otherwise the same
    // reservation would come back.
    auto w = line.write();
    std::optional<Row> next = next_lending_reservation(w, book);
    ASSERT_TRUE(next);
    order.push_back(next->id);
    FoundTable t = line.table("lending_reservation");
    set_row_column(w, t, next->id, "state", line.choice("lending_reservation", "state", "cancelled"));
    ASSERT_TRUE(line.commit_answer(std::move(w)));
  }
  EXPECT_EQ(order, (std::vector<std::uint64_t>{nine_first, nine_second, at_ten}));
  auto w = line.write();
  EXPECT_FALSE(next_lending_reservation(w, book));
}

TEST(LendingLoans, AFineOfNothingIsNoFine) {
  Library books;
  const std::uint64_t reader = books.borrower();
  const std::uint64_t loan = books.loan(books.copy(books.item(span_of(1, TimeUnit::Week))), reader, "2025-03-01",
                                        std::nullopt);
  FoundTable loans = books.table("loan");
  auto w = books.write();
  const Row row = *w.get_row(loans.number, loan);
  // Amounts are passed in cents: 2500 is recorded as 25.00, while 0 and -50 leave no row.
  add_lending_fine(w, loans.table, row, "late", 0, day_number("2025-03-20"));
  add_lending_fine(w, loans.table, row, "late", -50, day_number("2025-03-20"));
  add_lending_fine(w, loans.table, row, "loss", 2500, day_number("2025-03-20"));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_EQ(books.fines(), (std::vector<std::string>{"loss 25.00 2025-03-20 " + ref_text(reader) + " no"}));
}

}  // namespace
}  // namespace tarnivel
