// Bytes of request bodies held in memory for requests without a live session, counted
// against a connection's share and the server's (transport_limits.h). A hold grows as a
// body arrives and gives its bytes back when it goes: when the body's request is
// finished, refused or reset, on whatever thread that happens.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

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

// The bytes one body holds of both shares. Empty (holding nothing, bound to no share)
// when default-made: the body of a request with a session.
class BodyHold {
 public:
  BodyHold() = default;
  BodyHold(std::shared_ptr<ByteBudget> connection, std::shared_ptr<ByteBudget> server);
  BodyHold(BodyHold&& other) noexcept;
  BodyHold& operator=(BodyHold&& other) noexcept;
  ~BodyHold();

  bool bound() const { return connection_ != nullptr; }
  // Makes the hold cover `total` bytes; true when it already did or both shares gave the
  // difference. An unbound hold covers everything.
  bool cover(std::uint64_t total);
  // Gives every byte back; the hold stays bound.
  void release();
  std::uint64_t held() const { return held_; }

 private:
  std::shared_ptr<ByteBudget> connection_;
  std::shared_ptr<ByteBudget> server_;
  std::uint64_t held_ = 0;
};

}  // namespace tarnivel
