// engine/db holds one open engine: opening with the log's replay, read and write
// transactions, commit, the commit channel, attachments, backup copies and erasure.
// Invariant: a commit is durable once its log record is written and flushed; the page file
// follows the log and is brought up to it by the next write or opening, so every change
// reaches the engine through commit (commit.h).
//
// One open engine: a directory that holds one database (the server's own tables, or
// one administration).
//
// The engine directory:
//   pages                    the page file (page_file.h), an index of the log
//   pages.damaged            its damage marker; the next opening rebuilds the page file
//   log/                     the log's monthly segments (log_segments.h), the record of truth
//   attachments/             committed attachment files, named by their SHA-256 (attachments.h)
//   attachments/pending/     attachment files not yet named by a committed row
//   log.before-rechain, pages.before-rechain   left by a rechain; not looked at here
//
// Locks, always taken in this order: the page store's write lock (held by the one page
// write of a write transaction), the log lock "the log" (held by a write transaction
// from begin_write to its commit or drop), the catalogue lock "the catalogue" (held only
// for a look-up or the commit's refresh). Readers take neither the log lock nor the
// write lock. The log and catalogue locks are poisoned by a failure that unwinds while
// they are held (named_mutex.h).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/db/attachments.h"
#include "engine/db/commit_channel.h"
#include "engine/catalogue/engine_error.h"
#include "engine/db/log_replay.h"
#include "engine/log/log_segments.h"
#include "engine/db/named_mutex.h"
#include "engine/db/writer_gate.h"
#include "engine/pages/page_store.h"
#include "engine/tables/pending_ops.h"

namespace tarnivel {

class WriteTransaction;

// One migration step of a release: applied when the stored catalogue is older than its
// version. `first` is applied, a step that names data steps is refused, then `second`.
struct MigrationStep {
  Version version;
  std::vector<SchemaChange> first;
  std::vector<std::string> data_steps;
  std::vector<SchemaChange> second;
};

// The release's schema for one kind of engine.
struct ReleaseSchema {
  Version version;
  std::vector<Table> tables;
  std::vector<MigrationStep> migrations;  // in the order they are tried
};

// The commit hook: called by the commit first, with the transaction, which it may read
// and write; answers a refusal or none.
using CommitHook = std::function<std::optional<EngineError>(WriteTransaction&)>;

// The catalogue cache: the catalogue in force at catalogue tx, shared read-only. It is
// known to be the catalogue of every page state from tx through seen_through (a state's
// catalogue is the one its latest catalogue change stored), so that a reader of such a
// state need not look its catalogue's tx up in the pages.
struct CatalogueCache {
  std::uint64_t tx = 0;
  std::uint64_t seen_through = 0;
  SharedCatalogue catalogue;

  // Whether the cached catalogue is the one of the page state at state_tx.
  bool covers(std::uint64_t state_tx) const { return catalogue && tx <= state_tx && state_tx <= seen_through; }
  // Whether the cached catalogue is the one stored at catalogue_tx, found in the state at
  // state_tx; if so, it is known through that state: no catalogue change lies between.
  bool confirm(std::uint64_t catalogue_tx, std::uint64_t state_tx) {
    if (!catalogue || tx != catalogue_tx) return false;
    if (state_tx > seen_through) seen_through = state_tx;
    return true;
  }
  // Takes `stored`, the catalogue stored at catalogue_tx and found in the state at
  // state_tx, when it is newer than the cached one.
  void take(std::uint64_t catalogue_tx, std::uint64_t state_tx, SharedCatalogue stored) {
    if (tx >= catalogue_tx) return;
    tx = catalogue_tx;
    seen_through = state_tx;
    catalogue = std::move(stored);
  }
};

// The checkpoints an engine's commits leave (page_store.h), made off the commits'
// answers: a commit that leaves one hands it over once it has let its locks go, and its
// answer waits only for its own log record. A few threads shared by every engine of the
// process make them, one at a time for each engine; a checkpoint left while the one
// handed before is still being made is made right after it, by the same thread (only
// the newest pending one: it covers the ones before). A commit that finds one being made
// and another already waiting behind it waits for the one being made first, so that the
// pages kept in memory until a checkpoint stay bounded when the disk falls behind.
class Checkpointer {
 public:
  Checkpointer(std::shared_ptr<PageStore> store, std::string directory);
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;
  // Waits for the checkpoint being made (settle), except on a thread marked by
  // CommitCompletionScope: there the checkpoint's thread finishes it, holding the page
  // store until then.
  ~Checkpointer();

  // Hands over the pending checkpoint a commit left. A failure is written to the
  // standard error unless the log has stopped (the commits answer that), and the next
  // commit checkpoints again. REQUIRES: the caller holds no page write and no lock that a
  // page write's holder may wait for (the engine's log lock).
  void hand_off(std::shared_ptr<LogFlusher> flusher);
  // Returns once no checkpoint handed over is being made or waits to be.
  void settle();

  // How often commits waited for a checkpoint being made before they were answered, and
  // for how long in all (nanoseconds): the checkpoints' cost on the answers; and how many
  // wait now.
  struct Waits {
    std::uint64_t commits = 0;
    std::uint64_t ns = 0;
    std::uint64_t waiting = 0;
  };
  Waits waits() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// While it lives, marks this thread as one that runs a commit's completion (commit_then),
// possibly on the thread of a log flush: an engine whose last handle goes here does not
// wait for its checkpoint, which may itself wait for that flush.
class CommitCompletionScope {
 public:
  CommitCompletionScope();
  ~CommitCompletionScope();
  CommitCompletionScope(const CommitCompletionScope&) = delete;
  CommitCompletionScope& operator=(const CommitCompletionScope&) = delete;

 private:
  bool outer_;
};

// The engine's members are its transactions' (transactions.h, commit.h); other callers
// use the functions of this header and of those.
struct Engine {
  Engine(std::string directory, std::shared_ptr<PageStore> store, LogState log, CatalogueCache cache,
         CommitHook hook);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::string directory;
  std::string log_dir;          // directory + "log"
  std::string attachments_dir;  // directory + "attachments"
  std::string pending_dir;      // attachments_dir + "pending"
  std::shared_ptr<PageStore> store;
  // Gone before the store: an engine closed waits for the checkpoint being made.
  Checkpointer checkpointer;
  CommitChannel commit_channel;
  // Taken by begin_write before the page store's write lock and the log lock.
  WriterGate writers;
  NamedMutex<LogState> log;
  NamedMutex<CatalogueCache> catalogue;
  const CommitHook commit_hook;  // set once, at opening
  // The clock of the log's headers: microseconds since 1970-01-01 UTC (0 before 1970).
  std::function<std::int64_t()> now;
  // The count of pending_dir's bytes (attachments.h), kept through a const engine too.
  mutable PendingSpace pending_space;
  // The operations of committed transactions, kept for the next ones to fill again.
  const std::shared_ptr<PendingOpsSpares> spare_ops = std::make_shared<PendingOpsSpares>();
};

// Microseconds since 1970-01-01T00:00:00Z by the system clock; 0 before 1970. While the
// clock is fixed, the fixed instant instead, advanced a microsecond at each reading so
// that successive readings still differ.
std::int64_t system_now_micros();
// Fixes (or with none, frees) the clock system_now_micros reads. Tests fix it so that what
// "now" and "today" are does not depend on when they run: near midnight or a month's end
// a date computed twice would otherwise differ, or take another path.
void fix_system_clock(std::optional<std::int64_t> micros);

// Opens (or lays out) the engine directory, rebuilds the page file from the log when it
// is marked damaged or belongs to another log, replays what the page file lacks and
// settles the stored catalogue with the release's schema (settle_catalogue.h).
// `administration_hook` is installed as the commit hook when the kind is exactly
// "administration"; other kinds get none.
// Errors: Failed (storage: a text about the directory, the log or the page file), Other,
// OlderSoftware, or a refusal of settle_catalogue's commits.
std::expected<std::shared_ptr<Engine>, EngineError> open_engine(const std::string& directory, std::string_view kind,
                                                                const ReleaseSchema& schema,
                                                                CommitHook administration_hook = {});

// Why the engine has stopped taking writes, or none: a flush of its log failed (the
// kernel may have dropped what it held, so nothing more is appended), or an append that
// failed could not be cut back. Every write is refused from then on with "the log takes
// no more records until the engine is opened again (" + this + ")"; reads go on. Only
// opening the engine again lifts it. Takes the log lock.
std::optional<std::string> stopped_because(Engine& engine);

// The shared catalogue of the state the snapshot sees; the cache only moves forward.
// A snapshot without a catalogue is a damaged page file (a Stop).
SharedCatalogue catalogue_at(Engine& engine, const PageSnapshot& snapshot);

// The page file at the path, rebuilt empty when it is marked damaged or breaks the format
// (one line on standard error). Error: Failed.
std::expected<std::shared_ptr<PageStore>, EngineError> open_page_file_or_rebuild(const std::string& pages_path);
// Deletes the page file and its damage marker; a missing file is passed over.
std::expected<void, EngineError> remove_page_file(const std::string& pages_path);
// Brings the page file up to the log and answers the open log.
std::expected<LogState, OpenLogError> load_engine_state(const std::shared_ptr<PageStore>& store,
                                                        const std::string& log_dir);

EngineError storage_error(std::string text);

}  // namespace tarnivel
