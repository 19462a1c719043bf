/*
 * Fills the empty cells of a document and gives it its number, working on cells the caller holds
 * and will write itself. What is written here directly is the settings' draft counter, through
 * DraftCounter, and whatever taking a number from a series records. A pass shares one DraftCounter
 * over its documents and must flush it at the end, or the stored counter falls behind the numbers
 * given out. Values already present are kept, so a repeated pass changes nothing that was filled
 * before.
 */
#include "logic/documents/documents_defaults.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_families.h"
#include "logic/ledger/journal_entries.h"
#include "logic/ledger/number_series.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The relation that receives the client's documents on the date: the first of the
// client's `addressee` rows, in index order, valid on the date; else the client.
Value addressee_of(const WriteTransaction& transaction, std::uint64_t client, const Value& date) {
  // Without a date no validity can be tested, and the client receives the document itself.
  const auto* day = date.get_if<Value::Date>();
  std::optional<FoundTable> addressees =
      table_having_columns(transaction.catalogue().tables, "addressee", {"relation", "addressee", "valid"});
  if (addressees && day != nullptr) {
    const Value key[] = {Value::Reference{client}};
    for (std::uint64_t id : ids_by_index(transaction, *addressees, "relation", key)) {
      std::optional<Row> row = transaction.get_row(addressees->number, id);
      if (!row) continue;
      const auto* valid = cell(addressees->table, *row, "valid").get_if<Value::Validity>();
      const Value& target = cell(addressees->table, *row, "addressee");
      // When several rows are valid on the day, the first one wins. A valid row whose addressee is
      // empty is passed over, and the search goes on.
      if (valid && validity_holds(*valid, day->day) && target.is<Value::Reference>()) return target;
    }
  }
  return Value::Reference{client};
}

// The payment term in days: the party's relation's, else the settings'.
std::optional<std::int64_t> payment_term(const WriteTransaction& transaction, const Value& party) {
  // Each lookup that fails, down to an empty term on the relation, falls through to the settings.
  // A term of 0 days is a value and is returned as it is.
  if (const auto* relation = party.get_if<Value::Reference>()) {
    if (std::optional<FoundTable> relations = find_table(transaction.catalogue().tables, "relation")) {
      if (std::optional<Row> row = transaction.get_row(relations->number, relation->id)) {
        if (const auto* days = cell(relations->table, *row, "payment_term").get_if<Value::Integer>())
          return days->value;
      }
    }
  }
  if (std::optional<SettingsRow> settings = settings_row_of(transaction)) {
    if (const auto* days = cell(settings->table.table, settings->row, "payment_term").get_if<Value::Integer>())
      return days->value;
  }
  return std::nullopt;
}

}  // namespace

// The first call reads the stored counter and writes it on; later calls count in memory. With 41
// stored, three calls give 41, 42 and 43: the first stores 42, the others raise next_ to 44, and
// flush() stores 44.
std::optional<std::int64_t> DraftCounter::take() {
  if (next_) {
    unwritten_ = true;
    return (*next_)++;
  }
  std::optional<SettingsRow> settings = settings_row_of(transaction_);
  if (!settings) return std::nullopt;
  const auto* next = cell(settings->table.table, settings->row, "next_draft_number").get_if<Value::Integer>();
  if (next == nullptr) return std::nullopt;
  const std::int64_t number = next->value;
  std::vector<Value> values = settings->row.values;
  set_cell(settings->table.table, values, "next_draft_number", Value::Integer{number + 1});
  write_row_if_changed(transaction_, settings->table, settings->row, std::move(values));
  next_ = number + 1;
  return number;
}

void DraftCounter::flush() {
  // After a single take the stored counter is already right, so there is nothing to write. The
  // flag is cleared but next_ is kept, so numbers taken after a flush continue the same count.
  if (!unwritten_ || !next_) return;
  unwritten_ = false;
  if (std::optional<FoundTable> settings = transaction_.table_by_name("settings"))
    set_row_column(transaction_, *settings, 1, "next_draft_number", Value::Integer{*next_});
}

void fill_document_defaults(WriteTransaction& transaction, const DocumentFamily& family, const FoundTable& documents,
                            std::vector<Value>& values, DraftCounter& drafts) {
  const Table& table = documents.table;

  // The has_column tests let one function serve document tables that lack some of these columns.
  if (has_column(table, "draft_number") && cell(table, values, "draft_number").is_null()) {
    if (std::optional<std::int64_t> number = drafts.take())
      set_cell(table, values, "draft_number", Value::Integer{*number});
  }

  if (has_column(table, "currency") && cell(table, values, "currency").is_null()) {
    set_cell(table, values, "currency", settings_cell(transaction, "currency"));
  }

  if (family.is_sales() && cell(table, values, "addressee").is_null()) {
    if (const auto* client = cell(table, values, "client").get_if<Value::Reference>())
      set_cell(table, values, "addressee", addressee_of(transaction, client->id, cell(table, values, "date")));
  }

  // The term comes from the family's party, not from the addressee filled in above. A document of
  // 20 March with a term of 30 days is due on 19 April. Without a date or a term the cell stays
  // empty.
  if (has_column(table, "due_date") && cell(table, values, "due_date").is_null()) {
    if (const auto* date = cell(table, values, "date").get_if<Value::Date>()) {
      if (std::optional<std::int64_t> days = payment_term(transaction, cell(table, values, family.party_column)))
        set_cell(table, values, "due_date", Value::Date{add_to_date(date->day, *days, TimeUnit::Day)});
    }
  }
}

std::expected<void, EngineError> number_document(WriteTransaction& transaction, const DocumentFamily& family,
                                                 const FoundTable& documents, Row& document) {
  const Table& table = documents.table;
  // This test is what makes a number final: a document that has one is left alone on every later
  // pass.
  if (!has_column(table, "number") || !cell(table, document, "number").is_null()) return {};
  std::optional<std::string_view> state = enum_choice_of(table, document.values, "state");
  if (state && (*state == family.draft_state || *state == "void")) return {};

  std::string_view type = "purchase";
  if (family.is_sales()) {
    std::optional<std::string_view> choice = enum_choice_of(table, document.values, "type");
    // A sales document of another type, or without one, stays unnumbered and is not refused.
    if (!choice || (*choice != "invoice" && *choice != "credit_note" && *choice != "quote" && *choice != "order"))
      return {};
    type = *choice;
  }
  const auto* date = cell(table, document, "date").get_if<Value::Date>();
  if (date == nullptr) return {};

  // The result has two layers: an error is the series' refusal and is reported on the number
  // column, while an empty value means there is no series to use and the document stays
  // unnumbered.
  auto series = number_series_for(transaction, type, std::nullopt, date->day);
  if (!series) return std::unexpected(invalid_cell(documents, document.id, "number", std::move(series.error())));
  if (!*series) return {};
  if (std::optional<Value::SerialNumber> number = take_series_number(transaction, **series, documents, "number"))
    set_cell(table, document.values, "number", std::move(*number));
  return {};
}

}  // namespace tarnivel
