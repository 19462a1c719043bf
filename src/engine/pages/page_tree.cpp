#include "engine/pages/page_tree.h"

#include <algorithm>

#include "engine/pages/page_bytes.h"
#include "types/name_hash.h"

namespace tarnivel {

using namespace page_bytes;

namespace {

// Compares the key of a part with `key`: below 0 when the part's key sorts first.
FormatResult<int> compare_part(const PageSource& source, const Part& part, std::string_view key,
                               std::string& scratch) {
  if (!part.overflow) return compare_bytes(part.bytes, key);
  auto bytes = read_part(source, part, scratch);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return compare_bytes(*bytes, key);
}

}  // namespace

std::string PageSource::out_of_range(std::uint64_t p) const {
  return "page " + std::to_string(p) + " is referred to, outside the pages from 2 to " + std::to_string(mapped_count_);
}

namespace page_tree_faults {

std::string entry_misfit(std::uint64_t page, unsigned i, std::uint64_t offset) {
  return "page " + std::to_string(page) + ", slot " + std::to_string(i) + ": an entry at offset " + std::to_string(offset) +
         " that does not fit the page";
}

std::string not_a_node(std::uint64_t page, std::uint8_t kind) {
  return "page " + std::to_string(page) + " is of kind " + std::to_string(kind) + " where a branch or a leaf belongs";
}

std::string node_bounds(std::uint64_t page, unsigned count, unsigned slots_end, unsigned entries_start) {
  return "page " + std::to_string(page) + " has bounds that do not fit: " + std::to_string(count) + " entries, slots to " + std::to_string(slots_end) +
         ", entries from " + std::to_string(entries_start);
}

}  // namespace page_tree_faults

FormatResult<void> read_chain(const PageSource& source, std::uint64_t first, std::optional<std::uint64_t> total,
                              std::uint8_t kind, std::string& out, std::vector<std::uint64_t>* pages) {
  out.clear();
  if (total) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*total, std::uint64_t(1) << 30)));
  std::uint64_t visited = 0;
  for (std::uint64_t p = first; p != 0;) {
    if (++visited > source.page_count()) {
      return std::unexpected("the chain from page " + std::to_string(first) + " runs in a circle");
    }
    auto page = source.get_page(p);
    if (!page) return std::unexpected(std::move(page.error()));
    const std::uint8_t* b = *page;
    if (b[0] != kind) {
      return std::unexpected("page " + std::to_string(p) + " is of kind " + std::to_string(b[0]) + " in a chain of kind " + std::to_string(kind));
    }
    std::uint32_t length = load_u32(b + 4);
    if (length > kChainCapacity) {
      return std::unexpected("page " + std::to_string(p) + " claims " + std::to_string(length) + " bytes of data");
    }
    if (total && out.size() + length > *total) {
      return std::unexpected("the overflow pages from page " + std::to_string(first) + " hold more than " + std::to_string(*total) +
                             " bytes");
    }
    out.append(reinterpret_cast<const char*>(b + kChainHeaderSize), length);
    if (pages) pages->push_back(p);
    p = load_u64(b + 8);
  }
  if (total && out.size() != *total) {
    return std::unexpected("the overflow pages from page " + std::to_string(first) + " hold " + std::to_string(out.size()) + " bytes, not " +
                           std::to_string(*total));
  }
  return {};
}

FormatResult<std::string_view> read_part(const PageSource& source, const Part& part, std::string& scratch) {
  if (!part.overflow) return part.bytes;
  auto r = read_chain(source, part.first, part.total, kOverflowPage, scratch);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::string_view(scratch);
}

namespace {

enum class KeyForm { Inline, Chained, Misfit };

// The key of entry i, with the checks of read_entry on the whole entry. A chained key
// or an entry that does not fit is left to read_entry and the chain reader.
[[gnu::always_inline]] inline KeyForm entry_key(const NodeView& node, unsigned i, std::string_view& key) {
  const std::uint8_t* b = node.bytes;
  std::uint64_t o = load_u16(b + kNodeHeaderSize + 2 * i);
  if (o >= kPageSize || o < node.entries_start) return KeyForm::Misfit;
  std::uint8_t flags = b[o];
  std::uint64_t pos = o + 1;
  if (flags >= (node.leaf ? 4 : 2)) return KeyForm::Misfit;
  if (!node.leaf) pos += 8;
  if (flags & 1) return KeyForm::Chained;
  if (pos + 2 > kPageSize) return KeyForm::Misfit;
  std::uint64_t len = load_u16(b + pos);
  pos += 2 + len;
  if (pos > kPageSize) return KeyForm::Misfit;
  if (node.leaf) {
    if (flags & 2) {
      if (pos + 16 > kPageSize) return KeyForm::Misfit;
    } else {
      if (pos + 2 > kPageSize || pos + 2 + load_u16(b + pos) > kPageSize) return KeyForm::Misfit;
    }
  }
  key = std::string_view(reinterpret_cast<const char*>(b + pos - len), len);
  return KeyForm::Inline;
}

// REQUIRES: 8 bytes.
inline std::uint64_t key_as_be64(std::string_view key) {
  return __builtin_bswap64(load_u64(reinterpret_cast<const std::uint8_t*>(key.data())));
}

// Compares entry i's key with `key`: below 0 when the entry's key sorts first. Keys of
// eight bytes, those of row trees, compare as big-endian numbers without a call.
// `seen` takes the entry's key (Unknown when it is chained).
[[gnu::always_inline]] inline FormatResult<int> compare_entry(const PageSource& source, const NodeView& node,
                                                              unsigned i, std::string_view key, std::string& scratch,
                                                              KeyRange::End& seen) {
  std::string_view k;
  seen = KeyRange::End{KeyRange::End::Unknown, {}};
  if (entry_key(node, i, k) == KeyForm::Inline) [[likely]] {
    seen = KeyRange::End{KeyRange::End::Key, k};
    if (k.size() == 8 && key.size() == 8) {
      const std::uint64_t x = key_as_be64(k), y = key_as_be64(key);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    return compare_bytes(k, key);
  }
  auto e = read_entry(node, i);
  if (!e) return std::unexpected(std::move(e.error()));
  return compare_part(source, e->key, key, scratch);
}

// Starts fetching entry i's bytes. A binary search fetches both entries its next probe
// may look at while it compares the current one, so that the misses overlap.
[[gnu::always_inline]] inline void prefetch_entry(const NodeView& node, unsigned i) {
  std::uint64_t o = load_u16(node.bytes + kNodeHeaderSize + 2 * i);
  if (o < kPageSize) {
    __builtin_prefetch(node.bytes + o);
    // A key and the length that follows it often run into the next line.
    if (o + 64 < kPageSize) __builtin_prefetch(node.bytes + o + 64);
  }
}

// One end of the keys a guess spreads evenly: the search's answer for the key `value`
// is `index`.
struct Anchor {
  unsigned index = 0;
  std::uint64_t value = 0;
};

// The anchor an end of the range gives (an 8-byte bound: at 0 for the low end, at the
// entry count for the high end), or else the node's own entry at `index` when its key
// is inline and 8 bytes long.
[[gnu::always_inline]] inline bool anchor_of(const NodeView& node, const KeyRange::End& end, unsigned bound_index,
                                             unsigned entry_index, Anchor& anchor) {
  if (end.state == KeyRange::End::Key && end.key.size() == 8) {
    anchor = Anchor{bound_index, key_as_be64(end.key)};
    return true;
  }
  std::string_view k;
  if (entry_key(node, entry_index, k) != KeyForm::Inline || k.size() != 8) return false;
  anchor = Anchor{entry_index, key_as_be64(k)};
  return true;
}

// Where a search of an 8-byte key starts: the position the key would take if the
// node's keys were spread evenly between two anchors, as the ids of a row tree mostly
// are. The ends of the range the node's keys lie in serve as anchors where a descent
// knows them, so that no line of the node is read for them; else the node's first and
// last key. False when no guess is made (other keys, or too few entries to spread).
[[gnu::always_inline]] inline bool guess_position(const NodeView& node, std::string_view key, const KeyRange& range,
                                                  unsigned& guess) {
  const unsigned first = node.leaf ? 0u : 1u;
  if (key.size() != 8 || node.count < first + 3u) return false;
  Anchor a, b;
  if (!anchor_of(node, range.low, 0, first, a) || !anchor_of(node, range.high, node.count, node.count - 1u, b) ||
      a.value >= b.value)
    return false;
  const std::uint64_t k = key_as_be64(key);
  unsigned g = k < a.value ? a.index : b.index;
  if (k >= a.value && k < b.value) {
    double share = static_cast<double>(k - a.value) / static_cast<double>(b.value - a.value);
    g = a.index + static_cast<unsigned>(share * static_cast<double>(b.index - a.index));
  }
  guess = std::clamp(g, first, node.count - 1u);
  return true;
}

// The search of a node, in entries [first, count): in a leaf, where the key is or would
// go; in a branch, the last entry whose key is not above it (entry 0 holds no key).
// From a guess it steps to the neighbour on the side the key lies, then twice as far
// each time, until the key is enclosed; then (and without a guess) it halves. In a
// branch, `child` (starting as `range`) ends as the range of the child found: the keys
// of the probes that enclosed it are its separator and the next one.
template <bool Leaf>
[[gnu::always_inline]] inline FormatResult<unsigned> search_node(const PageSource& source, const NodeView& node,
                                                                 std::string_view key, const KeyRange& range,
                                                                 bool& found, KeyRange& child) {
  child = range;
  std::string scratch;
  unsigned low = Leaf ? 0u : 1u, high = node.count;
  found = false;
  if (low >= high) return low - (Leaf ? 0u : 1u);
  unsigned mid = 0;
  bool galloping = guess_position(node, key, range, mid);
  if (galloping) {
    prefetch_entry(node, mid);
    if (mid + 1 < high) prefetch_entry(node, mid + 1);
  } else {
    mid = (low + high) / 2;
  }
  int direction = 0;
  unsigned distance = 1;
  for (;;) {
    if (!galloping) {
      prefetch_entry(node, (low + mid) / 2);
      if (mid + 1 < high) prefetch_entry(node, (mid + 1 + high) / 2);
    }
    KeyRange::End seen;
    auto c = compare_entry(source, node, mid, key, scratch, seen);
    if (!c) [[unlikely]] return std::unexpected(std::move(c.error()));
    bool right;
    if constexpr (Leaf) {
      if (*c == 0) {
        found = true;
        return mid;
      }
      right = *c < 0;
    } else {
      right = *c <= 0;
      // The best candidate so far: start fetching its child while the search goes on.
      if (right) source.prefetch_page(load_u64(node.bytes + load_u16(node.bytes + kNodeHeaderSize + 2 * mid) + 1));
    }
    if (right) {
      low = mid + 1;
      if constexpr (!Leaf) child.low = seen;
    } else {
      high = mid;
      if constexpr (!Leaf) child.high = seen;
    }
    if (low >= high) break;
    if (galloping) {
      if (direction == 0) {
        direction = right ? 1 : -1;
      } else if ((direction > 0) != right) {
        galloping = false;
      }
    }
    if (galloping) {
      // The last probe was low - 1 (going up) or high (going down).
      mid = direction > 0 ? std::min(low - 1 + distance, high - 1) : (high - low > distance ? high - distance : low);
      distance *= 2;
    } else {
      mid = (low + high) / 2;
    }
  }
  return Leaf ? low : low - 1;
}

[[gnu::always_inline]] inline FormatResult<LeafPosition> search_leaf(const PageSource& source, const NodeView& leaf,
                                                                 std::string_view key, const KeyRange& range) {
  bool found = false;
  KeyRange unused;
  auto at = search_node<true>(source, leaf, key, range, found, unused);
  if (!at) [[unlikely]] return std::unexpected(std::move(at.error()));
  return LeafPosition{found, *at};
}

// `child` takes the range of the child found (see search_node).
[[gnu::always_inline]] inline FormatResult<unsigned> search_branch(const PageSource& source, const NodeView& branch,
                                                               std::string_view key, const KeyRange& range,
                                                               KeyRange& child) {
  bool found = false;
  return search_node<false>(source, branch, key, range, found, child);
}

}  // namespace

FormatResult<LeafPosition> find_in_leaf(const PageSource& source, const NodeView& leaf, std::string_view key,
                                        const KeyRange& range) {
  return search_leaf(source, leaf, key, range);
}

FormatResult<unsigned> find_child(const PageSource& source, const NodeView& branch, std::string_view key,
                                  const KeyRange& range) {
  KeyRange child;
  return search_branch(source, branch, key, range, child);
}

FormatResult<bool> btree_get(const PageSource& source, std::uint64_t root, std::string_view key, std::string& value) {
  TreeLookup lookup(source, root);
  std::string_view found;
  auto r = lookup.get(key, found);
  if (!r || !*r) return r;
  value.assign(found);
  return true;
}

bool TreeLookup::leads_to_leaf(std::string_view key) const {
  if (!bounded_) return false;
  if (range_.low.state == KeyRange::End::Key && compare_bytes(key, range_.low.key) < 0) return false;
  if (range_.high.state == KeyRange::End::Key) {
    int c = compare_bytes(key, range_.high.key);
    if (c > 0 || (c == 0 && !high_included_)) return false;
  }
  return true;
}

namespace {

// Whether both ends of a range are known: the keys that lead to a node are then those it
// holds.
bool known_ends(const KeyRange& range) {
  return range.low.state != KeyRange::End::Unknown && range.high.state != KeyRange::End::Unknown;
}

}  // namespace

FormatResult<bool> TreeLookup::get(std::string_view key, std::string_view& value) {
  if (root_ == 0) return false;
  unsigned index = 0;
  bool found = false;
  bool settled = false;  // the key's leaf searched without a descent
  if (leads_to_leaf(key)) {
    std::string_view next_key;
    if (next_ < leaf_.count && entry_key(leaf_, next_, next_key) == KeyForm::Inline &&
        compare_bytes(next_key, key) == 0) {
      found = true;
      index = next_;
    } else {
      auto at = search_leaf(source_, leaf_, key, high_included_ ? KeyRange{} : range_);
      if (!at) [[unlikely]] return std::unexpected(std::move(at.error()));
      found = at->found;
      index = at->index;
    }
    settled = true;
  } else if (hint_count_ > 0) {
    // The leaf the hint's descent found: the one a descent from the root would reach.
    std::uint64_t hinted = 0;
    KeyRange hinted_range;
    if (take_hint(key, hinted, hinted_range)) {
      auto node = load_node(source_, hinted);
      prefetch_next_entry();
      if (node && node->leaf) {
        bounded_ = false;
        auto at = search_leaf(source_, *node, key, hinted_range);
        if (!at) [[unlikely]] return std::unexpected(std::move(at.error()));
        leaf_ = *node;
        range_ = hinted_range;
        bounded_ = known_ends(hinted_range);
        high_included_ = false;
        if (LeafHints* hints = source_.leaf_hints()) hints->remember(root_, hinted);
        found = at->found;
        index = at->index;
        settled = true;
      }
    }
  }
  if (!settled) {
    auto at = descend(key, index);
    if (!at) [[unlikely]] return std::unexpected(std::move(at.error()));
    found = *at;
  }
  if (!found) return false;
  next_ = index + 1;
  return value_at(index, value);
}

// Takes `node` as the leaf of the last look-up, bounded by its own lowest and highest
// key when both are inline.
void TreeLookup::settle_in(const NodeView& node) {
  leaf_ = node;
  std::string_view lowest, highest;
  bounded_ = entry_key(leaf_, 0, lowest) == KeyForm::Inline &&
             entry_key(leaf_, leaf_.count - 1u, highest) == KeyForm::Inline;
  high_included_ = true;
  range_ = KeyRange{{KeyRange::End::Key, lowest}, {KeyRange::End::Key, highest}};
}

FormatResult<bool> TreeLookup::descend(std::string_view key, unsigned& index) {
  bounded_ = false;
  leaf_ = NodeView{};
  LeafHints* hints = source_.leaf_hints();
  if (hints) {
    // The leaf a look-up of this write last ended in, when the key lies within it.
    if (std::uint64_t hinted = hints->leaf_of(root_)) {
      auto node = load_node(source_, hinted);
      if (node && node->leaf) {
        settle_in(*node);
        if (leads_to_leaf(key)) {
          auto at = search_leaf(source_, leaf_, key, KeyRange{});
          if (!at) return std::unexpected(std::move(at.error()));
          index = at->index;
          return at->found;
        }
        bounded_ = false;
        leaf_ = NodeView{};
      }
    }
  }
  // The separators passed on the way down bound the keys under each node: they place
  // the key in the next node's search and tell which keys lead to the leaf.
  KeyRange range;
  std::uint64_t p = root_;
  for (unsigned levels = 0;; ++levels) {
    auto node = load_node(source_, p);
    if (!node) return std::unexpected(std::move(node.error()));
    if (node->leaf) {
      branch_levels_ = levels;
      auto at = search_leaf(source_, *node, key, range);
      if (!at) return std::unexpected(std::move(at.error()));
      leaf_ = *node;
      range_ = range;
      high_included_ = false;
      bounded_ = known_ends(range);
      if (hints) hints->remember(root_, p);
      index = at->index;
      return at->found;
    }
    KeyRange child;
    auto i = search_branch(source_, *node, key, range, child);
    if (!i) return std::unexpected(std::move(i.error()));
    EntryView e;
    if (!page_tree_detail::parse_entry(*node, *i, e)) [[unlikely]] return std::unexpected(read_entry(*node, *i).error());
    range = child;
    p = e.child;
  }
}

namespace {

// Whether the keys a range holds take `key`; never for an end that is Unknown.
bool range_takes(const KeyRange& range, std::string_view key) {
  if (!known_ends(range)) return false;
  if (range.low.state == KeyRange::End::Key && compare_bytes(key, range.low.key) < 0) return false;
  return range.high.state != KeyRange::End::Key || compare_bytes(key, range.high.key) < 0;
}

}  // namespace

void TreeLookup::prefetch(std::string_view key) {
  if (root_ == 0 || branch_levels_ == 0 || leads_to_leaf(key)) return;
  // A key of the leaf hinted last is found there by the look-up of the key before it.
  if (hint_count_ > 0) {
    const Hint& last = hints_[(hint_first_ + hint_count_ - 1) % kHints];
    if (range_takes(last.range, key)) return;
  }
  KeyRange range;
  NodeView node;
  unsigned levels = 0;
  if (hint_bounded_ && range_takes(hint_range_, key)) {
    node = hint_parent_;
    range = hint_range_;
    levels = branch_levels_ - 1;
  } else {
    hint_bounded_ = false;
    auto root = load_node(source_, root_);
    if (!root || root->leaf) return;
    node = *root;
  }
  for (;;) {
    KeyRange child;
    auto i = search_branch(source_, node, key, range, child);
    if (!i) return;
    EntryView e;
    if (!page_tree_detail::parse_entry(node, *i, e)) return;
    if (++levels == branch_levels_) {
      hint_parent_ = node;
      hint_range_ = range;
      hint_bounded_ = known_ends(range);
      source_.prefetch_page(e.child);
      if (hint_count_ == kHints) {
        hint_first_ = (hint_first_ + 1) % kHints;
        --hint_count_;
      }
      if (hints_.empty()) hints_.resize(kHints);
      Hint& hint = hints_[(hint_first_ + hint_count_++) % kHints];
      hint.key.assign(key);
      hint.leaf = e.child;
      hint.range = child;
      return;
    }
    auto next = load_node(source_, e.child);
    if (!next || next->leaf) return;
    node = *next;
    range = child;
  }
}

bool TreeLookup::take_hint(std::string_view key, std::uint64_t& leaf, KeyRange& range) {
  for (unsigned k = 0; k < hint_count_; ++k) {
    const Hint& hint = hints_[(hint_first_ + k) % kHints];
    if (hint.key != key) continue;
    leaf = hint.leaf;
    range = hint.range;
    hint_first_ = (hint_first_ + k + 1) % kHints;
    hint_count_ -= k + 1;
    return true;
  }
  return false;
}

void TreeLookup::prefetch_next_entry() const {
  if (hint_count_ == 0) return;
  const Hint& next = hints_[hint_first_];
  auto node = load_node(source_, next.leaf);
  unsigned guess = 0;
  if (node && node->leaf && guess_position(*node, next.key, next.range, guess)) prefetch_entry(*node, guess);
}

FormatResult<bool> TreeLookup::value_at(unsigned index, std::string_view& value) {
  EntryView e;
  if (!page_tree_detail::parse_entry(leaf_, index, e)) [[unlikely]] return std::unexpected(read_entry(leaf_, index).error());
  if (!e.value.overflow) [[likely]] {
    value = e.value.bytes;
    return true;
  }
  auto chained = read_part(source_, e.value, value_buffer_);
  if (!chained) return std::unexpected(std::move(chained.error()));
  value = *chained;
  return true;
}

FormatResult<Cursor> seek(const PageSource& source, std::uint64_t root, const Bound& start, Bound end) {
  Cursor cursor{source, std::move(end), {}, {}, {}, {}};
  KeyRange range;
  std::uint64_t p = root;
  while (p != 0) {
    auto node = load_node(source, p);
    if (!node) return std::unexpected(std::move(node.error()));
    if (!node->leaf) {
      unsigned i = 0;
      if (start.kind != Bound::Kind::Unbounded) {
        KeyRange child;
        auto found = search_branch(source, *node, start.key, range, child);
        if (!found) return std::unexpected(std::move(found.error()));
        i = *found;
        range = child;
      }
      cursor.stack.emplace_back(p, i);
      auto e = read_entry(*node, i);
      if (!e) return std::unexpected(std::move(e.error()));
      p = e->child;
      continue;
    }
    unsigned i = 0;
    if (start.kind != Bound::Kind::Unbounded) {
      auto at = find_in_leaf(source, *node, start.key, range);
      if (!at) return std::unexpected(std::move(at.error()));
      i = at->index + ((at->found && start.kind == Bound::Kind::Excluded) ? 1 : 0);
    }
    cursor.stack.emplace_back(p, i);
    break;
  }
  return cursor;
}

namespace {

// The node on top of the cursor's stack, loaded once while the cursor stays on it: the
// pages of a snapshot never change, and a write is not changed while it is scanned.
[[gnu::always_inline]] inline FormatResult<void> load_top(Cursor& cursor) {
  const std::uint64_t page = cursor.stack.back().first;
  if (cursor.top.bytes != nullptr && cursor.top.page == page) return {};
  auto node = load_node(cursor.source, page);
  if (!node) return std::unexpected(std::move(node.error()));
  cursor.top = *node;
  return {};
}

// Whether the key lies past the cursor's end.
[[gnu::always_inline]] inline bool past_end(const Cursor& cursor, std::string_view key) {
  if (cursor.end.kind == Bound::Kind::Unbounded) return false;
  const int c = compare_bytes(key, cursor.end.key);
  return c > 0 || (c == 0 && cursor.end.kind == Bound::Kind::Excluded);
}

}  // namespace

FormatResult<bool> cursor_next(Cursor& cursor, std::string_view& key, std::string_view& value) {
  for (;;) {
    if (cursor.stack.empty()) return false;
    if (auto loaded = load_top(cursor); !loaded) return std::unexpected(std::move(loaded.error()));
    unsigned& index = cursor.stack.back().second;
    const NodeView& node = cursor.top;
    if (index < node.count) {
      auto e = read_entry(node, index);
      if (!e) [[unlikely]] return std::unexpected(std::move(e.error()));
      if (node.leaf) {
        std::string_view k = e->key.bytes, v = e->value.bytes;
        if (e->key.overflow) [[unlikely]] {
          auto chained = read_part(cursor.source, e->key, cursor.key_buffer);
          if (!chained) return std::unexpected(std::move(chained.error()));
          k = *chained;
        }
        if (past_end(cursor, k)) {
          cursor.stack.clear();
          return false;
        }
        if (e->value.overflow) [[unlikely]] {
          auto chained = read_part(cursor.source, e->value, cursor.value_buffer);
          if (!chained) return std::unexpected(std::move(chained.error()));
          v = *chained;
        }
        ++index;
        key = k;
        value = v;
        return true;
      }
      cursor.stack.emplace_back(e->child, 0u);
      continue;
    }
    cursor.stack.pop_back();
    if (cursor.stack.empty()) return false;
    ++cursor.stack.back().second;
  }
}

FormatResult<std::size_t> cursor_skip(Cursor& cursor, std::size_t n) {
  std::size_t passed = 0;
  while (passed < n && !cursor.stack.empty()) {
    if (auto loaded = load_top(cursor); !loaded) return std::unexpected(std::move(loaded.error()));
    unsigned& index = cursor.stack.back().second;
    const NodeView& node = cursor.top;
    if (node.leaf && index < node.count) {
      auto last = read_entry(node, node.count - 1u);
      if (!last) [[unlikely]] return std::unexpected(std::move(last.error()));
      // A chained last key is stepped to, entry by entry, as cursor_next reads it.
      if (!last->key.overflow && !past_end(cursor, last->key.bytes)) {
        const std::size_t take = std::min<std::size_t>(node.count - index, n - passed);
        index += static_cast<unsigned>(take);
        passed += take;
        continue;
      }
    }
    std::string_view key, value;
    auto stepped = cursor_next(cursor, key, value);
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    if (!*stepped) break;
    ++passed;
  }
  return passed;
}

FormatResult<std::optional<std::pair<std::string, std::string>>> last_entry_below(const PageSource& source,
                                                                                 std::uint64_t root,
                                                                                 const Bound& end) {
  using Found = std::optional<std::pair<std::string, std::string>>;
  // The branches passed on the way down with the child taken, for stepping back.
  std::vector<std::pair<std::uint64_t, unsigned>> path;
  bool bounded = end.kind != Bound::Kind::Unbounded;
  std::uint64_t p = root;
  while (p != 0) {
    auto node = load_node(source, p);
    if (!node) return std::unexpected(std::move(node.error()));
    if (!node->leaf) {
      unsigned i = node->count - 1;
      if (bounded) {
        auto found = find_child(source, *node, end.key);
        if (!found) return std::unexpected(std::move(found.error()));
        i = *found;
      }
      path.emplace_back(p, i);
      auto e = read_entry(*node, i);
      if (!e) return std::unexpected(std::move(e.error()));
      p = e->child;
      continue;
    }
    unsigned below = node->count;
    if (bounded) {
      auto at = find_in_leaf(source, *node, end.key);
      if (!at) return std::unexpected(std::move(at.error()));
      below = at->index + ((at->found && end.kind == Bound::Kind::Included) ? 1 : 0);
    }
    if (below > 0) {
      auto e = read_entry(*node, below - 1);
      if (!e) return std::unexpected(std::move(e.error()));
      std::string key_scratch, value_scratch;
      auto key = read_part(source, e->key, key_scratch);
      if (!key) return std::unexpected(std::move(key.error()));
      auto value = read_part(source, e->value, value_scratch);
      if (!value) return std::unexpected(std::move(value.error()));
      return Found(std::in_place, std::string(*key), std::string(*value));
    }
    // Nothing below the end in this leaf: everything under the previous child of the
    // nearest branch that has one lies below it.
    while (!path.empty() && path.back().second == 0) path.pop_back();
    if (path.empty()) return Found();
    auto [branch_page, child] = path.back();
    path.pop_back();
    auto branch = load_node(source, branch_page);
    if (!branch) return std::unexpected(std::move(branch.error()));
    path.emplace_back(branch_page, child - 1);
    auto e = read_entry(*branch, child - 1);
    if (!e) return std::unexpected(std::move(e.error()));
    p = e->child;
    bounded = false;
  }
  return Found();
}

std::vector<Directory::Entry>::const_iterator Directory::lower_bound(std::string_view name) const {
  return std::lower_bound(entries_.begin(), entries_.end(), name,
                          [](const Entry& e, std::string_view n) { return compare_bytes(e.first, n) < 0; });
}

std::size_t Directory::position(std::string_view name) const {
  if (slots_.empty()) return entries_.size();
  const std::uint32_t at = slots_[name_slot(slots_, name, name_at())];
  return at == 0 ? entries_.size() : at - 1;
}

// The names are unique: the entry's probe ends at a free slot.
void Directory::index_entry(std::size_t i) {
  slots_[name_slot(slots_, entries_[i].first, name_at())] = static_cast<std::uint32_t>(i + 1);
}

void Directory::index_all() {
  slots_.assign(name_slot_count(entries_.size()), 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) index_entry(i);
}

const TreeInfo* Directory::find(std::string_view name) const {
  const std::size_t i = position(name);
  return i < entries_.size() ? &entries_[i].second : nullptr;
}

TreeInfo* Directory::find(std::string_view name) {
  return const_cast<TreeInfo*>(std::as_const(*this).find(name));
}

void Directory::set(std::string_view name, TreeInfo info) {
  if (TreeInfo* found = find(name)) {
    *found = info;
    return;
  }
  auto it = lower_bound(name);
  const std::size_t i = static_cast<std::size_t>(it - entries_.begin());
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i), Entry(std::string(name), info));
  // Added last (as a directory is read), no position moves.
  if (i + 1 == entries_.size() && 2 * entries_.size() <= slots_.size()) {
    index_entry(i);
  } else {
    index_all();
  }
}

bool Directory::erase(std::string_view name) {
  const std::size_t i = position(name);
  if (i == entries_.size()) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  index_all();
  return true;
}

FormatResult<Directory> read_directory(const PageSource& source, std::uint64_t root) {
  Directory directory;
  auto cursor = seek(source, root, Bound::unbounded(), Bound::unbounded());
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  std::string_view name, value;
  for (;;) {
    auto more = cursor_next(*cursor, name, value);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (value.size() != 16) {
      return std::unexpected("the directory holds " + std::to_string(value.size()) + " bytes for a tree, not 16");
    }
    auto* v = reinterpret_cast<const std::uint8_t*>(value.data());
    TreeInfo info{load_u64(v), load_u64(v + 8)};
    if (info.root != 0 && (info.root < 2 || info.root >= source.page_count())) {
      return std::unexpected("the directory names page " + std::to_string(info.root) + " as a root");
    }
    directory.set(name, info);
  }
  return directory;
}

}  // namespace tarnivel
