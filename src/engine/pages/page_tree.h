// Reading the trees of the page file: node, overflow and free-list pages, the page
// sources every read goes through, look-ups, key-range cursors and the directory.
//
// A tree maps byte keys to byte values, each key at most once, in ascending unsigned
// lexicographic order (a prefix sorts before the longer key; the empty key is valid).
// Page kinds, in byte 0 of every page from 2 up: 1 branch, 2 leaf, 3 overflow,
// 4 free list. All integers are little-endian.
//
// Node page (branch or leaf):
//   offset  width      field
//        0  1          kind: 1 branch, 2 leaf
//        1  1          zero
//        2  2          count: u16, entries, at least 1
//        4  2          slots end: u16, always 16 + 2 * count
//        6  2          entries start: u16, offset of the lowest entry (slots end..4096)
//        8  8          zero
//       16  2 * count  slots: u16 offset of entry i, entries in ascending key order
//   slots end to entries start: zero
//   entries start to 4096: the entries, packed from the end of the page downwards
//   (entry 0 ends at 4096, entry 1 ends where entry 0 begins, and so on).
//
// A key part or value part is inline (u16 length, then the bytes) or in overflow form
// (u64 total length, u64 first page of its overflow chain: 16 bytes).
//   leaf entry:   flags u8 (bit 0 key in overflow form, bit 1 value in overflow form;
//                 other bits zero), key part, value part
//   branch entry: flags u8 (bit 0 key in overflow form; other bits zero), child u64,
//                 key part
// In a branch, entry 0's key is empty and never compared; entry i's key (i >= 1) is
// the separator of child i, which holds the keys from it (included) to the next
// separator (excluded). A separator is the smallest key under its child: when that key
// is deleted the separator takes the next one, so that a branch never keeps a key the
// tree no longer holds. (Files written before that rule may hold separators below their
// child's smallest key; they read the same.)
//
// Chain page (overflow, kind 3; free list, kind 4):
//   offset  width   field
//        0      1   kind
//        1      3   zero
//        4      4   length: u32, data bytes in this page, at most 4080
//        8      8   next: u64, next page of the chain; 0 on the last page
//       16  length  data; zero after it
// An overflow chain of n bytes takes ceil(n / 4080) pages, all but the last full. Only
// keys longer than 900 bytes and values that do not fit inline are chained.
//
// The directory is the tree named by the meta page: keys are tree names (any bytes),
// values are 16 bytes: u64 root page of the named tree (0 when empty), u64 number of
// entries in it.
//
// Every read either gives its result or a format message (a text); the caller decides
// what the message means (a failed open, or damage reported after the open).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/pages/page_bytes.h"
#include "engine/pages/page_file.h"
#include "engine/pages/page_overlay.h"

namespace tarnivel {

template <class T>
using FormatResult = std::expected<T, std::string>;

inline constexpr std::uint8_t kBranchPage = 1;
inline constexpr std::uint8_t kLeafPage = 2;
inline constexpr std::uint8_t kOverflowPage = 3;
inline constexpr std::uint8_t kFreeListPage = 4;
inline constexpr std::uint64_t kNodeHeaderSize = 16;
inline constexpr std::uint64_t kNodeCapacity = kPageSize - kNodeHeaderSize;   // 4080
inline constexpr std::uint64_t kChainHeaderSize = 16;
inline constexpr std::uint64_t kChainCapacity = kPageSize - kChainHeaderSize;  // 4080

// The pages a write holds in memory, by page number, with their current content and
// when it last took each (the tree operation's number, for choosing pages to write
// ahead). Every read of a write looks here first, so it is a flat table probed in
// place (page numbers 0 and 1, the meta slots, are never in it: 0 marks a free slot)
// rather than a node per page.
class ChangedPages {
 public:
  struct Slot {
    std::uint64_t page = 0;  // 0: free
    std::uint64_t stamp = 0;
    std::unique_ptr<PageBytes> bytes;
  };

  // The page's buffer, or null when the table does not hold it.
  PageBytes* find(std::uint64_t p) const {
    if (count_ == 0) return nullptr;
    for (std::size_t i = home(p);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.page == p) return s.bytes.get();
      if (s.page == 0) return nullptr;
    }
  }
  bool contains(std::uint64_t p) const { return find(p) != nullptr; }
  // The page's slot, made (with no buffer yet) when the table does not hold it.
  Slot& slot(std::uint64_t p) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = home(p);
    for (; slots_[i].page != 0; i = (i + 1) & mask_)
      if (slots_[i].page == p) return slots_[i];
    ++count_;
    slots_[i].page = p;
    return slots_[i];
  }
  // Takes the page's buffer out of the table (null when it holds none).
  std::unique_ptr<PageBytes> erase(std::uint64_t p) {
    if (count_ == 0) return nullptr;
    std::size_t i = home(p);
    for (; slots_[i].page != p; i = (i + 1) & mask_)
      if (slots_[i].page == 0) return nullptr;
    std::unique_ptr<PageBytes> bytes = std::move(slots_[i].bytes);
    // Later slots of the same run move back, so that no look-up stops short of them.
    for (std::size_t j = (i + 1) & mask_; slots_[j].page != 0; j = (j + 1) & mask_) {
      std::size_t h = home(slots_[j].page);
      if (((j - h) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = std::move(slots_[j]);
        i = j;
      }
    }
    slots_[i] = Slot{};
    --count_;
    return bytes;
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Calls f(slot) for every page held, in no order.
  template <class F>
  void for_each(F f) {
    for (Slot& s : slots_)
      if (s.page != 0) f(s);
  }
  template <class F>
  void for_each(F f) const {
    for (const Slot& s : slots_)
      if (s.page != 0) f(s);
  }
  void clear() {
    slots_.clear();
    mask_ = 0;
    count_ = 0;
  }

 private:
  std::size_t home(std::uint64_t p) const {
    return static_cast<std::size_t>((p * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }
  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 64 : slots_.size() * 2));
    mask_ = slots_.size() - 1;
    for (Slot& s : old) {
      if (s.page == 0) continue;
      std::size_t i = home(s.page);
      while (slots_[i].page != 0) i = (i + 1) & mask_;
      slots_[i] = std::move(s);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// A leaf of each tree that look-ups in one write ended in, by the tree's root page: a key
// between that leaf's lowest and highest key (as the leaf holds them when it is read) can
// only be there, so a look-up tries it before descending from the root. A leaf stays in
// its tree while the tree's operations allocate and free no page of it, and those
// operations drop the tree's entry when they do. A small table by the root's hash: a
// missing entry only means a descent.
class LeafHints {
 public:
  // The leaf remembered for the tree at root; 0 when none.
  std::uint64_t leaf_of(std::uint64_t root) const {
    const Entry& e = entries_[slot(root)];
    return e.root == root ? e.leaf : 0;
  }
  void remember(std::uint64_t root, std::uint64_t leaf) { entries_[slot(root)] = Entry{root, leaf}; }
  void forget(std::uint64_t root) {
    Entry& e = entries_[slot(root)];
    if (e.root == root) e = Entry{};
  }

 private:
  static constexpr unsigned kBits = 8;
  static std::size_t slot(std::uint64_t root) { return (root * 0x9E3779B97F4A7C15ull) >> (64 - kBits); }
  struct Entry {
    std::uint64_t root = 0;  // 0: none
    std::uint64_t leaf = 0;
  };
  std::array<Entry, std::size_t(1) << kBits> entries_{};
};

class PageState;
// A page the write wrote ahead of its commit, read back from the file into the write's
// memory for a read through its source (PageState::read_back); null when it was not
// written ahead or is not read back, and the read goes to the mapping.
const std::uint8_t* read_back_page(PageState& state, std::uint64_t p);

// What every read goes through: a committed state's pages in a mapping, or a write's
// changed pages in front of the mapping of the state it began from; the pages not yet
// written to the file (an overlay) in front of the mapping.
class PageSource {
 public:
  PageSource() = default;
  // Pages 2 to page_count - 1 of a committed state.
  static PageSource committed(const std::uint8_t* mapping, std::uint64_t page_count,
                              const OverlayTable* overlay = nullptr) {
    return PageSource(mapping, page_count, nullptr, overlay, page_count);
  }
  // A write's view: its changed pages first (whatever their number), otherwise the
  // mapping up to the committed page count. page_count is the write's current count.
  // hints: the write's leaf hints (none when null).
  static PageSource of_write(const std::uint8_t* mapping, std::uint64_t committed_count,
                             const ChangedPages* changed, const OverlayTable* overlay, std::uint64_t page_count,
                             LeafHints* hints = nullptr, PageState* written_ahead = nullptr) {
    PageSource source(mapping, committed_count, changed, overlay, page_count);
    source.hints_ = hints;
    source.written_ahead_ = written_ahead;
    return source;
  }
  LeafHints* leaf_hints() const { return hints_; }

  FormatResult<const std::uint8_t*> get_page(std::uint64_t p) const {
    if (changed_)
      if (const PageBytes* bytes = changed_->find(p)) return bytes->data();
    if (overlay_)
      if (const std::uint8_t* bytes = overlay_->find(p)) return bytes;
    if (p < 2 || p >= mapped_count_) return std::unexpected(out_of_range(p));
    if (written_ahead_ != nullptr) [[unlikely]]
      if (const std::uint8_t* bytes = read_back_page(*written_ahead_, p)) return bytes;
    return mapping_ + p * kPageSize;
  }
  std::uint64_t page_count() const { return count_; }
  // A hint that page p is read soon; does nothing for a page this source does not map.
  // A node's header and its slots up to entry 151 are fetched: a search reads them
  // first, and a search that starts from a guess reads a slot anywhere among them.
  void prefetch_page(std::uint64_t p) const {
    if (changed_ == nullptr && p >= 2 && p < mapped_count_) {
      const std::uint8_t* page = mapping_ + p * kPageSize;
      for (unsigned line = 0; line < 5; ++line) __builtin_prefetch(page + 64 * line);
    }
  }

 private:
  PageSource(const std::uint8_t* mapping, std::uint64_t mapped_count, const ChangedPages* changed,
             const OverlayTable* overlay, std::uint64_t count)
      : mapping_(mapping),
        mapped_count_(mapped_count),
        changed_(changed),
        overlay_(overlay),
        count_(count) {}
  [[gnu::cold]] std::string out_of_range(std::uint64_t p) const;

  const std::uint8_t* mapping_ = nullptr;
  std::uint64_t mapped_count_ = 0;
  const ChangedPages* changed_ = nullptr;
  const OverlayTable* overlay_ = nullptr;
  std::uint64_t count_ = 0;
  LeafHints* hints_ = nullptr;
  // The write whose pages written ahead are read back rather than through the mapping
  // (none for a snapshot, or a write that wrote none).
  PageState* written_ahead_ = nullptr;
};

// A key or value part as it stands in a page: inline bytes, or a chain reference.
struct Part {
  bool overflow = false;
  std::string_view bytes;   // inline form
  std::uint64_t total = 0;  // overflow form: total length
  std::uint64_t first = 0;  // overflow form: first page of the chain

  static Part of_bytes(std::string_view b) { return Part{false, b, 0, 0}; }
  static Part chained(std::uint64_t total, std::uint64_t first) { return Part{true, {}, total, first}; }
};

struct NodeView {
  std::uint64_t page = 0;
  const std::uint8_t* bytes = nullptr;
  std::uint16_t count = 0;
  std::uint16_t entries_start = 0;
  bool leaf = false;
};

struct EntryView {
  Part key;
  Part value;               // leaves only
  std::uint64_t child = 0;  // branches only
};

namespace page_tree_faults {
[[gnu::cold]] std::string entry_misfit(std::uint64_t page, unsigned i, std::uint64_t offset);
[[gnu::cold]] std::string not_a_node(std::uint64_t page, std::uint8_t kind);
[[gnu::cold]] std::string node_bounds(std::uint64_t page, unsigned count, unsigned slots_end, unsigned entries_start);
}  // namespace page_tree_faults

// Loading nodes and reading entries is on every read's path, so they are inline.
[[gnu::always_inline]] inline FormatResult<NodeView> load_node(const PageSource& source, std::uint64_t p) {
  auto page = source.get_page(p);
  if (!page) [[unlikely]] return std::unexpected(std::move(page.error()));
  const std::uint8_t* b = *page;
  if (b[0] != kBranchPage && b[0] != kLeafPage) [[unlikely]] {
    return std::unexpected(page_tree_faults::not_a_node(p, b[0]));
  }
  std::uint16_t count = page_bytes::load_u16(b + 2);
  std::uint16_t slots_end = page_bytes::load_u16(b + 4);
  std::uint16_t entries_start = page_bytes::load_u16(b + 6);
  if (count == 0 || slots_end != kNodeHeaderSize + 2u * count || entries_start > kPageSize ||
      entries_start < slots_end) [[unlikely]] {
    return std::unexpected(page_tree_faults::node_bounds(p, count, slots_end, entries_start));
  }
  return NodeView{p, b, count, entries_start, b[0] == kLeafPage};
}

namespace page_tree_detail {
// Reads a key or value part at pos; false when it does not lie within the page.
[[gnu::always_inline]] inline bool take_part(const std::uint8_t* page, std::uint64_t& pos, bool overflow, Part& part) {
  if (overflow) {
    if (pos + 16 > kPageSize) return false;
    part = Part::chained(page_bytes::load_u64(page + pos), page_bytes::load_u64(page + pos + 8));
    pos += 16;
    return true;
  }
  if (pos + 2 > kPageSize) return false;
  std::uint64_t len = page_bytes::load_u16(page + pos);
  if (pos + 2 + len > kPageSize) return false;
  part = Part::of_bytes(std::string_view(reinterpret_cast<const char*>(page + pos + 2), len));
  pos += 2 + len;
  return true;
}
}  // namespace page_tree_detail

namespace page_tree_detail {
// Reads entry i into e; false when it does not fit the page. The look-ups' paths take
// it without the result wrapper, which the compiler would build and copy through memory.
// REQUIRES: i < node.count.
[[gnu::always_inline]] inline bool parse_entry(const NodeView& node, unsigned i, EntryView& e) {
  const std::uint8_t* b = node.bytes;
  std::uint64_t o = page_bytes::load_u16(b + kNodeHeaderSize + 2 * i);
  if (o >= kPageSize || o < node.entries_start) [[unlikely]] return false;
  std::uint8_t flags = b[o];
  std::uint64_t pos = o + 1;
  if (node.leaf) return flags < 4 && take_part(b, pos, flags & 1, e.key) && take_part(b, pos, flags & 2, e.value);
  if (flags >= 2 || pos + 8 > kPageSize) return false;
  e.child = page_bytes::load_u64(b + pos);
  pos += 8;
  return take_part(b, pos, flags & 1, e.key);
}
}  // namespace page_tree_detail

// REQUIRES: i < node.count.
[[gnu::always_inline]] inline FormatResult<EntryView> read_entry(const NodeView& node, unsigned i) {
  EntryView e;
  if (!page_tree_detail::parse_entry(node, i, e)) [[unlikely]] {
    return std::unexpected(
        page_tree_faults::entry_misfit(node.page, i, page_bytes::load_u16(node.bytes + kNodeHeaderSize + 2 * i)));
  }
  return e;
}
// Gathers a chain into out (replacing its content). An overflow chain (kind 3) is
// checked against its expected total; a free-list chain (kind 4) has none. The
// chain's page numbers are appended to pages when given.
FormatResult<void> read_chain(const PageSource& source, std::uint64_t first, std::optional<std::uint64_t> total,
                              std::uint8_t kind, std::string& out, std::vector<std::uint64_t>* pages = nullptr);
// The bytes of a part: inline bytes as they stand, a chained part gathered into scratch.
FormatResult<std::string_view> read_part(const PageSource& source, const Part& part, std::string& scratch);

struct LeafPosition {
  bool found = false;
  unsigned index = 0;  // where the key is, or where it would go
};

// What a descent knows of the keys under a node from the separators it passed: they lie
// at or above `low` and below `high`. An end is None where no separator bounds it (every
// key on that side comes to this node), a Key, or Unknown (a chained separator). A
// search of 8-byte keys starts where the ends place the key (the node's first and last
// keys serve where they are not known); the answer is the same whatever they are.
struct KeyRange {
  struct End {
    enum State : std::uint8_t { None, Key, Unknown };
    State state = None;
    std::string_view key;
  };
  End low, high;
};

FormatResult<LeafPosition> find_in_leaf(const PageSource& source, const NodeView& leaf, std::string_view key,
                                        const KeyRange& range = {});
// The index of the entry whose child holds the key.
FormatResult<unsigned> find_child(const PageSource& source, const NodeView& branch, std::string_view key,
                                  const KeyRange& range = {});

// Looks a key up; on success the value is in `value` (replacing its content).
FormatResult<bool> btree_get(const PageSource& source, std::uint64_t root, std::string_view key, std::string& value);

// Looks keys of one tree up one after another. It keeps the leaf the last look-up ended
// in with the range of keys that lead there (the separators passed on the way down, or
// the leaf's own lowest and highest key when a write's hint led to it): a key in that
// range can only be there, so it is searched in that leaf alone (the slot after the last
// one found first), without a descent from the root. Keys that lie close together, such
// as the ascending row ids of an index range, mostly take that path. It reads the pages
// of the source it was made with: they must outlive it and not change while it is used.
class TreeLookup {
 public:
  TreeLookup() = default;
  TreeLookup(const PageSource& source, std::uint64_t root) : source_(source), root_(root) {}

  // True when the key is there, with its value in `value`: a view of the page, or for a
  // value in overflow pages of a buffer of this lookup. It stays valid until the next
  // look-up, and no longer than the pages.
  FormatResult<bool> get(std::string_view key, std::string_view& value);

  // A hint that `key` is looked up soon: the branches that lead to it are searched now
  // (the parent a hint ended in is kept, so that the next one mostly searches it alone),
  // the first lines of the leaf they lead to are fetched, and the leaf is kept for the
  // key's own look-up, which then searches that leaf alone. For a batch of keys, each
  // hinted a few look-ups ahead of its own, the waits for their leaves overlap. Nothing
  // before the first descent (which gives the tree's height), nothing for a key of the
  // leaf kept now; a page that does not read as a node ends the hint quietly. At most
  // kHints are kept, the oldest dropped first.
  void prefetch(std::string_view key);
  static constexpr unsigned kHints = 16;

 private:
  FormatResult<bool> descend(std::string_view key, unsigned& index);
  void settle_in(const NodeView& node);
  bool leads_to_leaf(std::string_view key) const;
  FormatResult<bool> value_at(unsigned index, std::string_view& value);
  // A leaf a hint found for a key, and the keys that lead to it.
  struct Hint {
    std::string key;
    std::uint64_t leaf = 0;
    KeyRange range;
  };
  // Takes the kept hint for `key` out of the queue, with those hinted before it: its leaf
  // and the keys that lead there. False when none is kept.
  bool take_hint(std::string_view key, std::uint64_t& leaf, KeyRange& range);
  // Starts fetching the entry where the search of the next hint's leaf starts, now that
  // its first lines have had time to arrive.
  void prefetch_next_entry() const;

  PageSource source_;
  std::uint64_t root_ = 0;
  NodeView leaf_;                   // bytes null until a leaf was reached
  bool bounded_ = false;            // range_ holds the keys that lead to leaf_ (no end Unknown)
  bool high_included_ = false;      // range_.high is the leaf's highest key, not above it
  KeyRange range_;
  unsigned next_ = 0;               // the slot after the last key found in leaf_
  std::string value_buffer_;
  unsigned branch_levels_ = 0;      // branches above the leaves, as the last descent met them
  NodeView hint_parent_;            // the branch above the leaves a hint last passed
  KeyRange hint_range_;             // the keys that lead to hint_parent_
  bool hint_bounded_ = false;       // hint_range_ holds them (no end Unknown)
  // A queue: hint_count_ from hint_first_, in the order hinted. Sized on the first hint,
  // so that a lookup of one key (most are) neither builds nor destroys kHints empty ones.
  std::vector<Hint> hints_;
  unsigned hint_first_ = 0;
  unsigned hint_count_ = 0;
};

// A bound of a key range.
struct Bound {
  enum class Kind : std::uint8_t { Unbounded, Included, Excluded };
  Kind kind = Kind::Unbounded;
  std::string key;

  static Bound unbounded() { return {}; }
  static Bound included(std::string_view k) { return Bound{Kind::Included, std::string(k)}; }
  static Bound excluded(std::string_view k) { return Bound{Kind::Excluded, std::string(k)}; }
};

// A position in a tree: the path of (page, index) from the root to the current leaf.
struct Cursor {
  PageSource source;
  Bound end;
  std::vector<std::pair<std::uint64_t, unsigned>> stack;
  NodeView top;              // the node on top of the stack, once loaded
  std::string key_buffer;    // a key read from its chain
  std::string value_buffer;  // a value read from its chain
};

FormatResult<Cursor> seek(const PageSource& source, std::uint64_t root, const Bound& start, Bound end);
// Steps to the next entry in ascending key order; false at the end (and ever after).
// The views stay valid until the next step, and no longer than the pages they lie in.
FormatResult<bool> cursor_next(Cursor& cursor, std::string_view& key, std::string_view& value);
// Passes over up to `n` entries as cursor_next would step over them; the number passed
// (below `n` only at the end). A leaf whose last entry lies within the end is passed by
// its count, without reading the entries between.
FormatResult<std::size_t> cursor_skip(Cursor& cursor, std::size_t n);

// The greatest entry below `end` (an unbounded end: the tree's last entry), as owned key
// and value; none when there is none. One descent, and one more per step back over a
// child that holds nothing below `end`.
FormatResult<std::optional<std::pair<std::string, std::string>>> last_entry_below(const PageSource& source,
                                                                                 std::uint64_t root,
                                                                                 const Bound& end);

// The root page and number of entries of one named tree.
struct TreeInfo {
  std::uint64_t root = 0;
  std::uint64_t count = 0;
  bool operator==(const TreeInfo&) const = default;
};

// The directory in memory: tree name to (root, count), in ascending name order. Every
// row read and write looks a tree up by name, so the names are also found through a
// hash table of their positions (made again when a name is added before others or
// removed, which is rare).
class Directory {
 public:
  using Entry = std::pair<std::string, TreeInfo>;

  const TreeInfo* find(std::string_view name) const;
  // The same entry to change in place; a write that finds its tree this way looks the
  // name up once rather than again to set it.
  TreeInfo* find(std::string_view name);
  void set(std::string_view name, TreeInfo info);
  bool erase(std::string_view name);
  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry>::const_iterator lower_bound(std::string_view name) const;
  // The position of the name's entry, or entries_.size().
  std::size_t position(std::string_view name) const;
  void index_entry(std::size_t i);
  void index_all();
  // The name at an entry's position, for the slots' probes.
  auto name_at() const {
    return [this](std::size_t i) { return std::string_view(entries_[i].first); };
  }
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry position + 1, by the name's hash; 0: free
};

FormatResult<Directory> read_directory(const PageSource& source, std::uint64_t root);

// Entries and key parts compare as unsigned bytes. Short keys are the rule, so eight
// bytes are compared at a time without a call.
inline int compare_bytes(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  const char* pa = a.data();
  const char* pb = b.data();
  while (n >= 8) {
    std::uint64_t x, y;
    __builtin_memcpy(&x, pa, 8);
    __builtin_memcpy(&y, pb, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    pa += 8;
    pb += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++pa, ++pb) {
    if (*pa != *pb) return static_cast<unsigned char>(*pa) < static_cast<unsigned char>(*pb) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace tarnivel
