#include "logic/documents/documents_recurring.h"

#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_copies.h"
#include "types/time.h"

namespace tarnivel {
namespace {

}  // namespace

std::int32_t next_recurring_date(std::int32_t date, std::string_view interval) {
  if (interval == "weekly") return add_to_date(date, 1, TimeUnit::Week);
  if (interval == "quarterly") return add_to_date(date, 3, TimeUnit::Month);
  if (interval == "yearly") return add_to_date(date, 1, TimeUnit::Year);
  return add_to_date(date, 1, TimeUnit::Month);
}

std::expected<void, ApiError> generate(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  const std::vector<Table>& tables = transaction.catalogue().tables;
  std::optional<FoundTable> recurring =
      table_having_columns(tables, "recurring_document", {"template", "interval", "next_date"});
  if (!recurring) return std::unexpected(missing());
  std::optional<Row> row = transaction.get_row(recurring->number, *call.row);
  if (!row) return std::unexpected(missing());
  const Table& table = recurring->table;

  if (cell(table, *row, "active") == Value(Value::Boolean{false})) return std::unexpected(state_conflict("inactive"));
  const auto* model = cell(table, *row, "template").get_if<Value::Reference>();
  const auto* next = cell(table, *row, "next_date").get_if<Value::Date>();
  if (model == nullptr || next == nullptr) return std::unexpected(missing());

  auto made = copy_sales_document(transaction, model->id, "invoice", 1, next->day);
  if (!made) return std::unexpected(std::move(made.error()));

  std::optional<FoundTable> documents = find_table(tables, "sales_document");
  if (!documents) return std::unexpected(missing());
  if (const auto* client = cell(table, *row, "client").get_if<Value::Reference>()) {
    std::optional<Row> invoice = transaction.get_row(documents->number, *made);
    if (!invoice) return std::unexpected(missing());
    std::vector<Value> values = invoice->values;
    const Value own = *client;
    if (cell(documents->table, values, "client") != own) set_cell(documents->table, values, "addressee", Value());
    set_cell(documents->table, values, "client", own);
    write_row_if_changed(transaction, *documents, *made, std::move(values));
  }

  std::optional<std::string_view> interval = enum_choice_of(table, row->values, "interval");
  set_row_column(transaction, *recurring, *call.row, "next_date",
                 Value::Date{next_recurring_date(next->day, interval.value_or(""))});
  return {};
}

}  // namespace tarnivel
