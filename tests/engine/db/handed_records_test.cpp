// A commit hands its record to the log's flusher and lets the log lock go before the
// record is written. Whoever reads or writes the segment in between, under the log lock,
// finds every record appended before it whole in the file; a failed write of handed-over
// records fails every commit waiting for them and stops the log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/db/engine_backup.h"
#include "engine/db/engine_test_support.h"
#include "engine/db/erasure.h"
#include "engine/log/log_record.h"
#include "engine/log/log_verify.h"

namespace tarnivel::handed_records_test {
namespace {

using namespace engine_test;

// The engine's first flush after hold() waits until release(); later ones pass.
struct HeldFlush {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  int calls = 0;

  void hold(Engine& engine) {
    engine.log.lock()->flusher->set_flush([this](const File& segment) -> IoResult {
      {
        std::unique_lock lock(mutex);
        if (calls++ == 0) {
          entered = true;
          changed.notify_all();
          changed.wait(lock, [this] { return released; });
        }
      }
      return segment.sync_data();
    });
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
};

std::uint64_t last_tx(Engine& engine) { return engine.log.lock()->last_tx; }

void wait_for_tx(Engine& engine, std::uint64_t tx) {
  while (last_tx(engine) < tx) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A commit held in its flush, and behind it a commit whose record is handed over and not
// yet written: the state every case below meets.
struct InMemory {
  ScratchDir dir;
  std::shared_ptr<Engine> engine = open_ok(dir.path);
  HeldFlush held;
  std::thread first, second;
  std::uint64_t before = 0;     // the last transaction before both
  std::string segment;          // the newest segment's path
  std::uint64_t second_at = 0;  // where the second record begins in it
  std::atomic<std::uint64_t> second_id{0};
  std::optional<std::expected<std::uint64_t, EngineError>> second_result;

  InMemory() {
    add_relation(*engine, 0, "written before");
    before = last_tx(*engine);
    held.hold(*engine);
    first = std::thread([this] { add_relation(*engine, 0, "held in its flush"); });
    held.wait_entered();
    {
      auto log = engine->log.lock();
      segment = join_path(log->log_dir, log->segments.back() + ".log");
      second_at = log->open_segment_end;
    }
    second = std::thread([this] {
      WriteTransaction w = begin_write(*engine, client());
      second_id = add_row(w, kRelation, relation_values(0, "still in memory"));
      second_result = commit(std::move(w));
    });
    wait_for_tx(*engine, before + 2);
  }
  // Whether the segment holds the second record whole. Read without the log lock, which
  // an action may hold while it waits for the held flush.
  bool second_written() const { return read_frame(slurp(segment), second_at).status == FrameStatus::Whole; }
  // Waits a while for it: it never comes while the flush is held unless something wrote it.
  bool second_written_soon() const {
    for (int i = 0; i < 10'000; ++i) {
      if (second_written()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void finish() {
    held.release();
    first.join();
    second.join();
  }
};

struct Case {
  const char* name;
  // Runs on a thread of its own; what it checks, it checks there.
  std::function<void(InMemory&)> action;
  // After every commit was answered, with the engine open.
  std::function<void(InMemory&)> check;
};

TEST(HandedRecords, EveryReaderAndWriterOfTheSegmentFindsTheRecordsWhole) {
  const std::string big_name(3000, 'b');
  const Case cases[] = {
      {"an erasure of a version whose record is still in memory",
       [](InMemory& s) {
         WriteTransaction w = begin_write(*s.engine, client());
         erase_row(w, kRelation, s.second_id);
         auto erased = commit(std::move(w));
         EXPECT_TRUE(erased.has_value()) << engine_error_text(erased.error());
       },
       [](InMemory& s) {
         // The rewrite of the body stands: no older copy was written over it.
         for (const auto& [name, bytes] : log_files(s.dir.path))
           EXPECT_EQ(bytes.find("still in memory"), std::string::npos) << name;
       }},
      {"a body written in pieces behind a record still in memory",
       [&big_name](InMemory& s) {
         WriteTransaction w = begin_write(*s.engine, client());
         for (int i = 0; i < 400; ++i) add_row(w, kRelation, relation_values(0, big_name));
         auto committed = commit(std::move(w));
         EXPECT_TRUE(committed.has_value()) << engine_error_text(committed.error());
       },
       [&big_name](InMemory& s) {
         std::size_t big = 0;
         for (const Row& row : begin_read(*s.engine, client()).rows_of_table(kRelation))
           if (const auto* name = row.values[1].get_if<Value::Text>(); name && name->text == big_name) ++big;
         EXPECT_EQ(big, 400u);
       }},
      {"a backup copy while a record is still in memory",
       [](InMemory& s) {
         auto copied = copy_engine_for_backup(*s.engine, s.dir / "backup", std::nullopt);
         ASSERT_TRUE(copied.has_value()) << copied.error();
         EXPECT_EQ(verify_log(join_path(s.dir / "backup", "log")), true);
       },
       [](InMemory&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemory s;
    ASSERT_FALSE(s.second_written()) << "the second record waits in memory";
    std::thread actor([&] { c.action(s); });
    EXPECT_TRUE(s.second_written_soon()) << "written before the segment was read or written past it";
    s.finish();
    actor.join();
    ASSERT_TRUE(s.second_result);
    EXPECT_TRUE(s.second_result->has_value());
    c.check(s);
    EXPECT_EQ(verify_log(s.engine->log_dir), true);
    s.engine.reset();
    s.engine = open_ok(s.dir.path);
    c.check(s);
  }
}

TEST(HandedRecords, AFailedWriteFailsEveryWaitingCommitAndStopsTheLog) {
  InMemory s;
  // A third commit behind the second, both waiting for the write that fails.
  std::optional<std::expected<std::uint64_t, EngineError>> third;
  std::thread third_writer([&] {
    WriteTransaction w = begin_write(*s.engine, client());
    add_row(w, kRelation, relation_values(0, "also in memory"));
    third = commit(std::move(w));
  });
  wait_for_tx(*s.engine, s.before + 3);
  s.engine->log.lock()->flusher->set_write(
      [](const File&, std::uint64_t, std::string_view) -> IoResult { return std::unexpected(std::string("the disk is gone")); });
  s.finish();
  third_writer.join();

  for (const auto* result : {&*s.second_result, &*third}) {
    ASSERT_FALSE(result->has_value());
    EXPECT_NE(engine_error_text(result->error()).find("the disk is gone"), std::string::npos)
        << engine_error_text(result->error());
  }
  ASSERT_TRUE(stopped_because(*s.engine).has_value());
  WriteTransaction w = begin_write(*s.engine, client());
  add_row(w, kRelation, relation_values(0, "refused"));
  auto refused = commit(std::move(w));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(engine_error_text(refused.error()).find("the log takes no more records"), std::string::npos);

  // Opened again, the log holds what was answered and nothing of the failed commits.
  s.engine.reset();
  s.engine = open_ok(s.dir.path);
  std::vector<std::string> names;
  for (const Row& row : begin_read(*s.engine, client()).rows_of_table(kRelation))
    if (const auto* name = row.values[1].get_if<Value::Text>()) names.push_back(name->text);
  EXPECT_EQ(names, (std::vector<std::string>{"written before", "held in its flush"}));
  EXPECT_EQ(verify_log(s.engine->log_dir), true);
}

}  // namespace
}  // namespace tarnivel::handed_records_test
