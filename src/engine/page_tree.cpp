/*
 * Reads the B-trees kept in a page file, and the directory of named trees, which is such a tree
 * itself. A lookup goes from the root through load_node, find_child and read_entry down to a leaf;
 * a scan goes down the same way in seek, then cursor_next moves on along the path kept in the
 * cursor's stack. Keys and values lie inline in their entry or in a chain of overflow pages, which
 * read_part hides from its callers. Pages are checked as they are read, and what does not fit
 * comes back as an error text.
 */
#include "engine/page_tree.h"

#include <algorithm>

#include "engine/page_bytes.h"

namespace tarnivel {

using namespace page_bytes;

namespace {

std::string num(std::uint64_t v) { return std::to_string(v); }

std::string entry_misfit(std::uint64_t page, unsigned i, std::uint64_t offset) {
  return "page " + num(page) + ", slot " + num(i) + ": an entry at offset " + num(offset) +
         " that does not fit the page";
}

// Reads a key or value part at `pos`; false when it does not lie within the page.
bool take_part(const std::uint8_t* page, std::uint64_t& pos, bool overflow, Part& part) {
  // An overflow part is two 64-bit numbers, an inline one a 16-bit length and its bytes: 5 inline
  // bytes move pos on by 7. pos moves only when the part fits, and the bytes stay in the page, not
  // copied.
  if (overflow) {
    if (pos + 16 > kPageSize) return false;
    part = Part::chained(load_u64(page + pos), load_u64(page + pos + 8));
    pos += 16;
    return true;
  }
  if (pos + 2 > kPageSize) return false;
  std::uint64_t len = load_u16(page + pos);
  if (pos + 2 + len > kPageSize) return false;
  part = Part::of_bytes(std::string_view(reinterpret_cast<const char*>(page + pos + 2), len));
  pos += 2 + len;
  return true;
}

// Compares the key of a part with `key`: below 0 when the part's key sorts first.
FormatResult<int> compare_part(const PageSource& source, const Part& part, std::string_view key,
                               std::string& scratch) {
  if (!part.overflow) return compare_bytes(part.bytes, key);
  // A chained key is read whole for each comparison, so a search over such keys costs page reads
  // at every step.
  auto bytes = read_part(source, part, scratch);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return compare_bytes(*bytes, key);
}

}  // namespace

std::string PageSource::out_of_range(std::uint64_t p) const {
  return "page " + num(p) + " is referred to, outside the pages from 2 to " + num(mapped_count_);
}

FormatResult<NodeView> load_node(const PageSource& source, std::uint64_t p) {
  auto page = source.get_page(p);
  if (!page) return std::unexpected(std::move(page.error()));
  const std::uint8_t* b = *page;
  if (b[0] != kBranchPage && b[0] != kLeafPage) {
    return std::unexpected("page " + num(p) + " is of kind " + num(b[0]) + " where a branch or a leaf belongs");
  }
  std::uint16_t count = load_u16(b + 2);
  std::uint16_t slots_end = load_u16(b + 4);
  std::uint16_t entries_start = load_u16(b + 6);
  // The slots must end exactly where count says and the entries begin no earlier. An empty node is
  // refused too, which lets the searches and seek read entry 0 without asking.
  if (count == 0 || slots_end != kNodeHeaderSize + 2u * count || entries_start > kPageSize ||
      entries_start < slots_end) {
    return std::unexpected("page " + num(p) + " has bounds that do not fit: " + num(count) + " entries, slots to " +
                           num(slots_end) + ", entries from " + num(entries_start));
  }
  return NodeView{p, b, count, entries_start, b[0] == kLeafPage};
}

// The caller keeps i below node.count. Inline parts of the result point into the node's page.
FormatResult<EntryView> read_entry(const NodeView& node, unsigned i) {
  const std::uint8_t* b = node.bytes;
  std::uint64_t o = load_u16(b + kNodeHeaderSize + 2 * i);
  // An offset below entries_start would take the header or the slots for an entry.
  if (o >= kPageSize || o < node.entries_start) return std::unexpected(entry_misfit(node.page, i, o));
  std::uint8_t flags = b[o];
  std::uint64_t pos = o + 1;
  EntryView e;
  if (node.leaf) {
    // In a leaf, bit 0 says that the key is chained and bit 1 that the value is; higher bits are
    // refused. A branch entry has only bit 0, with the child's page number before the key.
    if (flags >= 4) return std::unexpected(entry_misfit(node.page, i, o));
    if (!take_part(b, pos, flags & 1, e.key) || !take_part(b, pos, flags & 2, e.value)) {
      return std::unexpected(entry_misfit(node.page, i, o));
    }
  } else {
    if (flags >= 2 || pos + 8 > kPageSize) return std::unexpected(entry_misfit(node.page, i, o));
    e.child = load_u64(b + pos);
    pos += 8;
    if (!take_part(b, pos, flags & 1, e.key)) return std::unexpected(entry_misfit(node.page, i, o));
  }
  return e;
}

// Follows the next-page numbers from first until 0 and gathers the data in out, which is cleared
// first. pages, when given, is appended to. After an error both may hold the part read so far.
FormatResult<void> read_chain(const PageSource& source, std::uint64_t first, std::optional<std::uint64_t> total,
                              std::uint8_t kind, std::string& out, std::vector<std::uint64_t>* pages) {
  out.clear();
  // total comes from the page, so the memory taken ahead is capped at 1 GiB; a longer chain still
  // grows out as its data arrives.
  if (total) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*total, std::uint64_t(1) << 30)));
  std::uint64_t visited = 0;
  for (std::uint64_t p = first; p != 0;) {
    // A chain without repeats cannot have more pages than the file: with 10 pages, the 11th visit
    // proves a circle.
    if (++visited > source.page_count()) {
      return std::unexpected("the chain from page " + num(first) + " runs in a circle");
    }
    auto page = source.get_page(p);
    if (!page) return std::unexpected(std::move(page.error()));
    const std::uint8_t* b = *page;
    if (b[0] != kind) {
      return std::unexpected("page " + num(p) + " is of kind " + num(b[0]) + " in a chain of kind " + num(kind));
    }
    std::uint32_t length = load_u32(b + 4);
    if (length > kChainCapacity) {
      return std::unexpected("page " + num(p) + " claims " + num(length) + " bytes of data");
    }
    // Checked before appending, so that out does not outgrow total; the check after the loop finds
    // chains that end too early.
    if (total && out.size() + length > *total) {
      return std::unexpected("the overflow pages from page " + num(first) + " hold more than " + num(*total) +
                             " bytes");
    }
    out.append(reinterpret_cast<const char*>(b + kChainHeaderSize), length);
    if (pages) pages->push_back(p);
    p = load_u64(b + 8);
  }
  if (total && out.size() != *total) {
    return std::unexpected("the overflow pages from page " + num(first) + " hold " + num(out.size()) + " bytes, not " +
                           num(*total));
  }
  return {};
}

// The view points into the page for an inline part and into scratch for a chained one, so it ends
// when scratch is next changed.
FormatResult<std::string_view> read_part(const PageSource& source, const Part& part, std::string& scratch) {
  if (!part.overflow) return part.bytes;
  auto r = read_chain(source, part.first, part.total, kOverflowPage, scratch);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::string_view(scratch);
}

// Binary search. Without a match, index is where the key would stand: for e among b, d, f, mid 1
// holds d and low becomes 2, mid 2 holds f and high becomes 2, giving index 2, not found. A key
// after the last gives count.
FormatResult<LeafPosition> find_in_leaf(const PageSource& source, const NodeView& leaf, std::string_view key) {
  std::string scratch;
  unsigned low = 0, high = leaf.count;
  while (low < high) {
    unsigned mid = (low + high) / 2;
    auto e = read_entry(leaf, mid);
    if (!e) return std::unexpected(std::move(e.error()));
    auto c = compare_part(source, e->key, key, scratch);
    if (!c) return std::unexpected(std::move(c.error()));
    if (*c == 0) return LeafPosition{true, mid};
    if (*c > 0) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return LeafPosition{false, low};
}

// Picks the last child whose key is not above the searched one. Entry 0 takes everything below
// entry 1's key, so its own key is not compared. With keys 10 and 20 in entries 1 and 2, 5 leads
// to child 0, 15 to child 1 and 20 to child 2.
FormatResult<unsigned> find_child(const PageSource& source, const NodeView& branch, std::string_view key) {
  if (branch.count < 2) return 0u;
  std::string scratch;
  unsigned low = 1, high = branch.count;
  while (low < high) {
    unsigned mid = (low + high) / 2;
    auto e = read_entry(branch, mid);
    if (!e) return std::unexpected(std::move(e.error()));
    auto c = compare_part(source, e->key, key, scratch);
    if (!c) return std::unexpected(std::move(c.error()));
    // An equal key goes right, because a child holds the keys from its entry's key on.
    if (*c <= 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low - 1;
}

FormatResult<bool> btree_get(const PageSource& source, std::uint64_t root, std::string_view key, std::string& value) {
  // Root 0 stands for a tree without pages. value is left alone when the key is not found.
  if (root == 0) return false;
  std::uint64_t p = root;
  for (;;) {
    auto node = load_node(source, p);
    if (!node) return std::unexpected(std::move(node.error()));
    if (node->leaf) {
      auto at = find_in_leaf(source, *node, key);
      if (!at) return std::unexpected(std::move(at.error()));
      if (!at->found) return false;
      auto e = read_entry(*node, at->index);
      if (!e) return std::unexpected(std::move(e.error()));
      if (e->value.overflow) {
        // The chain is read straight into value, which spares a copy through a scratch string.
        auto r = read_chain(source, e->value.first, e->value.total, kOverflowPage, value);
        if (!r) return std::unexpected(std::move(r.error()));
      } else {
        value.assign(e->value.bytes);
      }
      return true;
    }
    auto i = find_child(source, *node, key);
    if (!i) return std::unexpected(std::move(i.error()));
    auto e = read_entry(*node, *i);
    if (!e) return std::unexpected(std::move(e.error()));
    p = e->child;
  }
}

// Puts the cursor before the first entry within start, with the page and index of every level from
// the root down on the stack. Root 0 leaves the stack empty, and cursor_next then ends at once.
FormatResult<Cursor> seek(const PageSource& source, std::uint64_t root, const Bound& start, Bound end) {
  Cursor cursor{source, std::move(end), {}, {}, {}};
  std::uint64_t p = root;
  while (p != 0) {
    auto node = load_node(source, p);
    if (!node) return std::unexpected(std::move(node.error()));
    if (!node->leaf) {
      unsigned i = 0;
      if (start.kind != Bound::Kind::Unbounded) {
        auto found = find_child(source, *node, start.key);
        if (!found) return std::unexpected(std::move(found.error()));
        i = *found;
      }
      cursor.stack.emplace_back(p, i);
      auto e = read_entry(*node, i);
      if (!e) return std::unexpected(std::move(e.error()));
      p = e->child;
      continue;
    }
    unsigned i = 0;
    if (start.kind != Bound::Kind::Unbounded) {
      auto at = find_in_leaf(source, *node, start.key);
      if (!at) return std::unexpected(std::move(at.error()));
      // An excluded start steps over an equal key. The index may then equal the leaf's count;
      // cursor_next goes on to the next leaf from there.
      i = at->index + ((at->found && start.kind == Bound::Kind::Excluded) ? 1 : 0);
    }
    cursor.stack.emplace_back(p, i);
    break;
  }
  return cursor;
}

// Goes through the tree in key order: down to the first leaf under a branch entry, along the leaf,
// then up and on to the branch's next entry. key and value may point into the cursor's buffers, so
// they hold only until the next call.
FormatResult<bool> cursor_next(Cursor& cursor, std::string_view& key, std::string_view& value) {
  for (;;) {
    if (cursor.stack.empty()) return false;
    auto& [page, index] = cursor.stack.back();
    auto node = load_node(cursor.source, page);
    if (!node) return std::unexpected(std::move(node.error()));
    if (index < node->count) {
      auto e = read_entry(*node, index);
      if (!e) return std::unexpected(std::move(e.error()));
      if (node->leaf) {
        auto k = read_part(cursor.source, e->key, cursor.key_buffer);
        if (!k) return std::unexpected(std::move(k.error()));
        if (cursor.end.kind != Bound::Kind::Unbounded) {
          int c = compare_bytes(*k, cursor.end.key);
          if (c > 0 || (c == 0 && cursor.end.kind == Bound::Kind::Excluded)) {
            // Keys only grow from here, so the scan is over; the empty stack makes later calls
            // return false too.
            cursor.stack.clear();
            return false;
          }
        }
        auto v = read_part(cursor.source, e->value, cursor.value_buffer);
        if (!v) return std::unexpected(std::move(v.error()));
        // Moved on only after both parts were read, so an error leaves the cursor at this entry.
        ++index;
        key = *k;
        value = *v;
        return true;
      }
      // Growing the stack may move its elements, so page and index must not be used after this.
      // The branch's index stays at this child until the child is done.
      cursor.stack.emplace_back(e->child, 0u);
      continue;
    }
    cursor.stack.pop_back();
    if (cursor.stack.empty()) return false;
    // The finished child was the one at this index of its parent.
    ++cursor.stack.back().second;
  }
}

std::vector<Directory::Entry>::const_iterator Directory::lower_bound(std::string_view name) const {
  return std::lower_bound(entries_.begin(), entries_.end(), name,
                          [](const Entry& e, std::string_view n) { return compare_bytes(e.first, n) < 0; });
}

const TreeInfo* Directory::find(std::string_view name) const {
  auto it = lower_bound(name);
  if (it == entries_.end() || it->first != name) return nullptr;
  return &it->second;
}

void Directory::set(std::string_view name, TreeInfo info) {
  auto it = lower_bound(name);
  if (it != entries_.end() && it->first == name) {
    // lower_bound gives a const iterator; its distance from the start serves as the index for
    // writing.
    entries_[static_cast<std::size_t>(it - entries_.begin())].second = info;
  } else {
    entries_.insert(entries_.begin() + (it - entries_.begin()), Entry(std::string(name), info));
  }
}

bool Directory::erase(std::string_view name) {
  auto it = lower_bound(name);
  if (it == entries_.end() || it->first != name) return false;
  entries_.erase(entries_.begin() + (it - entries_.begin()));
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
    // A tree's value is two 64-bit numbers, the root first.
    if (value.size() != 16) {
      return std::unexpected("the directory holds " + num(value.size()) + " bytes for a tree, not 16");
    }
    auto* v = reinterpret_cast<const std::uint8_t*>(value.data());
    TreeInfo info{load_u64(v), load_u64(v + 8)};
    // Root 0 is a tree without pages; 1 or a page past the end is refused before anyone follows
    // it.
    if (info.root != 0 && (info.root < 2 || info.root >= source.page_count())) {
      return std::unexpected("the directory names page " + num(info.root) + " as a root");
    }
    directory.set(name, info);
  }
  return directory;
}

}  // namespace tarnivel
