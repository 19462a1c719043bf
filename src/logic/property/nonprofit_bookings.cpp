/*
 * Books offerings and gifts in the ledger when they are committed, and holds them to what was
 * booked. For each touched row the hook first compares it with its committed state and refuses a
 * change to a booked one. A row whose `entry` is still empty is then booked: money account against
 * income account, in the cash journal for offerings and a bank journal for gifts. The new entry's
 * id is written back to `entry`, and that filled cell is what stops a second booking. Offerings
 * are handled before gifts, and the first refusal ends the hook.
 */
#include "logic/property/nonprofit_bookings.h"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_payments.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"

namespace tarnivel {
namespace {

// Where one receipt goes: the journal, the two accounts and the relation, which is empty for an
// offering and the donor for a gift.
struct Booking {
  std::uint64_t journal = 0;
  std::uint64_t money_account = 0;
  std::uint64_t income_account = 0;
  Value relation;
};

// Puts the amount on the money account and its opposite on the income account, so the entry
// balances: 2500 gives lines of 2500 and -2500. The result is none when book_entry makes no entry,
// and the callers then leave `entry` empty.
std::optional<std::uint64_t> book_received(WriteTransaction& transaction, const FoundTable& table, const Row& row,
                                           Booking booking) {
  const i128 amount = cell_decimal(cell(table.table, row, "amount"));
  std::int32_t date = 0;
  // A row without a date is booked on today's, but the date cell itself stays empty.
  if (const auto* given = cell(table.table, row, "date").get_if<Value::Date>()) {
    date = given->day;
  } else {
    date = today_of(transaction);
  }
  std::vector<EntryLine> lines(2);
  lines[0].account = booking.money_account;
  lines[0].amount = amount;
  lines[1].account = booking.income_account;
  lines[1].amount = -amount;
  return book_entry(transaction, booking.journal, date, Value(), Value::AnyReference{table.number, row.id},
                    booking.relation, Value(), std::move(lines));
}

std::expected<void, EngineError> book_offering(WriteTransaction& transaction, const FoundTable& offerings,
                                               const Row& offering) {
  // Collections for these two purposes are the church's own income. Any other purpose goes to the
  // account for money to be passed on.
  const bool own = is_choice(offerings.table, offering.values, "purpose", "church") ||
                   is_choice(offerings.table, offering.values, "purpose", "building");
  std::optional<NonprofitJournal> cash = find_nonprofit_journal(transaction, "cash");
  if (!cash) return std::unexpected(invalid_cell(offerings, offering.id, "amount", "no cash journal with an account"));
  std::optional<std::uint64_t> income = shipped_row_id(
      transaction, "ledger_account", own ? "church.collections" : "church.collections_to_pass_on");
  if (!income) return std::unexpected(invalid_cell(offerings, offering.id, "amount", "no account for the collection"));
  // Without an entry the offering still commits. Its `entry` stays empty, so the booking is tried
  // again when the row is next touched.
  if (std::optional<std::uint64_t> entry =
          book_received(transaction, offerings, offering, Booking{cash->journal, cash->account, *income, Value()}))
    set_row_column(transaction, offerings, offering.id, "entry", Value::Reference{*entry});
  return {};
}

// A gift can reach the ledger in two ways: it takes over the entry its bank line already has, or
// it is booked anew and shares the new entry with that line.
std::expected<void, EngineError> book_gift(WriteTransaction& transaction, const FoundTable& gifts, const Row& gift) {
  std::optional<std::uint64_t> bank_line = reference_id(cell(gifts.table, gift, "bank_line"));
  auto bank_lines = transaction.table_by_name("bank_line");
  if (bank_line && bank_lines) {
    if (std::optional<Row> line = transaction.get_row(bank_lines->number, *bank_line)) {
      // The bank line's money is in the ledger already, so the gift only points to that entry. A
      // new one would count the same receipt twice.
      if (std::optional<std::uint64_t> booked = reference_id(cell(bank_lines->table, *line, "entry"))) {
        set_row_column(transaction, gifts, gift.id, "entry", Value::Reference{*booked});
        return {};
      }
    }
  }
  // The journal and account behind the gift's own bank line come first. A gift without a line, or
  // with one for which no account is found, uses the first bank journal.
  std::optional<BankLineAccount> behind = bank_line ? bank_line_account(transaction, *bank_line) : std::nullopt;
  std::optional<NonprofitJournal> money;
  if (behind) {
    money = NonprofitJournal{behind->journal, behind->account};
  } else {
    money = find_nonprofit_journal(transaction, "bank");
  }
  if (!money) return std::unexpected(invalid_cell(gifts, gift.id, "amount", "no bank journal with an account"));
  std::optional<std::uint64_t> income = shipped_row_id(transaction, "ledger_account", "nonprofit.donations_and_gifts");
  if (!income) return std::unexpected(invalid_cell(gifts, gift.id, "amount", "no account for gifts"));
  std::optional<std::uint64_t> entry = book_received(
      transaction, gifts, gift, Booking{money->journal, money->account, *income, cell(gifts.table, gift, "donor")});
  // With no entry made, neither the gift nor the bank line is marked as booked.
  if (!entry) return {};
  set_row_column(transaction, gifts, gift.id, "entry", Value::Reference{*entry});
  // Marks the bank line as booked too, so that a later gift naming the same line finds this entry
  // in the check at the top.
  if (bank_line && bank_lines) set_row_column(transaction, *bank_lines, *bank_line, "entry", Value::Reference{*entry});
  return {};
}

// A gift or offering whose entry was committed keeps what the entry was booked with, and
// the entry itself: a change would leave the ledger apart from the record, and emptying
// `entry` would book the money a second time.
std::optional<EngineError> keep_booked(const WriteTransaction& transaction, const FoundTable& table, const Row& row,
                                       std::span<const std::string_view> booked_columns, std::string_view what) {
  // Compares with the committed row, not with the state earlier in this transaction. A new row, or
  // one whose entry was empty at the last commit, is therefore free to change, which also lets
  // this hook fill `entry`.
  std::optional<Row> before = transaction.read_row_at_snapshot(table.number, row.id);
  if (!before || cell(table.table, *before, "entry").is_null()) return std::nullopt;
  // The first column in the list that differs is the one refused. A changed gift amount gives "a
  // booked gift keeps the amount it was booked with" on `amount`.
  for (std::string_view column : booked_columns)
    if (cell(table.table, *before, column) != cell(table.table, row, column))
      return invalid_cell(table, row.id, column,
                          "a booked " + std::string(what) + " keeps the " + std::string(column) + " it was booked with");
  return std::nullopt;
}

// These lists have to follow the booking code: each names the cells that decide the entry, and
// `entry` itself. A column that book_offering or book_gift starts to read belongs here too, or it
// could change after booking unnoticed.
constexpr std::array<std::string_view, 4> kBookedOffering = {"amount", "date", "purpose", "entry"};
constexpr std::array<std::string_view, 5> kBookedGift = {"amount", "date", "donor", "bank_line", "entry"};

}  // namespace

// The first journal of the type decides. If it has no account the answer is none, even when a
// later journal of that type has one.
std::optional<NonprofitJournal> find_nonprofit_journal(const RowSource& source, std::string_view type) {
  auto journals = table_having_columns(source.catalogue().tables, "journal", {"type", "account"});
  if (!journals) return std::nullopt;
  for (const Row& journal : source.rows_of_table(journals->number)) {
    if (!is_choice(journals->table, journal.values, "type", type)) continue;
    std::optional<std::uint64_t> account = reference_id(cell(journals->table, journal, "account"));
    if (!account) return std::nullopt;
    return NonprofitJournal{journal.id, *account};
  }
  return std::nullopt;
}

std::expected<void, EngineError> nonprofit_derive_on_commit(WriteTransaction& transaction) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  // One set serves both loops, taken before any booking adds rows of its own.
  const TouchedRows touched = transaction.touched_rows();
  if (auto offerings = table_having_columns(tables, "offering", {"purpose", "amount", "entry", "date"})) {
    for (const TableRowId& pair : touched) {
      if (pair.table != offerings->number) continue;
      std::optional<Row> offering = transaction.get_row(pair.table, pair.id);
      if (!offering) continue;
      // Must come before the test for an empty `entry`: a booked offering whose `entry` was just
      // emptied would otherwise pass that test and be booked again.
      if (auto refused = keep_booked(transaction, *offerings, *offering, kBookedOffering, "offering"))
        return std::unexpected(std::move(*refused));
      // A filled `entry` means the money is in the ledger, so nothing more is booked.
      if (!cell(offerings->table, *offering, "entry").is_null()) continue;
      if (auto booked = book_offering(transaction, *offerings, *offering); !booked) return booked;
    }
  }
  if (auto gifts = table_having_columns(tables, "gift", {"donor", "amount", "entry", "date"})) {
    for (const TableRowId& pair : touched) {
      if (pair.table != gifts->number) continue;
      std::optional<Row> gift = transaction.get_row(pair.table, pair.id);
      if (!gift) continue;
      // The same order as for offerings, with the gift's donor and bank line held as well.
      if (auto refused = keep_booked(transaction, *gifts, *gift, kBookedGift, "gift"))
        return std::unexpected(std::move(*refused));
      if (!cell(gifts->table, *gift, "entry").is_null()) continue;
      if (auto booked = book_gift(transaction, *gifts, *gift); !booked) return booked;
    }
  }
  return {};
}

}  // namespace tarnivel
