#include "logic/property/lease_indexation.h"

#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/common/recurrence.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/property/property_leases.h"
#include "logic/core/report_words.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr i128 kIndexationWhole = 1'000'000;  // 100 % as a Percentage payload

// The yearly raise; the error when the lease is not indexed or the argument is bad.
std::expected<i128, ApiError> indexation_percentage(const ActionCall& call, const Table& leases, const Row& lease) {
  if (is_choice(leases, lease.values, "indexation", "cpi")) {
    auto given = read_argument(call.arguments, "percentage", ColumnType{ColumnType::Kind::Percentage, {}});
    if (!given) return std::unexpected(std::move(given.error()));
    if (given->is_null()) return std::unexpected(build_required_error("percentage"));
    return cell_decimal(*given);
  }
  if (is_choice(leases, lease.values, "indexation", "fixed"))
    return cell_decimal(cell(leases, lease, "indexation_percentage"));
  return std::unexpected(state_conflict("none"));
}

// Whether a price cell holds the same decimal value as the rent (an Amount payload).
bool priced_at(const Value& price, i128 rent) {
  if (const auto* p = price.get_if<Value::Price>()) return checked_mul(rent, kAmountToPrice) == p->units;
  if (const auto* a = price.get_if<Value::Amount>()) return a->units == rent;
  return false;
}

bool valid_on(const Value& valid, std::int32_t day) {
  const auto* validity = valid.get_if<Value::Validity>();
  return validity != nullptr && validity_holds(*validity, day);
}

// The first subscription line valid on the date that is the rent's: booked on the rent
// account (an empty account matches when there is none), or priced at the old rent.
std::optional<Row> rent_line(const WriteTransaction& transaction, const FoundTable& lines,
                             std::uint64_t subscription, std::int32_t date, std::optional<std::uint64_t> rent_account,
                             i128 old_rent) {
  const bool has_account = has_column(lines.table, "account");
  for (std::uint64_t id : ids_referring_to(transaction, lines, "subscription", subscription)) {
    std::optional<Row> line = transaction.get_row(lines.number, id);
    if (!line || !valid_on(cell(lines.table, *line, "valid"), date)) continue;
    if (has_account) {
      const Value& account = cell(lines.table, *line, "account");
      if (std::optional<std::uint64_t> held = reference_id(account)) {
        if (rent_account && *held == *rent_account) return line;
      } else if (account.is_null() && !rent_account) {
        return line;
      }
    }
    if (priced_at(cell(lines.table, *line, "price"), old_rent)) return line;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, ApiError> index_rent(ActionCall& call) {
  auto loaded = load_lease(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  WriteTransaction& transaction = call.transaction;
  const Table& leases = loaded->leases.table;
  const Row& lease = loaded->lease;
  auto percentage = indexation_percentage(call, leases, lease);
  if (!percentage) return std::unexpected(std::move(percentage.error()));
  std::int32_t date = call.today;
  if (const auto* next = cell(leases, lease, "next_indexation").get_if<Value::Date>()) date = next->day;
  const i128 old_rent = cell_decimal(cell(leases, lease, "rent"));
  const std::optional<i128> factor = checked_add(kIndexationWhole, *percentage);
  const std::optional<i128> raised = factor ? checked_mul_div(old_rent, *factor, kIndexationWhole) : std::nullopt;
  const std::optional<i128> new_price = raised ? checked_mul(*raised, kAmountToPrice) : std::nullopt;
  if (!new_price) return std::unexpected(set_error_column(make_invalid_error("too large"), "rent"));
  const i128 new_rent = *raised;

  // A year on from the indexation date, on the day of the month of the lease's start when
  // the date keeps to the start's yearly schedule: a lease from 29 February is indexed on
  // 28 February in common years and on 29 February again in leap years.
  const auto* start = cell(leases, lease, "start").get_if<Value::Date>();
  const std::int32_t next_year =
      start != nullptr ? next_on_month_schedule(start->day, date, 12) : add_to_date(date, 1, TimeUnit::Year);
  std::vector<Value> values = lease.values;
  set_cell(leases, values, "rent", Value::Amount{new_rent});
  set_cell(leases, values, "next_indexation", Value::Date{next_year});
  write_row_if_changed(transaction, loaded->leases, lease.id, std::move(values));

  auto lines = transaction.table_by_name("subscription_line");
  std::optional<std::uint64_t> subscription = reference_id(cell(leases, lease, "subscription"));
  if (!lines || !subscription) return {};
  std::optional<std::uint64_t> rent_account = find_shipped_row(transaction, "ledger_account", "property.rental_income");
  std::optional<Row> line = rent_line(transaction, *lines, *subscription, date, rent_account, old_rent);
  if (!line) return {};
  const auto& validity = cell(lines->table, *line, "valid").get<Value::Validity>();
  // A rent line that starts on the indexation day never runs at the old rent: ending it
  // the day before would give it a validity that ends before it starts.
  if (validity.from >= date) {
    remove_row(transaction, lines->number, line->id, line->tx);
  } else {
    set_row_column(transaction, *lines, line->id, "valid", Value::Validity{validity.from, date - 1});
  }
  std::vector<Value> copy = line->values;
  set_cell(lines->table, copy, "price", Value::Price{*new_price});
  set_cell(lines->table, copy, "valid", Value::Validity{date, std::nullopt});
  set_cell(lines->table, copy, "position", Value());
  add_row(transaction, lines->number, std::move(copy));
  return {};
}

}  // namespace tarnivel
