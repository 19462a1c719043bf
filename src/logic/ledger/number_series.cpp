/*
 * Chooses the series that numbers a document or entry on a given date, and hands out its numbers.
 * A caller first gets a series id from number_series_for, which makes a series when none fits, and
 * then passes that id to take_series_number with the table and column to be numbered. The two meet
 * in the `number_series` row: its `code` is the start of every number's text, and its `next` is
 * the counter. Numbers already in the column are consulted as well, so the counter alone does not
 * decide.
 */
#include "logic/ledger/number_series.h"

#include <algorithm>
#include <limits>

#include "engine/db/transactions.h"
#include "logic/common/numbering.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/ledger/periods.h"

namespace tarnivel {
namespace {

// The fixed prefix of a type's series; empty for a type numbered per journal.
std::string_view type_prefix(std::string_view type) {
  if (type == "invoice") return "F";
  if (type == "quote") return "OF";
  if (type == "order") return "OR";
  if (type == "purchase") return "I";
  if (type == "credit_note") return "CN";
  return {};
}

// The text of the journal row's `code`; none when the journal row is gone.
std::optional<std::string> journal_code(const WriteTransaction& transaction, std::uint64_t journal) {
  std::optional<FoundTable> journals = find_table(transaction.catalogue().tables, "journal");
  if (!journals) return std::nullopt;
  std::optional<Row> row = transaction.get_row(journals->number, journal);
  if (!row) return std::nullopt;
  return std::string(cell_text(cell(journals->table, *row, "code")));
}

}  // namespace

std::expected<std::optional<std::uint64_t>, std::string> number_series_for(WriteTransaction& transaction,
                                                                           std::string_view type,
                                                                           std::optional<std::uint64_t> journal,
                                                                           std::int32_t date) {
  // A missing table or column is no error: the caller gets an empty result, which is distinct from
  // a refusal text.
  std::optional<FoundTable> series = table_having_columns(transaction.catalogue().tables, "number_series",
                                                          {"code", "numbers", "next", "valid"});
  if (!series) return std::optional<std::uint64_t>();
  const Table& table = series->table;

  Value kind = enum_value(table, "numbers", type);
  // The key gives only the first column of the index, so every series of the type is visited
  // whatever its validity, and the dates are tested row by row.
  for (std::uint64_t id : ids_by_index(transaction, *series, "numbers", std::span<const Value>(&kind, 1))) {
    std::optional<Row> row = transaction.get_row(series->number, id);
    if (!row) continue;
    const auto* valid = cell(table, *row, "valid").get_if<Value::Validity>();
    if (valid == nullptr || !validity_holds(*valid, date)) continue;
    // With a journal given, a series of another journal or of none is passed over. Without one,
    // the first valid series of the type is taken, whichever journal it names.
    if (journal && cell(table, *row, "journal") != Value(Value::Reference{*journal})) continue;
    return std::optional<std::uint64_t>(id);
  }

  // Asked only once no existing series fits, since this call may itself make the fiscal year. The
  // outer result carries a refusal, the inner one is empty when there is no fiscal calendar.
  auto year = period_of_date(transaction, date);
  if (!year) return std::unexpected(std::move(year.error()));
  if (!*year) return std::optional<std::uint64_t>();

  std::string code(type_prefix(type));
  // For the year 2026 an invoice gets F2026, and an entry in a journal with code B gets B2026. M
  // is used when no journal is given or its row is gone.
  if (code.empty()) code = journal ? journal_code(transaction, *journal).value_or("M") : "M";
  code += std::to_string((*year)->year);

  // The code is already in use by a series the loop passed over for its dates or its journal, or
  // by one of another type. A second series with that code would give the same number texts, so
  // the caller is refused. For example, with F2026 valid to 30 June only, an invoice of 1 July in
  // that year ends here.
  const Value code_key = Value::Code{code};
  if (!ids_by_index(transaction, *series, "code", std::span<const Value>(&code_key, 1)).empty())
    return std::unexpected("the series " + code + " is not valid on this date for " + std::string(type) +
                           ": give a series that is");

  // Without a given journal, invoices and credit notes are tied to the sales journal and purchases
  // to the purchase journal; for other types the cell stays null.
  std::optional<std::uint64_t> owner = journal;
  if (!owner) {
    if (type == "invoice" || type == "credit_note") owner = journal_of_type(transaction, "sales");
    if (type == "purchase") owner = journal_of_type(transaction, "purchase");
  }
  std::uint64_t made = add_row(transaction, series->number,
                               make_row(table, {{"code", code_key},
                                                {"numbers", kind},
                                                {"journal", reference_or_null(owner)},
                                                {"next", Value::Integer{1}},
                                                {"valid", Value::Validity{(*year)->start, (*year)->end}}}));
  return std::optional<std::uint64_t>(made);
}

// Every return of none comes before the single write to `next`, so a failed call leaves the series
// as it was. Keep new checks above that write.
std::optional<Value::SerialNumber> take_series_number(WriteTransaction& transaction, std::uint64_t series,
                                                      const FoundTable& table, std::string_view column) {
  std::optional<FoundTable> series_table = find_table(transaction.catalogue().tables, "number_series");
  if (!series_table) return std::nullopt;
  std::optional<Row> row = transaction.get_row(series_table->number, series);
  if (!row) return std::nullopt;
  const auto* next = cell(series_table->table, *row, "next").get_if<Value::Integer>();
  // A negative next has no number to give, and the largest has no next after it.
  if (next == nullptr || next->value < 0 || next->value == std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  std::string text = std::string(cell_text(cell(series_table->table, *row, "code"))) + "-";
  if (!has_column(table.table, column)) return std::nullopt;

  std::optional<std::uint8_t> widest;
  std::optional<std::uint64_t> highest;
  // The outer optional is empty when no index can answer, and then the whole table is read. An
  // empty inner one means the index answered and the series has no number yet, so the width falls
  // back to 4.
  if (auto top = highest_serial_by_index(transaction, table, column, text)) {
    if (*top) {
      widest = (*top)->width;
      highest = (*top)->number;
    }
  } else {
    for (const Row& numbered : transaction.rows_of_table(table.number)) {
      const auto* number = cell(table.table, numbered, column).get_if<Value::SerialNumber>();
      if (number && number->series == text) {
        widest = std::max(widest.value_or(0), number->width);
        highest = std::max(highest.value_or(0), number->number);
      }
    }
  }
  std::uint8_t width = widest.value_or(4);

  // A `next` set back below a number the series gave would give that number twice: the
  // series goes on after its highest number instead.
  std::uint64_t taken = static_cast<std::uint64_t>(next->value);
  // With `next` 5 and highest 12, 13 is taken and `next` becomes 14. With `next` 20 and highest
  // 12, 20 is taken and the gap stays. The bound keeps the number after the taken one within 64
  // signed bits.
  if (highest && *highest >= taken) {
    if (*highest >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - 1)) return std::nullopt;
    taken = *highest + 1;
  }
  set_row_column(transaction, *series_table, series, "next", Value::Integer{static_cast<std::int64_t>(taken) + 1});
  // A series of width 4 that reaches 10000 goes on with width 5; the width never shrinks below the
  // one found.
  width = std::max<std::uint8_t>(width, static_cast<std::uint8_t>(std::to_string(taken).size()));
  return Value::SerialNumber{std::move(text), taken, width};
}

}  // namespace tarnivel
