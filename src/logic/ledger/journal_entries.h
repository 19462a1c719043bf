// Journal entries: the one way business modules book into the ledger, and the look-ups
// that bookings need most.
//
// An entry is an `entry` row (journal, number, date, period, description, state
// provisional / final / reversed, source, reversal_of) with its `ledger_line` rows
// (entry, position, account, amount, date, period, description, document, relation,
// vat_code, vat_amount, cost_centre), found through the index `entry` on (entry,
// position). Amounts are signed hundredths: debit positive, credit negative.
//
// book_entry writes what it is given, as `final`, with the period the commit-hook pass
// will give it (expected_period), and nothing more: the pass sets the entry's period
// (periods_guard_on_commit) and then its number, positions and balance test
// (ledger_guard_on_commit). A release that lacks a table or column
// these functions need books nothing and finds nothing; none of them refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

class RowReader;
class RowSource;
class WriteTransaction;
struct SettingsRow;

// One line handed to book_entry, which takes its cells over.
struct EntryLine {
  std::uint64_t account = 0;          // a ledger_account id
  i128 amount = 0;                    // hundredths; the lines of an entry sum to zero
  Value description;                  // Text or Null
  std::optional<std::uint64_t> vat_code;
  std::optional<i128> vat_amount;     // hundredths
  Value cost_centre;                  // a Reference to a cost_centre row, or Null
};

// A line of only an account and an amount.
EntryLine entry_line(std::uint64_t account, i128 amount);

// Adds a `final` entry of the journal on the date with its description and source, and
// one line per given line whose amount, or VAT amount, is not zero (positions 1, 2, ...
// in the given order). Every line gets the entry's date and a copy of `relation` and
// `document`. Amounts are written as given: no sum is formed here. The new entry's id;
// none when the release lacks or hides `entry` or `ledger_line`.
std::optional<std::uint64_t> book_entry(WriteTransaction& transaction, std::uint64_t journal, std::int32_t date,
                                        Value description, Value source, Value relation, Value document,
                                        std::vector<EntryLine> lines);

// Books the reversal of the entry on the date: the same journal, description and source,
// its lines (in id order) with their amounts and VAT amounts negated, the relation and
// document of its last line on every line, `reversal_of` set to the entry. A `final`
// entry becomes `reversed`; any other keeps its state. Whether it was reversed before is
// the caller's question. None, and nothing written, when a table or the entry is
// missing, its journal is no Reference, or one of its lines has no account.
std::optional<std::uint64_t> reverse_entry(WriteTransaction& transaction, std::uint64_t entry, std::int32_t date);

// Whether another entry refers to this one through `reversal_of` (this transaction's
// writes included).
bool entry_is_reversed(const WriteTransaction& transaction, std::uint64_t entry);

// Whether the transaction's change of the entry is exactly its reversal: committed
// `final`, now `reversed`, no other cell changed, and a reversing entry refers to it.
// `committed` reads the state the last commit left (WriteTransaction::committed_view).
bool is_plain_reversal(const WriteTransaction& transaction, const FoundTable& entry, std::uint64_t id);
bool is_plain_reversal(const WriteTransaction& transaction, const RowReader& committed, const FoundTable& entry,
                       std::uint64_t id);

// The id that the column of `settings` row 1 refers to; none when the table, row or
// visible column is missing or the cell holds no Reference.
std::optional<std::uint64_t> settings_reference(const RowSource& source, std::string_view column);
// The same from the settings row read already (settings_row_of), for callers that look up
// several columns of it.
std::optional<std::uint64_t> settings_reference(const std::optional<SettingsRow>& settings, std::string_view column);

// The percentage (scale 6) of the VAT code on the date: the first `vat_percentage` row of
// the code, by the index `vat_code` on (vat_code, valid), whose validity holds the date
// (both ends included); none when no row holds it.
std::optional<i128> vat_percentage_on(const RowSource& source, std::uint64_t vat_code, std::int32_t date);

// Whether a Validity holds the day: from on or before it, and no end or an end on or
// after it.
bool validity_holds(const Value::Validity& validity, std::int32_t day);

}  // namespace tarnivel
