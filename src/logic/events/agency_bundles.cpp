/*
 * Settles one bundle per call. It picks a period, recounts its used time from the time rows,
 * derives the carried and overage hours, invoices an overage that has no invoice line yet, and
 * writes the period back. After that it opens a retainer's next period or marks a prepaid bundle
 * as used up. The choice of period, the carry-over and the search for the next start day all rely
 * on the periods being sorted by first day.
 */
#include "logic/events/agency_bundles.h"
#include "types/decimal.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/common/recurrence.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_builder.h"
#include "logic/core/lookups.h"
#include "logic/common/rounding.h"
#include "types/time.h"

namespace tarnivel {
namespace {


// A period without a validity counts as day 0 and so sorts ahead of periods with later days.
std::int32_t first_day_of(const Table& periods, const Row& period) {
  const auto* valid = cell(periods, period, "period").get_if<Value::Validity>();
  return valid ? valid->from : 0;
}

// The last day of a month that starts on the given day: 15 March gives 14 April. The month is
// added first and the day taken off after, so 31 January gives 27 February in a year without a
// leap day.
std::int32_t month_on_less_a_day(std::int32_t from) { return add_to_date(from, 1, TimeUnit::Month) - 1; }

std::uint64_t add_period(WriteTransaction& transaction, const FoundTable& periods, std::uint64_t bundle,
                         std::int32_t from, std::optional<std::int32_t> to, std::int64_t hours) {
  return add_row(transaction, periods.number,
                 make_row(periods.table, {{"bundle", Value::Reference{bundle}},
                                          {"period", Value::Validity{from, to}},
                                          {"included", Value::Duration{hours}}}));
}

// The seconds written against the bundle within the days, through `hour` and then
// `ticket_time`.
std::int64_t used_seconds(const WriteTransaction& transaction, std::uint64_t bundle, const Value::Validity& days) {
  std::int64_t used = 0;
  for (std::string_view name : {"hour", "ticket_time"}) {
    // A table that lacks one of these columns adds nothing, and the other is still counted.
    auto table = table_having_columns(transaction.catalogue().tables, name, {"bundle", "date", "duration"});
    if (!table) continue;
    for (const Row& row : transaction.rows_of_table(table->number)) {
      if (!are_values_equal(cell(table->table, row, "bundle"), Value::Reference{bundle})) continue;
      const auto* date = cell(table->table, row, "date").get_if<Value::Date>();
      // Both ends of the period count, an empty end sets no upper limit, and time without a date
      // is left out.
      if (date == nullptr || date->day < days.from || (days.to && date->day > *days.to)) continue;
      used += seconds_of(cell(table->table, row, "duration"));
    }
  }
  return used;
}

// The draft invoice line of the overage; its id, or the refusal.
std::expected<std::uint64_t, ApiError> invoice_overage(ActionCall& call, const Table& bundles, const Row& bundle,
                                                       std::int64_t overage) {
  auto client = reference_id(cell(bundles, bundle, "client"));
  if (!client) return std::unexpected(make_error(404, "missing"));
  SalesLineSpec line;
  line.description = std::string(cell_text(cell(bundles, bundle, "name"))) + " \u2014 " +
                     look_up_word(call, "tables.bundle_period.overage");
  // The quantity is in hours and not seconds, to match a rate per hour.
  line.quantity = hours_quantity(overage);
  line.price = cell_decimal(cell(bundles, bundle, "overage_rate"));
  line.account = find_shipped_row(call.transaction, "ledger_account", "agency.bundles_and_retainers");
  auto made = create_sales_document(call.transaction, "invoice", *client, call.today,
                                    reference_id(cell(bundles, bundle, "project")), {std::move(line)});
  if (!made || made->lines.empty()) return std::unexpected(make_error(404, "missing"));
  return made->lines.front();
}

}  // namespace

std::expected<void, ApiError> settle_bundle(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto bundles = transaction.table_by_name("bundle");
  auto periods = transaction.table_by_name("bundle_period");
  if (!bundles || !periods) return std::unexpected(make_error(404, "missing"));
  auto bundle = transaction.get_row(bundles->number, *call.row);
  if (!bundle) return std::unexpected(make_error(404, "missing"));
  const Table& table = bundles->table;
  const bool retainer = is_choice(table, bundle->values, "type", "retainer");
  const std::int64_t hours = seconds_of(cell(table, *bundle, "hours"));
  const std::int32_t today = call.today;

  std::vector<Row> sorted;
  for (std::uint64_t id : ids_referring_to(transaction, *periods, "bundle", bundle->id)) {
    if (auto row = transaction.get_row(periods->number, id)) sorted.push_back(std::move(*row));
  }
  // Stable, so periods with the same first day keep the order in which the index gave them.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Row& a, const Row& b) {
    return first_day_of(periods->table, a) < first_day_of(periods->table, b);
  });

  std::size_t chosen = 0;
  if (sorted.empty()) {
    // Stays empty for a prepaid bundle without an expiry day, which makes its only period
    // open-ended.
    std::optional<std::int32_t> to;
    if (retainer) {
      to = month_on_less_a_day(today);
    } else if (const auto* expires = cell(table, *bundle, "expires").get_if<Value::Date>()) {
      to = expires->day;
    }
    const std::uint64_t made = add_period(transaction, *periods, bundle->id, today, to, hours);
    // Read back so that the steps below work on a stored row, just as they do for an existing
    // period.
    auto first = transaction.get_row(periods->number, made);
    if (!first) return std::unexpected(make_error(404, "missing"));
    sorted.push_back(std::move(*first));
  } else {
    // The last period stands when none holds today. The search runs from the back, so where
    // periods overlap the one that starts latest wins.
    chosen = sorted.size() - 1;
    for (std::size_t i = sorted.size(); i-- > 0;) {
      const auto* valid = cell(periods->table, sorted[i], "period").get_if<Value::Validity>();
      if (valid && valid->from <= today && (!valid->to || today <= *valid->to)) {
        chosen = i;
        break;
      }
    }
  }
  // `period` and `days` point into `sorted`, so nothing may be added to it or moved in it from
  // here on.
  const Row& period = sorted[chosen];
  const auto* days = cell(periods->table, period, "period").get_if<Value::Validity>();
  if (days == nullptr) return std::unexpected(make_error(404, "missing"));

  std::int64_t carried = 0;
  // What the period before left over, never below zero: 10 hours included, 2 carried and 9 used
  // leave 3. Its stored `used` is taken as it stands, without a recount. The first period has none
  // before it and carries nothing.
  if (retainer && is_choice(table, bundle->values, "unused", "carry_over") && chosen > 0) {
    const Row& previous = sorted[chosen - 1];
    carried = std::max<std::int64_t>(0, seconds_of(cell(periods->table, previous, "included")) +
                                            seconds_of(cell(periods->table, previous, "carried")) -
                                            seconds_of(cell(periods->table, previous, "used")));
  }
  const std::int64_t used = used_seconds(transaction, bundle->id, *days);
  // With 15 hours used, 10 included and 3 carried, the overage is 2. Within the allowance the
  // result is zero or negative, and the column is then left empty.
  const std::int64_t overage = used - seconds_of(cell(periods->table, period, "included")) - carried;

  std::vector<Value> values = period.values;
  set_cell(periods->table, values, "used", Value::Duration{used});
  set_cell(periods->table, values, "carried", carried != 0 ? Value(Value::Duration{carried}) : Value());
  set_cell(periods->table, values, "overage", overage > 0 ? Value(Value::Duration{overage}) : Value());
  // The stored line id is what keeps a second run from invoicing the period again; such a run
  // still updates `overage`. The line is made before the period is written so that its id goes
  // into the same write, and a refusal returns with the period unchanged.
  if (overage > 0 && cell(periods->table, period, "invoice_line").is_null()) {
    auto line = invoice_overage(call, table, *bundle, overage);
    if (!line) return std::unexpected(std::move(line.error()));
    set_cell(periods->table, values, "invoice_line", Value::Reference{*line});
  }
  write_row_if_changed(transaction, *periods, period.id, std::move(values));

  // Only the last period is followed by a new one, and only once its final day has passed, so a
  // rerun within the new period adds nothing. The new period is added with its included hours
  // alone; a later run settles it.
  if (retainer && days->to && *days->to < today && chosen + 1 == sorted.size()) {
    // The next month on the day the retainer's periods run from, clamped to each month's
    // end on its own: after 31 January to 27 February comes 28 February to 30 March. A
    // start day that a clamp hid is found in the first days of the periods before.
    const std::int32_t from = *days->to + 1;
    MonthScheduleStart search(from, 1);
    // Goes back from the newest period, offering first days until the search needs no more. A
    // period without a validity ends it, because the run of start days is broken there.
    for (std::size_t i = sorted.size(); i-- > 0 && search.wants_more();) {
      const auto* valid = cell(periods->table, sorted[i], "period").get_if<Value::Validity>();
      if (valid == nullptr)
        search.stop();
      else
        search.offer(valid->from);
    }
    // One day is taken off because the schedule gives the first day of the period after this one.
    add_period(transaction, *periods, bundle->id, from, next_on_month_schedule(search.start(), from, 1) - 1, hours);
  }
  // Only an active bundle changes, so any other state is kept. Reaching the hours exactly is
  // enough, and a bundle of zero hours is used up at its first settlement.
  if (!retainer && used >= hours && is_choice(table, bundle->values, "state", "active")) {
    set_row_column(transaction, *bundles, bundle->id, "state", enum_value(table, "state", "used_up"));
  }
  return {};
}

}  // namespace tarnivel
