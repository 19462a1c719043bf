/*
 * Checks what opening an engine directory leaves behind: the layout of a new one, a quiet
 * reopening, the rebuild of a page file that is damaged, foreign or ahead of its log, and the
 * commit hook and catalogue cache that go with an open engine. The reopening tests write rows
 * through one engine, let it close at the end of a block, change files on the disk and open the
 * directory again, then compare the rows and the text on stderr. The closing must come first, so
 * that the files are touched while no engine holds them.
 */
#include "engine/db/engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/db/attachments.h"
#include "engine/db/erasure.h"
#include "engine/tables/catalogue_pages.h"
#include "engine/log/log_segments.h"
#include "engine/tables/table_trees.h"
#include "engine/db/engine_test_support.h"
#include "types/hex.h"

namespace tarnivel::engine_test {
namespace {

using namespace engine_test;

std::vector<Row> relations(Engine& engine) {
  ReadTransaction r = begin_read(engine, client(1, {"owner", "accountant"}));
  return r.rows_of_table(kRelation);
}

TEST(EngineOpen, NewDirectoryIsLaidOutWithTheReleaseCatalogueAsItsFirstTransaction) {
  // Neither "a" nor "a/b" exists yet, so the opening has to make the parent directories as well.
  ScratchDir dir;
  std::string root = dir / "a/b/engine";
  auto engine = open_ok(root);
  EXPECT_TRUE(std::filesystem::is_regular_file(root + "/pages"));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/log"));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/attachments"));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/attachments/pending"));

  ReadTransaction r = begin_read(*engine, client());
  EXPECT_EQ(r.tx(), 1u);
  // Goes from the page file's index of transactions to the position in the log and reads the
  // record there, so the two are checked against each other and not only the catalogue as the
  // pages hold it.
  auto position = read_tx_position_at_snapshot(r.snapshot(), 1);
  ASSERT_TRUE(position);
  auto logged = read_transaction_at(engine->log_dir, position->position);
  ASSERT_TRUE(logged) << logged.error();
  EXPECT_EQ(logged->header.tx, 1u);
  EXPECT_EQ(logged->header.origin, Origin::System);
  EXPECT_EQ(logged->header.account, 0u);
  EXPECT_EQ(logged->header.reason, std::nullopt);
  ASSERT_EQ(logged->ops.size(), 1u);
  const auto* logged_catalogue = logged->ops[0].get_if<Op::Catalogue>();
  ASSERT_TRUE(logged_catalogue);
  EXPECT_EQ(*logged_catalogue->catalogue, (Catalogue{{1, 0}, schema_tables()}));
  EXPECT_EQ(r.catalogue(), (Catalogue{{1, 0}, schema_tables()}));
  EXPECT_EQ(log_files(root).size(), 1u);
}

TEST(EngineOpen, OpeningAgainReplaysAndLogsNothing) {
  ScratchDir dir;
  std::uint64_t id = 0;
  {
    auto engine = open_ok(dir.path);
    id = add_relation(*engine, 1, "Acme", "A1");
  }
  auto log_before = log_files(dir.path);
  testing::internal::CaptureStderr();
  auto engine = open_ok(dir.path);
  // A rebuild prints a line, as the tests below show, so an empty stderr means the page file was
  // taken as it stood.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(log_files(dir.path) == log_before);
  // Transaction 1 is the catalogue and 2 the added row; a reopening that committed anything would
  // show 3.
  EXPECT_EQ(engine->store->current_meta().tx, 2u);
  auto rows = relations(*engine);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].tx, 2u);
}

TEST(EngineOpen, DamagedPageFileIsRebuiltFromTheLog) {
  ScratchDir dir;
  std::vector<Row> before;
  {
    auto engine = open_ok(dir.path);
    for (int i = 0; i < 5; ++i) add_relation(*engine, i % 2, "r" + std::to_string(i), "c" + std::to_string(i));
    before = relations(*engine);
  }
  // The page file itself stays intact: the marker beside it is enough to bring the rebuild about,
  // and the marker's text is quoted in the message.
  ASSERT_TRUE(write_file_durably(dir / "pages.damaged", "a test"));
  testing::internal::CaptureStderr();
  auto engine = open_ok(dir.path);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, dir / "pages" + ": the page file is damaged (" + dir / "pages" +
                     " is marked damaged: a test); it is rebuilt from the log\n");
  // The marker must go once the rebuild is done, or the next opening would rebuild again.
  EXPECT_FALSE(path_exists(dir / "pages.damaged"));
  EXPECT_EQ(relations(*engine), before);
  // One transaction for the catalogue and one for each of the five rows: the rebuild keeps the
  // numbers of the log and adds none of its own.
  EXPECT_EQ(begin_read(*engine, client()).tx(), 6u);
}

TEST(EngineOpen, PageFileOfAnotherLogIsRebuilt) {
  ScratchDir a, b;
  std::vector<Row> rows_of_a;
  {
    auto engine = open_ok(a.path);
    add_relation(*engine, 0, "mine", "M");
    rows_of_a = relations(*engine);
  }
  {
    auto engine = open_ok(b.path);
    add_relation(*engine, 1, "theirs", "T");
    add_relation(*engine, 1, "theirs too", "T2");
  }
  // Both engines are closed by now. The file put in place is a sound one, but it stands at
  // transaction 3 of the other log, while this log ends at 2.
  std::filesystem::copy_file(b / "pages", a / "pages", std::filesystem::copy_options::overwrite_existing);
  testing::internal::CaptureStderr();
  auto engine = open_ok(a.path);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(a.path + ": the page file is not this log's ("), std::string::npos) << err;
  EXPECT_NE(err.find("); it is rebuilt from the log\n"), std::string::npos) << err;
  EXPECT_EQ(relations(*engine), rows_of_a);
}

TEST(EngineOpen, PageFileAheadOfItsLogIsRebuilt) {
  ScratchDir dir;
  std::vector<Row> rows;
  {
    auto engine = open_ok(dir.path);
    add_relation(*engine, 0, "kept", "K");
    // Taken before the second row is added, because that row's record is cut from the log below
    // and the rebuild cannot bring it back.
    rows = relations(*engine);
    add_relation(*engine, 0, "lost", "L");
  }
  // The log loses its last record (a restored log older than the page file): the page
  // file names a transaction the log does not hold.
  std::string name = log_files(dir.path).begin()->first;
  // Drops the four characters of ".log": the segment is read by its bare name but written back
  // under the full one.
  auto segment = read_segment(dir / "log", name.substr(0, name.size() - 4));
  ASSERT_TRUE(segment);
  // Walks the frames so that `last` ends at the start of the final one. The segment holds three
  // records (catalogue, "kept", "lost"); keeping the bytes before `last` leaves the first two
  // whole, a shorter log and not a torn one.
  std::uint64_t p = 0, last = 0;
  while (p < segment->size()) {
    Frame f = read_frame(*segment, p);
    ASSERT_EQ(f.status, FrameStatus::Whole);
    last = p;
    p = f.next;
  }
  ASSERT_TRUE(write_file_durably(dir / "log/" + name, segment->substr(0, last)));
  testing::internal::CaptureStderr();
  auto engine = open_ok(dir.path);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the page file is not this log's"), std::string::npos) << err;
  EXPECT_EQ(relations(*engine), rows);
}

// A rebuild replays the whole log before it deletes the files that erasures named: a
// file uploaded again for a later row (the same bytes, so the same name) stays, however
// many transactions lie between the erasure and the upload, whatever made the opening
// rebuild the page file.
TEST(EngineOpen, ARebuildKeepsAFileUploadedAgainAfterItsErasure) {
  ScratchDir history;
  std::string name;
  std::uint64_t again = 0;
  {
    auto engine = open_ok(history.path);
    // Commits an invoice whose file has the same bytes on each call, so `name` comes out the same
    // both times while the row id differs. It throws because gtest's ASSERT macros return void and
    // cannot be used in a lambda that returns a value.
    auto upload = [&] {
      auto stored = write_pending_attachment(*engine, "de scan");
      if (!stored) throw Stop(stored.error());
      name = to_hex(*stored);
      WriteTransaction w = begin_write(*engine, client());
      std::uint64_t id = add_row(w, kInvoice, invoice_values(std::nullopt, std::nullopt, 1, name));
      if (!commit(std::move(w))) throw Stop("the upload was not committed");
      return id;
    };
    const std::uint64_t first = upload();
    WriteTransaction erasing = begin_write(*engine, client());
    erase_row(erasing, kInvoice, first);
    ASSERT_TRUE(commit(std::move(erasing)));
    // The erasure's commit has already removed the file, so its presence after the second upload
    // is owed to that upload alone.
    ASSERT_FALSE(path_exists(history / ("attachments/" + name)));
    // More than a replay batch of other transactions.
    for (int i = 0; i < 1100; ++i) add_relation(*engine, 0, "r" + std::to_string(i));
    // In the log the first upload is transaction 2, the erasure 3, the 1100 relations 4 to 1103,
    // and this upload 1104.
    again = upload();
    ASSERT_TRUE(path_exists(history / ("attachments/" + name)));
  }
  // An engine with nothing but its catalogue, opened and closed at once, to lend its page file to
  // the second case.
  ScratchDir elsewhere;
  { open_ok(elsewhere.path); }

  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> damage;
  };
  const Case cases[] = {
      {"a page file marked damaged",
       [](const ScratchDir& dir) { ASSERT_TRUE(write_file_durably(dir / "pages.damaged", "a test")); }},
      {"a page file of another log",
       [&](const ScratchDir& dir) {
         std::filesystem::copy_file(elsewhere / "pages", dir / "pages", std::filesystem::copy_options::overwrite_existing);
       }},
      {"no page file", [](const ScratchDir& dir) { std::filesystem::remove(dir / "pages"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy, since an opening rebuilds the page file and would leave
    // nothing of the damage for the next case.
    ScratchDir dir;
    std::filesystem::copy(history.path, dir.path, std::filesystem::copy_options::recursive |
                                                      std::filesystem::copy_options::overwrite_existing);
    c.damage(dir);
    testing::internal::CaptureStderr();
    auto engine = open_ok(dir.path);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(path_exists(dir / ("attachments/" + name)));
    ReadTransaction r = begin_read(*engine, client());
    auto row = r.get_row(kInvoice, again);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->values.at(3), Value(Value::Checked{name}));
  }
}

TEST(EngineOpen, DirectoryThatCannotBeMadeIsAStorageFailure) {
  ScratchDir dir;
  // A plain file stands where a parent directory is needed, so the engine's directory cannot be
  // made beneath it.
  ASSERT_TRUE(write_file_durably(dir / "file", "x"));
  auto opened = open_engine(dir / "file/engine", "server", schema());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is<EngineError::Failed>()) << engine_error_text(opened.error());
}

TEST(EngineOpen, CommitHookIsInstalledOnlyForAdministrations) {
  ScratchDir a, s;
  int calls = 0;
  // Counts its calls and returns no error, so the commits go on. It holds `calls` by reference,
  // which is declared before the engines and so outlives them.
  CommitHook hook = [&](WriteTransaction&) -> std::optional<EngineError> {
    ++calls;
    return std::nullopt;
  };
  auto administration = open_ok(a.path, schema(), "administration", hook);
  EXPECT_EQ(calls, 1);  // the catalogue's own commit
  add_relation(*administration, 0, "x", "X");
  EXPECT_EQ(calls, 2);
  auto server = open_ok(s.path, schema(), "server", hook);
  add_relation(*server, 0, "x", "X");
  // Still 2: neither the server's catalogue commit nor its row reached the hook, though it was
  // passed in the same way.
  EXPECT_EQ(calls, 2);
}

TEST(EngineCatalogueCache, MovesOnlyForward) {
  ScratchDir dir;
  auto engine = open_ok(dir.path);
  // Held open across the schema change, so that its snapshot stays at transaction 1 when the cache
  // has moved to 2.
  ReadTransaction old_reader = begin_read(*engine, client());
  SharedCatalogue first = old_reader.shared_catalogue();
  EXPECT_EQ(begin_read(*engine, client()).shared_catalogue(), first);  // shared, not parsed again

  WriteTransaction w = begin_write(*engine, client());
  w.alter_schema(SchemaChange::AddColumn{"settings", column("currency")});
  ASSERT_TRUE(commit(std::move(w)));
  SharedCatalogue second = begin_read(*engine, client()).shared_catalogue();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->tables[kSettings].columns.size(), 2u);
  {
    // The block gives the lock back before the cache is locked again at the end of the test.
    auto cache = engine->catalogue.lock();
    EXPECT_EQ(cache->tx, 2u);
    EXPECT_EQ(cache->catalogue, second);
  }
  // The old snapshot still gets its own catalogue, and the cache stays where it is.
  SharedCatalogue again = catalogue_at(*engine, old_reader.snapshot());
  // Compares the contents, not the pointers: the cache now holds the newer catalogue, so this one
  // may be a separate object. The next check does compare pointers, to show that the older read
  // did not replace the cached entry.
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(engine->catalogue.lock()->catalogue, second);
}

}  // namespace
}  // namespace tarnivel
