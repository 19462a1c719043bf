#include "logic/property/pawn_loans.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/ledger/ledger_reversal.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/common/row_filters.h"
#include "types/time.h"

namespace tarnivel {

std::expected<PawnshopAccounts, std::string> find_pawnshop_accounts(const RowSource& source) {
  PawnshopAccounts accounts;
  std::optional<std::uint64_t> journal = journal_of_type(source, "cash");
  auto journals = source.table_by_name("journal");
  std::optional<Row> journal_row = journal && journals ? source.get_row(journals->number, *journal) : std::nullopt;
  std::optional<std::uint64_t> cash = journal_row ? reference_id(cell(journals->table, *journal_row, "account"))
                                                  : std::nullopt;
  if (!cash) return std::unexpected("the cash journal names no account");
  accounts.cash_journal = *journal;
  accounts.cash_account = *cash;
  std::optional<std::uint64_t> loans = shipped_row_id(source, "ledger_account", "pawnshop.pawn_loans_outstanding");
  if (!loans) return std::unexpected("the pawn loans account is not there");
  accounts.loans_account = *loans;
  std::optional<std::uint64_t> interest = shipped_row_id(source, "ledger_account", "pawnshop.pawn_loan_interest");
  if (!interest) return std::unexpected("the pawn loan interest account is not there");
  accounts.interest_account = *interest;
  return accounts;
}

namespace {

struct PawnPayout {
  std::uint64_t entry = 0;
  std::optional<std::int32_t> date;  // the entry's
};

// The loan's payout: its `final` entry, no reversal itself, that books an amount on the
// pawn loans account above zero (an extension books nothing there, a redemption and a
// forfeit take the principal off it). None when there is none.
std::optional<PawnPayout> payout_entry_of(const WriteTransaction& transaction, const FoundTable& loans,
                                          std::uint64_t id, std::uint64_t loans_account) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  std::optional<FoundTable> entries = find_table(tables, "entry");
  std::optional<FoundTable> ledger_lines = find_table(tables, "ledger_line");
  if (!entries || !ledger_lines) return std::nullopt;
  const Value source[] = {Value::AnyReference{loans.number, id}};
  for (std::uint64_t entry_id : ids_by_index(transaction, *entries, "source", source)) {
    std::optional<Row> entry = transaction.get_row(entries->number, entry_id);
    if (!entry || !is_choice(entries->table, entry->values, "state", "final") ||
        !cell(entries->table, *entry, "reversal_of").is_null())
      continue;
    const Value key[] = {Value::Reference{entry_id}};
    for (std::uint64_t line_id : ids_by_index(transaction, *ledger_lines, "entry", key)) {
      std::optional<Row> line = transaction.get_row(ledger_lines->number, line_id);
      if (line && cell(ledger_lines->table, *line, "account") == Value(Value::Reference{loans_account}) &&
          cell_decimal(cell(ledger_lines->table, *line, "amount")) > 0) {
        const auto* date = cell(entries->table, *entry, "date").get_if<Value::Date>();
        return PawnPayout{entry_id, date ? std::optional(date->day) : std::nullopt};
      }
    }
  }
  return std::nullopt;
}

// Books the loan's payout as it now stands, dated `date`: pawn loans + principal, cash -
// principal.
void book_payout(WriteTransaction& transaction, const FoundTable& loans, const Row& loan,
                 const PawnshopAccounts& accounts, std::int32_t date) {
  const Table& table = loans.table;
  std::optional<std::string> number = serial_number_text(cell(table, loan, "number"));
  const Value number_text = number ? Value(Value::Text{*number}) : Value();
  const i128 principal = cell_decimal(cell(table, loan, "principal"));
  std::vector<EntryLine> lines(2);
  lines[0].account = accounts.loans_account;
  lines[0].amount = principal;
  lines[1].account = accounts.cash_account;
  lines[1].amount = -principal;
  book_entry(transaction, accounts.cash_journal, date, number_text,
             Value::AnyReference{loans.number, loan.id}, cell(table, loan, "customer"), number_text, std::move(lines));
}

// The loan's `date`, else today.
std::int32_t loan_day(const WriteTransaction& transaction, const Table& table, const Row& loan) {
  const auto* date = cell(table, loan, "date").get_if<Value::Date>();
  return date ? date->day : today_of(transaction);
}

// A running loan whose principal, date or customer was corrected: its payout is booked
// back and booked again as the loan now stands, each on its own date while that is
// open, else on the first open day after it, so that a loan paid out in a closed period
// is corrected in the first open one. A loan that was settled (redeemed, forfeited,
// sold) keeps what its payout was booked with: the settlement took that principal off
// the loans account.
std::expected<void, EngineError> correct_payout(WriteTransaction& transaction, const FoundTable& loans,
                                                const Row& paid_out, const Row& loan) {
  const Table& table = loans.table;
  bool corrected = false;
  for (std::string_view column : {"principal", "date", "customer"})
    corrected = corrected || cell(table, paid_out, column) != cell(table, loan, column);
  if (!corrected) return {};
  if (std::optional<std::string_view> state = enum_choice_of(table, paid_out.values, "state"); state && *state != "running")
    return std::unexpected(EngineError::Frozen{loans.number, loan.id, std::string(*state)});
  auto accounts = find_pawnshop_accounts(transaction);
  if (!accounts) return std::unexpected(invalid_cell(loans, loan.id, "principal", accounts.error()));
  if (std::optional<PawnPayout> payout = payout_entry_of(transaction, loans, loan.id, accounts->loans_account)) {
    const std::int32_t reversal_date = first_open_date(transaction, payout->date.value_or(today_of(transaction)));
    if (!reverse_entry(transaction, payout->entry, reversal_date))
      return std::unexpected(invalid_cell(loans, loan.id, "principal", "its payout cannot be booked back"));
  }
  book_payout(transaction, loans, loan, *accounts, first_open_date(transaction, loan_day(transaction, table, loan)));
  return {};
}

}  // namespace

std::expected<void, EngineError> pawnshop_derive_on_commit(WriteTransaction& transaction) {
  auto loans = table_having_columns(transaction.catalogue().tables, "pawn_loan",
                                    {"number", "date", "due", "term", "principal"});
  if (!loans) return {};
  const Table& table = loans->table;
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), loans->number, transaction)) {
    std::optional<Row> loan = transaction.get_row(loans->number, id);
    if (!loan) continue;
    const auto* date = cell(table, *loan, "date").get_if<Value::Date>();
    number_row(transaction, *loans, id, "PB", date ? std::optional(date->day) : std::nullopt);
    loan = transaction.get_row(loans->number, id);
    date = cell(table, *loan, "date").get_if<Value::Date>();

    if (const auto* term = cell(table, *loan, "term").get_if<Value::Span>(); date && term) {
      const std::int32_t end = add_to_date(date->day, term->span.every, term->span.unit);
      if (end < add_to_date(date->day, 2, TimeUnit::Month))
        return std::unexpected(invalid_cell(*loans, id, "term", "a pawn loan runs two months at least (BW 7:135)"));
      if (cell(table, *loan, "due").is_null()) set_row_column(transaction, *loans, id, "due", Value::Date{end});
    }

    if (std::optional<Row> paid_out = transaction.read_row_at_snapshot(loans->number, id)) {
      if (auto corrected = correct_payout(transaction, *loans, *paid_out, *loan); !corrected) return corrected;
      continue;
    }
    auto accounts = find_pawnshop_accounts(transaction);
    if (!accounts) return std::unexpected(invalid_cell(*loans, id, "principal", accounts.error()));
    book_payout(transaction, *loans, *loan, *accounts, loan_day(transaction, table, *loan));
  }
  return {};
}

}  // namespace tarnivel
