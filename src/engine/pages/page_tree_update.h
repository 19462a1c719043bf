// Changing the trees of the page file inside one page write, copy-on-write: a page of
// the committed state is never written in place; the write gives the node a page of its
// own and the committed page joins the write's freed pages.
//
// Forms of a new entry: a key is inline when it is at most 900 bytes long, else it
// goes to an overflow chain; a value is inline when the key part's cost plus the
// value's length is below 1019, else it goes to a chain. The cost of an entry in a node
// (slot included) is: key part, inline length + 5 or 19 in overflow form; value part
// (leaves), inline length + 2 or 16; child (branches) 8. A node fits a page when the
// sum of its costs is at most 4080. Nodes that outgrow a page are split at the middle
// of their bytes; a node left at 1019 bytes or less by a deletion is merged with a
// sibling when the two fit one page. Deleting a child's smallest key gives the
// separator above it the child's next key; a branch that a longer separator makes
// outgrow its page is split like one that took an entry. Page numbers are allocated and
// freed in a fixed order, so the same operations always give the same file.
//
// Every operation completes or returns a format message (page_tree.h). After a message
// the page state is half-changed and the write must not be committed.
#pragma once

#include <cstdint>
#include <algorithm>
#include <array>
#include <bit>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pages/page_tree.h"
#include "platform/files.h"

namespace tarnivel {

inline constexpr std::uint64_t kMaxInlineKey = 900;
inline constexpr std::uint64_t kInlineValueLimit = 1019;  // key cost + value length must be below
inline constexpr std::uint64_t kMergeThreshold = 1019;    // used size at which a node is merged

// A set of page numbers, a bit a page, walked in ascending order. Adding and removing a
// page cost the same however many the set holds (a tree allocates, frees and rebalances a
// node for each); a walk skips 64 absent pages a step.
class PageSet {
 public:
  static constexpr std::uint64_t kEnd = ~std::uint64_t{0};

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::uint64_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::uint64_t*;
    using reference = const std::uint64_t&;
    const_iterator() = default;
    const std::uint64_t& operator*() const { return page_; }
    const_iterator& operator++() {
      page_ = set_->next_from(page_ + 1);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return page_ == other.page_; }

   private:
    friend class PageSet;
    const_iterator(const PageSet* set, std::uint64_t page) : set_(set), page_(page) {}
    const PageSet* set_ = nullptr;
    std::uint64_t page_ = kEnd;
  };

  const_iterator begin() const { return {this, next_from(0)}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator end() const { return {this, kEnd}; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  void insert(std::uint64_t p) {
    const std::size_t w = static_cast<std::size_t>(p / 64);
    if (w >= words_.size()) words_.resize(std::max(w + 1, words_.size() * 2));
    const std::uint64_t bit = std::uint64_t{1} << (p % 64);
    if (words_[w] & bit) return;
    words_[w] |= bit;
    ++count_;
    lowest_ = std::min(lowest_, p);
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  // Removes the pages from `first` up to `last`. REQUIRES: both are this set's.
  void erase(const_iterator first, const_iterator last) {
    while (first != last) {
      const std::uint64_t p = *first;
      ++first;
      words_[static_cast<std::size_t>(p / 64)] &= ~(std::uint64_t{1} << (p % 64));
      --count_;
      if (p == lowest_) lowest_ = p + 1;
    }
    if (count_ == 0) lowest_ = kEnd;
  }
  void clear() {
    std::fill(words_.begin(), words_.end(), 0);
    count_ = 0;
    lowest_ = kEnd;
  }
  // An empty set lets go of its words, unless they are few (a set that empties at every
  // commit would otherwise allocate them again each time).
  void release() {
    if (count_ == 0 && words_.size() > kWordsKept) words_ = {};
  }

 private:
  // The lowest page at or above p, or kEnd.
  std::uint64_t next_from(std::uint64_t p) const {
    if (count_ == 0) return kEnd;
    p = std::max(p, lowest_);
    std::size_t w = static_cast<std::size_t>(p / 64);
    if (w >= words_.size()) return kEnd;
    std::uint64_t bits = words_[w] & (~std::uint64_t{0} << (p % 64));
    while (bits == 0) {
      if (++w == words_.size()) return kEnd;
      bits = words_[w];
    }
    return w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
  }

  static constexpr std::size_t kWordsKept = 64;  // the first 4096 pages
  std::vector<std::uint64_t> words_;
  std::size_t count_ = 0;
  std::uint64_t lowest_ = kEnd;  // no page of the set lies below it
};

// Page numbers a write may allocate, lowest first: those reusable in the state it began
// from (`kept`: the store keeps them sorted between writes and changes them only at a
// commit, under its write lock), and those that became reusable since (a heap). Taking
// the lowest each time, a write takes a leading run of the kept pages; its commit erases
// that run and adds the rest, so the cost follows the pages taken and freed, not how
// many are free.
class ReusablePages {
 public:
  // A commit takes a page or two from each tree level it copies and frees as many.
  using Kept = PageSet;
  ReusablePages() = default;
  // REQUIRES: kept outlives this and does not change while it is used.
  explicit ReusablePages(const Kept* kept) : kept_(kept), next_(kept->begin()), kept_left_(kept->size()) {}

  void insert(std::uint64_t p) {
    added_.push_back(p);
    std::push_heap(added_.begin(), added_.end(), std::greater<>());
  }
  // Takes many at once.
  void insert(const std::vector<std::uint64_t>& pages) {
    added_.insert(added_.end(), pages.begin(), pages.end());
    std::make_heap(added_.begin(), added_.end(), std::greater<>());
  }
  // REQUIRES: not empty.
  std::uint64_t take_lowest() {
    if (kept_left_ > 0 && (added_.empty() || *next_ < added_.front())) {
      --kept_left_;
      return *next_++;
    }
    std::pop_heap(added_.begin(), added_.end(), std::greater<>());
    std::uint64_t p = added_.back();
    added_.pop_back();
    return p;
  }
  bool empty() const { return kept_left_ == 0 && added_.empty(); }
  std::size_t size() const { return kept_left_ + added_.size(); }
  std::vector<std::uint64_t> ascending() const {
    std::vector<std::uint64_t> sorted = added_;
    std::sort(sorted.begin(), sorted.end());
    if (kept_left_ > 0) {
      std::vector<std::uint64_t> merged;
      merged.reserve(sorted.size() + kept_left_);
      std::merge(next_, kept_->end(), sorted.begin(), sorted.end(), std::back_inserter(merged));
      return merged;
    }
    return sorted;
  }

  // The kept pages taken (ascending: a leading run of them) and those not taken.
  Kept::const_iterator kept_taken_end() const { return next_; }
  const Kept* kept() const { return kept_; }
  // The pages that became reusable during the write and are not taken, in no order.
  const std::vector<std::uint64_t>& added() const { return added_; }

 private:
  const Kept* kept_ = nullptr;
  Kept::const_iterator next_{};
  std::size_t kept_left_ = 0;
  std::vector<std::uint64_t> added_;  // a heap, lowest first
};

// A set of page numbers and its size, a bit a page.
class PageMarks {
 public:
  bool holds(std::uint64_t p) const { return p < bits_.size() && bits_[p]; }
  std::size_t count() const { return count_; }
  void mark(std::uint64_t p) {
    if (p >= bits_.size()) bits_.resize(std::max<std::size_t>(p + 1, bits_.size() * 2));
    if (!bits_[p]) {
      bits_[p] = true;
      ++count_;
    }
  }
  void unmark(std::uint64_t p) {
    if (holds(p)) {
      bits_[p] = false;
      --count_;
    }
  }
  void clear() {
    bits_.clear();
    count_ = 0;
  }

 private:
  std::vector<bool> bits_;
  std::size_t count_ = 0;
};

// The page state of one write.
//
// Pages written ahead. A write that changes many pages may let some go to the file
// before its commit (the store chooses which and writes them: page_store.h); they stay
// this write's own pages, and one changed again is taken back into memory first. Only
// pages this write took fresh are ever written ahead, so no committed state reads them.
// Once the store names the file (read_back_from), a read of such a page reads it back
// from the file into memory, where it stays unchanged ("clean") until it is changed or
// goes to the file again, which for a clean page writes nothing: a read through the
// mapping instead maps the page into the process at a fault that, on a paravirtual
// machine, costs about ten times a read of the page, and maps its neighbours too, which
// count as the process's memory until the store lets go of them (and fault again).
// Reads stop reading back while the write holds as many pages as the room it was
// given, and go to the mapping.
class PageState {
 public:
  // mapping and committed_count describe the committed state the write began from.
  PageState(const std::uint8_t* mapping, std::uint64_t committed_count);
  PageState(PageState&&) = default;
  PageState& operator=(PageState&&) = default;

  // Pages this write allocated and holds in memory, with their current content.
  ChangedPages changed;
  // Pages this write may allocate at once, lowest first.
  ReusablePages reusable;
  // Committed pages this write no longer uses, in the order freed.
  std::vector<std::uint64_t> freed;
  // Starts at the committed page count; grows when a page is allocated beyond it.
  std::uint64_t page_count;
  // Nodes whose entries only change a little are edited in place (the bytes are those a
  // whole rewrite gives); false rewrites every changed node whole.
  bool edit_in_place = true;
  // Committed pages known to be laid out as write_node lays them out, by page number:
  // those this process's commits wrote, and those found so once. A node among them is
  // edited in place without reading all its entries first. The store keeps it between
  // writes (under its write lock); none when null.
  std::vector<bool>* laid_out_pages = nullptr;
  // A key past the last key of a tree (the fresh ascending id of a new row) goes straight
  // to the tree's rightmost leaf when that leaf is this write's own and takes it without a
  // split, instead of descending from the root; false always descends. The operations on
  // the pages, and so the bytes and page numbers, are the same either way.
  bool append_in_place = true;

  // The store's pages not yet in the file, read before the mapping (none when null).
  const OverlayTable* overlay = nullptr;

  // The rightmost leaf of a tree, by the tree's root page, as the last insert that
  // descended along last children and moved no page found it (so every page on the way
  // was this write's own). It stays the rightmost leaf while the tree's operations
  // allocate and free no page (only a split, a merge or a copy moves it) and the pages
  // above it stay this write's: the tree operations drop the entry of a tree whose pages
  // they allocated or freed, and the whole table is dropped when pages written ahead stop
  // being this write's. A small table by the root's hash: a missing entry only means the
  // next insert descends.
  struct RightmostLeaf {
    std::uint64_t root = 0;  // 0: none
    std::uint64_t leaf = 0;
  };
  RightmostLeaf* rightmost_leaf(std::uint64_t root) {
    RightmostLeaf& r = rightmost_[(root * 0x9E3779B97F4A7C15ull) >> (64 - kRightmostBits)];
    return r.root == root ? &r : nullptr;
  }
  void remember_rightmost_leaf(std::uint64_t root, std::uint64_t leaf) {
    rightmost_[(root * 0x9E3779B97F4A7C15ull) >> (64 - kRightmostBits)] = RightmostLeaf{root, leaf};
  }
  void forget_rightmost_leaf(std::uint64_t root) {
    if (RightmostLeaf* r = rightmost_leaf(root)) *r = RightmostLeaf{};
  }
  // A tree whose operation allocated or freed pages: what is remembered of its leaves
  // (here and in the look-ups' hints) no longer holds.
  void forget_leaves_of(std::uint64_t root) {
    forget_rightmost_leaf(root);
    leaf_hints_.forget(root);
  }
  // Pages allocated and freed so far: a tree operation that changes it changed the
  // shape of its tree.
  std::uint64_t pages_moved() const { return pages_moved_; }
  // Inserts that went straight to a remembered rightmost leaf.
  std::uint64_t appended_in_place() const { return appended_in_place_; }
  void count_append_in_place() { ++appended_in_place_; }

  // A read through it may read back a page written ahead (which changes no page's
  // content, only where the write holds it): the write behind it is not const.
  PageSource source() const {
    PageState* reads_back = ahead_file_ != nullptr && ahead_.count() > 0 ? const_cast<PageState*>(this) : nullptr;
    return PageSource::of_write(mapping_, mapped_count_, &changed, overlay, page_count, &leaf_hints_, reads_back);
  }
  std::uint64_t committed_count() const { return committed_count_; }

  // Whether page p is this write's own: allocated by it, in memory or written ahead.
  bool owns(std::uint64_t p) const { return changed.contains(p) || written_ahead(p); }
  bool written_ahead(std::uint64_t p) const { return ahead_.holds(p); }
  std::size_t written_ahead_count() const { return ahead_.count(); }

  // The lowest reusable page, else a new one at the end; its buffer is zero-filled.
  std::uint64_t allocate_page();
  // A page of this write becomes reusable at once; a committed one joins the freed pages.
  void free_page(std::uint64_t p);
  // The page to write node p's new content to: p itself when this write owns it, else
  // a newly allocated one (p is freed).
  std::uint64_t touch_page(std::uint64_t p);
  // touch_page for `node` (as load_node read it), with the page it gives and that page's
  // buffer holding the node's bytes. A committed node's bytes are copied once into the
  // buffer of the page allocated for it, never zero-filled first; its free gap is
  // zeroed, not read (copy_node_bytes). REQUIRES: unless this write owns the node's
  // page, its bytes lie outside this write's buffers (in the mapping or the store's
  // overlay).
  std::pair<std::uint64_t, std::uint8_t*> touch_page_holding(const NodeView& node);
  // REQUIRES: this write owns p. A page written ahead is taken back into memory.
  PageBytes& page(std::uint64_t p);
  // A fresh zero-filled buffer replaces page p's content in the changed pages.
  PageBytes& replace_page(std::uint64_t p);

  // Keeps bytes alive until the current tree operation ends.
  std::string_view keep(std::string bytes);
  // Ends a tree operation: buffers dropped or replaced during it, which it may still
  // have been reading, are recycled now.
  void end_operation();
  // Page buffers to reuse before allocating (the store keeps them between writes), and
  // taking back those this write holds spare, so that a commit allocates no page buffer.
  void adopt_spares(std::vector<std::unique_ptr<PageBytes>>&& spares);
  std::vector<std::unique_ptr<PageBytes>> take_spares();

  // The page buffers this write holds: changed pages, spares and those retired by the
  // operation under way.
  std::size_t buffers_held() const { return changed.size() + spare_.size() + retired_.size(); }
  // Lets go of spare buffers until the write holds at most `most` (or has none spare).
  void let_go_spares(std::size_t most) {
    while (buffers_held() > most && !spare_.empty()) spare_.pop_back();
  }
  // Up to n of the changed pages that `may` allows, those taken longest ago first.
  template <class May>
  std::vector<std::uint64_t> coldest(std::size_t n, May may) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> candidates;  // (stamp, page)
    candidates.reserve(changed.size());
    changed.for_each([&](ChangedPages::Slot& s) {
      if (may(s.page)) candidates.emplace_back(s.stamp, s.page);
    });
    if (candidates.size() > n) {
      std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(n), candidates.end());
      candidates.resize(n);
    }
    std::vector<std::uint64_t> pages;
    pages.reserve(candidates.size());
    for (const auto& c : candidates) pages.push_back(c.second);
    std::sort(pages.begin(), pages.end());
    return pages;
  }
  // Page p, a changed page whose content the file now holds, leaves memory: it is read
  // from the file or through the mapping from now on. REQUIRES: the mapping shows it
  // (remap).
  void wrote_ahead(std::uint64_t p);
  // Pages written ahead are read back from `file` (taken back too) while the write
  // holds fewer than `room` changed pages.
  void read_back_from(const File* file, std::size_t room) {
    ahead_file_ = file;
    read_back_room_ = room;
  }
  // Page p, written ahead, read into memory for a read (see Pages written ahead); null
  // when it is not written ahead, there is no room, or the file cannot be read.
  const std::uint8_t* read_back(std::uint64_t p);
  // Whether page p was read back and not changed since: the file holds its content.
  bool clean(std::uint64_t p) const { return clean_.holds(p); }
  // The clean pages leave memory, as written ahead again: a commit hands the rest to the
  // overlay, and the file has these already.
  void drop_clean();
  // Pages read back so far.
  std::uint64_t read_back_count() const { return read_back_count_; }
  // The pages written ahead are no longer this write's (its commit took them, or they
  // are free again).
  void forget_written_ahead();
  // A longer mapping of the same file, showing `mapped_count` pages.
  void remap(const std::uint8_t* mapping, std::uint64_t mapped_count) {
    mapping_ = mapping;
    mapped_count_ = mapped_count;
  }

 private:
  std::unique_ptr<PageBytes> fresh_buffer();
  std::unique_ptr<PageBytes> any_buffer();
  // A page allocated as allocate_page does, its slot made and stamped, no buffer yet.
  ChangedPages::Slot& allocate_slot();
  PageBytes& take_back(std::uint64_t p);
  void unmark_ahead(std::uint64_t p) { ahead_.unmark(p); }
  // Page p is about to change (or leaves): its buffer no longer matches the file.
  void unmark_clean(std::uint64_t p) { clean_.unmark(p); }
  // Fills b with page p's content as the file holds it (a page written ahead): from the
  // file when it is named, else (or when the read fails) through the mapping.
  void read_ahead_page(std::uint64_t p, PageBytes& b) const;

  static constexpr unsigned kRightmostBits = 7;
  const std::uint8_t* mapping_;
  std::uint64_t mapped_count_;
  std::uint64_t committed_count_;
  std::uint64_t operation_ = 0;  // tree operations ended, the stamp of pages taken now
  PageMarks ahead_;  // written ahead
  PageMarks clean_;  // read back and unchanged
  const File* ahead_file_ = nullptr;
  std::size_t read_back_room_ = 0;
  std::uint64_t read_back_count_ = 0;
  std::vector<std::unique_ptr<PageBytes>> retired_;
  std::vector<std::unique_ptr<PageBytes>> spare_;
  // Made at the first keep: most writes keep nothing, and a deque allocates when made.
  std::unique_ptr<std::deque<std::string>> kept_;
  std::uint64_t pages_moved_ = 0;
  std::uint64_t appended_in_place_ = 0;
  // Look-ups through this write's sources keep their hints here (a cache: changing it
  // changes no page).
  mutable LeafHints leaf_hints_;
  std::array<RightmostLeaf, std::size_t(1) << kRightmostBits> rightmost_{};
};

struct InsertResult {
  std::uint64_t root = 0;
  bool replaced = false;
};

FormatResult<InsertResult> btree_insert(PageState& state, std::uint64_t root, std::string_view key,
                                        std::string_view value);
// None when the key was not there (nothing changed); else the new root (0 when the
// tree became empty).
FormatResult<std::optional<std::uint64_t>> btree_delete(PageState& state, std::uint64_t root, std::string_view key);
// Frees every page of the tree and of its chains, depth first.
FormatResult<void> free_tree_pages(PageState& state, std::uint64_t root);

// Writes bytes as an overflow chain of newly allocated pages (all allocated first).
Part write_chain(PageState& state, std::string_view bytes);
// Walks a chain through the write's pages and frees its pages in chain order; nothing
// is freed when the walk fails.
FormatResult<void> free_chain(PageState& state, std::uint64_t first);

}  // namespace tarnivel
