#include "logic/banking/settlement_totals.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "engine/db/transactions.h"
#include "logic/common/state_exits.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/banking/payment_amounts.h"
#include "logic/common/row_filters.h"

namespace tarnivel {
namespace {

constexpr std::array<std::string_view, 3> kMemberTables = {"online_payment", "payment_refund", "chargeback"};

// The settlement a member row belongs to; none when its cell refers to none.
std::optional<std::uint64_t> settlement_of(const Table& table, const Row& row) {
  const auto* settlement = cell(table, row, "settlement").get_if<Value::Reference>();
  if (settlement == nullptr) return std::nullopt;
  return settlement->id;
}

// The settlements whose totals the transaction may have changed.
std::set<std::uint64_t> settlements_to_recompute(const WriteTransaction& transaction, const FoundTable& settlements) {
  const TouchedRows touched = transaction.touched_rows();
  std::set<std::uint64_t> ids;
  for (std::uint64_t id : touched_ids_of_table(touched, settlements.number, transaction)) ids.insert(id);
  std::optional<ReadTransaction> committed;  // taken at the first member row touched
  for (std::string_view name : kMemberTables) {
    auto table = find_table(transaction.catalogue().tables, name);
    if (!table) continue;
    for (const TableRowId& pair : touched) {
      if (pair.table != table->number) continue;
      if (auto now = transaction.get_row(table->number, pair.id)) {
        if (auto id = settlement_of(table->table, *now)) ids.insert(*id);
      }
      if (!committed) committed.emplace(transaction.committed_view());
      auto before_table = find_table(committed->catalogue().tables, name);
      if (!before_table) continue;
      if (auto before = committed->get_row(before_table->number, pair.id)) {
        if (auto id = settlement_of(before_table->table, *before)) ids.insert(*id);
      }
    }
  }
  return ids;
}

// Per settlement of the set, the sum of the `amount` of the table's rows that belong to
// it, as the transaction holds them: found through the references to each settlement, so
// that the work grows with the settlements' rows, not with the table.
std::map<std::uint64_t, i128> sums_by_settlement(const WriteTransaction& transaction,
                                                 std::string_view name, const std::set<std::uint64_t>& ids) {
  std::map<std::uint64_t, i128> sums;
  auto table = find_table(transaction.catalogue().tables, name);
  if (!table) return sums;
  for (std::uint64_t id : ids) {
    for (const Row& row : rows_referencing(transaction, *table, "settlement", id)) {
      i128& sum = sums[id];
      sum = add_amounts(sum, cell_decimal(cell(table->table, row, "amount")));
    }
  }
  return sums;
}

i128 sum_of(const std::map<std::uint64_t, i128>& sums, std::uint64_t id) {
  auto found = sums.find(id);
  return found == sums.end() ? 0 : found->second;
}

// An online payment in another currency than the books' is refused when it is made or
// its currency changed: the settlement would add its amount to the euros of the others.
// A payment stored before keeps its row; its payout refuses to book it (book_settlement).
std::expected<void, EngineError> refuse_foreign_payments(WriteTransaction& transaction) {
  auto payments = table_having_columns(transaction.catalogue().tables, "online_payment", {"currency"});
  if (!payments) return {};
  for (std::uint64_t id : touched_ids_changed_in(transaction, *payments, {"currency"})) {
    std::optional<Row> payment = transaction.get_row(payments->number, id);
    if (!payment) continue;
    if (auto reason = foreign_currency_reason(transaction, "the payment", cell(payments->table, *payment, "currency")))
      return std::unexpected(invalid_cell(*payments, id, "currency", std::move(*reason)));
  }
  return {};
}

}  // namespace

std::expected<void, EngineError> update_settlement_totals(WriteTransaction& transaction) {
  // A refunded payment has its refund; set back to paid it would be refunded again.
  if (auto refused =
          refuse_client_state_exit(transaction, "online_payment", {"refunded"}, "refunded is set by refund_payment"))
    return std::unexpected(std::move(*refused));
  if (auto refused = refuse_foreign_payments(transaction); !refused) return refused;
  auto settlements = find_table(transaction.catalogue().tables, "settlement");
  if (!settlements) return {};
  const std::set<std::uint64_t> ids = settlements_to_recompute(transaction, *settlements);
  if (ids.empty()) return {};
  const auto payments = sums_by_settlement(transaction, "online_payment", ids);
  const auto refunds = sums_by_settlement(transaction, "payment_refund", ids);
  const auto chargebacks = sums_by_settlement(transaction, "chargeback", ids);
  const Table& table = settlements->table;
  for (std::uint64_t id : ids) {
    std::optional<Row> settlement = transaction.get_row(settlements->number, id);
    if (!settlement) continue;
    if (is_choice(table, settlement->values, "state", "booked")) continue;
    const i128 gross = sum_of(payments, id);
    const i128 refunded = negate_amount(sum_of(refunds, id));
    const i128 charged_back = negate_amount(sum_of(chargebacks, id));
    const i128 fees = cell_decimal(cell(table, *settlement, "fees"));
    const i128 fees_vat = cell_decimal(cell(table, *settlement, "fees_vat"));
    const i128 net =
        subtract_amounts(subtract_amounts(add_amounts(add_amounts(gross, refunded), charged_back), fees), fees_vat);
    std::vector<Value> values = settlement->values;
    set_cell(table, values, "gross", Value::Amount{gross});
    set_cell(table, values, "refunds", Value::Amount{refunded});
    set_cell(table, values, "chargebacks", Value::Amount{charged_back});
    set_cell(table, values, "net", Value::Amount{net});
    write_row_if_changed(transaction, *settlements, id, std::move(values));
  }
  return {};
}

}  // namespace tarnivel
