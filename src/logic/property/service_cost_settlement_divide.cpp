/*
 * Splits the sum of a settlement's lines over its parties and sets off what each has paid in
 * advance. It reads the lines and the `advance` cells that fill_settlement writes, so it has to
 * run again after a new fill. Both sums are made before the first party is written, since a
 * party's part depends on the whole.
 */
#include "logic/property/service_cost_settlement_divide.h"

#include <string_view>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

constexpr i128 kPriceTimesQuantityToAmount = 1'000'000'000'000'000'000;  // 10^18: scale 20 to scale 2

// The rows come in the order of ids_referring_to, on which the choice of the last party below
// rests.
std::vector<Row> rows_of_settlement(const WriteTransaction& transaction, const FoundTable& table,
                                    std::uint64_t settlement) {
  std::vector<Row> rows;
  for (std::uint64_t id : ids_referring_to(transaction, table, "settlement", settlement))
    if (std::optional<Row> row = transaction.get_row(table.number, id)) rows.push_back(std::move(*row));
  return rows;
}

}  // namespace

std::expected<void, ApiError> divide_settlement(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto settlements = transaction.table_by_name("period_settlement");
  auto lines = transaction.table_by_name("settlement_line");
  auto parties = transaction.table_by_name("settlement_party");
  if (!settlements || !lines || !parties) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> settlement = transaction.get_row(settlements->number, *call.row);
  if (!settlement) return std::unexpected(make_error(404, "missing"));

  i128 total = 0;
  for (const Row& line : rows_of_settlement(transaction, *lines, settlement->id)) {
    if (auto added = add_or_too_large(total, cell_decimal(cell(lines->table, line, "amount")), "amount"); !added)
      return std::unexpected(std::move(added.error()));
  }
  const std::vector<Row> members = rows_of_settlement(transaction, *parties, settlement->id);
  // Without parties there is nobody to take the total, so the action refuses instead of ending
  // with nothing divided.
  if (members.empty()) return std::unexpected(state_conflict("no_parties"));
  const Table& party_table = parties->table;
  i128 shares = 0;
  for (const Row& party : members) {
    if (auto added = add_or_too_large(shares, cell_decimal(cell(party_table, party, "share")), "share"); !added)
      return std::unexpected(std::move(added.error()));
  }
  // A settlement without a readable key is divided by shares.
  const std::string_view key = enum_choice_of(settlements->table, settlement->values, "key").value_or("share");
  const Value& rate = cell(settlements->table, *settlement, "rate");

  // What the parties so far have been given, after rounding; the last party's part is worked out
  // from it.
  i128 given = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Row& party = members[i];
    const i128 share = cell_decimal(cell(party_table, party, "share"));
    std::optional<i128> divided = 0;
    // A metered settlement whose `rate` is no Price does not stop here but falls through to the
    // division by shares. With a rate, 2.5 units at 4.00 give 25 x 10^9 times 4 x 10^10, divided
    // by 10^18: 1,000 cents, or 10.00.
    if (key == "metered" && rate.is<Value::Price>()) {
      divided = checked_mul_div(share, rate.get<Value::Price>().units, kPriceTimesQuantityToAmount);
    } else if (key == "percentage") {
      divided = checked_mul_div(total, cell_decimal(cell(party_table, party, "percentage")), kOnePercentage);
    } else if (i + 1 == members.size()) {
      // Takes up the rounding differences: 100.00 over three equal shares gives 33.33, 33.33 and
      // 33.34. This test comes before the one on the sum of shares, so with a sum of zero the last
      // party gets the whole total.
      divided = checked_sub(total, given);
    } else if (shares != 0) {
      divided = checked_mul_div(total, share, shares);
    }
    auto amount = or_too_large(divided, "amount");
    if (!amount) return std::unexpected(std::move(amount.error()));
    if (auto added = add_or_too_large(given, *amount, "amount"); !added) return std::unexpected(std::move(added.error()));
    // Positive when the advance falls short of the party's part, negative when it was more.
    auto result = or_too_large(checked_sub(*amount, cell_decimal(cell(party_table, party, "advance"))), "result");
    if (!result) return std::unexpected(std::move(result.error()));
    std::vector<Value> values = party.values;
    set_cell(party_table, values, "amount", Value::Amount{*amount});
    set_cell(party_table, values, "result", Value::Amount{*result});
    write_row_if_changed(transaction, *parties, party.id, std::move(values));
  }
  return {};
}

}  // namespace tarnivel
