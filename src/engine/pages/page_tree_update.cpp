#include "engine/pages/page_tree_update.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "engine/pages/page_bytes.h"

namespace tarnivel {

using namespace page_bytes;

namespace {

// A node page copied as its two used ranges, the header with the slots and the entries,
// with the free gap between them zeroed (as a valid node's gap is) rather than read: the
// gap's cache lines are not fetched from the source. Where the source is in another
// core's cache (writers taking turns on many cores) or in main memory, the lines fetched
// are most of a copy's cost. load_node has checked the node's bounds.
inline void copy_node_bytes(std::uint8_t* to, const NodeView& node) {
  const std::size_t slots_end = kNodeHeaderSize + 2u * node.count;
  copy_page_bytes(to, node.bytes, slots_end);
  std::memset(to + slots_end, 0, node.entries_start - slots_end);
  copy_page_bytes(to + node.entries_start, node.bytes + node.entries_start, kPageSize - node.entries_start);
}

}  // namespace

PageState::PageState(const std::uint8_t* mapping, std::uint64_t committed_count)
    : page_count(committed_count), mapping_(mapping), mapped_count_(committed_count), committed_count_(committed_count) {}

std::unique_ptr<PageBytes> PageState::fresh_buffer() {
  std::unique_ptr<PageBytes> b = any_buffer();
  b->fill(0);
  return b;
}

// A buffer whose every byte the caller writes: a spare one keeps its old bytes, and a
// new one is not zero-filled first (fresh_buffer fills it).
std::unique_ptr<PageBytes> PageState::any_buffer() {
  if (spare_.empty()) return std::make_unique_for_overwrite<PageBytes>();
  std::unique_ptr<PageBytes> b = std::move(spare_.back());
  spare_.pop_back();
  return b;
}

ChangedPages::Slot& PageState::allocate_slot() {
  ++pages_moved_;
  std::uint64_t p;
  if (!reusable.empty()) {
    p = reusable.take_lowest();
  } else {
    p = page_count++;
  }
  ChangedPages::Slot& slot = changed.slot(p);
  slot.stamp = operation_;
  return slot;
}

std::uint64_t PageState::allocate_page() {
  ChangedPages::Slot& slot = allocate_slot();
  slot.bytes = fresh_buffer();
  return slot.page;
}

std::pair<std::uint64_t, std::uint8_t*> PageState::touch_page_holding(const NodeView& node) {
  const std::uint64_t p = node.page;
  if (owns(p)) {
    touch_page(p);
    return {p, page(p).data()};
  }
  free_page(p);
  ChangedPages::Slot& slot = allocate_slot();
  slot.bytes = any_buffer();
  copy_node_bytes(slot.bytes->data(), node);
  return {slot.page, slot.bytes->data()};
}

void PageState::free_page(std::uint64_t p) {
  ++pages_moved_;
  if (std::unique_ptr<PageBytes> bytes = changed.erase(p)) {
    unmark_clean(p);
    retired_.push_back(std::move(bytes));
    reusable.insert(p);
  } else if (written_ahead(p)) {
    unmark_ahead(p);
    reusable.insert(p);
  } else {
    // A commit frees a page on each level of each tree it changes: room for that at
    // once rather than growing by doubling from one.
    if (freed.capacity() == 0) freed.reserve(16);
    freed.push_back(p);
  }
}

std::uint64_t PageState::touch_page(std::uint64_t p) {
  if (changed.contains(p)) {
    unmark_clean(p);
    return p;
  }
  if (written_ahead(p)) {
    take_back(p);
    return p;
  }
  free_page(p);
  return allocate_page();
}

PageBytes& PageState::page(std::uint64_t p) {
  ChangedPages::Slot& slot = changed.slot(p);
  if (!slot.bytes) return take_back(p);
  unmark_clean(p);
  slot.stamp = operation_;
  return *slot.bytes;
}

// The file holds the page's content: a buffer gets it again, for the page to be changed.
PageBytes& PageState::take_back(std::uint64_t p) {
  unmark_ahead(p);
  std::unique_ptr<PageBytes> b = any_buffer();
  read_ahead_page(p, *b);
  ChangedPages::Slot& slot = changed.slot(p);
  slot.bytes = std::move(b);
  slot.stamp = operation_;
  return *slot.bytes;
}

PageBytes& PageState::replace_page(std::uint64_t p) {
  if (written_ahead(p)) unmark_ahead(p);
  unmark_clean(p);
  ChangedPages::Slot& slot = changed.slot(p);
  if (slot.bytes) retired_.push_back(std::move(slot.bytes));
  slot.bytes = fresh_buffer();
  slot.stamp = operation_;
  return *slot.bytes;
}

void PageState::wrote_ahead(std::uint64_t p) {
  spare_.push_back(changed.erase(p));
  unmark_clean(p);
  ahead_.mark(p);
}

void PageState::read_ahead_page(std::uint64_t p, PageBytes& b) const {
  if (ahead_file_ != nullptr && ahead_file_->read_at(p * kPageSize, {b.data(), kPageSize})) return;
  copy_page_bytes(b.data(), mapping_ + p * kPageSize, kPageSize);
}

const std::uint8_t* PageState::read_back(std::uint64_t p) {
  if (ahead_file_ == nullptr || !written_ahead(p) || changed.size() >= read_back_room_) return nullptr;
  std::unique_ptr<PageBytes> b = any_buffer();
  if (!ahead_file_->read_at(p * kPageSize, {b->data(), kPageSize})) {
    spare_.push_back(std::move(b));
    return nullptr;
  }
  unmark_ahead(p);
  // Stamped as taken now: a page read often stays in memory rather than going to the
  // file again before pages changed longer ago.
  ChangedPages::Slot& slot = changed.slot(p);
  slot.bytes = std::move(b);
  slot.stamp = operation_;
  clean_.mark(p);
  ++read_back_count_;
  return slot.bytes->data();
}

const std::uint8_t* read_back_page(PageState& state, std::uint64_t p) { return state.read_back(p); }

void PageState::drop_clean() {
  if (clean_.count() == 0) return;
  std::vector<std::uint64_t> pages;
  pages.reserve(clean_.count());
  changed.for_each([&](const ChangedPages::Slot& s) {
    if (clean(s.page)) pages.push_back(s.page);
  });
  for (std::uint64_t p : pages) wrote_ahead(p);
}

void PageState::forget_written_ahead() {
  ahead_.clear();
  clean_.clear();
  // The pages above a remembered leaf may have been among them.
  rightmost_.fill(RightmostLeaf{});
}

std::string_view PageState::keep(std::string bytes) {
  if (!kept_) kept_ = std::make_unique<std::deque<std::string>>();
  kept_->push_back(std::move(bytes));
  return kept_->back();
}

void PageState::end_operation() {
  constexpr std::size_t kSpareLimit = 256;
  ++operation_;
  for (auto& b : retired_) {
    if (spare_.size() < kSpareLimit) spare_.push_back(std::move(b));
  }
  retired_.clear();
  if (kept_) kept_->clear();
}

void PageState::adopt_spares(std::vector<std::unique_ptr<PageBytes>>&& spares) {
  if (spare_.empty()) {
    spare_ = std::move(spares);
  } else {
    for (auto& b : spares) spare_.push_back(std::move(b));
  }
}

std::vector<std::unique_ptr<PageBytes>> PageState::take_spares() {
  for (auto& b : retired_) spare_.push_back(std::move(b));
  retired_.clear();
  return std::move(spare_);
}

namespace {

// An entry while its node is being changed. Inline parts are views into pages and keys
// that stay alive until the tree operation ends.
struct OwnedEntry {
  Part key;
  Part value;
  std::uint64_t child = 0;
};

using Entries = std::vector<OwnedEntry>;

// A node to be written: (separator, page) for its parent.
struct Item {
  Part separator;
  std::uint64_t page = 0;
};
// The pages a node's operation left, in order: nearly always one (two after a split), so
// a few are held in place and only a node rewritten into more pages takes the heap.
class Items {
 public:
  Items() = default;
  Items(std::initializer_list<Item> items) {
    for (const Item& item : items) push_back(item);
  }
  void reserve(std::size_t n) {
    if (n > kInPlace) heap_.reserve(n);
  }
  void push_back(const Item& item) {
    if (count_ < kInPlace) {
      std::construct_at(in_place() + count_, item);
    } else {
      if (count_ == kInPlace) heap_.assign(in_place(), in_place() + kInPlace);
      heap_.push_back(item);
    }
    ++count_;
  }
  std::size_t size() const { return count_; }
  Item& operator[](std::size_t k) { return data()[k]; }
  const Item& operator[](std::size_t k) const { return data()[k]; }
  const Item* begin() const { return data(); }
  const Item* end() const { return data() + count_; }

 private:
  static constexpr std::size_t kInPlace = 3;
  // Raw room for the first items: a node operation makes several of these on each level
  // of each insert, and zero-filling the room each time showed in the commit's profile.
  static_assert(std::is_trivially_copyable_v<Item> && std::is_trivially_destructible_v<Item>);
  Item* in_place() { return std::launder(reinterpret_cast<Item*>(in_place_)); }
  const Item* in_place() const { return std::launder(reinterpret_cast<const Item*>(in_place_)); }
  Item* data() { return count_ > kInPlace ? heap_.data() : in_place(); }
  const Item* data() const { return count_ > kInPlace ? heap_.data() : in_place(); }
  alignas(Item) std::byte in_place_[kInPlace * sizeof(Item)];
  std::vector<Item> heap_;
  std::size_t count_ = 0;
};

std::uint64_t key_cost(const Part& k) { return k.overflow ? 19 : k.bytes.size() + 5; }
std::uint64_t value_cost(const Part& v) { return v.overflow ? 16 : v.bytes.size() + 2; }
std::uint64_t entry_cost(const OwnedEntry& e, bool leaf) { return key_cost(e.key) + (leaf ? value_cost(e.value) : 8); }
// The bytes of a key part alone, as the merge of branches counts them.
std::uint64_t key_part_size(const Part& k) { return k.overflow ? 16 : k.bytes.size() + 2; }

std::uint64_t used_size(const OwnedEntry* begin, const OwnedEntry* end, bool leaf) {
  std::uint64_t sum = 0;
  for (auto* e = begin; e != end; ++e) sum += entry_cost(*e, leaf);
  return sum;
}
std::uint64_t used_size(const Entries& entries, bool leaf) {
  return used_size(entries.data(), entries.data() + entries.size(), leaf);
}

FormatResult<Entries> take_entries(const NodeView& node) {
  Entries entries;
  entries.reserve(node.count + 2u);
  for (unsigned i = 0; i < node.count; ++i) {
    auto e = read_entry(node, i);
    if (!e) return std::unexpected(std::move(e.error()));
    entries.push_back(OwnedEntry{e->key, e->value, e->child});
  }
  return entries;
}

std::uint8_t* put_part(std::uint8_t* at, const Part& part) {
  if (part.overflow) {
    store_u64(at, part.total);
    store_u64(at + 8, part.first);
    return at + 16;
  }
  store_u16(at, static_cast<std::uint16_t>(part.bytes.size()));
  if (!part.bytes.empty()) std::memcpy(at + 2, part.bytes.data(), part.bytes.size());
  return at + 2 + part.bytes.size();
}

// Writes one entry's bytes (its cost less the slot) at `at`.
void put_entry(std::uint8_t* at, const OwnedEntry& e, bool leaf) {
  if (leaf) {
    *at++ = static_cast<std::uint8_t>((e.key.overflow ? 1 : 0) | (e.value.overflow ? 2 : 0));
    at = put_part(at, e.key);
    put_part(at, e.value);
  } else {
    *at++ = e.key.overflow ? 1 : 0;
    store_u64(at, e.child);
    put_part(at + 8, e.key);
  }
}

// The header of a node of `count` entries; where its entries begin is stored once they
// are laid out.
void put_node_header(std::uint8_t* b, bool leaf, std::uint16_t count) {
  b[0] = leaf ? kLeafPage : kBranchPage;
  store_u16(b + 2, count);
  store_u16(b + 4, static_cast<std::uint16_t>(kNodeHeaderSize + 2u * count));
}

// `fresh`: p was just allocated, so its buffer is zero-filled and no entry lies in it; it
// is written as it stands. Otherwise the entries may lie in p's present bytes, which stay
// alive (retired) while a fresh buffer takes the node.
void write_node(PageState& state, std::uint64_t p, bool fresh, bool leaf, const OwnedEntry* begin,
                const OwnedEntry* end) {
  PageBytes& page = fresh ? state.page(p) : state.replace_page(p);
  std::uint8_t* b = page.data();
  put_node_header(b, leaf, static_cast<std::uint16_t>(end - begin));
  std::uint64_t offset = kPageSize;
  unsigned i = 0;
  for (auto* e = begin; e != end; ++e, ++i) {
    offset -= entry_cost(*e, leaf) - 2;
    put_entry(b + offset, *e, leaf);
    store_u16(b + kNodeHeaderSize + 2 * i, static_cast<std::uint16_t>(offset));
  }
  store_u16(b + 6, static_cast<std::uint16_t>(offset));
}

// ---- editing a node in place ----
//
// A node page as write_node lays it out is a function of its entries alone: entry i
// ends where entry i - 1 begins (entry 0 at the end of the page), its slot holds where
// it begins, and every other byte is zero. The edits below keep that layout, so that a
// node changed in place holds exactly the bytes write_node would give it; they spare
// rewriting a whole node for each key a write puts. Pages a write allocated are always
// in that layout; a page of the committed state is edited in place only after
// canonical_layout said it is.

std::uint16_t slot_of(const std::uint8_t* b, unsigned i) { return load_u16(b + kNodeHeaderSize + 2 * i); }
void set_slot(std::uint8_t* b, unsigned i, std::uint64_t v) {
  store_u16(b + kNodeHeaderSize + 2 * i, static_cast<std::uint16_t>(v));
}
std::uint64_t entry_end(const std::uint8_t* b, unsigned i) { return i == 0 ? kPageSize : slot_of(b, i - 1); }

// The used size of a node in that layout.
std::uint64_t laid_out_size(const NodeView& node) { return kPageSize - node.entries_start + 2u * node.count; }

// Whether the node is laid out as write_node would lay out its entries. Every entry is
// read with read_entry's checks, in order, so a damaged entry gives the same message as
// taking the node's entries would.
FormatResult<bool> canonical_layout(const NodeView& node) {
  const std::uint8_t* b = node.bytes;
  bool canonical = b[1] == 0 && load_u64(b + 8) == 0;
  std::uint64_t end = kPageSize;
  for (unsigned i = 0; i < node.count; ++i) {
    auto e = read_entry(node, i);
    if (!e) return std::unexpected(std::move(e.error()));
    std::uint64_t size = entry_cost(OwnedEntry{e->key, e->value, e->child}, node.leaf) - 2;
    if (slot_of(b, i) + size != end) canonical = false;
    end = slot_of(b, i);
  }
  if (!canonical || end != node.entries_start) return false;
  for (std::uint64_t k = kNodeHeaderSize + 2u * node.count; k < node.entries_start; ++k) {
    if (b[k] != 0) return false;
  }
  return true;
}

bool known_laid_out(const PageState& state, std::uint64_t p) {
  return state.laid_out_pages && p < state.laid_out_pages->size() && (*state.laid_out_pages)[p];
}

void remember_laid_out(PageState& state, std::uint64_t p) {
  if (!state.laid_out_pages) return;
  if (p >= state.laid_out_pages->size()) state.laid_out_pages->resize(p + 1);
  (*state.laid_out_pages)[p] = true;
}

// Inserts entry e at index k. REQUIRES: the node still fits a page.
void insert_in_place(std::uint8_t* b, unsigned k, const OwnedEntry& e, bool leaf) {
  unsigned n = load_u16(b + 2);
  std::uint64_t size = entry_cost(e, leaf) - 2;
  std::uint64_t start = load_u16(b + 6), end = entry_end(b, k);
  std::memmove(b + start - size, b + start, end - start);
  put_entry(b + end - size, e, leaf);
  std::memmove(b + kNodeHeaderSize + 2 * (k + 1), b + kNodeHeaderSize + 2 * k, 2 * (n - k));
  set_slot(b, k, end - size);
  for (unsigned j = k + 1; j <= n; ++j) set_slot(b, j, slot_of(b, j) - size);
  store_u16(b + 2, static_cast<std::uint16_t>(n + 1));
  store_u16(b + 4, static_cast<std::uint16_t>(kNodeHeaderSize + 2 * (n + 1)));
  store_u16(b + 6, static_cast<std::uint16_t>(start - size));
}

// Replaces entry k with e. REQUIRES: the node still fits a page.
void replace_in_place(std::uint8_t* b, unsigned k, const OwnedEntry& e, bool leaf) {
  unsigned n = load_u16(b + 2);
  std::uint64_t start = load_u16(b + 6), end = entry_end(b, k);
  std::uint64_t old_size = end - slot_of(b, k), size = entry_cost(e, leaf) - 2;
  if (size != old_size) {
    std::uint64_t moved_to = start + old_size - size;  // where the entries after k go
    std::memmove(b + moved_to, b + start, slot_of(b, k) - start);
    if (size < old_size) std::memset(b + start, 0, old_size - size);
    for (unsigned j = k + 1; j < n; ++j) set_slot(b, j, slot_of(b, j) + old_size - size);
    store_u16(b + 6, static_cast<std::uint16_t>(moved_to));
  }
  put_entry(b + end - size, e, leaf);
  set_slot(b, k, end - size);
}

// Removes entry k. REQUIRES: another entry remains.
void remove_in_place(std::uint8_t* b, unsigned k) {
  unsigned n = load_u16(b + 2);
  std::uint64_t start = load_u16(b + 6), end = entry_end(b, k);
  std::uint64_t size = end - slot_of(b, k);
  std::memmove(b + start + size, b + start, slot_of(b, k) - start);
  std::memset(b + start, 0, size);
  for (unsigned j = k + 1; j < n; ++j) set_slot(b, j - 1, slot_of(b, j) + size);
  set_slot(b, n - 1, 0);
  store_u16(b + 2, static_cast<std::uint16_t>(n - 1));
  store_u16(b + 4, static_cast<std::uint16_t>(kNodeHeaderSize + 2 * (n - 1)));
  store_u16(b + 6, static_cast<std::uint16_t>(start + size));
}

void set_child_in_place(std::uint8_t* b, unsigned k, std::uint64_t child) { store_u64(b + slot_of(b, k) + 1, child); }

Part make_key_part(PageState& state, std::string_view key) {
  if (key.size() <= kMaxInlineKey) return Part::of_bytes(key);
  return write_chain(state, key);
}

Part make_value_part(PageState& state, const Part& key, std::string_view value) {
  if (key_cost(key) + value.size() < kInlineValueLimit) return Part::of_bytes(value);
  return write_chain(state, value);
}

FormatResult<void> free_part(PageState& state, const Part& part) {
  if (!part.overflow) return {};
  return free_chain(state, part.first);
}

using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;

// Splits the entries [begin, end), of the given costs, into pieces that each fit a page
// (at the middle of their bytes, again in each half that is still too large); appends
// the piece bounds.
void split_costs(const std::uint64_t* costs, std::size_t begin, std::size_t end, Pieces& pieces) {
  std::uint64_t used = 0;
  for (std::size_t i = begin; i < end; ++i) used += costs[i];
  if (used <= kNodeCapacity) {
    pieces.emplace_back(begin, end);
    return;
  }
  std::uint64_t half = used / 2;
  std::size_t count = end - begin;
  std::size_t c = 0;
  std::uint64_t sum = 0;
  while (c < count) {
    sum += costs[begin + c];
    ++c;
    if (sum >= half) break;
  }
  std::size_t m = c < count - 1 ? c : count - 1;
  split_costs(costs, begin, begin + m, pieces);
  split_costs(costs, begin + m, end, pieces);
}

// Splits a node's n entries into pieces that each fit a page. `keep_left`, when it is
// not 0, is where the split should fall if the entries outgrow one page: the first
// keep_left entries on the left, the rest on the right (each split again at its middle
// should it still not fit), as long as the left keeps at least half the bytes; else, and
// without it, at the middle. See split_point_of.
void split_node(const std::uint64_t* costs, std::size_t n, std::size_t keep_left, Pieces& pieces) {
  std::uint64_t used = 0;
  for (std::size_t i = 0; i < n; ++i) used += costs[i];
  std::uint64_t left = 0;
  for (std::size_t i = 0; i < keep_left && i < n; ++i) left += costs[i];
  if (keep_left > 0 && keep_left < n && used > kNodeCapacity && left >= used / 2) {
    split_costs(costs, 0, keep_left, pieces);
    split_costs(costs, keep_left, n, pieces);
    return;
  }
  split_costs(costs, 0, n, pieces);
}

void split_entries(const Entries& entries, bool leaf, std::size_t keep_left, Pieces& pieces) {
  std::vector<std::uint64_t> costs(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) costs[i] = entry_cost(entries[i], leaf);
  split_node(costs.data(), costs.size(), keep_left, pieces);
}

FormatResult<Items> write_pieces(PageState& state, bool leaf, Entries& entries, bool reuse, std::uint64_t old_page,
                                 std::size_t keep_left = 0) {
  Pieces pieces;
  split_entries(entries, leaf, keep_left, pieces);
  Items items;
  items.reserve(pieces.size());
  bool first_fresh = true;  // the first piece's page is not old_page (none of the entries lie in it)
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    Item item;
    if (k == 0) {
      item.separator = Part::of_bytes({});
      item.page = reuse ? state.touch_page(old_page) : state.allocate_page();
      first_fresh = !reuse || item.page != old_page;
    } else {
      OwnedEntry& first = entries[pieces[k].first];
      if (leaf) {
        std::string_view key = first.key.bytes;
        if (first.key.overflow) {
          std::string scratch;
          auto r = read_chain(state.source(), first.key.first, first.key.total, kOverflowPage, scratch);
          if (!r) return std::unexpected(std::move(r.error()));
          key = state.keep(std::move(scratch));
        }
        item.separator = make_key_part(state, key);
      } else {
        item.separator = first.key;
        first.key = Part::of_bytes({});
      }
      item.page = state.allocate_page();
    }
    items.push_back(item);
  }
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    write_node(state, items[k].page, k > 0 || first_fresh, leaf, entries.data() + pieces[k].first,
               entries.data() + pieces[k].second);
  }
  return items;
}

// Inserts entry e (of the given key) at index k of a leaf in write_node's layout that it makes outgrow its
// page: the pieces and pages are those write_pieces gives the leaf's entries with e among
// them (the same split, the same pages taken in the same order, the same bytes), but the
// entries are copied as they stand instead of being read and laid out again one by one.
FormatResult<Items> split_leaf_in_place(PageState& state, const NodeView& node, unsigned k, std::string_view key,
                                       const OwnedEntry& e, std::size_t keep_left) {
  // The node's bytes, while its page is written again.
  PageBytes old;
  copy_node_bytes(old.data(), node);
  const std::uint8_t* b = old.data();
  const unsigned n = node.count;
  // Entry j of the node with e among them: the old entry j (j < k), e (j == k), or the
  // old entry j - 1.
  std::vector<std::uint64_t> costs(n + 1u);
  for (unsigned j = 0; j <= n; ++j) {
    if (j == k) {
      costs[j] = entry_cost(e, true);
    } else {
      unsigned i = j < k ? j : j - 1;
      costs[j] = entry_end(b, i) - slot_of(b, i) + 2;
    }
  }
  Pieces pieces;
  split_node(costs.data(), costs.size(), keep_left, pieces);
  Items items;
  items.reserve(pieces.size());
  std::uint64_t first_page = state.touch_page(node.page);
  items.push_back(Item{Part::of_bytes({}), first_page});
  for (std::size_t piece = 1; piece < pieces.size(); ++piece) {
    const std::size_t j = pieces[piece].first;
    Item item;
    if (j == k) {
      item.separator = make_key_part(state, key);  // the operation's key outlives it
    } else {
      NodeView copy = node;
      copy.bytes = b;
      auto entry = read_entry(copy, static_cast<unsigned>(j < k ? j : j - 1));
      if (!entry) return std::unexpected(std::move(entry.error()));
      std::string_view first_key = entry->key.bytes;
      std::string scratch;
      if (entry->key.overflow) {
        auto r = read_chain(state.source(), entry->key.first, entry->key.total, kOverflowPage, scratch);
        if (!r) return std::unexpected(std::move(r.error()));
        first_key = scratch;
      }
      item.separator = make_key_part(state, state.keep(std::string(first_key)));
    }
    item.page = state.allocate_page();
    items.push_back(item);
  }
  for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
    PageBytes& page = state.page(items[piece].page);
    if (piece == 0 && first_page == node.page) page.fill(0);
    std::uint8_t* out = page.data();
    const auto [from, to] = pieces[piece];
    put_node_header(out, true, static_cast<std::uint16_t>(to - from));
    std::uint64_t offset = kPageSize;
    for (std::size_t j = from; j < to; ++j) {
      offset -= costs[j] - 2;
      if (j == k) {
        put_entry(out + offset, e, true);
      } else {
        unsigned i = static_cast<unsigned>(j < k ? j : j - 1);
        std::memcpy(out + offset, b + slot_of(b, i), costs[j] - 2);
      }
      set_slot(out, static_cast<unsigned>(j - from), offset);
    }
    store_u16(out + 6, static_cast<std::uint16_t>(offset));
  }
  return items;
}

// Where to split a leaf that a new key makes outgrow its page: split_node's keep_left,
// 0 for the middle. Keys that arrive in ascending order would leave every page they
// pass half full if it split at its middle, for nothing comes to its left half again.
// That is so past the last key of the tree (ids, transaction numbers), and inside an
// index, whose keys are the row's values followed by its 8-byte id: the rows of one value
// (the children of one parent, the rows holding one gram of a text) arrive with ascending
// ids, each key at the end of its value's run. Such a key splits its leaf right after it,
// keeping the run's older keys as full as they were; a key past the leaf's last one
// starts the next leaf alone.
std::size_t split_point_of(const NodeView& node, const LeafPosition& at, std::string_view key, bool rightmost) {
  if (at.found) return 0;
  const std::size_t after = at.index == node.count ? node.count : at.index + 1u;
  if (rightmost && at.index == node.count) return after;
  constexpr std::size_t kIdBytes = 8;
  if (key.size() <= kIdBytes || at.index == 0) return 0;
  const std::string_view values = key.substr(0, key.size() - kIdBytes);
  auto same_values = [&](unsigned i) {
    auto entry = read_entry(node, i);
    return entry && !entry->key.overflow && entry->key.bytes.size() == key.size() &&
           entry->key.bytes.substr(0, values.size()) == values;
  };
  if (!same_values(at.index - 1u)) return 0;
  if (at.index < node.count && same_values(at.index)) return 0;  // inside its run, not at its end
  return after;
}

// `rightmost`: every node above p was entered by its last child; then a leaf left in one
// page is named in rightmost_leaf.
FormatResult<Items> insert_into(PageState& state, std::uint64_t p, std::string_view key, std::string_view value,
                                bool& replaced, bool rightmost, std::uint64_t& rightmost_leaf) {
  PageSource source = state.source();
  auto node = load_node(source, p);
  if (!node) return std::unexpected(std::move(node.error()));
  // A committed node's entries are all read first (as taking them does, with the same
  // messages); one in write_node's layout may then be edited in place.
  bool canonical = state.owns(p) || known_laid_out(state, p);
  if (!canonical) {
    auto laid_out = canonical_layout(*node);
    if (!laid_out) return std::unexpected(std::move(laid_out.error()));
    canonical = *laid_out;
    if (canonical) remember_laid_out(state, p);
  }
  bool in_place = state.edit_in_place && canonical;
  if (node->leaf) {
    auto at = find_in_leaf(source, *node, key);
    if (!at) return std::unexpected(std::move(at.error()));
    std::uint64_t used = laid_out_size(*node);
    if (in_place && !at->found) {
      std::uint64_t key_size = key.size() <= kMaxInlineKey ? key.size() + 5 : 19;
      std::uint64_t value_size = key_size + value.size() < kInlineValueLimit ? value.size() + 2 : 16;
      if (used + key_size + value_size <= kNodeCapacity) {
        OwnedEntry e;
        e.key = make_key_part(state, key);
        e.value = make_value_part(state, e.key, value);
        auto [q, b] = state.touch_page_holding(*node);
        insert_in_place(b, at->index, e, true);
        replaced = false;
        if (rightmost) rightmost_leaf = q;
        return Items{Item{Part::of_bytes({}), q}};
      }
      OwnedEntry e;
      e.key = make_key_part(state, key);
      e.value = make_value_part(state, e.key, value);
      replaced = false;
      return split_leaf_in_place(state, *node, at->index, key, e, split_point_of(*node, *at, key, rightmost));
    }
    if (in_place && at->found) {
      auto old = read_entry(*node, at->index);
      if (!old) return std::unexpected(std::move(old.error()));
      OwnedEntry e{old->key, old->value, 0};
      std::uint64_t old_cost = entry_cost(e, true);
      std::uint64_t value_size = key_cost(e.key) + value.size() < kInlineValueLimit ? value.size() + 2 : 16;
      if (used - old_cost + key_cost(e.key) + value_size <= kNodeCapacity) {
        // The entry the key lies in moves while the node is edited: an inline key found
        // equal is the operation's own key, which outlives the edit.
        if (!e.key.overflow) e.key.bytes = key;
        if (auto r = free_part(state, e.value); !r) return std::unexpected(std::move(r.error()));
        e.value = make_value_part(state, e.key, value);
        auto [q, b] = state.touch_page_holding(*node);
        replace_in_place(b, at->index, e, true);
        replaced = true;
        if (rightmost) rightmost_leaf = q;
        return Items{Item{Part::of_bytes({}), q}};
      }
    }
    auto entries = take_entries(*node);
    if (!entries) return std::unexpected(std::move(entries.error()));
    if (!at->found) {
      OwnedEntry e;
      e.key = make_key_part(state, key);
      e.value = make_value_part(state, e.key, value);
      entries->insert(entries->begin() + at->index, e);
      replaced = false;
    } else {
      OwnedEntry& e = (*entries)[at->index];
      if (auto r = free_part(state, e.value); !r) return std::unexpected(std::move(r.error()));
      e.value = make_value_part(state, e.key, value);
      replaced = true;
    }
    // Read before the entries are written again: the node's bytes may be in the page taken.
    const std::size_t keep_left = split_point_of(*node, *at, key, rightmost);
    auto items = write_pieces(state, true, *entries, true, p, keep_left);
    if (items && items->size() == 1 && rightmost) rightmost_leaf = (*items)[0].page;
    return items;
  }

  auto i = find_child(source, *node, key);
  if (!i) return std::unexpected(std::move(i.error()));
  auto entry = read_entry(*node, *i);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto below = insert_into(state, entry->child, key, value, replaced, rightmost && *i + 1u == node->count,
                           rightmost_leaf);
  if (!below) return std::unexpected(std::move(below.error()));
  if (in_place && below->size() == 1) {
    // Only the child's page may have changed: the node keeps its entries.
    if (state.owns(p)) {
      if ((*below)[0].page != entry->child) set_child_in_place(state.page(p).data(), *i, (*below)[0].page);
      return Items{Item{Part::of_bytes({}), p}};
    }
    auto [q, b] = state.touch_page_holding(*node);
    set_child_in_place(b, *i, (*below)[0].page);
    return Items{Item{Part::of_bytes({}), q}};
  }
  if (in_place && below->size() == 2) {
    // The child split in two: the node takes the second half's separator beside it when
    // that fits, as a whole rewrite would lay it out.
    OwnedEntry e;
    e.key = (*below)[1].separator;
    e.child = (*below)[1].page;
    if (laid_out_size(*node) + entry_cost(e, false) <= kNodeCapacity) {
      auto [q, b] = state.touch_page_holding(*node);
      set_child_in_place(b, *i, (*below)[0].page);
      insert_in_place(b, *i + 1, e, false);
      return Items{Item{Part::of_bytes({}), q}};
    }
  }
  auto entries = take_entries(*node);
  if (!entries) return std::unexpected(std::move(entries.error()));
  (*entries)[*i].child = (*below)[0].page;
  for (std::size_t j = 1; j < below->size(); ++j) {
    OwnedEntry e;
    e.key = (*below)[j].separator;
    e.child = (*below)[j].page;
    entries->insert(entries->begin() + *i + j, e);
  }
  return write_pieces(state, false, *entries, true, p);
}

// What a deletion made of a node. `first_key` is set when the node's smallest key was
// the one deleted: it holds the smallest key left, which the separator above the node
// takes, so that no branch keeps a key the tree no longer has (a deleted key may be an
// erased value).
struct DeleteOutcome {
  enum class Kind { NotFound, Emptied, Rewritten };
  Kind kind = Kind::NotFound;
  Items items;            // rewritten: the node's pages, the first with the empty separator
  std::uint64_t size = 0;  // rewritten into one page: its used size
  std::optional<std::string_view> first_key;
};

DeleteOutcome rewritten_into(std::uint64_t page, std::uint64_t size) {
  return DeleteOutcome{DeleteOutcome::Kind::Rewritten, Items{Item{Part::of_bytes({}), page}}, size, std::nullopt};
}

// A key's bytes, kept until the tree operation ends (a chained key is read whole).
FormatResult<std::string_view> kept_key(PageState& state, const Part& key) {
  std::string scratch;
  auto bytes = read_part(state.source(), key, scratch);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return state.keep(std::string(*bytes));
}

// The smallest key under node p.
FormatResult<std::string_view> first_key_under(PageState& state, std::uint64_t p) {
  for (std::uint64_t depth = 0;; ++depth) {
    if (depth > state.page_count) return std::unexpected("the tree under page " + std::to_string(p) + " runs in a circle");
    auto node = load_node(state.source(), p);
    if (!node) return std::unexpected(std::move(node.error()));
    auto e = read_entry(*node, 0);
    if (!e) return std::unexpected(std::move(e.error()));
    if (node->leaf) return kept_key(state, e->key);
    p = e->child;
  }
}

FormatResult<void> merge_children(PageState& state, Entries& entries, std::size_t i) {
  std::size_t left = i, right = i + 1;
  if (i + 1 >= entries.size()) {
    left = i - 1;
    right = i;
  }
  PageSource source = state.source();
  auto left_node = load_node(source, entries[left].child);
  if (!left_node) return std::unexpected(std::move(left_node.error()));
  auto left_entries = take_entries(*left_node);
  if (!left_entries) return std::unexpected(std::move(left_entries.error()));
  auto right_node = load_node(source, entries[right].child);
  if (!right_node) return std::unexpected(std::move(right_node.error()));
  auto right_entries = take_entries(*right_node);
  if (!right_entries) return std::unexpected(std::move(right_entries.error()));
  if (left_node->leaf != right_node->leaf) {
    return std::unexpected("pages " + std::to_string(left_node->page) + " and " + std::to_string(right_node->page) +
                           " are siblings of different kinds");
  }
  bool leaf = left_node->leaf;
  std::uint64_t merged = used_size(*left_entries, leaf) + used_size(*right_entries, leaf);
  if (!leaf) merged = merged + key_part_size(entries[right].key) - key_part_size((*right_entries)[0].key);
  if (merged > kNodeCapacity) return {};

  Part separator = entries[right].key;
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(right));
  if (leaf) {
    if (auto r = free_part(state, separator); !r) return r;
  } else {
    Part old = (*right_entries)[0].key;
    (*right_entries)[0].key = separator;
    if (auto r = free_part(state, old); !r) return r;
  }
  left_entries->insert(left_entries->end(), right_entries->begin(), right_entries->end());
  std::uint64_t page = state.touch_page(left_node->page);
  state.free_page(right_node->page);
  write_node(state, page, page != left_node->page, leaf, left_entries->data(),
             left_entries->data() + left_entries->size());
  entries[left].child = page;
  return {};
}

// A node changed by a deletion: freed when no entry is left, else written back (a
// branch whose separator grew may need two pages).
FormatResult<DeleteOutcome> finish_node(PageState& state, const NodeView& node, Entries& entries) {
  if (entries.empty()) {
    state.free_page(node.page);
    return DeleteOutcome{DeleteOutcome::Kind::Emptied, {}, 0, std::nullopt};
  }
  std::uint64_t size = used_size(entries, node.leaf);
  auto items = write_pieces(state, node.leaf, entries, true, node.page);
  if (!items) return std::unexpected(std::move(items.error()));
  return DeleteOutcome{DeleteOutcome::Kind::Rewritten, std::move(*items), size, std::nullopt};
}

FormatResult<DeleteOutcome> delete_from(PageState& state, std::uint64_t p, std::string_view key) {
  PageSource source = state.source();
  auto node = load_node(source, p);
  if (!node) return std::unexpected(std::move(node.error()));
  bool owned = state.owns(p);
  bool canonical = owned || known_laid_out(state, p);
  if (!canonical) {
    auto laid_out = canonical_layout(*node);
    if (!laid_out) return std::unexpected(std::move(laid_out.error()));
    canonical = *laid_out;
    if (canonical) remember_laid_out(state, p);
  }
  bool in_place = state.edit_in_place && canonical;
  std::uint64_t used = laid_out_size(*node);
  if (node->leaf) {
    auto at = find_in_leaf(source, *node, key);
    if (!at) return std::unexpected(std::move(at.error()));
    if (!at->found) return DeleteOutcome{};
    auto e = read_entry(*node, at->index);
    if (!e) return std::unexpected(std::move(e.error()));
    OwnedEntry removed{e->key, e->value, 0};
    std::optional<std::string_view> first_key;
    if (at->index == 0 && node->count > 1) {
      auto next = read_entry(*node, 1);
      if (!next) return std::unexpected(std::move(next.error()));
      auto bytes = kept_key(state, next->key);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      first_key = *bytes;
    }
    if (in_place && node->count > 1) {
      if (auto r = free_part(state, removed.key); !r) return std::unexpected(std::move(r.error()));
      if (auto r = free_part(state, removed.value); !r) return std::unexpected(std::move(r.error()));
      auto [q, b] = state.touch_page_holding(*node);
      remove_in_place(b, at->index);
      DeleteOutcome outcome = rewritten_into(q, used - entry_cost(removed, true));
      outcome.first_key = first_key;
      return outcome;
    }
    auto entries = take_entries(*node);
    if (!entries) return std::unexpected(std::move(entries.error()));
    entries->erase(entries->begin() + at->index);
    if (auto r = free_part(state, removed.key); !r) return std::unexpected(std::move(r.error()));
    if (auto r = free_part(state, removed.value); !r) return std::unexpected(std::move(r.error()));
    auto outcome = finish_node(state, *node, *entries);
    if (outcome) outcome->first_key = first_key;
    return outcome;
  }

  auto i = find_child(source, *node, key);
  if (!i) return std::unexpected(std::move(i.error()));
  auto entry = read_entry(*node, *i);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto below = delete_from(state, entry->child, key);
  if (!below) return below;
  if (below->kind == DeleteOutcome::Kind::NotFound) return DeleteOutcome{};
  const bool rewritten = below->kind == DeleteOutcome::Kind::Rewritten;
  // The child's smallest key is gone: its separator takes the next one; child 0 has
  // none, so the news goes up.
  const bool new_separator = rewritten && below->first_key && *i > 0;
  std::optional<std::string_view> first_key = rewritten && *i == 0 ? below->first_key : std::nullopt;
  bool merges = rewritten && below->items.size() == 1 && below->size <= kMergeThreshold && node->count >= 2;
  if (in_place && rewritten && below->items.size() == 1 && !merges && !new_separator) {
    // Only the child's page may have changed: the node keeps its entries.
    std::uint64_t child = below->items[0].page;
    DeleteOutcome outcome;
    if (owned) {
      if (child != entry->child) set_child_in_place(state.page(p).data(), *i, child);
      outcome = rewritten_into(p, used);
    } else {
      auto [q, b] = state.touch_page_holding(*node);
      set_child_in_place(b, *i, child);
      outcome = rewritten_into(q, used);
    }
    outcome.first_key = first_key;
    return outcome;
  }
  auto entries = take_entries(*node);
  if (!entries) return std::unexpected(std::move(entries.error()));
  if (below->kind == DeleteOutcome::Kind::Emptied) {
    OwnedEntry removed = (*entries)[*i];
    entries->erase(entries->begin() + *i);
    if (auto r = free_part(state, removed.key); !r) return std::unexpected(std::move(r.error()));
    if (*i == 0 && !entries->empty()) {
      Part old = (*entries)[0].key;
      (*entries)[0].key = Part::of_bytes({});
      if (auto r = free_part(state, old); !r) return std::unexpected(std::move(r.error()));
      auto smallest = first_key_under(state, (*entries)[0].child);
      if (!smallest) return std::unexpected(std::move(smallest.error()));
      first_key = *smallest;
    }
  } else {
    (*entries)[*i].child = below->items[0].page;
    if (new_separator) {
      OwnedEntry& e = (*entries)[*i];
      if (auto r = free_part(state, e.key); !r) return std::unexpected(std::move(r.error()));
      e.key = make_key_part(state, *below->first_key);
    }
    for (std::size_t j = 1; j < below->items.size(); ++j) {
      OwnedEntry e;
      e.key = below->items[j].separator;
      e.child = below->items[j].page;
      entries->insert(entries->begin() + *i + j, e);
    }
    if (merges) {
      if (auto r = merge_children(state, *entries, *i); !r) return std::unexpected(std::move(r.error()));
    }
  }
  auto outcome = finish_node(state, *node, *entries);
  if (outcome) outcome->first_key = first_key;
  return outcome;
}

FormatResult<void> free_subtree(PageState& state, std::uint64_t p) {
  auto node = load_node(state.source(), p);
  if (!node) return std::unexpected(std::move(node.error()));
  auto entries = take_entries(*node);
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (const OwnedEntry& e : *entries) {
    if (auto r = free_part(state, e.key); !r) return r;
    if (node->leaf) {
      if (auto r = free_part(state, e.value); !r) return r;
    } else {
      if (auto r = free_subtree(state, e.child); !r) return r;
    }
  }
  state.free_page(p);
  return {};
}

// Inserts a key that sorts after every key of the tree into its rightmost leaf, when an
// earlier insert remembered that leaf, it is in memory and it takes the entry without a
// split: what the descent from the root does in that case (every branch above is this
// write's and keeps its entries; the leaf is edited in place, its page taken as
// touch_page_holding takes it). False when the key does not qualify; nothing is changed then.
bool append_to_rightmost_leaf(PageState& state, std::uint64_t root, std::string_view key, std::string_view value) {
  const PageState::RightmostLeaf* known = state.rightmost_leaf(root);
  if (!known) return false;
  const std::uint64_t p = known->leaf;
  if (!state.changed.contains(p)) return false;  // written ahead: the descent takes it back
  auto node = load_node(state.source(), p);
  if (!node || !node->leaf) return false;
  auto last = read_entry(*node, node->count - 1u);
  if (!last || last->key.overflow || compare_bytes(key, last->key.bytes) <= 0) return false;
  std::uint64_t key_size = key.size() <= kMaxInlineKey ? key.size() + 5 : 19;
  std::uint64_t value_size = key_size + value.size() < kInlineValueLimit ? value.size() + 2 : 16;
  if (laid_out_size(*node) + key_size + value_size > kNodeCapacity) return false;
  OwnedEntry e;
  e.key = make_key_part(state, key);
  e.value = make_value_part(state, e.key, value);
  auto [q, b] = state.touch_page_holding(*node);
  insert_in_place(b, node->count, e, true);
  state.count_append_in_place();
  return true;
}

// Drops what is remembered of the rightmost leaf of a tree whose operation allocated or
// freed a page (on every path out of it), under its old root and its new one.
struct ShapeWatch {
  PageState& state;
  std::uint64_t root;
  std::uint64_t new_root = 0;
  std::uint64_t moved = state.pages_moved();
  ~ShapeWatch() {
    if (state.pages_moved() == moved) return;
    state.forget_leaves_of(root);
    if (new_root != 0) state.forget_leaves_of(new_root);
  }
};

// Ends the tree operation on every path out of it.
struct OperationEnd {
  PageState& state;
  ~OperationEnd() { state.end_operation(); }
};

}  // namespace

Part write_chain(PageState& state, std::string_view bytes) {
  std::size_t n = (bytes.size() + kChainCapacity - 1) / kChainCapacity;
  std::vector<std::uint64_t> pages(n);
  for (auto& p : pages) p = state.allocate_page();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* b = state.page(pages[i]).data();
    std::size_t from = i * kChainCapacity;
    std::size_t len = std::min<std::size_t>(kChainCapacity, bytes.size() - from);
    b[0] = kOverflowPage;
    store_u32(b + 4, static_cast<std::uint32_t>(len));
    store_u64(b + 8, i + 1 < n ? pages[i + 1] : 0);
    std::memcpy(b + kChainHeaderSize, bytes.data() + from, len);
  }
  return Part::chained(bytes.size(), n ? pages[0] : 0);
}

FormatResult<void> free_chain(PageState& state, std::uint64_t first) {
  PageSource source = state.source();
  std::vector<std::uint64_t> pages;
  for (std::uint64_t p = first; p != 0;) {
    if (pages.size() + 1 > source.page_count()) {
      return std::unexpected("the chain from page " + std::to_string(first) + " runs in a circle");
    }
    auto page = source.get_page(p);
    if (!page) return std::unexpected(std::move(page.error()));
    const std::uint8_t* b = *page;
    if (b[0] != kOverflowPage) {
      return std::unexpected("page " + std::to_string(p) + " is of kind " + std::to_string(b[0]) + " in a chain of kind " +
                             std::to_string(kOverflowPage));
    }
    std::uint32_t length = load_u32(b + 4);
    if (length > kChainCapacity) return std::unexpected("page " + std::to_string(p) + " claims " + std::to_string(length) + " bytes of data");
    pages.push_back(p);
    p = load_u64(b + 8);
  }
  for (std::uint64_t p : pages) state.free_page(p);
  return {};
}

FormatResult<InsertResult> btree_insert(PageState& state, std::uint64_t root, std::string_view key,
                                        std::string_view value) {
  OperationEnd end{state};
  if (root == 0) {
    OwnedEntry e;
    e.key = make_key_part(state, key);
    e.value = make_value_part(state, e.key, value);
    std::uint64_t p = state.allocate_page();
    write_node(state, p, true, true, &e, &e + 1);
    return InsertResult{p, false};
  }
  if (state.append_in_place && state.edit_in_place && append_to_rightmost_leaf(state, root, key, value))
    return InsertResult{root, false};
  ShapeWatch watch{state, root};
  bool replaced = false;
  std::uint64_t rightmost_leaf = 0;
  auto items = insert_into(state, root, key, value, replaced, true, rightmost_leaf);
  if (!items) return std::unexpected(std::move(items.error()));
  while (items->size() >= 2) {
    Entries level;
    level.reserve(items->size());
    for (const Item& item : *items) level.push_back(OwnedEntry{item.separator, {}, item.page});
    level[0].key = Part::of_bytes({});
    auto next = write_pieces(state, false, level, false, 0);
    if (!next) return std::unexpected(std::move(next.error()));
    items = std::move(next);
  }
  watch.new_root = (*items)[0].page;
  // No page moved: the root and every branch on the way were this write's own already,
  // and a leaf reached by last children is still the rightmost one.
  if (state.pages_moved() == watch.moved && rightmost_leaf != 0) state.remember_rightmost_leaf(root, rightmost_leaf);
  return InsertResult{(*items)[0].page, replaced};
}

FormatResult<std::optional<std::uint64_t>> btree_delete(PageState& state, std::uint64_t root, std::string_view key) {
  OperationEnd end{state};
  if (root == 0) return std::optional<std::uint64_t>();
  ShapeWatch watch{state, root};
  auto outcome = delete_from(state, root, key);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  switch (outcome->kind) {
    case DeleteOutcome::Kind::NotFound:
      return std::optional<std::uint64_t>();
    case DeleteOutcome::Kind::Emptied:
      return std::optional<std::uint64_t>(0);
    case DeleteOutcome::Kind::Rewritten:
      break;
  }
  Items items = std::move(outcome->items);
  while (items.size() >= 2) {
    Entries level;
    level.reserve(items.size());
    for (const Item& item : items) level.push_back(OwnedEntry{item.separator, {}, item.page});
    level[0].key = Part::of_bytes({});
    auto next = write_pieces(state, false, level, false, 0);
    if (!next) return std::unexpected(std::move(next.error()));
    items = std::move(*next);
  }
  std::uint64_t q = items[0].page;
  for (;;) {
    auto node = load_node(state.source(), q);
    if (!node) return std::unexpected(std::move(node.error()));
    if (node->leaf || node->count != 1) break;
    auto e = read_entry(*node, 0);
    if (!e) return std::unexpected(std::move(e.error()));
    state.free_page(q);
    q = e->child;
  }
  watch.new_root = q;
  return std::optional<std::uint64_t>(q);
}

FormatResult<void> free_tree_pages(PageState& state, std::uint64_t root) {
  OperationEnd end{state};
  if (root == 0) return {};
  ShapeWatch watch{state, root};
  return free_subtree(state, root);
}

}  // namespace tarnivel
