// "the streams": one counter per session that lets a session's newest event stream end
// its older ones. Opening a stream raises the counter of its session (made at 0 the
// first time) and takes the raised value as the stream's own number; a stream whose
// number is no longer the counter's value has been replaced and ends. One session's
// streams share one counter whatever administration they follow. Entries stay while
// the server runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "engine/db/named_mutex.h"

namespace tarnivel {

class StreamCounters {
 public:
  struct Counter;

  // One stream's hold on its session's counter. Dropping it stops the notification.
  class Ticket {
   public:
    Ticket(std::shared_ptr<Counter> counter, std::uint64_t id, std::uint64_t number);
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    // The value this stream raised the counter to.
    std::uint64_t number() const { return number_; }
    // Whether a later stream of the session raised the counter again.
    bool replaced() const;

   private:
    std::shared_ptr<Counter> counter_;
    std::uint64_t id_ = 0;
    std::uint64_t number_ = 0;
  };

  // Raises the session's counter and answers the stream's ticket. The raise and the
  // reading of the raised value happen under the counter's lock, so no two streams of a
  // session share a number. `on_replaced` is called on the raising thread of every later
  // stream of the session, with no lock held; it must not block. Every earlier stream's
  // `on_replaced` is called before this returns. A poisoned lock stops the work in hand
  // with "the streams".
  std::unique_ptr<Ticket> raise(std::uint64_t session, std::function<void()> on_replaced);

 private:
  NamedMutex<std::map<std::uint64_t, std::shared_ptr<Counter>>> counters_{"the streams"};
};

}  // namespace tarnivel
