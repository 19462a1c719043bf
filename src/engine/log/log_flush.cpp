#include "engine/log/log_flush.h"

namespace tarnivel {

void LogFlusher::appended(std::uint64_t tx, std::shared_ptr<const File> segment) {
  std::lock_guard lock(mutex_);
  appended_ = tx;
  if (segment_ != segment) segment_ = std::move(segment);
}

void LogFlusher::after_durable(std::uint64_t tx, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queued_.emplace_back(tx, std::move(work));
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

std::expected<void, std::string> LogFlusher::flush_through(std::uint64_t tx) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (failed_) return std::unexpected(*failed_);
    // Work up to tx still queued, or taken by the running flush and maybe not run yet:
    // tx may be durable already (an earlier flush reached it) while its work is not done.
    const bool work_due = (!queued_.empty() && queued_.front().first <= tx) || (flushing_ && running_from_ <= tx);
    if (durable_ >= tx && !work_due) return {};
    if (!flushing_) break;
    flushed_.wait(lock);
  }
  flushing_ = true;
  const std::uint64_t target = appended_;
  std::shared_ptr<const File> segment = segment_;
  const std::function<IoResult(const File&)> flush = flush_;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> due;
  auto split = queued_.begin();
  while (split != queued_.end() && split->first <= target) ++split;
  due.assign(std::make_move_iterator(queued_.begin()), std::make_move_iterator(split));
  queued_.erase(queued_.begin(), split);
  running_from_ = due.empty() ? UINT64_MAX : due.front().first;
  lock.unlock();

  IoResult synced = IoResult{};
  if (durable_ < target && segment) synced = flush ? flush(*segment) : segment->sync_data();
  if (synced)
    for (auto& [number, work] : due) work();

  lock.lock();
  flushing_ = false;
  running_from_ = UINT64_MAX;
  if (synced) {
    durable_ = target;
  } else if (!failed_) {
    failed_ = "the log could not be flushed (" + synced.error() + ")";
  }
  flushed_.notify_all();
  if (failed_) return std::unexpected(*failed_);
  return {};
}

}  // namespace tarnivel
