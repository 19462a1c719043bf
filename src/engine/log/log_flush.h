// Group commit: the write and flush of the log's newest segment, shared by the
// transactions that were appended while the previous flush ran.
//
// A commit hands its record's bytes to this object under the log lock and leaves the
// write and the flush to it: it lets the log lock go and waits in flush_through for its
// own transaction. The first waiter that finds no flush running writes everything handed
// over so far with one write, then flushes; those who come while it runs wait, and the
// next of them writes and flushes whatever was handed over meanwhile in one go. A
// transaction is durable, and its commit answered, only once a flush that began after
// its bytes were handed over has written and synced them. The bytes are held in memory
// only until they are written.
//
// Until then the segment file lacks them: whoever reads or writes the segment where it
// needs the file to hold every record appended (under the log lock) first calls
// write_handed_over.
//
// Work that must happen in log order once a transaction is durable (publishing it) is
// queued with its transaction number under the log lock and run by the flushing thread
// after its flush, before any waiter is woken.
//
// A finished flush hands every waiter it answered its answer, so that none takes the
// flusher's mutex again on its way out (the next writer's append would queue behind
// them), and wakes first one of the waiters it did not answer, which flushes next; the
// others sleep on until a flush answers them (each wake-up costs a system call).
//
// A caller that must not park its thread until then leaves a completion instead
// (when_durable): with no flush running its thread flushes at once; otherwise the running
// flush calls it once it ends, and when no waiter is left to flush next, that thread
// flushes again for the completions still short of durable. A flush_through caller's
// flush is not kept going by completions: while it runs, a caller of when_durable waits
// as the blocking callers do, so it flushes again at most once, for the completions left
// before it began.
//
// A failed flush may have let the kernel drop the unwritten records, and a later flush
// could report success without them: the first failure is kept, every later flush
// answers it, and the log takes no more records until it is opened again. A failed
// write of handed-over bytes is a failed flush.
//
// A failed flush also takes back what it could not make durable, before anyone hears of
// the failure: the segment is cut back to the end of the last record a flush made
// durable, and the cut is flushed. After a failed fsync the kernel may still hold the
// records' pages and write them later, or have written some of them already; a cut takes
// the pages beyond the new end out of the cache and frees their blocks, so nothing can
// write them back, and its flush makes the shorter length the one a restart or a power
// cut finds. A commit answered as failed is then never found by the next opening. When
// the cut or its flush fails too, nothing is known of those records: the failure says so
// (taken_back() is false) and the handler set with on_failure_not_taken_back is called
// before any waiter hears of the failure.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "platform/adaptive_mutex.h"
#include "platform/files.h"

namespace tarnivel {

class LogFlusher {
 public:
  LogFlusher() = default;
  LogFlusher(const LogFlusher&) = delete;
  LogFlusher& operator=(const LogFlusher&) = delete;
  // Writes what was handed over and never flushed, as a log that wrote its records at
  // once would hold them (not made durable: no commit waits for them).
  ~LogFlusher();

  // REQUIRES (the five below): the log lock is held.
  // Transaction tx's record is appended to `segment` from offset `at` to `end`: either
  // written whole already through write_in_place (`record` empty), or its bytes, the
  // pieces of `record` end to end, go at `at`, right after the bytes handed over before
  // them, and are written by the next flush or write_handed_over. `segment` holds or is
  // handed every record appended since the last call's (a new segment is begun only once
  // the older one is durable, and what it holds before its first record counts as durable).
  void appended(std::uint64_t tx, std::shared_ptr<const File> segment, std::uint64_t at = 0, std::uint64_t end = 0,
                std::span<const std::span<const std::uint8_t>> record = {});
  // Writes the pieces end to end at `at` in `segment` (after the bytes handed over), as
  // a record too large to be handed over is written; refused once the log has failed, so
  // that nothing lands beyond a cut that took records back.
  IoResult write_in_place(const File& segment, std::uint64_t at, std::span<const std::span<const std::uint8_t>> pieces);
  // Writes the bytes handed over and not yet written, and returns once the segment holds
  // every record appended; the error is the kept failure when handed-over bytes were lost
  // to it, or the write's own (then kept).
  std::expected<void, std::string> write_handed_over();
  // Runs `work` after the flush that makes transaction tx durable; dropped when tx is
  // never made durable. After a failure, the work of records made durable before it
  // runs, in log order, before their commits are answered.
  void after_durable(std::uint64_t tx, std::function<void()> work);
  // The kept failure, if any.
  std::optional<std::string> failure() const;
  // Whether a failure is kept, without the flusher's lock: every commit asks, and the
  // lock is the one the flushing thread takes. A failure kept at this moment may not be
  // seen yet; appended() then finds it under the lock.
  bool has_failed() const { return has_failed_.load(std::memory_order_acquire); }
  // Whether the kept failure took back every record it could not make durable (true
  // while nothing failed). False: a record answered as failed may still be found by the
  // next opening.
  bool taken_back() const;
  // Called once, on the thread that met the failure and before any caller hears of it,
  // when a failed flush of any log of this process could not take its records back: no
  // answer the process could give a commit waiting on it is known to be true. A server
  // ends itself here. It must not call into a log. Empty: none.
  static void on_failure_not_taken_back(std::function<void(const std::string& why)> handler);

  // Returns once every record up to transaction tx is durable, flushing when no flush
  // is running; the error is the kept failure. Takes no lock of the engine's.
  std::expected<void, std::string> flush_through(std::uint64_t tx);
  // The same for everything appended so far.
  std::expected<void, std::string> flush_all();
  // Calls `done` once: with nothing once every record up to transaction tx is durable and
  // its work has run, with the kept failure otherwise. It runs on this thread when tx is
  // durable already, when the log failed, or when no flush runs (this thread then flushes
  // first); else on the thread of the flush that makes tx durable, after that flush's
  // work, with no lock of this object's held. `done` must not wait for another flush.
  using Completion = std::function<void(std::optional<std::string> failure)>;
  void when_durable(std::uint64_t tx, Completion done);

  // Where a flush that completions alone are waiting for runs: when set, a caller of
  // when_durable that finds no flush running hands the flush to `run` (which runs it on
  // a thread of its own, a pool's) instead of flushing on its own thread, so that it never
  // waits for the disk. A flush that `run` drops unrun runs where it is dropped.
  using Runner = std::function<void(std::move_only_function<void()> flush)>;
  void set_runner(Runner run);

  // Replaces the segment's flush (File::sync_data): a test holds or fails it with this.
  // REQUIRES: no flush is running.
  void set_flush(std::function<IoResult(const File&)> flush);
  // Replaces the write of handed-over bytes (File::write_at), the same way.
  using Write = std::function<IoResult(const File&, std::uint64_t at, std::string_view bytes)>;
  void set_write(Write write);

 private:
  // A thread waiting in flush_through for a running flush. Shared, so that the thread
  // that wakes it may still touch it after the waiter has gone on.
  struct Waiter {
    explicit Waiter(std::uint64_t through) : tx(through) {}
    enum : int { kWaiting, kAnswered, kFlushNext };
    const std::uint64_t tx;
    // A condition, not an atomic wait: the library's atomic wait spins with sched_yield
    // before it sleeps, system calls wasted on a flush that takes a disk's time.
    std::mutex mutex;
    std::condition_variable woken;
    int state = kWaiting;                // guarded by `mutex`: set to `decided` when woken
    int decided = kWaiting;              // set under the flusher's mutex, as below
    std::optional<std::string> failure;  // the answer, when kAnswered
  };
  class HandedFlush;
  // REQUIRES: mutex_ is held and no flush runs. Whether tx is durable with its work done.
  bool answered(std::uint64_t tx) const;
  // REQUIRES: mutex_ is held and a flush runs. The same, the running flush's work included.
  bool answered_while_flushing(std::uint64_t tx) const;
  // REQUIRES: mutex_ is held and no flush runs. The answer to a commit of tx that is
  // answered now: stored (none) when tx is durable, even after a later flush failed,
  // since a restart finds it; else the failure, if the log has failed.
  std::optional<std::string> answer_for(std::uint64_t tx) const;
  // REQUIRES: mutex_ is held by `lock` and the log has failed. Runs the queued work of
  // the records made durable before the failure, in order, and drops the rest; returns
  // at once when another thread is running it.
  void run_durable_work(std::unique_lock<AdaptiveMutex>& lock);
  // REQUIRES: mutex_ is held and no flush runs. Takes the waiters to wake out of
  // waiters_, in the order to wake them: one not answered, to flush next, then the
  // answered ones; the other waiters not answered stay.
  std::vector<std::shared_ptr<Waiter>> take_waiters_to_wake();
  static void wake(const std::vector<std::shared_ptr<Waiter>>& waiters);
  // REQUIRES: mutex_ is held by `lock` and flushing_ was set by this thread. Flushes
  // everything appended so far and runs its work, wakes the waiters and calls the
  // completions that flush answered; flushes again while completions are left that no
  // waiter will flush for. Returns the first flush's answer, with flushing_ clear and
  // `lock` released.
  std::expected<void, std::string> flush_rounds(std::unique_lock<AdaptiveMutex>& lock);
  // REQUIRES: write_mutex_ is held, and mutex_ by `lock`. Writes the bytes handed over
  // (letting mutex_ go meanwhile); false when they are lost to a failure, kept in failed_.
  bool write_handed(std::unique_lock<AdaptiveMutex>& lock);
  // REQUIRES: write_mutex_ and mutex_ are held. Keeps `why` as the failure, when none is
  // kept yet, and takes back what no flush made durable (the header above).
  void fail(std::string why);

  // Held while handed-over bytes are taken and written, so that whoever needs the file to
  // hold them waits for a write under way. Taken before mutex_, never after.
  std::mutex write_mutex_;
  std::string written_;  // guarded by write_mutex_: the buffer last written, kept for reuse
  // Taken three times by each commit and around each flush, for a few microseconds: a
  // committer that slept at once for a flushing thread holding it waited tens of
  // microseconds for its wake-up, off the administration's one committing thread.
  mutable AdaptiveMutex mutex_;
  std::vector<std::shared_ptr<Waiter>> waiters_;  // guarded by mutex_
  std::shared_ptr<const File> segment_;  // guarded by mutex_, as everything below
  std::uint64_t appended_ = 0;
  std::uint64_t durable_ = 0;
  // In segment_: where the last record appended ends, and where the last one a flush made
  // durable does.
  std::uint64_t appended_end_ = 0;
  std::uint64_t durable_end_ = 0;
  bool taken_back_ = true;
  bool flushing_ = false;
  bool blocking_flusher_ = false;  // the running flush's thread is a flush_through caller's
  std::uint64_t running_from_ = UINT64_MAX;  // the first transaction whose work the running flush runs
  std::optional<std::string> failed_;
  std::atomic<bool> has_failed_{false};  // set once failed_ is
  std::string handed_;  // bytes handed over and not yet taken for writing, from handed_at_
  std::uint64_t handed_at_ = 0;
  bool lost_ = false;  // handed-over bytes were dropped unwritten, to failed_
  bool draining_ = false;  // a thread runs queued work after the failure (run_durable_work)
  std::vector<std::pair<std::uint64_t, std::function<void()>>> queued_;
  std::vector<std::pair<std::uint64_t, Completion>> completions_;  // left while a flush runs
  std::function<IoResult(const File&)> flush_;  // set: used instead of File::sync_data
  Runner runner_;                               // set: where when_durable's flushes run
  Write write_;                                 // set: used instead of File::write_at
};

}  // namespace tarnivel
