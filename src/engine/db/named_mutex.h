// A mutual-exclusion lock around a value, with a name, that is poisoned when a holder
// lets it go while a failure (a Stop or any other exception) unwinds through it. Taking
// a poisoned lock stops the work in hand with the lock's name, so that no later work
// builds on a state that a failed holder may have left half-changed.
//
// A guard remembers how many exceptions were in flight when it took the lock; only an
// exception that began while it held the lock poisons it (a guard taken during an
// unwinding and released by that same unwinding does not).
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tarnivel {

// Stops the work in hand with the lock's name.
[[noreturn]] void stop_on_poisoned_lock(std::string_view name);

template <class T>
class NamedMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), in_flight_(other.in_flight_) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        lock_ = std::move(other.lock_);
        in_flight_ = other.in_flight_;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    bool holds() const { return owner_ != nullptr; }

    // Lets the lock go now; poisons it when a failure is unwinding that began while held.
    void release() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > in_flight_) owner_->poisoned_.store(true);
      owner_ = nullptr;
      lock_.unlock();
    }

   private:
    friend class NamedMutex;
    Guard(NamedMutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), in_flight_(std::uncaught_exceptions()) {}
    NamedMutex* owner_ = nullptr;
    std::unique_lock<std::mutex> lock_;
    int in_flight_ = 0;
  };

  explicit NamedMutex(std::string name, T value = T{}) : name_(std::move(name)), value_(std::move(value)) {}
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Waits for the lock. A poisoned lock stops the work in hand with the lock's name.
  Guard lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_.load()) {
      lock.unlock();
      stop_on_poisoned_lock(name_);
    }
    return Guard(this, std::move(lock));
  }

  const std::string& name() const { return name_; }
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::string name_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace tarnivel
