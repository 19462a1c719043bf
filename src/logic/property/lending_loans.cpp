/*
 * Fills in at commit what a loan or reservation row leaves open, and holds the lending steps other
 * code calls. The commit hook first lets the state check refuse. It then gives touched loans an
 * empty `due` from resolve_loan_term, and touched reservations an empty `placed` from the clock.
 * That stored instant is what next_lending_reservation later orders the waiting line by. Tables
 * and columns are looked up by name on each call, and where one is absent the step is skipped or
 * gives none.
 */
#include "logic/property/lending_loans.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/common/state_exits.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/common/row_filters.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// Without a Timestamp the result is 0, which puts the reservation ahead of those with a later
// instant.
std::int64_t placing_time(const Table& reservations, const Row& reservation) {
  const auto* placed = cell(reservations, reservation, "placed").get_if<Value::Timestamp>();
  return placed ? placed->micros : 0;
}

}  // namespace

std::optional<std::int32_t> resolve_loan_term(const WriteTransaction& transaction, std::uint64_t copy,
                                              std::int32_t base) {
  auto copies = transaction.table_by_name("lending_copy");
  auto items = transaction.table_by_name("lending_item");
  if (!copies || !items) return std::nullopt;
  std::optional<Row> copy_row = transaction.get_row(copies->number, copy);
  if (!copy_row) return std::nullopt;
  std::optional<std::uint64_t> item_id = reference_id(cell(copies->table, *copy_row, "item"));
  std::optional<Row> item = item_id ? transaction.get_row(items->number, *item_id) : std::nullopt;
  if (!item) return std::nullopt;
  const Value::Span* term = cell(items->table, *item, "loan_term").get_if<Value::Span>();
  // Declared outside the branch because `term` may point into this row and is still read by the
  // return below. Inside the branch the pointer would outlive its row.
  std::optional<SettingsRow> settings;
  // The item's own term wins; the settings are read only when the item has no Span.
  if (term == nullptr) {
    settings = settings_row_of(transaction);
    if (!settings) return std::nullopt;
    term = cell(settings->table.table, settings->row, "lending_loan_term").get_if<Value::Span>();
    if (term == nullptr) return std::nullopt;
  }
  return add_to_date(base, term->span.every, term->span.unit);
}

std::optional<Row> next_lending_reservation(const WriteTransaction& transaction, std::uint64_t item) {
  auto reservations = transaction.table_by_name("lending_reservation");
  if (!reservations) return std::nullopt;
  const std::array<Value, 1> key{Value::Reference{item}};
  std::vector<Row> waiting;
  // The index gives the item's reservations in any state, so the state is tested on each row.
  for (std::uint64_t id : ids_by_index(transaction, *reservations, "item", key)) {
    std::optional<Row> reservation = transaction.get_row(reservations->number, id);
    if (reservation && is_choice(reservations->table, reservation->values, "state", "waiting"))
      waiting.push_back(std::move(*reservation));
  }
  if (waiting.empty()) return std::nullopt;
  const Table& table = reservations->table;
  // Ids break ties, so the choice doesn't depend on the order of the index. With (placed 500, id
  // 9), (500, id 4) and (700, id 2), id 4 is next.
  return *std::min_element(waiting.begin(), waiting.end(), [&](const Row& a, const Row& b) {
    const std::int64_t at_a = placing_time(table, a);
    const std::int64_t at_b = placing_time(table, b);
    if (at_a != at_b) return at_a < at_b;
    return a.id < b.id;
  });
}

void add_lending_fine(WriteTransaction& transaction, const Table& loans, const Row& loan, std::string_view reason,
                      i128 amount, std::int32_t date) {
  if (amount <= 0) return;
  auto fines = transaction.table_by_name("lending_fine");
  if (!fines) return;
  // The borrower is copied from the loan row passed in, so the fine has its own reference to them.
  // `paid` and `paid_on` are not given here.
  add_row(transaction, fines->number,
          make_row(fines->table, {{"loan", Value::Reference{loan.id}},
                                  {"borrower", cell(loans, loan, "borrower")},
                                  {"date", Value::Date{date}},
                                  {"reason", enum_value(fines->table, "reason", reason)},
                                  {"amount", Value::Amount{amount}}}));
}

std::expected<void, EngineError> lending_derive_on_commit(WriteTransaction& transaction) {
  // A returned or lost loan has fined its borrower; set back to out it would be fined again.
  if (auto refused = refuse_client_state_exit(transaction, "loan", {"returned", "lost"},
                                              "returned and lost are set by return_loan and loan_lost"))
    return std::unexpected(std::move(*refused));
  const std::vector<Table>& tables = transaction.catalogue().tables;
  // Both loops below work from this one set, taken before either of them writes.
  const TouchedRows touched = transaction.touched_rows();
  if (auto loans = table_having_columns(tables, "loan", {"copy", "from", "due"})) {
    for (std::uint64_t id : touched_ids_of_table(touched, loans->number, transaction)) {
      std::optional<Row> loan = transaction.get_row(loans->number, id);
      // A loan deleted in this transaction has no row any more. One with a `due` is left alone, so
      // a date set by hand or moved by an extension survives later commits.
      if (!loan || !cell(loans->table, *loan, "due").is_null()) continue;
      std::optional<std::uint64_t> copy = reference_id(cell(loans->table, *loan, "copy"));
      const auto* from = cell(loans->table, *loan, "from").get_if<Value::Date>();
      if (!copy || from == nullptr) continue;
      // When no term can be found the loan simply keeps an empty `due` and the commit goes on. It
      // is tried again the next time the loan is touched.
      if (std::optional<std::int32_t> due = resolve_loan_term(transaction, *copy, from->day))
        set_row_column(transaction, *loans, id, "due", Value::Date{*due});
    }
  }
  if (auto reservations = table_having_columns(tables, "lending_reservation", {"placed"})) {
    for (std::uint64_t id : touched_ids_of_table(touched, reservations->number, transaction)) {
      std::optional<Row> reservation = transaction.get_row(reservations->number, id);
      // Only an empty cell is stamped, so editing a reservation later doesn't cost it its place in
      // line.
      if (reservation && cell(reservations->table, *reservation, "placed").is_null())
        set_row_column(transaction, *reservations, id, "placed", now_value());
    }
  }
  return {};
}

}  // namespace tarnivel
