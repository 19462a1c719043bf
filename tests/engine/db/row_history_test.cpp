/*
 * Checks the history of single rows and the list of transactions since a given one, both read
 * through snapshots of a real engine. The fixture writes versions of a relation row through
 * separate commits, and the tests compare the entries with the transaction numbers those commits
 * received. Transaction 1 is already present once the engine is open, so the first row a test adds
 * is written in transaction 2.
 */
#include "engine/db/row_history.h"

#include <gtest/gtest.h>

#include "engine/db/erasure.h"
#include "engine/db/engine_test_support.h"

namespace tarnivel::row_history_test {
namespace {

using namespace engine_test;

struct RowHistory : ::testing::Test {
  ScratchDir dir;
  std::shared_ptr<Engine> engine = open_ok(dir.path);
  std::int64_t clock = 1'780'000'000'000'000;

  void SetUp() override {
    // Each call moves the clock on by 1,000,000, so no two readings give the same time.
    engine->now = [this] { return clock += 1'000'000; };
  }
  // Commits one new version on top of the row's current one and returns the transaction number.
  std::uint64_t change(std::uint64_t id, std::vector<Value> values, TransactionContext context = client()) {
    WriteTransaction w = begin_write(*engine, context);
    change_row(w, kRelation, id, w.get_row(kRelation, id)->tx, std::move(values));
    return *commit(std::move(w));
  }
  // Reads as an owner unless told otherwise, so the restricted column is visible by default. A
  // failed read is reported as a test failure and yields an empty list.
  std::vector<HistoryEntry> history(std::uint64_t id, std::vector<std::string> roles = {"owner"}) {
    ReadTransaction r = begin_read(*engine, client(1, roles));
    auto h = read_row_history(r, kRelation, id);
    EXPECT_TRUE(h) << (h ? "" : h.error().message);
    return h ? *h : std::vector<HistoryEntry>{};
  }
};

Value text(std::string t) { return Value(Value::Text{std::move(t)}); }

TEST_F(RowHistory, VersionsComeNewestFirstWithTheirHeaders) {
  // Added in transaction 2, then changed in 3 and 4, which the entries show in reverse.
  std::uint64_t id = add_relation(*engine, 0, "one", "", "secret one");
  TransactionContext second = client(21);
  second.employee = 5;
  second.reason = "typo";
  change(id, relation_values(0, "two", "", "secret two"), second);
  change(id, relation_values(0, "three", "", "secret three"));
  auto h = history(id);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].row->values[1], text("three"));
  EXPECT_EQ(h[1].row->values[1], text("two"));
  EXPECT_EQ(h[2].row->values[1], text("one"));
  EXPECT_EQ(h[0].header.tx, 4u);
  EXPECT_EQ(h[1].header.tx, 3u);
  EXPECT_EQ(h[1].header.account, 21u);
  EXPECT_EQ(h[1].header.employee, 5u);
  EXPECT_EQ(h[1].header.reason, "typo");
  EXPECT_EQ(h[1].header.origin, Origin::Client);
  EXPECT_EQ(h[1].header.hash.size(), 64u);
  EXPECT_EQ(h[1].row->tx, 3u);
  EXPECT_EQ(h[1].row->id, id);
  // A reader without the role sees the restricted column blanked in every entry.
  for (const HistoryEntry& e : history(id, {})) EXPECT_EQ(e.row->values[3], Value{});
  ReadTransaction r = begin_read(*engine, client());
  EXPECT_EQ(read_transaction(r, 3), h[1].header.at);
  EXPECT_EQ(read_transaction(r, 99).error(), (HistoryError{HistoryError::Kind::NotFound, "no such transaction"}));
}

TEST_F(RowHistory, DeletionComesFirstAndTheVersionsAfterIt) {
  std::uint64_t id = add_relation(*engine, 0, "one");
  change(id, relation_values(0, "two"));
  {
    WriteTransaction w = begin_write(*engine, client());
    // The row was added in transaction 2 and changed in 3, so 3 is its current version.
    remove_row(w, kRelation, id, 3);
    ASSERT_TRUE(commit(std::move(w)));
  }
  auto h = history(id);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].header.tx, 4u);
  // A deletion has a header but no row, which tells it apart from a version.
  EXPECT_FALSE(h[0].row);
  EXPECT_EQ(h[1].row->values[1], text("two"));
  EXPECT_EQ(h[2].row->values[1], text("one"));
}

TEST_F(RowHistory, ErasedRowShowsOnlyTheErasure) {
  std::uint64_t id = add_relation(*engine, 1, "one");
  change(id, relation_values(1, "two"));
  WriteTransaction w = begin_write(*engine, client());
  erase_row(w, kRelation, id);
  auto erased = commit(std::move(w));
  ASSERT_TRUE(erased);
  auto h = history(id);
  // The insert and the change no longer appear; the single entry left belongs to the erasing
  // transaction.
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].header.tx, *erased);
  ASSERT_TRUE(h[0].row);
  // The erased row is still there: its enum value survives while the text is blanked.
  EXPECT_EQ(h[0].row->values[0], Value(Value::Enum{1}));
  EXPECT_EQ(h[0].row->values[1], Value{});
}

TEST_F(RowHistory, RowThatNeverExistedHasNoHistory) {
  EXPECT_TRUE(history(42).empty());
  ReadTransaction r = begin_read(*engine, client());
  // An unknown table gives an empty history too, not an error.
  EXPECT_TRUE(read_row_history(r, 99, 1)->empty());
}

TEST_F(RowHistory, TransactionsSinceAGivenOne) {
  std::uint64_t id = add_relation(*engine, 0, "one");
  change(id, relation_values(0, "two"));
  ReadTransaction r = begin_read(*engine, client());
  // The given transaction is excluded: since 1 yields 2 and 3.
  auto since = read_transactions_since(r, 1);
  ASSERT_TRUE(since);
  ASSERT_EQ(since->size(), 2u);
  EXPECT_EQ((*since)[0].header.tx, 2u);
  EXPECT_EQ((*since)[1].header.tx, 3u);
  ASSERT_EQ((*since)[1].changes.size(), 1u);
  EXPECT_EQ((*since)[1].changes[0].row->values[1], text("two"));
  EXPECT_TRUE(read_transactions_since(r, r.tx())->empty());
  // A number beyond the snapshot's last transaction gives an empty list rather than an error.
  EXPECT_TRUE(read_transactions_since(r, 1000)->empty());
  // A transaction committed after the snapshot is not seen.
  change(id, relation_values(0, "three"));
  // The snapshot still ends at transaction 3, so from 0 it gives 1, 2 and 3 but not the change
  // just committed as 4.
  EXPECT_EQ(read_transactions_since(r, 0)->size(), 3u);
}

// A long history or catch-up is read a batch at a time, each batch through a read
// transaction of its own, and gives exactly what one read gives.
TEST_F(RowHistory, BatchesGiveWhatOneReadGives) {
  std::uint64_t id = add_relation(*engine, 0, "v0", "", "secret");
  // One insert and nine changes make ten versions, in transactions 2 to 11.
  for (int n = 1; n <= 9; ++n) change(id, relation_values(0, "v" + std::to_string(n), "", "secret"));
  const std::vector<HistoryEntry> whole = history(id, {});
  ASSERT_EQ(whole.size(), 10u);
  // With ten entries these sizes cover one at a time, an uneven split (3, 3, 3, 1), an exact fit
  // and a batch larger than the history.
  for (std::size_t batch : {1u, 3u, 10u, 64u}) {
    SCOPED_TRACE(batch);
    // The read transaction here is a temporary that ends with this statement, so the walk must
    // carry its own place from batch to batch.
    RowHistoryWalk walk = begin_row_history(begin_read(*engine, client(1, {})), kRelation, id);
    std::vector<HistoryEntry> read;
    while (walk.next) {
      ReadTransaction r = begin_read(*engine, client(1, {}));
      auto part = read_row_history_batch(r, walk, batch);
      ASSERT_TRUE(part);
      // While next is set there must be something left to read. With a batch of 10 it therefore
      // has to be empty right after the first batch, not after an extra empty one.
      ASSERT_FALSE(part->empty());
      EXPECT_LE(part->size(), batch);
      read.insert(read.end(), part->begin(), part->end());
    }
    EXPECT_EQ(read, whole);
  }
  ReadTransaction r = begin_read(*engine, client());
  RowHistoryWalk none = begin_row_history(r, kRelation, 4242);
  // A row without history gives a walk that is finished from the start, so the loop above would
  // not run at all.
  EXPECT_FALSE(none.next);

  // The transactions since one, the oldest `limit` of them.
  auto first = read_transactions_since(r, 0, 4);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 4u);
  EXPECT_EQ(first->front().header.tx, 1u);
  auto rest = read_transactions_since(r, 4, 100);
  ASSERT_TRUE(rest);
  // The limit of 100 exceeds what is left: the snapshot is at transaction 11, so 5 to 11 remain, 7
  // in all. Passing the last number received as the next start neither repeats nor skips one.
  EXPECT_EQ(rest->size(), r.tx() - 4);
  EXPECT_EQ(rest->front().header.tx, 5u);
}

}  // namespace
}  // namespace tarnivel
