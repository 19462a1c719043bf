/*
 * Loads the lease an action names, and at commit numbers leases and refuses double letting. For
 * the check each touched lease is turned into a half-open range of days and compared with the
 * ranges of the other leases on its unit. A lease that yields no range neither blocks another nor
 * is checked itself. The first overlap or numbering error ends the hook with that error.
 */
#include "logic/property/property_leases.h"

#include <array>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_yearly_numbers.h"
#include "logic/common/row_filters.h"

namespace tarnivel {
namespace {

// The days a lease lets its unit: [from, until), until absent for a lease without end.
struct LetDays {
  std::uint64_t unit = 0;
  std::int64_t from = 0;
  std::optional<std::int64_t> until;
};

// None when the lease lets nothing: another state than "active" or "notice", or no unit.
std::optional<LetDays> let_days(const Table& leases, const Row& lease) {
  if (!is_choice(leases, lease.values, "state", "active") && !is_choice(leases, lease.values, "state", "notice"))
    return std::nullopt;
  std::optional<std::uint64_t> unit = reference_id(cell(leases, lease, "unit"));
  if (!unit) return std::nullopt;
  LetDays days{*unit, 0, std::nullopt};
  if (const auto* start = cell(leases, lease, "start").get_if<Value::Date>()) days.from = start->day;
  // The stored end is the last day let, so one is added: an end on day 100 gives until 101, and a
  // next lease may start on 101 but not on 100. Widening first keeps the sum from overflowing.
  if (const auto* end = cell(leases, lease, "end").get_if<Value::Date>()) days.until = std::int64_t{end->day} + 1;
  return days;
}

// Ranges meet when each starts before the other ends; an absent until never ends, so that side
// holds at once.
bool overlap(const LetDays& a, const LetDays& b) {
  const bool a_before_b_ends = !b.until || a.from < *b.until;
  const bool b_before_a_ends = !a.until || b.from < *a.until;
  return a_before_b_ends && b_before_a_ends;
}

}  // namespace

std::expected<LoadedLease, ApiError> load_lease(const ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto leases = call.transaction.table_by_name("lease");
  if (!leases) return std::unexpected(make_error(404, "missing"));
  auto lease = call.transaction.get_row(leases->number, *call.row);
  if (!lease) return std::unexpected(make_error(404, "missing"));
  return LoadedLease{std::move(*leases), std::move(*lease)};
}

std::expected<void, EngineError> property_derive_on_commit(WriteTransaction& transaction) {
  if (auto numbered = assign_yearly_numbers(transaction, "lease", "HC", "start"); !numbered) return numbered;
  // Looked up after the numbering, so a table lacking one of these columns still gets its numbers.
  auto leases = table_having_columns(transaction.catalogue().tables, "lease", {"unit", "start", "end", "state"});
  if (!leases) return {};
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), leases->number, transaction)) {
    std::optional<Row> lease = transaction.get_row(leases->number, id);
    // A touched lease that can no longer be read has nothing to check.
    if (!lease) continue;
    std::optional<LetDays> days = let_days(leases->table, *lease);
    if (!days) continue;
    const std::array<Value, 1> key{Value::Reference{days->unit}};
    for (std::uint64_t other_id : ids_by_index(transaction, *leases, "unit", key)) {
      // The index lists the lease itself too, and it would overlap its own days.
      if (other_id == id) continue;
      std::optional<Row> other = transaction.get_row(leases->number, other_id);
      if (!other) continue;
      std::optional<LetDays> other_days = let_days(leases->table, *other);
      if (other_days && overlap(*days, *other_days))
        return std::unexpected(invalid_cell(*leases, id, "unit", "the unit is let to another tenant at this time"));
    }
  }
  return {};
}

}  // namespace tarnivel
