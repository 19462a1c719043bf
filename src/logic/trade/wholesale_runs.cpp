/*
 * Plans delivery runs from the recurrences of routes, puts open stock transfers on them, and
 * finishes a run by validating its transfers. The two actions meet in the transfer's run column,
 * which plan_runs writes and finish_run searches by index. Planning has a fixed order: missing
 * runs are added first, then the runs are collected and matched with transfers through the stops
 * of their routes. An error ends either action at once.
 */
#include "logic/trade/wholesale_runs.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/recurrence.h"
#include "logic/stock/stock_transfers.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Whether one of the runs exists and is not cancelled.
bool has_live_run(const WriteTransaction& transaction, const FoundTable& runs, std::span<const std::uint64_t> ids) {
  // A done run counts as live, so its day is not planned again. A day whose only run was cancelled
  // does get a new one.
  for (std::uint64_t id : ids) {
    auto run = transaction.get_row(runs.number, id);
    if (run && !is_choice(runs.table, run->values, "state", "cancelled")) return true;
  }
  return false;
}

// The transfers that exist and wait to be validated, in the given order.
std::vector<std::uint64_t> transfers_to_finish(const WriteTransaction& transaction, const FoundTable& transfers,
                                               std::span<const std::uint64_t> ids) {
  // Transfers in another state, such as done or cancelled, are left out, so finish_run does not
  // try to validate them.
  std::vector<std::uint64_t> kept;
  for (std::uint64_t id : ids) {
    auto transfer = transaction.get_row(transfers.number, id);
    if (transfer && (is_choice(transfers.table, transfer->values, "state", "ready") ||
                     is_choice(transfers.table, transfer->values, "state", "waiting")))
      kept.push_back(id);
  }
  return kept;
}

// Looks for the column as well as the table, so callers cover both cases with one check.
std::optional<FoundTable> transfers_with_runs(const WriteTransaction& transaction) {
  return table_having_columns(transaction.catalogue().tables, "stock_transfer", {"run"});
}

// Both ends of the window are included. The live-run check before each insert makes planning
// repeatable: a second call over the same window adds no second run for a route and day. Vehicle
// and driver are copied from the route as it is now, so a later change to the route does not alter
// these runs by itself.
void add_runs(WriteTransaction& transaction, const FoundTable& routes, const FoundTable& runs, std::int32_t from,
              std::int32_t to) {
  for (const Row& route : transaction.rows_of_table(routes.number)) {
    const auto* days = cell(routes.table, route, "days").get_if<Value::Recurrence>();
    if (days == nullptr) continue;
    // The counter is wider than a day number because an int32 would overflow when stepping past a
    // `to` at the top of its range.
    for (std::int64_t next = from; next <= to; ++next) {
      const auto day = static_cast<std::int32_t>(next);
      if (!recurs_on(days->recurrence, from, day)) continue;
      const Value key[] = {Value::Reference{route.id}, Value::Date{day}};
      if (has_live_run(transaction, runs, ids_by_index(transaction, runs, "route", key))) continue;
      add_row(transaction, runs.number,
              make_row(runs.table, {{"route", Value::Reference{route.id}},
                                    {"date", Value::Date{day}},
                                    {"vehicle", cell(routes.table, route, "vehicle")},
                                    {"driver", cell(routes.table, route, "driver")},
                                    {"state", enum_value(runs.table, "state", "planned")}}));
    }
  }
}

// An empty result stands for a cell that holds no Date, which lets plan_runs chain its fallbacks
// with value_or.
std::optional<std::int32_t> date_of(const Table& table, const Row& row, std::string_view column) {
  if (const auto* date = cell(table, row, column).get_if<Value::Date>()) return date->day;
  return std::nullopt;
}

}  // namespace

std::expected<void, ApiError> plan_runs(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  const auto& tables = transaction.catalogue().tables;
  auto routes = find_table(tables, "delivery_route");
  if (!routes) return std::unexpected(missing());
  auto runs = find_table(tables, "delivery_run");
  if (!runs) return std::unexpected(missing());
  auto stops = find_table(tables, "route_stop");
  if (!stops) return std::unexpected(missing());
  auto from_argument = read_argument(call.arguments, "from", {Kind::Date, {}});
  if (!from_argument) return std::unexpected(std::move(from_argument.error()));
  auto to_argument = read_argument(call.arguments, "to", {Kind::Date, {}});
  if (!to_argument) return std::unexpected(std::move(to_argument.error()));
  const auto* given_from = from_argument->get_if<Value::Date>();
  // With today as day 100 and neither argument given, `from` is 101 and `to` is 107, a window of
  // seven days.
  const std::int32_t from = given_from ? given_from->day : call.today + 1;
  const auto* given_to = to_argument->get_if<Value::Date>();
  const std::int32_t to = given_to ? given_to->day : from + 6;
  // A run per route per day.
  if (auto bounded = check_day_span(from, to, "to"); !bounded) return std::unexpected(std::move(bounded.error()));

  // This has to come before the runs are collected below, or transfers could not be put on the new
  // ones.
  add_runs(transaction, *routes, *runs, from, to);
  auto transfers = transfers_with_runs(transaction);
  if (!transfers) return std::unexpected(missing());

  // A relation may be a stop on several routes, and a run of any of them will do. A route listed
  // twice does no harm, as the list is only searched.
  std::map<std::uint64_t, std::vector<std::uint64_t>> routes_of_relation;
  for (const Row& stop : transaction.rows_of_table(stops->number)) {
    auto relation = reference_id(cell(stops->table, stop, "relation"));
    auto route = reference_id(cell(stops->table, stop, "route"));
    if (relation && route) routes_of_relation[*relation].push_back(*route);
  }
  struct Run {
    std::uint64_t id = 0;
    std::uint64_t route = 0;
    std::int32_t date = 0;
  };
  // A cancelled run does not drive and a done one has driven: goods put on either would
  // never be loaded, nor validated by finish_run.
  std::vector<Run> all_runs;
  // Runs are not limited to the window here, so a transfer can also go on a live run that was
  // planned earlier for another day.
  for (const Row& run : transaction.rows_of_table(runs->number)) {
    if (is_choice(runs->table, run.values, "state", "cancelled") || is_choice(runs->table, run.values, "state", "done"))
      continue;
    auto route = reference_id(cell(runs->table, run, "route"));
    auto date = date_of(runs->table, run, "date");
    if (route && date) all_runs.push_back({run.id, *route, *date});
  }
  for (const Row& transfer : transaction.rows_of_table(transfers->number)) {
    // A transfer done or cancelled keeps the run it went with, or did not.
    if (is_choice(transfers->table, transfer.values, "state", "done") ||
        is_choice(transfers->table, transfer.values, "state", "cancelled"))
      continue;
    auto relation = reference_id(cell(transfers->table, transfer, "relation"));
    if (!relation) continue;
    auto stop_routes = routes_of_relation.find(*relation);
    if (stop_routes == routes_of_relation.end()) continue;
    const std::int32_t due = date_of(transfers->table, transfer, "scheduled")
                                 .value_or(date_of(transfers->table, transfer, "date").value_or(call.today));
    const Run* chosen = nullptr;
    // Takes the earliest run that is not before the due day. Due on day 105, with run 7 on 104 and
    // runs 8 and 9 on 106, run 7 is too early and run 8 wins the tie by its lower id.
    for (const Run& run : all_runs) {
      if (run.date < due) continue;
      if (std::find(stop_routes->second.begin(), stop_routes->second.end(), run.route) == stop_routes->second.end())
        continue;
      if (chosen == nullptr || run.date < chosen->date || (run.date == chosen->date && run.id < chosen->id))
        chosen = &run;
    }
    // A transfer that already has a run is matched afresh, so it moves when another run now comes
    // first.
    if (chosen) set_row_column(transaction, *transfers, transfer.id, "run", Value::Reference{chosen->id});
  }
  return {};
}

// A run with no waiting or ready transfers succeeds without doing anything. The state of the run
// row itself is not written here.
std::expected<void, ApiError> finish_run(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto transfers = transfers_with_runs(call.transaction);
  if (!transfers) return std::unexpected(missing());
  const Value key[] = {Value::Reference{*call.row}};
  std::vector<std::uint64_t> ids =
      transfers_to_finish(call.transaction, *transfers, ids_by_index(call.transaction, *transfers, "run", key));
  // Sorting fixes the order of validation, and with it which refusal is reported when several
  // transfers would fail.
  std::sort(ids.begin(), ids.end());
  for (std::uint64_t id : ids)
    if (auto validated = validate_stock_transfer(call, id); !validated) return validated;
  return {};
}

}  // namespace tarnivel
