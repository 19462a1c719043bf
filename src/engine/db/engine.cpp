/*
 * Opens an engine from its directory and holds the parts its commits share: the threads that make
 * checkpoints, the microsecond clock and the cached catalogue. Opening goes from the page file to
 * the log replay to the cached catalogue, and a page file that is damaged or does not match the
 * log is deleted and rebuilt from the log once. Later, a due checkpoint goes through a
 * Checkpointer, which keeps at most one running and one pending for its engine, to a set of
 * threads shared by the whole process. The calls in the opening depend on their order, since each
 * works on what the one before it left.
 */
#include "engine/db/engine.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/console.h"
#include "engine/db/attachments.h"
#include "engine/tables/catalogue_pages.h"
#include "engine/db/settle_catalogue.h"
#include "engine/tables/stored_rows.h"
#include "engine/tables/table_trees.h"
#include "engine/db/transaction_internals.h"
#include "engine/log/log_flush.h"
#include "engine/log/log_rechain.h"
#include "platform/files.h"

namespace tarnivel {

// Members are initialised in the order the class declares them, so `directory` must be declared
// before the paths built from it, `attachments_dir` before `pending_dir`, and `store` and
// `directory` before `checkpointer`.
Engine::Engine(std::string dir, std::shared_ptr<PageStore> page_store, LogState log_state, CatalogueCache cache,
               CommitHook hook)
    : directory(std::move(dir)),
      log_dir(join_path(directory, "log")),
      attachments_dir(join_path(directory, "attachments")),
      pending_dir(join_path(attachments_dir, "pending")),
      store(std::move(page_store)),
      checkpointer(store, directory),
      log("the log", std::move(log_state)),
      catalogue("the catalogue", std::move(cache)),
      commit_hook(std::move(hook)),
      now(system_now_micros) {}

namespace {

// The threads that make the checkpoints commits hand over, shared by every engine: made
// when a job finds none free, up to a few, and then kept (a checkpoint waits mostly on
// its flushes, so a few engines' checkpoints go on at once).
class CheckpointThreads {
 public:
  // The set is never deleted: its threads are detached and go on using its mutex and queue until
  // the process ends.
  static CheckpointThreads& get() {
    static std::once_flag once;
    std::call_once(once, [] {
      threads_ = new CheckpointThreads;
      // A child forked meanwhile has none of these threads (and may have copied the
      // mutex taken): it starts from a set of its own. The parent's is left behind.
      pthread_atfork(nullptr, nullptr, [] { threads_ = new CheckpointThreads; });
    });
    return *threads_;
  }

  void run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    // idle_ still counts a thread that was notified but has not woken yet, so the queue length is
    // compared with it. With one idle thread and two jobs queued at once, the first finds 1 <= 1
    // and only notifies, while the second finds 2 > 1 and starts a thread. At the limit a job
    // stays queued until a thread comes back and finds it.
    if (queue_.size() <= idle_ || started_ >= kMostThreads) {
      work_.notify_one();
      return;
    }
    ++started_;
    try {
      std::thread([this] { serve(); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the jobs that none will take are made here.
      if (--started_ > 0) return;
      // The mutex is let go around each job, so other callers can queue meanwhile; the loop then
      // takes their jobs as well.
      while (!queue_.empty()) {
        std::function<void()> now = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        now();
        lock.lock();
      }
    }
  }

 private:
  static constexpr std::size_t kMostThreads = 8;
  static inline CheckpointThreads* threads_ = nullptr;

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      // Frees what the job captured while the mutex is not held. That may be the last reference to
      // a page store, whose destruction would otherwise hold up every hand-over.
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t started_ = 0;
};

thread_local bool in_commit_completion = false;

}  // namespace

// What a Checkpointer and its job share. The job holds it by shared_ptr, so it stays valid when
// the Checkpointer goes first. `again` is only ever set while `busy` is, which leaves three
// states: nothing to do, one being made, and one being made with another pending.
struct Checkpointer::Shared {
  Shared(std::shared_ptr<PageStore> s, std::string d) : store(std::move(s)), directory(std::move(d)) {}
  const std::shared_ptr<PageStore> store;
  const std::string directory;
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by `mutex`: a checkpoint is being made (a job is on its way or runs); another
  // was left meanwhile, which the same job makes next.
  bool busy = false;
  bool again = false;
  // The callers blocked in hand_off now; the two counters after it add up the waits that have
  // ended and their time.
  std::uint64_t waiting = 0;
  std::atomic<std::uint64_t> waits{0};
  std::atomic<std::uint64_t> waited_ns{0};

  // The job: the newest pending checkpoint, then again while more were left meanwhile.
  static void make(const std::shared_ptr<Shared>& s, const std::shared_ptr<LogFlusher>& flusher) {
    // The checkpoint is made without the mutex, so hand_off can leave another meanwhile. A failed
    // one is reported and still clears its turn, or settle would wait forever. It goes unreported
    // when the log's flusher has failed, because a checkpoint flushes the log first and so fails
    // along with it.
    for (;;) {
      if (auto made = finish_checkpoint(s->store); !made && !flusher->failure())
        error_line(s->directory + ": a checkpoint of the page file failed (" + made.error() + ")");
      std::lock_guard lock(s->mutex);
      // A pending checkpoint keeps `busy` set and the loop goes round; otherwise the job ends.
      // Everyone is woken, as settle and hand_off wait for different conditions.
      s->busy = s->again;
      s->again = false;
      s->changed.notify_all();
      if (!s->busy) return;
    }
  }
};

Checkpointer::Checkpointer(std::shared_ptr<PageStore> store, std::string directory)
    : shared_(std::make_shared<Shared>(std::move(store), std::move(directory))) {}

// Skipping the wait is sound for memory, since the job owns its own references to the shared state
// and the flusher.
Checkpointer::~Checkpointer() {
  if (!in_commit_completion) settle();
}

// The first call starts a job, a second during it sets `again` and returns, and a third waits
// until the job has begun the second's checkpoint. When several wait, the first to wake takes the
// pending place and the others find it taken and sleep on.
void Checkpointer::hand_off(std::shared_ptr<LogFlusher> flusher) {
  Shared& s = *shared_;
  {
    std::unique_lock lock(s.mutex);
    if (s.busy && s.again) {
      const auto began = std::chrono::steady_clock::now();
      ++s.waiting;
      s.changed.wait(lock, [&] { return !s.busy || !s.again; });
      --s.waiting;
      s.waits.fetch_add(1, std::memory_order_relaxed);
      s.waited_ns.fetch_add(static_cast<std::uint64_t>(
                                std::chrono::nanoseconds(std::chrono::steady_clock::now() - began).count()),
                            std::memory_order_relaxed);
    }
    if (s.busy) {
      s.again = true;
      return;
    }
    s.busy = true;
  }
  // Called after the mutex is released: when no thread can be started, run makes the job on this
  // thread, and the job locks the same mutex.
  CheckpointThreads::get().run([shared = shared_, flusher = std::move(flusher)] { Shared::make(shared, flusher); });
}

void Checkpointer::settle() {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [this] { return !shared_->busy; });
}

Checkpointer::Waits Checkpointer::waits() const {
  std::lock_guard lock(shared_->mutex);
  return {shared_->waits.load(), shared_->waited_ns.load(), shared_->waiting};
}

// Restores the value it found instead of false, so a nested scope does not end the outer one
// early.
CommitCompletionScope::CommitCompletionScope() : outer_(in_commit_completion) { in_commit_completion = true; }
CommitCompletionScope::~CommitCompletionScope() { in_commit_completion = outer_; }

namespace {
constexpr std::int64_t kClockRuns = -1;
std::atomic<std::int64_t> fixed_clock{kClockRuns};
}  // namespace

// A negative time is raised to 0, so no caller can fix the clock at -1, the mark for a running
// clock.
void fix_system_clock(std::optional<std::int64_t> micros) {
  fixed_clock.store(micros ? std::max<std::int64_t>(*micros, 0) : kClockRuns, std::memory_order_relaxed);
}

// A fixed clock moves on by one microsecond per reading, so concurrent callers get different
// times: fixed at 1000, it gives 1000, 1001, 1002. A failed exchange reloads `fixed`, and the loop
// ends if the clock was set running meanwhile.
std::int64_t system_now_micros() {
  for (std::int64_t fixed = fixed_clock.load(std::memory_order_relaxed); fixed != kClockRuns;) {
    if (fixed_clock.compare_exchange_weak(fixed, fixed + 1, std::memory_order_relaxed)) return fixed;
  }
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return micros < 0 ? 0 : static_cast<std::int64_t>(micros);
}

EngineError storage_error(std::string text) { return EngineError::Failed{std::move(text)}; }

// A file that is not there counts as removed, so a removal cut short can be repeated.
std::expected<void, EngineError> remove_page_file(const std::string& pages_path) {
  for (const std::string& path : {pages_path, damaged_marker_path(pages_path)}) {
    if (!path_exists(path)) continue;
    if (auto removed = remove_file(path); !removed) return std::unexpected(storage_error(path + ": " + removed.error()));
  }
  (void)sync_directory(parent_directory(pages_path));
  return {};
}

// Only damage leads to a rebuild. An I/O error says nothing about the contents, so the file is
// kept and the error returned.
std::expected<std::shared_ptr<PageStore>, EngineError> open_page_file_or_rebuild(const std::string& pages_path) {
  auto opened = open_page_file(pages_path);
  if (opened) return *opened;
  if (opened.error().kind == PageFileError::Kind::Io) return std::unexpected(storage_error(opened.error().text));
  error_line(pages_path + ": the page file is damaged (" + opened.error().text + "); it is rebuilt from the log");
  if (auto removed = remove_page_file(pages_path); !removed) return std::unexpected(removed.error());
  auto again = open_page_file(pages_path);
  if (again) return *again;
  if (again.error().kind == PageFileError::Kind::Io) return std::unexpected(storage_error(again.error().text));
  return std::unexpected(storage_error(pages_path + ": cannot be made anew: " + again.error().text));
}

// Transaction 0 stands for a page file that holds none yet: the replay then gets no position and
// an empty catalogue. Mismatch tells open_engine that a rebuild may help, Failure that it would
// not.
std::expected<LogState, OpenLogError> load_engine_state(const std::shared_ptr<PageStore>& store,
                                                        const std::string& log_dir) {
  std::uint64_t tx = store->current_meta().tx;
  std::optional<TxPosition> position;
  SharedCatalogue catalogue;
  {
    PageSnapshot snapshot = begin_snapshot(store);
    if (tx != 0) {
      position = read_tx_position_at_snapshot(snapshot, tx);
      if (!position)
        return std::unexpected(
            OpenLogError{OpenLogError::Kind::Mismatch, "the page file has no position for transaction " + std::to_string(tx)});
      catalogue = read_shared_catalogue_at_snapshot(snapshot);
      if (!catalogue) return std::unexpected(OpenLogError{OpenLogError::Kind::Mismatch, "the page file has no catalogue"});
    } else {
      catalogue = std::make_shared<const Catalogue>();
    }
  }
  ReplayList replay;
  std::vector<std::string> erased_files;
  auto state = open_log(log_dir, position, replay, store, catalogue, erased_files);
  if (!state) return std::unexpected(state.error());
  if (auto finished = finish_replay(replay, store, log_dir, catalogue, erased_files); !finished)
    return std::unexpected(OpenLogError{OpenLogError::Kind::Failure, finished.error()});
  return state;
}

// Tries the cheapest answer first: the cache as it is, then the cache confirmed by the catalogue's
// transaction number, then a full read. The cache lock is not held during either read, so two
// threads may read the same catalogue at once.
SharedCatalogue cached_catalogue(Engine& engine, std::uint64_t state_tx,
                                 const std::function<std::uint64_t()>& read_tx,
                                 const std::function<SharedCatalogue()>& read) {
  {
    auto cache = engine.catalogue.lock();
    if (cache->covers(state_tx)) return cache->catalogue;
  }
  const std::uint64_t catalogue_tx = read_tx();
  {
    auto cache = engine.catalogue.lock();
    if (cache->confirm(catalogue_tx, state_tx)) return cache->catalogue;
  }
  SharedCatalogue shared = read();
  if (!shared) panic_damaged_page_file("no catalogue");
  engine.catalogue.lock()->take(catalogue_tx, state_tx, shared);
  return shared;
}

std::optional<std::string> stopped_because(Engine& engine) {
  auto log = engine.log.lock();
  if (log->closed_because) return log->closed_because;
  return log->flusher->failure();
}

// Both reads use the caller's snapshot, so the number and the catalogue belong to the same state
// even while commits go on.
SharedCatalogue catalogue_at(Engine& engine, const PageSnapshot& snapshot) {
  return cached_catalogue(
      engine, snapshot.tx(), [&] { return read_catalogue_tx_at_snapshot(snapshot).value_or(0); },
      [&] { return read_shared_catalogue_at_snapshot(snapshot); });
}

std::expected<std::shared_ptr<Engine>, EngineError> open_engine(const std::string& directory, std::string_view kind,
                                                                const ReleaseSchema& schema,
                                                                CommitHook administration_hook) {
  if (auto made = make_directories(directory); !made) return std::unexpected(storage_error(made.error()));
  // Before anything reads the log or makes an empty one: a rechain cut between its two
  // renames leaves the log under another name.
  if (auto finished = finish_interrupted_rechain(directory); !finished)
    return std::unexpected(EngineError::Other{finished.error()});
  const std::string pages_path = join_path(directory, "pages");
  const std::string log_dir = join_path(directory, "log");

  auto store = open_page_file_or_rebuild(pages_path);
  if (!store) return std::unexpected(store.error());
  auto state = load_engine_state(*store, log_dir);
  if (!state) {
    if (state.error().kind == OpenLogError::Kind::Failure)
      return std::unexpected(EngineError::Other{state.error().message});
    error_line(directory + ": the page file is not this log's (" + state.error().message +
               "); it is rebuilt from the log");
    // Drops this function's reference to the store before its file is deleted and opened anew.
    store->reset();
    if (auto removed = remove_page_file(pages_path); !removed) return std::unexpected(removed.error());
    store = open_page_file_or_rebuild(pages_path);
    if (!store) return std::unexpected(store.error());
    state = load_engine_state(*store, log_dir);
    if (!state) return std::unexpected(EngineError::Other{state.error().message});
  }

  CatalogueCache cache;
  {
    PageSnapshot snapshot = begin_snapshot(*store);
    if (SharedCatalogue stored = read_shared_catalogue_at_snapshot(snapshot)) {
      cache.tx = read_catalogue_tx_at_snapshot(snapshot).value_or(0);
      cache.seen_through = snapshot.tx();
      cache.catalogue = std::move(stored);
    } else {
      cache.catalogue = std::make_shared<const Catalogue>(Catalogue{schema.version, clone_tables(schema.tables)});
    }
  }

  // An engine of another kind gets an empty hook, even when the caller passed one.
  CommitHook hook = kind == "administration" ? std::move(administration_hook) : CommitHook{};
  auto engine = std::make_shared<Engine>(directory, std::move(*store), std::move(*state), std::move(cache),
                                         std::move(hook));
  // No page write is open yet: the store is the engine's alone.
  engine->store->set_before_checkpoint(
      [flusher = engine->log.lock()->flusher] { return flusher->flush_all(); });

  if (auto made = make_directories(engine->pending_dir); !made) return std::unexpected(storage_error(made.error()));
  // What the replay brought in: uploads that committed rows name. And what a process
  // that ended without closing the page file may have left: free pages an erasure had
  // not had zeroed yet, pages it wrote beyond the last checkpoint's page count.
  settle_pending_files(*engine);
  zero_free_pages(engine->store);

  if (auto settled = settle_catalogue(*engine, schema); !settled) return std::unexpected(settled.error());
  return engine;
}

}  // namespace tarnivel
