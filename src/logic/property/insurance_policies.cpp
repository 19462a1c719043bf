/*
 * Fills in what follows from the state of policies and claims, and moves policies on to their next
 * renewal. `policies_derive_on_commit` goes over the rows touched by a transaction and completes
 * empty cells within that same transaction. `renew_policy` works on one row at request and changes
 * only its `renewal`. The two share no state beyond the `policy` table.
 */
#include "logic/property/insurance_policies.h"

#include <optional>

#include "engine/db/transactions.h"
#include "logic/common/recurrence.h"
#include "logic/core/accessors.h"
#include "types/time.h"

namespace tarnivel {

std::expected<void, EngineError> policies_derive_on_commit(WriteTransaction& transaction) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto policies = table_having_columns(tables, "policy", {"state", "cancelled"});
  auto claims = table_having_columns(tables, "damage_claim", {"state", "amount", "paid"});
  // Either table may be absent, or lack the columns needed; the other is still served.
  if (!policies && !claims) return {};
  const std::int32_t today = today_of(transaction);
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (policies && touched.table == policies->number) {
      std::optional<Row> policy = transaction.get_row(touched.table, touched.id);
      // A touched row can be gone by now, hence the test on `policy`. As only an empty cell is
      // stamped, touching a cancelled policy again later keeps its first date.
      if (policy && is_choice(policies->table, policy->values, "state", "cancelled") &&
          cell(policies->table, *policy, "cancelled").is_null())
        set_row_column(transaction, *policies, touched.id, "cancelled", Value::Date{today});
    } else if (claims && touched.table == claims->number) {
      std::optional<Row> claim = transaction.get_row(touched.table, touched.id);
      if (!claim || !is_choice(claims->table, claim->values, "state", "settled")) continue;
      const Value& amount = cell(claims->table, *claim, "amount");
      // A settled claim of 500.00 with nothing in `paid` gets 500.00; one with 300.00 filled in
      // keeps that. Without an amount the cell stays empty until a later change touches the claim.
      if (cell(claims->table, *claim, "paid").is_null() && !amount.is_null())
        set_row_column(transaction, *claims, touched.id, "paid", amount);
    }
  }
  return {};
}

std::expected<void, ApiError> renew_policy(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto policies = table_having_columns(call.transaction.catalogue().tables, "policy", {"start", "renewal"});
  if (!policies) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> policy = call.transaction.get_row(policies->number, *call.row);
  if (!policy) return std::unexpected(make_error(404, "missing"));
  const auto* start = cell(policies->table, *policy, "start").get_if<Value::Date>();
  const auto* base = cell(policies->table, *policy, "renewal").get_if<Value::Date>();
  // A policy never renewed counts from its start: a start of 1 March 2023 gives 1 March 2024, and
  // the next call 1 March 2025. Today plays no part, so a renewal several years behind takes a
  // call per year.
  if (base == nullptr) base = start;
  if (base == nullptr) return std::unexpected(make_error(404, "missing"));
  // A year on, on the day of the month of the start when the renewal keeps to the start's
  // yearly schedule: a policy from 29 February renews on 28 February in common years and
  // on 29 February again in leap years.
  const std::int32_t next =
      start != nullptr ? next_on_month_schedule(start->day, base->day, 12) : add_to_date(base->day, 1, TimeUnit::Year);
  set_row_column(call.transaction, *policies, policy->id, "renewal", Value::Date{next});
  return {};
}

}  // namespace tarnivel
