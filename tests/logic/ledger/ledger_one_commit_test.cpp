// The ledger guard and the periods guard over many entries in one commit, on the release
// the product ships with its shipped rows and the whole registry: each entry is numbered,
// positioned and dated as if it had been committed alone, a refusal names the same row,
// and a refused commit leaves nothing behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "logic/core/commit_hooks.h"
#include "logic/ledger/ledger_fixture.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"
#include "release/shipped_rows.h"

namespace tarnivel::ledger_one_commit_test {
namespace {

using namespace ledger_test;

using release_test::product_release_text;

// The shipped books with the memorial journal and two of the shipped accounts.
struct ShippedBooks : Books {
  std::uint64_t memorial = 0, bank = 0, capital = 0;
  ShippedBooks() : Books(MODULES, product_release_text()) {
    settings({{"name", text("Bakkerij")}});
    auto shipped = add_shipped_rows(release, SealingKey{}, *engine, "nl", false, std::nullopt, {});
    if (!shipped) ADD_FAILURE() << shipped.error();
    for (const Row& row : rows("journal"))
      if (cell_of("journal", row.id, "code") == code("MEM")) memorial = row.id;
    for (const Row& row : rows("ledger_account")) {
      if (cell_of("ledger_account", row.id, "code") == code("1100")) bank = row.id;
      if (cell_of("ledger_account", row.id, "code") == code("0900")) capital = row.id;
    }
    if (memorial * bank * capital == 0) ADD_FAILURE() << "the shipped journal or accounts are missing";
  }

  std::vector<EntryLine> balanced(i128 cents_amount) const {
    return {entry_line(bank, cents_amount), entry_line(capital, -cents_amount)};
  }
  std::uint64_t book_in(WriteTransaction& w, std::string_view date, i128 cents_amount) {
    auto id = book_entry(w, memorial, day_number(date), Value(), Value(), Value(), Value(), balanced(cents_amount));
    if (!id) ADD_FAILURE() << "book_entry booked nothing";
    return id.value_or(0);
  }
  // number, period and date of an entry, then position, period and date of each of its lines.
  std::string dating(std::uint64_t entry) {
    std::string text = serial(cell_of("entry", entry, "number")) + " " + period_text(cell_of("entry", entry, "period")) +
                       " " + format_date(cell_of("entry", entry, "date").get<Value::Date>().day);
    for (const Row& line : rows_where("ledger_line", "entry", ref(entry))) {
      const FoundTable lines = table("ledger_line");
      const auto* date = cell(lines.table, line, "date").get_if<Value::Date>();
      text += " | " + std::to_string(cell(lines.table, line, "position").get<Value::Integer>().value) + " " +
              period_text(cell(lines.table, line, "period")) + " " + (date ? format_date(date->day) : "-");
    }
    return text;
  }
};

TEST(LedgerOneCommit, ManyEntriesAreNumberedPositionedAndDatedAsAlone) {
  ShippedBooks books;
  const FoundTable entries = books.table("entry");
  const FoundTable lines = books.table("ledger_line");
  const std::uint64_t earlier = books.provisional(books.memorial, "2026-02-10", {{books.bank, 700}, {books.capital, -700}});
  ASSERT_EQ(books.dating(earlier), "MEM2026-0001 2026-02 2026-02-10 | 1 2026-02 2026-02-10 | 2 2026-02 2026-02-10");

  auto w = books.write();
  // A provisional entry as a client writes it: one line without a position, one with.
  const std::uint64_t draft = add_row(w, entries.number, make_row(entries.table, {{"journal", ref(books.memorial)},
                                                                                 {"date", day("2026-03-01")}}));
  add_row(w, lines.number, make_row(lines.table, {{"entry", ref(draft)}, {"account", ref(books.bank)},
                                                  {"amount", cents(100)}}));
  add_row(w, lines.number, make_row(lines.table, {{"entry", ref(draft)}, {"account", ref(books.capital)},
                                                  {"amount", cents(-100)}, {"position", Value::Integer{5}}}));
  const std::uint64_t march = books.book_in(w, "2026-03-02", 200);
  // A date in a year not opened yet opens it in this commit; the next entry is in the old one.
  const std::uint64_t next_year = books.book_in(w, "2027-01-05", 300);
  const std::uint64_t april = books.book_in(w, "2026-04-30", 400);
  // The earlier, provisional entry moves to May: its lines, not written here, follow it.
  set_row_column(w, entries, earlier, "date", day("2026-05-01"));
  auto answer = books.commit_answer(std::move(w));
  ASSERT_TRUE(answer) << render_error_body(answer.error());

  EXPECT_EQ(books.dating(draft), "MEM2026-0002 2026-03 2026-03-01 | 6 2026-03 2026-03-01 | 5 2026-03 2026-03-01");
  EXPECT_EQ(books.dating(march), "MEM2026-0003 2026-03 2026-03-02 | 1 2026-03 2026-03-02 | 2 2026-03 2026-03-02");
  EXPECT_EQ(books.dating(next_year), "MEM2027-0001 2027-01 2027-01-05 | 1 2027-01 2027-01-05 | 2 2027-01 2027-01-05");
  EXPECT_EQ(books.dating(april), "MEM2026-0004 2026-04 2026-04-30 | 1 2026-04 2026-04-30 | 2 2026-04 2026-04-30");
  EXPECT_EQ(books.dating(earlier), "MEM2026-0001 2026-05 2026-05-01 | 1 2026-05 2026-05-01 | 2 2026-05 2026-05-01");
}

TEST(LedgerOneCommit, ARefusalNamesTheFirstRowAndLeavesNothingBehind) {
  ShippedBooks books;
  const FoundTable entries = books.table("entry");
  const FoundTable lines = books.table("ledger_line");
  const std::uint64_t booked = *books.book(books.memorial, "2026-02-10", books.balanced(700));
  const std::uint64_t draft = books.provisional(books.memorial, "2026-02-11", {{books.bank, 5}});
  const std::vector<std::uint64_t> booked_lines = [&] {
    std::vector<std::uint64_t> ids;
    for (const Row& row : books.rows_where("ledger_line", "entry", ref(booked))) ids.push_back(row.id);
    return ids;
  }();
  ASSERT_EQ(booked_lines.size(), 2u);
  const std::uint64_t draft_line = books.rows_where("ledger_line", "entry", ref(draft)).at(0).id;

  // Each case writes and gives the refusal it expects.
  struct Case {
    const char* label;
    std::function<std::string(WriteTransaction&)> write;
  };
  const std::string frozen = ": final, and not written again";
  const Case cases[] = {
      // Both lines of one booked entry: the one touched first is named.
      {"two lines of a booked entry",
       [&](WriteTransaction& w) {
         books.book_in(w, "2026-02-12", 100);
         set_row_column(w, lines, booked_lines[1], "amount", cents(-600));
         set_row_column(w, lines, booked_lines[0], "amount", cents(600));
         return "ledger_line " + std::to_string(booked_lines[1]) + frozen;
       }},
      // A line moved out of a provisional entry into the booked one, after new entries.
      {"a line moved into a booked entry",
       [&](WriteTransaction& w) {
         books.book_in(w, "2026-02-12", 100);
         books.book_in(w, "2026-02-13", 200);
         set_row_column(w, lines, draft_line, "entry", ref(booked));
         return "ledger_line " + std::to_string(draft_line) + frozen;
       }},
      // The booked entry itself, touched after a line of another entry.
      {"the booked entry after a line",
       [&](WriteTransaction& w) {
         set_row_column(w, lines, draft_line, "amount", cents(6));
         set_row_column(w, entries, booked, "description", text("anders"));
         return "entry " + std::to_string(booked) + frozen;
       }},
      // A new entry that is out of balance, among balanced ones.
      {"an unbalanced entry among others",
       [&](WriteTransaction& w) {
         books.book_in(w, "2026-02-12", 100);
         auto unbalanced = book_entry(w, books.memorial, day_number("2026-02-12"), Value(), Value(), Value(), Value(),
                                      {entry_line(books.bank, 100), entry_line(books.capital, -99)});
         books.book_in(w, "2026-02-13", 200);
         return "entry " + std::to_string(unbalanced.value_or(0)) + ": its lines sum to 0.01, not to zero";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto w = books.write();
    const std::string refusal = c.write(w);
    const std::vector<Table> tables = w.catalogue().tables;
    auto committed = commit(std::move(w));
    ASSERT_FALSE(committed);
    EXPECT_EQ(engine_error_text(committed.error(), &tables), refusal);
  }
  // Nothing of the refused commits stayed: the next entry takes the next number.
  EXPECT_EQ(books.ids_of("entry").size(), 2u);
  const std::uint64_t next = *books.book(books.memorial, "2026-02-14", books.balanced(50));
  EXPECT_EQ(serial(books.cell_of("entry", next, "number")), "MEM2026-0003");
}

}  // namespace
}  // namespace tarnivel
