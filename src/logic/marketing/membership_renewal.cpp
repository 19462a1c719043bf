#include "logic/marketing/membership_renewal.h"

#include <array>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/marketing/membership_hook.h"
#include "types/time.h"

namespace tarnivel {

bool any_membership_covers(const RowReader& source, const FoundTable& memberships,
                           std::span<const std::uint64_t> ids, std::int32_t day) {
  for (std::uint64_t id : ids) {
    std::optional<Row> row = source.get_row(memberships.number, id);
    if (!row) continue;
    const auto* valid = cell(memberships.table, *row, "valid").get_if<Value::Validity>();
    if (valid != nullptr && validity_holds(*valid, day)) return true;
  }
  return false;
}

std::optional<std::string_view> member_type_period(const Table& types, const std::vector<Value>& type) {
  return enum_choice_of(types, type, "period");
}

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
  const int months = period_months(word.value_or(""));
  const std::int32_t last = add_to_date(next, months, TimeUnit::Month) - 1;

  std::vector<Value> values = old->values;
  set_cell(table, values, "valid", Value::Validity{next, last});
  set_cell(table, values, "state", enum_value(table, "state", "active"));
  set_cell(table, values, "cancelled_on", Value());
  set_cell(table, values, "cancel_reason", Value());
  add_row(transaction, memberships->number, std::move(values));
  return {};
}

}  // namespace tarnivel
