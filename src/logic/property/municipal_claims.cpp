/*
 * Keeps each municipal claim's total and its ledger bookings in step with its lines at every
 * commit. The hook dates assignments, derives touched lines while collecting the claims they
 * belong to, numbers claims, and then totals and books each collected claim. Booking works by
 * difference: the amount due now, less what earlier entries of the claim already hold, becomes a
 * new entry. The entries are found again through their `source`, so that reference and the order
 * of lines within an entry must stay as they are.
 */
#include "logic/property/municipal_claims.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/ledger/ledger_reversal.h"
#include "logic/core/lookups.h"
#include "logic/property/municipal_claim_lines.h"
#include "logic/common/numbering.h"
#include "logic/common/row_folds.h"
#include "logic/ledger/yearly_numbers.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// Collecting into a set means a claim with many touched lines is totalled and booked once.
void add_claim_of(const Table& lines, const std::optional<Row>& line, std::set<std::uint64_t>& claims) {
  if (!line) return;
  if (std::optional<std::uint64_t> claim = reference_id(cell(lines, *line, "claim"))) claims.insert(*claim);
}

// No readable state owes nothing, just like a draft. An `approved` of 0 is filled and so makes 0
// due, while an empty one falls back to `total`.
i128 amount_due(const Table& claims, const Row& claim) {
  std::optional<std::string_view> state = enum_choice_of(claims, claim.values, "state");
  if (!state || *state == "draft" || *state == "rejected") return 0;
  const Value& approved = cell(claims, claim, "approved");
  return cell_decimal(approved.is_null() ? cell(claims, claim, "total") : approved);
}

// Books only what changed. With 500 booked and 450 now approved the difference is -50, so the
// entry puts -50 on receivables and +50 on revenue. A claim set to "rejected" has 0 due, so its
// whole booked amount is taken back the same way.
std::expected<void, EngineError> book_claim(WriteTransaction& transaction, const FoundTable& claims,
                                            const FoundTable& entries, const FoundTable& ledger_lines,
                                            std::uint64_t id, std::int32_t today) {
  std::optional<Row> claim = transaction.get_row(claims.number, id);
  if (!claim) return {};
  const Table& table = claims.table;
  std::optional<std::uint64_t> receivables = settings_reference(transaction, "receivables_account");
  const Value source = Value::AnyReference{claims.number, id};
  const std::array<Value, 1> key{source};
  const std::vector<std::uint64_t> booked_entries = ids_by_index(transaction, entries, "source", key);
  // What is booked and the difference to book are checked: "too large" on `total`.
  const std::optional<i128> booked = sum_booked_receivable(transaction, booked_entries, ledger_lines);
  const std::optional<i128> change = booked ? checked_sub(amount_due(table, *claim), *booked) : std::nullopt;
  // The negation is checked as well, because the lowest value of the type has no positive
  // counterpart.
  const std::optional<i128> reversed = change ? checked_sub(0, *change) : std::nullopt;
  if (!reversed) return std::unexpected(invalid_cell(claims, id, "total", "too large"));
  const i128 difference = *change;
  // Returns before the accounts and journal are demanded, so a claim with nothing to book commits
  // without them.
  if (difference == 0) return {};

  if (!receivables) return std::unexpected(invalid_cell(claims, id, "state", "the settings name no receivables_account"));
  // The shipped account for municipalities goes before the general revenue account of the
  // settings.
  std::optional<std::uint64_t> revenue = shipped_row_id(transaction, "ledger_account", "municipal.municipalities");
  if (!revenue) revenue = settings_reference(transaction, "revenue_account");
  if (!revenue) return std::unexpected(invalid_cell(claims, id, "state", "no revenue account for the municipalities"));
  std::optional<std::uint64_t> journal = journal_of_type(transaction, "sales");
  if (!journal) return std::unexpected(invalid_cell(claims, id, "state", "no sales journal"));

  // The claim and each later difference to it belong to the claim's date: booked on it
  // while it is open, else on the first open day after it.
  std::int32_t date = today;
  if (const auto* own = cell(table, *claim, "date").get_if<Value::Date>()) date = first_open_date(transaction, own->day);
  std::optional<std::string> number = serial_number_text(cell(table, *claim, "number"));
  const Value number_text = number ? Value(Value::Text{*number}) : Value();
  // The receivable must stay the first line: sum_booked_receivable takes the ledger line with the
  // lowest id of each entry to be it. Swapped, the next commit would read the revenue figure as
  // the amount booked.
  std::vector<EntryLine> lines(2);
  lines[0].account = *receivables;
  lines[0].amount = difference;
  lines[1].account = *revenue;
  lines[1].amount = *reversed;
  // `source` carries the claim's own table and id, the key the index lookup above uses. An entry
  // without it would not be counted, and its amount would be booked again at the next commit.
  std::optional<std::uint64_t> entry = book_entry(transaction, *journal, date, number_text, source,
                                                  cell(table, *claim, "municipality"), number_text, std::move(lines));
  // Points to the first entry only; entries for later differences are reached through `source`.
  if (entry && cell(table, *claim, "entry").is_null())
    set_row_column(transaction, claims, id, "entry", Value::Reference{*entry});
  return {};
}

}  // namespace

std::optional<i128> sum_booked_receivable(const WriteTransaction& transaction, std::span<const std::uint64_t> entries,
                                          const FoundTable& ledger_lines) {
  std::optional<i128> sum = 0;
  for (std::uint64_t entry : entries) {
    const std::array<Value, 1> key{Value::Reference{entry}};
    const std::vector<std::uint64_t> ids = ids_by_index(transaction, ledger_lines, "entry", key);
    // An entry without ledger lines adds nothing to the sum.
    if (ids.empty()) continue;
    std::optional<Row> line = transaction.get_row(ledger_lines.number, *std::min_element(ids.begin(), ids.end()));
    if (!line) continue;
    // Two entries whose first lines hold 500 and -50 give 450. A sum out of range ends the loop at
    // once, so `*sum` is filled whenever this line runs.
    sum = checked_add(*sum, cell_decimal(cell(ledger_lines.table, *line, "amount")));
    if (!sum) return std::nullopt;
  }
  return sum;
}

std::expected<void, EngineError> municipal_derive_on_commit(WriteTransaction& transaction) {
  const std::int32_t today = today_of(transaction);
  const std::vector<Table>& tables = transaction.catalogue().tables;
  const TouchedRows touched = transaction.touched_rows();
  for (std::string_view name : {"municipal_assignment", "wlz_assignment"})
    if (auto assignments = table_having_columns(tables, name, {"state", "started_on", "stopped_on"}))
      stamp_assignment_dates(transaction, *assignments, touched, today);

  auto claims = table_having_columns(tables, "municipal_claim", {"total", "state", "municipality"});
  auto lines = table_having_columns(tables, "municipal_claim_line", {"claim", "amount", "tariff"});
  // Without either table there is nothing to claim, but the assignments have been stamped by then.
  if (!claims || !lines) return {};
  std::set<std::uint64_t> concerned;
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table == claims->number) {
      concerned.insert(pair.id);
    } else if (pair.table == lines->number) {
      // The current and the committed row are both read because a line can move or vanish. A line
      // moved from claim 3 to claim 7 changes both totals, and a deleted line is known only by its
      // committed row.
      std::optional<Row> line = transaction.get_row(pair.table, pair.id);
      add_claim_of(lines->table, line, concerned);
      add_claim_of(lines->table, transaction.read_row_at_snapshot(pair.table, pair.id), concerned);
      // A deleted line still marks its claim above but has nothing left to derive.
      if (line)
        if (auto derived = derive_claim_line(transaction, *lines, pair.id); !derived) return derived;
    }
  }
  // Comes before the booking loop, because book_claim copies the claim's number into the entry.
  number_touched_rows(transaction, "municipal_claim", "number", "date");

  auto entries = table_having_columns(tables, "entry", {"source"});
  auto ledger_lines = find_table(tables, "ledger_line");
  for (std::uint64_t id : concerned) {
    // A deleted claim can still be in the set, for instance through its lines.
    if (!transaction.get_row(claims->number, id)) continue;
    const std::array<Value, 1> key{Value::Reference{id}};
    // Adds up all lines of the claim, not just the touched ones. It runs after the derivation
    // loop, so the amounts written there are included.
    const std::vector<std::uint64_t> claim_lines = ids_by_index(transaction, *lines, "claim", key);
    const std::optional<i128> total = sum_amount_by_ids(transaction, *lines, claim_lines, 0);
    if (!total) return std::unexpected(invalid_cell(*claims, id, "total", "too large"));
    // Written before book_claim, which reads the claim row afresh and takes the amount due from
    // `total` when nothing is approved.
    set_row_column(transaction, *claims, id, "total", Value::Amount{*total});
    // In a catalogue without the ledger tables, claims still get their totals but are not booked.
    if (!entries || !ledger_lines) continue;
    if (auto booked = book_claim(transaction, *claims, *entries, *ledger_lines, id, today); !booked) return booked;
  }
  return {};
}

}  // namespace tarnivel
