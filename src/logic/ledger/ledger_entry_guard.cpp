#include "logic/ledger/ledger_entry_guard.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/ledger/number_series.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

bool is_booked_state(const Table& table, const std::vector<Value>& values) {
  return is_choice(table, values, "state", "final") || is_choice(table, values, "state", "reversed");
}

struct Books {
  FoundTable entries;
  FoundTable lines;
};

// The entry's date as it counts for the lock date: its current version, else its
// committed one.
std::optional<std::int32_t> entry_date(const WriteTransaction& transaction, const RowReader& committed,
                                       const Books& books, std::uint64_t entry) {
  std::optional<Row> row = transaction.get_row(books.entries.number, entry);
  if (!row) row = committed.get_row(books.entries.number, entry);
  if (!row) return std::nullopt;
  if (const auto* date = cell(books.entries.table, *row, "date").get_if<Value::Date>()) return date->day;
  return std::nullopt;
}

// The date of the entry last asked for, so that the lines of one entry read it once;
// valid while nothing is written.
struct LastEntryDate {
  std::optional<std::uint64_t> entry;
  std::optional<std::int32_t> date;
};

// The date that counts for one version of a touched entry or line.
std::optional<std::int32_t> version_date(const WriteTransaction& transaction, const RowReader& committed,
                                         const Books& books, std::uint32_t table, const Row& version,
                                         LastEntryDate& last) {
  if (table == books.entries.number) {
    if (const auto* date = cell(books.entries.table, version, "date").get_if<Value::Date>()) return date->day;
    return std::nullopt;
  }
  const auto* entry = cell(books.lines.table, version, "entry").get_if<Value::Reference>();
  if (entry == nullptr) return std::nullopt;
  if (last.entry != entry->id) last = {entry->id, entry_date(transaction, committed, books, entry->id)};
  return last.date;
}

void number_positions(WriteTransaction& transaction, const Books& books, const TouchedRows& touched) {
  if (!has_column(books.lines.table, "position")) return;
  for (const TableRowId& pair : touched) {
    if (pair.table != books.lines.number) continue;
    const std::uint64_t changes = transaction.row_changes(books.lines.number);
    std::optional<Row> line = transaction.get_row(pair.table, pair.id);
    if (!line || !cell(books.lines.table, *line, "position").is_null()) continue;
    const auto* entry = cell(books.lines.table, *line, "entry").get_if<Value::Reference>();
    if (entry == nullptr) continue;
    const Value key[] = {*entry};
    std::int64_t highest = 0;
    for (std::uint64_t id : ids_by_index(transaction, books.lines, "entry", key)) {
      std::optional<Row> sibling = transaction.get_row(books.lines.number, id);
      if (!sibling) continue;
      if (const auto* position = cell(books.lines.table, *sibling, "position").get_if<Value::Integer>())
        highest = std::max(highest, position->value);
    }
    set_row_column(transaction, books.lines, *line, changes, "position", Value::Integer{highest + 1});
  }
}

// Whether each entry was booked as committed, read once a pass: many lines name one entry,
// and the committed state does not move.
class CommittedBooking {
 public:
  CommittedBooking(const RowReader& committed, const FoundTable& entries) : committed_(committed), entries_(entries) {}
  bool booked(std::uint64_t id) {
    auto [at, fresh] = booked_.try_emplace(id, false);
    if (fresh) at->second = entry_was_booked(committed_, entries_, id);
    return at->second;
  }
  // The committed version of an entry read anyway.
  void note(std::uint64_t id, const std::optional<Row>& before) {
    booked_.try_emplace(id, before && is_booked_state(entries_.table, before->values));
  }

 private:
  const RowReader& committed_;
  const FoundTable& entries_;
  std::unordered_map<std::uint64_t, bool> booked_;
};

// The refusal of a touched entry or line, given as it is now and as committed, that
// changes what a booked entry holds; none when it changes no such entry.
std::optional<EngineError> booked_change(const WriteTransaction& transaction, const RowReader& committed,
                                         const Books& books, const TableRowId& pair, const std::optional<Row>& now,
                                         const std::optional<Row>& before, CommittedBooking& booking) {
  if (!before && !now) return std::nullopt;
  if (before && now && before->values == now->values) return std::nullopt;
  if (pair.table == books.entries.number) {
    // A new entry is neither a reversal nor was it booked.
    if (!before) return std::nullopt;
    if (is_plain_reversal(transaction, committed, books.entries, pair.id)) return std::nullopt;
    if (is_booked_state(books.entries.table, before->values)) return EngineError::Frozen{pair.table, pair.id, "final"};
    return std::nullopt;
  }
  for (const std::optional<Row>* version : {&before, &now}) {
    if (!*version) continue;
    const auto* entry = cell(books.lines.table, **version, "entry").get_if<Value::Reference>();
    if (entry && booking.booked(entry->id)) return EngineError::Frozen{pair.table, pair.id, "final"};
  }
  return std::nullopt;
}

// Numbers the concerned entries that have none yet; `booked` gets, for each concerned
// entry in order, whether it is in a booked state (numbering changes no entry's state).
// `read`: touched entries as read in this pass before any entry was written; numbering
// one entry writes that entry and its number series only, so the others stay as read.
std::expected<void, EngineError> number_entries(WriteTransaction& transaction, const Books& books,
                                                const std::set<std::uint64_t>& concerned,
                                                std::unordered_map<std::uint64_t, std::optional<Row>>& read,
                                                std::vector<bool>& booked) {
  booked.reserve(concerned.size());
  for (std::uint64_t id : concerned) {
    std::optional<Row> entry;
    if (auto kept = read.find(id); kept != read.end()) {
      entry = std::move(kept->second);
    } else {
      entry = transaction.get_row(books.entries.number, id);
    }
    booked.push_back(entry && is_booked_state(books.entries.table, entry->values));
    if (!entry || !cell(books.entries.table, *entry, "number").is_null()) continue;
    const auto* journal = cell(books.entries.table, *entry, "journal").get_if<Value::Reference>();
    const auto* date = cell(books.entries.table, *entry, "date").get_if<Value::Date>();
    if (journal == nullptr || date == nullptr) continue;
    auto series = number_series_for(transaction, "entry", journal->id, date->day);
    if (!series) return std::unexpected(invalid_cell(books.entries, id, "number", std::move(series.error())));
    if (!*series) continue;
    if (auto number = take_series_number(transaction, **series, books.entries, "number")) {
      // The entry as read stands whatever other entries were numbered since.
      if (has_column(books.entries.table, "number")) {
        std::vector<Value> values = entry->values;
        set_cell(books.entries.table, values, "number", std::move(*number));
        write_row_if_changed(transaction, books.entries, *entry, std::move(values));
      }
    }
  }
  return {};
}

// The refusal of a written line whose amount or VAT amount is beyond kMostLedgerAmount;
// none for a line within it.
std::optional<EngineError> line_beyond_bounds(const Books& books, const Row& line) {
  for (std::string_view column : {"amount", "vat_amount"}) {
    if (unsigned_magnitude(cell_decimal(cell(books.lines.table, line, column))) > u128(kMostLedgerAmount))
      return invalid_cell(books.lines, line.id, column, "too large");
  }
  return std::nullopt;
}

// `booked`: whether each concerned entry is in a booked state (number_entries).
std::expected<void, EngineError> check_balances(const WriteTransaction& transaction, const RowReader& committed,
                                                const Books& books, const std::set<std::uint64_t>& concerned,
                                                const std::vector<bool>& booked) {
  std::size_t k = 0;
  for (std::uint64_t id : concerned) {
    if (!booked[k++]) continue;
    const Value key[] = {Value::Reference{id}};
    i128 sum = 0;
    std::size_t count = 0;
    bool some_amount = false;
    // An entry's lines mostly lie together: read in one go.
    const std::vector<std::uint64_t> line_ids = ids_by_index(transaction, books.lines, "entry", key);
    for (const Row& line : transaction.get_rows(books.lines.number, line_ids)) {
      // Lines are bounded (bound_line_amounts), so only a vast entry could leave the range.
      const i128 amount = cell_decimal(cell(books.lines.table, line, "amount"));
      std::optional<i128> added = checked_add(sum, amount);
      if (!added) return std::unexpected(invalid_cell(books.lines, line.id, "amount", "too large"));
      sum = *added;
      some_amount = some_amount || amount != 0;
      ++count;
    }
    if (count > 0 && sum != 0) return std::unexpected(EngineError::Unbalanced{books.entries.number, id, sum});
    if (some_amount) continue;
    // Nothing booked: refused when a provisional entry is made final so, while an entry
    // made directly as final may stand without lines.
    std::optional<Row> before = committed.get_row(books.entries.number, id);
    if (before && is_choice(books.entries.table, before->values, "state", "provisional"))
      return std::unexpected(EngineError::Unbalanced{books.entries.number, id, 0});
  }
  return {};
}

std::expected<void, EngineError> keep_hard_lock(const WriteTransaction& transaction, const RowReader& committed,
                                                const TouchedRows& touched) {
  std::optional<SettingsRow> settings = settings_row_of(transaction);
  if (!settings) return {};
  const TableRowId row{settings->table.number, 1};
  if (std::find(touched.begin(), touched.end(), row) == touched.end()) return {};
  std::optional<Row> before = committed.get_row(row.table, 1);
  if (!before) return {};
  const auto* held = cell(settings->table.table, *before, "hard_lock_date").get_if<Value::Date>();
  if (held == nullptr) return {};
  const auto* now = cell(settings->table.table, settings->row, "hard_lock_date").get_if<Value::Date>();
  if (now == nullptr || now->day < held->day)
    return std::unexpected(EngineError::Locked{row.table, 1, held->day});
  return {};
}

std::expected<void, EngineError> keep_lock_date(const WriteTransaction& transaction, const RowReader& committed,
                                                const Books& books, const TouchedRows& touched) {
  std::optional<std::int32_t> lock = effective_lock_date(transaction);
  if (!lock) return {};
  LastEntryDate last;
  for (const TableRowId& pair : touched) {
    if (pair.table != books.entries.number && pair.table != books.lines.number) continue;
    if (pair.table == books.entries.number && is_plain_reversal(transaction, committed, books.entries, pair.id))
      continue;
    const std::optional<Row> versions[] = {committed.get_row(pair.table, pair.id),
                                           transaction.get_row(pair.table, pair.id)};
    for (const std::optional<Row>& version : versions) {
      if (!version) continue;
      std::optional<std::int32_t> date = version_date(transaction, committed, books, pair.table, *version, last);
      if (date && *date < *lock) return std::unexpected(EngineError::Locked{pair.table, pair.id, *lock});
    }
  }
  return {};
}

}  // namespace

bool entry_was_booked(const RowReader& committed, const FoundTable& entry, std::uint64_t id) {
  std::optional<Row> before = committed.get_row(entry.number, id);
  return before && is_booked_state(entry.table, before->values);
}

bool entry_was_booked(const WriteTransaction& transaction, const FoundTable& entry, std::uint64_t id) {
  return entry_was_booked(transaction.committed_view(), entry, id);
}

std::optional<std::int32_t> effective_lock_date(const WriteTransaction& transaction) {
  const std::vector<Value> dates = settings_cells(transaction, {"hard_lock_date", "lock_date"});
  std::optional<std::int32_t> lock;
  if (const auto* hard = dates[0].get_if<Value::Date>()) lock = hard->day;
  if (!transaction.context().has_role("accountant")) {
    if (const auto* soft = dates[1].get_if<Value::Date>()) lock = std::max(lock.value_or(soft->day), soft->day);
  }
  return lock;
}

std::expected<void, EngineError> ledger_guard_on_commit(WriteTransaction& transaction) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  std::optional<FoundTable> entries = table_having_columns(tables, "entry", {"journal", "number", "date", "state"});
  std::optional<FoundTable> lines = table_having_columns(tables, "ledger_line", {"entry", "amount"});
  if (!entries || !lines) return {};
  const Books books{std::move(*entries), std::move(*lines)};
  const TouchedRows touched = transaction.touched_rows();
  std::optional<FoundTable> settings = find_table(tables, "settings");
  const bool concerns_us = std::any_of(touched.begin(), touched.end(), [&](const TableRowId& pair) {
    return pair.table == books.entries.number || pair.table == books.lines.number ||
           (settings && pair.table == settings->number);
  });
  if (!concerns_us) return {};

  number_positions(transaction, books, touched);

  const ReadTransaction committed = transaction.committed_view();
  CommittedBooking booking(committed, books.entries);
  std::unordered_map<std::uint64_t, std::optional<Row>> entries_read;
  std::set<std::uint64_t> concerned;
  bool settings_touched = false;
  // The first touched line beyond the bounds, in the order of the touched rows: refused
  // after the checks before it. Nothing below writes a line before that refusal.
  std::optional<EngineError> line_too_large;
  // The first touched entry or line, in the order of the touched rows, that changes a
  // booked entry: refused before anything below. A refusal comes with a concerned entry.
  std::optional<EngineError> booked_refusal;
  for (const TableRowId& pair : touched) {
    if (pair.table == books.entries.number) concerned.insert(pair.id);
    if (settings && pair.table == settings->number) settings_touched = true;
    if (pair.table != books.lines.number && pair.table != books.entries.number) continue;
    const std::optional<Row> versions[] = {transaction.get_row(pair.table, pair.id),
                                           committed.get_row(pair.table, pair.id)};
    if (pair.table == books.entries.number) {
      booking.note(pair.id, versions[1]);
      entries_read.try_emplace(pair.id, versions[0]);
    }
    if (!booked_refusal)
      booked_refusal = booked_change(transaction, committed, books, pair, versions[0], versions[1], booking);
    if (pair.table != books.lines.number) continue;
    if (versions[0] && !line_too_large) line_too_large = line_beyond_bounds(books, *versions[0]);
    for (const std::optional<Row>& version : versions) {
      if (!version) continue;
      if (const auto* entry = cell(books.lines.table, *version, "entry").get_if<Value::Reference>())
        concerned.insert(entry->id);
    }
  }
  if (concerned.empty() && !settings_touched) return {};

  if (booked_refusal) return std::unexpected(std::move(*booked_refusal));
  std::vector<bool> booked;
  if (auto done = number_entries(transaction, books, concerned, entries_read, booked); !done) return done;
  if (line_too_large) return std::unexpected(std::move(*line_too_large));
  if (auto done = check_balances(transaction, committed, books, concerned, booked); !done) return done;
  if (auto done = keep_hard_lock(transaction, committed, touched); !done) return done;
  return keep_lock_date(transaction, committed, books, touched);
}

}  // namespace tarnivel
