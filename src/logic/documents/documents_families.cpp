/*
 * Finds a family's tables and keeps a document's open amount and state in step with its payments.
 * The calculation sits in set_payment_state, which changes only the row it is given.
 * update_payment_state runs it through step_on_document, which fetches the row and writes it back,
 * so code that already holds the row should call set_payment_state and write the row itself.
 */
#include "logic/documents/documents_families.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/row_folds.h"
#include "types/checked_decimal.h"

namespace tarnivel {

std::optional<FamilyTables> family_tables(const std::vector<Table>& tables, const DocumentFamily& family) {
  std::optional<FoundTable> documents = find_table(tables, family.document_table);
  std::optional<FoundTable> lines = find_table(tables, family.line_table);
  if (!documents || !lines) return std::nullopt;
  return FamilyTables{std::move(*documents), std::move(*lines)};
}

bool document_counts(const DocumentFamily& family, const Table& documents, const std::vector<Value>& values) {
  if (!family.is_sales()) return true;
  return is_choice(documents, values, "type", "invoice") || is_choice(documents, values, "type", "credit_note");
}

std::expected<void, EngineError> update_payment_state(WriteTransaction& transaction, const DocumentFamily& family,
                                                      const FoundTable& documents, std::uint64_t document) {
  return step_on_document(transaction, documents, document,
                          [&](Row& held) { return set_payment_state(transaction, family, documents, held); });
}

std::expected<void, EngineError> step_on_document(WriteTransaction& transaction, const FoundTable& documents,
                                                  std::uint64_t document,
                                                  const std::function<std::expected<void, EngineError>(Row&)>& step) {
  std::optional<Row> row = transaction.get_row(documents.number, document);
  if (!row) return {};
  // The step works on a copy, so the row as read remains for the comparison in
  // write_row_if_changed, and a refusal simply drops the copy.
  Row held = *row;
  if (auto done = step(held); !done) return done;
  write_row_if_changed(transaction, documents, *row, std::move(held.values));
  return {};
}

std::expected<void, EngineError> set_payment_state(const WriteTransaction& transaction, const DocumentFamily& family,
                                                   const FoundTable& documents, Row& row) {
  const std::uint64_t document = row.id;
  const Table& table = documents.table;
  std::vector<Value>& values = row.values;

  std::optional<std::string_view> state = enum_choice_of(table, values, "state");
  i128 open = 0;
  if (document_counts(family, table, values) && state && family.is_counted_state(*state)) {
    std::optional<i128> paid = 0;
    // Without a usable payment table, paid stays 0 and the whole gross is open.
    if (auto payments = table_having_columns(transaction.catalogue().tables, "payment", {"document", "amount"})) {
      // The key includes the table number, so a payment of a purchase document is not counted for
      // a sales document with the same id.
      const Value key[] = {Value::AnyReference{documents.number, document}};
      paid = sum_amount_by_ids(transaction, *payments, ids_by_index(transaction, *payments, "document", key), 0);
    }
    // A failed sum is passed on as none, so both overflows meet in the one refusal below.
    const std::optional<i128> left = paid ? checked_sub(cell_decimal(cell(table, values, "gross")), *paid) : paid;
    if (!left) return std::unexpected(invalid_cell(documents, document, "open", "too large"));
    // A gross of 121.00 with 100.00 paid leaves 21.00 and the posted state; another 21.00 makes it
    // paid. Overpaying by 9.00 gives -9.00, which is not 0, so the state is the posted one again.
    open = *left;
    // A state the column does not list is left as it is rather than emptied.
    Value next = enum_value(table, "state", open == 0 ? std::string_view("paid") : family.posted_state);
    if (!next.is_null()) set_cell(table, values, "state", std::move(next));
  }
  set_cell(table, values, "open", Value::Amount{open});
  return {};
}

}  // namespace tarnivel
