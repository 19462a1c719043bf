/*
 * Checks that erasing a row removes its contents from the log, the pages, its attachments and
 * later backups, while the log still verifies. The tests write rows through the engine, commit an
 * erasure, and then look at two things: the operations the log recorded for it, and the raw bytes
 * of the files, searched for text that only the erased row held. The later tests are about time:
 * pages that an open snapshot still reads, a snapshot that ends during a write, and an erasure
 * that reached the log but not the page file.
 */
#include "engine/db/erasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "crypto/sha256.h"
#include "engine/db/attachments.h"
#include "engine/db/engine_backup.h"
#include "engine/log/log_verify.h"
#include "engine/db/row_history.h"
#include "engine/tables/table_trees.h"
#include "engine/db/engine_test_support.h"
#include "types/hex.h"

namespace tarnivel::erasure_test {
namespace {

using namespace engine_test;

// The engine lives in dir, so dir has to be declared first: members are built in order and
// destroyed in reverse, which lets go of the engine before its directory.
struct Erasure : ::testing::Test {
  ScratchDir dir;
  std::shared_ptr<Engine> engine = open_ok(dir.path);

  // Takes the row's present version from the same write transaction and passes it on as the
  // version being replaced, so the row must exist. Answers the new transaction's number, or 0
  // after a failed expectation.
  std::uint64_t change(std::uint32_t table, std::uint64_t id, std::vector<Value> values) {
    WriteTransaction w = begin_write(*engine, client());
    change_row(w, table, id, w.get_row(table, id)->tx, std::move(values));
    auto tx = commit(std::move(w));
    EXPECT_TRUE(tx);
    return tx ? *tx : 0;
  }
  // Hands back the commit's result unchecked, so that each test can assert it and print the error.
  std::expected<std::uint64_t, EngineError> erase(std::uint32_t table, std::uint64_t id) {
    WriteTransaction w = begin_write(*engine, client());
    erase_row(w, table, id);
    return commit(std::move(w));
  }
  // Only the position comes from the snapshot; the operations are read from the log directory. For
  // a transaction that an erasure has rewritten, these are therefore the operations as they stand
  // after the rewrite.
  std::vector<Op> ops_of(std::uint64_t tx) {
    ReadTransaction r = begin_read(*engine, client());
    auto position = read_tx_position_at_snapshot(r.snapshot(), tx);
    EXPECT_TRUE(position);
    auto logged = read_transaction_at(engine->log_dir, position->position);
    EXPECT_TRUE(logged) << logged.error();
    return logged ? logged->ops : std::vector<Op>{};
  }
};

// Whether any of the files under the path holds the text (in either case).
std::vector<std::string> files_holding(const std::string& root, const std::vector<std::string>& texts) {
  // Each find is listed as "path: text", so a failed comparison with the empty list names the file
  // and the text that was left in it.
  std::vector<std::string> found;
  std::vector<std::string> paths;
  // A plain file is searched by itself, because recursive_directory_iterator fails on a path that
  // is not a directory.
  if (std::filesystem::is_regular_file(root)) {
    paths.push_back(root);
  } else {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.is_regular_file()) paths.push_back(entry.path().string());
  }
  for (const std::string& path : paths) {
    std::string bytes = slurp(path);
    std::string lower = bytes;
    // Both sides are lowered, so that a copy stored in another case, such as "secretcode1" for
    // "SECRETCODE1", is found too. The lambda takes unsigned char because std::tolower is
    // undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const std::string& text : texts) {
      std::string t = text;
      std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower.find(t) != std::string::npos) found.push_back(path + ": " + text);
    }
  }
  return found;
}

TEST_F(Erasure, ErasedRowLeavesNoTraceInTheLogThePagesOrABackup) {
  std::uint64_t keep = add_relation(*engine, 1, "Keeper BV", "KEEP");
  WriteTransaction w = begin_write(*engine, client());
  std::uint64_t id = add_row(w, kRelation, relation_values(0, "Zwaantje Secretname", "SECRETCODE1", "private note xq"));
  // Rows that refer to it: the invoice is deleted with it below.
  std::uint64_t inv = add_row(w, kInvoice, invoice_values(id, std::nullopt, 500));
  auto first = commit(std::move(w));
  ASSERT_TRUE(first);
  // Each change leaves an older version of the row in the log. With the first put there are three,
  // each with its own name and code, and only the first has the note.
  std::uint64_t second = change(kRelation, id, relation_values(0, "Zwaantje Secretname Two", "SECRETCODE2"));
  std::uint64_t third = change(kRelation, id, relation_values(0, "Zwaantje Secretname Three", "SECRETCODE3"));
  {
    WriteTransaction d = begin_write(*engine, client());
    // Each removal names the version it removes: the invoice is still as the first transaction put
    // it, while the relation was last written by the third.
    remove_row(d, kInvoice, inv, *first);
    remove_row(d, kRelation, id, third);
    ASSERT_TRUE(commit(std::move(d)));
  }
  // A few more writes so that pages are freed and reused around the erased versions.
  for (int i = 0; i < 20; ++i) add_relation(*engine, 1, "filler " + std::to_string(i), "F" + std::to_string(i));

  // The row is already deleted at this point, so the erasure has only its past versions to deal
  // with.
  auto erased = erase(kRelation, id);
  ASSERT_TRUE(erased) << engine_error_text(erased.error());

  // The three transactions that put the row were rewritten; the delete was not.
  auto ops = ops_of(*erased);
  std::vector<std::uint64_t> zeroed;
  // The erasure's own transaction lists each transaction whose body it rewrote, in ascending
  // order.
  for (const Op& op : ops)
    if (const auto* z = op.get_if<Op::Zeroed>()) zeroed.push_back(z->tx);
  EXPECT_EQ(zeroed, (std::vector<std::uint64_t>{*first, second, third}));
  ASSERT_TRUE(ops.at(0).is<Op::Erase>());
  // A row that no longer exists has no previous version and no blanked row to record, and this one
  // named no files, so everything after the id is empty. The next test shows the same operation
  // for a row that still exists.
  EXPECT_EQ(*ops[0].get_if<Op::Erase>(), (Op::Erase{kRelation, id, std::nullopt, std::nullopt, {}}));
  for (std::uint64_t tx : {*first, second, third}) {
    auto rewritten = ops_of(tx);
    // Searches all the operations, because the first transaction also put the invoice and the mark
    // need not be alone in it.
    EXPECT_TRUE(std::any_of(rewritten.begin(), rewritten.end(), [&](const Op& op) {
      const auto* mark = op.get_if<Op::Erased>();
      return mark && mark->id == id;
    })) << tx;
  }

  // Parts of the texts are enough: "Secretname" matches all three names, and "SECRETCODE" matches
  // the codes ending in 1, 2 and 3.
  const std::vector<std::string> secrets = {"Secretname", "SECRETCODE", "private note xq"};
  EXPECT_EQ(files_holding(dir / "log", secrets), std::vector<std::string>{});
  EXPECT_EQ(files_holding(dir / "pages", secrets), std::vector<std::string>{});
  auto verified = verify_log(engine->log_dir);
  // The outer result says that the check could be run, the inner one that the log passed it. The
  // rewritten bodies must not break the verification.
  ASSERT_TRUE(verified);
  EXPECT_TRUE(*verified);

  ScratchDir backup;
  ASSERT_TRUE(copy_engine_for_backup(*engine, backup.path, std::nullopt));
  EXPECT_EQ(files_holding(backup.path, secrets), std::vector<std::string>{});

  // A rebuild from the log gives the same rows.
  ScratchDir rebuilt;
  // Only the log is copied. With no pages beside it, the fresh engine has to build its rows by
  // replay, so equal tables show that the rewritten log still leads to the same state.
  std::filesystem::copy(dir / "log", rebuilt / "log");
  auto fresh = open_ok(rebuilt.path);
  ReadTransaction here = begin_read(*engine, client(1, {"owner"}));
  ReadTransaction there = begin_read(*fresh, client(1, {"owner"}));
  EXPECT_EQ(here.rows_of_table(kRelation), there.rows_of_table(kRelation));
  EXPECT_TRUE(here.get_row(kRelation, keep));
  EXPECT_FALSE(here.get_row(kRelation, id));
}

TEST_F(Erasure, ExistingRowIsBlankedButKeepsItsKind) {
  std::uint64_t id = add_relation(*engine, 1, "Blank Me BV", "BLANK", "note");
  auto erased = erase(kRelation, id);
  ASSERT_TRUE(erased);
  auto row = begin_read(*engine, client(1, {"owner"})).get_row(kRelation, id);
  ASSERT_TRUE(row);
  // The erasure counts as a new version of the row, so the row now carries the erasing
  // transaction's number.
  EXPECT_EQ(row->tx, *erased);
  // A default Value is null, so this is one null per column, with the kind then put back as 1,
  // company. The required name is null as well.
  std::vector<Value> blank(schema_tables()[kRelation].columns.size());
  blank[0] = Value(Value::Enum{1});
  EXPECT_EQ(row->values, blank);
  auto ops = ops_of(*erased);
  const auto* erase_op = ops.at(0).get_if<Op::Erase>();
  ASSERT_TRUE(erase_op);
  // The version before the erasure came from transaction 2, the number that the first relation
  // added to a new engine gets here.
  EXPECT_EQ(erase_op->prev, 2u);
  EXPECT_EQ(erase_op->row, blank);
  EXPECT_EQ(files_holding(dir / "log", {"Blank Me"}), std::vector<std::string>{});
  EXPECT_EQ(files_holding(dir / "pages", {"Blank Me"}), std::vector<std::string>{});
  // A new row does not take the erased row's id.
  EXPECT_EQ(add_relation(*engine, 0, "next"), id + 1);
}

TEST_F(Erasure, TwoRowsOfOneTransactionRewriteItsBodyOnce) {
  WriteTransaction w = begin_write(*engine, client());
  std::uint64_t a = add_row(w, kRelation, relation_values(0, "Twin One"));
  std::uint64_t b = add_row(w, kRelation, relation_values(0, "Twin Two"));
  auto put = commit(std::move(w));
  ASSERT_TRUE(put);
  WriteTransaction e = begin_write(*engine, client());
  erase_row(e, kRelation, a);
  erase_row(e, kRelation, b);
  auto erased = commit(std::move(e));
  ASSERT_TRUE(erased);
  int zeroed = 0;
  for (const Op& op : ops_of(*erased)) zeroed += op.is<Op::Zeroed>() ? 1 : 0;
  // Both rows were put by one transaction, so there is one body to rewrite and one Zeroed
  // operation, although two rows were erased.
  EXPECT_EQ(zeroed, 1);
  EXPECT_EQ(files_holding(dir / "log", {"Twin"}), std::vector<std::string>{});
  EXPECT_TRUE(*verify_log(engine->log_dir));
}

TEST_F(Erasure, FilesOnlyTheErasedRowNamedAreDeleted) {
  auto only = write_pending_attachment(*engine, "only this row");
  auto shared = write_pending_attachment(*engine, "shared with another row");
  ASSERT_TRUE(only && shared);
  WriteTransaction w = begin_write(*engine, client());
  std::uint64_t doomed = add_row(w, kInvoice, invoice_values(std::nullopt, std::nullopt, 1, to_hex(*only)));
  add_row(w, kInvoice, invoice_values(std::nullopt, std::nullopt, 2, to_hex(*shared)));
  ASSERT_TRUE(commit(std::move(w)));
  // Moves the doomed invoice to the shared file, so its older version names one attachment and its
  // current version the other.
  change(kInvoice, doomed, invoice_values(std::nullopt, std::nullopt, 1, to_hex(*shared)));
  // Changing the row did not delete the file it named before; that is left to the erasure below.
  ASSERT_TRUE(path_exists(dir / "attachments/" + to_hex(*only)));

  auto erased = erase(kInvoice, doomed);
  ASSERT_TRUE(erased);
  auto ops = ops_of(*erased);
  const auto* op = ops.at(0).get_if<Op::Erase>();
  ASSERT_TRUE(op);
  std::vector<std::string> named = {to_hex(*only), to_hex(*shared)};
  // The operation lists its files in sorted order, and which of the two hashes comes first depends
  // on the contents, so the expected list is sorted too.
  std::sort(named.begin(), named.end());
  // The operation names the files of all the row's versions, the shared one included. Being named
  // is not enough for deletion: the shared file stays because another invoice still refers to it.
  EXPECT_EQ(op->files, named);
  EXPECT_FALSE(path_exists(dir / "attachments/" + to_hex(*only)));
  EXPECT_TRUE(path_exists(dir / "attachments/" + to_hex(*shared)));
}

TEST_F(Erasure, Refusals) {
  std::uint64_t id = add_relation(*engine, 0, "x");
  {
    WriteTransaction w = begin_write(*engine, client());
    // The 2 is the version that add_relation made above. The change itself is valid, so the
    // refusal comes from erasing a row that the same transaction has written.
    change_row(w, kRelation, id, 2, relation_values(0, "y"));
    erase_row(w, kRelation, id);
    EXPECT_EQ(w.refusal(), EngineError(EngineError::Other{"relation " + std::to_string(id) + " is written in the transaction that erases it"}));
  }
  {
    WriteTransaction w = begin_write(*engine, client());
    erase_row(w, kRelation, 999);
    EXPECT_EQ(w.refusal(), EngineError(EngineError::Missing{kRelation, 999}));
    erase_row(w, kRelation, id);  // a refusal is kept: nothing more happens
    EXPECT_TRUE(w.pending().empty());
  }
  {
    WriteTransaction w = begin_write(*engine, client());
    erase_row(w, kRelation, id);
    // The first erasure counts as a write to the row, so the second meets the same refusal as
    // after a change.
    erase_row(w, kRelation, id);
    EXPECT_EQ(w.refusal(), EngineError(EngineError::Other{"relation " + std::to_string(id) + " is written in the transaction that erases it"}));
  }
}

TEST_F(Erasure, FreePagesAreZeroedAsSoonAsNoSnapshotCanReadThem) {
  std::uint64_t id = add_relation(*engine, 0, "Pinned Secretvalue");
  ReadTransaction old = begin_read(*engine, client(1, {"owner"}));  // still reads the row
  ASSERT_TRUE(erase(kRelation, id));
  // The old snapshot can still reach the pages that hold the row, so the erasure commits but has
  // to leave their zeroing for later.
  EXPECT_TRUE(engine->store->zeroing_waits());
  EXPECT_EQ(old.get_row(kRelation, id)->values[1], Value(Value::Text{"Pinned Secretvalue"}));
  // Shows that the text really is in the page file now; without this, finding nothing at the end
  // would prove little.
  EXPECT_NE(files_holding(dir / "pages", {"Secretvalue"}), std::vector<std::string>{});
  // A backup made meanwhile has none of it.
  ScratchDir backup;
  ASSERT_TRUE(copy_engine_for_backup(*engine, backup.path, std::nullopt));
  EXPECT_EQ(files_holding(backup / "pages", {"Secretvalue"}), std::vector<std::string>{});
  // Commits while the snapshot is open neither zero nor reuse what it reads.
  add_relation(*engine, 0, "a later commit");
  EXPECT_EQ(old.get_row(kRelation, id)->values[1], Value(Value::Text{"Pinned Secretvalue"}));
  // The snapshot's end zeroes them, without waiting for a commit.
  old = begin_read(*engine, client());
  EXPECT_FALSE(engine->store->zeroing_waits());
  EXPECT_EQ(files_holding(dir / "pages", {"Secretvalue"}), std::vector<std::string>{});
}

TEST_F(Erasure, ASnapshotEndingWhileAWriteIsOpenLeavesTheZeroingToThatWrite) {
  std::uint64_t id = add_relation(*engine, 0, "Pinned Secretvalue");
  // Kept in an optional so that reset can end the snapshot while the write below is still open.
  std::optional<ReadTransaction> old(begin_read(*engine, client()));
  ASSERT_TRUE(erase(kRelation, id));
  {
    WriteTransaction w = begin_write(*engine, client());
    old.reset();  // the write holds the page store's write lock
    EXPECT_TRUE(engine->store->zeroing_waits());
  }  // dropped: it zeroes as it lets go
  EXPECT_FALSE(engine->store->zeroing_waits());
  EXPECT_EQ(files_holding(dir / "pages", {"Secretvalue"}), std::vector<std::string>{});
}

// Killed after the erasure reached the log and before the page file took it: the page
// file opens at its last checkpoint, whose live pages hold the row, with the pages
// written since then lying around it. The replay erases the row, and the opening zeroes
// whatever may still hold it.
TEST_F(Erasure, AnErasureReplayedAtOpeningLeavesNoTraceInThePages) {
  // Keeps the commits below from causing a checkpoint of their own, so that the one asked for
  // explicitly remains the last.
  engine->store->set_checkpoint_policy(CheckpointPolicy{1000, std::chrono::hours(24), 1u << 20});
  std::uint64_t id = add_relation(*engine, 0, "Replayed Secretname", "SECRETCODE");
  for (int i = 0; i < 30; ++i) add_relation(*engine, 1, "filler " + std::to_string(i));
  ASSERT_TRUE(checkpoint_pages(engine->store));
  // Versions written after the checkpoint, in pages it does not name (beyond its page
  // count, or free in it).
  for (int i = 0; i < 3; ++i) change(kRelation, id, relation_values(0, "Replayed Secretname " + std::to_string(i)));
  // With names of more than 300 bytes, these forty rows add over 12,000 bytes, which makes the
  // engine write further pages after the checkpoint.
  for (int i = 0; i < 40; ++i) add_relation(*engine, 1, std::string(300, 'x') + std::to_string(i));
  // The case depends on a page file that lags behind: the last durable transaction must be older
  // than the current one, or the copy would leave nothing of these writes to replay.
  ASSERT_LT(engine->store->durable_meta().tx, engine->store->current_meta().tx);
  ScratchDir crashed;
  std::filesystem::copy(dir / "pages", crashed / "pages");  // what a killed process leaves
  // The copied pages must hold the text at this point, or its absence after the reopening would
  // show nothing.
  ASSERT_NE(files_holding(crashed / "pages", {"Secretname"}), std::vector<std::string>{});

  ASSERT_TRUE(erase(kRelation, id));
  // The order of the copies makes the crash: the pages were taken before the erasure and the log
  // after it, so only the log knows of the erasure.
  std::filesystem::copy(dir / "log", crashed / "log");
  auto reopened = open_ok(crashed.path);
  // The replay blanks the row instead of removing it, since it still existed when it was erased.
  EXPECT_TRUE(begin_read(*reopened, client(1, {"owner"})).get_row(kRelation, id)->values[1].is_null());
  EXPECT_EQ(files_holding(crashed.path, {"Secretname", "SECRETCODE"}), std::vector<std::string>{});
  reopened.reset();
  // Searched again once the handle is gone, so that anything written while closing is covered as
  // well.
  EXPECT_EQ(files_holding(crashed.path, {"Secretname", "SECRETCODE"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnivel
