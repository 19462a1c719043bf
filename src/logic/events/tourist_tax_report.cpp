/*
 * Reads the reservation rows once, keeps those that pass the state and arrival filters, sorts the
 * kept rows by arrival and then walks them a second time to build the lines and the four running
 * totals. Adding starts only after filtering, so a row that is left out can neither change a total
 * nor cause a refusal. The call's transaction is only read, and a total that overflows ends the
 * report without a partial result.
 */
#include "logic/events/tourist_tax_report.h"

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

}  // namespace

std::expected<ReportResult, ApiError> tourist_tax(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  auto reservations = read.table_by_name("reservation");
  if (!reservations) return std::unexpected(make_error(404, "missing"));
  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  const Zone zone = today_for_administration(read).zone;
  const Table& table = reservations->table;

  struct Listed {
    // Holds the instant taken from the `from` cell, so the sort below compares plain integers
    // instead of looking the cell up again.
    std::int64_t arrival = 0;
    Row row;
  };
  std::vector<Listed> listed;
  for (Row& row : read.rows_of_table(reservations->number)) {
    // The filter names the states to drop, so a reservation in any other state goes on to the date
    // check.
    if (is_choice(table, row.values, "state", "cancelled") || is_choice(table, row.values, "state", "no_show") ||
        is_choice(table, row.values, "state", "requested")) {
      continue;
    }
    const auto* arrival = cell(table, row, "from").get_if<Value::Timestamp>();
    if (arrival == nullptr) continue;
    // The bounds are days while the cell is an instant, so the zone decides the day. An arrival at
    // 22:30 UTC on 30 June, in a zone two hours ahead, falls on 1 July and belongs to a report
    // that starts there.
    const std::int32_t day = local_date_of(arrival->micros, zone);
    // A bound that was not given is empty and filters nothing; a day equal to a bound stays in.
    if ((*from && day < **from) || (*to && day > **to)) continue;
    listed.push_back({arrival->micros, std::move(row)});
  }
  // Stability matters here: equal arrivals keep the order of the table scan.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Listed& a, const Listed& b) { return a.arrival < b.arrival; });

  ReportResult result;
  result.columns = {report_column("reservation", ColumnType::reference("reservation"), "tables.stay_guest.reservation"),
                    report_column("from", {Kind::Timestamp, {}}, "tables.reservation.from"),
                    report_column("nights", {Kind::Integer, {}}, "tables.reservation.nights"),
                    report_column("guest_nights", {Kind::Integer, {}}, "tables.reservation.guest_nights"),
                    report_column("amount", {Kind::Amount, {}}, "tables.reservation.amount"),
                    report_column("tourist_tax", {Kind::Amount, {}}, "tables.reservation.tourist_tax")};
  std::int64_t nights = 0;
  std::int64_t guest_nights = 0;
  i128 amount = 0;
  i128 tax = 0;
  for (const Listed& entry : listed) {
    const Row& row = entry.row;
    auto nights_counted =
        count_or_too_large(checked_count_add(nights, integer_or_zero(cell(table, row, "nights"))), "nights");
    if (!nights_counted) return std::unexpected(std::move(nights_counted.error()));
    nights = *nights_counted;
    auto counted = count_or_too_large(
        checked_count_add(guest_nights, integer_or_zero(cell(table, row, "guest_nights"))), "guest_nights");
    if (!counted) return std::unexpected(std::move(counted.error()));
    guest_nights = *counted;
    // The amounts are added into the running total itself; the if only looks at whether that
    // failed.
    if (auto added = add_or_too_large(amount, cell_decimal(cell(table, row, "amount")), "amount"); !added)
      return std::unexpected(std::move(added.error()));
    if (auto added = add_or_too_large(tax, cell_decimal(cell(table, row, "tourist_tax")), "tourist_tax"); !added)
      return std::unexpected(std::move(added.error()));
    result.rows.push_back({Value::Reference{row.id}, cell(table, row, "from"), cell(table, row, "nights"),
                           cell(table, row, "guest_nights"), cell(table, row, "amount"),
                           cell(table, row, "tourist_tax")});
  }
  result.rows.push_back({Value(), Value(), Value::Integer{nights}, Value::Integer{guest_nights},
                         Value::Amount{amount}, Value::Amount{tax}});
  return result;
}

}  // namespace tarnivel
