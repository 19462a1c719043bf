/*
 * Works out the last day of a lease and keeps its subscription in step. `give_notice` derives that
 * day from the notice period and `end_lease` takes today; both write the lease first and then pass
 * the day to `end_lease_subscription`. That function reads only the reference to the subscription
 * from the lease, so the day has to be given separately.
 */
#include "logic/property/lease_end.h"

#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/property/property_leases.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The last day of the calendar month in which the day before `notice_date` falls.
std::int32_t month_end_before(std::int32_t notice_date) {
  const CivilDate civil = civil_from_day(notice_date);
  // The day before a first is itself a month's end. Notice on 1 March with one month reaches 1
  // April and ends the lease on 31 March; notice on 15 March reaches 15 April and ends it on 30
  // April.
  if (civil.day == 1) return notice_date - 1;
  // Counting from the first avoids months of unequal length: a month on from the first is the next
  // first, and the day before it closes the month.
  const std::int32_t first = day_from_civil(civil.year, civil.month, 1);
  return add_to_date(first, 1, TimeUnit::Month) - 1;
}

}  // namespace

void end_lease_subscription(WriteTransaction& transaction, const Table& leases, const std::vector<Value>& lease,
                            std::int32_t last_day) {
  auto subscriptions = transaction.table_by_name("subscription");
  if (!subscriptions) return;
  std::optional<std::uint64_t> id = reference_id(cell(leases, lease, "subscription"));
  if (!id) return;
  std::optional<Row> subscription = transaction.get_row(subscriptions->number, *id);
  if (!subscription) return;
  std::vector<Value> values = subscription->values;
  set_cell(subscriptions->table, values, "end", Value::Date{last_day});
  // Only an active subscription changes state; in another state it gets the new end and keeps its
  // state.
  if (is_choice(subscriptions->table, values, "state", "active"))
    set_cell(subscriptions->table, values, "state", enum_value(subscriptions->table, "state", "non_renewing"));
  write_row_if_changed(transaction, *subscriptions, *id, std::move(values));
}

std::expected<void, ApiError> give_notice(ActionCall& call) {
  auto loaded = load_lease(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const Table& leases = loaded->leases.table;
  // Stands when `notice_period` holds no Span.
  SpanData period{1, TimeUnit::Month};
  if (const auto* given = cell(leases, loaded->lease, "notice_period").get_if<Value::Span>()) period = given->span;
  std::int32_t last_day = month_end_before(add_to_date(call.today, period.every, period.unit));
  // Notice ends a lease no later than it would end anyway: a fixed term that runs out
  // before the notice does keeps its end.
  if (const auto* end = cell(leases, loaded->lease, "end").get_if<Value::Date>(); end && end->day < last_day)
    last_day = end->day;
  std::vector<Value> values = loaded->lease.values;
  set_cell(leases, values, "notice_given", Value::Date{call.today});
  set_cell(leases, values, "end", Value::Date{last_day});
  // `values` is copied here, not moved, because the subscription step still reads it.
  write_row_if_changed(call.transaction, loaded->leases, loaded->lease.id, values);
  end_lease_subscription(call.transaction, leases, values, last_day);
  return {};
}

std::expected<void, ApiError> end_lease(ActionCall& call) {
  auto loaded = load_lease(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const Table& leases = loaded->leases.table;
  // A day set by an earlier notice therefore stands, and the subscription is not touched either.
  if (!cell(leases, loaded->lease, "end").is_null()) return {};
  set_row_column(call.transaction, loaded->leases, loaded->lease.id, "end", Value::Date{call.today});
  // These values predate the write above and still lack the new end, which does no harm: only
  // `subscription` is read from them.
  end_lease_subscription(call.transaction, leases, loaded->lease.values, call.today);
  return {};
}

}  // namespace tarnivel
