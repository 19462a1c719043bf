/*
 * Checks what a commit does with journal entries: it numbers them, places their lines, and refuses
 * what breaks the rules on balance, booked entries and lock dates. Each test builds its own
 * Ledger, a new engine in a scratch directory, and writes through the helpers of Books, which
 * mostly use one transaction per call. A refusal therefore shows up at the commit, and is compared
 * as the JSON body a client would get. Row ids count from 1 in each table of the new store, so the
 * literal ids hold only while a test's writes keep their order. The last tests look at the module
 * list itself and at the order in which its hooks run.
 */
#include "logic/ledger/ledger_entry_guard.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "logic/ledger/ledger_account_tree.h"
#include "logic/ledger/ledger_fixture.h"
#include "logic/ledger/periods.h"
#include "logic/registry/registry.h"

namespace tarnivel::ledger_entry_guard_test {
namespace {

using namespace ledger_test;

// Accounts 1100 (balance) and 8000 (result), and the journal MEM.
struct Ledger : Books {
  // Books is constructed before the members below, so the engine is already open when their
  // initialisers insert rows through it.
  explicit Ledger(std::span<const Module> modules = MODULES) : Books(modules) {}
  // Members are initialised in the order they are declared, each with a commit of its own: bank
  // becomes ledger_account 1, revenue 2, and memorial journal 1. The hook test books on these ids
  // as literals, so a new account belongs after them.
  std::uint64_t bank = account("1100", "balance");
  std::uint64_t revenue = account("8000", "result", "credit");
  std::uint64_t memorial = journal("MEM");

  // Gives no position, so the commit has to fill it in. A refused commit fails the test inside
  // insert, but the id is returned all the same.
  std::uint64_t add_line(std::uint64_t entry, i128 amount, TransactionContext context = system_context()) {
    return insert("ledger_line", {{"entry", ref(entry)}, {"account", ref(bank)}, {"amount", cents(amount)}},
                  std::move(context));
  }
};

// Both amounts are signed cents and go in as given, so a balanced pair needs a negative credit, as
// in 100 and -100. The result is the entry's id or the refusal of the commit.
std::expected<std::uint64_t, ApiError> final_entry(Ledger& books, std::string_view date, i128 debit, i128 credit) {
  return books.book(books.memorial, date, {line(books.bank, debit), line(books.revenue, credit)});
}

TEST(EntryGuard, BalanceOfBookedEntries) {
  Ledger books;
  // 10000 - 9999 leaves 1 cent, which the refusal reports as a sum of 0.01.
  auto unbalanced = final_entry(books, "2026-01-10", 10000, -9999);
  ASSERT_FALSE(unbalanced);
  EXPECT_EQ(body(unbalanced.error()), R"({"code":"balance","params":{"sum":"0.01"},"column":null})");
  EXPECT_TRUE(books.rows("entry").empty());

  // Provisional entries may be out of balance for now, and are numbered all the same.
  std::uint64_t draft = books.provisional(books.memorial, "2026-01-10", {{books.bank, 500}});
  EXPECT_EQ(serial(books.cell_of("entry", draft, "number")), "MEM2026-0001");
  // The balance is checked again when the state becomes final: the single line of 500 cents has
  // nothing against it, hence the sum 5.00.
  auto made_final = books.change("entry", draft, {{"state", books.choice("entry", "state", "final")}});
  ASSERT_FALSE(made_final);
  EXPECT_EQ(body(made_final.error()), R"({"code":"balance","params":{"sum":"5.00"},"column":null})");

  ASSERT_TRUE(final_entry(books, "2026-01-11", 500, -500));
  // The draft took id 1 and number 0001, so this entry is id 2 with number 0002. The refused
  // booking at the start used up neither an id nor a number.
  EXPECT_EQ(serial(books.cell_of("entry", 2, "number")), "MEM2026-0002");
}

TEST(EntryGuard, EmptyEntries) {
  Ledger books;
  // Made final with no lines, or with only zero amounts: nothing is booked.
  std::uint64_t without_lines = books.provisional(books.memorial, "2026-01-10", {});
  // These lines add up to zero and so are in balance; the refusal has to come from the check for
  // empty entries.
  std::uint64_t zero_lines = books.provisional(books.memorial, "2026-01-10", {{books.bank, 0}, {books.revenue, 0}});
  for (std::uint64_t entry : {without_lines, zero_lines}) {
    auto made_final = books.change("entry", entry, {{"state", books.choice("entry", "state", "final")}});
    ASSERT_FALSE(made_final) << entry;
    EXPECT_EQ(body(made_final.error()), R"({"code":"empty","params":{},"column":null})");
  }
  // An entry made final at once may stand without lines.
  EXPECT_TRUE(books.book(books.memorial, "2026-01-12", {}));
}

// Each case makes one direct write to the final entry or its lines, in a transaction of its own.
// As every one of these commits is refused, the stored rows stay the same from case to case and
// the ids below remain right.
TEST(EntryGuard, BookedEntriesAreNotWrittenAgain) {
  Ledger books;
  std::uint64_t entry = *final_entry(books, "2026-02-01", 100, -100);
  // The draft's line is zero so that moving it into the final entry keeps that entry in balance;
  // only the entry's state can then cause the refusal.
  std::uint64_t draft = books.provisional(books.memorial, "2026-02-01", {{books.bank, 0}});
  FoundTable entries = books.table("entry");
  FoundTable lines = books.table("ledger_line");
  // The final entry's two lines have ids 1 and 2 and the draft's line has 3, so a line added by a
  // case below would be 4.
  const std::uint64_t first_line = 1;
  const std::uint64_t draft_line = 3;

  // The table and id are those of the row the refusal must name. For a line that is added or moved
  // in, that is the line and not the entry it points to.
  struct Case {
    const char* label;
    std::function<void(WriteTransaction&)> write;
    const char* table;
    std::uint64_t id;
  };
  const Case cases[] = {
      {"its description", [&](WriteTransaction& w) { set_row_column(w, entries, entry, "description", text("x")); },
       "entry", entry},
      {"deleting it", [&](WriteTransaction& w) { remove_row(w, entries.number, entry, w.get_row(entries.number, entry)->tx); },
       "entry", entry},
      {"reversed without a reversal",
       [&](WriteTransaction& w) { set_row_column(w, entries, entry, "state", books.choice("entry", "state", "reversed")); },
       "entry", entry},
      {"a line's amount", [&](WriteTransaction& w) { set_row_column(w, lines, first_line, "amount", cents(50)); },
       "ledger_line", first_line},
      {"deleting a line",
       [&](WriteTransaction& w) { remove_row(w, lines.number, first_line, w.get_row(lines.number, first_line)->tx); },
       "ledger_line", first_line},
      {"adding a line",
       [&](WriteTransaction& w) {
         add_row(w, lines.number, make_row(lines.table, {{"entry", ref(entry)}, {"account", ref(books.bank)},
                                                          {"amount", cents(0)}}));
       },
       "ledger_line", 4},
      {"moving a line into it", [&](WriteTransaction& w) { set_row_column(w, lines, draft_line, "entry", ref(entry)); },
       "ledger_line", draft_line},
  };
  ASSERT_EQ(books.cell_of("ledger_line", draft_line, "entry"), ref(draft));
  for (const Case& c : cases) {
    auto w = books.write();
    c.write(w);
    // The tables are copied first because commit takes over the transaction, and both forms of the
    // error need them afterwards.
    const std::vector<Table> tables = w.catalogue().tables;
    auto committed = commit(std::move(w));
    ASSERT_FALSE(committed) << c.label;
    EXPECT_EQ(engine_error_text(committed.error(), &tables),
              std::string(c.table) + " " + std::to_string(c.id) + ": final, and not written again")
        << c.label;
    EXPECT_EQ(body(map_commit_error(tables, committed.error())), R"({"code":"state","params":{},"column":null,"state":"final"})") << c.label;
  }

  // The plain reversal: the state alone, with the reversing entry in the same commit.
  auto w = books.write();
  // reverse_entry only writes into the open transaction; nothing is stored until the commit. The
  // case above that set the same state without a reversing entry was refused.
  auto reversal = reverse_entry(w, entry, day_number("2026-02-03"));
  ASSERT_TRUE(reversal);
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_EQ(books.choice_of("entry", entry, "state"), "reversed");
  // Reversed is booked too.
  auto again = books.change("entry", entry, {{"description", text("x")}});
  ASSERT_FALSE(again);
  // The answer gives the state as final even though the entry is now stored as reversed.
  EXPECT_EQ(body(again.error()), R"({"code":"state","params":{},"column":null,"state":"final"})");
}

TEST(EntryGuard, LinePositions) {
  Ledger books;
  std::uint64_t entry = books.provisional(books.memorial, "2026-02-01", {{books.bank, 1}, {books.bank, 2}, {books.bank, 3}});
  FoundTable lines = books.table("ledger_line");
  std::vector<std::int64_t> positions;
  // Rows are read in ascending id, which is the order the lines were added in, so the positions
  // must come out as 1, 2, 3.
  for (const Row& row : books.rows("ledger_line")) positions.push_back(cell(lines.table, row, "position").get<Value::Integer>().value);
  EXPECT_EQ(positions, (std::vector<std::int64_t>{1, 2, 3}));

  books.insert("ledger_line", {{"entry", ref(entry)}, {"account", ref(books.bank)}, {"amount", cents(0)},
                               {"position", Value::Integer{10}}});
  // The entry holds positions 1, 2, 3 and 10. The next line gets 11, so the gap from 4 to 9 is not
  // filled.
  std::uint64_t next = books.add_line(entry, 0);
  EXPECT_EQ(books.cell_of("ledger_line", next, "position"), Value::Integer{11});
}

TEST(EntryGuard, Numbers) {
  Ledger books;
  std::uint64_t bank_journal = books.journal("BNK", "bank");
  // A number the client gives is kept.
  FoundTable entries = books.table("entry");
  // Prefix, number and width: 7 padded to two digits gives EIGEN-07.
  std::uint64_t given = books.insert("entry", {{"journal", ref(books.memorial)}, {"date", day("2026-01-01")},
                                              {"number", Value::SerialNumber{"EIGEN-", 7, 2}}});
  EXPECT_EQ(serial(books.cell_of("entry", given, "number")), "EIGEN-07");
  // The number joins the journal's code, the year and a counter of four digits. The entry numbered
  // by the client did not advance this counter, so it starts at 0001, as it does for another
  // journal or another year.
  EXPECT_EQ(serial(books.cell_of("entry", *final_entry(books, "2026-05-05", 1, -1), "number")), "MEM2026-0001");
  EXPECT_EQ(serial(books.cell_of("entry", *books.book(bank_journal, "2026-05-05", {}), "number")), "BNK2026-0001");
  EXPECT_EQ(serial(books.cell_of("entry", *final_entry(books, "2027-01-01", 1, -1), "number")), "MEM2027-0001");

  // Without a date there is no number, and the commit asks for both.
  auto w = books.write();
  // The automatic number contains the year of the date, so an entry with only a journal cannot be
  // given one.
  add_row(w, entries.number, make_row(entries.table, {{"journal", ref(books.memorial)}}));
  auto missing = books.commit_answer(std::move(w));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "required");

  // A series that holds the year's code but not the date refuses the number.
  books.insert("number_series", {{"code", code("BNK2028")}, {"numbers", books.choice("number_series", "numbers", "entry")},
                                 {"journal", ref(bank_journal)},
                                 {"valid", Value::Validity{day_number("2028-01-01"), day_number("2028-01-31")}}});
  // Journal BNK in 2028 leads to the code BNK2028, which the series above already holds, but only
  // for January. An entry of 1 February is refused instead of being numbered from another series.
  auto refused = books.book(bank_journal, "2028-02-01", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()),
            R"({"code":"invalid","params":{"type":"SerialNumber","why":"the series BNK2028 is not valid on this date for entry: give a series that is"},"column":"number"})");
}

TEST(EntryGuard, LockDate) {
  Ledger books;
  books.settings({{"lock_date", day("2025-12-31")}});
  // Written before the other entries so that its only line is ledger_line 1, which is removed by
  // that id further down.
  std::uint64_t draft = books.provisional(books.memorial, "2026-01-15", {{books.bank, 5}});
  ASSERT_TRUE(final_entry(books, "2025-12-31", 1, -1));  // on the lock date is open

  auto before = final_entry(books, "2025-12-30", 1, -1);
  ASSERT_FALSE(before);
  EXPECT_EQ(body(before.error()), R"({"code":"locked","params":{"date":"2025-12-31"},"column":null})");

  // Moving an entry before the lock date, and out of it again, are both refused.
  auto moved = books.change("entry", draft, {{"date", day("2025-12-30")}});
  ASSERT_FALSE(moved);
  EXPECT_EQ(body(moved.error()), R"({"code":"locked","params":{"date":"2025-12-31"},"column":null})");

  // An accountant is not held by lock_date, only by hard_lock_date.
  auto accountant = caller({"accountant"});
  // This commit has to pass: it stores the draft on 2025-12-30, before the lock date, and the
  // three refusals after it depend on that.
  ASSERT_TRUE(books.change("entry", draft, {{"date", day("2025-12-30")}}, accountant));
  auto out = books.change("entry", draft, {{"date", day("2026-01-15")}});
  // The new date is open, so the refusal comes from the date the entry already has. Both the old
  // and the new date count.
  ASSERT_FALSE(out);
  EXPECT_EQ(body(out.error()), R"({"code":"locked","params":{"date":"2025-12-31"},"column":null})");
  // Deleting it, or one of its lines, is a change before the lock date as well.
  auto removed = books.remove("entry", draft);
  ASSERT_FALSE(removed);
  EXPECT_EQ(body(removed.error()), R"({"code":"locked","params":{"date":"2025-12-31"},"column":null})");
  auto removed_line = books.remove("ledger_line", 1);
  ASSERT_FALSE(removed_line);
  EXPECT_EQ(body(removed_line.error()), R"({"code":"locked","params":{"date":"2025-12-31"},"column":null})");

  // lock_date stays at 2025-12-31 beside the new date. The accountant is refused on 2025-06-29
  // with the hard date in the answer, yet may book on 2025-07-01, which is still before lock_date.
  books.settings({{"hard_lock_date", day("2025-06-30")}});
  auto hard = books.book(books.memorial, "2025-06-29", {line(books.bank, 1), line(books.revenue, -1)}, accountant);
  ASSERT_FALSE(hard);
  EXPECT_EQ(body(hard.error()), R"({"code":"locked","params":{"date":"2025-06-30"},"column":null})");
  EXPECT_TRUE(books.book(books.memorial, "2025-07-01", {line(books.bank, 1), line(books.revenue, -1)}, accountant));
}

TEST(EntryGuard, HardLockDateNeverMovesBack) {
  Ledger books;
  // Creates settings row 1 without a hard lock date, so that the next line can change it from
  // empty.
  books.settings({{"language", text("en")}});
  ASSERT_TRUE(books.change("settings", 1, {{"hard_lock_date", day("2025-06-30")}}));  // set while empty
  struct Case {
    const char* label;
    Value date;
    bool passes;
  };
  // The order matters: the refused cases and the unchanged date leave 2025-06-30 in place, which
  // is the date the refusals must name. The later date comes last because it replaces it. An empty
  // Value clears the cell, and that counts as moving back.
  for (const Case& c : {Case{"earlier", day("2025-03-31"), false}, Case{"cleared", Value(), false},
                        Case{"the same", day("2025-06-30"), true}, Case{"later", day("2025-09-30"), true}}) {
    auto done = books.change("settings", 1, {{"hard_lock_date", c.date}});
    EXPECT_EQ(done.has_value(), c.passes) << c.label;
    if (!done) {
      EXPECT_EQ(body(done.error()), R"({"code":"locked","params":{"date":"2025-06-30"},"column":null})") << c.label;
    }
  }
  EXPECT_EQ(books.cell_of("settings", 1, "hard_lock_date"), day("2025-09-30"));
}

TEST(EntryGuard, ThePlainReversalOfALockedEntryPasses) {
  // With a lock date, rows of other tables and an entry's plain reversal pass.
  Ledger books;
  // Booked before the lock date is set; afterwards an entry dated 2025-03-01 would itself be
  // refused.
  std::uint64_t entry = *final_entry(books, "2025-03-01", 7, -7);
  books.settings({{"lock_date", day("2025-12-31")}});
  books.insert("relation", {{"name", text("Jansen")}});
  auto w = books.write();
  // The reversing entry is dated after the lock date; on the locked entry the reversal changes the
  // state.
  ASSERT_TRUE(reverse_entry(w, entry, day_number("2026-01-02")));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_EQ(books.choice_of("entry", entry, "state"), "reversed");
}

// ---- The hook order ----

std::uint64_t g_booked = 0;

// A first hook that books an entry whenever a relation is written.
std::expected<void, EngineError> book_for_relation(WriteTransaction& transaction) {
  auto relations = find_table(transaction.catalogue().tables, "relation");
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table != relations->number) continue;
    // The hook sees only the transaction, so it uses literal ids: journal 1 and accounts 1 and 2
    // as Ledger creates them. The lines, 250 and -250, balance.
    auto id = book_entry(transaction, 1, day_number("2026-04-04"), text("hook"), Value(), Value(), Value(),
                         {line(1, 250), line(2, -250)});
    // A hook returns only success or an error, so the id reaches the test through this global.
    g_booked = *id;
  }
  return {};
}

// Pins the places and hook functions of two modules, as the tests below rely on periods standing
// before ledger. Moving a module in the registry means changing these indexes too.
TEST(HookOrder, TheRegistryHoldsTheLedgerHooks) {
  EXPECT_EQ(MODULES[2].name, "periods");
  EXPECT_EQ(MODULES[2].first_hook, nullptr);
  EXPECT_EQ(MODULES[2].second_hook, &periods_guard_on_commit);
  EXPECT_EQ(MODULES[3].name, "ledger");
  EXPECT_EQ(MODULES[3].first_hook, &ledger_derive_on_commit);
  EXPECT_EQ(MODULES[3].second_hook, &ledger_guard_on_commit);
}

TEST(HookOrder, AnEntryOfTheLastFirstHookIsSettledInTheSameCommit) {
  // A copy, so the registry's own list stays as it is for other tests. It is declared before the
  // books because they receive a span over it, and it must outlive them.
  std::array<Module, kModuleCount> modules = MODULES;
  // The stock module's place, after every other first hook; it reacts to relations.
  static constexpr std::string_view kRelation[] = {"relation"};
  modules.back().first_hook = book_for_relation;
  modules.back().hook_tables = reacting_to(kRelation);
  // The hook is already in place while Ledger inserts its accounts and journal, but those touch no
  // relation, so nothing is booked yet.
  Ledger books(modules);
  ASSERT_EQ(books.memorial, 1u);  // the journal and the accounts 1 and 2 the hook books on
  books.insert("relation", {{"name", text("Jansen")}});
  ASSERT_NE(g_booked, 0u);
  // The hook passed neither a period nor a number. Both are there after the one commit that wrote
  // the relation, although the hook's module stands after the ledger in the list.
  EXPECT_EQ(period_text(books.cell_of("entry", g_booked, "period")), "2026-04");
  EXPECT_EQ(serial(books.cell_of("entry", g_booked, "number")), "MEM2026-0001");
  FoundTable lines = books.table("ledger_line");
  for (const Row& row : books.rows("ledger_line")) EXPECT_EQ(period_text(cell(lines.table, row, "period")), "2026-04");
}

TEST(HookOrder, PeriodsGuardBeforeTheEntryGuard) {
  // An unbalanced entry in a closed period is refused as closed: the periods module's
  // second hook runs before the ledger's.
  Ledger books;
  // close_where changes only rows that exist, so an April entry is booked first to have a period
  // to close.
  ASSERT_TRUE(final_entry(books, "2026-04-04", 1, -1));
  books.close_where("period", "period", period(2026, 4));
  // 1 - 2 leaves -1, so this entry breaks both rules at once. The code in the answer shows which
  // guard ran first: with the order swapped it would be balance.
  auto refused = final_entry(books, "2026-04-05", 1, -2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"closed","params":{"period":"2026-04"},"column":null})");
}

}  // namespace
}  // namespace tarnivel
