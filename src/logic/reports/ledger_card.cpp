#include "logic/reports/ledger_card.h"

#include <boost/json.hpp>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <set>
#include <vector>

#include "engine/db/transactions.h"
#include "engine/pages/page_store.h"
#include "engine/tables/index_lookups.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/row_masking.h"
#include "engine/tables/table_trees.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/reports/booked_sums.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/index_key.h"

namespace tarnivel {
namespace {

std::optional<std::int32_t> date_of(const Table& table, const Row& row) {
  if (const auto* date = cell(table, row, "date").get_if<Value::Date>()) return date->day;
  return std::nullopt;
}

Value amount_or_null(i128 amount) { return amount > 0 ? Value(Value::Amount{amount}) : Value(); }

Value date_or_null(std::optional<std::int32_t> day) { return day ? Value(Value::Date{*day}) : Value(); }

// The place of a visible column; for none, a place beyond every column (read as Null).
std::size_t place_of(const Table& table, std::string_view column) {
  return visible_column_position(table, column).value_or(table.columns.size());
}

// The cells at those places of the rows of those ids, as the reader may see them: made
// from the stored bytes alone unless the table restricts a column, whose blanking works
// on whole rows.
RowsCells cells_of_rows(const ReadTransaction& source, const FoundTable& table, std::span<const std::uint64_t> ids,
                        std::span<const std::size_t> places) {
  if (!restricts_any_column(table.table))
    return fetch_row_cells_at_snapshot(source.snapshot(), source.catalogue().tables, table.number, ids, places);
  RowsCells out;
  out.width = places.size();
  for (const Row& row : source.get_rows(table.number, ids)) {
    out.ids.push_back(row.id);
    for (std::size_t place : places) out.cells.push_back(place < row.values.size() ? row.values[place] : Value{});
  }
  return out;
}

// The opening of the card from the Sum index "card_balance" (account, date): the lines
// dated before from, less those of unbooked entries. None when the indexes cannot stand
// for the lines.
std::optional<std::expected<i128, ApiError>> card_opening_from_indexes(const ReadTransaction& source,
                                                                       std::uint64_t account, std::int32_t from) {
  using Kind = ColumnType::Kind;
  auto booked = booked_indexes(source);
  if (!booked) return std::nullopt;
  const Table& table = booked->lines.table;
  const IndexColumn on[] = {{"account", Kind::Reference}, {"date", Kind::Date}};
  auto sums = readable_index(source, table, "card_balance", on, IndexColumn{"amount", Kind::Amount});
  if (!sums) return std::nullopt;
  const Value before[] = {Value::Reference{account}, Value::Date{from}};
  // The dated lines of the account: past its key, a Date marker (undated ones hold Null).
  const std::string dated = encode_index_key(std::span<const Value>(before, 1)) + '\x01';
  i128 opening = 0;
  for (const SumEntry& entry : read_index_range_at_snapshot(source.snapshot(), booked->lines.number, *sums,
                                                            Bound::included(dated),
                                                            Bound::excluded(encode_index_key(before)))) {
    if (!is_exact_sum(entry)) return std::nullopt;
    if (auto added = add_or_too_large(opening, entry.total, "balance"); !added)
      return std::unexpected(std::move(added.error()));
  }
  for (const Row& line : unbooked_lines(source, *booked)) {
    const auto* owner = cell(table, line, "account").get_if<Value::Reference>();
    auto day = date_of(table, line);
    if (!owner || owner->id != account || !day || *day >= from) continue;
    auto taken = or_too_large(checked_sub(opening, cell_decimal(cell(table, line, "amount"))), "balance");
    if (!taken) return std::unexpected(std::move(taken.error()));
    opening = *taken;
  }
  return opening;
}

// The ids of the account's lines under the index "card" (account, date), in key order:
// the undated ones, then the dated ones up to `to` and, when `from` is given, from it on.
// None when the index cannot stand for the lines' dates.
std::optional<std::vector<std::uint64_t>> card_ids_in_span(const ReadTransaction& source, const FoundTable& lines,
                                                           std::uint64_t account, std::optional<std::int32_t> from,
                                                           std::optional<std::int32_t> to) {
  using Kind = ColumnType::Kind;
  const IndexColumn on[] = {{"account", Kind::Reference}, {"date", Kind::Date}};
  auto card = readable_index(source, lines.table, "card", on);
  if (!card) return std::nullopt;
  const Value account_cell = Value::Reference{account};
  const std::string prefix = encode_index_key(std::span<const Value>(&account_cell, 1));
  auto bound_at = [&](std::int32_t day) {
    const Value key[] = {account_cell, Value::Date{day}};
    return encode_index_key(key);
  };
  std::vector<std::uint64_t> ids = source.index_rows(lines.number, *card, prefix + '\0');
  const Bound start = Bound::included(from ? bound_at(*from) : prefix + '\x01');
  KeyRangeIter keys = scan_range_at_snapshot(source.snapshot(), index_tree_name(lines.number, *card), start,
                                             prefix_end(to ? bound_at(*to) : prefix));
  std::string_view key, value;
  while (keys.next_view(key, value)) {
    if (key.size() < 8) continue;
    std::uint64_t id = 0;
    for (char c : key.substr(key.size() - 8)) id = (id << 8) | static_cast<std::uint8_t>(c);
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

std::expected<ReportResult, ApiError> ledger_card(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto tables = find_report_tables(source, {"entry", "ledger_line", "ledger_account"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  const FoundTable& entries = (*tables)[0];
  const FoundTable& lines = (*tables)[1];
  const FoundTable& accounts = (*tables)[2];

  auto account = read_id_argument(call.arguments, "account");
  if (!account) return std::unexpected(std::move(account.error()));
  if (!*account) return std::unexpected(build_required_error("account"));

  // A credit account shows its balance with the sign turned.
  bool credit_side = false;
  if (auto row = source.read_row(accounts.number, **account); row && is_choice(accounts.table, row->values, "side", "credit"))
    credit_side = true;

  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));

  // The opening from the indexes, and then only the lines of the span; else every line
  // of the account, the opening summed from those before from.
  std::optional<std::expected<i128, ApiError>> opening;
  if (*from) opening = card_opening_from_indexes(source, **account, **from);
  if (opening && !*opening) return std::unexpected(std::move(opening->error()));
  std::optional<std::vector<std::uint64_t>> ids;
  if (!*from || opening) ids = card_ids_in_span(source, lines, **account, *from, *to);
  if (!ids) {
    const Value key[] = {Value::Reference{**account}};
    ids = ids_by_index(source, lines, "card", key);
    opening.reset();
  }

  // The lines in one read, then each line's entry once, also in one read: whether it is
  // booked. Both are read in ascending id, the order of their trees, so that each look-up
  // starts near the last one. The index gave the lines in the card's order (date, then
  // id), which `index_order` keeps. Only the cells the card shows or weighs are made.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> index_order;  // (id, place in the index's order)
  index_order.reserve(ids->size());
  for (std::size_t i = 0; i < ids->size(); ++i) index_order.emplace_back((*ids)[i], static_cast<std::uint32_t>(i));
  std::sort(index_order.begin(), index_order.end());
  for (std::size_t i = 0; i < index_order.size(); ++i) (*ids)[i] = index_order[i].first;
  constexpr std::size_t kEntry = 0, kDate = 1, kAmount = 2, kDescription = 3;
  const std::size_t line_places[] = {place_of(lines.table, "entry"), place_of(lines.table, "date"),
                                     place_of(lines.table, "amount"), place_of(lines.table, "description")};
  RowsCells card_lines = cells_of_rows(source, lines, *ids, line_places);
  std::vector<std::uint64_t> entry_ids;
  for (std::size_t i = 0; i < card_lines.ids.size(); ++i)
    if (const auto* entry = card_lines.at(i, kEntry).get_if<Value::Reference>()) entry_ids.push_back(entry->id);
  std::sort(entry_ids.begin(), entry_ids.end());
  entry_ids.erase(std::unique(entry_ids.begin(), entry_ids.end()), entry_ids.end());
  // The booked entries, in ascending id: those in state final or reversed.
  constexpr std::size_t kState = 0, kNumber = 1, kEntryDescription = 2;
  const std::size_t entry_places[] = {place_of(entries.table, "state"), place_of(entries.table, "number"),
                                      place_of(entries.table, "description")};
  RowsCells entry_cells = cells_of_rows(source, entries, entry_ids, entry_places);
  const Value final_state = enum_value(entries.table, "state", "final");
  const Value reversed_state = enum_value(entries.table, "state", "reversed");
  std::vector<std::size_t> booked_entries;  // rows of entry_cells
  for (std::size_t i = 0; i < entry_cells.ids.size(); ++i) {
    const Value& state = entry_cells.at(i, kState);
    if (!state.is_null() && (state == final_state || state == reversed_state)) booked_entries.push_back(i);
  }
  auto booked_entry = [&](std::size_t line) -> std::optional<std::size_t> {
    const auto* entry = card_lines.at(line, kEntry).get_if<Value::Reference>();
    if (!entry) return std::nullopt;
    auto found = std::lower_bound(booked_entries.begin(), booked_entries.end(), entry->id,
                                  [&](std::size_t row, std::uint64_t id) { return entry_cells.ids[row] < id; });
    if (found == booked_entries.end() || entry_cells.ids[*found] != entry->id) return std::nullopt;
    return *found;
  };
  // The lines of booked entries by date and id (undated ones first), each with its entry.
  struct CardLine {
    std::optional<std::int32_t> day;
    std::size_t line = 0;   // row of card_lines
    std::size_t entry = 0;  // row of entry_cells
  };
  // The rows of card_lines in the index's order (a line the read did not find is left out).
  // The read gives the rows it found in the order of the ids asked for, ascending: one
  // pass matches them.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> line_at_place(index_order.size(), kNone);
  std::size_t placed = 0;
  for (std::size_t i = 0; i < index_order.size() && placed < card_lines.ids.size(); ++i)
    if (index_order[i].first == card_lines.ids[placed]) line_at_place[index_order[i].second] = placed++;
  std::vector<CardLine> kept;
  kept.reserve(card_lines.ids.size());
  std::vector<std::uint32_t> entry_uses(entry_cells.ids.size(), 0);  // kept lines per row of entry_cells
  for (std::size_t line : line_at_place) {
    if (line == kNone) continue;
    auto entry = booked_entry(line);
    if (!entry) continue;
    std::optional<std::int32_t> day;
    if (const auto* date = card_lines.at(line, kDate).get_if<Value::Date>()) day = date->day;
    kept.push_back({day, line, *entry});
    ++entry_uses[*entry];
  }
  // The index's order is the card's; sorted only should the index disagree with the rows.
  auto card_order = [&](const CardLine& a, const CardLine& b) {
    if (a.day != b.day) return a.day < b.day;
    return card_lines.ids[a.line] < card_lines.ids[b.line];
  };
  if (!std::is_sorted(kept.begin(), kept.end(), card_order)) std::sort(kept.begin(), kept.end(), card_order);
  // Each cell goes into the answer once: moved, but an entry's cells only at its last line.
  auto take = [](RowsCells& cells, std::size_t row, std::size_t k, bool last) {
    Value& cell = cells.at(row, k);
    return last ? std::move(cell) : Value(cell);
  };

  i128 balance = 0;
  if (opening) {
    balance = **opening;
  } else if (*from) {
    for (const CardLine& kept_line : kept) {
      if (!kept_line.day || *kept_line.day >= **from) continue;
      if (auto added = add_or_too_large(balance, cell_decimal(card_lines.at(kept_line.line, kAmount)), "balance");
          !added)
        return std::unexpected(std::move(added.error()));
    }
  }
  auto shown_balance = [credit_side](i128 amount) {
    return or_too_large(checked_mul(credit_side ? -1 : 1, amount), "balance");
  };

  ReportResult result;
  result.columns.push_back(report_column("date", ColumnType{ColumnType::Kind::Date, {}}, "tables.ledger_line.date"));
  result.columns.push_back(
      report_column("entry", ColumnType{ColumnType::Kind::SerialNumber, {}}, "tables.ledger_line.entry"));
  result.columns.push_back(
      report_column("description", ColumnType{ColumnType::Kind::Text, {}}, "tables.ledger_line.description"));
  result.columns.push_back(report_column("debit", ColumnType{ColumnType::Kind::Amount, {}}, "reports.ledger_card.debit"));
  result.columns.push_back(
      report_column("credit", ColumnType{ColumnType::Kind::Amount, {}}, "reports.ledger_card.credit"));
  result.columns.push_back(
      report_column("balance", ColumnType{ColumnType::Kind::Amount, {}}, "reports.ledger_card.balance"));

  auto shown_opening = shown_balance(balance);
  if (!shown_opening) return std::unexpected(std::move(shown_opening.error()));
  result.rows.push_back({date_or_null(*from), Value{}, Value::Text{report_word(call, "reports.ledger_card.opening")},
                         Value{}, Value{}, Value::Amount{*shown_opening}});
  result.marks.push_back(line_mark("opening"));

  i128 debit = 0;
  i128 credit = 0;
  std::optional<std::int32_t> last = *from;
  result.rows.reserve(kept.size() + 3);
  result.marks.reserve(kept.size() + 3);
  for (const CardLine& kept_line : kept) {
    const std::size_t line = kept_line.line;
    const std::optional<std::int32_t> day = kept_line.day;
    if (day && ((*from && *day < **from) || (*to && *day > **to))) continue;
    const i128 amount = cell_decimal(card_lines.at(line, kAmount));
    if (auto added = add_or_too_large(balance, amount, "balance"); !added) return std::unexpected(std::move(added.error()));
    if (amount > 0)
      if (auto added = add_or_too_large(debit, amount, "debit"); !added) return std::unexpected(std::move(added.error()));
    if (amount < 0) {
      auto moved = or_too_large(checked_sub(credit, amount), "credit");
      if (!moved) return std::unexpected(std::move(moved.error()));
      credit = *moved;
    }
    if (day) last = day;
    auto shown = shown_balance(balance);
    if (!shown) return std::unexpected(std::move(shown.error()));

    const std::size_t entry = kept_line.entry;
    const bool last_use = --entry_uses[entry] == 0;
    const bool described = !card_lines.at(line, kDescription).is_null();
    result.rows.push_back({take(card_lines, line, kDate, true), take(entry_cells, entry, kNumber, last_use),
                           described ? take(card_lines, line, kDescription, true)
                                     : take(entry_cells, entry, kEntryDescription, last_use),
                           amount_or_null(amount), amount_or_null(-amount), Value::Amount{*shown}});
    ReportMark mark;
    mark.target = std::pair<std::string, std::uint64_t>{"entry", entry_cells.ids[entry]};
    result.marks.push_back(std::move(mark));
  }

  result.rows.push_back({Value{}, Value{}, Value::Text{report_word(call, "reports.ledger_card.movements")},
                         Value::Amount{debit}, Value::Amount{credit}, Value{}});
  result.marks.push_back(line_mark("total"));
  const std::optional<std::int32_t> closing = *to ? *to : last;
  auto shown_closing = shown_balance(balance);
  if (!shown_closing) return std::unexpected(std::move(shown_closing.error()));
  result.rows.push_back({date_or_null(closing), Value{}, Value::Text{report_word(call, "reports.ledger_card.closing")},
                         Value{}, Value{}, Value::Amount{*shown_closing}});
  result.marks.push_back(line_mark("closing"));
  return result;
}

}  // namespace tarnivel
