/*
 * Keeps loans, copies and reservations in step while a copy goes out, comes back or stays out
 * longer. return_loan binds a returned copy to the next reservation by setting that reservation
 * "ready" with the copy's id, and lend later looks for exactly that pair to refuse other
 * borrowers. When lend succeeds, it closes the borrower's own reservation. extend_loan asks the
 * same question as return_loan, who is next for the item, and refuses when there is somebody.
 */
#include "logic/property/lending_circulation.h"

#include <array>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/property/lending_loans.h"
#include "logic/core/report_words.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// Shared by lend and extend_loan. The error points at the settings' column, although a term on the
// item would serve as well.
ApiError no_loan_term() {
  return set_error_column(make_invalid_error("no loan term on the item or the settings"), "lending_loan_term");
}

// The item of the copy, when the copy exists and names one.
std::optional<std::uint64_t> item_of_copy(const WriteTransaction& transaction, const FoundTable& copies,
                                          std::uint64_t copy) {
  // A copy that is gone and a copy without an item give the same empty result, which the callers
  // take to mean that there are no reservations to consider.
  std::optional<Row> row = transaction.get_row(copies.number, copy);
  return row ? reference_id(cell(copies.table, *row, "item")) : std::nullopt;
}

void set_state(WriteTransaction& transaction, const FoundTable& table, std::uint64_t id, std::string_view choice) {
  set_row_column(transaction, table, id, "state", enum_value(table.table, "state", choice));
}

// The loan row is held by value, as it was read: writes made later through the transaction do not
// show in it.
struct LoanTables {
  FoundTable loans;
  FoundTable copies;
  Row loan;
};

// Only the copies table is looked up here, not the loan's copy, because the callers differ on a
// loan without one: return_loan accepts it, extend_loan refuses.
std::expected<LoanTables, ApiError> load_loan(const ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto loans = call.transaction.table_by_name("loan");
  if (!loans) return std::unexpected(make_error(404, "missing"));
  auto copies = call.transaction.table_by_name("lending_copy");
  if (!copies) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> loan = call.transaction.get_row(loans->number, *call.row);
  if (!loan) return std::unexpected(make_error(404, "missing"));
  return LoanTables{std::move(*loans), std::move(*copies), std::move(*loan)};
}

// The borrower's first reservation of the item that is "waiting" or "ready".
void fulfil_reservation(WriteTransaction& transaction, const FoundTable& copies, std::uint64_t copy,
                        std::uint64_t borrower) {
  // Lending does not depend on reservations: without the table, or without an item on the copy,
  // there is simply nothing to fulfil.
  auto reservations = transaction.table_by_name("lending_reservation");
  if (!reservations) return;
  std::optional<std::uint64_t> item = item_of_copy(transaction, copies, copy);
  if (!item) return;
  const Table& table = reservations->table;
  // The key holds the item alone, so the ids cover reservations of every borrower and state; the
  // loop does the rest of the filtering.
  const std::array<Value, 1> key{Value::Reference{*item}};
  for (std::uint64_t id : ids_by_index(transaction, *reservations, "item", key)) {
    std::optional<Row> reservation = transaction.get_row(reservations->number, id);
    if (!reservation || reference_id(cell(table, *reservation, "borrower")) != borrower) continue;
    if (!is_choice(table, reservation->values, "state", "waiting") &&
        !is_choice(table, reservation->values, "state", "ready"))
      continue;
    std::vector<Value> values = reservation->values;
    set_cell(table, values, "state", enum_value(table, "state", "fulfilled"));
    // The copy is set whatever the cell held before, so a reservation that was still "waiting" is
    // also tied to the copy that was lent.
    set_cell(table, values, "copy", Value::Reference{copy});
    write_row_if_changed(transaction, *reservations, id, std::move(values));
    // One loan closes one reservation. A borrower with two open reservations of the item keeps the
    // second.
    return;
  }
}

// Whether the copy is held for a ready reservation of another borrower: returned while
// that borrower waited, it is theirs to collect.
bool held_for_another(const WriteTransaction& transaction, const FoundTable& copies, std::uint64_t copy,
                      std::uint64_t borrower) {
  auto reservations = transaction.table_by_name("lending_reservation");
  if (!reservations) return false;
  std::optional<std::uint64_t> item = item_of_copy(transaction, copies, copy);
  if (!item) return false;
  const Table& table = reservations->table;
  const std::array<Value, 1> key{Value::Reference{*item}};
  for (std::uint64_t id : ids_by_index(transaction, *reservations, "item", key)) {
    std::optional<Row> reservation = transaction.get_row(reservations->number, id);
    // All three tests must hold. If copy 7 is ready for borrower 3, borrower 5 is refused copy 7
    // but may take copy 8 of the same item, and borrower 3 may take either.
    if (reservation && is_choice(table, reservation->values, "state", "ready") &&
        reference_id(cell(table, *reservation, "copy")) == copy &&
        reference_id(cell(table, *reservation, "borrower")) != borrower)
      return true;
  }
  return false;
}

}  // namespace

std::expected<void, ApiError> lend(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto copies = transaction.table_by_name("lending_copy");
  if (!copies) return std::unexpected(make_error(404, "missing"));
  auto loans = transaction.table_by_name("loan");
  if (!loans) return std::unexpected(make_error(404, "missing"));
  // The result has two layers: the outer one fails when the argument is not an id, the inner one
  // is empty when it is absent.
  auto borrower = read_id_argument(call.arguments, "borrower");
  if (!borrower) return std::unexpected(std::move(borrower.error()));
  if (!*borrower) return std::unexpected(build_required_error("borrower"));
  if (held_for_another(transaction, *copies, *call.row, **borrower))
    return std::unexpected(
        set_error_column(make_invalid_error("the copy is held for another borrower's reservation"), "borrower"));

  // The index is searched on borrower and state together, so returned loans do not count towards
  // the limit.
  const std::array<Value, 2> key{Value::Reference{**borrower}, enum_value(loans->table, "state", "out")};
  const std::size_t out = ids_by_index(transaction, *loans, "borrower", key).size();
  if (std::optional<SettingsRow> settings = settings_row_of(transaction)) {
    const auto* limit = cell(settings->table.table, settings->row, "lending_max_loans").get_if<Value::Integer>();
    // The count is taken before the new loan is added, hence >=. With a limit of 3, a borrower
    // with 2 loans out gets a third, and one with 3 is refused. Without a settings row or an
    // Integer in the column there is no limit.
    if (limit != nullptr && static_cast<std::int64_t>(out) >= limit->value)
      return std::unexpected(state_conflict("max_loans"));
  }
  // The result is the due date itself, counted from the date passed in, not a length of time.
  std::optional<std::int32_t> due = resolve_loan_term(transaction, *call.row, call.today);
  if (!due) return std::unexpected(no_loan_term());
  // The refusals of lend all lie above this point, so a refused call has added no loan and touched
  // no reservation.
  add_row(transaction, loans->number,
          make_row(loans->table, {{"copy", Value::Reference{*call.row}},
                                  {"borrower", Value::Reference{**borrower}},
                                  {"from", Value::Date{call.today}},
                                  {"due", Value::Date{*due}},
                                  {"state", enum_value(loans->table, "state", "out")}}));
  fulfil_reservation(transaction, *copies, *call.row, **borrower);
  return {};
}

std::expected<void, ApiError> return_loan(ActionCall& call) {
  auto loaded = load_loan(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  WriteTransaction& transaction = call.transaction;
  const Table& loans = loaded->loans.table;
  const Row& loan = loaded->loan;
  set_row_column(transaction, loaded->loans, loan.id, "returned", Value::Date{call.today});

  // A return on the due date is still on time. Dates are day numbers: due on day 100 and returned
  // on day 103 gives 3 times the daily rate. A loan without a due date is never late.
  if (const auto* due = cell(loans, loan, "due").get_if<Value::Date>(); due && call.today > due->day) {
    // Stays zero without a settings row; the zero amount is still handed to add_lending_fine.
    i128 rate = 0;
    if (std::optional<SettingsRow> settings = settings_row_of(transaction))
      rate = cell_decimal(cell(settings->table.table, settings->row, "lending_fine_per_day"));
    // One operand is widened first, so the subtraction of the two days is not done in 32 bits.
    auto fine = or_too_large(checked_mul(rate, i128{call.today} - due->day), "amount");
    if (!fine) return std::unexpected(std::move(fine.error()));
    add_lending_fine(transaction, loans, loan, "late", *fine, call.today);
  }

  // A loan that names no copy is still returned and fined; only the handover of the copy falls
  // away.
  std::optional<std::uint64_t> copy = reference_id(cell(loans, loan, "copy"));
  if (!copy) return {};
  std::optional<Row> next;
  if (std::optional<std::uint64_t> item = item_of_copy(transaction, loaded->copies, *copy))
    next = next_lending_reservation(transaction, *item);
  if (next) {
    // Used without a check because a reservation found in next comes from this table.
    auto reservations = transaction.table_by_name("lending_reservation");
    std::vector<Value> values = next->values;
    // State and copy go into one write because held_for_another needs both: a "ready" reservation
    // without this copy's id would not hold it.
    set_cell(reservations->table, values, "state", enum_value(reservations->table, "state", "ready"));
    set_cell(reservations->table, values, "copy", Value::Reference{*copy});
    write_row_if_changed(transaction, *reservations, next->id, std::move(values));
    set_state(transaction, loaded->copies, *copy, "reserved");
  } else {
    set_state(transaction, loaded->copies, *copy, "available");
  }
  return {};
}

std::expected<void, ApiError> extend_loan(ActionCall& call) {
  auto loaded = load_loan(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  WriteTransaction& transaction = call.transaction;
  const Table& loans = loaded->loans.table;
  const Row& loan = loaded->loan;
  std::optional<std::uint64_t> copy = reference_id(cell(loans, loan, "copy"));
  // Refused here, because the loan term is resolved through the copy.
  if (!copy) return std::unexpected(make_error(404, "missing"));
  // The reservation that would receive the copy on return is the one that blocks the extension. A
  // copy without an item cannot be blocked.
  if (std::optional<std::uint64_t> item = item_of_copy(transaction, loaded->copies, *copy);
      item && next_lending_reservation(transaction, *item))
    return std::unexpected(state_conflict("reserved"));
  // Extending early loses no days, and extending late does not count from a date already past.
  // With today at day 105 and a term of 14 days, a due date of 110 becomes 124, and one of 100
  // becomes 119.
  std::int32_t base = call.today;
  if (const auto* due = cell(loans, loan, "due").get_if<Value::Date>(); due && due->day >= call.today) base = due->day;
  std::optional<std::int32_t> due = resolve_loan_term(transaction, *copy, base);
  if (!due) return std::unexpected(no_loan_term());
  // An empty counter counts as zero, so the first extension stores 1 and a stored 2 becomes 3.
  std::int64_t extensions = 1;
  if (const auto* held = cell(loans, loan, "extensions").get_if<Value::Integer>()) extensions = held->value + 1;
  std::vector<Value> values = loan.values;
  set_cell(loans, values, "due", Value::Date{*due});
  set_cell(loans, values, "extensions", Value::Integer{extensions});
  write_row_if_changed(transaction, loaded->loans, loan.id, std::move(values));
  return {};
}

}  // namespace tarnivel
