// Bytes held in memory for request bodies (transport_limits.h): those of requests without
// a live session counted against a connection's share, the share of the remote address
// and the server's; those of signed-in callers against the share of their session and the
// server's. A hold grows as its request's head and body arrive and gives its
// bytes back when the request goes: when its handler has run, or it is refused, reset or
// out of time, on whatever thread that happens.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/adaptive_mutex.h"

namespace tarnivel {

// One share: a limit and the bytes taken from it. Thread-safe.
class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes n bytes when they fit; false (and nothing taken) otherwise.
  bool take(std::uint64_t n);
  void give(std::uint64_t n);
  std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  // The most ever taken at once.
  std::uint64_t peak() const { return peak_.load(std::memory_order_relaxed); }
  std::uint64_t limit() const { return limit_; }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
  std::atomic<std::uint64_t> peak_{0};
};

// The server's bytes of one kind of request, shared by holder (the remote address of a
// sessionless request, the session of a signed-in one): one holder holds at most its
// share. When the server's bytes are all held, a claim of a holder that holds less than
// another takes the place of that holder's oldest claim still open (whose body is still
// arriving): that claim's bytes return at once and its owner is told to end the request.
// Thread-safe. (The members say "address" for the holder.)
class BodyShares {
 public:
  // `least`: what one claim covers at the least, however few its bytes.
  BodyShares(std::uint64_t per_address, std::uint64_t per_server, std::uint64_t least = 0)
      : per_address_(per_address), per_server_(per_server), least_(least) {}
  BodyShares(const BodyShares&) = delete;
  BodyShares& operator=(const BodyShares&) = delete;

 private:
  struct Address;

 public:
  // The bytes of one request. `give_way` is called at most once, on the thread of the
  // claim that takes its place, with no lock held: the owner must then end the request
  // (its later calls on the claim take nothing).
  struct Claim {
    std::string address;
    std::function<void()> give_way;
    std::uint64_t held = 0;
    // The address's entry, while the claim holds bytes (the entry stays while any of its
    // claims does): a request's later steps do not look its address up again.
    Address* at = nullptr;
    bool open = true;       // its body is still arriving: it may give way
    bool displaced = false;  // it gave way
    std::list<Claim*>::iterator place;
  };

  std::unique_ptr<Claim> claim(std::string address, std::function<void()> give_way);
  // Makes the claim cover `total` bytes; false (nothing more taken) when the address's
  // share or the server's cannot give the difference, or the claim gave way.
  bool cover(Claim& claim, std::uint64_t total);
  // The body is complete: the claim no longer gives way. False when it gave way already.
  bool close(Claim& claim);
  // Gives every byte of the claim back.
  void release(Claim& claim);

  std::uint64_t used() const;
  std::uint64_t peak() const;
  std::uint64_t held_by(const std::string& address) const;
  // The holders the shares keep an entry for: those that hold bytes or have a claim open.
  std::size_t holders() const;
  // What a new claim of the holder could take now without displacing another's.
  std::uint64_t room(const std::string& address) const;
  std::uint64_t least() const { return least_; }

 private:
  struct Address {
    std::uint64_t held = 0;
    std::list<Claim*> open;  // oldest first
  };

  const std::uint64_t per_address_;
  const std::uint64_t per_server_;
  const std::uint64_t least_;
  // Taken three times a request by every worker, each time briefly: a waiter spins
  // rather than sleeps at once.
  mutable AdaptiveMutex mutex_;
  std::unordered_map<std::string, Address> addresses_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
};

// The bytes one request holds of its connection's share and of the server's shares.
// Empty (holding nothing, bound to no share) when default-made: a request without a body.
class BodyHold {
 public:
  BodyHold() = default;
  BodyHold(std::shared_ptr<ByteBudget> connection, std::shared_ptr<BodyShares> server, std::string address,
           std::function<void()> give_way);
  BodyHold(BodyHold&& other) noexcept = default;
  BodyHold& operator=(BodyHold&& other) noexcept;
  ~BodyHold();

  bool bound() const { return connection_ != nullptr; }
  // Makes the hold cover `total` bytes; true when it already did or every share gave the
  // difference. An unbound hold covers everything.
  bool cover(std::uint64_t total);
  // The body is complete; false when the hold gave way to another address's request
  // (the owner has been told, or is about to be). An unbound hold never gives way.
  bool close();
  // Gives every byte back; the hold stays bound.
  void release();
  std::uint64_t held() const { return held_; }

 private:
  std::shared_ptr<ByteBudget> connection_;
  std::shared_ptr<BodyShares> server_;
  std::unique_ptr<BodyShares::Claim> claim_;
  std::uint64_t held_ = 0;
};

}  // namespace tarnivel
