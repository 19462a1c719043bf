#include "logic/care/care_claim_returns.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/care/care_claim_posting.h"
#include "logic/ledger/journal_entries.h"
#include "logic/ledger/ledger_reversal.h"
#include "logic/core/lookups.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// Books the reversal of the claim's entry, unless it has one already: on the entry's own
// date while that is open, else on the first open day after it, so that a rejected claim
// takes its revenue out of the period it was booked in. A claim
// that ends rejected while its entry stays in the ledger would keep its receivable, so a
// reversal that cannot be booked refuses, on `entry`, with the words given before the
// reason.
std::expected<void, ApiError> reverse_claim_entry(WriteTransaction& transaction, const Table& claims,
                                                  const Row& claim, std::int32_t today, std::string_view named = {}) {
  const auto entry = reference_id(cell(claims, claim, "entry"));
  if (!entry || entry_is_reversed(transaction, *entry) ||
      reverse_entry(transaction, *entry, reversal_date_of(transaction, *entry, today)))
    return {};
  return std::unexpected(
      set_error_column(make_invalid_error_from(std::string(named) + "the entry cannot be reversed"), "entry"));
}

// "claim <number>: ", or the id when the claim has no number: how a refusal of the
// returns names the claim it stopped at.
std::string claim_prefix(const Table& claims, const Row& claim) {
  std::string named(cell_text(claim_number_text(claims, claim)));
  if (named.empty()) named = std::to_string(claim.id);
  return "claim " + named + ": ";
}

// The granted amount of a return; none when its `granted` is empty.
std::optional<i128> granted_of(const Table& returns, const Row& claim_return) {
  const Value& granted = cell(returns, claim_return, "granted");
  if (granted.is_null()) return std::nullopt;
  if (const auto* amount = granted.get_if<Value::Amount>()) return amount->units;
  if (const auto* money = granted.get_if<Value::Money>()) return money->amount;
  return 0;
}

// What the payer grants on the claim; none while its return information is incomplete. A
// sum of the lines' grants beyond the range is refused as too large on `granted`.
std::expected<std::optional<i128>, ApiError> granted_total(const WriteTransaction& transaction,
                                                           const FoundTable& lines, const FoundTable& returns,
                                                           std::uint64_t claim, std::vector<Row>& claim_lines) {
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
    if (auto added = add_or_too_large(total, *decided, "granted"); !added)
      return std::unexpected(std::move(added.error()));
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
    return std::unexpected(
        set_error_column(make_invalid_error_from(claim_prefix(claims.table, claim) + std::string(why)), column));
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
  // The shortfall corrects the revenue the claim booked: in the claim entry's period
  // while that is open, else on the first open day after it.
  std::int32_t date = today;
  if (const auto entry = reference_id(cell(claims.table, claim, "entry"))) date = reversal_date_of(transaction, *entry, today);
  if (!book_entry(transaction, *journal, date, number, Value::AnyReference{claims.number, claim.id},
                  cell(claims.table, claim, "payer"), number, std::move(entry_lines)))
    return std::unexpected(make_error(404, "missing"));
  return {};
}

}  // namespace

std::expected<void, ApiError> reject_claim(ActionCall& call) {
  auto loaded = load_claim(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return reverse_claim_entry(call.transaction, loaded->first.table, loaded->second, call.today);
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
    auto granted = granted_total(transaction, *lines, *returns, id, claim_lines);
    if (!granted) return std::unexpected(std::move(granted.error()));
    const std::optional<i128>& total = *granted;
    if (!total) continue;
    if (*total == 0) {
      set_row_column(transaction, *claims, id, "state", enum_value(claims->table, "state", "rejected"));
      auto reversed = reverse_claim_entry(transaction, claims->table, *claim, call.today,
                                          claim_prefix(claims->table, *claim));
      if (!reversed) return reversed;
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
