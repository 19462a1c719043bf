/*
 * Checks that a copy taken from a running engine is a complete engine of its own, ending at one
 * transaction. Each test fills an engine in a scratch directory, calls copy_engine_for_backup on
 * it, then compares files and opens the result through expect_opens_as_is with the transaction
 * number the copy returned. The three tests cover where the log is cut, how attachments are linked
 * or copied, and copying during commits from another thread.
 */
#include "engine/db/engine_backup.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "engine/db/attachments.h"
#include "engine/db/erasure.h"
#include "engine/log/log_verify.h"
#include "engine/tables/table_trees.h"
#include "engine/db/engine_test_support.h"
#include "types/hex.h"

namespace tarnivel::engine_backup_test {
namespace {

using namespace engine_test;

// Microseconds of the first of the month, 2099.
std::int64_t micros_2099(unsigned month) {
  // Days before each month in a year without a 29 February, indexed by month - 1, so month must be
  // 1 to 12. For May the sum is 47117 + 120 = 47237 days.
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  std::int64_t days = 47117 + before[month - 1];  // 47117 is 2099-01-01
  // The extra 3'600'000'000 microseconds put the time at 01:00 on the first.
  return days * 86'400'000'000 + 3'600'000'000;
}

// Gives 0 when stat fails, so an equality between two results proves a shared file only where one
// of them is known to exist.
ino_t inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Opens a copy and answers whether the opening left the page file and log as they were
// (no replay, no rebuild, nothing logged).
void expect_opens_as_is(const std::string& copy, std::uint64_t tx) {
  // Has to be read before open_ok, since it is the state that the log files are compared with
  // afterwards.
  auto log_before = log_files(copy);
  testing::internal::CaptureStderr();
  auto engine = open_ok(copy);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(engine->store->current_meta().tx, tx);
  EXPECT_EQ(engine->log.lock()->last_tx, tx);
  EXPECT_TRUE(log_files(copy) == log_before);
  auto verified = verify_log(engine->log_dir);
  ASSERT_TRUE(verified);
  EXPECT_TRUE(*verified);
}

TEST(EngineBackup, LogIsCutAfterTheSnapshotsLastRecord) {
  ScratchDir dir, backup;
  auto engine = open_ok(dir.path);
  // Set only after opening, so the record written by the opening keeps its own month and the three
  // relations, transactions 2 to 4, go to 2099-05.
  engine->now = [] { return micros_2099(5); };
  for (int i = 0; i < 3; ++i) add_relation(*engine, 0, "r" + std::to_string(i));
  ASSERT_EQ(begin_read(*engine, client()).tx(), 4u);

  // A writer's appends that the snapshot does not hold: one more record in 2099-05 and a
  // 2099-06 segment begun.
  {
    ReadTransaction r = begin_read(*engine, client());
    auto last = read_tx_position_at_snapshot(r.snapshot(), 4);
    ASSERT_TRUE(last);
    // A log state separate from engine->log: the files grow while the engine still takes 4 as its
    // last transaction. Starting from the chain value of transaction 4 makes the first appended
    // record, number 5, a proper successor.
    LogState other;
    other.log_dir = engine->log_dir;
    other.segments = *list_segments(engine->log_dir);
    other.last_tx = 4;
    other.last_chain = last->chain;
    for (unsigned month : {5u, 6u}) {
      RecordHeader h;
      h.tx = other.last_tx + 1;
      h.at = micros_2099(month) + 1000;
      auto appended = append_transaction(other, h, {});
      ASSERT_TRUE(appended) << appended.error();
    }
  }
  // Read after the extra append, so it holds four records against the three expected in the copy.
  std::string may = slurp(dir / "log/2099-05.log");
  ASSERT_TRUE(path_exists(dir / "log/2099-06.log"));

  auto tx = copy_engine_for_backup(*engine, backup.path, std::nullopt);
  ASSERT_TRUE(tx) << tx.error();
  EXPECT_EQ(*tx, 4u);
  auto copied = log_files(backup.path);
  ASSERT_EQ(copied.size(), 2u);  // this month's segment of the catalogue, and 2099-05
  std::string cut = copied["2099-05.log"];
  EXPECT_LT(cut.size(), may.size());
  EXPECT_EQ(cut, may.substr(0, cut.size()));
  // The cut falls right after the third record.
  std::uint64_t p = 0;
  // Walks the frames from offset 0. A cut inside a record would give a frame that is not Whole and
  // end the test there.
  int records = 0;
  while (p < cut.size()) {
    Frame f = read_frame(cut, p);
    ASSERT_EQ(f.status, FrameStatus::Whole);
    ++records;
    p = f.next;
  }
  EXPECT_EQ(records, 3);
  EXPECT_FALSE(path_exists(backup / "log/2099-06.log"));
  engine.reset();
  expect_opens_as_is(backup.path, 4);
}

TEST(EngineBackup, AttachmentsAreLinkedToThePreviousBackupOrCopied) {
  ScratchDir dir, first, second;
  auto engine = open_ok(dir.path);
  auto kept = write_pending_attachment(*engine, "kept across backups");
  ASSERT_TRUE(kept);
  {
    WriteTransaction w = begin_write(*engine, client());
    add_row(w, kInvoice, invoice_values(std::nullopt, std::nullopt, 1, to_hex(*kept)));
    ASSERT_TRUE(commit(std::move(w)));
  }
  // No row ever names this attachment, so it stays pending and must be absent from the backup,
  // which then lists just one entry.
  auto waiting = write_pending_attachment(*engine, "still pending");
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(copy_engine_for_backup(*engine, first.path, std::nullopt));
  std::string name = to_hex(*kept);
  EXPECT_EQ(slurp(first / "attachments/" + name), "kept across backups");
  // With no previous backup given, the file must be a real copy, not a second name for the live
  // one.
  EXPECT_NE(inode(first / "attachments/" + name), inode(dir / "attachments/" + name));
  EXPECT_FALSE(path_exists(first / "attachments/pending"));
  EXPECT_EQ(list_directory(first / "attachments")->size(), 1u);

  auto added = write_pending_attachment(*engine, "new since the first backup");
  {
    WriteTransaction w = begin_write(*engine, client());
    add_row(w, kInvoice, invoice_values(std::nullopt, std::nullopt, 2, to_hex(*added)));
    ASSERT_TRUE(commit(std::move(w)));
  }
  auto tx = copy_engine_for_backup(*engine, second.path, first.path);
  ASSERT_TRUE(tx);
  EXPECT_EQ(backup_attachment_path(first.path, name), first / "attachments/" + name);
  // The first backup's file was read above, so its inode is not 0 and equality means a hard link.
  EXPECT_EQ(inode(second / "attachments/" + name), inode(first / "attachments/" + name));
  EXPECT_EQ(slurp(second / "attachments/" + to_hex(*added)), "new since the first backup");

  // The earlier backup's folder may be another's to write: what stands there under the
  // attachment's name is linked only as a regular file of the attachment's length; a
  // symbolic link (to the server's key, say) or a file of another length is passed over
  // and the attachment copied.
  ScratchDir third, fourth;
  const std::string elsewhere = dir / "elsewhere";
  ASSERT_TRUE(write_file_durably(elsewhere, "not the attachment"));
  ASSERT_TRUE(remove_file(first / "attachments/" + name));
  ASSERT_EQ(::symlink(elsewhere.c_str(), (first / "attachments/" + name).c_str()), 0);
  ASSERT_TRUE(remove_file(second / "attachments/" + name));
  // This text has 20 bytes where the attachment has 19, so the length alone rules it out for
  // linking.
  ASSERT_TRUE(write_file_durably(second / "attachments/" + name, "kept across backupz!"));
  // The first pair meets the symbolic link, the second the file of the wrong length.
  for (const auto& [from, into] : {std::pair{&first, &third}, std::pair{&second, &fourth}}) {
    ASSERT_TRUE(copy_engine_for_backup(*engine, into->path, from->path));
    const std::string copied = *into / "attachments/" + name;
    EXPECT_TRUE(is_plain_file(copied));
    EXPECT_EQ(slurp(copied), "kept across backups");
  }
  engine.reset();
  expect_opens_as_is(second.path, *tx);
}

TEST(EngineBackup, CopyTakenWhileAnotherThreadCommitsOpensAsIs) {
  ScratchDir dir;
  auto engine = open_ok(dir.path);
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // The counter makes each name unique. In rounds 2, 5, 8 and so on the new row is erased
      // again in a second transaction, so three rounds make four commits.
      std::uint64_t id = add_relation(*engine, i % 2, "writer " + std::to_string(i), "W" + std::to_string(i));
      if (i % 3 == 2) {
        WriteTransaction w = begin_write(*engine, client());
        erase_row(w, kRelation, id);
        ASSERT_TRUE(commit(std::move(w)));
      }
      // Counts finished rounds, not transactions.
      ++commits;
    }
  });
  // Keeps every scratch directory until the end, because the copies are opened only once the
  // writer has stopped.
  std::vector<std::unique_ptr<ScratchDir>> copies;
  std::vector<std::uint64_t> txs;
  // Copy i waits for 4 * (i + 1) rounds, so the five start after at least 4, 8, 12, 16 and 20,
  // with the writer still running.
  for (int i = 0; i < 5; ++i) {
    while (commits < 4 * (i + 1)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    copies.push_back(std::make_unique<ScratchDir>());
    auto tx = copy_engine_for_backup(*engine, copies.back()->path, std::nullopt);
    ASSERT_TRUE(tx) << tx.error();
    txs.push_back(*tx);
  }
  // The writer looks at the flag between rounds, so a round already begun is finished before join
  // returns. Joining first also keeps the thread out of the stderr capture, which covers the whole
  // process.
  stop = true;
  writer.join();
  for (std::size_t i = 0; i < copies.size(); ++i) {
    SCOPED_TRACE("copy " + std::to_string(i));
    // Each copy must end at the number returned for it, whatever was committed later.
    expect_opens_as_is(copies[i]->path, txs[i]);
  }
}

}  // namespace
}  // namespace tarnivel
