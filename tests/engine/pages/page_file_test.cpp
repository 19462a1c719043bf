// The page file as a whole: meta pages, creating and opening, every refusal of the
// open from crafted bytes, and the damage marker.
#include "engine/pages/page_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>

#include "crypto/sha256.h"
#include "engine/pages/page_bytes.h"
#include "engine/pages/page_store.h"
#include "engine/pages/page_test_support.h"
#include "platform/simulated_disk.h"
#include "types/stop.h"

namespace tarnivel::page_file_test {
namespace {

using namespace page_bytes;
using namespace page_test;

// ---- meta pages ----

TEST(PageFileMeta, WritesAndChecksTheLayout) {
  // The fields in order are the transaction, the page count, the directory's root, two more
  // numbers kept at offsets 40 and 48, and the slot.
  MetaPage meta{7, 300, 12, 40, 5, 1};
  PageBytes page = write_meta_page(meta);
  // The length 8 is given because the literal holds a zero byte; without it the string would end
  // after seven characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.data()), 8), std::string("TNPAGES\0", 8));
  EXPECT_EQ(load_u32(page.data() + 8), 2u);
  EXPECT_EQ(load_u32(page.data() + 12), 4096u);
  EXPECT_EQ(load_u64(page.data() + 16), 7u);
  EXPECT_EQ(load_u64(page.data() + 24), 300u);
  EXPECT_EQ(load_u64(page.data() + 32), 12u);
  EXPECT_EQ(load_u64(page.data() + 40), 40u);
  EXPECT_EQ(load_u64(page.data() + 48), 5u);
  // The numbers end at byte 56 and the 32-byte digest fills 56 to 87, so the page must be zero
  // from 88 on.
  for (std::size_t i = 88; i < kPageSize; ++i) ASSERT_EQ(page[i], 0) << i;
  auto checked = check_meta_page(page, 0);
  ASSERT_TRUE(checked);
  // The slot is not stored in the page. It was 1 in the value written and comes back as 0, the
  // slot passed to check_meta_page.
  EXPECT_EQ(*checked, (MetaPage{7, 300, 12, 40, 5, 0}));
}

// The digest covers the first 56 bytes and itself takes the next 32, so a change in either part
// breaks the match. Bytes from 88 on are outside both, and a change there leaves the slot valid.
TEST(PageFileMeta, AnyFlippedByteOfTheFirst88MakesTheSlotInvalid) {
  PageBytes page = write_meta_page(MetaPage{3, 9, 2, 0, 0, 0});
  for (std::size_t i = 0; i < kPageSize; ++i) {
    PageBytes flipped = page;
    flipped[i] ^= 0x01;
    EXPECT_EQ(check_meta_page(flipped, 0).has_value(), i >= 88) << "byte " << i;
  }
}

TEST(PageFileMeta, AnotherVersionOrPageSizeIsInvalidEvenWithItsDigest) {
  for (auto [offset, value] : {std::pair{8, 1u}, std::pair{12, 8192u}}) {
    PageBytes page = write_meta_page(MetaPage{3, 9, 2, 0, 0, 0});
    store_u32(page.data() + offset, value);
    // The digest is made anew over the changed bytes, so the refusal can only come from the field
    // itself: version 1 where 2 belongs, or a page size of 8192 where 4096 belongs.
    Digest d = sha256(std::span<const std::uint8_t>(page.data(), 56));
    std::memcpy(page.data() + 56, d.data(), 32);
    EXPECT_FALSE(check_meta_page(page, 0)) << offset;
  }
}

TEST(PageFileMeta, ChoosesTheValidSlotWithTheHigherTx) {
  // Builds the two meta pages in memory and lets choose_meta_page pick one. A slot without a
  // transaction stays all zero, which is not a valid meta page.
  auto file = [](std::optional<std::uint64_t> tx0, std::optional<std::uint64_t> tx1) {
    std::string bytes(2 * kPageSize, '\0');
    if (tx0) {
      PageBytes m = write_meta_page(MetaPage{*tx0, 2, 0, 0, 0, 0});
      std::memcpy(bytes.data(), m.data(), kPageSize);
    }
    if (tx1) {
      PageBytes m = write_meta_page(MetaPage{*tx1, 2, 0, 0, 0, 1});
      std::memcpy(bytes.data() + kPageSize, m.data(), kPageSize);
    }
    return choose_meta_page(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                          bytes.size()));
  };
  // An empty slot here means that no page may be chosen, and tx is then not compared. Equal
  // transactions go to slot 1, as the case 7 and 7 shows.
  struct Case {
    std::optional<std::uint64_t> tx0, tx1;
    std::optional<int> slot;
    std::uint64_t tx;
  } cases[] = {
      {5, 7, 1, 7}, {7, 5, 0, 7}, {7, 7, 1, 7}, {7, std::nullopt, 0, 7}, {std::nullopt, 5, 1, 5},
      {std::nullopt, std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto chosen = file(c.tx0, c.tx1);
    ASSERT_EQ(chosen.has_value(), c.slot.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->slot, *c.slot);
      EXPECT_EQ(chosen->tx, c.tx);
    }
  }
}

TEST(PageFileMeta, TheMarkerLiesBesideTheFile) { EXPECT_EQ(damaged_marker_path("/d/pages"), "/d/pages.damaged"); }

// ---- creating and opening ----

TEST(PageFileOpen, CreatesAMissingFileWithOneMetaPage) {
  ScratchDir dir;
  std::string path = dir / "pages";
  {
    // The inner block closes the store before the file's bytes are read and before the second
    // open.
    auto store = open_page_file(path);
    ASSERT_TRUE(store) << store.error().text;
    // A new file stands at transaction 0 with a page count of 2, the two meta pages. Root 0 means
    // that there is no directory yet.
    EXPECT_EQ((*store)->current_meta(), (MetaPage{0, 2, 0, 0, 0, 0}));
    auto snapshot = begin_snapshot(*store);
    EXPECT_EQ(snapshot.directory().size(), 0u);
  }
  std::string bytes = bytes_of_file(path);
  // The file is 256 pages of 4096 bytes long although the meta page counts only two, so a file may
  // be longer than its page count says, but not shorter.
  ASSERT_EQ(bytes.size(), 1048576u);
  PageBytes expected = write_meta_page(MetaPage{0, 2, 0, 0, 0, 0});
  EXPECT_EQ(bytes.substr(0, kPageSize), std::string(reinterpret_cast<const char*>(expected.data()), kPageSize));
  // The second meta page is zero and so invalid, which leaves slot 0 as the only choice.
  EXPECT_EQ(bytes.substr(kPageSize), std::string(1048576 - kPageSize, '\0'));
  // A second open finds the same file and changes nothing.
  ASSERT_TRUE(open_page_file(path));
  EXPECT_EQ(bytes_of_file(path), bytes);
}

// A page that the file system cannot back must never be met through the map (a full
// tmpfs kills the reader of such a page). The open gives the file its blocks first, and
// refuses with a line when the file system has no room for them.
TEST(PageFileOpen, GivesTheFileItsBlocksOrRefusesWithoutMapping) {
  ScratchDir dir;
  const std::string path = dir / "pages";
  SimulatedDisk disk(dir.path);
  disk.set_room(0);
  auto full = open_page_file(path);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, PageFileError::Kind::Io);
  EXPECT_EQ(full.error().text, path + ": the file system has no room for the page file (" + errno_text(ENOSPC) + ")");

  disk.set_room(std::nullopt);
  // The path is cleared so that the next open creates the file afresh, now with room for all its
  // blocks.
  ASSERT_TRUE(remove_file(path));
  ASSERT_TRUE(open_page_file(path));
  {
    // Grown by its length alone, as a process that set only the length would leave it.
    auto file = File::open_write(path, false);
    ASSERT_TRUE(file);
    // The first half has its blocks from the creation; the second half has length but no blocks,
    // so the next open needs room for exactly one kPageFileGrowth.
    ASSERT_TRUE(file->truncate(2 * kPageFileGrowth));
  }
  // One byte short of the need must be refused; the full amount, set below, must be enough.
  disk.set_room(kPageFileGrowth - 1);
  auto refused = open_page_file(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, path + ": the file system has no room for the page file (" + errno_text(ENOSPC) + ")");
  disk.set_room(kPageFileGrowth);
  EXPECT_TRUE(open_page_file(path));
}

// One malformed file and the answer expected for it: make prepares whatever lies at the path
// before the open.
struct Refusal {
  const char* name;
  std::function<void(const std::string& path)> make;
  PageFileError::Kind kind;
  std::string message;  // after the path (and ": " for format messages)
};

// A directory whose single leaf is page 2 and holds the given entries.
std::function<void(const std::string&)> directory_leaf(std::vector<std::string> entries,
                                                       std::map<std::uint64_t, PageBytes> more = {},
                                                       std::uint64_t page_count = 16) {
  // The lambda runs after directory_leaf has returned, so it holds its own copies of the
  // arguments. The captured map is const inside it, hence the second copy, in which page 2 is set
  // to the leaf.
  return [=](const std::string& path) {
    auto content = more;
    content[2] = node_page(kLeafPage, entries);
    spit(path, file_bytes(page_count, meta_of(page_count, 2), content));
  };
}

// Each case breaks one rule and expects the exact text, so the numbers in the messages are tested
// as well. Where two rules are broken, as with root 20 and head 30 in a file of 16 pages, the text
// also fixes which is tested first.
TEST(PageFileOpen, RefusesEveryMalformedFileWithItsMessage) {
  using Kind = PageFileError::Kind;
  const std::string name_a = inline_part("a");
  // An entry of 22 bytes: a flags byte, the key as a two-byte length and one character, and the
  // value as a two-byte length and 16 bytes. Entries are packed against the page's end, so this
  // one starts at 4096 - 22 = 4074, the offset seen in several messages.
  const std::string good = leaf_entry(name_a, inline_part(directory_value(0, 0)));
  // In the overflow cases a full chain page carries 4080 bytes, so 4080 + 921 = 5001 is one byte
  // too many for a value of 5000 and 4080 + 919 = 4999 is one too few. The pages of the circle
  // carry no data, so the count of bytes could never end that walk; the circle itself must be
  // noticed.
  std::vector<Refusal> cases = {
      {"marker", [](const std::string& p) {
         // The marker is looked at before the page file: the next case has an empty marker and no
         // page file at all, and still gets the marker's message.
         spit(p + ".damaged", "x");
         spit(p, file_bytes(16, meta_of(16, 0), {}));
       },
       Kind::Message, " is marked damaged: x"},
      {"empty marker", [](const std::string& p) { spit(p + ".damaged", ""); }, Kind::Message, " is marked damaged: "},
      {"no directory", [](const std::string& p) { (void)p; }, Kind::Io, ""},
      {"empty file", [](const std::string& p) { spit(p, ""); }, Kind::Message, ": 0 bytes, short of the two meta pages"},
      {"one page", [](const std::string& p) { spit(p, std::string(4096, '\0')); }, Kind::Message,
       ": 4096 bytes, short of the two meta pages"},
      {"zero meta pages", [](const std::string& p) { spit(p, std::string(8192, '\0')); }, Kind::Message,
       ": no valid meta page"},
      {"too many pages", [](const std::string& p) { spit(p, file_bytes(256, meta_of(300, 0), {})); }, Kind::Message,
       ": the meta page names 300 pages and the file has 256"},
      {"too few pages", [](const std::string& p) { spit(p, file_bytes(16, meta_of(1, 0), {})); }, Kind::Message,
       ": the meta page names 1 pages and the file has 16"},
      {"root 1", [](const std::string& p) { spit(p, file_bytes(16, meta_of(16, 1), {})); }, Kind::Message,
       ": the meta page names page 1"},
      {"root at the count", [](const std::string& p) { spit(p, file_bytes(16, meta_of(16, 16), {})); },
       Kind::Message, ": the meta page names page 16"},
      {"head 1", [](const std::string& p) { spit(p, file_bytes(16, meta_of(16, 0, 1), {})); }, Kind::Message,
       ": the meta page names page 1"},
      {"head at the count", [](const std::string& p) { spit(p, file_bytes(16, meta_of(16, 0, 16), {})); },
       Kind::Message, ": the meta page names page 16"},
      {"root tested first", [](const std::string& p) { spit(p, file_bytes(16, meta_of(16, 20, 30), {})); },
       Kind::Message, ": the meta page names page 20"},
      {"root of kind 3",
       [](const std::string& p) { spit(p, file_bytes(16, meta_of(16, 2), {{2, chain_page(3, "x", 0)}})); },
       Kind::Message, ": page 2 is of kind 3 where a branch or a leaf belongs"},
      {"zero entries",
       [](const std::string& p) {
         // The bounds agree with each other here, slots ending at 16 and entries starting at 4096;
         // it is the count of zero that is refused, since a directory without trees is written as
         // root 0.
         PageBytes node = node_page(kLeafPage, {});
         spit(p, file_bytes(16, meta_of(16, 2), {{2, node}}));
       },
       Kind::Message, ": page 2 has bounds that do not fit: 0 entries, slots to 16, entries from 4096"},
      {"slots end off",
       [&](const std::string& p) {
         PageBytes node = node_page(kLeafPage, {good});
         // Offset 4 holds the end of the slots. One slot of two bytes after the 16-byte page
         // header ends at 18, so 20 does not match the count.
         store_u16(node.data() + 4, 20);
         spit(p, file_bytes(16, meta_of(16, 2), {{2, node}}));
       },
       Kind::Message, ": page 2 has bounds that do not fit: 1 entries, slots to 20, entries from 4074"},
      {"entries beyond the page",
       [&](const std::string& p) {
         PageBytes node = node_page(kLeafPage, {good});
         // Offset 6 holds the start of the entries, and 4097 is one beyond the page's end.
         store_u16(node.data() + 6, 4097);
         spit(p, file_bytes(16, meta_of(16, 2), {{2, node}}));
       },
       Kind::Message, ": page 2 has bounds that do not fit: 1 entries, slots to 18, entries from 4097"},
      {"slot below the entries",
       [&](const std::string& p) {
         PageBytes node = node_page(kLeafPage, {good});
         // Slot 0 lies at offset 16. The offset 100 is inside the page but below 4074, where the
         // entries begin.
         store_u16(node.data() + 16, 100);
         spit(p, file_bytes(16, meta_of(16, 2), {{2, node}}));
       },
       Kind::Message, ": page 2, slot 0: an entry at offset 100 that does not fit the page"},
      {"inline key past the end",
       directory_leaf({leaf_entry(u16le(30) + "abc", "")}), Kind::Message,
       ": page 2, slot 0: an entry at offset 4090 that does not fit the page"},
      {"leaf flags 4", directory_leaf({leaf_entry(name_a, inline_part(directory_value(0, 0)), 4)}), Kind::Message,
       ": page 2, slot 0: an entry at offset 4074 that does not fit the page"},
      {"branch flags 2",
       [&](const std::string& p) {
         // Flag 2 marks a chained value and belongs only in a leaf, as a branch entry has a child
         // instead of a value. The child, page 3, is a good leaf, so the flag alone is at fault.
         // The entry takes 11 bytes: flags, an eight-byte child and an empty key's two-byte
         // length, hence 4085.
         spit(p, file_bytes(16, meta_of(16, 2),
                            {{2, node_page(kBranchPage, {branch_entry(3, inline_part(""), 2)})},
                             {3, node_page(kLeafPage, {good})}}));
       },
       Kind::Message, ": page 2, slot 0: an entry at offset 4085 that does not fit the page"},
      {"child out of range",
       [&](const std::string& p) {
         // The upper bound in the message is exclusive: with 16 pages, 15 is the last that may be
         // referred to.
         spit(p, file_bytes(16, meta_of(16, 2), {{2, node_page(kBranchPage, {branch_entry(50, inline_part(""))})}}));
       },
       Kind::Message, ": page 50 is referred to, outside the pages from 2 to 16"},
      {"directory value of 15 bytes",
       directory_leaf({leaf_entry(name_a, inline_part(directory_value(0, 0).substr(0, 15)))}), Kind::Message,
       ": the directory holds 15 bytes for a tree, not 16"},
      {"directory root 1", directory_leaf({leaf_entry(name_a, inline_part(directory_value(1, 5)))}), Kind::Message,
       ": the directory names page 1 as a root"},
      {"directory root at the count",
       directory_leaf({leaf_entry(name_a, inline_part(directory_value(16, 5)))}), Kind::Message,
       ": the directory names page 16 as a root"},
      {"chain in a circle",
       directory_leaf({leaf_entry(name_a, chained_part(16, 3), 2)},
                      {{3, chain_page(3, "", 4)}, {4, chain_page(3, "", 3)}}),
       Kind::Message, ": the chain from page 3 runs in a circle"},
      {"chain page of another kind",
       directory_leaf({leaf_entry(name_a, chained_part(16, 3), 2)}, {{3, chain_page(2, "x", 0)}}), Kind::Message,
       ": page 3 is of kind 2 in a chain of kind 3"},
      {"chain page claims too much",
       directory_leaf({leaf_entry(name_a, chained_part(16, 3), 2)}, {{3, chain_page(3, "x", 0, 5000)}}),
       Kind::Message, ": page 3 claims 5000 bytes of data"},
      {"chain page out of range",
       directory_leaf({leaf_entry(name_a, chained_part(16, 3), 2)}, {{3, chain_page(3, "x", 99)}}), Kind::Message,
       ": page 99 is referred to, outside the pages from 2 to 16"},
      {"overflow holds more",
       directory_leaf({leaf_entry(name_a, chained_part(5000, 3), 2)},
                      {{3, chain_page(3, std::string(4080, 'v'), 4)}, {4, chain_page(3, std::string(921, 'v'), 0)}}),
       Kind::Message, ": the overflow pages from page 3 hold more than 5000 bytes"},
      {"overflow holds less",
       directory_leaf({leaf_entry(name_a, chained_part(5000, 3), 2)},
                      {{3, chain_page(3, std::string(4080, 'v'), 4)}, {4, chain_page(3, std::string(919, 'v'), 0)}}),
       Kind::Message, ": the overflow pages from page 3 hold 4999 bytes, not 5000"},
      {"overflow key of another kind",
       directory_leaf({leaf_entry(chained_part(1000, 3), inline_part(directory_value(0, 0)), 1)},
                      {{3, chain_page(4, std::string(1000, 'k'), 0)}}),
       Kind::Message, ": page 3 is of kind 4 in a chain of kind 3"},
  };
  // Each case has a directory of its own, so a marker left by one cannot refuse the file of
  // another.
  for (const Refusal& c : cases) {
    ScratchDir dir;
    // The parent directory has to be missing for this case, because a missing file in an existing
    // directory would simply be created. The name is compared as a std::string, since comparing
    // two char pointers would compare addresses.
    std::string path = c.name == std::string("no directory") ? dir / "missing/pages" : dir / "pages";
    c.make(path);
    // Taken after make and before the open, so that the last check of the loop sees only what the
    // open did.
    std::string before = bytes_of_file(path);
    auto result = open_page_file(path);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    if (c.kind == PageFileError::Kind::Message) {
      EXPECT_EQ(result.error().text, path + c.message) << c.name;
    } else {
      // An Io error here carries the system's text alone, without the path in front.
      EXPECT_EQ(result.error().text, "No such file or directory") << c.name;
    }
    EXPECT_EQ(bytes_of_file(path), before) << c.name << ": a failed open changes nothing";
  }
}

TEST(PageFileOpen, AcceptsZeroRootsAndEmptyTrees) {
  ScratchDir dir;
  std::string path = dir / "pages";
  // The empty name is a valid key, and root 0 stands for a tree without pages. Page 3 is given no
  // content, so the open may check that the root is in range but must not depend on what the page
  // holds.
  spit(path, file_bytes(16, meta_of(16, 2), {{2, node_page(kLeafPage, {leaf_entry(inline_part(""), inline_part(directory_value(0, 0))),
                                                                          leaf_entry(inline_part("b"), inline_part(directory_value(3, 1)))})}}));
  auto store = open_page_file(path);
  ASSERT_TRUE(store) << store.error().text;
  auto snapshot = begin_snapshot(*store);
  ASSERT_EQ(snapshot.directory().size(), 2u);
  EXPECT_EQ(*snapshot.directory().find(""), (TreeInfo{0, 0}));
  EXPECT_EQ(*snapshot.directory().find("b"), (TreeInfo{3, 1}));
}

TEST(PageFileOpen, ChoosesSlotOneWhenItIsNewer) {
  ScratchDir dir;
  std::string path = dir / "pages";
  // Slot 0 is valid too, at transaction 5, so slot 1 wins by its higher transaction 7 and not for
  // want of a rival.
  std::string bytes = file_bytes(16, MetaPage{5, 16, 0, 0, 0, 0}, {});
  PageBytes newer = write_meta_page(MetaPage{7, 16, 0, 0, 0, 1});
  std::memcpy(bytes.data() + kPageSize, newer.data(), kPageSize);
  spit(path, bytes);
  auto store = open_page_file(path);
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->current_meta(), (MetaPage{7, 16, 0, 0, 0, 1}));
}

// ---- damage ----

TEST(PageFileDamage, WritesTheMarkerAndStops) {
  ScratchDir dir;
  std::string path = dir / "pages";
  auto store = page_test::open_or_die(path);
  ASSERT_TRUE(store);
  try {
    // This call must leave by throwing Stop; reaching the line after it fails the test.
    report_damaged_pages(*store, "x");
    FAIL() << "no stop";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.message(), "the page file " + path + " is damaged: x; it is rebuilt from the log on the next start");
  }
  // The marker holds only the reason, without the path or the advice that the Stop message adds
  // around it. The next open puts that reason into its own message.
  EXPECT_EQ(bytes_of_file(path + ".damaged"), "x");
  // The open store goes on; the next open refuses the file.
  EXPECT_EQ(store->current_meta().tx, 0u);
  auto again = open_page_file(path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, path + " is marked damaged: x");
}

}  // namespace
}  // namespace tarnivel
