/*
 * Links bank lines to open sales and purchase documents in two separate steps. First,
 * OpenDocuments::read takes a snapshot of the candidate documents, and settled_by compares a
 * line's amount and description with it; the statement import stores the result in the line's
 * `settles`. Later, once the line is processed, add_bank_line_payments turns that cell into a
 * payment row. The two steps share no memory, only the line's `settles` cell, and the payment's
 * `source` cell is what keeps a second save from paying twice.
 */
#include "logic/banking/bank_line_matching.h"

#include <array>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/alphanumerics.h"
#include "logic/common/numbering.h"
#include "logic/banking/payment_amounts.h"
#include "logic/common/row_filters.h"

namespace tarnivel {
namespace {

// Whether `needle` is not empty and occurs in `haystack`.
bool occurs_in(const std::string& needle, const std::string& haystack) {
  // Searching for an empty string succeeds in every text, so without the first test a document
  // with no payment reference would match every line of its amount.
  return !needle.empty() && haystack.find(needle) != std::string::npos;
}

}  // namespace

// Without the index `source` the table is scanned: a missing index must not make every
// later save of a bank line add another payment.
bool has_payment_from(const WriteTransaction& transaction, const FoundTable& payments, const Value& source) {
  if (has_index_on(payments.table, "source", "source")) {
    const std::array<Value, 1> key{source};
    return !ids_by_index(transaction, payments, "source", key).empty();
  }
  for (const Row& row : transaction.rows_of_table(payments.number)) {
    if (cell(payments.table, row, "source") == source) return true;
  }
  return false;
}

std::string match_form(std::string_view text) { return uppercase_alphanumerics(text); }

// The candidates are not updated after the read, so two lines of one import with the same amount
// and reference can both be proposed for the same document.
OpenDocuments OpenDocuments::read(const RowSource& source) {
  struct Family {
    std::string_view table;
    std::string_view state;
    int sign;
  };
  static constexpr Family kFamilies[] = {{"sales_document", "sent", 1}, {"purchase_document", "open", -1}};
  OpenDocuments documents;
  for (const Family& family : kFamilies) {
    auto table = table_having_columns(source.catalogue().tables, family.table, {"state", "open", "number"});
    if (!table) continue;
    for (const Row& row : source.rows_of_table(table->number)) {
      if (!is_choice(table->table, row.values, "state", family.state)) continue;
      Candidate candidate;
      candidate.document = Value::AnyReference{table->number, row.id};
      const i128 open = cell_decimal(cell(table->table, row, "open"));
      // Stored with the sign of the bank line, so settled_by needs one comparison for both tables:
      // an open 121.00 gives 121.00 for a sales document and -121.00 for a purchase document.
      candidate.line_amount = family.sign < 0 ? negate_amount(open) : open;
      candidate.number = match_form(serial_number_text(cell(table->table, row, "number")).value_or(""));
      candidate.reference = match_form(cell_text(cell(table->table, row, "payment_reference")));
      documents.candidates_.push_back(std::move(candidate));
    }
  }
  return documents;
}

std::optional<Value::AnyReference> OpenDocuments::settled_by(i128 amount, std::string_view description) const {
  if (amount == 0) return std::nullopt;
  const std::string form = match_form(description);
  if (form.empty()) return std::nullopt;
  std::optional<Value::AnyReference> found;
  for (const Candidate& candidate : candidates_) {
    // Only payment in full matches: a line of 100.00 gets no proposal for an open 121.00, even
    // when it quotes the number.
    if (candidate.line_amount != amount) continue;
    if (!occurs_in(candidate.number, form) && !occurs_in(candidate.reference, form)) continue;
    // A document whose number and reference both occur is still one candidate, so it does not
    // count as two.
    if (found) return std::nullopt;  // more than one: the user decides
    found = candidate.document;
  }
  return found;
}

std::expected<void, EngineError> add_bank_line_payments(WriteTransaction& transaction) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto lines = table_having_columns(tables, "bank_line", {"state", "settles", "amount", "date"});
  auto payments = table_having_columns(tables, "payment", {"document", "source"});
  if (!lines || !payments) return {};
  auto purchases = find_table(tables, "purchase_document");

  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), lines->number, transaction)) {
    std::optional<Row> line = transaction.get_row(lines->number, id);
    if (!line) continue;
    const auto* settles = cell(lines->table, *line, "settles").get_if<Value::AnyReference>();
    if (settles == nullptr || !is_choice(lines->table, line->values, "state", "processed")) continue;
    const Value source = Value::AnyReference{lines->number, id};
    // Runs for each touched line, also when a processed line is merely saved again, so this check
    // must come before the insert.
    if (has_payment_from(transaction, *payments, source)) continue;
    i128 amount = cell_decimal(cell(lines->table, *line, "amount"));
    // Money paid out is negative on the bank line: -121.00 for a purchase document becomes a
    // payment of 121.00.
    if (purchases && settles->table == purchases->number) amount = negate_amount(amount);
    add_row(transaction, payments->number,
            make_row(payments->table, {{"document", clone_value(cell(lines->table, *line, "settles"))},
                                       {"date", clone_value(cell(lines->table, *line, "date"))},
                                       {"amount", Value::Amount{amount}},
                                       {"kind", enum_value(payments->table, "kind", "bank")},
                                       {"source", source}}));
  }
  return {};
}

}  // namespace tarnivel
