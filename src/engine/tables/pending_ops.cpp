/*
 * Gathers the operations of a write transaction so that a row has at most one pending Put or
 * Delete. A row write looks up its earlier operation in an open-addressed hash table and then
 * appends, rewrites or drops an entry. The place table, the touched lists and the erased set must
 * change together with the entries, which push_back and drop_row_op see to. Put rows are held
 * encoded and decoded when read. The touched list is shared with views, so it is copied before a
 * row is taken out under one.
 */
#include "engine/tables/pending_ops.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/tables/row_codec.h"
#include "types/stop.h"

namespace tarnivel {

namespace {

// The row a Put or Delete writes; none for the other kinds.
std::optional<TableRowId> row_written(const Op& op) {
  if (const auto* put = op.get_if<Op::Put>()) return TableRowId{put->table, put->id};
  if (const auto* del = op.get_if<Op::Delete>()) return TableRowId{del->table, del->id};
  return std::nullopt;
}

}  // namespace

namespace {
// Position 0 is kept as 1, because 0 marks a free slot. The last position accepted, 2^32 - 2, is
// kept as 2^32 - 1; the next would wrap to 0 and read as free.
std::uint32_t place_of(std::size_t at) {
  if (at >= std::numeric_limits<std::uint32_t>::max()) throw Stop("a transaction holds fewer than 2^32 operations");
  return static_cast<std::uint32_t>(at + 1);
}
}  // namespace

// Probes linearly from the home slot, wrapping at the end. It needs a table with slots, so callers
// first test count_, grow, or rely on the row being there. The loop ends because insert keeps at
// least half the slots free.
std::size_t PendingRowPlaces::slot_of(const TableRowId& row) const {
  std::size_t i = home(row);
  while (slots_[i].place != 0 && !slots_[i].holds(row)) i = (i + 1) & mask_;
  return i;
}

std::optional<std::size_t> PendingRowPlaces::find(const TableRowId& row) const {
  if (count_ == 0) return std::nullopt;
  const Slot& s = slots_[slot_of(row)];
  if (s.place == 0) return std::nullopt;
  return s.place - 1;
}

bool PendingRowPlaces::insert(const TableRowId& row, std::size_t at) {
  // Must come before slot_of, since growing moves every slot and an empty table has none to probe.
  // With 64 slots, the 33rd row doubles the table to 128.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  Slot& s = slots_[slot_of(row)];
  if (s.place != 0) return false;
  s = Slot{row.id, row.table, place_of(at)};
  ++count_;
  return true;
}

void PendingRowPlaces::set(const TableRowId& row, std::size_t at) {
  Slot& s = slots_[slot_of(row)];
  if (s.place == 0) throw Stop("a pending row has its place");
  s.place = place_of(at);
}

void PendingRowPlaces::erase(const TableRowId& row) {
  if (count_ == 0) return;
  std::size_t i = slot_of(row);
  if (slots_[i].place == 0) return;
  // Later slots of the same run move back, so that no look-up stops short of them.
  for (std::size_t j = (i + 1) & mask_; slots_[j].place != 0; j = (j + 1) & mask_) {
    std::size_t h = home(TableRowId{slots_[j].table, slots_[j].id});
    // The slot at j may fill the gap at i only if its home is not after the gap. With mask 63, i =
    // 62 and j = 0, a row whose home is 62 is 2 steps from it and moves (2 >= 2); one whose home
    // is 63 is 1 step away and stays, as its look-up never crosses the gap.
    if (((j - h) & mask_) >= ((j - i) & mask_)) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{};
  --count_;
}

void PendingRowPlaces::clear() {
  if (count_ == 0) return;
  std::fill(slots_.begin(), slots_.end(), Slot{});
  count_ = 0;
}

// Sizes stay powers of two (64, 128, 256), which the mask depends on. A home slot changes with the
// mask, so every row is placed anew; the rows are distinct, so the first free slot will do.
void PendingRowPlaces::grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 64 : slots_.size() * 2));
  mask_ = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.place == 0) continue;
    std::size_t i = home(TableRowId{s.table, s.id});
    while (slots_[i].place != 0) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

// The count goes first as four little-endian bytes, so 258 values begin 02 01 00 00.
std::string PendingOps::encode(const std::vector<Value>& values) {
  scratch_.clear();
  const auto count = static_cast<std::uint32_t>(values.size());
  for (int i = 0; i < 4; ++i) scratch_.push_back(static_cast<char>((count >> (8 * i)) & 0xff));
  for (const Value& value : values) encode_value(scratch_, value);
  return std::string(scratch_);  // at its length: the scratch keeps the slack
}

std::vector<Value> PendingOps::put_row(std::size_t i) const {
  ByteCursor cursor{entry(i).row};
  std::optional<std::vector<Value>> values = decode_value_list(cursor);
  // Bytes left over after the list count as a failed decode too.
  if (!values || cursor.remaining() != 0) throw Stop("a pending row decodes as it was encoded");
  return std::move(*values);
}

// rows_ is declared before count_ and so is set first; the size is read from the shared list, not
// from the moved-from argument.
TouchedRows::TouchedRows(std::vector<TableRowId> rows)
    : rows_(std::make_shared<const std::vector<TableRowId>>(std::move(rows))), count_(rows_->size()) {}

TouchedRows::operator std::vector<TableRowId>() const {
  if (!rows_) return {};
  // The shared list may have grown since the view was taken, so only the first count_ rows belong
  // to it.
  return {rows_->begin(), rows_->begin() + static_cast<std::ptrdiff_t>(count_)};
}

bool operator==(const TouchedRows& a, const std::vector<TableRowId>& b) {
  return a.size() == b.size() && std::equal(b.begin(), b.end(), a.begin());
}

PendingOps::PendingOps(const PendingOps& other)
    : entries_(other.entries_ ? std::make_unique<std::deque<Entry>>(*other.entries_) : nullptr),
      row_ops_(other.row_ops_),
      touched_(std::make_shared<std::vector<TableRowId>>(*other.touched_)),
      touched_by_table_(other.touched_by_table_),
      erased_(other.erased_) {}

PendingOps& PendingOps::operator=(const PendingOps& other) {
  // The copy is complete before anything is moved in, so a failed allocation leaves this object as
  // it was.
  if (this != &other) *this = PendingOps(other);
  return *this;
}

Op PendingOps::operator[](std::size_t i) const {
  Op op = entry(i).op;
  if (auto* put = op.get_if<Op::Put>()) put->row = put_row(i);
  return op;
}

std::vector<Op> PendingOps::ops() const {
  std::vector<Op> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

void PendingOps::serialize(std::size_t i, JsonWriter& writer) const {
  if (entry(i).op.is<Op::Put>()) {
    serialize_op((*this)[i], writer);
  } else {
    serialize_op(entry(i).op, writer);
  }
}

void PendingOps::push_back(Op op) {
  std::string row;
  if (auto* put = op.get_if<Op::Put>()) {
    row = encode(put->row);
    put->row = {};
  }
  if (std::optional<TableRowId> written = row_written(op)) {
    // size() is the index the entry will get once appended below. A second write of a row stops
    // here, before the touched lists or the entries change.
    if (!row_ops_.insert(*written, size())) throw Stop("a row has one pending write");
    touched_->push_back(*written);
    touched_by_table_[written->table].push_back(written->id);
  } else if (const auto* erase = op.get_if<Op::Erase>()) {
    erased_.insert(TableRowId{erase->table, erase->id});
  }
  if (!entries_) entries_ = std::make_unique<std::deque<Entry>>();
  entries_->push_back(Entry{std::move(op), std::move(row)});
}

void PendingOps::record_write(std::uint32_t table, std::uint64_t id, std::optional<std::uint64_t> stored,
                              const std::vector<Value>* values) {
  if (!values) {
    record(table, id, stored, std::nullopt);
    return;
  }
  record(table, id, stored, encode(*values));
}

void PendingOps::record_put(std::uint32_t table, std::uint64_t id, std::optional<std::uint64_t> stored,
                            std::string_view cells) {
  record(table, id, stored, std::string(cells));
}

// No cells means a removal. Only a first write uses `stored`; later ones keep the prev already
// recorded. For a row stored by tx 7, a write, a removal and another write give in turn Put with
// prev 7, Delete of 7 and Put with prev 7, all in one place. Removing a row that is neither
// pending nor stored records nothing, and a repeated removal changes nothing.
void PendingOps::record(std::uint32_t table, std::uint64_t id, std::optional<std::uint64_t> stored,
                        std::optional<std::string> cells) {
  const std::optional<std::size_t> found = row_ops_.find(TableRowId{table, id});
  if (!found) {
    if (cells) {
      push_back(Op::Put{table, id, stored, {}});
      // push_back has encoded the empty row it was given; the real cells replace that.
      entries_->back().row = std::move(*cells);
    } else if (stored) {
      push_back(Op::Delete{table, id, *stored});
    }
    return;
  }
  const std::size_t at = *found;
  Entry& earlier = entry(at);
  if (const auto* put = earlier.op.get_if<Op::Put>()) {
    if (cells) {
      earlier.row = std::move(*cells);
    } else if (!put->prev) {
      drop_row_op(at);
    } else {
      // put points into the operation being replaced, but the new Delete is built, prev included,
      // before the assignment.
      earlier.op = Op::Delete{table, id, *put->prev};
      earlier.row = {};
    }
    return;
  }
  const auto* del = earlier.op.get_if<Op::Delete>();
  if (cells) {
    earlier.op = Op::Put{table, id, del->prev, {}};
    earlier.row = std::move(*cells);
  }
}

const Op* PendingOps::row_op(std::uint32_t table, std::uint64_t id) const {
  const std::optional<std::size_t> found = row_ops_.find(TableRowId{table, id});
  return found ? &entry(*found).op : nullptr;
}

// Erasing an entry shifts the later ones down, so their places are written again: dropping 2 of
// five entries turns 3 and 4 into 2 and 3. The cost grows with the operations that follow. The row
// is copied first, as its entry is gone by the time the touched lists need it.
void PendingOps::drop_row_op(std::size_t at) {
  const TableRowId row = *row_written(entry(at).op);
  row_ops_.erase(row);
  entries_->erase(entries_->begin() + static_cast<std::ptrdiff_t>(at));
  for (std::size_t i = at; i < size(); ++i)
    if (std::optional<TableRowId> later = row_written(entry(i).op)) row_ops_.set(*later, i);
  // A view taken before keeps the row: it gets the list as it was.
  if (touched_.use_count() > 1) touched_ = std::make_shared<std::vector<TableRowId>>(*touched_);
  touched_->erase(std::find(touched_->begin(), touched_->end(), row));
  std::vector<std::uint64_t>& ids = touched_by_table_[row.table];
  ids.erase(std::find(ids.begin(), ids.end(), row.id));
}

bool PendingOps::erases(std::uint32_t table, std::uint64_t id) const {
  return erased_.contains(TableRowId{table, id});
}

std::span<const std::uint64_t> PendingOps::touched_in(std::uint32_t table) const {
  auto found = touched_by_table_.find(table);
  if (found == touched_by_table_.end()) return {};
  return found->second;
}

namespace {
// What a kept set of operations may hold: a few dozen rows' operations (a few KiB), the
// buffers of the transactions a server commits one after another; a larger one's go.
constexpr std::size_t kSmallOps = 64;
constexpr std::size_t kSmallPlaces = 256;
}  // namespace

// The capacity counts as well as the size, because the place table never shrinks: a set that grew
// large and then dropped its operations is still large.
bool PendingOps::small() const { return size() <= kSmallOps && row_ops_.capacity() <= kSmallPlaces; }

void PendingOps::clear() {
  if (entries_) entries_->clear();
  row_ops_.clear();
  // A view taken before keeps its list; the next rows go to a list of their own.
  if (touched_.use_count() == 1) {
    touched_->clear();
  } else {
    // A moved-from object also comes here, its null pointer having a use count of 0, and gets a
    // list again.
    touched_ = std::make_shared<std::vector<TableRowId>>();
  }
  // The tables keep their map entries and buffers, so touched_in gives an empty span for them.
  for (auto& [table, ids] : touched_by_table_) ids.clear();
  erased_.clear();
}

PendingOps PendingOpsSpares::take() {
  std::unique_ptr<PendingOps> kept = kept_->take();
  if (!kept) return PendingOps();
  // The earlier transaction's operations must be gone before the set is handed out; the move then
  // carries the kept buffers along.
  kept->clear();
  return std::move(*kept);
}

std::shared_ptr<const PendingOps> PendingOpsSpares::share(const std::shared_ptr<PendingOpsSpares>& spares,
                                                          PendingOps&& ops) {
  return Spares<PendingOps>::share(spares->kept_, std::move(ops), [](const PendingOps& done) { return done.small(); });
}

}  // namespace tarnivel
