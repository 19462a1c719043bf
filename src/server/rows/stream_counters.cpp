/*
 * Numbers the event streams of a session and tells the older ones when a newer one opens. raise
 * finds or makes the session's counter under the map's lock, then takes a number and registers its
 * watcher under the counter's own lock. The ticket it returns shares ownership of the counter and
 * removes that watcher when destroyed.
 */
#include "server/rows/stream_counters.h"

#include <mutex>
#include <utility>
#include <vector>

namespace tarnivel {

struct StreamCounters::Counter {
  std::mutex lock;
  std::uint64_t value = 0;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> watchers;
};

StreamCounters::Ticket::Ticket(std::shared_ptr<Counter> counter, std::uint64_t id, std::uint64_t number)
    : counter_(std::move(counter)), id_(id), number_(number) {}

StreamCounters::Ticket::~Ticket() {
  std::lock_guard guard(counter_->lock);
  counter_->watchers.erase(id_);
}

bool StreamCounters::Ticket::replaced() const {
  std::lock_guard guard(counter_->lock);
  return counter_->value != number_;
}

std::unique_ptr<StreamCounters::Ticket> StreamCounters::raise(std::uint64_t session,
                                                              std::function<void()> on_replaced) {
  std::shared_ptr<Counter> counter;
  {
    auto counters = counters_.lock();
    std::shared_ptr<Counter>& entry = (*counters)[session];
    if (!entry) entry = std::make_shared<Counter>();
    counter = entry;
  }
  std::vector<std::shared_ptr<std::function<void()>>> earlier;
  std::uint64_t id = 0;
  std::uint64_t number = 0;
  {
    std::lock_guard guard(counter->lock);
    number = ++counter->value;
    id = counter->next_id++;
    // Copies the shared pointers so that the callbacks run after the lock is released; a callback
    // that drops its own ticket takes this same lock and would deadlock here.
    for (const auto& [other, notify] : counter->watchers) earlier.push_back(notify);
    counter->watchers[id] = std::make_shared<std::function<void()>>(std::move(on_replaced));
  }
  for (const auto& notify : earlier)
    if (*notify) (*notify)();
  return std::make_unique<Ticket>(std::move(counter), id, number);
}

}  // namespace tarnivel
