/*
 * Adds a year's tax returns for client relations and skips those already stored, so a repeated run
 * for the same year adds only what is new. The stored obligations are read once into a list; then
 * the periods each client owes are worked out from the relation's cells and compared with that
 * list before a row is added. Periods travel as inclusive day numbers, from whose last day the
 * deadline is derived.
 */
#include "logic/projects/service_trade_obligations.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// Years whose day numbers fit the 32-bit range with room for the next year's deadlines.
constexpr std::int64_t kFarthestYear = 5'000'000;

struct Obligation {
  std::optional<std::uint64_t> client;
  Value type;
  Value period;
};

struct Owed {
  // Views a string literal passed on by owed_by, so it stays valid after the vector is returned.
  std::string_view type;
  std::int32_t first = 0;  // day numbers, both inclusive
  std::int32_t last = 0;
};

std::int32_t last_day_of_month(std::int32_t year, unsigned month) {
  return day_from_civil(year, month, days_in_month(year, month));
}

// The returns of `months` months each that cover the year.
void add_periods(std::vector<Owed>& owed, std::string_view type, std::int32_t year, unsigned months) {
  // `months` must divide 12, or the last period would run past December: 3 gives periods starting
  // in months 1, 4, 7 and 10, the last ending in month 12.
  for (unsigned first = 1; first <= 12; first += months) {
    owed.push_back({type, day_from_civil(year, first, 1), last_day_of_month(year, first + months - 1)});
  }
}

// The last day of the month after the one the period ends in.
std::int32_t deadline_of(std::int32_t last) {
  const CivilDate end = civil_from_day(last);
  // A period ending 31 December 2026 is due 31 January 2027; one ending 31 March is due 30 April.
  return end.month == 12 ? last_day_of_month(end.year + 1, 1) : last_day_of_month(end.year, end.month + 1);
}

std::vector<Owed> owed_by(const Table& relations, const Row& client, std::int32_t year) {
  std::vector<Owed> owed;
  auto vat_period = enum_choice_of(relations, client.values, "client_vat_period");
  if (vat_period == "month") add_periods(owed, "vat_return", year, 1);
  if (vat_period == "quarter") add_periods(owed, "vat_return", year, 3);
  if (vat_period == "year") add_periods(owed, "vat_return", year, 12);
  // Either cell is enough, and both together still add the twelve returns once: a client with
  // quarterly VAT and a wage tax number owes 4 + 12 = 16.
  if (!cell(relations, client, "wage_tax_number").is_null() ||
      cell(relations, client, "payroll_service") == Value(Value::Boolean{true})) {
    add_periods(owed, "wage_tax_return", year, 1);
  }
  return owed;
}

}  // namespace

std::expected<void, ApiError> generate_obligations(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto obligations = table_having_columns(tables, "obligation", {"client", "type", "period", "deadline"});
  auto relations = table_having_columns(tables, "relation");
  if (!obligations || !relations) return std::unexpected(make_error(404, "missing"));
  auto year_argument = integer_argument_or(call.arguments, "year", civil_from_day(call.today).year);
  if (!year_argument) return std::unexpected(std::move(year_argument.error()));
  // Clamped while still 64 bits wide, so the cast cannot wrap: an argument of 9,000,000 becomes
  // the year 5,000,000 instead of being refused.
  const auto year = static_cast<std::int32_t>(std::clamp<std::int64_t>(*year_argument, -kFarthestYear, kFarthestYear));

  const Table& table = obligations->table;
  // Not extended as rows are added: within one run, a client's periods of the same type differ
  // from each other.
  std::vector<Obligation> existing;
  for (const Row& row : transaction.rows_of_table(obligations->number)) {
    existing.push_back({reference_id(cell(table, row, "client")), cell(table, row, "type"), cell(table, row, "period")});
  }

  const Value client_kind = enum_value(relations->table, "kind", "client");
  for (const Row& client : transaction.rows_of_table(relations->number)) {
    if (cell(relations->table, client, "kind") != client_kind) continue;
    for (const Owed& owed : owed_by(relations->table, client, year)) {
      const Value type = enum_value(table, "type", owed.type);
      const Value period = Value::Validity{owed.first, owed.last};
      // State and deadline are not compared, so an obligation whose state has moved on still
      // prevents a second one. The period must match on both days: a stored quarter does not stand
      // in for its months.
      const bool there = std::any_of(existing.begin(), existing.end(), [&](const Obligation& held) {
        return held.client == client.id && held.type == type && held.period == period;
      });
      if (there) continue;
      add_row(transaction, obligations->number,
              make_row(table, {{"client", Value::Reference{client.id}},
                               {"type", type},
                               {"period", period},
                               {"deadline", Value::Date{deadline_of(owed.last)}},
                               {"state", enum_value(table, "state", "to_do")}}));
    }
  }
  return {};
}

}  // namespace tarnivel
