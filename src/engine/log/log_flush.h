// Group commit: the flush of the log's newest segment, shared by the transactions that
// were appended while the previous flush ran.
//
// A commit writes its record under the log lock and leaves the flush to this object: it
// lets the log lock go and waits in flush_through for its own transaction. The first
// waiter that finds no flush running flushes everything appended so far; those who come
// while it runs wait, and the next of them flushes whatever was appended meanwhile in
// one go. A transaction is durable, and its commit answered, only once a flush that
// began after its record was written has succeeded.
//
// Work that must happen in log order once a transaction is durable (publishing it) is
// queued with its transaction number under the log lock and run by the flushing thread
// after its flush, before any waiter is woken.
//
// A finished flush hands every waiter it answered its answer, so that none takes the
// flusher's mutex again on its way out (the next writer's append would queue behind
// them), and wakes the waiters it did not answer first: the first of them to run
// flushes next, the others wait again.
//
// A failed flush may have let the kernel drop the unwritten records, and a later flush
// could report success without them: the first failure is kept, every later flush
// answers it, and the log takes no more records until it is opened again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace tarnivel {

class LogFlusher {
 public:
  // REQUIRES (the three below): the log lock is held.
  // Transaction tx was written whole to `segment`, which holds every record appended
  // since the last call's (a new segment is begun only once the older one is durable).
  void appended(std::uint64_t tx, std::shared_ptr<const File> segment);
  // Runs `work` after the flush that makes transaction tx durable; dropped when that
  // flush fails.
  void after_durable(std::uint64_t tx, std::function<void()> work);
  // The kept failure, if any.
  std::optional<std::string> failure() const;

  // Returns once every record up to transaction tx is durable, flushing when no flush
  // is running; the error is the kept failure. Takes no lock of the engine's.
  std::expected<void, std::string> flush_through(std::uint64_t tx);
  // The same for everything appended so far.
  std::expected<void, std::string> flush_all();

  // Replaces the segment's flush (File::sync_data): a test holds or fails it with this.
  // REQUIRES: no flush is running.
  void set_flush(std::function<IoResult(const File&)> flush);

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
  // REQUIRES: mutex_ is held and no flush runs. Whether tx is durable with its work done.
  bool answered(std::uint64_t tx) const;
  // REQUIRES: mutex_ is held and no flush runs. Takes every waiter out of waiters_, in
  // the order to wake them: those not answered, to flush next, then the answered ones.
  std::vector<std::shared_ptr<Waiter>> take_waiters_to_wake();
  static void wake(const std::vector<std::shared_ptr<Waiter>>& waiters);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Waiter>> waiters_;  // guarded by mutex_
  std::shared_ptr<const File> segment_;  // guarded by mutex_, as everything below
  std::uint64_t appended_ = 0;
  std::uint64_t durable_ = 0;
  bool flushing_ = false;
  std::uint64_t running_from_ = UINT64_MAX;  // the first transaction whose work the running flush runs
  std::optional<std::string> failed_;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> queued_;
  std::function<IoResult(const File&)> flush_;  // set: used instead of File::sync_data
};

}  // namespace tarnivel
