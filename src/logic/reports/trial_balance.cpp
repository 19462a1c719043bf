/*
 * Lists per ledger account the opening, the debit and credit movements and the balance over an
 * optional span of periods. The sums come from the indexes of the lines when these can be relied
 * on, else from reading the booked lines; both ways fill the same AccountSums, so sorting and
 * showing do not depend on the source. Amounts are signed, debits positive and credits negative,
 * until they are split into two columns or turned to the account's own side. A sum that leaves the
 * range ends the report with an error on its column.
 */
#include "logic/reports/trial_balance.h"

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "engine/pages/page_store.h"
#include "engine/tables/index_lookups.h"
#include "engine/tables/table_trees.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/reports/booked_sums.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/index_key.h"

namespace tarnivel {
namespace {

// Both fields count upwards: an amount of -250 adds 250 to credit, not -250.
struct Movements {
  i128 debit = 0;
  i128 credit = 0;
};

// Unlike a test for amounts above zero, this keeps negative ones: an opening on the side opposite
// to the account's own must still show.
Value amount_unless_zero(i128 amount) { return amount != 0 ? Value(Value::Amount{amount}) : Value(); }


// The sums of the report: per account its movements in the span and its opening.
struct AccountSums {
  // An account's presence here is what puts it in the report, so a line of amount zero also makes
  // an entry.
  std::map<std::uint64_t, Movements> movements;
  // Signed as in the ledger; entries that come to zero are removed before the accounts to show are
  // gathered.
  std::map<std::uint64_t, i128> openings;
};

// Whether the line's period opens the span from: before it and, for a result account,
// in from's own year.
bool opens_span(const StatementAccounts& accounts, std::uint64_t account, const Value::Period& period,
                const Value::Period& from) {
  // With from at period 4 of 2025, a line of period 2 of 2025 opens any account, one of period 12
  // of 2024 only an account that is not a result account. An account missing from the chart is
  // treated as not being one.
  if (period_order(period) >= period_order(from)) return false;
  auto found = accounts.find(account);
  return found == accounts.end() || !found->second.result || period.year == from.year;
}

// Adds (or, with sign -1, takes off) the amount to the debit or the credit.
std::expected<void, ApiError> move_amount(Movements& sums, i128 amount, int sign) {
  // With sign 1, 100 adds 100 to debit and -250 adds 250 to credit; with sign -1 the same amounts
  // take 100 and 250 off again. Zero goes through the credit branch and changes nothing. Even the
  // turning of the sign is checked, since the lowest i128 has no positive counterpart.
  if (amount > 0) {
    auto moved = or_too_large(checked_mul(sign, amount), "debit");
    if (!moved) return std::unexpected(std::move(moved.error()));
    return add_or_too_large(sums.debit, *moved, "debit");
  }
  auto credit = or_too_large(checked_mul(-sign, amount), "credit");
  if (!credit) return std::unexpected(std::move(credit.error()));
  return add_or_too_large(sums.credit, *credit, "credit");
}

// Needs lines of booked entries only: it does not look at the state of an entry itself.
std::expected<AccountSums, ApiError> sums_of_lines(const PeriodStatement& statement) {
  AccountSums sums;
  // Every sum is checked: 400 "invalid" "too large" on the column that would show it.
  for (const BookedLine& line : statement.lines) {
    if (!statement.covers(line)) continue;
    if (auto moved = move_amount(sums.movements[line.account], line.amount, 1); !moved)
      return std::unexpected(std::move(moved.error()));
  }
  // Without a from nothing lies before the span, and openings stays empty. As a pass of its own,
  // it reports an opening out of range only after all the movements have fitted.
  if (statement.from) {
    for (const BookedLine& line : statement.lines) {
      if (!opens_span(statement.accounts, line.account, line.period, *statement.from)) continue;
      if (auto added = add_or_too_large(sums.openings[line.account], line.amount, "opening"); !added)
        return std::unexpected(std::move(added.error()));
    }
  }
  return sums;
}

// The same sums from the indexes of the lines: the movements from the keys of the index
// "movement" (period, account, amount) within the span, the openings from the Sum index
// "balance" (account, period), the lines of unbooked entries taken off both. None when
// the indexes cannot stand for the lines.
std::optional<std::expected<AccountSums, ApiError>> sums_of_indexes(const ReadTransaction& reader,
                                                                    const StatementAccounts& accounts,
                                                                    const std::optional<Value::Period>& from,
                                                                    const std::optional<Value::Period>& to) {
  using Kind = ColumnType::Kind;
  // Each std::nullopt returned from here on means "use the lines instead"; an unexpected is a real
  // refusal, which the caller passes on without trying the lines.
  auto booked = booked_indexes(reader);
  if (!booked) return std::nullopt;
  const Table& table = booked->lines.table;
  const IndexColumn movement_on[] = {{"period", Kind::Period}, {"account", Kind::Reference}, {"amount", Kind::Amount}};
  const IndexColumn balance_on[] = {{"account", Kind::Reference}, {"period", Kind::Period}};
  auto movement = readable_index(reader, table, "movement", movement_on);
  auto balance = readable_index(reader, table, "balance", balance_on, IndexColumn{"amount", Kind::Amount});
  if (!movement || !balance) return std::nullopt;

  AccountSums sums;
  // The sums cannot tell an account with no booked lines from one whose lines come to zero; this
  // count can, when unbooked lines are taken off below.
  std::map<std::uint64_t, std::uint64_t> counted;  // lines per account in the span
  auto key_of = [](const Value::Period& period) {
    const Value cell = period;
    return encode_index_key(std::span<const Value>(&cell, 1));
  };
  // A Null period lies before every other, so the span starts past it.
  const Bound start = Bound::included(from ? key_of(*from) : std::string(1, '\x01'));
  // The keys go on with account and amount after the period, so the end is the end of the prefix:
  // a bound at the bare key of to would leave out that whole period.
  KeyRangeIter keys = scan_range_at_snapshot(reader.snapshot(), index_tree_name(booked->lines.number, *movement), start,
                                             to ? prefix_end(key_of(*to)) : Bound::unbounded());
  std::string_view key, value;
  while (keys.next_view(key, value)) {
    // Each call takes one cell off the front of the key, so the order must be that of the index:
    // period, account, amount. The amount is read from the key and no row is fetched. One key that
    // does not decode gives up the indexes altogether.
    auto period = take_index_key_cell(key, Kind::Period);
    auto account = period ? take_index_key_cell(key, Kind::Reference) : std::nullopt;
    auto amount = account ? take_index_key_cell(key, Kind::Amount) : std::nullopt;
    if (!amount) return std::nullopt;
    const auto* id = account->get_if<Value::Reference>();
    // Lines without an account or a period are in no sum; the loop over unbooked lines skips the
    // same ones, so nothing is taken off that was never added.
    if (!id || period->is_null()) continue;
    ++counted[id->id];
    if (auto moved = move_amount(sums.movements[id->id], cell_decimal(*amount), 1); !moved)
      return std::unexpected(std::move(moved.error()));
  }

  if (from) {
    // The index leads with the account, so the periods before from are not one range of keys; all
    // its entries are read and opens_span picks among them.
    for (const SumEntry& entry : read_index_at_snapshot(reader.snapshot(), booked->lines.number, *balance)) {
      if (entry.values.size() < 2) continue;
      const auto* account = entry.values[0].get_if<Value::Reference>();
      const auto* period = entry.values[1].get_if<Value::Period>();
      if (!account || !period || !opens_span(accounts, account->id, *period, *from)) continue;
      // Tested after opens_span, so that an inexact sum outside the opening does not force the
      // reading of all lines.
      if (!is_exact_sum(entry)) return std::nullopt;
      if (auto added = add_or_too_large(sums.openings[account->id], entry.total, "opening"); !added)
        return std::unexpected(std::move(added.error()));
    }
  }

  // The indexes hold the lines of unbooked entries too. They are taken off last, by the same tests
  // of span and opening that let them in.
  for (const Row& line : unbooked_lines(reader, *booked)) {
    const auto* account = cell(table, line, "account").get_if<Value::Reference>();
    const auto* period = cell(table, line, "period").get_if<Value::Period>();
    if (!account || !period) continue;
    const i128 amount = cell_decimal(cell(table, line, "amount"));
    // Must agree with the bounds of the key scan above, both ends included, or lines would be
    // taken off that were not counted.
    const bool in_span = (!from || period_order(*period) >= period_order(*from)) &&
                         (!to || period_order(*period) <= period_order(*to));
    if (in_span) {
      auto moved = sums.movements.find(account->id);
      // A line in the span must have been counted from its key; if its account is absent, index
      // and rows disagree and the lines decide.
      if (moved == sums.movements.end()) return std::nullopt;
      if (auto taken = move_amount(moved->second, amount, -1); !taken) return std::unexpected(std::move(taken.error()));
      // With three lines counted and all three unbooked, the third brings the count to 0 and the
      // account leaves the report instead of showing zeros.
      if (--counted[account->id] == 0) sums.movements.erase(moved);
    } else if (from && opens_span(accounts, account->id, *period, *from)) {
      auto taken = or_too_large(checked_sub(sums.openings[account->id], amount), "opening");
      if (!taken) return std::unexpected(std::move(taken.error()));
      sums.openings[account->id] = *taken;
    }
  }
  return sums;
}

}  // namespace

std::expected<ReportResult, ApiError> trial_balance(const ReportCall& call) {
  auto accounts_read = read_ledger_accounts(call.transaction);
  if (!accounts_read) return std::unexpected(std::move(accounts_read.error()));
  const StatementAccounts& accounts = *accounts_read;
  auto from_read = optional_period_argument(call, "from");
  if (!from_read) return std::unexpected(std::move(from_read.error()));
  auto to_read = optional_period_argument(call, "to");
  if (!to_read) return std::unexpected(std::move(to_read.error()));
  const std::optional<Value::Period> from = *from_read;
  const std::optional<Value::Period> to = *to_read;
  // Checked before either way of summing, so the refusal does not depend on the indexes, and after
  // the arguments, so a bad from or to is refused first.
  if (!table_having_columns(call.transaction.catalogue().tables, "ledger_line", {"entry", "account", "amount", "period"}))
    return std::unexpected(make_error(404, "missing"));

  // The outer optional says whether the indexes could be used, the inner expected whether the sums
  // fitted.
  auto summed = sums_of_indexes(call.transaction, accounts, from, to);
  if (!summed) {
    auto lines = read_booked_lines(call.transaction);
    if (!lines) return std::unexpected(std::move(lines.error()));
    summed = sums_of_lines(PeriodStatement{accounts, from, to, std::move(*lines)});
  }
  if (!*summed) return std::unexpected(std::move(summed->error()));
  std::map<std::uint64_t, Movements>& movements = (*summed)->movements;
  std::map<std::uint64_t, i128>& openings = (*summed)->openings;
  // An opening of 300 and -300 comes to nothing and must not by itself bring the account into the
  // report, so this precedes the gathering of shown.
  std::erase_if(openings, [](const auto& entry) { return entry.second == 0; });

  std::vector<std::uint64_t> shown;
  for (const auto& [id, sums] : movements) shown.push_back(id);
  for (const auto& [id, sum] : openings)
    if (!movements.contains(id)) shown.push_back(id);
  // Sorting by id first gives the stable sort its tie-break: accounts with equal codes stay in
  // ascending id. Codes compare as text, so "1000" comes before "200".
  std::sort(shown.begin(), shown.end());
  std::stable_sort(shown.begin(), shown.end(), [&](std::uint64_t a, std::uint64_t b) {
    auto left = accounts.find(a);
    auto right = accounts.find(b);
    const bool left_known = left != accounts.end();
    const bool right_known = right != accounts.end();
    // Ids missing from the chart come first; among themselves they compare as equal and so keep
    // the order of their ids.
    if (left_known != right_known) return !left_known;
    if (!left_known) return false;
    return left->second.code < right->second.code;
  });

  const std::string debit_word = report_word(call, "tables.ledger_account.side.debit");
  const std::string credit_word = report_word(call, "tables.ledger_account.side.credit");

  ReportResult result;
  result.columns.push_back(report_column("code", ColumnType{ColumnType::Kind::Text, {}}, "tables.ledger_account.code"));
  result.columns.push_back(
      report_column("account", ColumnType{ColumnType::Kind::Text, {}}, "tables.ledger_line.account"));
  result.columns.push_back(
      report_column("opening", ColumnType{ColumnType::Kind::Amount, {}}, "reports.trial_balance.opening"));
  result.columns.push_back(
      report_column("debit", ColumnType{ColumnType::Kind::Amount, {}}, "reports.trial_balance.debit"));
  result.columns.push_back(
      report_column("credit", ColumnType{ColumnType::Kind::Amount, {}}, "reports.trial_balance.credit"));
  result.columns.push_back(report_column("side", ColumnType{ColumnType::Kind::Text, {}}, "tables.ledger_account.side"));
  result.columns.push_back(
      report_column("balance", ColumnType{ColumnType::Kind::Amount, {}}, "reports.trial_balance.balance"));

  i128 total_debit = 0;
  i128 total_credit = 0;
  for (std::uint64_t id : shown) {
    // Stays at zero for an account that is shown for its opening alone.
    Movements sums;
    if (auto found = movements.find(id); found != movements.end()) sums = found->second;
    i128 opening = 0;
    if (auto found = openings.find(id); found != openings.end()) opening = found->second;
    auto account = accounts.find(id);
    const bool known = account != accounts.end();
    // An id missing from the chart is shown as a debit account, with an empty code and "#" and the
    // id as its name.
    const int sign = known ? account->second.sign : 1;
    if (auto added = add_or_too_large(total_debit, sums.debit, "debit"); !added)
      return std::unexpected(std::move(added.error()));
    if (auto added = add_or_too_large(total_credit, sums.credit, "credit"); !added)
      return std::unexpected(std::move(added.error()));
    auto shown_opening = or_too_large(checked_mul(sign, opening), "opening");
    if (!shown_opening) return std::unexpected(std::move(shown_opening.error()));
    // For a credit account (sign -1) with opening -500, debit 100 and credit 300, the net is -700
    // and the balance shows 700. An overflow at any step leaves net empty, which becomes the error
    // on "balance".
    std::optional<i128> net = checked_add(opening, sums.debit);
    if (net) net = checked_sub(*net, sums.credit);
    if (net) net = checked_mul(sign, *net);
    auto balance = or_too_large(net, "balance");
    if (!balance) return std::unexpected(std::move(balance.error()));
    result.rows.push_back({Value::Text{known ? account->second.code : std::string()},
                           Value::Text{known ? account->second.name : "#" + std::to_string(id)},
                           amount_unless_zero(*shown_opening), amount_unless_zero(sums.debit),
                           amount_unless_zero(sums.credit), Value::Text{sign > 0 ? debit_word : credit_word},
                           Value::Amount{*balance}});
    // Marks run parallel to the rows: each row pushed needs its one mark, in the same order.
    ReportMark mark;
    mark.target = std::pair<std::string, std::uint64_t>{"ledger_account", id};
    result.marks.push_back(std::move(mark));
  }
  // Opening and balance stay Null: each row shows them on its account's own side, so adding them
  // up would mix signs.
  result.rows.push_back({Value{}, report_word_cell(call, "trial_balance", "total"), Value{},
                         Value::Amount{total_debit}, Value::Amount{total_credit}, Value{}, Value{}});
  result.marks.push_back(line_mark("total"));
  return result;
}

}  // namespace tarnivel
