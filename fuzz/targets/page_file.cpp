// Opening a page file and reading its trees. The first 40 bytes give the meta page's
// fields (tx, page count, directory root, free-list head, free page count, u64 each,
// little-endian), written with a valid digest so that the rest is read at all; the rest
// are the pages from page 2 on. A damaged file may stop the work in hand (Stop, after
// marking it damaged); anything else is a fault.
#include <cstring>
#include <fstream>
#include <string>

#include "engine/pages/page_file.h"
#include "engine/pages/page_store.h"
#include "engine/tables/catalogue_pages.h"
#include "engine/tables/table_trees.h"
#include "fuzz_target.h"
#include "platform/files.h"
#include "types/stop.h"

namespace {

void read_tree(const tarnivel::PageSnapshot& snapshot, std::string_view tree) {
  tarnivel::KeyRangeIter it = tarnivel::scan_prefix_at_snapshot(snapshot, tree, "");
  std::string_view key, value;
  for (int n = 0; n < 10000 && it.next_view(key, value); ++n) {
  }
}

}  // namespace

TARNIVEL_FUZZ_TARGET(page_file) {
  std::uint64_t fields[5] = {};
  std::memcpy(fields, data, std::min<std::size_t>(size, sizeof fields));
  tarnivel::MetaPage meta{fields[0], fields[1], fields[2], fields[3], fields[4], 0};
  const tarnivel::PageBytes first = tarnivel::write_meta_page(meta);
  std::string file(reinterpret_cast<const char*>(first.data()), first.size());
  file.append(tarnivel::kPageSize, '\0');  // slot 1: not valid
  if (size > sizeof fields) file.append(reinterpret_cast<const char*>(data) + sizeof fields, size - sizeof fields);
  file.append((tarnivel::kPageSize - file.size() % tarnivel::kPageSize) % tarnivel::kPageSize, '\0');

  const std::string path = tarnivel::fuzz::scratch_dir() + "/pages";
  (void)tarnivel::remove_file(tarnivel::damaged_marker_path(path));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  auto store = tarnivel::open_page_file(path);
  if (!store) return;
  try {
    tarnivel::PageSnapshot snapshot = tarnivel::begin_snapshot(*store);
    (void)tarnivel::read_catalogue_at_snapshot(snapshot);
    for (std::string_view tree : {tarnivel::kMetaTree, tarnivel::kNextTree, tarnivel::kTombsTree, tarnivel::kErasedTree,
                                  tarnivel::kRefsTree, tarnivel::kFilesTree, tarnivel::kLogTree})
      read_tree(snapshot, tree);
  } catch (const tarnivel::Stop&) {
    // A damaged page file stops the work in hand; the engine rebuilds it from the log.
  }
}
