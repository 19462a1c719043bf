/*
 * Runs inserts, a change, a deletion and an erasure through an open engine, leaves a broken tail
 * on its log, then reads one table back from the log directory alone. The result is compared
 * whole, ids and values, with what a read transaction of the same engine returns.
 */
#include "engine/db/logged_rows.h"

#include <gtest/gtest.h>

#include "engine/db/engine_test_support.h"
#include "engine/db/erasure.h"

namespace tarnivel::logged_rows_test {
namespace {

using namespace engine_test;

// The log alone gives every row as last written: changed, deleted and erased rows as
// the engine itself holds them.
TEST(LoggedRows, FollowsEveryWriteOfTheTable) {
  ScratchDir dir;
  auto engine = open_ok(dir.path);
  const std::uint64_t kept = add_relation(*engine, 0, "kept");
  const std::uint64_t changed = add_relation(*engine, 1, "before");
  const std::uint64_t gone = add_relation(*engine, 0, "gone");
  const std::uint64_t erased = add_relation(*engine, 0, "erased");
  {
    WriteTransaction w = begin_write(*engine, client());
    // The transaction that last wrote the row is looked up inside the same write transaction and
    // passed along as the version being replaced.
    change_row(w, kRelation, changed, w.get_row(kRelation, changed)->tx, relation_values(1, "after"));
    remove_row(w, kRelation, gone, w.get_row(kRelation, gone)->tx);
    ASSERT_TRUE(commit(std::move(w)));
  }
  {
    WriteTransaction w = begin_write(*engine, client());
    erase_row(w, kRelation, erased);
    ASSERT_TRUE(commit(std::move(w)));
  }
  // A torn end is where the walk stops.
  const std::string segment = log_files(dir.path).begin()->first;
  {
    auto file = File::open_write(dir / ("log/" + segment), false);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_at(file->size().value(), "\x40\x00\x00"));
  }

  auto read = read_logged_table(dir / "log", "relation");
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(*read);
  EXPECT_EQ((*read)->table.name, "relation");
  // Keyed by row id, so the order in which the engine lists its rows does not matter.
  std::map<std::uint64_t, std::vector<Value>> expected;
  ReadTransaction reader = begin_read(*engine, client());
  for (Row& row : reader.rows_of_table(kRelation)) expected[row.id] = std::move(row.values);
  EXPECT_EQ((*read)->rows, expected);
  // Each count is 0 or 1, so 3 means all three are present: an erased row keeps its id, unlike a
  // deleted one.
  EXPECT_EQ((*read)->rows.count(kept) + (*read)->rows.count(changed) + (*read)->rows.count(erased), 3u);
  EXPECT_FALSE((*read)->rows.contains(gone));

  // An unknown table is a successful read with an empty result, not an error.
  auto none = read_logged_table(dir / "log", "no such table");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace tarnivel::logged_rows_test
