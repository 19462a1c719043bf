// Objects no one holds any more, kept for the next user to fill again instead of
// allocating their buffers anew. An object is handed out shared (share); when its last
// holder lets it go, it comes back here if `keep` says it is worth keeping and fewer than
// the most are kept, and is freed otherwise. What lets it go may be another thread than
// the one that made it: kept, its blocks are not freed there (into the maker's heap,
// under that heap's lock) but reused by the next taker.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnivel {

template <class T>
class Spares {
 public:
  explicit Spares(std::size_t most) : most_(most) {}

  // A kept object, as its last holder left it; none when none is kept.
  std::unique_ptr<T> take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return nullptr;
    std::unique_ptr<T> object = std::move(kept_.back());
    kept_.pop_back();
    return object;
  }

  // `object`, shared; let go by its last holder, it is kept in `spares` when keep(object).
  template <class Keep>
  static std::shared_ptr<const T> share(std::shared_ptr<Spares> spares, T&& object, Keep keep) {
    return std::shared_ptr<const T>(new T(std::move(object)), [spares = std::move(spares), keep](T* gone) {
      std::unique_ptr<T> object(gone);
      if (!keep(*object)) return;
      std::lock_guard lock(spares->mutex_);
      if (spares->kept_.size() < spares->most_) spares->kept_.push_back(std::move(object));
    });
  }

 private:
  const std::size_t most_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> kept_;  // guarded by mutex_
};

}  // namespace tarnivel
