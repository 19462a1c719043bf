/*
 * Books entries with their lines into the ledger, reverses them, and answers the questions around
 * them. A reversal reads the old entry's lines, negates them and sends them through the same
 * booking path, then links the new entry to the old one and moves the old one's state. That link
 * is what the later tests for a reversal search for, so the two sides must change together. The
 * look-ups of settings and VAT percentages only read. A missing table or row gives an empty result
 * or false, not an error, so callers have to test what they get.
 */
#include "logic/ledger/journal_entries.h"

#include <algorithm>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/periods.h"

namespace tarnivel {

// The sum of the lines is not checked here, so the caller has to hand over lines that balance. The
// entry row goes in first because each line holds its id.
std::optional<std::uint64_t> book_entry(WriteTransaction& transaction, std::uint64_t journal, std::int32_t date,
                                        Value description, Value source, Value relation, Value document,
                                        std::vector<EntryLine> lines) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  std::optional<FoundTable> entries = find_table(tables, "entry");
  std::optional<FoundTable> ledger_lines = find_table(tables, "ledger_line");
  if (!entries || !ledger_lines) return std::nullopt;

  // The period the periods guard will give the entry and copy to its lines, written now so
  // that the guard finds them as it would leave them and writes none of them again. The
  // guard still decides: where it comes to another period, it writes that one.
  const std::optional<Value::Period> expected = expected_period(transaction, date);
  // Without an expected period the entry and its lines all get Null here.
  const Value period = expected ? Value(*expected) : Value();
  std::pair<std::string_view, Value> entry_cells[] = {
      {"journal", Value::Reference{journal}},
      {"date", Value::Date{date}},
      {"period", period},
      {"description", std::move(description)},
      {"state", enum_value(entries->table, "state", "final")},
      {"source", std::move(source)},
  };
  std::uint64_t entry = add_row(transaction, entries->number, make_row(entries->table, entry_cells));

  std::int64_t position = 0;
  for (EntryLine& line : lines) {
    bool carries_vat = line.vat_amount && *line.vat_amount != 0;
    // A line with amount 0 and VAT amount 2100 is kept; one with amount 0 and a VAT amount of 0 or
    // none is dropped. The position is raised only after this test, so amounts 100, 0 and -100
    // without VAT get positions 1 and 2 with no gap.
    if (line.amount == 0 && !carries_vat) continue;
    ++position;
    // Description and cost centre belong to one line and are moved out of it, while document and
    // relation are cloned because the next line needs them again. An absent VAT amount becomes
    // Null, but a given zero stays zero.
    std::pair<std::string_view, Value> line_cells[] = {
        {"entry", Value::Reference{entry}},
        {"position", Value::Integer{position}},
        {"account", Value::Reference{line.account}},
        {"amount", Value::Amount{line.amount}},
        {"date", Value::Date{date}},
        {"period", period},
        {"description", std::move(line.description)},
        {"document", clone_value(document)},
        {"relation", clone_value(relation)},
        {"vat_code", reference_or_null(line.vat_code)},
        {"vat_amount", line.vat_amount ? Value(Value::Amount{*line.vat_amount}) : Value()},
        {"cost_centre", std::move(line.cost_centre)},
    };
    add_row(transaction, ledger_lines->number, make_row(ledger_lines->table, line_cells));
  }
  return entry;
}

// Gathers the negated lines in memory and writes nothing until book_entry, so each early return up
// to there leaves the ledger as it was. It does not test for an earlier reversal;
// entry_is_reversed answers that.
std::optional<std::uint64_t> reverse_entry(WriteTransaction& transaction, std::uint64_t entry, std::int32_t date) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  std::optional<FoundTable> entries = find_table(tables, "entry");
  std::optional<FoundTable> ledger_lines = find_table(tables, "ledger_line");
  if (!entries || !ledger_lines) return std::nullopt;
  std::optional<Row> reversed = transaction.get_row(entries->number, entry);
  if (!reversed) return std::nullopt;
  const auto* journal = cell(entries->table, *reversed, "journal").get_if<Value::Reference>();
  if (journal == nullptr) return std::nullopt;

  const Value key[] = {Value::Reference{entry}};
  std::vector<std::uint64_t> ids = ids_by_index(transaction, *ledger_lines, "entry", key);
  // Sorting makes the new positions follow the old lines' ids, whatever order the index gave, and
  // settles which line counts as the last one below.
  std::sort(ids.begin(), ids.end());

  Value relation;
  Value document;
  std::vector<EntryLine> lines;
  const Table& line_table = ledger_lines->table;
  for (std::uint64_t id : ids) {
    std::optional<Row> row = transaction.get_row(ledger_lines->number, id);
    if (!row) continue;
    // Overwritten on each pass, so the line with the highest id decides. book_entry takes one
    // relation and one document for the whole entry.
    relation = cell(line_table, *row, "relation");
    document = cell(line_table, *row, "document");
    const auto* account = cell(line_table, *row, "account").get_if<Value::Reference>();
    if (account == nullptr) return std::nullopt;  // nothing is written: the reversal would not balance
    EntryLine line;
    line.account = account->id;
    // Negating each line keeps the balance: 12100, -10000 and -2100 become -12100, 10000 and 2100,
    // which again sum to zero.
    line.amount = -cell_decimal(cell(line_table, *row, "amount"));
    if (const auto* vat_code = cell(line_table, *row, "vat_code").get_if<Value::Reference>())
      line.vat_code = vat_code->id;
    // The VAT code is carried over unchanged and only its amount turns sign, so both entries
    // together cancel out per code. A line without a VAT amount stays without one.
    if (const auto* vat_amount = cell(line_table, *row, "vat_amount").get_if<Value::Amount>())
      line.vat_amount = -vat_amount->units;
    line.description = cell(line_table, *row, "description");
    line.cost_centre = cell(line_table, *row, "cost_centre");
    lines.push_back(std::move(line));
  }

  std::optional<std::uint64_t> reversal =
      book_entry(transaction, journal->id, date, cell(entries->table, *reversed, "description"),
                 cell(entries->table, *reversed, "source"), std::move(relation), std::move(document), std::move(lines));
  if (!reversal) return std::nullopt;
  // book_entry has no parameter for this link, so it is set afterwards. Without it
  // entry_is_reversed would not find the reversal.
  set_row_column(transaction, *entries, *reversal, "reversal_of", Value::Reference{entry});
  if (is_choice(entries->table, reversed->values, "state", "final")) {
    Value state = enum_value(entries->table, "state", "reversed");
    // Where the look-up gives Null for `reversed`, the old state is kept instead of being blanked.
    if (!state.is_null()) set_row_column(transaction, *entries, entry, "state", std::move(state));
  }
  return reversal;
}

// The references to an entry also include its own ledger lines, so a referrer counts only if it is
// an `entry` row and its `reversal_of` cell holds this id.
bool entry_is_reversed(const WriteTransaction& transaction, std::uint64_t entry) {
  std::optional<FoundTable> entries = find_table(transaction.catalogue().tables, "entry");
  if (!entries || !has_column(entries->table, "reversal_of")) return false;
  const Value wanted = Value::Reference{entry};
  for (const TableRowId& referrer : transaction.references_to(entries->number, entry)) {
    if (referrer.table != entries->number) continue;
    std::optional<Row> row = transaction.get_row(referrer.table, referrer.id);
    if (row && are_values_equal(cell(entries->table, *row, "reversal_of"), wanted)) return true;
  }
  return false;
}

// Puts the committed state back into a copy of the present row and asks whether the result equals
// the committed row. A change from final to reversed passes, but the same change with an edited
// description does not. An entry added in this transaction has no committed row and gives false.
bool is_plain_reversal(const WriteTransaction& transaction, const RowReader& committed, const FoundTable& entry,
                       std::uint64_t id) {
  std::optional<Row> before = committed.get_row(entry.number, id);
  if (!before || !is_choice(entry.table, before->values, "state", "final")) return false;
  std::optional<Row> now = transaction.get_row(entry.number, id);
  if (!now || !is_choice(entry.table, now->values, "state", "reversed")) return false;
  std::vector<Value> unchanged = now->values;
  set_cell(entry.table, unchanged, "state", cell(entry.table, *before, "state"));
  if (unchanged != before->values) return false;
  // The state alone proves nothing: it could have been set without a reversing entry, so the link
  // is tested too.
  return entry_is_reversed(transaction, id);
}

// Takes the committed view from the transaction itself; the other overload serves a caller that
// has a view at hand.
bool is_plain_reversal(const WriteTransaction& transaction, const FoundTable& entry, std::uint64_t id) {
  return is_plain_reversal(transaction, transaction.committed_view(), entry, id);
}

// Reads the settings row anew on each call, which the overload below avoids when several columns
// are wanted.
std::optional<std::uint64_t> settings_reference(const RowSource& source, std::string_view column) {
  return settings_reference(settings_row_of(source), column);
}

std::optional<std::uint64_t> settings_reference(const std::optional<SettingsRow>& settings, std::string_view column) {
  if (!settings) return std::nullopt;
  if (const auto* target = cell(settings->table.table, settings->row, column).get_if<Value::Reference>())
    return target->id;
  return std::nullopt;
}

// From 10 to 20 holds on 10 and on 20 but not on 21; from 10 without an end holds on every day
// from 10 on.
bool validity_holds(const Value::Validity& validity, std::int32_t day) {
  return validity.from <= day && (!validity.to || day <= *validity.to);
}

std::optional<i128> vat_percentage_on(const RowSource& source, std::uint64_t vat_code, std::int32_t date) {
  std::optional<FoundTable> percentages =
      table_having_columns(source.catalogue().tables, "vat_percentage", {"vat_code", "percentage", "valid"});
  if (!percentages) return std::nullopt;
  const Value key[] = {Value::Reference{vat_code}};
  // The first row that holds the date wins, so if validities overlapped, the index order would
  // decide. Rows without a validity are skipped.
  for (std::uint64_t id : ids_by_index(source, *percentages, "vat_code", key)) {
    std::optional<Row> row = source.get_row(percentages->number, id);
    if (!row) continue;
    const auto* valid = cell(percentages->table, *row, "valid").get_if<Value::Validity>();
    if (valid && validity_holds(*valid, date)) return cell_decimal(cell(percentages->table, *row, "percentage"));
  }
  return std::nullopt;
}

// VAT code and VAT amount stay unset, so book_entry drops such a line when its amount is zero.
EntryLine entry_line(std::uint64_t account, i128 amount) {
  EntryLine line;
  line.account = account;
  line.amount = amount;
  return line;
}

}  // namespace tarnivel
