#include "logic/ledger/ledger_reversal.h"

#include <boost/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/ledger/journal_entries.h"
#include "logic/ledger/ledger_entry_guard.h"
#include "logic/core/lookups.h"
#include "logic/core/module.h"
#include "logic/common/numbering.h"

namespace tarnivel {
namespace {

// The number of an entry as people read it: a SerialNumber's text, or the text of a
// text cell.
std::string number_text(const Value& number) {
  return serial_number_text(number).value_or(std::string(cell_text(number)));
}

// The closed rows of a table with Date `start` and `end` and Boolean `closed`, read once
// for all the days a caller asks about. A read of the whole table: `period` and
// `fiscal_year` grow by a few rows a year of books, whatever the commits write, and no
// index orders them by their days.
struct ClosedSpans {
  bool examined = false;  // whether the table is there
  std::vector<std::pair<std::int32_t, std::int32_t>> spans;

  // The last day of the spans that hold the date; none when none does.
  std::optional<std::int32_t> end_holding(std::int32_t date) const {
    std::optional<std::int32_t> last;
    for (const auto& [start, end] : spans)
      if (start <= date && date <= end) last = std::max(last.value_or(end), end);
    return last;
  }
};

ClosedSpans closed_spans(const WriteTransaction& transaction, std::string_view table_name) {
  ClosedSpans closed;
  std::optional<FoundTable> table =
      table_having_columns(transaction.catalogue().tables, table_name, {"start", "end", "closed"});
  closed.examined = table.has_value();
  if (!table) return closed;
  for (const Row& row : transaction.rows_of_table(table->number)) {
    if (!are_values_equal(cell(table->table, row, "closed"), Value::Boolean{true})) continue;
    const auto* start = cell(table->table, row, "start").get_if<Value::Date>();
    const auto* end = cell(table->table, row, "end").get_if<Value::Date>();
    if (start && end) closed.spans.emplace_back(start->day, end->day);
  }
  return closed;
}

// date_is_open over the closed periods and fiscal years as read.
bool date_is_open_in(const WriteTransaction& transaction, std::int32_t date, const ClosedSpans& periods,
                     const ClosedSpans& years) {
  if (auto lock = effective_lock_date(transaction); lock && date < *lock) return false;
  if (periods.end_holding(date)) return false;
  if (!periods.examined) return true;
  return !years.end_holding(date);
}

// The document whose entry this is, when it can be voided: the row the entry's `source`
// names holds the entry in its `entry` cell and its `state` offers "void". Its table's
// name and the row's id.
std::optional<std::pair<std::string, std::uint64_t>> voidable_document_of(const WriteTransaction& transaction,
                                                                          const Table& entries, const Row& entry) {
  const auto* source = cell(entries, entry, "source").get_if<Value::AnyReference>();
  if (source == nullptr) return std::nullopt;
  const std::vector<Table>& tables = transaction.catalogue().tables;
  if (source->table >= tables.size()) return std::nullopt;
  const Table& table = tables[source->table];
  if (!has_column(table, "entry") || !has_column(table, "state")) return std::nullopt;
  std::optional<Row> document = transaction.get_row(source->table, source->id);
  if (!document || reference_id(cell(table, *document, "entry")) != entry.id) return std::nullopt;
  if (!enum_value(table, "state", "void").is<Value::Enum>()) return std::nullopt;
  return std::pair<std::string, std::uint64_t>{table.name, document->id};
}

}  // namespace

std::int32_t first_open_date(const WriteTransaction& transaction, std::int32_t date) {
  // Each step moves past the lock date or past every closed span that holds the day, so
  // the walk ends after at most as many steps as there are closed spans, plus one.
  const ClosedSpans periods = closed_spans(transaction, "period");
  const ClosedSpans years = closed_spans(transaction, "fiscal_year");
  while (!date_is_open_in(transaction, date, periods, years)) {
    std::int32_t next = date + 1;
    if (auto lock = effective_lock_date(transaction); lock && next < *lock) next = *lock;
    for (const ClosedSpans* closed : {&periods, &years})
      if (auto end = closed->end_holding(date); end && next <= *end) next = *end + 1;
    date = next;
  }
  return date;
}

std::int32_t reversal_date_of(const WriteTransaction& transaction, std::uint64_t entry, std::int32_t otherwise) {
  std::optional<FoundTable> entries = find_table(transaction.catalogue().tables, "entry");
  std::optional<Row> row = entries ? transaction.get_row(entries->number, entry) : std::nullopt;
  const auto* date = row ? cell(entries->table, *row, "date").get_if<Value::Date>() : nullptr;
  return date ? first_open_date(transaction, date->day) : otherwise;
}

bool date_is_open(const WriteTransaction& transaction, std::int32_t date) {
  return date_is_open_in(transaction, date, closed_spans(transaction, "period"),
                         closed_spans(transaction, "fiscal_year"));
}

std::expected<void, ApiError> reverse(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  std::optional<FoundTable> entries = find_table(transaction.catalogue().tables, "entry");
  if (!entries) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> entry = transaction.get_row(entries->number, *call.row);
  if (!entry) return std::unexpected(make_error(404, "missing"));
  if (entry_is_reversed(transaction, entry->id)) return std::unexpected(state_conflict("reversed"));
  if (!cell(entries->table, *entry, "reversal_of").is_null()) return std::unexpected(state_conflict("reversed"));
  // A posted document's entry goes with the document: reversed alone, the document would
  // stand without its entry and what its posting set off (stock, deferrals, margin VAT)
  // would stay booked. Voiding the document reverses the entry with all of that.
  if (auto document = voidable_document_of(transaction, entries->table, *entry)) {
    ApiError refused = state_conflict("posted");
    refused.params() = boost::json::object{{"why", "the entry of a posted document: void the document instead"},
                                           {"table", document->first},
                                           {"id", document->second}};
    return std::unexpected(std::move(refused));
  }
  const auto* own_date = cell(entries->table, *entry, "date").get_if<Value::Date>();
  if (own_date == nullptr) return std::unexpected(make_error(404, "missing"));

  auto given = read_argument(call.arguments, "date", ColumnType{ColumnType::Kind::Date, {}});
  if (!given) return std::unexpected(std::move(given.error()));
  std::int32_t date = call.today;
  if (const auto* argument = given->get_if<Value::Date>())
    date = argument->day;
  else if (date_is_open(transaction, own_date->day))
    date = own_date->day;

  std::optional<std::uint64_t> reversal = reverse_entry(transaction, entry->id, date);
  if (!reversal) return std::unexpected(make_error(404, "missing"));
  std::string description = look_up_word(call, "tables.entry.reversal_of") + " " +
                            number_text(cell(entries->table, *entry, "number"));
  set_row_column(transaction, *entries, *reversal, "description", Value::Text{std::move(description)});
  return {};
}

}  // namespace tarnivel
