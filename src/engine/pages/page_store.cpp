#include "engine/pages/page_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <span>
#include <type_traits>

#include "engine/pages/page_buffer_pool.h"
#include "engine/pages/page_bytes.h"
#include "engine/pages/page_free_list.h"
#include "engine/pages/page_mapping.h"
#include "engine/pages/page_overlay.h"
#include "engine/pages/page_store_access.h"
#include "engine/pages/page_tree_update.h"
#include "types/stop.h"

namespace tarnivel {

using namespace page_bytes;

namespace {

// The length of a file of that many pages that grows in whole MiB.
std::uint64_t whole_mib_length(std::uint64_t pages) {
  return std::max<std::uint64_t>((pages + 255) / 256, 1) * kPageFileGrowth;
}

// Gives the file its blocks up to `length` bytes, growing it there when it is shorter:
// a page that the file system cannot back must not be met through the map (on some file
// systems, a full tmpfs among them, reading such a page kills the process).
std::expected<void, std::string> give_room(const File& file, std::uint64_t length) {
  if (auto r = file.allocate(0, length); !r)
    return std::unexpected("the file system has no room for the page file (" + r.error() + ")");
  return {};
}

}  // namespace

std::expected<void, std::string> write_page(const File& file, std::uint64_t page, const std::uint8_t* data) {
  return file.write_at(page * kPageSize, std::span<const std::uint8_t>(data, kPageSize));
}

PageStore::PageStore()
    : live_free_list_(std::make_unique<LiveFreeList>()), spare_pages_(std::make_shared<PageBufferPool>()) {}

// ---- opening ----

std::expected<std::shared_ptr<PageStore>, PageFileError> PageStoreAccess::open(const std::string& path) {
  using Kind = PageFileError::Kind;
  auto io = [](std::string text) { return std::unexpected(PageFileError{Kind::Io, std::move(text)}); };
  auto message = [&](const std::string& text) {
    return std::unexpected(PageFileError{Kind::Message, path + ": " + text});
  };

  std::string marker = damaged_marker_path(path);
  if (path_exists(marker)) {
    auto text = read_file(marker);
    return std::unexpected(PageFileError{Kind::Message, path + " is marked damaged: " + (text ? *text : "")});
  }

  // Whether the file exists is answered by opening it: only a file that certainly did
  // not exist is prepared as new.
  bool created = false;
  File file;
  for (;;) {
    auto opened = File::open_write(path, /*create=*/false);
    if (opened) {
      file = std::move(*opened);
      break;
    }
    if (opened.error() != errno_text(ENOENT)) return io(opened.error());
    auto made = File::create_new(path);
    if (made) {
      file = std::move(*made);
      created = true;
      break;
    }
    if (made.error() != errno_text(EEXIST)) return io(made.error());
  }

  if (created) {
    if (auto r = give_room(file, kPageFileGrowth); !r) return io(path + ": " + r.error());
    MetaPage first;
    PageBytes bytes = write_meta_page(first);
    if (auto r = file.write_at(0, bytes); !r) return io(r.error());
    if (auto r = file.sync_data(); !r) return io(r.error());
    // Its name survives a crash with it, so that the next opening finds this file.
    if (auto r = sync_directory(parent_directory(path)); !r) return io(r.error());
  }

  auto length = file.size();
  if (!length) return io(length.error());
  if (*length < 2 * kPageSize) return message(std::to_string(*length) + " bytes, short of the two meta pages");
  // A file made by a process that only set its length, or grown so, may have pages
  // without blocks: they get theirs before anything is read through the map. A file with
  // blocks for all its length needs no call.
  struct stat st;
  const bool sparse = ::fstat(file.fd(), &st) != 0 || static_cast<std::uint64_t>(st.st_blocks) * 512 < *length;
  if (sparse)
    if (auto r = give_room(file, *length); !r) return io(path + ": " + r.error());

  auto mapping = PageMapping::map(file.fd(), *length);
  if (!mapping) return io(mapping.error());

  auto meta = choose_meta_page(std::span<const std::uint8_t>((*mapping)->data(), (*mapping)->size()));
  if (!meta) return message("no valid meta page");
  std::uint64_t file_pages = *length / kPageSize;
  if (meta->page_count < 2 || meta->page_count > file_pages) {
    return message("the meta page names " + std::to_string(meta->page_count) + " pages and the file has " +
                   std::to_string(file_pages));
  }
  auto bad_reference = [&](std::uint64_t p) { return p != 0 && (p < 2 || p >= meta->page_count); };
  if (bad_reference(meta->directory_root))
    return message("the meta page names page " + std::to_string(meta->directory_root));
  if (bad_reference(meta->free_list_head))
    return message("the meta page names page " + std::to_string(meta->free_list_head));

  auto directory = read_directory(PageSource::committed((*mapping)->data(), meta->page_count), meta->directory_root);
  if (!directory) return message(directory.error());
  // Room a process that ended without closing the file left beyond its pages (see
  // trim_growth) goes: nothing beyond the page count is ever read.
  const std::uint64_t whole = whole_mib_length(meta->page_count);
  if (*length > whole && file.truncate(whole)) {
    mapping = PageMapping::map(file.fd(), whole);
    if (!mapping) return io(mapping.error());
  }

  auto store = make_store();
  store->path_ = path;
  store->file_ = std::move(file);
  store->directory_ = std::make_shared<const Directory>(std::move(*directory));
  store->mapping_ = std::move(*mapping);
  store->meta_ = *meta;
  store->durable_ = *meta;
  store->published_ = PageStore::State{*meta, store->directory_, store->mapping_, nullptr};
  return store;
}

std::expected<std::shared_ptr<PageStore>, PageFileError> open_page_file(const std::string& path) {
  return PageStoreAccess::open(path);
}

PageStore::~PageStore() {
  // No snapshot or write is left (each holds the store), so nothing can come in between.
  if (!file_.is_open()) return;
  (void)PageStoreAccess::checkpoint(*this, std::shared_ptr<PageStore>(this, [](PageStore*) {}));
  PageStoreAccess::zero_waiting(*this);
  PageStoreAccess::trim_growth(*this);
}

MetaPage PageStore::current_meta() const {
  std::lock_guard lock(state_mutex_);
  return meta_;
}

MetaPage PageStore::published_meta() const {
  std::lock_guard lock(state_mutex_);
  return published_.meta;
}

MetaPage PageStore::durable_meta() const {
  std::lock_guard lock(state_mutex_);
  return durable_;
}

void PageStore::set_checkpoint_policy(const CheckpointPolicy& policy) { policy_ = policy; }

void PageStore::set_flush(std::function<IoResult(const File&)> flush) { flush_ = std::move(flush); }

void PageStore::set_before_checkpoint(std::function<std::expected<void, std::string>()> before) {
  before_checkpoint_ = std::move(before);
}

std::map<std::uint64_t, std::uint64_t> PageStore::open_snapshots() const {
  std::lock_guard lock(state_mutex_);
  return snapshots_;
}

// ---- damage ----

void mark_pages_damaged(const PageStore& store, std::string_view reason) {
  (void)write_file_durably(damaged_marker_path(store.path()), reason);
  throw Stop("the page file " + store.path() + " is damaged: " + std::string(reason) +
             "; it is rebuilt from the log on the next start");
}

void report_damaged_pages(const PageStore& store, std::string_view reason) { mark_pages_damaged(store, reason); }

namespace {
template <class T>
T or_damage(const PageStore& store, FormatResult<T> result) {
  if (!result) report_damaged_pages(store, result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}
}  // namespace

// ---- snapshots ----

PageSnapshot PageStoreAccess::begin_snapshot(const std::shared_ptr<PageStore>& store) {
  PageSnapshot s;
  s.store_ = store;
  std::lock_guard lock(store->state_mutex_);
  s.meta_ = store->published_.meta;
  s.directory_ = store->published_.directory;
  s.mapping_ = store->published_.mapping;
  s.free_list_ = store->published_.free_list;
  s.overlay_ = store->overlay_version_;
  ++store->snapshots_[s.meta_.tx];
  return s;
}

void PageStoreAccess::end_snapshot(PageSnapshot& s) {
  {
    std::lock_guard lock(s.store_->state_mutex_);
    auto it = s.store_->snapshots_.find(s.meta_.tx);
    if (it != s.store_->snapshots_.end() && --it->second == 0) s.store_->snapshots_.erase(it);
  }
  s.directory_.reset();
  s.mapping_.reset();
  s.free_list_.reset();
  s.overlay_.reset();
  // This may have been the last snapshot that could read pages an erasure freed.
  if (s.store_->zero_waiting_.load()) zero_soon(*s.store_);
  s.store_.reset();
}

PageSnapshot begin_snapshot(const std::shared_ptr<PageStore>& store) { return PageStoreAccess::begin_snapshot(store); }

PageSnapshot::PageSnapshot(PageSnapshot&& other) noexcept
    : store_(std::move(other.store_)),
      directory_(std::move(other.directory_)),
      mapping_(std::move(other.mapping_)),
      free_list_(std::move(other.free_list_)),
      overlay_(std::move(other.overlay_)),
      meta_(other.meta_) {}

PageSnapshot& PageSnapshot::operator=(PageSnapshot&& other) noexcept {
  if (this != &other) {
    end();
    store_ = std::move(other.store_);
    directory_ = std::move(other.directory_);
    mapping_ = std::move(other.mapping_);
    free_list_ = std::move(other.free_list_);
    overlay_ = std::move(other.overlay_);
    meta_ = other.meta_;
  }
  return *this;
}

PageSnapshot::~PageSnapshot() { end(); }

void PageSnapshot::end() {
  if (store_) PageStoreAccess::end_snapshot(*this);
}

FormatResult<std::vector<FreeListRecord>> free_list_of(const PageSnapshot& snapshot) {
  if (snapshot.free_list_) return snapshot.free_list_->whole();
  return read_free_list(snapshot.source(), snapshot.meta(), nullptr);
}

PageSource PageSnapshot::source() const {
  return PageSource::committed(mapping_->data(), meta_.page_count, &PageStoreAccess::overlay_table(*store_));
}

// ---- writes ----

void PageStoreAccess::begin_write_state(PageWrite::Impl& w) {
  PageStore& store = *w.store;
  std::uint64_t oldest = 0, oldest_seen_by_snapshots = 0;
  {
    std::lock_guard lock(store.state_mutex_);
    w.meta = store.meta_;
    w.base_directory = store.directory_;
    w.mapping = store.mapping_;
    w.overlay = store.overlay_version_;
    oldest = oldest_readable(store);
    oldest_seen_by_snapshots = oldest_seen(store);
  }
  if (std::unique_ptr<Directory> spare = store.spare_directories_->take())
    w.working = std::move(*spare);  // its buffers, which the copy below fills
  w.working = *w.base_directory;
  w.pages = PageState(w.mapping->data(), w.meta.page_count);
  w.pages.overlay = &store.overlay_table_;
  w.pages.laid_out_pages = &store.laid_out_pages_;
  w.pages.adopt_spares(store.spare_pages_->take_all());

  // The free list of the state in force, as the commit that made it left it; read from
  // its chain only after an opening. Only what changes is copied: the records that
  // become reusable go to the write's heap, and a split record's rest to its change.
  LiveFreeList& live = *store.live_free_list_;
  if (!live.known || live.tx != w.meta.tx || live.head != w.meta.free_list_head) {
    std::vector<std::uint64_t> chain_pages;
    auto read = or_damage(store, read_free_list(w.pages.source(), w.meta, &chain_pages));
    live.reset(w.meta, read, std::move(chain_pages));
    auto whole = std::make_shared<PageFreeList>();
    whole->tx = w.meta.tx;
    whole->head = w.meta.free_list_head;
    whole->records = live.all();
    store.free_list_ = std::move(whole);
  }
  w.free_list = store.free_list_;
  w.pages.reusable = ReusablePages(&live.everyone);
  FreeListChange& change = w.change;
  change = FreeListChange{};
  w.pending_pages = live.record_pages;
  w.pending_records = live.records.size();
  std::vector<std::uint64_t> reusable;
  std::size_t i = 0;
  for (; i < live.records.size() && live.records[i].tx <= oldest; ++i) {
    const FreeListRecord& record = live.records[i];
    reusable.insert(reusable.end(), record.pages.begin(), record.pages.end());
    w.pending_pages -= record.pages.size();
    --w.pending_records;
  }
  change.dropped = i;
  // The last checkpoint keeps a freed page out of reach only for itself: a page written
  // after it is not in its state, so once no snapshot can read it, it is free again.
  // Pages that are rewritten by every commit (the paths to the leaves a write touches)
  // then cycle through a few page numbers instead of taking new ones until the next
  // checkpoint, and that checkpoint flushes a few pages, not all. A record is split so
  // once, when no snapshot reads below its tx any more: the pages it keeps are not
  // reusable, so no later commit writes them, and none of them is ever in the overlay.
  // A page is in the overlay when the store holds the page's buffer, looked at under
  // the state lock: a checkpoint that ended since this write began took its pages out,
  // and those are in the last checkpoint's state now.
  std::unique_lock lock(store.state_mutex_);
  const bool unflushed = !store.overlay_pages_.empty();
  if (!unflushed) lock.unlock();
  auto in_overlay = [&](std::uint64_t p) {
    return p < store.overlay_records_.size() && store.overlay_records_[p].buffer != nullptr;
  };
  // The first record above tx, from position `from` on.
  auto first_above = [&](std::size_t from, std::uint64_t tx) {
    return static_cast<std::size_t>(
        std::upper_bound(live.records.begin() + static_cast<std::ptrdiff_t>(from), live.records.end(), tx,
                         [](std::uint64_t t, const FreeListRecord& r) { return t < r.tx; }) -
        live.records.begin());
  };
  // Record i's pages that `free` picks become reusable; the rest stays its record.
  auto split = [&](std::size_t i, auto free) {
    const FreeListRecord& record = live.records[i];
    FreeListRecord rest{record.tx, {}};
    const std::size_t before = reusable.size();
    for (std::uint64_t p : record.pages) (free(p, record.tx) ? reusable : rest.pages).push_back(p);
    if (reusable.size() == before) return;
    w.pending_pages -= reusable.size() - before;
    if (rest.pages.empty()) --w.pending_records;
    change.rests.emplace_back(i - change.dropped, std::move(rest));
  };
  for (i = first_above(i, live.checked_through);
       i < live.records.size() && live.records[i].tx <= oldest_seen_by_snapshots; ++i) {
    if (unflushed) split(i, [&](std::uint64_t p, std::uint64_t) { return in_overlay(p); });
  }
  change.checked_through = std::max(live.checked_through, oldest_seen_by_snapshots);
  // A snapshot keeps only the pages of its own state: a page written at tx a and freed
  // at t is in the states a to t - 1, so it is free again once no snapshot reads one of
  // those. While a checkpoint is being made (its state is read as a snapshot's) or a
  // long read is open, the pages that every commit rewrites so cycle through a few page
  // numbers, as they do between checkpoints, instead of each commit taking new ones
  // that the next checkpoint must all write. Only records at or below the published
  // state are looked at: a snapshot begun later reads that state or a newer one. A page
  // kept here is looked at again by the loop above once no snapshot reads below its
  // record.
  change.snapshot_checked_through = live.snapshot_checked_through;
  if (unflushed) {
    const std::uint64_t published = store.published_.meta.tx;
    for (i = first_above(i, live.snapshot_checked_through); i < live.records.size() && live.records[i].tx <= published;
         ++i) {
      split(i, [&](std::uint64_t p, std::uint64_t freed_at) {
        if (!in_overlay(p)) return false;
        auto reader = store.snapshots_.lower_bound(store.overlay_records_[p].tx);
        return reader == store.snapshots_.end() || reader->first >= freed_at;
      });
    }
    change.snapshot_checked_through = std::max(live.snapshot_checked_through, published);
  }
  if (lock.owns_lock()) lock.unlock();
  w.pages.reusable.insert(reusable);
  // The chain itself is rewritten by the commit.
  w.pages.freed = live.chain;
}

PageWrite begin_page_write(const std::shared_ptr<PageStore>& store) {
  PageStoreAccess::acquire_write_lock(*store);
  auto impl = std::make_unique<PageWrite::Impl>();
  impl->store = store;
  PageWrite write = PageStoreAccess::make_write(std::move(impl));  // releases the lock if the next step stops
  PageStoreAccess::begin_write_state(PageStoreAccess::impl(write));
  return write;
}

void PageStoreAccess::after_operation(PageWrite::Impl& w) {
  PageStore& s = *w.store;
  if (w.pages.changed.size() > s.write_bound_ && !w.ahead_failed) write_ahead(w);
  // Spares count against the bound too: those the pool gave at the beginning, and the
  // buffers of the pages just written ahead beyond what the write will fill again.
  w.pages.let_go_spares(s.write_bound_);
  // Only the write lock's holder raises it.
  const std::uint64_t held = w.pages.buffers_held();
  if (held > s.write_buffers_peak_.load(std::memory_order_relaxed))
    s.write_buffers_peak_.store(held, std::memory_order_relaxed);
}

// Writes the changed pages taken longest ago to the file until half the bound is left in
// memory. Pages the overlay holds stay: a pending checkpoint may be writing the
// overlay's content of them at this moment, and the commit replaces that entry anyway.
void PageStoreAccess::write_ahead(PageWrite::Impl& w) {
  PageStore& s = *w.store;
  PageState& pages = w.pages;
  std::vector<std::uint64_t> cold = pages.coldest(pages.changed.size() - s.write_bound_ / 2, [&](std::uint64_t p) {
    return s.overlay_table_.find(p) == nullptr;
  });
  if (cold.empty()) return;
  // The mapping must show them once they leave memory. The file grows a bound's worth
  // beyond the write's pages, so that it is mapped again only now and then.
  if (w.mapping->size() < pages.page_count * kPageSize) {
    auto length = grow_file(s, pages.page_count + s.write_bound_);
    if (!length) {
      w.ahead_failed = true;
      return;
    }
    auto mapping = PageMapping::map(s.file_.fd(), *length);
    if (!mapping) {
      w.ahead_failed = true;
      return;
    }
    w.earlier_mappings.push_back(std::move(w.mapping));
    w.mapping = std::move(*mapping);
  }
  pages.remap(w.mapping->data(), w.mapping->size() / kPageSize);
  // Reads of them read them back from the file while the write holds fewer pages than
  // three quarters of the bound, rather than map them into the process (PageState, Pages
  // written ahead). Not up to the bound: reads that find no more room go to the mapping,
  // whose pages count as the process's memory too, and a seed of 250,000 rows, which
  // reads much between its changes, then held 35 MiB more at its peak.
  pages.read_back_from(&s.file_, s.write_bound_ / 2 + s.write_bound_ / 4);
  for (std::uint64_t p : cold) {
    // A page read back and unchanged since: the file holds its content already.
    if (pages.clean(p)) {
      pages.wrote_ahead(p);
      continue;
    }
    const PageBytes* bytes = pages.changed.find(p);
    // A page that cannot be written stays in memory, and so do the rest: the commit
    // hands them to the overlay as any other.
    if (auto r = write_page(s.file_, p, bytes->data()); !r) {
      w.ahead_failed = true;
      break;
    }
    if (p >= s.laid_out_pages_.size()) s.laid_out_pages_.resize(p + 1);
    s.laid_out_pages_[p] = (*bytes)[0] == kLeafPage || (*bytes)[0] == kBranchPage;
    pages.wrote_ahead(p);
    w.went_to_file.push_back(p);
    s.written_ahead_.fetch_add(1);
  }
  release_mapped(w);
}

void PageStoreAccess::drop_written_ahead(PageWrite::Impl& w) {
  w.pages.forget_written_ahead();
  if (w.went_to_file.empty()) return;
  PageStore& s = *w.store;
  std::vector<std::uint64_t> pages = std::move(w.went_to_file);
  w.went_to_file.clear();
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  const std::uint64_t page_count = state_in_force(s).first.page_count;
  // Those within the page count are on the free list (pages the write took from it):
  // an erasure zeroes them with every free page. Those beyond it are in no list, so
  // they are zeroed now; the next flush makes it durable. Any that fail wait (zero_waiting).
  static const PageBytes zero{};
  std::vector<std::uint64_t> failed;
  for (std::uint64_t p : pages)
    if (p >= page_count && !write_page(s.file_, p, zero.data())) failed.push_back(p);
  wait_to_zero(s, std::move(failed));
}

std::size_t PageWrite::buffers_held() const { return impl_->pages.buffers_held(); }
std::size_t PageWrite::pages_written_ahead() const { return impl_->pages.written_ahead_count(); }
std::size_t PageWrite::pages_read_back() const { return impl_->pages.read_back_count(); }

PageWrite::PageWrite(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PageWrite::PageWrite(PageWrite&& other) noexcept
    : catalogue(std::move(other.catalogue)),
      catalogue_changed(other.catalogue_changed),
      impl_(std::move(other.impl_)) {}

PageWrite& PageWrite::operator=(PageWrite&& other) noexcept {
  if (this != &other) {
    if (impl_) {
      PageStoreAccess::drop_written_ahead(*impl_);
      PageStoreAccess::release_write_lock(*impl_->store);
    }
    impl_ = std::move(other.impl_);
    catalogue = std::move(other.catalogue);
    catalogue_changed = other.catalogue_changed;
  }
  return *this;
}

PageWrite::~PageWrite() {
  if (!impl_) return;
  PageStoreAccess::drop_written_ahead(*impl_);
  PageStoreAccess::release_write_lock(*impl_->store);
}

const MetaPage& PageWrite::begun_from() const { return impl_->meta; }
const Directory& PageWrite::directory() const { return impl_->working; }
PageSource PageWrite::source() const { return impl_->pages.source(); }
PageStore& PageWrite::store() const { return *impl_->store; }

// ---- named trees ----

namespace {

TreeInfo tree_of(const Directory& directory, std::string_view tree) {
  const TreeInfo* info = directory.find(tree);
  return info ? *info : TreeInfo{};
}

}  // namespace

bool get_in_snapshot(const PageSnapshot& snapshot, std::string_view tree, std::string_view key, std::string& value) {
  TreeInfo info = tree_of(snapshot.directory(), tree);
  if (info.root == 0) return false;
  return or_damage(snapshot.store(), btree_get(snapshot.source(), info.root, key, value));
}

std::optional<std::string> get_in_snapshot(const PageSnapshot& snapshot, std::string_view tree, std::string_view key) {
  std::string value;
  if (!get_in_snapshot(snapshot, tree, key, value)) return std::nullopt;
  return value;
}

bool get_in_write(const PageWrite& write, std::string_view tree, std::string_view key, std::string& value) {
  PageStoreAccess::note_read(write);
  TreeInfo info = tree_of(write.directory(), tree);
  if (info.root == 0) return false;
  return or_damage(write.store(), btree_get(write.source(), info.root, key, value));
}

std::optional<std::string> get_in_write(const PageWrite& write, std::string_view tree, std::string_view key) {
  std::string value;
  if (!get_in_write(write, tree, key, value)) return std::nullopt;
  return value;
}

TreeReader::TreeReader(const PageSnapshot& snapshot, std::string_view tree)
    : store_(&snapshot.store()), lookup_(snapshot.source(), tree_of(snapshot.directory(), tree).root) {}

TreeReader::TreeReader(const PageWrite& write, std::string_view tree)
    : store_(&write.store()), write_(&write), lookup_(write.source(), tree_of(write.directory(), tree).root) {
  PageStoreAccess::note_read(write);
}

void TreeReader::note_read() const {
  if (write_) PageStoreAccess::note_read(*write_);
}

bool TreeReader::get(std::string_view key, std::string_view& value) {
  return or_damage(*store_, lookup_.get(key, value));
}

bool put_in_write(PageWrite& write, std::string_view tree, std::string_view key, std::string_view value) {
  PageWrite::Impl& w = PageStoreAccess::impl(write);
  TreeInfo* found = w.working.find(tree);
  const TreeInfo info = found ? *found : TreeInfo{};
  InsertResult r = or_damage(*w.store, btree_insert(w.pages, info.root, key, value));
  const TreeInfo changed{r.root, r.replaced ? info.count : info.count + 1};
  if (found)
    *found = changed;
  else
    w.working.set(tree, changed);
  PageStoreAccess::after_operation(w);
  return r.replaced;
}

bool delete_in_write(PageWrite& write, std::string_view tree, std::string_view key) {
  PageWrite::Impl& w = PageStoreAccess::impl(write);
  TreeInfo* found = w.working.find(tree);
  if (!found) return false;
  const TreeInfo info = *found;
  auto root = or_damage(*w.store, btree_delete(w.pages, info.root, key));
  if (!root) return false;
  *found = TreeInfo{*root, info.count - 1};
  PageStoreAccess::after_operation(w);
  return true;
}

bool drop_tree(PageWrite& write, std::string_view tree) {
  PageWrite::Impl& w = PageStoreAccess::impl(write);
  const TreeInfo* found = w.working.find(tree);
  if (!found) return false;
  std::uint64_t root = found->root;
  w.working.erase(tree);
  if (root != 0) or_damage(*w.store, free_tree_pages(w.pages, root));
  PageStoreAccess::after_operation(w);
  return true;
}

// ---- scans ----

Bound prefix_end(std::string_view prefix) {
  std::string end(prefix);
  while (!end.empty() && static_cast<std::uint8_t>(end.back()) == 0xFF) end.pop_back();
  if (end.empty()) return Bound::unbounded();
  end.back() = static_cast<char>(static_cast<std::uint8_t>(end.back()) + 1);
  return Bound{Bound::Kind::Excluded, std::move(end)};
}

KeyRangeIter make_range_iter(const PageStore& store, const PageSource& source, std::uint64_t root,
                             const Bound& start, Bound end) {
  return KeyRangeIter(store, or_damage(store, seek(source, root, start, std::move(end))));
}

KeyRangeIter scan_range(const PageWrite& write, std::string_view tree, const Bound& start, Bound end) {
  PageStoreAccess::note_read(write);
  return make_range_iter(write.store(), write.source(), tree_of(write.directory(), tree).root, start,
                         std::move(end));
}

KeyRangeIter scan_range_at_snapshot(const PageSnapshot& snapshot, std::string_view tree, const Bound& start,
                                    Bound end) {
  return make_range_iter(snapshot.store(), snapshot.source(), tree_of(snapshot.directory(), tree).root, start,
                         std::move(end));
}

std::optional<std::pair<std::string, std::string>> last_entry_below(const PageWrite& write, std::string_view tree,
                                                                    const Bound& end) {
  PageStoreAccess::note_read(write);
  return or_damage(write.store(), last_entry_below(write.source(), tree_of(write.directory(), tree).root, end));
}

KeyRangeIter scan_prefix(const PageWrite& write, std::string_view tree, std::string_view prefix) {
  return scan_range(write, tree, Bound::included(prefix), prefix_end(prefix));
}

KeyRangeIter scan_prefix_at_snapshot(const PageSnapshot& snapshot, std::string_view tree, std::string_view prefix) {
  return scan_range_at_snapshot(snapshot, tree, Bound::included(prefix), prefix_end(prefix));
}

bool KeyRangeIter::next_view(std::string_view& key, std::string_view& value) {
  return or_damage(*store_, cursor_next(cursor_, key, value));
}

std::optional<std::pair<std::string, std::string>> KeyRangeIter::next() {
  std::string_view key, value;
  if (!next_view(key, value)) return std::nullopt;
  return std::pair<std::string, std::string>(key, value);
}

std::size_t KeyRangeIter::advance_by(std::size_t n) { return n - or_damage(*store_, cursor_skip(cursor_, n)); }

std::optional<std::pair<std::string, std::string>> KeyRangeIter::nth(std::size_t n) {
  if (advance_by(n) != 0) return std::nullopt;
  return next();
}

// ---- commit ----

namespace {

// The directory tree takes every name whose (root, count) changed; its root after.
std::uint64_t write_directory(PageWrite::Impl& w) {
  const PageStore& store = *w.store;
  PageState& pages = w.pages;
  std::uint64_t directory_root = w.meta.directory_root;
  const auto& before = w.base_directory->entries();
  const auto& after = w.working.entries();
  std::size_t i = 0, j = 0;
  while (i < before.size() || j < after.size()) {
    int c = i == before.size() ? 1 : j == after.size() ? -1 : compare_bytes(before[i].first, after[j].first);
    if (c < 0) {
      auto root = or_damage(store, btree_delete(pages, directory_root, before[i].first));
      if (root) directory_root = *root;
      ++i;
      continue;
    }
    if (c > 0 || before[i].second != after[j].second) {
      std::uint8_t value[16];
      store_u64(value, after[j].second.root);
      store_u64(value + 8, after[j].second.count);
      InsertResult r = or_damage(
          store, btree_insert(pages, directory_root, after[j].first,
                              std::string_view(reinterpret_cast<const char*>(value), sizeof value)));
      directory_root = r.root;
    }
    if (c == 0) ++i;
    ++j;
  }
  return directory_root;
}

}  // namespace

// Whether this commit is a checkpoint, made now or left pending (made after the write
// lock is let go). An erasure's freed pages can be zeroed only once the last
// checkpoint no longer reaches them. A checkpoint that is only due is left for after
// the write lock, unless pages must be written again first, which only the write
// lock's holder may do.
PageStoreAccess::CommitKind PageStoreAccess::commit_kind(const PageWrite::Impl& w, Durability durability,
                                                         bool rechain) {
  const PageStore& store = *w.store;
  const PageState& pages = w.pages;
  const bool due = checkpoint_due(store, pages.changed.size() + pages.written_ahead_count());
  const bool checkpoint =
      rechain || durability == Durability::Now || w.erasing || (due && store.rewrite_unflushed_.load());
  return CommitKind{checkpoint, !checkpoint && due};
}

// The free list: pending records, this commit's freed pages, and reusable pages left.
// After an erasure every one of them is to be zeroed. Its chain is written only when a
// meta page on disk will name this state (`chained`); otherwise it stays decoded in
// memory.
PageStoreAccess::CommittedFreeList PageStoreAccess::commit_free_list(PageWrite::Impl& w, std::uint64_t tx,
                                                                     bool chained) {
  PageState& pages = w.pages;
  CommittedFreeList out;
  FreeListChange& change = w.change;
  const LiveFreeList& live = *w.store->live_free_list_;
  std::vector<FreeListRecord> records;  // every record, when this commit needs them all
  const std::uint64_t total = pages.freed.size() + pages.reusable.size() + w.pending_pages;
  if (total > 0) {
    if (chained) {
      std::uint64_t bound = 16 * w.pending_records + 8 * total + 32;
      out.chain.resize(static_cast<std::size_t>((bound + kChainCapacity - 1) / kChainCapacity));
      for (auto& p : out.chain) p = pages.allocate_page();
    }
    change.mine = FreeListRecord{tx, std::move(pages.freed)};
    out.page_count = pages.reusable.size() + w.pending_pages + change.mine.pages.size();
    if (!out.chain.empty() || w.erasing) records = live.after(change, pages.reusable);
    if (w.erasing)
      for (const FreeListRecord& r : records)
        out.erased_free.insert(out.erased_free.end(), r.pages.begin(), r.pages.end());
    if (!out.chain.empty()) {
      std::vector<const FreeListRecord*> in_order;
      for (const FreeListRecord& r : records) in_order.push_back(&r);
      fill_free_list_chain(out.chain, encode_free_list(in_order),
                           [&](std::uint64_t p) { return pages.page(p).data(); });
      out.head = out.chain[0];
    }
  }
  change.taken.assign(live.everyone.cbegin(), pages.reusable.kept_taken_end());
  change.added = pages.reusable.added();
  out.list = std::make_shared<PageFreeList>();
  out.list->tx = tx;
  out.list->head = out.head;
  if (!out.chain.empty() || !w.free_list || w.free_list->depth + 1 >= PageFreeList::kMostChanges) {
    out.list->records = out.chain.empty() && !w.erasing ? live.after(change, pages.reusable) : std::move(records);
  } else {
    out.list->base = w.free_list;
    out.list->depth = w.free_list->depth + 1;  // its change is moved in once the commit holds
  }
  return out;
}

// A mapping covers the file's length when it was made, and the file only grows while
// it is open: one that covers the pages needs no look at the file.
std::expected<void, std::string> PageStoreAccess::map_write_pages(PageWrite::Impl& w) {
  PageStore& store = *w.store;
  std::uint64_t needed = w.pages.page_count * kPageSize;
  if (w.mapping->size() >= needed) return {};
  auto length = grow_file(store, w.pages.page_count);
  if (!length) return std::unexpected(length.error());
  auto mapping = PageMapping::map(store.file_.fd(), *length);
  if (!mapping) return std::unexpected(mapping.error());
  w.mapping = std::move(*mapping);
  return {};
}

// The changed pages go to the overlay, not to the file: a checkpoint writes them. Every
// node a commit writes is in write_node's layout (written by it, or edited in a way
// that keeps it). Pages read back and unchanged go to no overlay: they stay written
// ahead, in the file. Sets the slot of `meta`, the state they make; the sequence number
// of the first page added.
std::uint64_t PageStoreAccess::overlay_commit_pages(PageWrite::Impl& w, std::uint64_t tx, MetaPage& meta) {
  PageStore& store = *w.store;
  PageState& pages = w.pages;
  pages.drop_clean();
  std::vector<std::pair<std::uint64_t, std::unique_ptr<PageBytes>>> changed;
  changed.reserve(pages.changed.size());
  pages.changed.for_each([&](ChangedPages::Slot& slot) { changed.emplace_back(slot.page, std::move(slot.bytes)); });
  pages.changed.clear();
  std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<OverlayEntry> added;
  std::vector<std::unique_ptr<PageBytes>> buffers;
  added.reserve(changed.size());
  buffers.reserve(changed.size());
  const std::uint64_t first_seq = store.overlay_seq_ + 1;
  for (auto& [page, bytes] : changed) {
    added.push_back(OverlayEntry{page, tx, ++store.overlay_seq_});
    buffers.push_back(std::move(bytes));
  }
  if (!added.empty() && added.back().page >= store.laid_out_pages_.size())
    store.laid_out_pages_.resize(added.back().page + 1);
  for (std::size_t i = 0; i < added.size(); ++i)
    store.laid_out_pages_[added[i].page] = (*buffers[i])[0] == kLeafPage || (*buffers[i])[0] == kBranchPage;

  if (store.before_overlay_install_) store.before_overlay_install_();
  std::lock_guard lock(store.state_mutex_);
  meta.slot = 1 - store.durable_.slot;  // set again when it is made durable
  overlay_with(store, added, std::move(buffers));
  // What the pages this commit freed hold is in no state from this one on.
  std::uint64_t unpublished = 0;
  for (std::uint64_t p : w.change.mine.pages)
    if (p < store.overlay_records_.size() && store.overlay_records_[p].buffer) {
      OverlayPage& record = store.overlay_records_[p];
      record.freed_at = tx;
      if (record.tx > store.published_.meta.tx) ++unpublished;
    }
  store.pages_freed_.fetch_add(w.change.mine.pages.size(), std::memory_order_relaxed);
  store.pages_freed_unpublished_.fetch_add(unpublished, std::memory_order_relaxed);
  return first_seq;
}

// A checkpoint is made durable now; a commit that is none counts toward the policy. A
// failed checkpoint takes the commit's pages (those from `first_seq` on) back out of
// the overlay.
std::expected<void, std::string> PageStoreAccess::checkpoint_or_defer(PageStore& store, const MetaPage& meta,
                                                                    std::uint64_t first_seq, CommitKind kind) {
  if (kind.checkpoint) {
    std::lock_guard checkpointing(store.checkpoint_mutex_);
    if (auto r = make_durable(store, meta); !r) {
      // The pages of a state that never came to be: free pages in every state that can
      // be read, whatever the file holds of them.
      std::lock_guard lock(store.state_mutex_);
      drop_from_overlay(store, [&](const OverlayEntry& e) { return e.seq >= first_seq; });
      return std::unexpected(std::move(r.error()));
    }
  } else {
    if (store.deferred_commits_++ == 0) store.first_deferred_at_ = std::chrono::steady_clock::now();
  }
  if (kind.checkpoint || kind.leave_pending) restart_policy_count(store, meta.tx);
  if (kind.leave_pending) store.checkpoint_failed_.store(false);
  return {};
}

// The committed state becomes the state in force: published at once, or once its
// transaction is (publish_pages), or, for a rechain, in place of the same state without
// its chain wherever that is. A pending checkpoint is registered as an open snapshot.
void PageStoreAccess::install_state(PageWrite::Impl& w, const MetaPage& meta,
                                    std::shared_ptr<const PageFreeList> free_list, CommitKind kind,
                                    Visibility visibility, bool rechain) {
  PageStore& store = *w.store;
  const std::uint64_t tx = meta.tx;
  std::lock_guard lock(store.state_mutex_);
  store.meta_ = meta;
  if (kind.checkpoint) store.durable_ = meta;
  if (kind.leave_pending) {
    if (store.pending_checkpoint_) forget_pending(store);
    store.pending_checkpoint_ = meta;
    ++store.snapshots_[tx];
    store.checkpoint_waits_.store(true);
  }
  store.directory_ =
      Spares<Directory>::share(store.spare_directories_, std::move(w.working), [](const Directory&) { return true; });
  store.mapping_ = w.mapping;
  store.free_list_ = std::move(free_list);
  PageStore::State state{meta, store.directory_, store.mapping_, store.free_list_};
  if (rechain) {
    // The same state with its chain: snapshots that begin now take it, wherever it is.
    if (store.published_.meta.tx == tx) store.published_ = state;
    for (PageStore::State& waiting : store.unpublished_)
      if (waiting.meta.tx == tx) waiting = state;
  } else if (visibility == Visibility::Now || kind.checkpoint) {
    // A checkpoint flushed the log through this transaction before it wrote the meta page.
    store.published_ = std::move(state);
    store.unpublished_.clear();
  } else {
    store.unpublished_.push_back(std::move(state));
  }
}

std::expected<bool, std::string> PageStoreAccess::commit(PageWrite::Impl& w, std::uint64_t tx,
                                                        Durability durability, Visibility visibility, bool rechain) {
  PageStore& store = *w.store;
  if (rechain ? tx != w.meta.tx : tx <= w.meta.tx) {
    return std::unexpected("transaction " + std::to_string(tx) + " does not follow " + std::to_string(w.meta.tx) +
                           " the page file stands at");
  }
  const std::uint64_t directory_root = write_directory(w);
  const CommitKind kind = commit_kind(w, durability, rechain);
  CommittedFreeList free = commit_free_list(w, tx, kind.checkpoint || kind.leave_pending);
  if (auto mapped = map_write_pages(w); !mapped) return std::unexpected(std::move(mapped.error()));

  MetaPage meta{tx, w.pages.page_count, directory_root, free.head, free.page_count, 0};
  const std::uint64_t first_seq = overlay_commit_pages(w, tx, meta);
  if (auto made = checkpoint_or_defer(store, meta, first_seq, kind); !made)
    return std::unexpected(std::move(made.error()));

  // The write's spare buffers go back to the pool, and the live free list follows.
  auto spares = w.pages.take_spares();
  store.spare_pages_->give_back(spares);
  store.live_free_list_->apply(w.change, w.pages.reusable, tx, free.head, std::move(free.chain));
  if (free.list->base) free.list->change = std::move(w.change);
  install_state(w, meta, std::move(free.list), kind, visibility, rechain);

  // The pages written ahead are the new state's now (or free in it).
  w.pages.forget_written_ahead();
  w.went_to_file.clear();
  if (w.erasing) wait_to_zero(store, std::move(free.erased_free));
  if (kind.checkpoint) zero_waiting(store);
  return kind.leave_pending;
}

std::expected<std::uint64_t, std::string> PageStoreAccess::grow_file(PageStore& s, std::uint64_t pages) {
  if (s.length_at_least_ >= pages * kPageSize) return s.length_at_least_;
  auto length = s.file_.size();
  if (!length) return std::unexpected(length.error());
  if (*length >= pages * kPageSize) return s.length_at_least_ = *length;
  const std::uint64_t grown = whole_mib_length(pages);
  if (auto r = give_room(s.file_, grown); !r) return std::unexpected(r.error());
  return s.length_at_least_ = grown;
}

std::expected<void, std::string> PageStoreAccess::reserve_room(PageWrite::Impl& w) {
  // What the commit adds to the pages written so far: the free list's chain, the
  // directory tree's changed path, and the few pages of small updates a caller makes
  // after reserving (a transaction's log position).
  constexpr std::uint64_t kMargin = 64;
  const PageState& pages = w.pages;
  // The write is about done: the pages it read back after writing them ahead need not
  // stay mapped in this process while its caller logs it.
  if (!w.went_to_file.empty()) release_mapped(w);
  const std::uint64_t total = pages.freed.size() + pages.reusable.size() + w.pending_pages;
  const std::uint64_t chain =
      (16 * (w.pending_records + 2) + 8 * total + 32 + kChainCapacity - 1) / kChainCapacity;
  const std::uint64_t needed = pages.page_count + chain + kMargin;
  // The file is at least as long as the write's mapping: most commits need no look at it.
  if (w.mapping->size() >= needed * kPageSize) return {};
  auto grown = grow_file(*w.store, needed);
  if (!grown) return std::unexpected(grown.error());
  return {};
}

std::expected<void, std::string> reserve_page_room(PageWrite& write) {
  return PageStoreAccess::reserve_room(PageStoreAccess::impl(write));
}

void PageStoreAccess::publish(PageStore& s, std::uint64_t tx) {
  std::lock_guard lock(s.state_mutex_);
  auto past = s.unpublished_.begin();
  while (past != s.unpublished_.end() && past->meta.tx <= tx) ++past;
  if (past == s.unpublished_.begin()) return;
  s.published_ = std::move(*(past - 1));
  s.unpublished_.erase(s.unpublished_.begin(), past);
}

void publish_pages(PageStore& store, std::uint64_t tx) { PageStoreAccess::publish(store, tx); }

std::expected<void, std::string> commit_pages(PageWrite&& write, std::uint64_t tx, Durability durability,
                                              Visibility visibility) {
  std::shared_ptr<PageStore> store;
  bool left = false;
  {
    PageWrite consumed(std::move(write));  // released on every path out
    store = PageStoreAccess::impl(consumed).store;
    auto r = PageStoreAccess::commit(PageStoreAccess::impl(consumed), tx, durability, visibility);
    if (!r) return std::unexpected(std::move(r.error()));
    left = *r;
  }
  if (left) (void)finish_checkpoint(store);
  return {};
}

std::expected<HeldWriteLock, std::string> commit_pages_or_reset(PageWrite& write, std::uint64_t tx,
                                                                Durability durability, Visibility visibility) {
  auto result = PageStoreAccess::commit(PageStoreAccess::impl(write), tx, durability, visibility);
  if (result) {
    HeldWriteLock held = PageStoreAccess::hold(PageStoreAccess::take(write));
    held.leaves_checkpoint = *result;
    return held;
  }
  auto impl = PageStoreAccess::take(write);
  PageStoreAccess::drop_written_ahead(*impl);
  auto fresh = std::make_unique<PageWrite::Impl>();
  fresh->store = impl->store;
  impl.reset();
  PageStoreAccess::set_impl(write, std::move(fresh));
  write.catalogue.reset();
  write.catalogue_changed = false;
  PageStoreAccess::begin_write_state(PageStoreAccess::impl(write));
  return std::unexpected(std::move(result.error()));
}

// ---- closing and idling ----

// A write that spills pages to the file grows it a write bound beyond its pages at once,
// so that it is mapped again only now and then; the store in use keeps that room. Closed,
// the file is cut back to the whole MiB its pages take (when the last state is durable,
// so that no page a later opening reads lies beyond them). A cut that fails or is lost in
// a crash leaves a longer file, which reads the same.
void PageStoreAccess::trim_growth(PageStore& s) {
  MetaPage meta, durable;
  {
    std::lock_guard lock(s.state_mutex_);
    meta = s.meta_;
    durable = s.durable_;
  }
  if (meta.tx != durable.tx || meta.page_count != durable.page_count) return;
  auto length = s.file_.size();
  if (!length) return;
  const std::uint64_t whole = whole_mib_length(meta.page_count);
  if (*length > whole) (void)s.file_.truncate(whole);
  s.length_at_least_ = 0;
}

void PageStoreAccess::release_idle(PageStore& s) {
  acquire_write_lock(s);
  (void)s.spare_pages_->take_all();
  std::vector<std::shared_ptr<const PageMapping>> mappings;
  {
    std::lock_guard lock(s.state_mutex_);
    mappings.push_back(s.mapping_);
    if (s.published_.mapping != s.mapping_) mappings.push_back(s.published_.mapping);
    // With every page written and no snapshot open (a snapshot begins under this lock,
    // and the write lock keeps writes out), nothing reads the overlay's table.
    if (s.overlay_pages_.empty() && s.snapshots_.empty()) {
      s.overlay_table_.release();
      std::vector<OverlayPage>().swap(s.overlay_records_);
      std::vector<std::uint64_t>().swap(s.overlay_pages_);
    }
  }
  release_write_lock(s);
  for (const auto& mapping : mappings) mapping->release_resident();
}

void release_idle_memory(const std::shared_ptr<PageStore>& store) { PageStoreAccess::release_idle(*store); }

}  // namespace tarnivel
