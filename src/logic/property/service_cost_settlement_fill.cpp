/*
 * Gathers from the ledger what a settlement needs before divide_settlement can divide it. One pass
 * over the ledger lines copies the booked costs or proceeds of one cost centre in the settlement's
 * period into settlement lines; a second pass per party adds up the advances booked for its
 * relation. Each copied line keeps its ledger line as `source`, so running again adds what is new,
 * while the advances are worked out afresh every time.
 */
#include "logic/property/service_cost_settlement_fill.h"

#include <set>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/documents/documents_guard.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"
#include "logic/property/service_cost_settlement_hook.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// The tables needed to judge a ledger line: its own, and those its `account` and `entry` refer to.
struct LedgerTables {
  FoundTable lines;
  FoundTable accounts;
  FoundTable entries;
};

// The first and the last day both count; a line without a date falls outside any period.
bool dated_within(const Table& lines, const Row& line, std::int32_t start, std::int32_t end) {
  const auto* date = cell(lines, line, "date").get_if<Value::Date>();
  return date != nullptr && start <= date->day && date->day <= end;
}

// Whether the line's `entry` is an existing entry that is booked.
bool of_booked_entry(const WriteTransaction& transaction, const LedgerTables& ledger, const Row& line) {
  // A line without an entry, or whose entry is no longer there, counts as not booked.
  std::optional<std::uint64_t> entry_id = reference_id(cell(ledger.lines.table, line, "entry"));
  if (!entry_id) return false;
  std::optional<Row> entry = transaction.get_row(ledger.entries.number, *entry_id);
  return entry && is_final_or_reversed(ledger.entries.table, entry->values);
}

// An entry also has lines on balance accounts, such as the bank or a creditor; those are no costs
// or proceeds and are kept out here.
bool on_result_account(const WriteTransaction& transaction, const LedgerTables& ledger, const Row& line) {
  std::optional<std::uint64_t> account_id = reference_id(cell(ledger.lines.table, line, "account"));
  if (!account_id) return false;
  std::optional<Row> account = transaction.get_row(ledger.accounts.number, *account_id);
  return account && is_choice(ledger.accounts.table, account->values, "type", "result");
}

// The name of the account a line books on, as stored; "—" when there is no such account.
Value account_line_description(const WriteTransaction& transaction, const FoundTable& accounts, const Value& account) {
  // An account that exists but has no name gives its empty cell, not the dash.
  if (std::optional<std::uint64_t> id = reference_id(account))
    if (std::optional<Row> row = transaction.get_row(accounts.number, *id)) return cell(accounts.table, *row, "name");
  return Value::Text{"—"};
}

}  // namespace

std::expected<void, ApiError> fill_settlement(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto settlements = transaction.table_by_name("period_settlement");
  auto settlement_lines = transaction.table_by_name("settlement_line");
  auto parties = transaction.table_by_name("settlement_party");
  auto ledger_lines = transaction.table_by_name("ledger_line");
  auto accounts = transaction.table_by_name("ledger_account");
  auto entries = transaction.table_by_name("entry");
  if (!settlements || !settlement_lines || !parties || !ledger_lines || !accounts || !entries)
    return std::unexpected(make_error(404, "missing"));
  std::optional<Row> settlement = transaction.get_row(settlements->number, *call.row);
  if (!settlement) return std::unexpected(make_error(404, "missing"));
  const auto* start = cell(settlements->table, *settlement, "start").get_if<Value::Date>();
  const auto* end = cell(settlements->table, *settlement, "end").get_if<Value::Date>();
  // A settlement without a start or an end has no period to search, and is refused like a missing
  // one.
  if (start == nullptr || end == nullptr) return std::unexpected(make_error(404, "missing"));
  auto cost_centre = read_id_argument(call.arguments, "cost_centre");
  if (!cost_centre) return std::unexpected(std::move(cost_centre.error()));
  if (!*cost_centre) return std::unexpected(build_required_error("cost_centre"));

  // Proceeds are credits, which the ledger holds as negative amounts, so their sign is turned: a
  // revenue line of -250.00 becomes 250.00, while a cost of 80.00 stays as it is.
  const bool proceeds = is_choice(settlements->table, settlement->values, "kind", "proceeds");
  // Collected from the lines of all settlements, not just this one, so a ledger line settled
  // elsewhere is not charged a second time. The table is part of the key because `source` can
  // refer to a row of any table.
  std::set<std::pair<std::uint32_t, std::uint64_t>> taken;
  for (const Row& line : transaction.rows_of_table(settlement_lines->number))
    if (const auto* source = cell(settlement_lines->table, line, "source").get_if<Value::AnyReference>())
      taken.emplace(source->table, source->id);

  const LedgerTables ledger{*ledger_lines, *accounts, *entries};
  const Table& lines = ledger_lines->table;
  // Read once and used by both passes; the rows added below go to another table and do not disturb
  // the loop.
  const std::vector<Row> ledger_rows = transaction.rows_of_table(ledger_lines->number);
  for (const Row& line : ledger_rows) {
    // A ledger line without a cost centre never matches, since the argument is known to be filled
    // here.
    if (reference_id(cell(lines, line, "cost_centre")) != *cost_centre) continue;
    if (!dated_within(lines, line, start->day, end->day)) continue;
    // These two tests fetch further rows, so they come after those that need just the line itself.
    if (!on_result_account(transaction, ledger, line) || !of_booked_entry(transaction, ledger, line)) continue;
    if (taken.contains({ledger_lines->number, line.id})) continue;
    const Value& description = cell(lines, line, "description");
    const i128 amount = cell_decimal(cell(lines, line, "amount"));
    add_row(transaction, settlement_lines->number,
            make_row(settlement_lines->table,
                     {{"settlement", Value::Reference{settlement->id}},
                      {"description", description.is_null()
                                          ? account_line_description(transaction, *accounts, cell(lines, line, "account"))
                                          : description},
                      {"account", cell(lines, line, "account")},
                      {"cost_centre", Value::Reference{**cost_centre}},
                      {"amount", Value::Amount{proceeds ? -amount : amount}},
                      {"source", Value::AnyReference{ledger_lines->number, line.id}}}));
  }

  std::optional<std::uint64_t> advance_account = find_advance_account(transaction);
  // Without an advance account the fill still succeeds: the new lines stay and the parties'
  // `advance` cells are left as they were.
  if (!advance_account) return {};
  for (std::uint64_t party_id : ids_referring_to(transaction, *parties, "settlement", settlement->id)) {
    std::optional<Row> party = transaction.get_row(parties->number, party_id);
    if (!party) continue;
    std::optional<std::uint64_t> relation = reference_id(cell(parties->table, *party, "relation"));
    i128 paid = 0;
    // The cost centre plays no part here: an advance is found by account, relation and date alone.
    for (const Row& line : ledger_rows) {
      if (reference_id(cell(lines, line, "account")) != *advance_account) continue;
      if (reference_id(cell(lines, line, "relation")) != relation) continue;
      if (!dated_within(lines, line, start->day, end->day) || !of_booked_entry(transaction, ledger, line)) continue;
      if (auto added = add_or_too_large(paid, cell_decimal(cell(lines, line, "amount")), "advance"); !added)
        return std::unexpected(std::move(added.error()));
    }
    // Advances are credited: the party's advance is the credit with its sign turned.
    auto advance = or_too_large(checked_sub(0, paid), "advance");
    if (!advance) return std::unexpected(std::move(advance.error()));
    // Three payments of 150.00 stand in the ledger as -450.00 together and give an advance of
    // 450.00. A party without payments gets 0.00, and a figure entered before is replaced.
    set_row_column(transaction, *parties, party_id, "advance", Value::Amount{*advance});
  }
  return {};
}

}  // namespace tarnivel
