/*
 * Decodes and encodes the records of a free list and carries them from one commit to the next. A
 * list read from its chain goes through reset into the live list, where reusable pages are merged
 * under tx 0 and the other records wait in tx order. A commit's change can then be previewed with
 * after or put in force with apply, while whole replays a run of such changes for a snapshot.
 */
#include "engine/pages/page_free_list.h"

#include <iterator>
#include <span>

namespace tarnivel {

using namespace page_bytes;

FormatResult<std::vector<FreeListRecord>> read_free_list(const PageSource& source, const MetaPage& meta,
                                                         std::vector<std::uint64_t>* chain_pages) {
  std::vector<FreeListRecord> records;
  const std::uint64_t head = meta.free_list_head;
  if (head == 0) return records;
  std::string data;
  if (auto r = read_chain(source, head, std::nullopt, kFreeListPage, data, chain_pages); !r)
    return std::unexpected(std::move(r.error()));
  auto breaks_off = [&] { return std::unexpected("the free list from page " + std::to_string(head) + " breaks off"); };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t pos = 0;
  while (pos < data.size()) {
    // A record is a u64 tx, a u64 page count and then the page numbers, so fewer than 16 bytes
    // left cannot start one.
    if (data.size() - pos < 16) return breaks_off();
    FreeListRecord record;
    record.tx = load_u64(bytes + pos);
    std::uint64_t n = load_u64(bytes + pos + 8);
    pos += 16;
    // Divides what is left instead of multiplying n, which could wrap: with 40 bytes left n may be
    // at most 5, while an n of 2^61 times 8 would come to 0 and pass. It also bounds the reserve
    // below.
    if (n > (data.size() - pos) / 8) return breaks_off();
    record.pages.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i, pos += 8) {
      std::uint64_t p = load_u64(bytes + pos);
      if (p < 2 || p >= meta.page_count) return std::unexpected("the free list names page " + std::to_string(p));
      record.pages.push_back(p);
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<std::uint64_t> free_pages_of(const std::vector<FreeListRecord>& records) {
  std::vector<std::uint64_t> pages;
  for (const FreeListRecord& record : records) pages.insert(pages.end(), record.pages.begin(), record.pages.end());
  return pages;
}

std::string encode_free_list(const std::vector<const FreeListRecord*>& records) {
  std::string data;
  auto append = [&](std::uint64_t v) {
    std::uint8_t field[8];
    store_u64(field, v);
    data.append(reinterpret_cast<const char*>(field), 8);
  };
  for (const FreeListRecord* r : records) {
    append(r->tx);
    append(r->pages.size());
    for (std::uint64_t p : r->pages) append(p);
  }
  return data;
}

namespace {

// The records in chain order after the change: the reusable pages first, ascending
// (everyone: the state's reusable pages in that order), then the other records.
std::vector<FreeListRecord> changed_records(std::vector<std::uint64_t> everyone,
                                            std::span<const FreeListRecord> pending, const FreeListChange& c) {
  std::vector<FreeListRecord> records;
  records.reserve(pending.size() + 2);
  // Tx 0 marks the reusable pages, and whole relies on finding that record first.
  if (!everyone.empty()) records.push_back(FreeListRecord{0, std::move(everyone)});
  auto rest = c.rests.begin();
  for (std::size_t i = c.dropped; i < pending.size(); ++i) {
    // Positions in rests count from the first record not dropped: with 2 dropped, a rest at 1
    // replaces pending[3]. The single cursor needs rests in ascending position.
    if (rest != c.rests.end() && rest->first == i - c.dropped) {
      if (!rest->second.pages.empty()) records.push_back(rest->second);
      ++rest;
    } else {
      records.push_back(pending[i]);
    }
  }
  if (!c.mine.pages.empty()) records.push_back(c.mine);
  return records;
}

}  // namespace

// Walks back from this list to the nearest whole one, then applies the changes from the oldest to
// the newest, since each change is relative to the state just before it.
std::vector<FreeListRecord> PageFreeList::whole() const {
  std::vector<const PageFreeList*> path;
  const PageFreeList* list = this;
  for (; list->base; list = list->base.get()) path.push_back(list);
  std::vector<FreeListRecord> records = list->records;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const FreeListChange& c = (*it)->change;
    std::vector<std::uint64_t> everyone;
    std::size_t first = 0;
    if (!records.empty() && records[0].tx == 0) {
      everyone = std::move(records[0].pages);
      // set_difference needs both ranges sorted, and the base list's record may hold its pages in
      // another order.
      std::sort(everyone.begin(), everyone.end());
      first = 1;
    }
    std::vector<std::uint64_t> kept;
    kept.reserve(everyone.size() + c.added.size());
    std::set_difference(everyone.begin(), everyone.end(), c.taken.begin(), c.taken.end(),
                        std::back_inserter(kept));
    // The added pages come in no order, hence the sort after them: {5, 7, 9} with 5 taken and 8, 3
    // added gives {3, 7, 8, 9}.
    kept.insert(kept.end(), c.added.begin(), c.added.end());
    std::sort(kept.begin(), kept.end());
    records = changed_records(std::move(kept), std::span<const FreeListRecord>(records).subspan(first), c);
  }
  return records;
}

void LiveFreeList::reset(const MetaPage& meta, std::vector<FreeListRecord> read,
                         std::vector<std::uint64_t> chain_pages) {
  known = true;
  tx = meta.tx;
  head = meta.free_list_head;
  everyone.clear();
  everyone.release();
  records.clear();
  record_pages = 0;
  // Zero lies below the tx of every record kept here, so none counts as already split against the
  // overlay.
  checked_through = 0;
  snapshot_checked_through = 0;
  // Puts records in the ascending tx order the live list keeps; being stable, it leaves records of
  // equal tx in chain order.
  std::stable_sort(read.begin(), read.end(), [](const auto& a, const auto& b) { return a.tx < b.tx; });
  for (FreeListRecord& r : read) {
    if (r.tx == 0) {
      everyone.insert(r.pages.begin(), r.pages.end());
    } else {
      record_pages += r.pages.size();
      records.push_back(std::move(r));
    }
  }
  chain = std::move(chain_pages);
}

std::vector<FreeListRecord> LiveFreeList::all() const {
  std::vector<FreeListRecord> all;
  if (!everyone.empty()) all.push_back(FreeListRecord{0, {everyone.begin(), everyone.end()}});
  all.insert(all.end(), records.begin(), records.end());
  return all;
}

std::vector<FreeListRecord> LiveFreeList::after(const FreeListChange& c, const ReusablePages& reusable) const {
  // Copied because changed_records takes a span, which needs contiguous memory that a deque does
  // not give. The change is relative to the list before apply, so this must be called first.
  std::vector<FreeListRecord> pending(records.begin(), records.end());
  return changed_records(reusable.ascending(), pending, c);
}

void LiveFreeList::apply(const FreeListChange& c, const ReusablePages& reusable, std::uint64_t new_tx,
                         std::uint64_t new_head, std::vector<std::uint64_t> new_chain) {
  // A write takes the lowest pages first, so the taken ones are a prefix. They go before the
  // insert: a lower page added first would land in that prefix and be erased with it.
  everyone.erase(everyone.begin(), reusable.kept_taken_end());
  everyone.insert(c.added.begin(), c.added.end());
  // Dropped records leave first, because the positions in rests count from the front that remains.
  for (std::size_t i = 0; i < c.dropped; ++i) {
    record_pages -= records.front().pages.size();
    records.pop_front();
  }
  bool emptied = false;
  for (const auto& [at, rest] : c.rests) {
    // Takes off only the pages that went, so it needs the old size before the assignment below: a
    // record cut from 10 pages to 4 lowers the count by 6.
    record_pages -= records[at].pages.size() - rest.pages.size();
    records[at].pages = rest.pages;
    emptied = emptied || rest.pages.empty();
  }
  // Emptied records are removed after the loop, as removing one inside it would shift the
  // positions of the later rests.
  if (emptied)
    records.erase(std::remove_if(records.begin(), records.end(), [](const auto& r) { return r.pages.empty(); }),
                  records.end());
  if (!c.mine.pages.empty()) {
    record_pages += c.mine.pages.size();
    records.push_back(c.mine);
  }
  everyone.release();
  checked_through = c.checked_through;
  snapshot_checked_through = c.snapshot_checked_through;
  tx = new_tx;
  head = new_head;
  chain = std::move(new_chain);
}

}  // namespace tarnivel
