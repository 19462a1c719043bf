/*
 * Builds a yearly publication report from the ledger in a single pass over its lines. Each line is
 * added to a sum per account, either the year's result or the running balance, depending on the
 * account's type. After that the rows are put out: the organisation's details from the settings,
 * the result accounts with their total, and the balance accounts. Nothing is written, and a sum
 * that leaves the range ends the report with an error instead of a partial result.
 */
#include "logic/property/nonprofit_anbi.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Starts as an account id and its sum; describe then adds code and label, which the sorting and
// the rows need.
struct AccountSum {
  std::uint64_t account = 0;
  i128 sum = 0;
  std::optional<std::string> code;  // none: the account row is not there
  Value label;
};

// The calendar year reported: the whole number given, else the one before today's.
std::int64_t reported_year(const ReportCall& call) {
  // A year sent as text or with a fraction is passed over without an error. With today in 2025,
  // "2023" in quotes reports 2024.
  if (const boost::json::value* given = call.arguments.if_contains("year"); given && given->is_int64())
    return given->as_int64();
  return std::int64_t{civil_from_day(call.today).year} - 1;
}

// The setting as the text of its organisation row; none for an empty cell.
std::optional<std::string> setting_text(const Value& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is<Value::Text>() || value.is<Value::Code>() || value.is<Value::Checked>())
    return std::string(cell_text(value));
  if (const auto* held = value.get_if<Value::AddressCell>()) {
    const Address& address = held->address();
    std::string text;
    for (const std::string* part : {&address.street, &address.number,
                                    address.addition ? &*address.addition : nullptr, &address.postcode,
                                    &address.city, &address.country}) {
      // Only an absent addition is null here, and it leaves no separator behind.
      if (part == nullptr) continue;
      if (!text.empty()) text += ", ";
      text += *part;
    }
    return text;
  }
  // A filled cell of another kind gives an empty text, not none: its row is still shown, with an
  // empty item, whereas none drops the row.
  return std::string();
}

// If the account row can't be read, the code stays none and the label empty, and the sum is kept.
void describe(const ReadTransaction& source, const FoundTable& accounts, AccountSum& sum) {
  std::optional<Row> account = source.get_row(accounts.number, sum.account);
  if (!account) return;
  sum.code = std::string(cell_text(cell(accounts.table, *account, "code")));
  sum.label = Value::Text{*sum.code + " " + std::string(cell_text(cell(accounts.table, *account, "name")))};
}

}  // namespace

std::expected<ReportResult, ApiError> anbi_publication(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto lines = source.table_by_name("ledger_line");
  if (!lines) return std::unexpected(make_error(404, "missing"));
  auto accounts = source.table_by_name("ledger_account");
  if (!accounts) return std::unexpected(make_error(404, "missing"));
  const std::int64_t year = reported_year(call);

  // These maps are ordered by account id, and a first access starts a sum at 0.
  std::map<std::uint64_t, i128> results;
  std::map<std::uint64_t, i128> balances;
  std::map<std::uint64_t, std::optional<bool>> is_result;  // none: the account is gone
  for (const Row& line : source.rows_of_table(lines->number)) {
    std::optional<std::uint64_t> account = reference_id(cell(lines->table, line, "account"));
    const auto* period = cell(lines->table, line, "period").get_if<Value::Period>();
    // A ledger line without an account or a period can't be placed in either part and is left out.
    if (!account || period == nullptr) continue;
    // The kind is remembered per account, so its row is read once however many ledger lines it
    // has. An account that is gone is remembered too.
    auto known = is_result.find(*account);
    if (known == is_result.end()) {
      std::optional<Row> row = source.get_row(accounts->number, *account);
      std::optional<bool> kind;
      // Every type other than "result" counts as a balance account.
      if (row) kind = is_choice(accounts->table, row->values, "type", "result");
      known = is_result.emplace(*account, kind).first;
    }
    if (!known->second) continue;
    // Every sum is checked: 400 "invalid" "too large" on `amount`.
    const i128 amount = cell_decimal(cell(lines->table, line, "amount"));
    if (*known->second) {
      // Results belong to the one year, and period numbers above 12 are left out, so closing
      // entries there don't wipe out the result.
      if (period->year == year && period->number <= 12) {
        i128& sum = results[*account];
        // Subtracting turns the ledger's sign around, so that income shows as positive. Lines of
        // 100 and -250 give 0 - 100 = -100, then -100 + 250 = 150.
        auto less = or_too_large(checked_sub(sum, amount), "amount");
        if (!less) return std::unexpected(std::move(less.error()));
        sum = *less;
      }
    } else if (period->year <= year) {
      // Balances keep the ledger's sign and carry on from earlier years, which is why the year has
      // no lower bound and the period number isn't tested.
      if (auto added = add_or_too_large(balances[*account], amount, "amount"); !added)
        return std::unexpected(std::move(added.error()));
    }
  }

  ReportResult result;
  result.columns = {report_column("part", {Kind::Text, {}}, std::nullopt),
                    report_column("item", {Kind::Text, {}}, std::nullopt),
                    report_column("amount", {Kind::Amount, {}}, std::nullopt)};

  if (auto settings = source.table_by_name("settings")) {
    // The organisation's details come from the settings row with id 1. Without it those rows are
    // missing and the report goes on.
    if (std::optional<Row> row = source.get_row(settings->number, 1)) {
      for (std::string_view column : {"name", "rsin", "address", "email", "phone"}) {
        std::optional<std::string> text = setting_text(cell(settings->table, *row, column));
        if (!text) continue;
        result.rows.push_back({Value::Text{report_word(call, "tables.settings." + std::string(column))},
                               Value::Text{std::move(*text)}, Value()});
      }
    }
  }

  const Value result_word = Value::Text{report_word(call, "tables.ledger_account.type.result")};
  const Value balance_word = Value::Text{report_word(call, "tables.ledger_account.type.balance")};
  // Entries come out in order of account id, and the stable sorts below keep that order for equal
  // codes.
  auto sums_of = [&](const std::map<std::uint64_t, i128>& sums) {
    std::vector<AccountSum> out;
    for (const auto& [account, sum] : sums) {
      AccountSum entry{account, sum, std::nullopt, Value()};
      describe(source, *accounts, entry);
      out.push_back(std::move(entry));
    }
    return out;
  };

  std::vector<AccountSum> result_sums = sums_of(results);
  std::stable_sort(result_sums.begin(), result_sums.end(), [](const AccountSum& a, const AccountSum& b) {
    // Zero is grouped with the positive sums. Sums of -50 (code 4000), 0 (code 8200) and 300 (code
    // 8100) come out as 8100, 8200, 4000.
    if ((a.sum < 0) != (b.sum < 0)) return a.sum >= 0;
    // Codes compare as text, so "1000" comes before "200"; an account without a code comes before
    // those with one.
    return a.code < b.code;
  });
  i128 total = 0;
  for (const AccountSum& entry : result_sums) {
    if (auto added = add_or_too_large(total, entry.sum, "amount"); !added)
      return std::unexpected(std::move(added.error()));
    result.rows.push_back({result_word, entry.label, Value::Amount{entry.sum}});
  }
  // Written even when there are no result rows, with an amount of 0.
  result.rows.push_back({result_word, Value(), Value::Amount{total}});

  std::vector<AccountSum> balance_sums = sums_of(balances);
  std::stable_sort(balance_sums.begin(), balance_sums.end(),
                   [](const AccountSum& a, const AccountSum& b) { return a.code < b.code; });
  for (const AccountSum& entry : balance_sums)
    result.rows.push_back({balance_word, entry.label, Value::Amount{entry.sum}});
  return result;
}

}  // namespace tarnivel
