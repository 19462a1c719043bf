#include "engine/db/commit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "engine/db/commit_channel.h"
#include "engine/db/erasure.h"
#include "engine/log/log_verify.h"
#include "engine/tables/table_trees.h"
#include "engine/db/engine_test_support.h"
#include "engine/pages/page_test_support.h"
#include "platform/simulated_disk.h"

namespace tarnivel::commit_test {
namespace {

using namespace engine_test;

struct CommitFixture : ::testing::Test {
  ScratchDir dir;
  std::atomic<bool> refuse{false};
  std::shared_ptr<Engine> engine =
      open_ok(dir.path, schema(), "administration", [this](WriteTransaction& w) -> std::optional<EngineError> {
        if (refuse) return EngineError::Other{"the hook says no"};
        (void)w;
        return std::nullopt;
      });
  std::uint64_t a = 0, p = 0, invoice = 0;

  // A: company "Acme" with code A; P: person "Piet"; an invoice pointing at A twice.
  void SetUp() override {
    WriteTransaction w = begin_write(*engine, client());
    a = add_row(w, kRelation, relation_values(1, "Acme", "A"));
    p = add_row(w, kRelation, relation_values(0, "Piet", "P"));
    invoice = add_row(w, kInvoice, invoice_values(a, a, 1000));
    ASSERT_TRUE(commit(std::move(w)));
  }
};

using CommitChecks = CommitFixture;
using CommitFlow = CommitFixture;

Value text(std::string t) { return Value(Value::Text{std::move(t)}); }

TEST_F(CommitChecks, EveryRefusalLeavesTheLogAndPagesUnchanged) {
  struct Case {
    const char* name;
    std::function<void(WriteTransaction&)> write;
    std::function<EngineError()> expected;
  };
  std::vector<Case> cases = {
      {"kept refusal", [&](WriteTransaction& w) { change_row(w, kRelation, a, 1, relation_values(1, "x")); },
       [&] { return EngineError::Moved{kRelation, a, 2}; }},
      {"hook",
       [&](WriteTransaction& w) {
         refuse = true;
         add_row(w, kRelation, relation_values(0, "x"));
       },
       [] { return EngineError::Other{"the hook says no"}; }},
      {"required",
       [](WriteTransaction& w) {
         auto v = relation_values(0, "x");
         v[1] = Value{};
         add_row(w, kRelation, v);
       },
       [] { return EngineError::Required{kRelation, 3, 1}; }},
      {"cell type",
       [](WriteTransaction& w) {
         auto v = relation_values(0, "x");
         v[1] = Value(Value::Integer{5});
         add_row(w, kRelation, v);
       },
       [] { return EngineError::Invalid{kRelation, 3, 1, "not a Text"}; }},
      {"column of another kind",
       [](WriteTransaction& w) {
         auto v = relation_values(0, "x");
         v[5] = text("NL001");
         add_row(w, kRelation, v);
       },
       [] { return EngineError::Invalid{kRelation, 3, 5, "not a column of this kind"}; }},
      {"unique", [](WriteTransaction& w) { add_row(w, kRelation, relation_values(0, "x", "A")); },
       [] { return EngineError::Unique{kRelation, 3, 0}; }},
      {"dangling", [](WriteTransaction& w) { add_row(w, kInvoice, invoice_values(999, std::nullopt, 1)); },
       [] { return EngineError::Dangling{kInvoice, 2, 0, 999}; }},
      {"reference of another kind", [&](WriteTransaction& w) { add_row(w, kInvoice, invoice_values(a, p, 1)); },
       [&] { return EngineError::WrongKind{kInvoice, 2, 1, p}; }},
      {"any reference",
       [](WriteTransaction& w) {
         auto v = invoice_values(std::nullopt, std::nullopt, 1);
         v[4] = Value(Value::AnyReference{kRelation, 77});
         add_row(w, kInvoice, v);
       },
       [] { return EngineError::Dangling{kInvoice, 2, 4, 77}; }},
      {"any reference beyond the tables",
       [](WriteTransaction& w) {
         auto v = invoice_values(std::nullopt, std::nullopt, 1);
         v[4] = Value(Value::AnyReference{42, 1});
         add_row(w, kInvoice, v);
       },
       [] { return EngineError::Dangling{kInvoice, 2, 4, 1}; }},
      {"referenced", [&](WriteTransaction& w) { remove_row(w, kRelation, a, 2); },
       [&] { return EngineError::Referenced{kRelation, a, {{kInvoice, invoice}}}; }},
      {"a referrer's kinds",
       [&](WriteTransaction& w) { change_row(w, kRelation, a, 2, relation_values(0, "Acme", "A")); },
       [&] { return EngineError::WrongKind{kInvoice, invoice, 1, a}; }},
      {"reference to a row deleted in the same transaction (the row is visited first)",
       [&](WriteTransaction& w) {
         remove_row(w, kRelation, p, 2);
         add_row(w, kInvoice, invoice_values(p, std::nullopt, 1));
       },
       [&] { return EngineError::Referenced{kRelation, p, {{kInvoice, 2}}}; }},
      {"a required column added to a table with rows",
       [](WriteTransaction& w) {
         Column must = column("must");
         must.required = true;
         w.alter_schema(SchemaChange::AddColumn{"relation", must});
       },
       [&] { return EngineError::Required{kRelation, a, 6}; }},
  };

  for (const Case& c : cases) {
    auto log_before = log_files(dir.path);
    auto trees_before = all_trees(begin_read(*engine, client()).snapshot());
    WriteTransaction w = begin_write(*engine, client());
    std::uint64_t tx = w.tx();
    c.write(w);
    auto result = commit(std::move(w));
    refuse = false;
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected()) << c.name << ": " << engine_error_text(result.error());
    EXPECT_TRUE(log_files(dir.path) == log_before) << c.name;
    EXPECT_TRUE(all_trees(begin_read(*engine, client()).snapshot()) == trees_before) << c.name;
    EXPECT_EQ(begin_write(*engine, client()).tx(), tx) << c.name;
  }
}

// A transaction with more than one fault is refused for the first: rows in (table, id)
// order, whatever order they were written in; in a row, column by column (cell type,
// kind, required, reference), then its unique indexes, then the kinds its referrers ask
// for (referrers in (table, id) order). Each case runs alone and again beside enough
// valid rows that the checks take their path for large transactions.
TEST_F(CommitChecks, TheFirstFaultInRowOrderIsTheRefusal) {
  struct Case {
    const char* name;
    std::function<void(WriteTransaction&)> write;
    std::function<EngineError()> expected;
  };
  auto invalid_name = [] {
    auto v = relation_values(0, "x");
    v[1] = Value(Value::Integer{5});
    return v;
  };
  std::vector<Case> cases = {
      {"a lower table before a higher one written first",
       [&](WriteTransaction& w) {
         add_row(w, kInvoice, invoice_values(999, std::nullopt, 1));
         add_row(w, kRelation, invalid_name());
       },
       [] { return EngineError::Invalid{kRelation, 3, 1, "not a Text"}; }},
      {"a lower id before a higher one",
       [&](WriteTransaction& w) {
         add_row(w, kRelation, relation_values(0, "x", "A"));
         add_row(w, kRelation, invalid_name());
       },
       [] { return EngineError::Unique{kRelation, 3, 0}; }},
      {"a changed row before a row added after it",
       [&](WriteTransaction& w) {
         add_row(w, kRelation, invalid_name());
         auto v = relation_values(0, "Piet", "P");
         v[5] = text("NL001");
         change_row(w, kRelation, p, 2, v);
       },
       [&] { return EngineError::Invalid{kRelation, p, 5, "not a column of this kind"}; }},
      {"a cell's type before its kind",
       [](WriteTransaction& w) {
         auto v = relation_values(0, "x");
         v[5] = Value(Value::Integer{1});
         add_row(w, kRelation, v);
       },
       [] { return EngineError::Invalid{kRelation, 3, 5, "not a Text"}; }},
      {"an earlier column before a later one",
       [](WriteTransaction& w) {
         auto v = relation_values(0, "x");
         v[1] = Value{};
         v[5] = text("NL001");
         add_row(w, kRelation, v);
       },
       [] { return EngineError::Required{kRelation, 3, 1}; }},
      {"a dangling reference before a later one of another kind",
       [&](WriteTransaction& w) { add_row(w, kInvoice, invoice_values(999, p, 1)); },
       [] { return EngineError::Dangling{kInvoice, 2, 0, 999}; }},
      {"a reference of another kind before a later dangling any reference",
       [&](WriteTransaction& w) {
         auto v = invoice_values(a, p, 1);
         v[4] = Value(Value::AnyReference{kRelation, 77});
         add_row(w, kInvoice, v);
       },
       [&] { return EngineError::WrongKind{kInvoice, 2, 1, p}; }},
      {"a dangling kind-listing reference",
       [&](WriteTransaction& w) { add_row(w, kInvoice, invoice_values(a, 999, 1)); },
       [] { return EngineError::Dangling{kInvoice, 2, 1, 999}; }},
      {"a reference to a row deleted in the same transaction",
       [&](WriteTransaction& w) {
         add_row(w, kInvoice, invoice_values(a, p, 1));
         remove_row(w, kRelation, p, 2);
       },
       [&] { return EngineError::Referenced{kRelation, p, {{kInvoice, 2}}}; }},
      {"cells before the unique index",
       [](WriteTransaction& w) {
         auto v = relation_values(0, "x", "A");
         v[1] = Value(Value::Integer{5});
         add_row(w, kRelation, v);
       },
       [] { return EngineError::Invalid{kRelation, 3, 1, "not a Text"}; }},
      {"the unique index before the referrers' kinds",
       [&](WriteTransaction& w) { change_row(w, kRelation, a, 2, relation_values(0, "Acme", "P")); },
       [&] { return EngineError::Unique{kRelation, a, 0}; }},
      {"the referrer lowest in (table, id) order",
       [&](WriteTransaction& w) {
         add_row(w, kInvoice, invoice_values(p, a, 1));
         change_row(w, kRelation, a, 2, relation_values(0, "Acme", "A"));
       },
       [&] { return EngineError::WrongKind{kInvoice, invoice, 1, a}; }},
      {"a referrer's kind once the referring row is gone",
       [&](WriteTransaction& w) {
         add_row(w, kInvoice, invoice_values(p, a, 1));
         remove_row(w, kInvoice, invoice, 2);
         change_row(w, kRelation, a, 2, relation_values(0, "Acme", "A"));
       },
       [&] { return EngineError::WrongKind{kInvoice, 2, 1, a}; }},
  };

  for (bool large : {false, true}) {
    for (const Case& c : cases) {
      WriteTransaction w = begin_write(*engine, client());
      c.write(w);
      if (large)
        for (int i = 0; i < 100; ++i) add_row(w, kRelation, relation_values(0, "valid " + std::to_string(i)));
      auto result = commit(std::move(w));
      ASSERT_FALSE(result) << c.name << (large ? " (large)" : "");
      EXPECT_EQ(result.error(), c.expected()) << c.name << (large ? " (large)" : "") << ": "
                                              << engine_error_text(result.error());
    }
  }
}

// Kinds a referrer asks for: a row whose kind stays one its referrers list passes,
// alone and among many rows, and a row no kind-listing column points at may change
// kind freely.
TEST_F(CommitChecks, KindsTheReferrersListPass) {
  auto change = [](WriteTransaction& w, std::uint64_t id, std::vector<Value> values) {
    change_row(w, kRelation, id, w.get_row(kRelation, id)->tx, std::move(values));
  };
  for (bool large : {false, true}) {
    auto pad = [&](WriteTransaction& w) {
      if (large)
        for (int i = 0; i < 100; ++i) add_row(w, kRelation, relation_values(0, "valid " + std::to_string(i)));
    };
    WriteTransaction w = begin_write(*engine, client());
    change(w, a, relation_values(1, large ? "Acme Holding" : "Acme BV", "A"));
    // p is referred to only through a column that lists no kinds.
    add_row(w, kInvoice, invoice_values(p, std::nullopt, 5));
    pad(w);
    ASSERT_TRUE(commit(std::move(w))) << large;
    for (std::uint16_t kind : {1, 0}) {
      WriteTransaction x = begin_write(*engine, client());
      change(x, p, relation_values(kind, "Piet", "P"));
      pad(x);
      ASSERT_TRUE(commit(std::move(x))) << large << " " << kind;
    }
  }
}

TEST_F(CommitChecks, FailedAppendLeavesNothingInTheLog) {
  auto log_before = log_files(dir.path);
  // What a failed append that could not be cut back leaves: a log closed to appends.
  engine->log.lock()->closed_because = "a test";
  WriteTransaction w = begin_write(*engine, client());
  std::uint64_t tx = w.tx();
  add_row(w, kRelation, relation_values(0, "x"));
  auto result = commit(std::move(w));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), EngineError(EngineError::Failed{
                                "the log takes no more records until the engine is opened again (a test)"}));
  EXPECT_EQ(logged_transaction_of(result.error()), std::nullopt);
  EXPECT_TRUE(log_files(dir.path) == log_before);
  engine->log.lock()->closed_because.reset();
  EXPECT_EQ(begin_write(*engine, client()).tx(), tx);
}

TEST_F(CommitChecks, DeletingARowWithEveryRowThatRefersToItPasses) {
  WriteTransaction w = begin_write(*engine, client());
  remove_row(w, kInvoice, invoice, 2);
  remove_row(w, kRelation, a, 2);
  EXPECT_TRUE(commit(std::move(w)));
}

TEST_F(CommitChecks, NullInAColumnNotRequiredForTheKindPasses) {
  Column for_companies = column("kvk");
  for_companies.required_for = {"company"};
  {
    WriteTransaction w = begin_write(*engine, client());
    w.alter_schema(SchemaChange::AddColumn{"relation", for_companies});
    auto result = commit(std::move(w));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), EngineError(EngineError::Required{kRelation, a, 6}));
  }
  WriteTransaction w = begin_write(*engine, client());
  w.alter_schema(SchemaChange::AddColumn{"relation", column("kvk")});
  auto added = add_row(w, kRelation, [] {
    auto v = relation_values(0, "person without kvk");
    v.push_back(Value{});
    return v;
  }());
  EXPECT_NE(added, 0u);
  EXPECT_TRUE(commit(std::move(w)));
}

TEST_F(CommitFlow, EmptyTransactionAnswersTheLastNumberAndLogsNothing) {
  auto before = log_files(dir.path);
  WriteTransaction w = begin_write(*engine, client());
  auto result = commit(std::move(w));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 2u);
  EXPECT_TRUE(log_files(dir.path) == before);
}

TEST_F(CommitFlow, CommitIsPublishedOnTheChannel) {
  CommitChannel::Receiver receiver = engine->commit_channel.subscribe();
  TransactionContext context = client(9);
  context.employee = 4;
  context.reason = "a test";
  WriteTransaction w = begin_write(*engine, context);
  std::uint64_t id = add_row(w, kRelation, relation_values(0, "Jan"));
  remove_row(w, kRelation, p, 2);
  auto tx = commit(std::move(w));
  ASSERT_TRUE(tx);
  Received got = receiver.try_receive();
  ASSERT_EQ(got.kind, Received::Kind::Value);
  EXPECT_EQ(got.value->header.tx, *tx);
  EXPECT_EQ(got.value->header.account, 9u);
  EXPECT_EQ(got.value->header.employee, 4u);
  EXPECT_EQ(got.value->header.reason, "a test");
  EXPECT_EQ(got.value->header.hash.size(), 64u);
  ASSERT_EQ(got.value->changes.size(), 2u);
  EXPECT_EQ(got.value->changes[0].id, id);
  ASSERT_TRUE(got.value->changes[0].row);
  EXPECT_EQ(got.value->changes[0].row->tx, *tx);
  EXPECT_EQ(got.value->changes[0].row->values[1], text("Jan"));
  EXPECT_EQ(got.value->changes[1], (RowChange{kRelation, p, std::nullopt}));
  EXPECT_EQ(receiver.try_receive().kind, Received::Kind::Empty);
}

// Writers that commit at once share log flushes: each answer comes with its own row
// readable, every commit is published once, in log order, and the log's chain holds.
TEST_F(CommitFlow, ConcurrentCommitsArePublishedInLogOrderAndAllKept) {
  CommitChannel::Receiver receiver = engine->commit_channel.subscribe();
  constexpr int kWriters = 8, kEach = 25;
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> answered(kWriters);  // (tx, id)
  std::vector<std::thread> writers;
  for (int k = 0; k < kWriters; ++k)
    writers.emplace_back([&, k] {
      for (int i = 0; i < kEach; ++i) {
        WriteTransaction w = begin_write(*engine, client());
        std::uint64_t id = add_row(w, kRelation, relation_values(0, "w" + std::to_string(k) + "-" + std::to_string(i)));
        auto tx = commit(std::move(w));
        if (!tx) return;
        // Answered: a reader that begins now sees the row.
        if (!begin_read(*engine, client()).get_row(kRelation, id)) return;
        answered[k].emplace_back(*tx, id);
      }
    });
  for (auto& t : writers) t.join();

  std::set<std::uint64_t> txs;
  for (const auto& mine : answered) {
    ASSERT_EQ(mine.size(), static_cast<std::size_t>(kEach));
    for (const auto& [tx, id] : mine) txs.insert(tx);
  }
  ASSERT_EQ(txs.size(), static_cast<std::size_t>(kWriters * kEach));
  std::vector<std::uint64_t> published;
  for (Received got = receiver.try_receive(); got.kind == Received::Kind::Value; got = receiver.try_receive())
    published.push_back(got.value->header.tx);
  EXPECT_TRUE(std::vector<std::uint64_t>(txs.begin(), txs.end()) == published);

  auto verified = verify_log(engine->log_dir);
  ASSERT_TRUE(verified && *verified);
  engine.reset();
  auto reopened = open_ok(dir.path);
  ReadTransaction reader = begin_read(*reopened, client());
  for (const auto& mine : answered)
    for (const auto& [tx, id] : mine) EXPECT_TRUE(reader.get_row(kRelation, id)) << "transaction " << tx;
}

// Every flush of the engine's log says it began (`flushing`) and holds until `go_on`;
// then it fails when `fails`, else flushes.
void hold_flushes(Engine& engine, std::mutex& mutex, std::condition_variable& changed, bool& flushing,
                  const bool& go_on, bool fails) {
  engine.log.lock()->flusher->set_flush([&mutex, &changed, &flushing, &go_on, fails](const File& segment) -> IoResult {
    {
      std::unique_lock lock(mutex);
      flushing = true;
      changed.notify_all();
      changed.wait(lock, [&] { return go_on; });
    }
    if (fails) return std::unexpected(std::string("an injected failure"));
    return segment.sync_data();
  });
}

// A commit whose log flush is still running: the next writer builds on its rows, but a
// reader sees the state before it until the flush succeeds; when the flush fails the
// commit fails and no reader ever sees its row.
TEST(CommitVisibility, ReadersSeeACommitOnlyOnceItsRecordIsDurable) {
  for (const bool flush_fails : {false, true}) {
    SCOPED_TRACE(flush_fails ? "the flush fails" : "the flush succeeds");
    ScratchDir dir;
    std::mutex mutex;
    std::condition_variable changed;
    bool flushing = false, go_on = false;
    std::shared_ptr<Engine> engine = open_ok(dir.path);
    hold_flushes(*engine, mutex, changed, flushing, go_on, flush_fails);
    const std::uint64_t before = begin_read(*engine, client()).tx();

    std::atomic<std::uint64_t> id{0};
    std::optional<std::expected<std::uint64_t, EngineError>> committed;
    std::thread writer([&] {
      WriteTransaction w = begin_write(*engine, client());
      id = add_row(w, kRelation, relation_values(0, "not durable yet"));
      committed = commit(std::move(w));
    });
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return flushing; });
    }
    {
      ReadTransaction reader = begin_read(*engine, client());
      EXPECT_EQ(reader.tx(), before);
      EXPECT_FALSE(reader.get_row(kRelation, id));
      WriteTransaction next = begin_write(*engine, client());
      EXPECT_EQ(next.tx(), before + 2) << "the next writer appends behind the flushing commit";
      EXPECT_TRUE(next.get_row(kRelation, id));
    }
    {
      std::lock_guard lock(mutex);
      go_on = true;
    }
    changed.notify_all();
    writer.join();

    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->has_value(), !flush_fails);
    ReadTransaction after = begin_read(*engine, client());
    EXPECT_EQ(after.get_row(kRelation, id).has_value(), !flush_fails);
    EXPECT_EQ(after.tx(), flush_fails ? before : before + 1);
  }
}

TEST_F(CommitFlow, HookWritesInTheSameTransaction) {
  ScratchDir other;
  auto hooked = open_ok(other.path, schema(), "administration", [](WriteTransaction& w) -> std::optional<EngineError> {
    if (w.context().origin != Origin::Client || w.get_row(kSettings, 1)) return std::nullopt;
    add_row(w, kSettings, {Value(Value::Text{"nl"})});
    return std::nullopt;
  });
  auto tx = [&] {
    WriteTransaction w = begin_write(*hooked, client());
    add_row(w, kRelation, relation_values(0, "x"));
    return commit(std::move(w));
  }();
  ASSERT_TRUE(tx);
  auto settings = begin_read(*hooked, client()).get_row(kSettings, 1);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->tx, *tx);
}

TEST_F(CommitFlow, PageFileThatRefusesALoggedTransactionIsRebuiltAtTheNextOpening) {
  // The page file stands ahead of the log, so it refuses the next transaction twice.
  {
    PageWrite pages = begin_page_write(engine->store);
    ASSERT_TRUE(commit_pages(std::move(pages), 100));
  }
  WriteTransaction w = begin_write(*engine, client());
  std::uint64_t tx = w.tx();
  std::uint64_t id = add_row(w, kRelation, relation_values(0, "logged"));
  testing::internal::CaptureStderr();
  auto result = commit(std::move(w));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  std::string why = "transaction 3 does not follow 100 the page file stands at";
  EXPECT_EQ(err, dir.path + ": the page file did not take transaction 3 (" + why + "); trying once more\n");
  EXPECT_EQ(result.error(), EngineError(EngineError::Failed{"transaction 3 is in the log; the page file did not take it (" +
                                                           why + ") and catches up at the next write or start",
                                                           EngineError::Logged::Yes, tx}));
  EXPECT_EQ(logged_transaction_of(result.error()), tx);
  EXPECT_TRUE(path_exists(dir / "pages.damaged"));

  engine.reset();
  testing::internal::CaptureStderr();
  engine = open_ok(dir.path);
  testing::internal::GetCapturedStderr();
  ReadTransaction r = begin_read(*engine, client());
  EXPECT_EQ(r.tx(), tx);
  ASSERT_TRUE(r.get_row(kRelation, id));
  EXPECT_EQ(r.get_row(kRelation, id)->values[1], text("logged"));
}

// The page file fails (a disk error) after the log took the transaction: the answer
// names it as kept, readers do not see it yet, and the next write brings it in, once.
TEST_F(CommitFlow, ATransactionThePageFileFailsIsKeptAndCaughtUpOnce) {
  SimulatedDisk disk(dir.path);
  disk.fail_changes([](const FileChange& change, const std::string& path) {
    return change.kind == FileChange::Kind::Write && path.ends_with("/pages") ? EIO : 0;
  });
  // A deferred commit writes no page (they wait for the checkpoint, whose failure is
  // passed over): it is answered and seen.
  const std::uint64_t deferred = add_relation(*engine, 0, "deferred");
  EXPECT_TRUE(begin_read(*engine, client()).get_row(kRelation, deferred));
  // An erasure's commit is a checkpoint, which writes the pages before it is answered.
  WriteTransaction w = begin_write(*engine, client());
  const std::uint64_t tx = w.tx();
  const std::uint64_t id = add_row(w, kRelation, relation_values(0, "kept"));
  erase_row(w, kRelation, deferred);
  testing::internal::CaptureStderr();
  auto result = commit(std::move(w));
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(logged_transaction_of(result.error()), tx);
  EXPECT_FALSE(begin_read(*engine, client()).get_row(kRelation, id)) << "not seen before the page file has it";

  disk.fail_changes({});
  const std::uint64_t next = add_relation(*engine, 0, "after");
  ReadTransaction r = begin_read(*engine, client());
  ASSERT_TRUE(r.get_row(kRelation, id));
  EXPECT_EQ(r.get_row(kRelation, id)->values[1], text("kept"));
  EXPECT_TRUE(r.get_row(kRelation, next));
  std::size_t named = 0;
  for (const Row& row : r.rows_of_table(kRelation)) named += row.values[1] == text("kept");
  EXPECT_EQ(named, 1u);
}

// A failed flush of the log stops the engine's writes until it is opened again; the
// server asks stopped_because to tell. Here the flush of the cut that would take the
// record back fails too: the failure says nothing is known of it, and the process's
// handler hears of it before the answer.
TEST_F(CommitFlow, AFailedFlushStopsTheEngineAndSaysWhy) {
  EXPECT_EQ(stopped_because(*engine), std::nullopt);
  SimulatedDisk disk(dir.path);
  disk.fail_changes([](const FileChange& change, const std::string& path) {
    return change.kind == FileChange::Kind::Sync && path.ends_with(".log") ? EIO : 0;
  });
  std::vector<std::string> heard;
  LogFlusher::on_failure_not_taken_back([&heard](const std::string& why) { heard.push_back(why); });
  auto failed = [&] {
    WriteTransaction w = begin_write(*engine, client());
    add_row(w, kRelation, relation_values(0, "unflushed"));
    return commit(std::move(w));
  }();
  LogFlusher::on_failure_not_taken_back({});
  ASSERT_FALSE(failed);
  ASSERT_TRUE(failed.error().is<EngineError::Failed>());
  EXPECT_EQ(failed.error().get_if<EngineError::Failed>()->logged, EngineError::Logged::Unknown);
  EXPECT_EQ(heard, std::vector<std::string>{"the log could not be flushed (" + errno_text(EIO) + ")"});
  disk.fail_changes({});
  const std::string why = "the log could not be flushed (" + errno_text(EIO) + ")";
  EXPECT_EQ(stopped_because(*engine), why);
  WriteTransaction w = begin_write(*engine, client());
  add_row(w, kRelation, relation_values(0, "later"));
  auto refused = commit(std::move(w));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), storage_error("the log takes no more records until the engine is opened again (" + why + ")"));
  EXPECT_TRUE(begin_read(*engine, client()).get_row(kRelation, a)) << "reads go on";
}

// A commit answered through a completion: the caller's thread goes on while another
// flush runs, and the completion comes once the record is durable, with the commit's
// answer, the row already seen by readers (or never, when the flush fails). Whatever
// runs when it is left: no flush (this thread flushes), a flush (its thread answers
// after it), a failing flush, or a flush whose engine's every other handle is let go.
TEST(CommitThen, AnswersOnceDurableWhateverTheFlushIsDoing) {
  enum class When { NoFlushRuns, WhileAFlushRuns, TheFlushFails, EveryOtherHandleLetGo };
  for (When when : {When::NoFlushRuns, When::WhileAFlushRuns, When::TheFlushFails, When::EveryOtherHandleLetGo}) {
    SCOPED_TRACE(static_cast<int>(when));
    ScratchDir dir;
    std::mutex mutex;
    std::condition_variable changed;
    bool flushing = false, go_on = when == When::NoFlushRuns;
    std::shared_ptr<Engine> engine = open_ok(dir.path);
    hold_flushes(*engine, mutex, changed, flushing, go_on, when == When::TheFlushFails);
    const std::uint64_t before = begin_read(*engine, client()).tx();

    // Another writer's flush holds, for the cases that need one running; its completion
    // holds its own handle of the engine, as a server's does.
    std::thread other;
    std::atomic<bool> other_answered{false};
    if (when != When::NoFlushRuns) {
      other = std::thread([&, held = engine] {
        WriteTransaction w = begin_write(*held, client());
        add_row(w, kRelation, relation_values(0, "first"));
        commit_then(std::move(w), [held, &other_answered](auto) { other_answered = true; });
      });
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return flushing; });
    }

    std::uint64_t id = 0;
    std::atomic<int> calls{0};
    std::optional<std::expected<std::uint64_t, EngineError>> answer;
    bool seen_then = false;
    {
      WriteTransaction w = begin_write(*engine, client());
      id = add_row(w, kRelation, relation_values(0, "mine"));
      commit_then(std::move(w), [&, held = engine](std::expected<std::uint64_t, EngineError> committed) {
        answer = std::move(committed);
        seen_then = begin_read(*held, client()).get_row(kRelation, id).has_value();
        ++calls;
      });
    }
    const bool called_at_once = calls.load() == 1;
    Engine* const raw = engine.get();
    if (when == When::EveryOtherHandleLetGo) engine.reset();
    {
      std::lock_guard lock(mutex);
      go_on = true;
    }
    changed.notify_all();
    if (other.joinable()) other.join();

    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(called_at_once, when == When::NoFlushRuns) << "the caller goes on while another's flush runs";
    ASSERT_TRUE(answer);
    if (when == When::TheFlushFails) {
      EXPECT_FALSE(*answer);
      EXPECT_FALSE(seen_then);
      EXPECT_FALSE(begin_read(*raw, client()).get_row(kRelation, id));
      continue;
    }
    ASSERT_TRUE(*answer) << engine_error_text(answer->error());
    EXPECT_EQ(**answer, when == When::NoFlushRuns ? before + 1 : before + 2);
    EXPECT_TRUE(seen_then) << "readers see the row once its completion is called";
    if (when != When::NoFlushRuns) {
      EXPECT_TRUE(other_answered.load());
    }
    if (when == When::EveryOtherHandleLetGo) continue;  // the completions held the last handles
    ReadTransaction reader = begin_read(*engine, client());
    EXPECT_EQ(reader.tx(), **answer);
  }
}

// Many writers answered through completions, past several checkpoints (one of them
// flushes the log itself): every commit is answered once, with its own number, and the
// engine holds every row.
TEST(CommitThen, ManyWritersPastCheckpointsAreEachAnsweredOnce) {
  ScratchDir dir;
  std::shared_ptr<Engine> engine = open_ok(dir.path);
  engine->log.lock()->flusher->set_flush([](const File& segment) -> IoResult {
    std::this_thread::sleep_for(std::chrono::microseconds(100));  // writers pile up behind it
    return segment.sync_data();
  });
  constexpr int kWriters = 6, kCommits = 60;
  std::mutex mutex;
  std::set<std::uint64_t> numbers;
  std::atomic<int> answered{0}, failed{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < kCommits; ++i) {
        WriteTransaction w = begin_write(*engine, client());
        add_row(w, kRelation, relation_values(0, "many"));
        commit_then(std::move(w), [&](std::expected<std::uint64_t, EngineError> committed) {
          if (!committed) {
            ++failed;
          } else {
            std::lock_guard lock(mutex);
            numbers.insert(*committed);
          }
          ++answered;
        });
      }
    });
  // A writer that found a flush running went on; the flushing one returns only once no
  // completion is left.
  for (auto& t : writers) t.join();
  EXPECT_EQ(answered.load(), kWriters * kCommits);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kWriters * kCommits));
  EXPECT_EQ(begin_read(*engine, client()).rows_of_table(kRelation).size(), static_cast<std::size_t>(kWriters * kCommits));
}

// A full disk refuses a transaction before the log takes it, whether the log or the page
// file wants the room: nothing refused is kept, nothing answered is lost, reads go on,
// and writes go on once there is room again, without a restart.
TEST(CommitFullDisk, RefusesBeforeTheLogAndResumesWhenThereIsRoom) {
  ScratchDir dir;
  // From the start, so that it knows the room the log set aside before the disk fills.
  SimulatedDisk disk(dir.path);
  auto engine = open_ok(dir.path);
  // The page file near the end of its first MiB, so that it soon wants another one.
  for (int i = 0; i < 60; ++i) add_relation(*engine, 0, std::string(3000, 'a') + std::to_string(i));
  ASSERT_TRUE(checkpoint_pages(engine->store));
  std::set<std::string> answered;
  for (std::uint64_t room : {std::uint64_t{0}, std::uint64_t{256 * 1024}}) {
    disk.set_room(room);
    int refused = 0;
    for (int i = 0; i < 400 && refused < 3; ++i) {
      const std::uint64_t last = engine->log.lock()->last_tx;
      WriteTransaction w = begin_write(*engine, client());
      const std::string name = std::to_string(room) + "/" + std::to_string(i) + std::string(3000, 'b');
      add_row(w, kRelation, relation_values(0, name));
      auto result = commit(std::move(w));
      if (result) {
        answered.insert(name);
        continue;
      }
      ++refused;
      EXPECT_EQ(logged_transaction_of(result.error()), std::nullopt) << engine_error_text(result.error());
      EXPECT_EQ(engine->log.lock()->last_tx, last) << "nothing refused is in the log";
      EXPECT_TRUE(begin_read(*engine, client()).get_row(kRelation, 1)) << "reads go on";
    }
    EXPECT_EQ(refused, 3) << "the disk filled up";
  }
  disk.set_room(std::nullopt);
  answered.insert(std::string(3000, 'c'));
  add_relation(*engine, 0, std::string(3000, 'c'));
  auto names = [&] {
    std::set<std::string> out;
    for (const Row& row : begin_read(*engine, client()).rows_of_table(kRelation)) {
      const auto* name = row.values[1].get_if<Value::Text>();
      if (name && !name->text.starts_with("aaa")) out.insert(name->text);
    }
    return out;
  };
  EXPECT_EQ(names(), answered);
  engine.reset();
  engine = open_ok(dir.path);
  EXPECT_EQ(names(), answered);
  EXPECT_EQ(verify_log(dir / "log"), true);
}

// Whether a failure is in the log is its field, never read from its text.
TEST(CommitLogged, TellsLoggedFailuresApart) {
  using Logged = EngineError::Logged;
  EXPECT_EQ(logged_transaction_of(EngineError::Failed{"its erase is finished", Logged::Yes, 12}), 12u);
  EXPECT_EQ(logged_transaction_of(EngineError::Failed{"transaction 12 is in the log; x"}), std::nullopt);
  EXPECT_EQ(logged_transaction_of(EngineError::Failed{"transaction 12 is in the log; x", Logged::Unknown}), std::nullopt);
  EXPECT_EQ(logged_transaction_of(EngineError::Failed{"No space left on device"}), std::nullopt);
  EXPECT_EQ(logged_transaction_of(EngineError::Other{"transaction 12 is in the log; x"}), std::nullopt);
}

// ---- crashes ----

struct Reported {
  std::uint64_t tx = 0;
  std::uint64_t id = 0;
  std::uint64_t seq = 0;
};

constexpr CheckpointPolicy kNoCheckpoints{std::numeric_limits<std::uint64_t>::max(), std::chrono::hours(24),
                                          std::numeric_limits<std::uint64_t>::max()};

// The child commits forever: each transaction adds a relation named after its sequence
// number and rewrites the settings row; after each commit returns it reports it.
[[noreturn]] void commit_forever(const std::string& dir, int out, std::uint64_t first_seq,
                                 std::optional<CheckpointPolicy> policy = std::nullopt) {
  try {
    auto engine = open_ok(dir);
    if (policy) engine->store->set_checkpoint_policy(*policy);
    for (std::uint64_t seq = first_seq;; ++seq) {
      WriteTransaction w = begin_write(*engine, client());
      std::uint64_t id = add_row(w, kRelation, relation_values(seq % 2, "n" + std::to_string(seq), "c" + std::to_string(seq)));
      if (auto settings = w.get_row(kSettings, 1)) {
        change_row(w, kSettings, 1, settings->tx, {Value(Value::Text{std::to_string(seq)})});
      } else {
        add_row(w, kSettings, {Value(Value::Text{std::to_string(seq)})});
      }
      auto tx = commit(std::move(w));
      if (!tx) _exit(3);
      Reported r{*tx, id, seq};
      if (write(out, &r, sizeof r) != sizeof r) _exit(4);
    }
  } catch (...) {
    _exit(5);
  }
}

// The same with `writers` threads, which share log flushes; each report follows its own
// commit's answer.
[[noreturn]] void commit_forever_together(const std::string& dir, int out, std::uint64_t first_seq, int writers) {
  try {
    auto engine = open_ok(dir);
    std::atomic<std::uint64_t> next{first_seq};
    std::mutex report;
    std::vector<std::thread> threads;
    for (int k = 0; k < writers; ++k)
      threads.emplace_back([&] {
        for (;;) {
          std::uint64_t seq = next.fetch_add(1);
          WriteTransaction w = begin_write(*engine, client());
          std::uint64_t id =
              add_row(w, kRelation, relation_values(seq % 2, "n" + std::to_string(seq), "c" + std::to_string(seq)));
          auto tx = commit(std::move(w));
          if (!tx) _exit(3);
          Reported r{*tx, id, seq};
          std::lock_guard lock(report);
          if (write(out, &r, sizeof r) != sizeof r) _exit(4);
        }
      });
    for (auto& t : threads) t.join();
  } catch (...) {
  }
  _exit(5);
}

std::map<std::string, std::map<std::string, std::string>> comparable_trees(Engine& engine) {
  auto trees = all_trees(begin_read(engine, client()).snapshot());
  // A rebuild stores the catalogue at the end of each batch it applies.
  trees["meta"].erase("catalogue_tx");
  return trees;
}

// Runs `child` (the pipe's write end, the first sequence number) in a forked process
// and kills it at random moments, round after round: every commit that returned is there
// after the opening, the chain holds, and the page file holds what a rebuild from the
// log gives.
void expect_every_returned_commit_to_survive_kills(
    const std::function<void(const std::string&, int, std::uint64_t)>& child, int rounds, unsigned seed) {
  ScratchDir dir;
  { open_ok(dir.path); }
  std::mt19937 random(seed);
  std::vector<Reported> reported;
  std::uint64_t seq = 1;
  for (int round = 0; round < rounds; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      child(dir.path, fds[1], seq);
      _exit(6);
    }
    close(fds[1]);
    Reported r;
    // Most rounds kill the child while it commits, once it has reported a commit (however
    // slowly the machine runs it); some while it may still be opening.
    bool reported_first = true;
    if (round % 5 != 4) {
      reported_first = read(fds[0], &r, sizeof r) == sizeof r;
      if (reported_first) reported.push_back(r);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40'000)(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
    while (read(fds[0], &r, sizeof r) == sizeof r) reported.push_back(r);
    close(fds[0]);
    ASSERT_TRUE(reported_first) << "round " << round << ": the child reported no commit";

    auto engine = open_ok(dir.path);
    ReadTransaction reader = begin_read(*engine, client());
    for (const Reported& done : reported) {
      ASSERT_LE(done.tx, reader.tx());
      auto row = reader.get_row(kRelation, done.id);
      ASSERT_TRUE(row) << "round " << round << ": transaction " << done.tx;
      EXPECT_EQ(row->values[1], text("n" + std::to_string(done.seq))) << "round " << round;
    }
    auto verified = verify_log(engine->log_dir);
    ASSERT_TRUE(verified && *verified) << "round " << round;

    ScratchDir rebuilt;
    std::filesystem::copy(dir / "log", rebuilt / "log");
    auto fresh = open_ok(rebuilt.path);
    ASSERT_TRUE(comparable_trees(*engine) == comparable_trees(*fresh)) << "round " << round;
    // Commits that never answered (a kill between the commit and the report) took
    // numbers too, a few at most: the next round starts well past them.
    for (const Reported& done : reported) seq = std::max(seq, done.seq + 1);
    seq += 1000;
  }
}

TEST(CommitCrash, EveryReturnedCommitSurvivesAKillAtAnyMoment) {
  expect_every_returned_commit_to_survive_kills(
      [](const std::string& dir, int out, std::uint64_t seq) { commit_forever(dir, out, seq); }, 25, 20260517);
}

// Concurrent writers share log flushes; each answer still follows its own flush.
TEST(CommitCrash, EveryReturnedConcurrentCommitSurvivesAKill) {
  expect_every_returned_commit_to_survive_kills(
      [](const std::string& dir, int out, std::uint64_t seq) { commit_forever_together(dir, out, seq, 6); }, 10,
      20261214);
}

// The transaction the page file's meta page names on disk: where an opening starts.
std::uint64_t tx_on_disk(const std::string& pages) {
  std::string bytes = slurp(pages);
  auto meta = choose_meta_page(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                             std::min<std::size_t>(bytes.size(), 2 * kPageSize)));
  return meta ? meta->tx : 0;
}

// The child never checkpoints while it runs, so every kill leaves the page file's meta
// page at the transaction the child opened with; the opening replays the rest from the
// log (not rebuilding the page file) and holds every transaction the log holds.
TEST(CommitCrash, AKillBetweenCheckpointsLeavesTheRestToTheLog) {
  ScratchDir dir;
  { open_ok(dir.path); }
  std::mt19937 random(20260702);
  std::vector<Reported> reported;
  std::uint64_t seq = 1;
  for (int round = 0; round < 8; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      commit_forever(dir.path, fds[1], seq, kNoCheckpoints);
    }
    close(fds[1]);
    Reported r;
    for (int wait = 1 + round % 4; wait > 0; --wait) {
      ASSERT_EQ(read(fds[0], &r, sizeof r), static_cast<ssize_t>(sizeof r)) << "the child ended early";
      reported.push_back(r);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 5'000)(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
    while (read(fds[0], &r, sizeof r) == sizeof r) reported.push_back(r);
    close(fds[0]);

    std::uint64_t start = tx_on_disk(dir / "pages");
    ASSERT_LT(start, reported.back().tx) << "round " << round << ": the page file was flushed";
    testing::internal::CaptureStderr();
    auto engine = open_ok(dir.path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "round " << round << ": the page file was rebuilt";
    ReadTransaction reader = begin_read(*engine, client());
    ASSERT_GE(reader.tx(), reported.back().tx);
    EXPECT_EQ(engine->store->durable_meta().tx, reader.tx()) << "the replay is a checkpoint";
    for (const Reported& done : reported) {
      auto row = reader.get_row(kRelation, done.id);
      ASSERT_TRUE(row) << "round " << round << ": transaction " << done.tx << " (the file stood at " << start << ")";
      EXPECT_EQ(row->values[1], text("n" + std::to_string(done.seq)));
    }
    ScratchDir rebuilt;
    std::filesystem::copy(dir / "log", rebuilt / "log");
    auto fresh = open_ok(rebuilt.path);
    ASSERT_TRUE(comparable_trees(*engine) == comparable_trees(*fresh)) << "round " << round;
    seq = reader.rows_of_table(kRelation).size() + 1;
  }
}

// A power loss between checkpoints may keep any part of the page writes made since the
// last one, and none of the meta page's; the log keeps every commit (each was flushed).
// Whatever is left opens to the last checkpoint and replays the log from there.
TEST(CommitCrash, APowerLossBetweenCheckpointsLeavesTheRestToTheLog) {
  ScratchDir dir;
  auto engine = open_ok(dir.path);
  engine->store->set_checkpoint_policy(kNoCheckpoints);
  ASSERT_TRUE(checkpoint_pages(engine->store));
  std::string flushed = slurp(dir / "pages");

  std::uint64_t secret = add_relation(*engine, 0, "to be erased");
  std::mt19937_64 random(20260703);
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 40; ++i) {
    WriteTransaction w = begin_write(*engine, client());
    for (int n = 0; n < 5; ++n)
      ids.push_back(add_row(w, kRelation, relation_values(0, "r" + std::to_string(ids.size()), "", "note " + std::to_string(i))));
    std::uint64_t changed = ids[random() % ids.size()];
    if (auto row = w.get_row(kRelation, changed))
      change_row(w, kRelation, changed, row->tx, relation_values(1, "changed " + std::to_string(i)));
    std::uint64_t removed = ids[random() % ids.size()];
    if (auto row = w.get_row(kRelation, removed)) remove_row(w, kRelation, removed, row->tx);
    ASSERT_TRUE(commit(std::move(w)));
    if (i == 20) {
      // Erasing is a checkpoint: the free pages that held the erased values are zeroed
      // next, and no page the last checkpoint reaches may be.
      WriteTransaction e = begin_write(*engine, client());
      erase_row(e, kRelation, secret);
      auto erased = commit(std::move(e));
      ASSERT_TRUE(erased);
      EXPECT_EQ(engine->store->durable_meta().tx, *erased);
      flushed = slurp(dir / "pages");
    }
    if (i == 30) {
      // Zeroing between checkpoints leaves the last checkpoint's pages alone.
      zero_free_pages(engine->store);
    }
  }
  std::uint64_t durable = engine->store->durable_meta().tx;
  std::uint64_t last = engine->store->current_meta().tx;
  ASSERT_LT(durable, last);
  std::string written = slurp(dir / "pages");
  ASSERT_EQ(tx_on_disk(dir / "pages"), durable);
  auto expected_rows = begin_read(*engine, client(1, {"owner"})).rows_of_table(kRelation);
  auto expected_trees = comparable_trees(*engine);

  for (int keep = 0; keep < 3; ++keep) {
    ScratchDir crashed;
    std::filesystem::copy(dir.path, crashed.path, std::filesystem::copy_options::recursive);
    page_test::spit(crashed / "pages", page_test::power_loss_image(flushed, written, keep, 7));
    ASSERT_EQ(tx_on_disk(crashed / "pages"), durable);
    testing::internal::CaptureStderr();
    auto reopened = open_ok(crashed.path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "keep " << keep << ": the page file was rebuilt";
    ReadTransaction reader = begin_read(*reopened, client(1, {"owner"}));
    EXPECT_EQ(reader.tx(), last);
    EXPECT_EQ(reader.rows_of_table(kRelation), expected_rows) << "keep " << keep;
    EXPECT_TRUE(comparable_trees(*reopened) == expected_trees) << "keep " << keep;
  }
}

// ---- the checkpoint handed off ----

// Holds, or fails, the page file's flushes (a checkpoint's) while the test says so.
struct PageFlushGate {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;  // flushes begun
  bool open = true;
  int failures = 0;  // the next flushes to fail

  void attach(PageStore& store) {
    store.set_flush([this](const File& file) -> IoResult {
      std::unique_lock lock(mutex);
      ++entered;
      changed.notify_all();
      changed.wait(lock, [this] { return open; });
      if (failures > 0) {
        --failures;
        return std::unexpected(std::string("an injected failure"));
      }
      lock.unlock();
      return file.sync_data();
    });
  }
  void hold() {
    std::lock_guard lock(mutex);
    open = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  void wait_entered(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered >= n; });
  }
};

struct HandOff {
  ScratchDir dir;
  std::shared_ptr<Engine> engine = open_ok(dir.path);
  PageFlushGate gate;
  std::vector<std::uint64_t> ids;
  std::uint64_t last = 0;

  HandOff() {
    // Every second commit leaves a checkpoint, counted from a checkpoint made now.
    engine->store->set_checkpoint_policy(
        CheckpointPolicy{2, std::chrono::hours(24), std::numeric_limits<std::uint64_t>::max()});
    gate.attach(*engine->store);
    EXPECT_TRUE(checkpoint_pages(engine->store));
  }
  std::uint64_t commit_one(Engine& into) {
    WriteTransaction w = begin_write(into, client());
    const std::uint64_t id = add_row(w, kRelation, relation_values(0, "r" + std::to_string(ids.size())));
    auto tx = commit(std::move(w));
    EXPECT_TRUE(tx);
    if (!tx) return 0;
    ids.push_back(id);
    last = *tx;
    return *tx;
  }
  std::uint64_t commit_one() { return commit_one(*engine); }
};

// The commit that leaves a checkpoint answers before it is made (its flush held here);
// whatever comes next (another commit leaving one while it is made, the engine closing,
// a snapshot held, a failed flush, the last handle let go in a completion), every
// checkpoint handed over is made or made again, nothing answered is lost, and the page
// file opens as the log rebuilds it.
TEST(CommitCheckpoint, ACheckpointIsMadeOffTheAnswerWhateverFollows) {
  struct Order {
    const char* name;
    std::function<void(HandOff&)> run;
  };
  const std::vector<Order> orders = {
      {"the next commits leave more while one is made",
       [](HandOff& h) {
         h.gate.hold();
         h.commit_one();
         const std::uint64_t left = h.commit_one();  // answered while its checkpoint's flush is held
         h.gate.wait_entered(1);
         EXPECT_LT(h.engine->store->durable_meta().tx, left);
         h.commit_one();
         h.commit_one();  // waits behind the one being made, not for it
         EXPECT_EQ(h.engine->checkpointer.waits().commits, 0u);
         std::thread behind([&] {
           h.commit_one();
           h.commit_one();  // a third left while the first is still made: this one waits
         });
         while (h.engine->checkpointer.waits().waiting == 0) std::this_thread::yield();
         h.gate.release();
         behind.join();
         h.engine->checkpointer.settle();
         EXPECT_EQ(h.engine->checkpointer.waits().commits, 1u);
         EXPECT_EQ(h.engine->store->durable_meta().tx, h.last);
       }},
      {"the engine closes while one is made",
       [](HandOff& h) {
         h.gate.hold();
         h.commit_one();
         h.commit_one();
         h.gate.wait_entered(1);
         std::thread closing([&] { h.engine.reset(); });
         h.gate.release();
         closing.join();
         EXPECT_EQ(tx_on_disk(h.dir / "pages"), h.last) << "closed with the checkpoint made";
       }},
      {"a snapshot is held while one is made",
       [](HandOff& h) {
         ReadTransaction before = begin_read(*h.engine, client());
         h.gate.hold();
         h.commit_one();
         h.commit_one();
         h.gate.wait_entered(1);
         ReadTransaction during = begin_read(*h.engine, client());
         h.gate.release();
         h.engine->checkpointer.settle();
         h.commit_one();
         h.commit_one();
         h.engine->checkpointer.settle();
         EXPECT_EQ(h.engine->store->durable_meta().tx, h.last);
         EXPECT_FALSE(before.get_row(kRelation, h.ids[0]));
         EXPECT_TRUE(during.get_row(kRelation, h.ids[1]));
         EXPECT_FALSE(during.get_row(kRelation, h.ids[2]));
         EXPECT_EQ(begin_read(*h.engine, client()).rows_of_table(kRelation).size(), 4u);
       }},
      {"its flush fails, then the next commit",
       [](HandOff& h) {
         h.gate.failures = 1;
         testing::internal::CaptureStderr();
         h.commit_one();
         const std::uint64_t left = h.commit_one();  // answered although its checkpoint fails
         h.engine->checkpointer.settle();
         const std::string said = testing::internal::GetCapturedStderr();
         EXPECT_NE(said.find("a checkpoint of the page file failed (an injected failure)"), std::string::npos) << said;
         EXPECT_LT(h.engine->store->durable_meta().tx, left);
         h.commit_one();  // checkpoints again
         h.engine->checkpointer.settle();
         EXPECT_EQ(h.engine->store->durable_meta().tx, h.last);
       }},
      {"the last handle goes in a commit's completion while one is made",
       [](HandOff& h) {
         h.gate.hold();
         h.commit_one();
         h.commit_one();
         h.gate.wait_entered(1);
         std::shared_ptr<PageStore> store = h.engine->store;
         Engine& raw = *h.engine;
         WriteTransaction w = begin_write(raw, client());
         const std::uint64_t id = add_row(w, kRelation, relation_values(0, "last"));
         std::optional<std::expected<std::uint64_t, EngineError>> answer;
         // Answered on this thread (no flush runs), which lets the engine go there: it
         // must not wait for the checkpoint held.
         commit_then(std::move(w), [&answer, held = std::move(h.engine)](auto committed) { answer = committed; });
         ASSERT_TRUE(answer && *answer);
         h.ids.push_back(id);
         h.last = **answer;
         h.gate.release();
         // The checkpoint's thread lets the store go once it made the checkpoint.
         while (store.use_count() > 1) std::this_thread::yield();
         store.reset();
         EXPECT_EQ(tx_on_disk(h.dir / "pages"), h.last) << "the page store closed with every commit made durable";
       }},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    HandOff h;
    order.run(h);
    h.engine.reset();
    testing::internal::CaptureStderr();
    auto reopened = open_ok(h.dir.path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the page file was rebuilt";
    ReadTransaction reader = begin_read(*reopened, client());
    EXPECT_EQ(reader.tx(), h.last);
    for (std::uint64_t id : h.ids) EXPECT_TRUE(reader.get_row(kRelation, id)) << id;
    ScratchDir rebuilt;
    std::filesystem::copy(h.dir / "log", rebuilt / "log");
    auto fresh = open_ok(rebuilt.path);
    EXPECT_TRUE(comparable_trees(*reopened) == comparable_trees(*fresh));
  }
}

}  // namespace
}  // namespace tarnivel
