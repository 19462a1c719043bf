// Where a page file's bytes go: reads an administration's page file as it lies on disk
// (the valid meta slot with the higher tx) and prints
//
//   the file's length against its page count (the whole-MiB growth beyond the pages in
//   use), the pages on the free list (by whether a snapshot may still read them), the
//   free list's own chain, and pages that no tree, chain or free list reaches;
//   per tree (the directory's names, a table's rows and indexes named from the catalogue
//   the "meta" tree keeps): its entries, leaf and branch pages, overflow pages, the fill
//   of its leaves and branches (used bytes / 4096), and the pages its entries would take
//   packed full (their bytes / 4080);
//   for the rows' trees: the bytes a row's page share comes to against its encoded size.
//
// Nothing is written; the file is read whole into memory.
//
// Usage: page_census <page file> [tree]  (the file: an administration directory's "pages")
// With a tree (a part of its name as printed), the leaves of the trees so named are listed
// in key order: page, entries, used bytes, first key in hex.
#include <boost/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/pages/page_file.h"
#include "engine/pages/page_tree.h"

namespace tarnivel::page_census {
namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "page_census: %s\n", why.c_str());
  std::exit(1);
}

template <class T>
T must(FormatResult<T> r) {
  if (!r) fail(r.error());
  return std::move(*r);
}

struct Fill {
  std::uint64_t pages = 0;
  std::uint64_t used = 0;  // header, slots and entries
  std::uint64_t entries = 0;
  void add(const NodeView& node) {
    ++pages;
    entries += node.count;
    used += kNodeHeaderSize + 2u * node.count + (kPageSize - node.entries_start);
  }
  double fill() const { return pages ? static_cast<double>(used) / static_cast<double>(pages * kPageSize) : 0; }
};

struct TreeCensus {
  Fill leaves, branches;
  std::uint64_t overflow_pages = 0;
  std::uint64_t key_bytes = 0, value_bytes = 0;  // inline or chained, as stored
  std::uint64_t entry_bytes = 0;                 // leaf entries' bytes with their slots
  std::uint64_t depth = 0;
};

std::uint64_t part_cost(const Part& part) { return part.overflow ? 16 : part.bytes.size() + 2; }
std::uint64_t part_length(const Part& part) { return part.overflow ? part.total : part.bytes.size(); }

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void walk(const PageSource& source, std::uint64_t p, std::uint64_t depth, TreeCensus& tree,
          std::vector<std::uint8_t>& seen, bool list = false) {
  auto chain = [&](const Part& part) {
    if (!part.overflow) return;
    std::string scratch;
    std::vector<std::uint64_t> pages;
    if (auto r = read_chain(source, part.first, part.total, kOverflowPage, scratch, &pages); !r) fail(r.error());
    tree.overflow_pages += pages.size();
    for (std::uint64_t q : pages) seen[q] = 1;
  };
  seen[p] = 1;
  NodeView node = must(load_node(source, p));
  tree.depth = std::max(tree.depth, depth + 1);
  (node.leaf ? tree.leaves : tree.branches).add(node);
  if (list && node.leaf) {
    EntryView first = must(read_entry(node, 0));
    std::printf("    leaf %8ju %4u entries %4ju bytes  %s\n", p, node.count,
                kNodeHeaderSize + 2u * node.count + (kPageSize - node.entries_start),
                first.key.overflow ? "(chained)" : hex(first.key.bytes).c_str());
  }
  for (unsigned i = 0; i < node.count; ++i) {
    EntryView e = must(read_entry(node, i));
    chain(e.key);
    if (node.leaf) {
      chain(e.value);
      tree.key_bytes += part_length(e.key);
      tree.value_bytes += part_length(e.value);
      tree.entry_bytes += 1 + part_cost(e.key) + part_cost(e.value) + 2;
    } else {
      walk(source, e.child, depth + 1, tree, seen, list);
    }
  }
}

std::uint32_t be32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// The tree's name as the tables layer means it, with the catalogue's names.
std::string describe(const std::string& name, const boost::json::array* tables) {
  auto table_name = [&](std::uint32_t t) -> std::string {
    if (tables && t < tables->size()) return std::string((*tables)[t].at("name").as_string());
    return "table " + std::to_string(t);
  };
  if (name.size() == 5 && name[0] == 't') return "rows of " + table_name(be32(name, 1));
  if (name.size() == 7 && name[0] == 'i') {
    std::uint32_t t = be32(name, 1);
    unsigned index = static_cast<std::uint8_t>(name[5]) << 8 | static_cast<std::uint8_t>(name[6]);
    std::string index_name = "index " + std::to_string(index), kind;
    if (tables && t < tables->size()) {
      const boost::json::array& indexes = (*tables)[t].at("indexes").as_array();
      if (index < indexes.size()) {
        index_name = std::string(indexes[index].at("name").as_string());
        kind = boost::json::serialize(indexes[index].at("kind"));
      }
    }
    return "index " + table_name(t) + "." + index_name + (kind.empty() ? "" : " " + kind);
  }
  return name;
}

double mib(std::uint64_t pages) { return static_cast<double>(pages * kPageSize) / (1024.0 * 1024.0); }

}  // namespace
}  // namespace tarnivel::page_census

int main(int argc, char** argv) {
  using namespace tarnivel;
  using namespace tarnivel::page_census;
  if (argc != 2 && argc != 3) fail("usage: page_census <page file> [tree]");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) fail(std::string("cannot read ") + argv[1]);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto meta = choose_meta_page(file);
  if (!meta) fail("no valid meta page");
  if (meta->page_count * kPageSize > file.size()) fail("the page count runs past the file");
  const PageSource source = PageSource::committed(file.data(), meta->page_count);
  std::vector<std::uint8_t> seen(meta->page_count, 0);
  seen[0] = seen[1] = 1;

  // The free list: its chain and its records.
  std::uint64_t free_now = 0, free_pending = 0, free_chain_pages = 0, pending_records = 0;
  if (meta->free_list_head != 0) {
    std::string data;
    std::vector<std::uint64_t> pages;
    if (auto r = read_chain(source, meta->free_list_head, std::nullopt, kFreeListPage, data, &pages); !r)
      fail(r.error());
    free_chain_pages = pages.size();
    for (std::uint64_t q : pages) seen[q] = 1;
    auto u64 = [&](std::size_t at) {
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data[at + i])) << (8 * i);
      return v;
    };
    for (std::size_t at = 0; at + 16 <= data.size();) {
      std::uint64_t tx = u64(at), n = u64(at + 8);
      at += 16;
      for (std::uint64_t i = 0; i < n; ++i) seen[u64(at + 8 * i)] = 1;
      at += 8 * n;
      (tx == 0 ? free_now : free_pending) += n;
      if (tx != 0) ++pending_records;
    }
  }

  // The directory's own pages, then every tree.
  TreeCensus directory_tree;
  if (meta->directory_root != 0) walk(source, meta->directory_root, 0, directory_tree, seen);
  Directory directory = must(read_directory(source, meta->directory_root));

  boost::json::value catalogue;
  const boost::json::array* tables = nullptr;
  if (const TreeInfo* info = directory.find("meta"); info && info->root != 0) {
    std::string text;
    if (must(btree_get(source, info->root, "catalogue", text))) {
      catalogue = boost::json::parse(text);
      if (const boost::json::value* t = catalogue.as_object().if_contains("tables")) tables = &t->as_array();
    }
  }

  struct Row {
    std::string what;
    std::uint64_t count;
    TreeCensus census;
  };
  std::vector<Row> rows;
  TreeCensus all = directory_tree;
  for (const auto& [name, info] : directory.entries()) {
    TreeCensus tree;
    if (info.root != 0) walk(source, info.root, 0, tree, seen);
    rows.push_back(Row{describe(name, tables), info.count, tree});
    all.leaves.pages += tree.leaves.pages;
    all.leaves.used += tree.leaves.used;
    all.leaves.entries += tree.leaves.entries;
    all.branches.pages += tree.branches.pages;
    all.branches.used += tree.branches.used;
    all.branches.entries += tree.branches.entries;
    all.overflow_pages += tree.overflow_pages;
    all.entry_bytes += tree.entry_bytes;
  }
  if (argc == 3) {
    for (const auto& [name, info] : directory.entries()) {
      const std::string what = describe(name, tables);
      if (info.root == 0 || what.find(argv[2]) == std::string::npos) continue;
      std::printf("%s:\n", what.c_str());
      TreeCensus ignored;
      std::vector<std::uint8_t> also(meta->page_count, 0);
      walk(source, info.root, 0, ignored, also, true);
    }
    return 0;
  }
  std::uint64_t unreached = 0;
  for (std::uint64_t p = 2; p < meta->page_count; ++p) unreached += seen[p] == 0;

  std::printf("page file %s: %zu bytes (%.1f MiB), tx %ju\n", argv[1], file.size(),
              static_cast<double>(file.size()) / (1024.0 * 1024.0), meta->tx);
  std::printf("  pages in use (page count) %ju = %.1f MiB; beyond them (growth step) %.1f MiB\n", meta->page_count,
              mib(meta->page_count), static_cast<double>(file.size() - meta->page_count * kPageSize) / (1024.0 * 1024.0));
  std::printf("  leaf pages %ju (%.1f MiB, fill %.3f), branch pages %ju (%.1f MiB, fill %.3f), overflow pages %ju\n",
              all.leaves.pages, mib(all.leaves.pages), all.leaves.fill(), all.branches.pages, mib(all.branches.pages),
              all.branches.fill(), all.overflow_pages);
  std::printf("  free pages %ju (reusable now %ju, kept for snapshots %ju in %ju records), free-list chain %ju pages\n",
              free_now + free_pending, free_now, free_pending, pending_records, free_chain_pages);
  std::printf("  pages no tree, chain or free list reaches: %ju\n", unreached);
  std::printf("  directory: %ju pages\n", directory_tree.leaves.pages + directory_tree.branches.pages);
  std::printf("  leaf entries' bytes %.1f MiB: packed full they would take %.1f MiB of leaves (%.2f of the leaves now)\n",
              static_cast<double>(all.entry_bytes) / (1024.0 * 1024.0),
              static_cast<double>(all.entry_bytes) / kNodeCapacity * kPageSize / (1024.0 * 1024.0),
              static_cast<double>(all.entry_bytes) / kNodeCapacity / static_cast<double>(std::max<std::uint64_t>(all.leaves.pages, 1)));

  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.census.leaves.pages + a.census.branches.pages + a.census.overflow_pages >
           b.census.leaves.pages + b.census.branches.pages + b.census.overflow_pages;
  });
  std::printf("\n  %-58s %9s %8s %6s %6s %6s %6s %8s %8s %8s\n", "tree", "entries", "leaves", "lfill", "branch",
              "bfill", "ovfl", "MiB", "B/entry", "enc/ent");
  for (const Row& row : rows) {
    const TreeCensus& t = row.census;
    std::uint64_t pages = t.leaves.pages + t.branches.pages + t.overflow_pages;
    if (pages == 0) continue;
    double entries = static_cast<double>(std::max<std::uint64_t>(t.leaves.entries, 1));
    std::printf("  %-58.58s %9ju %8ju %6.3f %6ju %6.3f %6ju %8.2f %8.1f %8.1f\n", row.what.c_str(),
                t.leaves.entries, t.leaves.pages, t.leaves.fill(), t.branches.pages, t.branches.fill(),
                t.overflow_pages, mib(pages), static_cast<double>(pages * kPageSize) / entries,
                static_cast<double>(t.key_bytes + t.value_bytes) / entries);
  }
  std::printf("  (B/entry: the tree's pages per entry; enc/ent: the entry's key and value bytes as encoded)\n");

  // The rows' trees together.
  TreeCensus rows_trees;
  std::uint64_t row_count = 0;
  for (const Row& row : rows) {
    if (row.what.rfind("rows of ", 0) != 0) continue;
    row_count += row.census.leaves.entries;
    rows_trees.leaves.pages += row.census.leaves.pages;
    rows_trees.branches.pages += row.census.branches.pages;
    rows_trees.overflow_pages += row.census.overflow_pages;
    rows_trees.value_bytes += row.census.value_bytes;
    rows_trees.key_bytes += row.census.key_bytes;
  }
  if (row_count) {
    std::uint64_t pages = rows_trees.leaves.pages + rows_trees.branches.pages + rows_trees.overflow_pages;
    std::printf("\n  rows: %ju in the rows' trees, %.1f bytes of pages each (%.1f MiB); a stored row encodes to %.1f bytes "
                "(with its 8-byte key %.1f)\n",
                row_count, static_cast<double>(pages * kPageSize) / static_cast<double>(row_count), mib(pages),
                static_cast<double>(rows_trees.value_bytes) / static_cast<double>(row_count),
                static_cast<double>(rows_trees.value_bytes + rows_trees.key_bytes) / static_cast<double>(row_count));
  }
  return 0;
}
