#include "engine/log/log_flush.h"

#include <algorithm>
#include <utility>

#include "types/stop.h"

namespace tarnivel {

namespace {

std::mutex not_taken_back_mutex;
std::function<void(const std::string&)> not_taken_back_handler;  // guarded by not_taken_back_mutex

}  // namespace

void LogFlusher::on_failure_not_taken_back(std::function<void(const std::string& why)> handler) {
  std::lock_guard lock(not_taken_back_mutex);
  not_taken_back_handler = std::move(handler);
}

void LogFlusher::appended(std::uint64_t tx, std::shared_ptr<const File> segment, std::uint64_t at,
                          std::uint64_t end, std::span<const std::span<const std::uint8_t>> record) {
  std::lock_guard lock(mutex_);
  appended_ = tx;
  if (segment_ != segment) {
    if (!handed_.empty()) throw Stop("a segment was begun before the older one's records were written");
    segment_ = std::move(segment);
    durable_end_ = at;
  }
  if (!record.empty()) {
    end = at;
    for (std::span<const std::uint8_t> piece : record) end += piece.size();
  }
  appended_end_ = end;
  if (record.empty()) return;
  if (failed_) {
    // Never written: the append's own flush_through answers the failure.
    lost_ = true;
    return;
  }
  if (handed_.empty()) {
    handed_at_ = at;
  } else if (handed_at_ + handed_.size() != at) {
    throw Stop("a record was handed over apart from the records before it");
  }
  for (std::span<const std::uint8_t> piece : record)
    handed_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
}

void LogFlusher::set_write(Write write) {
  std::lock_guard lock(mutex_);
  write_ = std::move(write);
}

bool LogFlusher::write_handed(std::unique_lock<AdaptiveMutex>& lock) {
  if (failed_) {
    if (!handed_.empty()) lost_ = true;
    handed_.clear();
    return !lost_;
  }
  if (handed_.empty()) return true;
  // The buffer written last time takes the next records, so that neither is grown anew.
  written_.clear();
  std::swap(written_, handed_);
  const std::uint64_t at = handed_at_;
  std::shared_ptr<const File> segment = segment_;
  const Write write = write_;
  lock.unlock();
  IoResult wrote = write ? write(*segment, at, written_) : segment->write_at(at, written_);
  // A transaction as large as a body piece does not keep its size here.
  constexpr std::size_t kKeptBuffer = std::size_t{1} << 20;
  if (written_.capacity() > kKeptBuffer) std::string().swap(written_);
  lock.lock();
  if (wrote) return true;
  fail("the log could not be written (" + wrote.error() + ")");
  lost_ = true;
  handed_.clear();
  return false;
}

void LogFlusher::fail(std::string why) {
  if (failed_) return;
  failed_ = std::move(why);
  has_failed_.store(true, std::memory_order_release);
  if (segment_) {
    // Both locks are held: no write of handed-over bytes or in place runs meanwhile, and
    // none follows, since each looks at failed_ first.
    IoResult cut = segment_->truncate(durable_end_);
    if (cut) cut = segment_->sync();
    taken_back_ = cut.has_value();
  }
  if (taken_back_) return;
  std::lock_guard lock(not_taken_back_mutex);
  if (not_taken_back_handler) not_taken_back_handler(*failed_);
}

IoResult LogFlusher::write_in_place(const File& segment, std::uint64_t at,
                                    std::span<const std::span<const std::uint8_t>> pieces) {
  // Held through the write, so that a failure's cut comes before or after it, never amid it.
  std::lock_guard writing(write_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (failed_) return std::unexpected("the log takes no more records (" + *failed_ + ")");
  }
  return segment.write_gathered(at, pieces);
}

bool LogFlusher::taken_back() const {
  std::lock_guard lock(mutex_);
  return taken_back_;
}

LogFlusher::~LogFlusher() { (void)write_handed_over(); }

std::expected<void, std::string> LogFlusher::write_handed_over() {
  std::lock_guard writing(write_mutex_);
  std::unique_lock lock(mutex_);
  if (!write_handed(lock)) return std::unexpected(*failed_);
  return {};
}

void LogFlusher::after_durable(std::uint64_t tx, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // After a failure only the work of durable records runs, by whoever is answered next.
  if (failed_ && tx > durable_) return;
  queued_.emplace_back(tx, std::move(work));
}

void LogFlusher::set_runner(Runner run) {
  std::lock_guard lock(mutex_);
  runner_ = std::move(run);
}

void LogFlusher::set_flush(std::function<IoResult(const File&)> flush) {
  std::lock_guard lock(mutex_);
  flush_ = std::move(flush);
}

std::optional<std::string> LogFlusher::failure() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

std::expected<void, std::string> LogFlusher::flush_all() {
  std::uint64_t last = 0;
  {
    std::lock_guard lock(mutex_);
    last = appended_;
  }
  return flush_through(last);
}

bool LogFlusher::answered(std::uint64_t tx) const {
  // Work up to tx still queued: tx may be durable already (an earlier flush reached it)
  // while its work is not done.
  return durable_ >= tx && (queued_.empty() || queued_.front().first > tx);
}

bool LogFlusher::answered_while_flushing(std::uint64_t tx) const {
  // Work up to tx taken by the running flush may not have run yet even when tx is durable.
  return running_from_ > tx && answered(tx);
}

std::optional<std::string> LogFlusher::answer_for(std::uint64_t tx) const {
  // After a failure a record made durable by an earlier flush is stored whether or not
  // its work has run: the cut kept it, so the next opening finds it. Its work may still
  // have been queued when the failure came, since a flush takes what was appended while
  // the appender still holds the log lock and queues its work after.
  if (failed_) return durable_ >= tx ? std::nullopt : failed_;
  return std::nullopt;
}

void LogFlusher::run_durable_work(std::unique_lock<AdaptiveMutex>& lock) {
  // One thread at a time, so that the work runs in log order as it would have.
  while (!draining_ && !queued_.empty()) {
    if (queued_.front().first > durable_) {
      queued_.clear();  // never durable: its transaction was answered as failed
      return;
    }
    std::function<void()> work = std::move(queued_.front().second);
    queued_.erase(queued_.begin());
    draining_ = true;
    lock.unlock();
    work();
    lock.lock();
    draining_ = false;
  }
}

std::vector<std::shared_ptr<LogFlusher::Waiter>> LogFlusher::take_waiters_to_wake() {
  // One of those not answered first, to flush next; the others stay asleep until that
  // flush answers them. A wake-up costs the waker a system call and, on a processor that
  // sleeps, an interrupt: waking every one of them, to go back to sleep but the first,
  // cost more than the next flush gains from starting with the earliest of them.
  std::vector<std::shared_ptr<Waiter>> wake;
  wake.reserve(waiters_.size());
  std::vector<std::shared_ptr<Waiter>> left;
  for (std::shared_ptr<Waiter>& waiter : waiters_) {
    if (failed_ || answered(waiter->tx)) continue;
    if (wake.empty()) {
      waiter->decided = Waiter::kFlushNext;
      wake.push_back(std::move(waiter));
    } else {
      left.push_back(std::move(waiter));
    }
  }
  for (std::shared_ptr<Waiter>& waiter : waiters_)
    if (waiter) {
      waiter->failure = answer_for(waiter->tx);
      waiter->decided = Waiter::kAnswered;
      wake.push_back(std::move(waiter));
    }
  waiters_ = std::move(left);
  return wake;
}

void LogFlusher::wake(const std::vector<std::shared_ptr<Waiter>>& waiters) {
  for (const std::shared_ptr<Waiter>& waiter : waiters) {
    {
      std::lock_guard lock(waiter->mutex);
      waiter->state = waiter->decided;
    }
    waiter->woken.notify_one();
  }
}

std::expected<void, std::string> LogFlusher::flush_through(std::uint64_t tx) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (failed_) {
      run_durable_work(lock);
      if (auto failure = answer_for(tx)) return std::unexpected(std::move(*failure));
      return {};
    }
    if (!flushing_) {
      // A flush that ends wakes one of the waiters it did not answer to flush next, so
      // a waiter left asleep meanwhile is flushed for.
      if (answered(tx)) return {};
      break;
    }
    if (answered_while_flushing(tx)) return {};
    auto waiter = std::make_shared<Waiter>(tx);
    waiters_.push_back(waiter);
    lock.unlock();
    int state = Waiter::kWaiting;
    {
      std::unique_lock own(waiter->mutex);
      waiter->woken.wait(own, [&waiter] { return waiter->state != Waiter::kWaiting; });
      state = waiter->state;
    }
    if (state == Waiter::kAnswered) {
      if (waiter->failure) return std::unexpected(*waiter->failure);
      return {};
    }
    lock.lock();
  }
  flushing_ = true;
  blocking_flusher_ = true;
  if (flush_rounds(lock)) return {};
  // The flush failed; tx may have been made durable by an earlier one all the same.
  lock.lock();
  run_durable_work(lock);
  if (auto failure = answer_for(tx)) return std::unexpected(std::move(*failure));
  return {};
}

// The flush handed to the runner: run once, by the runner or, dropped unrun, where it is
// dropped, so that the completions waiting for it are always answered. The completions
// it answers hold the log open until then.
class LogFlusher::HandedFlush {
 public:
  explicit HandedFlush(LogFlusher* flusher) : flusher_(flusher) {}
  HandedFlush(HandedFlush&& other) noexcept : flusher_(std::exchange(other.flusher_, nullptr)) {}
  HandedFlush& operator=(HandedFlush&&) = delete;
  ~HandedFlush() { (*this)(); }
  void operator()() {
    if (LogFlusher* flusher = std::exchange(flusher_, nullptr)) {
      std::unique_lock lock(flusher->mutex_);
      (void)flusher->flush_rounds(lock);
    }
  }

 private:
  LogFlusher* flusher_;
};

void LogFlusher::when_durable(std::uint64_t tx, Completion done) {
  std::unique_lock lock(mutex_);
  if (failed_) run_durable_work(lock);
  std::optional<std::string> failure = answer_for(tx);
  if (!failed_) {
    if (flushing_) {
      if (!answered_while_flushing(tx)) {
        if (blocking_flusher_) {
          // The flushing thread's caller waits for its answer: it is not kept flushing for
          // others, and this thread waits as the blocking callers do.
          lock.unlock();
          auto flushed = flush_through(tx);
          return done(flushed ? std::nullopt : std::optional<std::string>(flushed.error()));
        }
        completions_.emplace_back(tx, std::move(done));
        return;
      }
    } else if (!answered(tx)) {
      // No flush runs: this thread flushes, or the runner's, and the rounds answer this
      // completion too.
      completions_.emplace_back(tx, std::move(done));
      flushing_ = true;
      blocking_flusher_ = false;
      if (runner_) {
        Runner run = runner_;
        lock.unlock();
        run(HandedFlush(this));
        return;
      }
      (void)flush_rounds(lock);
      return;
    }
  }
  lock.unlock();
  done(std::move(failure));
}

std::expected<void, std::string> LogFlusher::flush_rounds(std::unique_lock<AdaptiveMutex>& lock) {
  // The answer of the first round: the one that flushed what the caller appended.
  std::optional<std::optional<std::string>> own_answer;
  for (;;) {
    lock.unlock();
    std::unique_lock writing(write_mutex_);
    lock.lock();
    const std::uint64_t target = appended_;
    const std::uint64_t target_end = appended_end_;
    std::shared_ptr<const File> segment = segment_;
    const std::function<IoResult(const File&)> flush = flush_;
    // Everything handed over up to target is written before the flush begins.
    const bool written = write_handed(lock);
    // The work up to target, taken once the write is through: a failed write leaves it
    // queued, where the failure's answers find it.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> due;
    if (written) {
      auto split = queued_.begin();
      while (split != queued_.end() && split->first <= target) ++split;
      due.assign(std::make_move_iterator(queued_.begin()), std::make_move_iterator(split));
      queued_.erase(queued_.begin(), split);
    }
    running_from_ = due.empty() ? UINT64_MAX : due.front().first;
    lock.unlock();
    writing.unlock();

    IoResult synced = IoResult{};
    if (!written)
      synced = std::unexpected(std::string("written"));  // failed_ holds the write's failure
    else if (durable_ < target && segment)
      synced = flush ? flush(*segment) : segment->sync_data();
    if (synced)
      for (auto& [number, work] : due) work();

    // A failure takes back what was not made durable before any waiter hears of it,
    // with both locks, as the write's own failure does.
    std::unique_lock<std::mutex> taking_back;
    if (!synced) taking_back = std::unique_lock(write_mutex_);
    lock.lock();
    running_from_ = UINT64_MAX;
    if (synced) {
      durable_ = target;
      if (segment_ == segment) durable_end_ = std::max(durable_end_, target_end);
    } else {
      fail("the log could not be flushed (" + synced.error() + ")");
      // The work of the records an earlier flush made durable goes back in front of what
      // was queued meanwhile, and runs before anyone hears of the failure; the rest is
      // dropped there.
      queued_.insert(queued_.begin(), std::make_move_iterator(due.begin()), std::make_move_iterator(due.end()));
      due.clear();
    }
    if (taking_back) taking_back.unlock();
    if (failed_) run_durable_work(lock);
    std::optional<std::string> failure = failed_;
    if (!own_answer) own_answer = failure;
    // The completions this flush answered; the others wait for the next.
    std::vector<std::pair<Completion, std::optional<std::string>>> answered_now;  // with its answer
    std::vector<std::pair<std::uint64_t, Completion>> left;
    for (auto& [tx, done] : completions_) {
      if (failure || answered(tx)) {
        answered_now.emplace_back(std::move(done), answer_for(tx));
      } else {
        left.emplace_back(tx, std::move(done));
      }
    }
    completions_ = std::move(left);
    std::vector<std::shared_ptr<Waiter>> wake = take_waiters_to_wake();
    // A waiter told to flush next flushes for the completions as well; with none, this
    // thread goes on flushing, since no other thread waits for them.
    const bool again = !completions_.empty() && std::none_of(wake.begin(), wake.end(), [](const auto& waiter) {
      return waiter->decided == Waiter::kFlushNext;
    });
    flushing_ = again;
    lock.unlock();
    LogFlusher::wake(wake);
    for (auto& [done, answer] : answered_now) done(std::move(answer));
    // Let go with no lock held: a completion may hold the last handle of what owns this log.
    answered_now.clear();
    if (!again) {
      if (*own_answer) return std::unexpected(std::move(**own_answer));
      return {};
    }
    lock.lock();
  }
}

}  // namespace tarnivel
