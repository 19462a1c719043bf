#include "logic/property/pawn_loans.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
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
      // The payout was booked with these: a change would leave the cash book and the
      // register apart.
      for (std::string_view column : {"principal", "date", "customer"})
        if (cell(table, *paid_out, column) != cell(table, *loan, column))
          return std::unexpected(invalid_cell(*loans, id, column, "a paid-out loan keeps the " + std::string(column) +
                                                                      " it was paid out with"));
      continue;
    }
    auto accounts = find_pawnshop_accounts(transaction);
    if (!accounts) return std::unexpected(invalid_cell(*loans, id, "principal", accounts.error()));
    std::optional<std::string> number = serial_number_text(cell(table, *loan, "number"));
    const Value number_text = number ? Value(Value::Text{*number}) : Value();
    const i128 principal = cell_decimal(cell(table, *loan, "principal"));
    std::vector<EntryLine> lines(2);
    lines[0].account = accounts->loans_account;
    lines[0].amount = principal;
    lines[1].account = accounts->cash_account;
    lines[1].amount = -principal;
    book_entry(transaction, accounts->cash_journal, date ? date->day : today_of(transaction), number_text,
               Value::AnyReference{loans->number, id}, cell(table, *loan, "customer"), number_text, std::move(lines));
  }
  return {};
}

}  // namespace tarnivel
