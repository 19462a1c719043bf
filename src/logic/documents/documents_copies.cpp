/*
 * Builds a new draft from an existing sales document and its lines. Both actions end in
 * copy_sales_document, which reads the source and writes new rows in the action's transaction;
 * convert passes a positive sign, credit a negative one. The document row is built up from a short
 * list of columns, while a line is taken over whole, so a new column behaves differently in the
 * two tables.
 */
#include "logic/documents/documents_copies.h"

#include <boost/json.hpp>

#include <algorithm>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"

namespace tarnivel {
namespace {

}  // namespace

std::expected<std::uint64_t, ApiError> copy_sales_document(WriteTransaction& transaction, std::uint64_t source,
                                                           std::string_view type, i128 sign, std::int32_t date) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  std::optional<FoundTable> documents = find_table(tables, "sales_document");
  std::optional<FoundTable> lines = find_table(tables, "sales_line");
  if (!documents || !lines) return std::unexpected(missing());
  std::optional<Row> original = transaction.get_row(documents->number, source);
  if (!original) return std::unexpected(missing());

  const Table& table = documents->table;
  std::vector<Value> copy = make_row(table, {});
  // Just these columns carry over. The source's number, draft number and due date are left behind,
  // so the copy gets its own; a new column that a copy should keep has to be added to this list.
  for (std::string_view column : {"client", "addressee", "currency", "reference", "notes", "project"})
    set_cell(table, copy, column, clone_value(cell(table, *original, column)));
  set_cell(table, copy, "type", enum_value(table, "type", type));
  set_cell(table, copy, "state", enum_value(table, "state", "draft"));
  set_cell(table, copy, "date", Value::Date{date});
  set_cell(table, copy, "origin", Value::Reference{source});
  const std::uint64_t made = add_row(transaction, documents->number, std::move(copy));

  const Value key[] = {Value::Reference{source}};
  std::vector<std::uint64_t> ids = ids_by_index(transaction, *lines, "document", key);
  // Sorting makes the copied lines follow the source's id order, whatever order the index gives.
  std::sort(ids.begin(), ids.end());
  for (std::uint64_t id : ids) {
    std::optional<Row> line = transaction.get_row(lines->number, id);
    if (!line) continue;
    // The line keeps every value except its document and, for a credit, its quantity. A new column
    // of the line table is therefore copied too, unless it is reset here.
    std::vector<Value> values = std::move(line->values);
    set_cell(lines->table, values, "document", Value::Reference{made});
    // The quantity changes sign and the price stays: 3 pieces at 10.00 become -3 pieces at 10.00.
    if (sign < 0)
      set_cell(lines->table, values, "quantity", Value::Quantity{-cell_decimal(cell(lines->table, values, "quantity"))});
    add_row(transaction, lines->number, std::move(values));
  }
  return made;
}

std::expected<void, ApiError> convert(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  std::optional<FoundTable> documents = find_table(call.transaction.catalogue().tables, "sales_document");
  if (!documents) return std::unexpected(missing());
  std::optional<Row> source = call.transaction.get_row(documents->number, *call.row);
  if (!source) return std::unexpected(missing());

  // Without a usable argument the target is an invoice.
  std::string_view target = "invoice";
  if (const auto* given = call.arguments.if_contains("type"); given && given->is_string())
    target = std::string_view(given->get_string().data(), given->get_string().size());
  // The source row was read for this test: an order can be made from a quote alone, so asking for
  // an order from an order is refused before anything is written.
  const bool allowed =
      target == "invoice" || (target == "order" && is_choice(documents->table, source->values, "type", "quote"));
  if (!allowed)
    return std::unexpected(set_error_column(
        make_invalid_error("a quote converts to an order or an invoice, an order to an invoice"), "type"));
  auto made = copy_sales_document(call.transaction, *call.row, target, 1, call.today);
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

// The credit note is dated today, not on the date of the document it credits.
std::expected<void, ApiError> credit(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto made = copy_sales_document(call.transaction, *call.row, "credit_note", -1, call.today);
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

}  // namespace tarnivel
