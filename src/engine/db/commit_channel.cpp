#include "engine/db/commit_channel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnivel {

struct CommitChannel::State {
  explicit State(std::size_t capacity) : ring(capacity), takers(capacity, 0) {}
  std::mutex mutex;
  std::condition_variable published;
  std::vector<SharedCommit> ring;
  // For each kept value, the receivers that have yet to take it: those subscribed when it
  // was published whose position is still at or before it. The slot lets go of the value
  // when this reaches 0, so that values every receiver has taken are not held until the
  // ring comes round to them. Kept by each publish, take and leave in O(1) per value,
  // whatever the number of receivers.
  std::vector<std::size_t> takers;
  // Written under the mutex; atomic so that Receiver::caught_up may read them without it.
  std::atomic<std::uint64_t> next_seq{0};  // the sequence number the next value gets
  std::atomic<bool> closed{false};
  std::uint64_t next_id = 1;
  std::size_t receivers = 0;
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> notifiers;

  // REQUIRES (both): the mutex is held.
  std::uint64_t seq() const { return next_seq.load(std::memory_order_relaxed); }
  std::uint64_t oldest() const { return seq() > ring.size() ? seq() - ring.size() : 0; }
};

CommitChannel::CommitChannel(std::size_t capacity) : state_(std::make_shared<State>(capacity == 0 ? 1 : capacity)) {}

CommitChannel::~CommitChannel() {
  std::vector<std::shared_ptr<std::function<void()>>> notify;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed.store(true, std::memory_order_release);
    for (auto& [id, f] : state_->notifiers) notify.push_back(f);
  }
  state_->published.notify_all();
  for (auto& f : notify) (*f)();
}

void CommitChannel::publish(SharedCommit value) {
  publish_made([&value] { return std::move(value); });
}

void CommitChannel::publish_made(const std::function<SharedCommit()>& make) {
  std::vector<std::shared_ptr<std::function<void()>>> notify;
  SharedCommit overwritten;  // a value a lagging receiver missed, freed outside the lock
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receivers == 0) return;
    const std::uint64_t seq = state_->seq();
    const std::size_t slot = seq % state_->ring.size();
    overwritten = std::exchange(state_->ring[slot], make());
    state_->takers[slot] = state_->receivers;
    state_->next_seq.store(seq + 1, std::memory_order_release);
    for (auto& [id, f] : state_->notifiers) notify.push_back(f);
  }
  state_->published.notify_all();
  for (auto& f : notify) (*f)();
}

CommitChannel::Receiver CommitChannel::subscribe() {
  std::lock_guard lock(state_->mutex);
  ++state_->receivers;
  return Receiver(state_, state_->seq(), state_->next_id++);
}

std::size_t CommitChannel::receiver_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->receivers;
}

CommitChannel::Receiver::Receiver(std::shared_ptr<State> state, std::uint64_t next, std::uint64_t id)
    : state_(std::move(state)), next_(next), id_(id) {}

CommitChannel::Receiver::Receiver(Receiver&& other) noexcept
    : state_(std::move(other.state_)), next_(other.next_), id_(other.id_) {}

CommitChannel::Receiver& CommitChannel::Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    leave();
    state_ = std::move(other.state_);
    next_ = other.next_;
    id_ = other.id_;
  }
  return *this;
}

CommitChannel::Receiver::~Receiver() { leave(); }

void CommitChannel::Receiver::leave() {
  if (!state_) return;
  // The values that only this receiver still held, freed outside the lock: the last
  // receiver's leaving lets go of everything kept.
  std::vector<SharedCommit> released;
  {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    s.notifiers.erase(id_);
    --s.receivers;
    for (std::uint64_t seq = std::max(next_, s.oldest()); seq < s.seq(); ++seq) {
      const std::size_t slot = seq % s.ring.size();
      if (--s.takers[slot] == 0) released.push_back(std::move(s.ring[slot]));
    }
  }
  state_.reset();
}

namespace {
Received take_next(CommitChannel::State& s, std::uint64_t& next) {
  std::uint64_t oldest = s.oldest();
  if (next < oldest) {
    Received r{Received::Kind::Lagged, nullptr, oldest - next};
    next = oldest;
    return r;
  }
  if (next == s.seq()) {
    const bool closed = s.closed.load(std::memory_order_relaxed);
    return Received{closed ? Received::Kind::Closed : Received::Kind::Empty, nullptr, 0};
  }
  const std::size_t slot = next % s.ring.size();
  Received r{Received::Kind::Value, nullptr, 0};
  // The last receiver to take a value takes the slot's hold on it too.
  if (--s.takers[slot] == 0) {
    r.value = std::move(s.ring[slot]);
  } else {
    r.value = s.ring[slot];
  }
  ++next;
  return r;
}
}  // namespace

Received CommitChannel::Receiver::try_receive() {
  if (!state_) return Received{Received::Kind::Closed, nullptr, 0};
  std::lock_guard lock(state_->mutex);
  return take_next(*state_, next_);
}

Received CommitChannel::Receiver::receive_for(std::chrono::milliseconds timeout) {
  if (!state_) return Received{Received::Kind::Closed, nullptr, 0};
  std::unique_lock lock(state_->mutex);
  state_->published.wait_for(lock, timeout,
                             [&] { return next_ != state_->seq() || state_->closed.load(std::memory_order_relaxed); });
  return take_next(*state_, next_);
}

bool CommitChannel::Receiver::caught_up() const {
  if (!state_) return false;
  return !state_->closed.load(std::memory_order_acquire) &&
         state_->next_seq.load(std::memory_order_acquire) == next_;
}

void CommitChannel::Receiver::on_publish(std::function<void()> notify) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (notify) {
    state_->notifiers[id_] = std::make_shared<std::function<void()>>(std::move(notify));
  } else {
    state_->notifiers.erase(id_);
  }
}

}  // namespace tarnivel
