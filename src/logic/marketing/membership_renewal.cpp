#include "logic/marketing/membership_renewal.h"

#include <array>

#include "engine/db/transactions.h"
#include "logic/common/recurrence.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/marketing/membership_hook.h"
#include "types/time.h"

namespace tarnivel {

bool any_membership_covers(const RowReader& source, const FoundTable& memberships,
                           std::span<const std::uint64_t> ids, std::int32_t day) {
  for (std::uint64_t id : ids) {
    std::optional<Row> row = source.get_row(memberships.number, id);
    if (!row || is_choice(memberships.table, row->values, "state", "cancelled")) continue;
    const auto* valid = cell(memberships.table, *row, "valid").get_if<Value::Validity>();
    if (valid != nullptr && validity_holds(*valid, day)) return true;
  }
  return false;
}

std::optional<std::string_view> member_type_period(const Table& types, const std::vector<Value>& type) {
  return enum_choice_of(types, type, "period");
}

namespace {

// The day a member's run of memberships keeps to, for a renewal from `next` in steps of
// `months`: `next` itself, unless a month step clamped it to its month's end, which hides
// the day the run started on. The first days of the memberships that run on without a
// gap before it, newest first (the renewed one's own first), still hold that day; a
// member's run from the 31st needs at most two of them.
std::int32_t renewal_schedule_start(const WriteTransaction& transaction, const FoundTable& memberships,
                                    std::span<const std::uint64_t> ids, std::int32_t first, std::int32_t next,
                                    std::uint16_t months) {
  MonthScheduleStart search(next, months);
  while (search.wants_more()) {
    search.offer(first);
    if (!search.wants_more()) break;
    std::optional<std::int32_t> before;
    for (std::uint64_t id : ids) {
      std::optional<Row> row = transaction.get_row(memberships.number, id);
      const auto* valid = row ? cell(memberships.table, *row, "valid").get_if<Value::Validity>() : nullptr;
      if (valid != nullptr && valid->to && *valid->to == first - 1 && valid->from < first) {
        before = valid->from;
        break;
      }
    }
    if (!before) break;
    first = *before;
  }
  return search.start();
}

}  // namespace

std::expected<void, ApiError> renew(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto memberships = transaction.table_by_name("membership");
  auto types = transaction.table_by_name("member_type");
  if (!memberships || !types) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> old = transaction.get_row(memberships->number, *call.row);
  if (!old) return std::unexpected(make_error(404, "missing"));
  const Table& table = memberships->table;

  const auto* valid = cell(table, *old, "valid").get_if<Value::Validity>();
  if (valid == nullptr || !valid->to) return std::unexpected(state_conflict("open_ended"));
  const std::int32_t next = *valid->to + 1;

  const std::array<Value, 1> member{clone_value(cell(table, *old, "member"))};
  const std::vector<std::uint64_t> others = ids_by_index(transaction, *memberships, "member", member);
  if (any_membership_covers(transaction, *memberships, others, next))
    return std::unexpected(state_conflict("renewed"));

  std::optional<std::string_view> word;
  if (auto type_id = reference_id(cell(table, *old, "type")))
    if (std::optional<Row> type = transaction.get_row(types->number, *type_id))
      word = member_type_period(types->table, type->values);
  // Month steps keep the day the run of memberships started on, clamped to each month's
  // end on its own: monthly from 31 January runs to 27 February, then to 30 March.
  const auto months = static_cast<std::uint16_t>(period_months(word.value_or("")));
  const std::int32_t start = renewal_schedule_start(transaction, *memberships, others, valid->from, next, months);
  const std::int32_t last = next_on_month_schedule(start, next, months) - 1;

  std::vector<Value> values = old->values;
  set_cell(table, values, "valid", Value::Validity{next, last});
  set_cell(table, values, "state", enum_value(table, "state", "active"));
  set_cell(table, values, "cancelled_on", Value());
  set_cell(table, values, "cancel_reason", Value());
  add_row(transaction, memberships->number, std::move(values));
  return {};
}

}  // namespace tarnivel
