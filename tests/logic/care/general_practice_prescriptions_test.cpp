// Prescriptions numbered by the year of their date, and the repeat of a medication line
// as a new prescription.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/general_practice_prescriptions.h"

namespace tarnivel::general_practice_prescriptions_test {
namespace {

using namespace care_test;

// Reads the number back from the stored row, so a test sees what the commit assigned and not what
// it passed in.
std::string number_of(Practice& books, std::uint64_t id) { return serial(books.cell_of("prescription", id, "number")); }

// Each year has its own count: two prescriptions of 2025 take 0001 and 0002, and the first of 2026
// starts again at 0001. Within a year the order of writing counts, not the order of the dates.
TEST(Prescriptions, NumberedByTheYearOfTheirDateInTheOrderWritten) {
  Practice books;
  const std::uint64_t old = books.prescription("2025-06-01");
  const std::uint64_t late = books.prescription("2025-12-31");
  const std::uint64_t first = books.prescription("2026-02-01");
  EXPECT_EQ(number_of(books, old), "2025-0001");
  EXPECT_EQ(number_of(books, late), "2025-0002");
  EXPECT_EQ(number_of(books, first), "2026-0001");

  FoundTable t = books.table("prescription");
  auto w = books.write();
  // Both rows go into one write without a number, so the second must be numbered with the first
  // one of the same commit in view. The later row has the earlier date, 2026-01-01, and still gets
  // 0003.
  const std::uint64_t second = add_row(w, t.number, make_row(t.table, {{"date", day("2026-03-01")}}));
  const std::uint64_t third = add_row(w, t.number, make_row(t.table, {{"date", day("2026-01-01")}}));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_EQ(number_of(books, second), "2026-0002");
  EXPECT_EQ(number_of(books, third), "2026-0003");

  // A number cleared by hand is given anew; one given by hand is kept.
  ASSERT_TRUE(books.change("prescription", old, {{"number", Value()}}));
  // The cleared number 0001 is not handed out again: 0002 is the highest left in 2025, so the row
  // gets 0003.
  EXPECT_EQ(number_of(books, old), "2025-0003");
}

// Repeats three lines of one prescription on 2026-03-01 and checks the new prescription, its new
// line and the old line after each call. The cases differ only in which ends of the period are
// filled.
TEST(Prescriptions, ARepeatMovesThePeriodOfUseToTodayAndCompletesTheLine) {
  Practice books;
  const std::uint64_t original = books.prescription("2026-01-10");
  // The length of the period is kept: 2026-01-10 to 2026-02-09 is 30 days, and 30 days from
  // 2026-03-01 is 2026-03-31. An open end stays open, and without a start there is nothing to
  // measure from, so the end is copied unchanged.
  const struct {
    std::optional<std::string_view> start, end;
    const char* new_start;
    const char* new_end;
  } cases[] = {{"2026-01-10", "2026-02-09", "2026-03-01", "2026-03-31"},
               {"2026-01-10", std::nullopt, "2026-03-01", "-"},
               {std::nullopt, "2026-02-09", "-", "2026-02-09"}};
  for (const auto& c : cases) {
    const std::uint64_t line = books.medication(original, "Metformine",
                                                {{"start", c.start ? day(*c.start) : Value()},
                                                 {"end", c.end ? day(*c.end) : Value()},
                                                 {"stop_reason", text("op")}});
    // Counted just before the call, so the check after it proves that one repeat adds exactly one
    // prescription.
    const std::size_t before = books.rows("prescription").size();
    auto repeated = books.call_on(repeat_prescription, "2026-03-01", line);
    ASSERT_TRUE(repeated) << body(repeated.error());
    ASSERT_EQ(books.rows("prescription").size(), before + 1);
    // The newest row comes last, so the last prescription and the last line are the ones this
    // repeat wrote.
    const Row repeat = books.rows("prescription").back();
    const Row new_line = books.rows("prescription_line").back();
    FoundTable p = books.table("prescription");
    FoundTable l = books.table("prescription_line");

    EXPECT_EQ(cell_words(cell(p.table, repeat, "date")), "2026-03-01");
    // All prescriptions here fall in 2026, so the number follows the row count: with one row
    // before the call the repeat is 2026-0002. The fixed zeros hold only while the count stays
    // below ten.
    EXPECT_EQ(serial(cell(p.table, repeat, "number")), "2026-000" + std::to_string(before + 1));
    EXPECT_TRUE(cell(p.table, repeat, "received").is<Value::Timestamp>());
    EXPECT_EQ(books.choice_of("prescription", repeat.id, "state"), "received");
    // The original does have notes, as the last check of this test shows, so an empty cell here
    // means they were left behind on purpose.
    EXPECT_TRUE(cell(p.table, repeat, "notes").is_null());
    EXPECT_EQ(cell_words(cell(p.table, repeat, "pharmacy")), "Apotheek Centrum");  // other cells are copied
    EXPECT_EQ(cell(p.table, repeat, "client"), ref(books.client));

    EXPECT_EQ(cell(l.table, new_line, "prescription"), ref(repeat.id));
    EXPECT_EQ(cell_words(cell(l.table, new_line, "medication")), "Metformine");
    EXPECT_EQ(cell_words(cell(l.table, new_line, "start")), c.new_start);
    EXPECT_EQ(cell_words(cell(l.table, new_line, "end")), c.new_end);
    EXPECT_EQ(books.choice_of("prescription_line", new_line.id, "state"), "active");
    // The source line was given a stop reason, which belongs to the old use and must not follow
    // into the new active line.
    EXPECT_TRUE(cell(l.table, new_line, "stop_reason").is_null());
    EXPECT_EQ(books.choice_of("prescription_line", line, "state"), "completed");
  }
  // The original prescription is left as it was.
  EXPECT_EQ(cell_words(books.cell_of("prescription", original, "notes")), "bij de maaltijd");
}

TEST(Prescriptions, ARepeatWithoutItsRowsIsMissing) {
  Practice books;
  // This line exists but refers to no prescription, so there is nothing to copy the new
  // prescription from.
  const std::uint64_t orphan = books.insert("prescription_line", {{"medication", text("Paracetamol")}});
  // Covers a line without a prescription, an id with no row, and a call without a row; all three
  // must give the same refusal.
  for (std::optional<std::uint64_t> row : {std::optional<std::uint64_t>(orphan), std::optional<std::uint64_t>(999),
                                           std::optional<std::uint64_t>()}) {
    auto refused = books.call_on(repeat_prescription, "2026-03-01", row);
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), R"({"code":"missing","params":{},"column":null})");
  }
  // A refused repeat must leave nothing half written, so no prescription may exist after the three
  // calls.
  EXPECT_EQ(books.rows("prescription").size(), 0u);
}

}  // namespace
}  // namespace tarnivel
