/*
 * Readers and writers are run against one engine in a scratch directory. A reader keeps the state
 * it began from, with its rows, catalogue and role-dependent blanks; a writer has the only write
 * turn until it is committed or dropped, and sees its own changes over the committed rows. Opening
 * the engine uses transaction 1, so a test's first commit is 2, and many expected numbers below
 * are counted from there. The last tests cover what happens when a writer is stopped or the stored
 * catalogue is gone.
 */
#include "engine/db/transactions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/tables/catalogue_pages.h"
#include "engine/db/engine_test_support.h"
#include "types/index_key.h"

namespace tarnivel::transactions_test {
namespace {

using namespace engine_test;

// The order of the members matters: dir is made first because engine opens its path, and is
// destroyed after engine.
struct Fixture : ::testing::Test {
  ScratchDir dir;
  std::shared_ptr<Engine> engine = open_ok(dir.path);
};

using TransactionsRead = Fixture;
using TransactionsWrite = Fixture;

// The reference points into the row, so the row must outlive it. A position past the end throws
// instead of reading beyond the values.
const Value& cell(const Row& row, std::size_t p) { return row.values.at(p); }
Value text(std::string t) { return Value(Value::Text{std::move(t)}); }

// Kind 0 is a person and kind 1 a company. Column 3, the note, needs the role owner; column 4, the
// tax id, needs accountant, but only in a person's row. So a reader with no roles gets both cells
// of Piet empty and still reads Acme's "456".
TEST_F(TransactionsRead, RestrictedColumnsAreBlankedForReadersWithoutTheRole) {
  std::uint64_t person, company;
  {
    WriteTransaction w = begin_write(*engine, client());
    person = add_row(w, kRelation, relation_values(0, "Piet", "P", "private note", "123"));
    company = add_row(w, kRelation, relation_values(1, "Acme", "A", "acme note", "456"));
    ASSERT_TRUE(commit(std::move(w)));
  }
  struct Case {
    std::vector<std::string> roles;
    bool note, person_tax;
  };
  for (const Case& c : std::vector<Case>{{{}, false, false},
                                         {{"owner"}, true, false},
                                         {{"accountant"}, false, true},
                                         {{"owner", "accountant"}, true, true}}) {
    ReadTransaction r = begin_read(*engine, client(1, c.roles));
    auto p = r.get_row(kRelation, person);
    auto a = r.get_row(kRelation, company);
    ASSERT_TRUE(p && a);
    EXPECT_EQ(cell(*p, 3), c.note ? text("private note") : Value{});
    EXPECT_EQ(cell(*p, 4), c.person_tax ? text("123") : Value{});
    // tax_id is restricted for persons only.
    EXPECT_EQ(cell(*a, 4), text("456"));
    // Each way of reading must blank alike, or a scan or an index lookup would give away what
    // get_row withholds. Piet was added first and is the first row of the table.
    EXPECT_EQ(r.rows_of_table(kRelation)[0], *p);
    // The span below only points at this value, so it needs a variable that lives through the
    // lookup.
    Value name = text("Piet");
    EXPECT_EQ(r.find_by_index(kRelation, "by_name", std::span<const Value>(&name, 1)).at(0), *p);
  }
  // The writer sees everything.
  WriteTransaction w = begin_write(*engine, client());
  EXPECT_EQ(cell(*w.get_row(kRelation, person), 3), text("private note"));
  // The committed view taken from a writer is not blanked either, though a reader begun with the
  // same client() gets the note empty.
  EXPECT_EQ(cell(*w.committed_view().get_row(kRelation, person), 3), text("private note"));
}

// Zed is added before both Amys, so id order and key order differ and the test can tell them
// apart. Kind 1 alone finds all three, kind 1 with "Amy" only the two, and Bob, of kind 0, is in
// neither answer.
TEST_F(TransactionsRead, FindByIndexTakesLeadingValuesAndAnswersInIdOrder) {
  WriteTransaction w = begin_write(*engine, client());
  std::uint64_t zed = add_row(w, kRelation, relation_values(1, "Zed"));
  std::uint64_t amy = add_row(w, kRelation, relation_values(1, "Amy"));
  add_row(w, kRelation, relation_values(0, "Bob"));
  std::uint64_t amy2 = add_row(w, kRelation, relation_values(1, "Amy"));
  ASSERT_TRUE(commit(std::move(w)));

  ReadTransaction r = begin_read(*engine, client());
  auto ids = [](const std::vector<Row>& rows) {
    std::vector<std::uint64_t> out;
    for (const Row& row : rows) out.push_back(row.id);
    return out;
  };
  std::vector<Value> company{Value(Value::Enum{1})};
  // The index orders Amy before Zed; the answer is by id.
  EXPECT_EQ(ids(r.find_by_index(kRelation, "by_kind_name", company)), (std::vector<std::uint64_t>{zed, amy, amy2}));
  std::vector<Value> company_amy{Value(Value::Enum{1}), text("Amy")};
  EXPECT_EQ(ids(r.find_by_index(kRelation, "by_kind_name", company_amy)), (std::vector<std::uint64_t>{amy, amy2}));
  // An unknown index or table number gives an empty answer, not a stop.
  EXPECT_TRUE(r.find_by_index(kRelation, "no_such_index", company).empty());
  EXPECT_TRUE(r.find_by_index(99, "by_name", company).empty());
  // index_rows answers in key order.
  EXPECT_EQ(r.index_rows(kRelation, 2, encode_index_key(company)), (std::vector<std::uint64_t>{amy, amy2, zed}));
  auto found = r.table_by_name("invoice");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->number, kInvoice);
  EXPECT_FALSE(r.table_by_name("nothing"));
}

// get_rows answers as get_row does for each id in turn, in the order asked, for readers
// with and without the roles of the restricted columns and for a writer; the rows span
// several leaves of the row tree.
TEST_F(TransactionsRead, GetRowsAnswersAsGetRowForEachId) {
  std::vector<std::uint64_t> ids;
  {
    WriteTransaction w = begin_write(*engine, client());
    // The kinds alternate, so the tax id is blanked in every second row for a reader without the
    // role.
    for (int n = 0; n < 600; ++n)
      ids.push_back(add_row(w, kRelation,
                            relation_values(static_cast<std::uint16_t>(n % 2), "relation " + std::to_string(n),
                                            "R" + std::to_string(n), "note " + std::to_string(n),
                                            "tax " + std::to_string(n))));
    ASSERT_TRUE(commit(std::move(w)));
  }
  std::vector<std::uint64_t> descending(ids.rbegin(), ids.rend());
  std::uint64_t last = ids.back();
  // Ids without a row are left out of the answer, with nothing in their place: these eight ids
  // give four rows.
  std::vector<std::uint64_t> with_missing{0, ids[0], ids[1], last + 1, ids[2], last + 1000000, ids[599], 0};
  // A repeated id gives its row again each time, so six ids give six rows although only three
  // differ.
  std::vector<std::uint64_t> repeats{ids[5], ids[5], ids[4], ids[5], ids[300], ids[300]};
  // Goes back and forth over the ids, so an answer that relied on rising order would differ.
  std::vector<std::uint64_t> jumps{ids[550], ids[3], ids[299], ids[598], ids[0], ids[301]};
  struct Case {
    const char* what;
    const std::vector<std::uint64_t>* ids;
  };
  const Case cases[] = {{"ascending", &ids},         {"descending", &descending}, {"missing", &with_missing},
                        {"repeats", &repeats},       {"jumps", &jumps}};
  // The yardstick for get_rows. It takes a RowReader, so the same loop serves the readers and the
  // writer.
  auto one_by_one = [](const RowReader& reader, const std::vector<std::uint64_t>& wanted) {
    std::vector<Row> rows;
    for (std::uint64_t id : wanted)
      if (auto row = reader.get_row(kRelation, id)) rows.push_back(std::move(*row));
    return rows;
  };
  for (const std::vector<std::string>& roles : std::vector<std::vector<std::string>>{{}, {"owner", "accountant"}}) {
    ReadTransaction r = begin_read(*engine, client(1, roles));
    for (const Case& c : cases) EXPECT_EQ(r.get_rows(kRelation, *c.ids), one_by_one(r, *c.ids)) << c.what;
  }
  // The comparisons above would also pass if get_row and get_rows both forgot to blank, so one
  // blanked cell is checked directly.
  ReadTransaction none = begin_read(*engine, client());
  EXPECT_EQ(cell(none.get_rows(kRelation, ids).at(0), 3), Value{});  // the note is restricted
  EXPECT_TRUE(none.get_rows(99, ids).empty());
  EXPECT_TRUE(none.get_rows(kRelation, {}).empty());
  WriteTransaction w = begin_write(*engine, client());
  // The removal is not committed. The writer's get_rows must already leave this row out, which
  // takes one row from the answers that include ids[2].
  remove_row(w, kRelation, ids[2], w.get_row(kRelation, ids[2])->tx);
  for (const Case& c : cases) EXPECT_EQ(w.get_rows(kRelation, *c.ids), one_by_one(w, *c.ids)) << c.what;
}

// Three readers: one begun before the writer, one while it is open, one after its commit. The
// first two go on seeing one row, and only the last sees two.
TEST_F(TransactionsRead, ReaderKeepsItsSnapshotWhileAWriterCommits) {
  std::uint64_t id = add_relation(*engine, 0, "before");
  ReadTransaction r = begin_read(*engine, client());
  WriteTransaction w = begin_write(*engine, client());  // readers never wait for it
  ReadTransaction during = begin_read(*engine, client());
  add_row(w, kRelation, relation_values(0, "after"));
  ASSERT_TRUE(commit(std::move(w)));
  EXPECT_EQ(r.rows_of_table(kRelation).size(), 1u);
  EXPECT_EQ(during.rows_of_table(kRelation).size(), 1u);
  EXPECT_EQ(begin_read(*engine, client()).rows_of_table(kRelation).size(), 2u);
  EXPECT_EQ(r.get_row(kRelation, id)->values[1], text("before"));
}

// Each transaction works with the catalogue of the state it began from, while schema
// changes and plain commits follow one another and readers begin among them: the
// catalogue kept for the latest states must not be taken for an older one.
TEST_F(TransactionsRead, EveryTransactionSeesTheCatalogueOfItsOwnState) {
  const std::size_t columns_before = begin_read(*engine, client()).catalogue().tables[kRelation].columns.size();
  std::vector<std::uint64_t> changed_at;  // the tx of each added column, in order
  std::mutex changed_mutex;
  // Counts the changes committed at or before tx. The rounds below alter the schema in
  // transactions 2, 4, 6 and 8 with a plain commit after each, so a state at tx 5 has two extra
  // columns.
  const auto expected_columns = [&](std::uint64_t tx) {
    std::lock_guard lock(changed_mutex);
    return columns_before + static_cast<std::size_t>(std::count_if(changed_at.begin(), changed_at.end(),
                                                                   [&](std::uint64_t at) { return at <= tx; }));
  };

  std::atomic<bool> done{false};
  // Filled by the reader thread and read only after the join. The check has to wait as well: a
  // reader may begin from a changed state before that change's tx has been noted in changed_at.
  std::vector<std::pair<std::uint64_t, std::size_t>> seen;  // (tx, columns) of readers begun meanwhile
  std::thread readers([&] {
    // The limit keeps the list bounded if the rounds take long.
    while (!done.load() && seen.size() < 100000) {
      ReadTransaction r = begin_read(*engine, client());
      seen.emplace_back(r.tx(), r.catalogue().tables[kRelation].columns.size());
    }
  });
  // These readers stay open through all later changes and are asked for their catalogue only at
  // the end, when the latest one is no longer theirs.
  std::vector<ReadTransaction> kept;
  for (int k = 0; k < 4; ++k) {
    kept.push_back(begin_read(*engine, client()));
    WriteTransaction change = begin_write(*engine, client());
    change.alter_schema(SchemaChange::AddColumn{"relation", column("extra" + std::to_string(k))});
    auto tx = commit(std::move(change));
    ASSERT_TRUE(tx);
    {
      std::lock_guard lock(changed_mutex);
      changed_at.push_back(*tx);
    }
    // The next writer begins from the changed state.
    WriteTransaction next = begin_write(*engine, client());
    EXPECT_EQ(next.catalogue().tables[kRelation].columns.size(), expected_columns(*tx));
    std::vector<Value> values = relation_values(0, "after " + std::to_string(k));
    // relation_values knows nothing of the added columns. The row is filled up with empty values
    // to the width of the catalogue this writer began from.
    values.resize(expected_columns(*tx));
    add_row(next, kRelation, std::move(values));
    auto added = commit(std::move(next));
    ASSERT_TRUE(added) << engine_error_text(added.error());
    kept.push_back(begin_read(*engine, client()));
  }
  done = true;
  readers.join();

  // The kept readers stand at tx 1, 3, 3, 5, 5, 7, 7 and 9, so they must show 0, 1, 1, 2, 2, 3, 3
  // and 4 extra columns.
  for (const ReadTransaction& r : kept)
    EXPECT_EQ(r.catalogue().tables[kRelation].columns.size(), expected_columns(r.tx())) << "tx " << r.tx();
  for (const auto& [tx, columns] : seen) EXPECT_EQ(columns, expected_columns(tx)) << "tx " << tx;
  EXPECT_EQ(begin_read(*engine, client()).catalogue().tables[kRelation].columns.size(), columns_before + 4);
}

TEST_F(TransactionsWrite, SecondWriterWaitsForTheFirst) {
  std::atomic<bool> second_began{false};
  WriteTransaction first = begin_write(*engine, client());
  std::thread other([&] {
    WriteTransaction second = begin_write(*engine, client());
    second_began = true;
    // The first writer has tx 2. A second one that began without waiting for that commit would
    // have 2 as well.
    EXPECT_EQ(second.tx(), 3u);  // after the first one's commit
  });
  // Gives the other thread time to get in wrongly. If it starts late the check below still holds,
  // so a slow machine cannot fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_began.load());
  add_row(first, kRelation, relation_values(0, "x"));
  ASSERT_TRUE(commit(std::move(first)));
  other.join();
  EXPECT_TRUE(second_began.load());
}

TEST_F(TransactionsWrite, DroppedTransactionLeavesNoTrace) {
  auto before = log_files(dir.path);
  std::uint64_t tx = 0;
  {
    WriteTransaction w = begin_write(*engine, client());
    tx = w.tx();
    // The write and the count after it show that there was something to lose when the transaction
    // is dropped.
    EXPECT_NE(add_row(w, kRelation, relation_values(0, "dropped")), 0u);
    EXPECT_EQ(w.rows_of_table(kRelation).size(), 1u);
  }
  EXPECT_TRUE(log_files(dir.path) == before);
  EXPECT_TRUE(begin_read(*engine, client()).rows_of_table(kRelation).empty());
  // This would wait for ever if the dropped transaction had kept the write turn.
  WriteTransaction next = begin_write(*engine, client());
  EXPECT_EQ(next.tx(), tx);
  EXPECT_EQ(add_row(next, kRelation, relation_values(0, "again")), 1u);  // the id is not used up
}

TEST_F(TransactionsWrite, OwnWritesAreSeenAndTheCommittedVersionStaysReadable) {
  std::uint64_t id = add_relation(*engine, 0, "kept");
  WriteTransaction w = begin_write(*engine, client());
  // The last argument is the tx of the version being removed; add_relation made it in transaction
  // 2.
  remove_row(w, kRelation, id, 2);
  EXPECT_FALSE(w.get_row(kRelation, id));
  // Passes over the writer's own delete, while get_row just above takes it into account.
  auto committed = w.read_row_at_snapshot(kRelation, id);
  ASSERT_TRUE(committed);
  EXPECT_EQ(committed->values[1], text("kept"));
  EXPECT_EQ(committed->tx, 2u);
  EXPECT_EQ(w.touched_rows(), (std::vector<TableRowId>{{kRelation, id}}));
}

// The commits before the last writer are a in 2, b in 3, then the invoice added in 4, changed in 5
// and removed in 6. The tombstone must therefore carry the version of tx 5 with amount 150, not
// the first one with 100.
TEST_F(TransactionsWrite, TouchedRowsReferencesAndTombstones) {
  std::uint64_t a = add_relation(*engine, 1, "A");
  std::uint64_t b = add_relation(*engine, 0, "B");
  std::uint64_t doomed = 0;
  {
    WriteTransaction w = begin_write(*engine, client());
    doomed = add_row(w, kInvoice, invoice_values(a, std::nullopt, 100));
    ASSERT_TRUE(commit(std::move(w)));
  }
  {
    WriteTransaction w = begin_write(*engine, client());
    auto row = w.get_row(kInvoice, doomed);
    change_row(w, kInvoice, doomed, row->tx, invoice_values(a, std::nullopt, 150));
    ASSERT_TRUE(commit(std::move(w)));
  }
  {
    WriteTransaction w = begin_write(*engine, client());
    remove_row(w, kInvoice, doomed, w.get_row(kInvoice, doomed)->tx);
    ASSERT_TRUE(commit(std::move(w)));
  }
  WriteTransaction w = begin_write(*engine, client());
  std::uint64_t i1 = add_row(w, kInvoice, invoice_values(a, std::nullopt, 1));
  // Refers to b in its first column and to a in its second, so it has to turn up among the
  // references to both.
  std::uint64_t i2 = add_row(w, kInvoice, invoice_values(b, a, 2));
  change_row(w, kRelation, b, w.get_row(kRelation, b)->tx, relation_values(0, "B2"));
  std::vector<Value> changed = invoice_values(a, std::nullopt, 5);
  // The row was added by this same transaction, so the version it replaces carries the writer's
  // own tx.
  change_row(w, kInvoice, i1, w.tx(), changed);
  // i1 was added and then changed, yet is listed once.
  EXPECT_EQ(w.touched_rows(), (std::vector<TableRowId>{{kInvoice, i1}, {kInvoice, i2}, {kRelation, b}}));
  EXPECT_EQ(w.references_to(kRelation, a), (std::vector<TableRowId>{{kInvoice, i1}, {kInvoice, i2}}));
  EXPECT_EQ(w.references_to(kRelation, b), (std::vector<TableRowId>{{kInvoice, i2}}));

  auto stones = w.tombstones_of_table(kInvoice);
  ASSERT_EQ(stones.size(), 1u);
  EXPECT_EQ(stones[0].id, doomed);
  ASSERT_TRUE(stones[0].row);
  EXPECT_EQ(stones[0].row->tx, 5u);  // the last version before the delete
  EXPECT_EQ(stones[0].row->values[2], Value(Value::Amount{150}));
}

// An accepted change is visible in the writer's own catalogue and pending at once. The first
// refusal stays: later changes are ignored, even one to a table that exists, and commit answers
// with that refusal instead of writing the earlier change.
TEST_F(TransactionsWrite, AlterSchemaLogsTheChangeOrKeepsItsRefusal) {
  WriteTransaction w = begin_write(*engine, client());
  w.alter_schema(SchemaChange::AddColumn{"relation", column("email")});
  EXPECT_EQ(w.catalogue().tables[kRelation].columns.back().name, "email");
  ASSERT_EQ(w.pending().size(), 1u);
  EXPECT_TRUE(w.pending()[0].is<Op::Alter>());
  w.alter_schema(SchemaChange::AddColumn{"nowhere", column("x")});
  EXPECT_EQ(w.refusal(), EngineError(EngineError::Other{"no table nowhere"}));
  w.alter_schema(SchemaChange::AddColumn{"invoice", column("y")});  // refused: does nothing
  EXPECT_EQ(w.pending().size(), 1u);
  auto result = commit(std::move(w));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), EngineError(EngineError::Other{"no table nowhere"}));
}

// A writer left by a Stop ends differently from one that is merely dropped: the log is poisoned,
// and the next begin_write stops too.
TEST_F(TransactionsWrite, StopWhileWritingPoisonsTheLog) {
  EXPECT_EQ(stop_message([&] {
              WriteTransaction w = begin_write(*engine, client());
              throw Stop("a damaged page");
            }),
            "a damaged page");
  EXPECT_TRUE(engine->log.is_poisoned());
  EXPECT_EQ(stop_message([&] { begin_write(*engine, client()); }), "the log");
  // Readers go on.
  EXPECT_EQ(begin_read(*engine, client()).tx(), 1u);
}

TEST_F(TransactionsWrite, MissingStoredCatalogueStopsAsDamage) {
  // A page file that lost its stored catalogue while the cache names another tx.
  {
    auto cache = engine->catalogue.lock();
    // No state has this tx, so the cached catalogue cannot be used and the reader has to turn to
    // the page file.
    cache->tx = 999;
  }
  {
    // Goes to the page store directly, without a transaction in the log, so only the pages lose
    // the catalogue.
    PageWrite p = begin_page_write(engine->store);
    delete_in_write(p, "meta", "catalogue");
    ASSERT_TRUE(commit_pages(std::move(p), 2));
  }
  EXPECT_EQ(stop_message([&] { begin_read(*engine, client()); }),
            "the page file is damaged (no catalogue): stop the server, delete `pages` in the engine's directory and "
            "start again; it is rebuilt from the log");
}

}  // namespace
}  // namespace tarnivel
