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
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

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

  const std::vector<T>& vector() const { return items_ ? *items_ : empty_vector(); }
  operator const std::vector<T>&() const { return vector(); }

  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T* data() const { return items_ ? items_->data() : nullptr; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& operator[](std::size_t i) const { return (*items_)[i]; }
  const T& front() const { return items_->front(); }
  const T& back() const { return items_->back(); }

  // The elements to change, this copy's own from now on.
  std::vector<T>& edit() {
    if (!items_)
      items_ = std::make_shared<std::vector<T>>();
    else if (items_.use_count() > 1)
      items_ = std::make_shared<std::vector<T>>(*items_);
    return *items_;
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
      items_ = std::make_shared<std::vector<T>>(std::move(items));
  }

  std::shared_ptr<std::vector<T>> items_;
};

}  // namespace tarnivel
