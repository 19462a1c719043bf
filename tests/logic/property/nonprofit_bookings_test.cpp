/*
 * Checks that committing an offering or a gift also books its ledger entry and links the row to
 * it. An offering debits the cash account and credits a collection account chosen by its purpose;
 * a gift debits a bank account and credits the gifts account, with a linked bank line deciding
 * which bank account, which journal, or which existing entry is used. Once booked, the columns
 * that went into the entry are locked. If an account or journal is lacking, the whole commit is
 * refused and the row is not stored either.
 */
#include "logic/property/nonprofit_bookings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "logic/property/property_fixture.h"

namespace tarnivel::nonprofit_bookings_test {
namespace {

using namespace property_test;

class NonprofitBookings : public ::testing::Test {
 protected:
  // Must stay the first member: the ones below are initialised in order of declaration and each of
  // them writes into these books.
  PropertyBooks books;
  std::uint64_t collections = books.shipped_account("church.collections", "8010", "result", "credit");
  // A balance account, unlike the collections account above: money collected for others is owed to
  // them and is no income.
  std::uint64_t to_pass_on = books.shipped_account("church.collections_to_pass_on", "1700", "balance", "credit");
  std::uint64_t gifts = books.shipped_account("nonprofit.donations_and_gifts", "8020", "result", "credit");
  std::uint64_t donor = books.insert("relation", {{"name", text("Gever")}});

  // Without a purpose the cell is written as null, not left to a default choice.
  std::uint64_t offering(std::optional<std::string_view> purpose, std::string_view sum, std::string_view date = "2026-04-05") {
    return books.insert("offering", {{"purpose", purpose ? books.choice("offering", "purpose", *purpose) : Value()},
                                     {"amount", amount(sum)}, {"date", day(date)}});
  }
  std::uint64_t entry_of(std::string_view table, std::uint64_t id) { return books.entry_of(table, id); }
  // A bank line on a statement of a bank account with its own ledger account and journal.
  std::uint64_t bank_line(Value entry = Value(), bool with_account = true) {
    std::uint64_t statement_account = 0;
    if (with_account) {
      const std::uint64_t ledger = books.account("1110", "balance");
      const std::uint64_t journal = books.journal("BNK2", "bank");
      statement_account = books.insert("bank_account", {{"account", ref(ledger)}, {"journal", ref(journal)}});
    }
    const std::uint64_t statement =
        books.insert("bank_statement", {{"bank_account", statement_account ? ref(statement_account) : Value()}});
    return books.insert("bank_line", {{"statement", ref(statement)}, {"entry", std::move(entry)}});
  }
};

TEST_F(NonprofitBookings, OfferingsAreBookedInTheCashJournalOnTheirCollectionAccount) {
  struct Case {
    std::optional<const char*> purpose;
    const char* account;
  };
  // Purposes that serve the church itself land on 8010, the ones collected for others on 1700.
  for (const Case& c : {Case{"building", "8010"}, Case{"church", "8010"}, Case{"mission", "1700"},
                        Case{"other", "1700"}}) {
    const std::uint64_t id = offering(c.purpose ? std::optional<std::string_view>(*c.purpose) : std::nullopt, "25.00");
    const std::uint64_t entry = entry_of("offering", id);
    ASSERT_NE(entry, 0u) << c.purpose.value_or("-");
    // The entry is the debit on cash first and the credit second, adding up to zero: 25.00 and
    // -25.00.
    EXPECT_EQ(books.entry_texts(entry), (std::vector<std::string>{"1000 25.00", std::string(c.account) + " -25.00"}));
    EXPECT_EQ(books.cell_of("entry", entry, "journal"), ref(books.cash_journal));
    EXPECT_EQ(books.cell_of("entry", entry, "date"), day("2026-04-05"));
    // Compares the full list, so a second entry for the same offering would fail here.
    EXPECT_EQ(books.entries_of("offering", id), std::vector<std::uint64_t>{entry});
  }
  // Booked once, the offering keeps what was booked: a change is refused rather than
  // left apart from the ledger, and an emptied entry would book it twice.
  const std::uint64_t id = books.rows("offering").front().id;
  // Compared again after the changes below, to show that neither the refused ones nor the harmless
  // one on the description booked anything more.
  const std::size_t entries = books.rows("entry").size();
  struct Change {
    const char* column;
    Value value;
    const char* type;
  } changes[] = {
      {"amount", amount("30.00"), "Amount"},
      {"date", day("2026-04-12"), "Date"},
      {"purpose", books.choice("offering", "purpose", "mission"), "Enum"},
      {"entry", Value(), "Reference"},
  };
  // One column per change, because the refusal names the column and its type. An accepted change
  // yields an empty text and so fails the comparison. The first offering was given for "building",
  // which makes "mission" a real change.
  for (const Change& c : changes) {
    auto changed = books.change("offering", id, {{c.column, c.value}});
    EXPECT_EQ(changed ? "" : body(changed.error()),
              invalid_body(c.column, "a booked offering keeps the " + std::string(c.column) + " it was booked with",
                           c.type))
        << c.column;
  }
  EXPECT_TRUE(books.change("offering", id, {{"description", text("Kerst")}}));
  EXPECT_EQ(books.rows("entry").size(), entries);
  // A negative amount swaps the sides; no date: today.
  const std::uint64_t refund = books.insert("offering", {{"purpose", books.choice("offering", "purpose", "church")},
                                                         {"amount", amount("-5.00")}});
  EXPECT_EQ(books.entry_texts(entry_of("offering", refund)), (std::vector<std::string>{"1000 -5.00", "8010 5.00"}));
  EXPECT_EQ(books.cell_of("entry", entry_of("offering", refund), "date"), Value(Value::Date{books.today()}));
}

// Walks through the four ways a gift finds its entry: no bank line, an unbooked bank line with a
// bank account, a bank line that is already booked, and a bank line whose statement has no bank
// account.
TEST_F(NonprofitBookings, GiftsAreBookedOnTheirBankLineOrTheFirstBankJournal) {
  const std::uint64_t plain = books.insert("gift", {{"donor", ref(donor)}, {"amount", amount("100.00")},
                                                    {"date", day("2026-04-01")}});
  const std::uint64_t entry = entry_of("gift", plain);
  ASSERT_NE(entry, 0u);
  EXPECT_EQ(books.entry_texts(entry), (std::vector<std::string>{"1100 100.00", "8020 -100.00"}));
  EXPECT_EQ(books.cell_of("entry", entry, "journal"), ref(books.bank_journal));
  FoundTable lines = books.table("ledger_line");
  // The donor is set on both lines, on the bank side as well as on the gifts side.
  for (const Row& line : books.rows_referring("ledger_line", "entry", entry))
    EXPECT_EQ(cell(lines.table, line, "relation"), ref(donor));

  // A bank line without entry: the statement's bank account and journal; the line gets the entry.
  const std::uint64_t line = bank_line();
  const std::uint64_t on_line = books.insert("gift", {{"donor", ref(donor)}, {"amount", amount("40.00")},
                                                      {"date", day("2026-04-02")}, {"bank_line", ref(line)}});
  const std::uint64_t line_entry = entry_of("gift", on_line);
  EXPECT_EQ(books.entry_texts(line_entry), (std::vector<std::string>{"1110 40.00", "8020 -40.00"}));
  // The link is written both ways: gift and bank line now point to the same entry, which is what
  // lets the next gift on this line find it.
  EXPECT_EQ(books.cell_of("bank_line", line, "entry"), ref(line_entry));
  EXPECT_NE(books.cell_of("entry", line_entry, "journal"), ref(books.bank_journal));

  // A bank line that is booked already: its entry is taken over.
  const std::size_t entries = books.rows("entry").size();
  // Has the same amount as the gift before it and no date. No entry is made, so the count taken
  // above must stay the same and two gifts end up sharing one entry.
  const std::uint64_t again = books.insert("gift", {{"donor", ref(donor)}, {"amount", amount("40.00")},
                                                    {"bank_line", ref(line)}});
  EXPECT_EQ(books.cell_of("gift", again, "entry"), ref(line_entry));
  EXPECT_EQ(books.rows("entry").size(), entries);

  // A bank line without bank account: the first bank journal, and the line gets the entry.
  const std::uint64_t loose = bank_line(Value(), false);
  const std::uint64_t fallback = books.insert("gift", {{"donor", ref(donor)}, {"amount", amount("7.00")},
                                                       {"bank_line", ref(loose)}});
  EXPECT_EQ(books.entry_texts(entry_of("gift", fallback)), (std::vector<std::string>{"1100 7.00", "8020 -7.00"}));
  EXPECT_EQ(books.cell_of("bank_line", loose, "entry"), ref(entry_of("gift", fallback)));

  // A booked gift keeps what it was booked with.
  const std::uint64_t someone = books.insert("relation", {{"name", text("Ander")}});
  // Tried on the plain gift, which has no bank line: linking one afterwards is refused too, since
  // the entry already stands on account 1100. Clearing the entry is refused because an empty entry
  // would have the gift booked again.
  struct Change {
    const char* column;
    Value value;
    const char* type;
  } changes[] = {
      {"amount", amount("101.00"), "Amount"},
      {"donor", ref(someone), "Reference"},
      {"bank_line", ref(line), "Reference"},
      {"entry", Value(), "Reference"},
  };
  for (const Change& c : changes) {
    auto changed = books.change("gift", plain, {{c.column, c.value}});
    EXPECT_EQ(changed ? "" : body(changed.error()),
              invalid_body(c.column, "a booked gift keeps the " + std::string(c.column) + " it was booked with", c.type))
        << c.column;
  }
}

// All four rows are written in one commit and interleaved, gift, offering, gift, offering, so the
// order of the entries can only come from how the commit handles them and not from separate
// commits.
TEST_F(NonprofitBookings, OfferingsComeBeforeGiftsEachInTheOrderWritten) {
  FoundTable gift_table = books.table("gift");
  FoundTable offering_table = books.table("offering");
  auto w = books.write();
  const std::uint64_t g1 = add_row(w, gift_table.number, make_row(gift_table.table, {{"amount", amount("1.00")}, {"date", day("2026-04-01")}}));
  const std::uint64_t o1 = add_row(w, offering_table.number, make_row(offering_table.table, {{"amount", amount("2.00")}, {"date", day("2026-04-01")}}));
  const std::uint64_t g2 = add_row(w, gift_table.number, make_row(gift_table.table, {{"amount", amount("3.00")}, {"date", day("2026-04-01")}}));
  const std::uint64_t o2 = add_row(w, offering_table.number, make_row(offering_table.table, {{"amount", amount("4.00")}, {"date", day("2026-04-01")}}));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  // Listed in the expected order of booking. Entry ids rise as entries are made, so the list must
  // already be sorted.
  std::vector<std::uint64_t> order{entry_of("offering", o1), entry_of("offering", o2), entry_of("gift", g1),
                                   entry_of("gift", g2)};
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // is_sorted accepts equal neighbours, so this is needed to rule out a shared entry.
  EXPECT_EQ(std::set<std::uint64_t>(order.begin(), order.end()).size(), 4u);
}

TEST_F(NonprofitBookings, WhatRefusesTheCommit) {
  struct Case {
    const char* name;
    // Runs on fresh books before the row is written, to take away what the booking needs.
    std::function<void(PropertyBooks&)> prepare;
    const char* table;
    const char* why;
  };
  // The fresh books have cash and bank journals but neither a collection nor a gifts account, so
  // the first two cases need no preparation. The last two lack those accounts as well and still
  // report the journal, which shows that the journal is looked up before the account on the other
  // side.
  const Case cases[] = {
      {"no collection account", [](PropertyBooks&) {}, "offering", "no account for the collection"},
      {"no gifts account", [](PropertyBooks&) {}, "gift", "no account for gifts"},
      {"first cash journal without account",
       [](PropertyBooks& b) {
         // Only the first cash journal counts. KAS2 has an account and would do, but the search
         // does not move on to it, and the offering is refused.
         ASSERT_TRUE(b.change("journal", b.cash_journal, {{"account", Value()}}));
         b.insert("journal", {{"code", code("KAS2")}, {"type", b.choice("journal", "type", "cash")},
                              {"account", ref(b.cash_account)}});
       },
       "offering", "no cash journal with an account"},
      {"no bank journal",
       [](PropertyBooks& b) { ASSERT_TRUE(b.change("journal", b.bank_journal, {{"type", b.choice("journal", "type", "general")}})); },
       "gift", "no bank journal with an account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New books for each case, so one preparation cannot leak into the next, and without the
    // shipped accounts that the fixture's own books have.
    PropertyBooks bare;
    c.prepare(bare);
    FoundTable t = bare.table(c.table);
    auto w = bare.write();
    // Written through a plain write and commit so the refusal itself can be inspected.
    add_row(w, t.number, make_row(t.table, {{"amount", amount("5.00")}, {"date", day("2026-04-01")}}));
    auto refused = bare.commit_answer(std::move(w));
    ASSERT_FALSE(refused);
    // Whatever is lacking, the error is placed on the amount, the cell that could not be booked.
    EXPECT_EQ(body(refused.error()), invalid_body("amount", c.why, "Amount"));
    // The refusal undoes the commit as a whole: no offering or gift stays behind without an entry.
    EXPECT_TRUE(bare.rows(c.table).empty());
  }
}

}  // namespace
}  // namespace tarnivel
