// A vector whose copies share their elements until one of them is changed. A table's
// columns and indexes are copied with every table found by name (FoundTable holds a
// copy) and read far more often than changed; sharing makes such a copy cost two
// reference counts instead of every column's strings.
//
// Reading is as from a const std::vector (iterators are pointers to const elements, and
// the vector itself is at hand for functions that take one). Changing goes through
// edit(), or the few changing members below, which first copy the elements when another
// copy shares them; a reference obtained from edit() must not be used after the vector
// is copied.
//
// Elements with a name and a hidden flag (columns) are also found by name through a table
// of places by name, made on the first look-up and shared by every copy, so that it is
// made once per list however often the list is copied or searched. Changing the elements
// drops it; a reference obtained from edit() must not be used after such a look-up either.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "types/name_hash.h"

namespace tarnivel {

template <class T>
class SharedVector {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using const_iterator = const T*;
  using iterator = const T*;
  using const_reference = const T&;
  using reference = const T&;

  SharedVector() = default;
  SharedVector(std::vector<T> items) { assign(std::move(items)); }
  SharedVector(std::initializer_list<T> items) { assign(std::vector<T>(items)); }
  SharedVector& operator=(std::vector<T> items) {
    assign(std::move(items));
    return *this;
  }
  SharedVector& operator=(std::initializer_list<T> items) {
    assign(std::vector<T>(items));
    return *this;
  }

  const std::vector<T>& vector() const { return items_ ? items_->items : empty_vector(); }
  operator const std::vector<T>&() const { return vector(); }

  std::size_t size() const { return items_ ? items_->items.size() : 0; }
  bool empty() const { return size() == 0; }
  const T* data() const { return items_ ? items_->items.data() : nullptr; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& operator[](std::size_t i) const { return items_->items[i]; }
  const T& front() const { return items_->items.front(); }
  const T& back() const { return items_->items.back(); }

  // The place of the first element of that name that is not hidden, or none.
  std::optional<std::size_t> visible_place(std::string_view name) const {
    if (!items_) return std::nullopt;
    const Places& slots = items_->places();
    const std::uint32_t at = slots[name_slot(slots, name, items_->name_at())];
    if (at == 0) return std::nullopt;
    return at - 1;
  }

  // The elements to change, this copy's own from now on.
  std::vector<T>& edit() {
    if (!items_)
      items_ = std::make_shared<Block>(std::vector<T>{});
    else if (items_.use_count() > 1)
      items_ = std::make_shared<Block>(std::vector<T>(items_->items));
    else
      items_->forget_places();
    return items_->items;
  }
  void push_back(T item) { edit().push_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return edit().emplace_back(std::forward<Args>(args)...);
  }
  void insert(const T* at, T item) {
    const std::ptrdiff_t offset = at - begin();
    std::vector<T>& items = edit();
    items.insert(items.begin() + offset, std::move(item));
  }
  void reserve(std::size_t n) { edit().reserve(n); }
  void resize(std::size_t n) { edit().resize(n); }
  void clear() { items_.reset(); }

  friend bool operator==(const SharedVector& a, const SharedVector& b) {
    return a.items_ == b.items_ || a.vector() == b.vector();
  }
  friend bool operator==(const SharedVector& a, const std::vector<T>& b) { return a.vector() == b; }

 private:
  static const std::vector<T>& empty_vector() {
    static const std::vector<T> none;
    return none;
  }
  void assign(std::vector<T> items) {
    if (items.empty())
      items_.reset();
    else
      items_ = std::make_shared<Block>(std::move(items));
  }

  // The places of the visible elements by name (types/name_hash.h).
  using Places = std::vector<std::uint32_t>;

  // The elements and, once asked for, their places by name.
  struct Block {
    explicit Block(std::vector<T> elements) : items(std::move(elements)) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { delete made.load(std::memory_order_acquire); }

    // Made by whichever reader asks first; one that loses the race keeps the winner's.
    const Places& places() const {
      if (const Places* kept = made.load(std::memory_order_acquire)) return *kept;
      auto fresh = std::make_unique<Places>(name_slot_count(items.size()), 0);
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].hidden) continue;
        // The first element of a name keeps it.
        std::uint32_t& slot = (*fresh)[name_slot(*fresh, items[i].name, name_at())];
        if (slot == 0) slot = static_cast<std::uint32_t>(i + 1);
      }
      const Places* expected = nullptr;
      if (made.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
      return *expected;
    }
    // The name at an element's place, for the table's probes.
    auto name_at() const {
      return [this](std::size_t i) { return std::string_view(items[i].name); };
    }
    // Only for the sole owner, about to change the elements.
    void forget_places() { delete made.exchange(nullptr, std::memory_order_acq_rel); }

    std::vector<T> items;
    mutable std::atomic<const Places*> made{nullptr};
  };

  std::shared_ptr<Block> items_;
};

}  // namespace tarnivel
