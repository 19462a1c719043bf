/*
 * Backs the page file tests: it opens a store, copies a tree into a map, writes raw bytes to disk
 * and checks a snapshot's pages. check_page_file gives one Checker a label per page, and the walks
 * over the free list, the directory and the trees claim pages through it. A page used twice fails
 * at its second claim, and one that nothing claimed is found by the last loop. Checker methods
 * store the first fault and return false, and check_page_file hands that text back.
 */
#include "engine/pages/page_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "engine/pages/page_bytes.h"
#include "engine/pages/page_tree_update.h"

namespace tarnivel::page_test {

using namespace page_bytes;

// Despite the name, a failed open does not end the test: it records a failure and returns null, so
// the caller must check before using the store.
std::shared_ptr<PageStore> open_or_die(const std::string& path) {
  auto store = open_page_file(path);
  if (!store) {
    ADD_FAILURE() << "open " << path << ": " << store.error().text;
    return nullptr;
  }
  return *store;
}

std::map<std::string, std::string> read_tree(const PageSnapshot& snapshot, std::string_view tree) {
  std::map<std::string, std::string> out;
  // The empty prefix matches every key. The map sorts for itself and emplace drops a repeated key,
  // so a wrong order or a duplicate in the tree does not show here; Checker::tree looks for those.
  auto it = scan_prefix_at_snapshot(snapshot, tree, "");
  while (auto kv = it.next()) out.emplace(std::move(kv->first), std::move(kv->second));
  return out;
}

std::string bytes_of_file(const std::string& path) {
  auto b = read_file(path);
  // A file that can't be read gives the same empty string as an empty file.
  return b ? *b : std::string();
}

void spit(const std::string& path, std::string_view bytes) {
  auto f = File::open_write(path, true);
  // ASSERT_TRUE returns from this function only, which is why it must be void; the calling test
  // runs on after a failure.
  ASSERT_TRUE(f.has_value()) << path;
  // Without the truncation, content shorter than the old file would leave the old tail in place.
  ASSERT_TRUE(f->truncate(0).has_value());
  ASSERT_TRUE(f->write_at(0, bytes).has_value());
}

void write_bytes_at(const std::string& path, std::uint64_t offset, std::string_view bytes) {
  auto f = File::open_write(path, true);
  ASSERT_TRUE(f.has_value()) << path;
  // No truncation here: bytes outside the written range stay as they were, so a test can damage
  // one spot of an existing file.
  ASSERT_TRUE(f->write_at(offset, bytes).has_value());
}

namespace {

struct Checker {
  PageSource source;
  // Indexed by page number; an empty string means nobody has claimed the page yet.
  std::vector<std::string> owner;  // what each page is used for
  std::string fault;

  bool fail(std::string what) {
    // Only the first fault is kept, since later ones may just follow from it. Returning false lets
    // callers write `return fail(...)`.
    if (fault.empty()) fault = std::move(what);
    return false;
  }

  bool claim(std::uint64_t p, const std::string& what) {
    // Pages 0 and 1 are outside the claimable range, so a zero page number fails here as well.
    if (p < 2 || p >= owner.size()) return fail(what + " names page " + std::to_string(p) + " outside the pages");
    if (!owner[p].empty()) {
      return fail("page " + std::to_string(p) + " is used as " + what + " and as " + owner[p]);
    }
    owner[p] = what;
    return true;
  }

  bool chain(const Part& part, const std::string& what) {
    std::string bytes;
    std::vector<std::uint64_t> pages;
    auto r = read_chain(source, part.first, part.total, kOverflowPage, bytes, &pages);
    if (!r) return fail(what + ": " + r.error());
    // Rounds up: a total of kChainCapacity needs one page, one byte more needs two. A longer chain
    // would waste pages even if its data reads correctly.
    if (pages.size() != (part.total + kChainCapacity - 1) / kChainCapacity) {
      return fail(what + ": a chain of " + std::to_string(pages.size()) + " pages");
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (!claim(pages[i], what + " chain")) return false;
      // Dereferenced unchecked because read_chain has already been through these pages.
      const std::uint8_t* b = *source.get_page(pages[i]);
      // Every page but the last must be full, and what follows the data in a page must be zero.
      if (i + 1 < pages.size() && load_u32(b + 4) != kChainCapacity) return fail(what + ": a chain page not full");
      for (std::size_t k = kChainHeaderSize + load_u32(b + 4); k < kPageSize; ++k) {
        if (b[k] != 0) return fail(what + ": bytes after a chain page's data");
      }
    }
    return true;
  }

  std::optional<std::string> key_of(const Part& part) {
    std::string scratch;
    auto k = read_part(source, part, scratch);
    if (!k) {
      fail(k.error());
      return std::nullopt;
    }
    return std::string(*k);
  }

  // Walks a tree; fills entries (in order) and checks every node, and that every
  // separator is the smallest key under its child. `smallest` takes the smallest key
  // under p.
  bool tree(std::uint64_t p, const std::optional<std::string>& low, const std::optional<std::string>& high,
            unsigned depth, int& leaf_depth, const std::string& what,
            std::vector<std::pair<std::string, std::string>>* entries, std::uint64_t& count,
            std::string* smallest = nullptr) {
    // Claiming before reading also ends the recursion on a cycle, as a child pointing back to an
    // ancestor is a second claim. Keys must lie in [low, high); an absent bound leaves that side
    // open.
    if (!claim(p, what + " node")) return false;
    auto node = load_node(source, p);
    if (!node) return fail(node.error());
    const std::uint8_t* b = node->bytes;
    if (b[1] != 0 || load_u64(b + 8) != 0) return fail("page " + std::to_string(p) + ": reserved header bytes");
    std::uint64_t offset = kPageSize, used = 0;
    std::optional<std::string> previous;
    for (unsigned i = 0; i < node->count; ++i) {
      auto e = read_entry(*node, i);
      if (!e) return fail(e.error());
      // Costs include the 2-byte slot. An inline key takes flags 1, length 2 and slot 2 plus its
      // bytes; an overflow key takes 1 + 16 + 2 = 19. For leaf key "ab" with value "xyz" that is 7
      // + 5 = 12.
      std::uint64_t key_cost = e->key.overflow ? 19 : e->key.bytes.size() + 5;
      std::uint64_t cost = key_cost + (node->leaf ? (e->value.overflow ? 16 : e->value.bytes.size() + 2) : 8);
      used += cost;
      // Entries are packed down from the page end in index order. The slot lies in the array after
      // the header, so the 12-byte example moves offset by 10.
      offset -= cost - 2;
      if (load_u16(b + kNodeHeaderSize + 2 * i) != offset) return fail("page " + std::to_string(p) + ": not packed");
      auto key = key_of(e->key);
      if (!key) return false;
      // The form is fixed by length: a key of exactly kMaxInlineKey bytes must be inline, one byte
      // more must overflow.
      if (e->key.overflow != (key->size() > kMaxInlineKey)) return fail("page " + std::to_string(p) + ": key form");
      if (e->key.overflow && !chain(e->key, what + " key")) return false;
      // The first child of a branch has no separator; its lower bound is the one inherited from
      // the parent.
      if (!node->leaf && i == 0) {
        if (e->key.overflow || !key->empty()) return fail("page " + std::to_string(p) + ": entry 0 has a key");
      } else {
        // Strictly ascending, so duplicates fail too.
        if (previous && !(*previous < *key)) return fail("page " + std::to_string(p) + ": keys out of order");
        if (low && *key < *low) return fail("page " + std::to_string(p) + ": a key below its separator");
        if (high && !(*key < *high)) return fail("page " + std::to_string(p) + ": a key at or above the next separator");
        previous = key;
      }
      if (node->leaf) {
        std::uint64_t total = e->value.overflow ? e->value.total : e->value.bytes.size();
        bool inline_fits = key_cost + total < kInlineValueLimit;
        // Fails both ways: a value that would fit inline but overflows, and one that is inline but
        // too large.
        if (e->value.overflow == inline_fits) return fail("page " + std::to_string(p) + ": value form");
        std::string value;
        if (e->value.overflow) {
          if (!chain(e->value, what + " value")) return false;
          auto r = read_chain(source, e->value.first, e->value.total, kOverflowPage, value);
          if (!r) return fail(r.error());
        } else {
          value.assign(e->value.bytes);
        }
        if (entries) entries->emplace_back(*key, std::move(value));
        if (i == 0 && smallest) *smallest = *key;
        ++count;
      }
    }
    if (used > kNodeCapacity) return fail("page " + std::to_string(p) + ": overfull");
    if (node->entries_start != offset) return fail("page " + std::to_string(p) + ": entries start");
    for (std::uint64_t k = kNodeHeaderSize + 2u * node->count; k < offset; ++k) {
      if (b[k] != 0) return fail("page " + std::to_string(p) + ": free bytes not zero");
    }
    if (node->leaf) {
      // The first leaf reached sets the depth for the whole tree, so callers must start each tree
      // with -1.
      if (leaf_depth < 0) leaf_depth = static_cast<int>(depth);
      if (leaf_depth != static_cast<int>(depth)) return fail("leaves at different depths in " + what);
      return true;
    }
    // Children are visited in a second pass, once the node itself has passed. Entries can be
    // dereferenced unchecked because the first pass read them all. Child i is bounded by
    // separators i and i + 1, and the outermost children inherit the node's own bounds.
    for (unsigned i = 0; i < node->count; ++i) {
      auto e = read_entry(*node, i);
      std::optional<std::string> child_low = low, child_high = high;
      if (i > 0) child_low = key_of(e->key);
      if (i + 1 < node->count) child_high = key_of(read_entry(*node, i + 1)->key);
      std::string child_smallest;
      if (!tree(e->child, child_low, child_high, depth + 1, leaf_depth, what, entries, count, &child_smallest))
        return false;
      if (i == 0 && smallest) *smallest = child_smallest;
      // The bounds alone would accept a separator lower than needed: with separator "c" and a
      // smallest key "d" the order holds, but this fails.
      if (i > 0 && child_low != child_smallest)
        return fail("page " + std::to_string(p) + ": separator " + std::to_string(i) +
                    " is not the smallest key under its child");
    }
    return true;
  }
};

}  // namespace

std::string check_page_file(const PageSnapshot& snapshot) {
  const MetaPage& meta = snapshot.meta();
  Checker c{snapshot.source(), std::vector<std::string>(meta.page_count), {}};

  // Free list.
  std::uint64_t recorded = 0;
  if (meta.free_list_head == 0) {
    // A state between checkpoints keeps its free list in memory only.
    auto records = free_list_of(snapshot);
    if (!records) return "free list: " + records.error();
    std::optional<std::uint64_t> previous_tx;
    for (const FreeListRecord& record : *records) {
      if (previous_tx && record.tx <= *previous_tx) return "free list: records out of order";
      if (record.tx > meta.tx) return "free list: a record of a later transaction";
      previous_tx = record.tx;
      if (record.pages.empty()) return "free list: an empty record";
      for (std::uint64_t p : record.pages)
        if (!c.claim(p, "free page")) return c.fault;
      recorded += record.pages.size();
    }
  } else {
    std::string data;
    std::vector<std::uint64_t> pages;
    auto r = read_chain(c.source, meta.free_list_head, std::nullopt, kFreeListPage, data, &pages);
    if (!r) return "free list: " + r.error();
    for (auto p : pages) {
      // The pages that store the list are in use themselves, so they are claimed but not added to
      // recorded.
      if (!c.claim(p, "free-list chain")) return c.fault;
    }
    const auto* b = reinterpret_cast<const std::uint8_t*>(data.data());
    std::size_t pos = 0;
    std::optional<std::uint64_t> previous_tx;
    while (pos < data.size()) {
      if (data.size() - pos < 16) return "free list: a record breaks off";
      // A record is a transaction number, a page count and that many page numbers, 8 bytes each:
      // two freed pages make 32 bytes.
      std::uint64_t tx = load_u64(b + pos), n = load_u64(b + pos + 8);
      pos += 16;
      if (previous_tx && tx <= *previous_tx) return "free list: records out of order";
      if (tx > meta.tx) return "free list: a record of a later transaction";
      previous_tx = tx;
      if (n == 0) return "free list: an empty record";
      // Dividing the remaining bytes avoids the overflow of n * 8, which for n = 2^61 would wrap
      // to 0 and pass.
      if ((data.size() - pos) / 8 < n) return "free list: a record breaks off";
      for (std::uint64_t i = 0; i < n; ++i, pos += 8) {
        if (!c.claim(load_u64(b + pos), "free page")) return c.fault;
      }
      recorded += n;
    }
  }
  if (recorded != meta.free_page_count) return "free list: the meta page counts " + std::to_string(meta.free_page_count) +
                                               ", the list " + std::to_string(recorded);

  // Directory and trees.
  if (meta.directory_root != 0) {
    std::vector<std::pair<std::string, std::string>> names;
    std::uint64_t count = 0;
    int depth = -1;
    if (!c.tree(meta.directory_root, std::nullopt, std::nullopt, 0, depth, "directory", &names, count)) return c.fault;
    // Names in the tree are already known to be distinct, so equal sizes plus a successful lookup
    // of each name prove both sets equal.
    if (names.size() != snapshot.directory().size()) return "the directory in memory differs from the tree";
    for (const auto& [name, value] : names) {
      if (value.size() != 16) return "directory value of " + std::to_string(value.size()) + " bytes";
      TreeInfo info{load_u64(reinterpret_cast<const std::uint8_t*>(value.data())),
                    load_u64(reinterpret_cast<const std::uint8_t*>(value.data()) + 8)};
      const TreeInfo* in_memory = snapshot.directory().find(name);
      if (!in_memory || !(*in_memory == info)) return "the directory in memory differs for tree " + name;
      // An empty tree owns no page: root and count are zero together.
      if ((info.root == 0) != (info.count == 0)) return "tree " + name + ": root and count disagree";
      if (info.root == 0) continue;
      std::uint64_t entries = 0;
      int tree_depth = -1;
      if (!c.tree(info.root, std::nullopt, std::nullopt, 0, tree_depth, "tree " + name, nullptr, entries)) {
        return c.fault;
      }
      if (entries != info.count) {
        return "tree " + name + " holds " + std::to_string(entries) + " entries, the directory says " +
               std::to_string(info.count);
      }
    }
  } else if (snapshot.directory().size() != 0) {
    return "a directory in memory without a tree";
  }

  // Must run last, after all claims are made; it finds leaked pages.
  for (std::uint64_t p = 2; p < meta.page_count; ++p) {
    if (c.owner[p].empty()) return "page " + std::to_string(p) + " is neither used nor free";
  }
  return {};
}

}  // namespace tarnivel::page_test
