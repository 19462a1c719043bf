#include "logic/trade/wholesale_credit.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/common/row_filters.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// What a document adds to its addressee's exposure as `relation_exposure` counts it: an
// order sent or accepted, an invoice sent; none for anything else.
bool counts_as_credit(const Table& documents, const std::vector<Value>& values) {
  if (is_choice(documents, values, "type", "order"))
    return is_choice(documents, values, "state", "sent") || is_choice(documents, values, "state", "accepted");
  return is_choice(documents, values, "type", "invoice") && is_choice(documents, values, "state", "sent");
}

// Whether the transaction raises what the document asks of its addressee's credit: it
// counts now and did not before (sent now, new or from "draft"), or it counted before and
// came to this relation or to this type, or its gross grew. An invoice set back from
// "paid" to "sent" has a payment undone: that is no new credit, and neither is a payment
// that lowers its open amount.
bool raises_exposure(const WriteTransaction& transaction, const FoundTable& documents, const Row& document) {
  const Table& table = documents.table;
  if (!counts_as_credit(table, document.values)) return false;
  auto committed = transaction.read_row_at_snapshot(documents.number, document.id);
  if (!committed) return true;
  if (!counts_as_credit(table, committed->values)) return !is_choice(table, committed->values, "state", "paid");
  if (cell(table, *committed, "addressee") != cell(table, document, "addressee") ||
      cell(table, *committed, "type") != cell(table, document, "type"))
    return true;
  return cell_decimal(cell(table, document, "gross")) > cell_decimal(cell(table, *committed, "gross"));
}

}  // namespace

std::expected<Exposure, std::string_view> relation_exposure(const RowSource& source, std::uint64_t relation) {
  Exposure exposure;
  auto documents = find_table(source.catalogue().tables, "sales_document");
  if (!documents) return exposure;
  const Table& table = documents->table;
  const Value key[] = {Value::Reference{relation}};
  for (const Row& document : find_rows_by_index(source, *documents, "addressee", key)) {
    auto type = enum_choice_of(table, document.values, "type");
    auto state = enum_choice_of(table, document.values, "state");
    if (!type || !state) continue;
    if (*type == "order" && (*state == "sent" || *state == "accepted")) {
      auto orders = checked_add(exposure.orders, cell_decimal(cell(table, document, "gross")));
      if (!orders) return std::unexpected("orders");
      exposure.orders = *orders;
    } else if ((*type == "invoice" || *type == "credit_note") && *state == "sent") {
      auto receivables = checked_add(exposure.receivables, cell_decimal(cell(table, document, "open")));
      if (!receivables) return std::unexpected("receivables");
      exposure.receivables = *receivables;
    }
  }
  auto total = checked_add(exposure.receivables, exposure.orders);
  if (!total) return std::unexpected("exposure");
  exposure.total = *total;
  return exposure;
}

std::expected<void, EngineError> wholesale_derive_on_commit(WriteTransaction& transaction) {
  const auto& tables = transaction.catalogue().tables;
  auto settings = find_table(tables, "settings");
  if (!settings) return {};
  auto settings_row = transaction.get_row(settings->number, 1);
  if (!settings_row || !is_choice(settings->table, settings_row->values, "credit_check", "block")) return {};
  auto documents = find_table(tables, "sales_document");
  auto relations = find_table(tables, "relation");
  if (!documents || !relations) return {};
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), documents->number, transaction)) {
    auto document = transaction.get_row(documents->number, id);
    if (!document || !raises_exposure(transaction, *documents, *document)) continue;
    auto addressee = reference_id(cell(documents->table, *document, "addressee"));
    if (!addressee) continue;
    auto relation = transaction.get_row(relations->number, *addressee);
    if (!relation) continue;
    if (cell(relations->table, *relation, "credit_hold") == Value{Value::Boolean{true}})
      return std::unexpected(invalid_cell_text(*documents, id, "addressee", "the relation is on credit hold"));
    const auto* limit = cell(relations->table, *relation, "credit_limit").get_if<Value::Amount>();
    if (limit == nullptr) continue;
    // An exposure beyond the range refuses the commit on the document's gross rather than
    // being compared wrapped.
    const auto exposure = relation_exposure(transaction, *addressee);
    if (!exposure) return std::unexpected(invalid_cell(*documents, id, "gross", "too large"));
    if (exposure->total > limit->units)
      return std::unexpected(
          invalid_cell_text(*documents, id, "addressee", "the relation's credit limit would be passed"));
  }
  return {};
}

}  // namespace tarnivel
