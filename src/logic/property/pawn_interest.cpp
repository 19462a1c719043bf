/*
 * Works out what a pawn loan owes in interest and books the borrower's payments. Both actions load
 * the loan, ask pawn_interest_owed for the amount up to today and pass it to post_pawn_interest,
 * which writes the cash entry and raises `interest_paid`. That column is the shared state:
 * interest is always computed from the loan's first day and reduced by it, so each payment has to
 * be recorded there or it would be charged again. An extension then moves `due`, while a
 * redemption also returns the principal and sets `redeemed`.
 */
#include "logic/property/pawn_interest.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/common/numbering.h"
#include "logic/common/recurrence.h"
#include "logic/property/pawn_loans.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The divisor that turns the stored rate into a fraction: 10,000 units are 0.01, one percent a
// month.
constexpr i128 kPawnRateScale = 1'000'000;

// Holds the row as it was when loaded; later writes to the table do not show in it.
struct LoadedPawnLoan {
  FoundTable loans;
  Row loan;
};

// The due date one term after `base`. A term of whole months keeps the day of the month
// the loan was made on while `base` stands for it, clamped to each month's end on its
// own (from 31 January for three months: 30 April, then 31 July, 31 October); a due date
// moved off that day, and terms of days or weeks, step from `base` itself.
std::int32_t due_after_extension(const Table& loans, const Row& loan, std::int32_t base, const SpanData& term) {
  const std::optional<std::uint16_t> months = whole_months_of(term.every, term.unit);
  // Only terms of days or weeks end here, as they have no day of the month to keep.
  if (!months) return add_to_date(base, term.every, term.unit);
  unsigned anchor = civil_from_day(base).day;
  // A loan made on the 15th whose due date was moved to 20 April does not match its own day, so
  // the anchor stays 20 and three months more give 20 July, not 15 July.
  if (const auto* made = cell(loans, loan, "date").get_if<Value::Date>())
    if (const unsigned day = civil_from_day(made->day).day; lies_on_anchor(base, day)) anchor = day;
  return add_months_on_anchor(base, *months, anchor);
}

std::expected<LoadedPawnLoan, ApiError> load_pawn_loan(const ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto loans = call.transaction.table_by_name("pawn_loan");
  if (!loans) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> loan = call.transaction.get_row(loans->number, *call.row);
  if (!loan) return std::unexpected(make_error(404, "missing"));
  return LoadedPawnLoan{std::move(*loans), std::move(*loan)};
}

}  // namespace

// Reads the loan's cells and writes nothing, so it can be asked for any date; sell_pledge passes
// the due date, the actions below today.
std::expected<i128, ApiError> pawn_interest_owed(const Table& loans, const Row& loan, std::int32_t as_of) {
  const auto* date = cell(loans, loan, "date").get_if<Value::Date>();
  if (date == nullptr) return 0;
  const CivilDate made = civil_from_day(date->day);
  // A date before the loan's own counts as the loan's day, which still charges the first month.
  const CivilDate until = civil_from_day(std::max(as_of, date->day));
  std::int64_t months = 12 * (std::int64_t{until.year} - made.year) + (std::int64_t{until.month} - made.month);
  const bool same_month = until.year == made.year && until.month == made.month;
  // For a loan of 15 January, 31 January and 15 February both give one month, and 16 February
  // gives two. The two conditions share one increment, so a later day in the first month is not
  // counted twice.
  if (until.day > made.day || same_month) ++months;
  const i128 principal = cell_decimal(cell(loans, loan, "principal"));
  const i128 rate = cell_decimal(cell(loans, loan, "interest"));
  // Multiplying before the single division keeps fractions of a cent from being lost month by
  // month. In hundredths, 20,000 over 2 months at a rate of 10,000 is 40,000 x 10,000 / 1,000,000
  // = 400, so 4.00.
  const std::optional<i128> per_month = checked_mul(principal, months);
  const std::optional<i128> interest = per_month ? checked_mul_div(*per_month, rate, kPawnRateScale) : std::nullopt;
  return or_too_large(interest ? checked_sub(*interest, cell_decimal(cell(loans, loan, "interest_paid"))) : std::nullopt,
                      "interest");
}

std::expected<void, ApiError> post_pawn_interest(WriteTransaction& transaction, std::int32_t date,
                                                 const FoundTable& loans, const Row& loan, i128 interest,
                                                 i128 principal) {
  auto accounts = find_pawnshop_accounts(transaction);
  if (!accounts) return std::unexpected(make_invalid_error_from(std::move(accounts.error())));
  std::optional<std::string> number = serial_number_text(cell(loans.table, loan, "number"));
  const Value number_text = number ? Value(Value::Text{*number}) : Value();
  // Both sums are checked before anything is booked, so an amount that does not fit leaves neither
  // an entry nor a changed `interest_paid`.
  auto received = or_too_large(checked_add(interest, principal), "principal");
  if (!received) return std::unexpected(std::move(received.error()));
  // Built on the row passed in, not on a fresh read: a second payment in the same transaction
  // needs the row read again, or the first one would be overwritten.
  auto paid = or_too_large(checked_add(cell_decimal(cell(loans.table, loan, "interest_paid")), interest), "interest_paid");
  if (!paid) return std::unexpected(std::move(paid.error()));
  // Debits are positive and the lines add up to zero: interest 4.00 with principal 100.00 gives
  // cash +104.00, interest -4.00 and pawn loans -100.00. An extension passes a principal of zero.
  std::vector<EntryLine> lines(3);
  lines[0].account = accounts->cash_account;
  lines[0].amount = *received;
  lines[1].account = accounts->interest_account;
  lines[1].amount = -interest;
  lines[2].account = accounts->loans_account;
  lines[2].amount = -principal;
  if (!book_entry(transaction, accounts->cash_journal, date, number_text, Value::AnyReference{loans.number, loan.id},
                  cell(loans.table, loan, "customer"), number_text, std::move(lines)))
    return std::unexpected(make_error(404, "missing"));
  set_row_column(transaction, loans, loan.id, "interest_paid", Value::Amount{*paid});
  return {};
}

std::expected<void, ApiError> extend_pawn_loan(ActionCall& call) {
  auto loaded = load_pawn_loan(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const Table& loans = loaded->loans.table;
  auto owed = pawn_interest_owed(loans, loaded->loan, call.today);
  if (!owed) return std::unexpected(std::move(owed.error()));
  // With nothing owed, or with interest paid ahead, no entry is made and the due date still moves.
  if (*owed > 0) {
    if (auto posted = post_pawn_interest(call.transaction, call.today, loaded->loans, loaded->loan, *owed, 0); !posted)
      return posted;
  }
  const auto* term = cell(loans, loaded->loan, "term").get_if<Value::Span>();
  if (term == nullptr) return std::unexpected(make_error(404, "missing"));
  // Stepping from the old due date means that extending early or late neither shortens nor
  // lengthens the term.
  std::int32_t base = call.today;
  if (const auto* due = cell(loans, loaded->loan, "due").get_if<Value::Date>()) base = due->day;
  set_row_column(call.transaction, loaded->loans, loaded->loan.id, "due",
                 Value::Date{due_after_extension(loans, loaded->loan, base, term->span)});
  return {};
}

std::expected<void, ApiError> redeem_loan(ActionCall& call) {
  auto loaded = load_pawn_loan(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const Table& loans = loaded->loans.table;
  auto owed = pawn_interest_owed(loans, loaded->loan, call.today);
  if (!owed) return std::unexpected(std::move(owed.error()));
  const i128 principal = cell_decimal(cell(loans, loaded->loan, "principal"));
  // The entry is booked even when no interest is owed, since the principal has to come off the
  // pawn loans account. Interest paid ahead counts as zero here and is not taken off what the
  // borrower pays back.
  if (auto posted = post_pawn_interest(call.transaction, call.today, loaded->loans, loaded->loan,
                                       std::max<i128>(*owed, 0), principal);
      !posted)
    return posted;
  set_row_column(call.transaction, loaded->loans, loaded->loan.id, "redeemed", Value::Date{call.today});
  return {};
}

}  // namespace tarnivel
