/*
 * Carries recurring maintenance from plan to work order and back. generate_requests turns due
 * plans into requests, start_request and finish_request stamp dates on those, and finishing one
 * also moves its plan's next date on. The actions leave an object's next_maintenance alone;
 * maintenance_derive_on_commit recomputes it from the plans the transaction touched. The date
 * arithmetic, plan_schedule_start followed by after_plan_interval, is exported so that a forecast
 * can step dates exactly as finish_request does.
 */
#include "logic/transport/maintenance_plans.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/common/recurrence.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/documents/documents_yearly_numbers.h"
#include "logic/core/lookups.h"

namespace tarnivel {
namespace {


// Works the date out anew from all plans of the object instead of adjusting the stored one, so a
// plan that was postponed, switched off or removed is handled the same way as a new one.
void refresh_next_maintenance(WriteTransaction& transaction, const FoundTable& plans, const FoundTable& objects,
                              std::uint64_t object) {
  // The id may come from an old version of a plan, and its object may be gone by now.
  if (!transaction.get_row(objects.number, object)) return;
  std::optional<std::int32_t> earliest;
  for (std::uint64_t id : ids_referring_to(transaction, plans, "object", object)) {
    auto plan = transaction.get_row(plans.number, id);
    if (!plan || cell(plans.table, *plan, "active") != kTrue) continue;
    const auto* next = cell(plans.table, *plan, "next").get_if<Value::Date>();
    if (next != nullptr && (!earliest || next->day < *earliest)) earliest = next->day;
  }
  // Without an active plan that has a date, Null replaces whatever date the object still carried.
  set_row_column(transaction, objects, object, "next_maintenance",
                 earliest ? Value{Value::Date{*earliest}} : Value{});
}

// Hands the table and the row out by value, so the caller owns both; a missing target, table or
// row gives the same 404.
std::expected<std::pair<FoundTable, Row>, ApiError> targeted_request(const ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto requests = call.transaction.table_by_name("maintenance_request");
  if (!requests) return std::unexpected(make_error(404, "missing"));
  auto request = call.transaction.get_row(requests->number, *call.row);
  if (!request) return std::unexpected(make_error(404, "missing"));
  return std::pair{std::move(*requests), std::move(*request)};
}

}  // namespace

bool is_open_request(const Table& requests, const Row& request) {
  return is_choice(requests, request.values, "state", "new") ||
         is_choice(requests, request.values, "state", "planned") ||
         is_choice(requests, request.values, "state", "in_progress");
}

namespace {

// The whole months of a plan's interval (every 0 as 1; no Span: twelve); none for days
// and weeks.
std::optional<std::uint16_t> plan_interval_months(const Value& interval) {
  const auto* span = interval.get_if<Value::Span>();
  if (span == nullptr) return 12;
  // A step of 0 would leave the date where it is, so it counts as 1: every 0 months means monthly.
  const std::int64_t every = span->span.every == 0 ? 1 : span->span.every;
  return whole_months_of(every, span->span.unit);
}

}  // namespace

std::int32_t after_plan_interval(const Value& interval, std::int32_t start, std::int32_t day) {
  if (std::optional<std::uint16_t> months = plan_interval_months(interval))
    return next_on_month_schedule(start, day, *months);
  // Reached only when plan_interval_months gave none, which it does only for a cell that holds a
  // Span, so this get is valid.
  const auto& span = interval.get<Value::Span>().span;
  return add_to_date(day, span.every == 0 ? 1 : span.every, span.unit);
}

std::optional<std::int32_t> plan_schedule_start(const ReadTransaction& committed, const FoundTable& plans,
                                                const Row& plan) {
  const auto* next = cell(plans.table, plan, "next").get_if<Value::Date>();
  if (next == nullptr) return std::nullopt;
  std::optional<std::uint16_t> months = plan_interval_months(cell(plans.table, plan, "interval"));
  // Steps of days or weeks are never clamped to a month's end, so the plan's history need not be
  // searched.
  if (!months) return next->day;
  return month_schedule_start_in_history(committed, plans, plan.id, "next", next->day, *months);
}

std::expected<void, EngineError> maintenance_derive_on_commit(WriteTransaction& transaction) {
  // Fetched before this function writes; its own writes go to requests and objects, so no change
  // to a plan is missed.
  const TouchedRows touched = transaction.touched_rows();
  if (auto numbered = assign_yearly_numbers(transaction, "maintenance_request", "OH", "requested"); !numbered)
    return numbered;
  auto plans = table_having_columns(transaction.catalogue().tables, "maintenance_plan", {"object", "next", "active"});
  auto objects = table_having_columns(transaction.catalogue().tables, "object", {"next_maintenance"});
  // A catalogue without these tables or columns is no error: the commit goes on, with the requests
  // already numbered.
  if (!plans || !objects) return {};
  std::set<std::uint64_t> affected;
  for (const TableRowId& pair : touched) {
    if (pair.table != plans->number) continue;
    // Both versions count because a plan can change objects: moved from object 7 to 9, its
    // snapshot row yields 7 and its current row 9, and both dates need refreshing. An added or
    // deleted plan has just one of the two.
    for (const auto& version : {transaction.get_row(pair.table, pair.id),
                                transaction.read_row_at_snapshot(pair.table, pair.id)}) {
      if (!version) continue;
      if (auto object = reference_id(cell(plans->table, *version, "object"))) affected.insert(*object);
    }
  }
  for (std::uint64_t object : affected) refresh_next_maintenance(transaction, *plans, *objects, object);
  return {};
}

std::expected<void, ApiError> generate_requests(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto plans = transaction.table_by_name("maintenance_plan");
  auto requests = transaction.table_by_name("maintenance_request");
  if (!plans || !requests) return std::unexpected(make_error(404, "missing"));
  auto until_value = read_argument(call.arguments, "until", ColumnType{ColumnType::Kind::Date, {}});
  if (!until_value) return std::unexpected(std::move(until_value.error()));
  const std::int32_t until = until_value->is<Value::Date>() ? until_value->get<Value::Date>().day : call.today;

  const Table& plan_table = plans->table;
  const Table& request_table = requests->table;
  std::vector<Row> due;
  for (Row& plan : transaction.rows_of_table(plans->number)) {
    if (cell(plan_table, plan, "active") != kTrue) continue;
    const auto* next = cell(plan_table, plan, "next").get_if<Value::Date>();
    if (next != nullptr && next->day <= until) due.push_back(std::move(plan));
  }
  // A plan never has two open requests: the requests this run adds are for other plans.
  std::set<std::uint64_t> held_back;
  for (const Row& request : transaction.rows_of_table(requests->number)) {
    if (!is_open_request(request_table, request)) continue;
    if (auto plan = reference_id(cell(request_table, request, "plan"))) held_back.insert(*plan);
  }
  // A plan that is several intervals behind still gets one request, since its next stays put until
  // finish_request moves it. A second run with the same date adds nothing for a plan whose request
  // is still open.
  for (const Row& plan : due) {
    if (held_back.count(plan.id) != 0) continue;
    const Value plan_reference = Value::Reference{plan.id};
    const Value& next = cell(plan_table, plan, "next");
    // The plan's date, not today's, goes into requested, and numbering takes its year from there:
    // a request generated in December for 5 January is numbered in the new year.
    add_row(transaction, requests->number,
            make_row(request_table, {{"object", cell(plan_table, plan, "object")},
                                     {"plan", plan_reference},
                                     {"kind", enum_value(request_table, "kind", "preventive")},
                                     {"subject", cell(plan_table, plan, "description")},
                                     {"requested", next},
                                     {"scheduled", next}}));
  }
  return {};
}

std::expected<void, ApiError> start_request(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto requests = call.transaction.table_by_name("maintenance_request");
  if (!requests) return std::unexpected(make_error(404, "missing"));
  auto request = call.transaction.get_row(requests->number, *call.row);
  // Unlike in finish_request, a row that is gone passes silently. A date already planned is kept.
  if (request && cell(requests->table, *request, "scheduled").is_null())
    set_row_column(call.transaction, *requests, request->id, "scheduled", Value::Date{call.today});
  return {};
}

std::expected<void, ApiError> finish_request(ActionCall& call) {
  auto found = targeted_request(call);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [requests, request] = *found;
  WriteTransaction& transaction = call.transaction;
  const auto* done_on = cell(requests.table, request, "done_on").get_if<Value::Date>();
  const std::int32_t done = done_on ? done_on->day : call.today;
  set_row_column(transaction, requests, request.id, "done_on", Value::Date{done});

  auto plans = transaction.table_by_name("maintenance_plan");
  if (!plans) return {};
  auto plan_id = reference_id(cell(requests.table, request, "plan"));
  if (!plan_id) return {};
  auto plan = transaction.get_row(plans->number, *plan_id);
  if (!plan) return {};
  const Table& table = plans->table;
  // Changes go into a copy because the old next and interval are still read from the plan's row
  // below.
  std::vector<Value> values = plan->values;
  set_cell(table, values, "last_done", Value::Date{done});
  const auto* next = cell(table, *plan, "next").get_if<Value::Date>();
  // Counting from the planned day keeps late work from shifting the schedule: due 10 March and
  // done 25 March, a monthly plan moves to 10 April. Only a plan without next counts from the day
  // of completion, here giving 25 April.
  const std::int32_t from = next ? next->day : done;
  const std::int32_t start = plan_schedule_start(transaction.committed_view(), *plans, *plan).value_or(from);
  set_cell(table, values, "next", Value::Date{after_plan_interval(cell(table, *plan, "interval"), start, from)});
  write_row_if_changed(transaction, *plans, plan->id, std::move(values));
  return {};
}

}  // namespace tarnivel
