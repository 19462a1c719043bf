#include "logic/care/care_claim_returns.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/care/care_claim_posting.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// Books the reversal of the claim's entry dated today, unless it has one already.
void reverse_claim_entry(WriteTransaction& transaction, const Table& claims, const Row& claim, std::int32_t today) {
  const auto entry = reference_id(cell(claims, claim, "entry"));
  if (entry && !entry_is_reversed(transaction, *entry)) reverse_entry(transaction, *entry, today);
}

// The granted amount of a return; none when its `granted` is empty.
std::optional<i128> granted_of(const Table& returns, const Row& claim_return) {
  const Value& granted = cell(returns, claim_return, "granted");
  if (granted.is_null()) return std::nullopt;
  if (const auto* amount = granted.get_if<Value::Amount>()) return amount->units;
  if (const auto* money = granted.get_if<Value::Money>()) return money->amount;
  return 0;
}

// What the payer grants on the claim; none while its return information is incomplete.
std::optional<i128> granted_total(const WriteTransaction& transaction, const FoundTable& lines,
                                  const FoundTable& returns, std::uint64_t claim, std::vector<Row>& claim_lines) {
  std::vector<Row> claim_returns;
  for (std::uint64_t id : ids_referring_to(transaction, returns, "claim", claim))
    if (auto row = transaction.get_row(returns.number, id)) claim_returns.push_back(std::move(*row));
  for (std::uint64_t id : ids_referring_to(transaction, lines, "claim", claim))
    if (auto row = transaction.get_row(lines.number, id)) claim_lines.push_back(std::move(*row));

  for (const Row& claim_return : claim_returns) {
    if (!cell(returns.table, claim_return, "line").is_null()) continue;
    if (auto granted = granted_of(returns.table, claim_return)) return granted;
  }
  if (claim_lines.empty()) return std::nullopt;
  i128 total = 0;
  for (const Row& line : claim_lines) {
    std::optional<i128> decided;
    for (const Row& claim_return : claim_returns) {
      if (reference_id(cell(returns.table, claim_return, "line")) != line.id) continue;
      decided = granted_of(returns.table, claim_return);
      if (decided) break;
    }
    if (!decided) return std::nullopt;
    total += *decided;
  }
  return total;
}

// Books the shortfall of an accepted claim against revenue. A claim cannot be accepted
// for less than it asked while its shortfall stays in the receivables, so whatever the
// write-off needs and lacks refuses the action, naming the claim.
std::expected<void, ApiError> write_off(WriteTransaction& transaction, const FoundTable& claims, const Row& claim,
                                        const FoundTable& lines, const std::vector<Row>& claim_lines,
                                        i128 shortfall, std::int32_t today) {
  const Value number = claim_number_text(claims.table, claim);
  auto refused = [&](std::string_view why, std::string_view column) {
    std::string named(cell_text(number));
    if (named.empty()) named = std::to_string(claim.id);
    return std::unexpected(set_error_column(make_invalid_error_from("claim " + named + ": " + std::string(why)), column));
  };
  const auto receivables = settings_reference(transaction, "receivables_account");
  if (!receivables) return refused("the settings name no receivables_account", "receivables_account");
  if (claim_lines.empty()) return refused("no line to write the shortfall off on", "amount");
  const auto journal = find_claims_journal(transaction);
  if (!journal) return refused("no sales journal", "amount");
  const ClaimAccounts accounts = resolve_claim_accounts(transaction, lines.table, claim_lines.front());
  if (!accounts.revenue) return refused("no revenue account for a line", "amount");
  std::vector<EntryLine> entry_lines(2);
  entry_lines[0].account = *accounts.revenue;
  entry_lines[0].amount = shortfall;
  entry_lines[1].account = *receivables;
  entry_lines[1].amount = -shortfall;
  if (!book_entry(transaction, *journal, today, number, Value::AnyReference{claims.number, claim.id},
                  cell(claims.table, claim, "payer"), number, std::move(entry_lines)))
    return std::unexpected(make_error(404, "missing"));
  return {};
}

}  // namespace

std::expected<void, ApiError> reject_claim(ActionCall& call) {
  auto loaded = load_claim(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  reverse_claim_entry(call.transaction, loaded->first.table, loaded->second, call.today);
  return {};
}

std::expected<void, ApiError> resubmit_claim(ActionCall& call) {
  auto loaded = load_claim(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  set_row_column(call.transaction, loaded->first, loaded->second.id, "entry", Value());
  return {};
}

std::expected<void, ApiError> process_returns(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto claims = transaction.table_by_name("claim");
  if (!claims) return std::unexpected(make_error(404, "missing"));
  auto lines = transaction.table_by_name("claim_line");
  if (!lines) return std::unexpected(make_error(404, "missing"));
  auto returns = transaction.table_by_name("claim_return");
  if (!returns) return std::unexpected(make_error(404, "missing"));

  std::vector<std::uint64_t> submitted;
  for (const Row& claim : transaction.rows_of_table(claims->number))
    if (is_choice(claims->table, claim.values, "state", "submitted")) submitted.push_back(claim.id);

  for (std::uint64_t id : submitted) {
    auto claim = transaction.get_row(claims->number, id);
    if (!claim) continue;
    std::vector<Row> claim_lines;
    const auto total = granted_total(transaction, *lines, *returns, id, claim_lines);
    if (!total) continue;
    if (*total == 0) {
      set_row_column(transaction, *claims, id, "state", enum_value(claims->table, "state", "rejected"));
      reverse_claim_entry(transaction, claims->table, *claim, call.today);
      continue;
    }
    set_row_column(transaction, *claims, id, "state", enum_value(claims->table, "state", "accepted"));
    const i128 amount = cell_decimal(cell(claims->table, *claim, "amount"));
    if (amount > *total) {
      const std::optional<i128> shortfall = checked_sub(amount, *total);
      if (!shortfall) return std::unexpected(set_error_column(make_invalid_error("too large"), "amount"));
      auto written_off = write_off(transaction, *claims, *claim, *lines, claim_lines, *shortfall, call.today);
      if (!written_off) return written_off;
    }
  }
  return {};
}

}  // namespace tarnivel
