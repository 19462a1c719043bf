#include "logic/documents/documents_recurring.h"

#include <vector>

#include "engine/db/transactions.h"
#include "logic/common/recurrence.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_copies.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The whole months of an interval; none for a weekly one.
std::optional<std::uint16_t> interval_months(std::string_view interval) {
  if (interval == "weekly") return std::nullopt;
  if (interval == "quarterly") return 3;
  if (interval == "yearly") return 12;
  return 1;
}

// The day the recurring document's schedule runs from. `next_date` itself, unless a month
// step clamped it to its month's end, which hides the day it came from: the row's earlier
// versions still hold that day. They are walked back, a batch at a time and however many
// edits lie between, until a `next_date` no step can have clamped (at most a few
// generations back: within two for a 31st, four for 29 February) or one off the schedule.
std::int32_t schedule_start(const WriteTransaction& transaction, const FoundTable& recurring, std::uint64_t id,
                            std::int32_t next_date, std::uint16_t months) {
  return month_schedule_start_in_history(transaction.committed_view(), recurring, id, "next_date", next_date, months);
}

}  // namespace

std::int32_t next_recurring_date(std::int32_t start, std::int32_t date, std::string_view interval) {
  const std::optional<std::uint16_t> months = interval_months(interval);
  if (!months) return add_to_date(date, 1, TimeUnit::Week);
  return next_on_month_schedule(start, date, *months);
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

  const std::string_view interval = enum_choice_of(table, row->values, "interval").value_or("");
  const std::optional<std::uint16_t> months = interval_months(interval);
  const std::int32_t start = months ? schedule_start(transaction, *recurring, *call.row, next->day, *months) : next->day;
  set_row_column(transaction, *recurring, *call.row, "next_date",
                 Value::Date{next_recurring_date(start, next->day, interval)});
  return {};
}

}  // namespace tarnivel
