#include "logic/documents/documents_recurring.h"

#include <vector>

#include "engine/db/row_history.h"
#include "engine/db/transactions.h"
#include "logic/common/recurrence.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_copies.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// How many of a recurring document's earlier versions are read, at most, to find the day
// its schedule runs from: a monthly schedule from a 30th or 31st is seen again within two
// changes of `next_date`, a yearly one from 29 February within four; the versions between
// are the user's own edits.
constexpr std::size_t kScheduleVersions = 24;

// The whole months of an interval; none for a weekly one.
std::optional<std::uint16_t> interval_months(std::string_view interval) {
  if (interval == "weekly") return std::nullopt;
  if (interval == "quarterly") return 3;
  if (interval == "yearly") return 12;
  return 1;
}

RecurrenceData month_schedule(std::uint16_t months) { return RecurrenceData{months, TimeUnit::Month, 0, std::nullopt}; }

// Whether `date` lies on the schedule that runs from `start` in steps of `months`.
bool on_schedule(std::int32_t start, std::int32_t date, std::uint16_t months) {
  if (start >= date) return start == date;
  return next_occurrence(month_schedule(months), start, date - 1).day == date;
}

// Whether a month step may have clamped a later day of the month down to this day: the
// month's last day, below the 31st.
bool may_be_clamped(std::int32_t date) {
  const CivilDate civil = civil_from_day(date);
  return civil.day < 31 && civil.day == days_in_month(civil.year, civil.month);
}

// The day the recurring document's schedule runs from. `next_date` itself, unless a month
// step clamped it to its month's end, which hides the day it came from: the row's earlier
// versions still hold that day. Walking back while their `next_date` may be clamped, the
// oldest date on whose schedule the stored date lies is the start.
std::int32_t schedule_start(const WriteTransaction& transaction, const FoundTable& recurring, std::uint64_t id,
                            std::int32_t next_date, std::uint16_t months) {
  if (!may_be_clamped(next_date)) return next_date;
  const ReadTransaction committed = transaction.committed_view();
  RowHistoryWalk walk = begin_row_history(committed, recurring.number, id);
  auto versions = read_row_history_batch(committed, walk, kScheduleVersions);
  std::int32_t start = next_date;
  if (!versions) return start;
  for (const HistoryEntry& version : *versions) {
    if (!version.row) break;
    const auto* earlier = cell(recurring.table, *version.row, "next_date").get_if<Value::Date>();
    if (earlier == nullptr || !on_schedule(earlier->day, next_date, months)) break;
    start = earlier->day;
    if (!may_be_clamped(start)) break;
  }
  return start;
}

}  // namespace

std::int32_t next_recurring_date(std::int32_t start, std::int32_t date, std::string_view interval) {
  const std::optional<std::uint16_t> months = interval_months(interval);
  if (!months) return add_to_date(date, 1, TimeUnit::Week);
  if (!on_schedule(start, date, *months)) start = date;
  return next_occurrence(month_schedule(*months), start, date).day;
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
