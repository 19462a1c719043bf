/*
 * Settles a lease's deposit by way of a credit note for its tenant. Both actions load the lease,
 * need its tenant, and hand the deposit and the part withheld to `make_deposit_credit_note`; they
 * differ only in that part and its account. Neither writes to the lease.
 */
#include "logic/property/lease_deposits.h"

#include <algorithm>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/property/property_leases.h"
#include "logic/events/rental_invoicing.h"

namespace tarnivel {
namespace {

// Both actions pass the same words, which name the lease's own columns.
constexpr DepositWords kLeaseDepositWords{"tables.lease.deposit", "tables.lease.deposit_state"};

}  // namespace

std::expected<void, ApiError> release_lease_deposit(ActionCall& call) {
  auto loaded = load_lease(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const Table& leases = loaded->leases.table;
  std::optional<std::uint64_t> tenant = reference_id(cell(leases, loaded->lease, "tenant"));
  if (!tenant) return std::unexpected(make_error(404, "missing"));
  // Nothing is withheld, so there is no account to book it on either.
  auto made = make_deposit_credit_note(call, *tenant, cell_decimal(cell(leases, loaded->lease, "deposit")), 0,
                                       std::nullopt, kLeaseDepositWords);
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

std::expected<void, ApiError> withhold_lease_deposit(ActionCall& call) {
  auto loaded = load_lease(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const Table& leases = loaded->leases.table;
  std::optional<std::uint64_t> tenant = reference_id(cell(leases, loaded->lease, "tenant"));
  if (!tenant) return std::unexpected(make_error(404, "missing"));
  auto asked = read_argument(call.arguments, "amount", ColumnType{ColumnType::Kind::Amount, {}});
  if (!asked) return std::unexpected(std::move(asked.error()));
  const i128 deposit = cell_decimal(cell(leases, loaded->lease, "deposit"));
  // Stands when no `amount` is given: leaving it out withholds everything, while an explicit 0.00
  // withholds nothing.
  i128 withheld = deposit;
  if (const auto* given = asked->get_if<Value::Amount>()) {
    if (given->units < 0)
      return std::unexpected(set_error_column(make_invalid_error("an amount of zero or more"), "amount"));
    // Of a deposit of 1,500.00, an amount of 200.00 withholds 200.00, and one of 2,000.00
    // withholds 1,500.00.
    withheld = std::min(deposit, given->units);
  }
  // May be none; the credit note is then asked for without an account instead of being refused.
  std::optional<std::uint64_t> other_income = find_shipped_row(call.transaction, "ledger_account", "other_income");
  auto made = make_deposit_credit_note(call, *tenant, deposit, withheld, other_income, kLeaseDepositWords);
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

}  // namespace tarnivel
