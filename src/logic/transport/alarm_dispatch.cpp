/*
 * Numbers alarms on commit and records when they were dispatched, reached and closed. The three
 * actions differ only in the column they hand to stamp_alarm_time, which fills it once, so
 * repeating an action leaves the first time in place.
 */
#include "logic/transport/alarm_dispatch.h"

#include <string_view>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_yearly_numbers.h"
#include "logic/core/lookups.h"

namespace tarnivel {
namespace {

std::expected<void, ApiError> stamp_alarm_time(ActionCall& call, std::string_view column) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto alarms = transaction.table_by_name("alarm");
  if (!alarms) return std::unexpected(make_error(404, "missing"));
  auto alarm = transaction.get_row(alarms->number, *call.row);
  // The column is checked before its cell is read, since a release may define alarms without it;
  // the action then succeeds and writes nothing.
  if (!alarm || !has_column(alarms->table, column)) return {};
  if (cell(alarms->table, *alarm, column).is_null())
    set_row_column(transaction, *alarms, alarm->id, column, now_value());
  return {};
}

}  // namespace

std::expected<void, EngineError> alarms_derive_on_commit(WriteTransaction& transaction) {
  return assign_yearly_numbers(transaction, "alarm", "AL", "received");
}

std::expected<void, ApiError> dispatch_alarm(ActionCall& call) { return stamp_alarm_time(call, "dispatched"); }
std::expected<void, ApiError> arrive_at_alarm(ActionCall& call) { return stamp_alarm_time(call, "arrived"); }
std::expected<void, ApiError> close_alarm(ActionCall& call) { return stamp_alarm_time(call, "finished"); }

}  // namespace tarnivel
