/*
 * Reads the booked ledger in two ways. The first scans whole tables: it collects the ids of the
 * booked entries, then keeps the lines that refer to one of them. The second serves reports that
 * take sums from indexes: readable_index decides whether an index may stand in for the rows,
 * booked_indexes picks the two needed to find unbooked entries, and unbooked_lines returns their
 * lines so that a caller can subtract them. Both work through the caller's row source or
 * transaction, so what the reader may not see shapes the answer.
 */
#include "logic/reports/booked_sums.h"

#include <algorithm>

#include "engine/db/transactions.h"
#include "engine/pages/page_store.h"
#include "engine/tables/row_masking.h"
#include "engine/tables/table_trees.h"
#include "logic/core/accessors.h"
#include "logic/core/module.h"
#include "logic/core/report_words.h"
#include "logic/documents/documents_guard.h"
#include "types/index_key.h"

namespace tarnivel {

std::set<std::uint64_t> booked_entry_ids(const RowSource& source) {
  std::set<std::uint64_t> booked;
  auto entries = find_table(source.catalogue().tables, "entry");
  // Without the table no entry counts as booked, which makes read_booked_lines answer with no
  // lines instead of an error.
  if (!entries) return booked;
  for (const Row& row : source.rows_of_table(entries->number))
    if (is_final_or_reversed(entries->table, row.values)) booked.insert(row.id);
  return booked;
}

namespace {

// Cells that are absent or of another kind leave the defaults: no parent, the debit sign, and both
// flags false.
StatementAccount read_statement_account(const Table& table, const std::vector<Value>& values) {
  StatementAccount account;
  if (const auto* parent = cell(table, values, "parent").get_if<Value::Reference>()) account.parent = parent->id;
  if (is_choice(table, values, "side", "credit")) account.sign = -1;
  account.code = cell_text(cell(table, values, "code"));
  account.name = cell_text(cell(table, values, "name"));
  // Compared with a whole value, so a Null cell counts as false just as a stored false does.
  account.group = cell(table, values, "group") == Value(Value::Boolean{true});
  account.result = is_choice(table, values, "type", "result");
  return account;
}

}  // namespace

std::expected<StatementAccounts, ApiError> read_ledger_accounts(const RowSource& source) {
  auto accounts = find_table(source.catalogue().tables, "ledger_account");
  if (!accounts) return std::unexpected(make_error(404, "missing"));
  StatementAccounts out;
  for (const Row& row : source.rows_of_table(accounts->number))
    out.emplace(row.id, read_statement_account(accounts->table, row.values));
  return out;
}

std::expected<std::vector<BookedLine>, ApiError> read_booked_lines(const RowSource& source) {
  // Checked before the entries are read, so a missing table or column is refused even when nothing
  // is booked.
  auto lines = table_having_columns(source.catalogue().tables, "ledger_line", {"entry", "account", "amount", "period"});
  if (!lines) return std::unexpected(make_error(404, "missing"));
  const std::set<std::uint64_t> booked = booked_entry_ids(source);
  std::vector<BookedLine> out;
  // Spares the scan of the line table, since no line could pass the test below.
  if (booked.empty()) return out;
  const Table& table = lines->table;
  for (const Row& row : source.rows_of_table(lines->number)) {
    const auto* entry = cell(table, row, "entry").get_if<Value::Reference>();
    if (!entry || !booked.contains(entry->id)) continue;
    const auto* account = cell(table, row, "account").get_if<Value::Reference>();
    const auto* period = cell(table, row, "period").get_if<Value::Period>();
    // A line without a readable account or period cannot be placed in a statement and is dropped,
    // while an unreadable amount keeps its line.
    if (!account || !period) continue;
    out.push_back({account->id, *period, cell_decimal(cell(table, row, "amount"))});
  }
  return out;
}

// The order of the four reads decides which error is reported when several apply. A from later
// than to is not refused here; covers then accepts no line.
std::expected<PeriodStatement, ApiError> read_period_statement(const ReportCall& call) {
  auto accounts = read_ledger_accounts(call.transaction);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  auto from = optional_period_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_period_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  auto lines = read_booked_lines(call.transaction);
  if (!lines) return std::unexpected(std::move(lines.error()));
  return PeriodStatement{std::move(*accounts), *from, *to, std::move(*lines)};
}

namespace {

// The column stands for what the reader reads of it: visible, of the kind, seen whole.
bool ledger_column_readable(const ReadTransaction& reader, const Table& table, const IndexColumn& wanted) {
  auto position = visible_column_position(table, wanted.name);
  if (!position) return false;
  const Column& column = table.columns[*position];
  // An index holds the stored values whoever reads it, while row reads turn restricted cells into
  // Null. For a reader who does not see the column the two would disagree.
  return column.ty.kind == wanted.kind && roles_see_column(column, reader.roles());
}

// A million addends below 10^32 stay under 10^38 in total, and a signed 128-bit number reaches
// about 1.7 x 10^38. Ten times as many could pass that limit.
constexpr std::uint64_t kExactSumAddends = 1'000'000;

// The id that ends an Ordered index's key.
std::optional<std::uint64_t> id_ending_index_key(std::string_view key) {
  if (key.size() < 8) return std::nullopt;
  std::uint64_t id = 0;
  // The last eight bytes are read with the highest first, so an ending of 01 02 after six zero
  // bytes gives 258. The cast keeps a byte of 0x80 or more from being sign-extended and setting
  // the higher bits.
  for (char c : key.substr(key.size() - 8)) id = (id << 8) | static_cast<std::uint8_t>(c);
  return id;
}

}  // namespace

// The first index with the name settles the matter: if it fails a test, no other is tried. The
// number returned is its position in the table's list of indexes.
std::optional<std::uint16_t> readable_index(const ReadTransaction& reader, const Table& table, std::string_view name,
                                            std::span<const IndexColumn> on, std::optional<IndexColumn> sum) {
  for (std::size_t i = 0; i < table.indexes.size(); ++i) {
    const Index& index = table.indexes[i];
    if (index.name != name) continue;
    const auto* summed = std::get_if<IndexKind::Sum>(&index.kind.v);
    if (sum ? (!summed || summed->column != sum->name || !ledger_column_readable(reader, table, *sum))
            : !std::holds_alternative<IndexKind::Ordered>(index.kind.v))
      return std::nullopt;
    // The index may have further columns after the wanted ones. One on entry and account serves a
    // request for entry alone, because its keys are still grouped by entry.
    if (index.columns.size() < on.size()) return std::nullopt;
    for (std::size_t c = 0; c < on.size(); ++c)
      if (index.columns[c] != on[c].name || !ledger_column_readable(reader, table, on[c])) return std::nullopt;
    return static_cast<std::uint16_t>(i);
  }
  return std::nullopt;
}

bool is_exact_sum(const SumEntry& entry) { return entry.count <= kExactSumAddends; }

std::optional<BookedIndexes> booked_indexes(const ReadTransaction& reader) {
  const std::vector<Table>& tables = reader.catalogue().tables;
  auto entries = find_table(tables, "entry");
  auto lines = find_table(tables, "ledger_line");
  if (!entries || !lines) return std::nullopt;
  const IndexColumn state_on[] = {{"state", ColumnType::Kind::Enum}, {"period", ColumnType::Kind::Period}};
  const IndexColumn entry_on[] = {{"entry", ColumnType::Kind::Reference}};
  auto state = readable_index(reader, entries->table, "state", state_on);
  auto by_entry = readable_index(reader, lines->table, "entry", entry_on);
  // One index without the other is of no use: the first finds the entries, the second their lines.
  if (!state || !by_entry) return std::nullopt;
  return BookedIndexes{std::move(*entries), std::move(*lines), *state, *by_entry};
}

// Expects indexes from booked_indexes for the same reader, which has established that the column
// state is visible; the lookup below is dereferenced without a test. Lines come out grouped by
// entry in the order of the state index, not by ascending line id.
std::vector<Row> unbooked_lines(const ReadTransaction& reader, const BookedIndexes& indexes,
                                const std::optional<Value::Period>& period) {
  // The keys of the index "state" outside the runs of the booked choices.
  const Column& state = indexes.entries.table.columns[*visible_column_position(indexes.entries.table, "state")];
  std::vector<std::string> booked_runs;
  for (std::size_t i = 0; i < state.values.size(); ++i)
    if (state.values[i] == "final" || state.values[i] == "reversed") {
      const Value choice = Value::Enum{static_cast<std::uint16_t>(i)};
      booked_runs.push_back(encode_index_key(std::span<const Value>(&choice, 1)));
    }
  std::vector<std::pair<Bound, Bound>> ranges;
  Bound start = Bound::unbounded();
  // Walks the gaps between the booked runs, which requires the runs in ascending key order; they
  // are built by ascending choice position. With choices provisional, final and reversed, the
  // first gap holds provisional. Where one run ends exactly at the start of the next, the gap is
  // empty and no range is added.
  for (const std::string& run : booked_runs) {
    if (start.kind == Bound::Kind::Unbounded || start.key < run) ranges.emplace_back(start, Bound::excluded(run));
    Bound after = prefix_end(run);
    start = after.kind == Bound::Kind::Unbounded ? Bound::unbounded() : Bound::included(after.key);
  }
  // Everything after the last booked run, or the whole index when the column has neither booked
  // choice.
  ranges.emplace_back(start, Bound::unbounded());

  std::vector<std::uint64_t> entry_ids;
  for (auto& [from, to] : ranges) {
    KeyRangeIter keys =
        scan_range_at_snapshot(reader.snapshot(), index_tree_name(indexes.entries.number, indexes.state), from, std::move(to));
    std::string_view key, value;
    while (keys.next_view(key, value)) {
      // Decoding consumes this copy of the view from the front, while key stays whole for the id
      // at its end.
      std::string_view rest = key;
      if (period) {
        // The state must be taken off first because it precedes the period in the key. An entry
        // whose period cannot be read is left out when a period is asked for.
        auto held = take_index_key_cell(rest, ColumnType::Kind::Enum);
        auto in = held ? take_index_key_cell(rest, ColumnType::Kind::Period) : std::nullopt;
        const auto* month = in ? in->get_if<Value::Period>() : nullptr;
        if (!month || *month != *period) continue;
      }
      if (auto id = id_ending_index_key(key)) entry_ids.push_back(*id);
    }
  }

  std::vector<Row> out;
  for (std::uint64_t entry : entry_ids) {
    // A key of the entry alone is a prefix of the index's full keys, so the lookup finds all lines
    // of that entry whatever columns follow.
    const Value key = Value::Reference{entry};
    for (std::uint64_t id : reader.index_rows(indexes.lines.number, indexes.by_entry,
                                              encode_index_key(std::span<const Value>(&key, 1))))
      if (auto line = reader.read_row(indexes.lines.number, id)) out.push_back(std::move(*line));
  }
  return out;
}

}  // namespace tarnivel
