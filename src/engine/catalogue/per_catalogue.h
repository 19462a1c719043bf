// What is worked out from a catalogue once (table numbers, column positions, parsed
// constants), kept per catalogue so that every later commit of a transaction carrying
// the same catalogue finds it at once: a module's hooks, the commit's checks. A module
// whose tables a release lacks learns it once per catalogue and then costs nothing.
//
// Entries are keyed by the catalogue object itself and dropped once it is gone; what is
// kept must not point into the catalogue (numbers and copies only). Safe to use from any
// number of threads at once.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/catalogue/catalogue.h"

namespace tarnivel {

template <class T>
class PerCatalogue {
 public:
  // The value for the catalogue, made by `make(const Catalogue&)` on first use.
  template <class Make>
  std::shared_ptr<const T> get(const SharedCatalogue& catalogue, Make&& make) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, value] : entries_) {
        if (same_owner(key, catalogue)) return value;
      }
    }
    auto value = std::make_shared<const T>(make(*catalogue));
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [](const auto& entry) { return entry.first.expired(); });
    for (const auto& [key, kept] : entries_) {
      if (same_owner(key, catalogue)) return kept;  // made meanwhile by another thread
    }
    entries_.emplace_back(catalogue, value);
    return value;
  }

 private:
  static bool same_owner(const std::weak_ptr<const Catalogue>& key, const SharedCatalogue& catalogue) {
    return !key.owner_before(catalogue) && !catalogue.owner_before(key);
  }

  std::mutex mutex_;
  std::vector<std::pair<std::weak_ptr<const Catalogue>, std::shared_ptr<const T>>> entries_;
};

}  // namespace tarnivel
