/*
 * Turns one medication line into a new prescription with a single line, and has touched
 * prescriptions numbered at commit. The action copies both source rows and replaces the cells that
 * belong to the new use. It adds the prescription first, because the new line must refer to its
 * id, and changes the source line last.
 */
#include "logic/care/general_practice_prescriptions.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/ledger/yearly_numbers.h"
#include "types/time.h"

namespace tarnivel {

std::expected<void, EngineError> gp_derive_on_commit(WriteTransaction& transaction) {
  number_touched_rows(transaction, "prescription", "number", "date");
  return {};
}

std::expected<void, ApiError> repeat_prescription(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto prescriptions = transaction.table_by_name("prescription");
  auto lines = transaction.table_by_name("prescription_line");
  if (!prescriptions || !lines) return std::unexpected(make_error(404, "missing"));
  auto line = transaction.get_row(lines->number, *call.row);
  if (!line) return std::unexpected(make_error(404, "missing"));
  const auto prescription_id = reference_id(cell(lines->table, *line, "prescription"));
  if (!prescription_id) return std::unexpected(make_error(404, "missing"));
  auto prescription = transaction.get_row(prescriptions->number, *prescription_id);
  if (!prescription) return std::unexpected(make_error(404, "missing"));

  const Table& p = prescriptions->table;
  std::vector<Value> repeated = prescription->values;
  // These cells belong to the earlier prescription, while the rest of the copy is kept. Clearing
  // the number leaves it to the commit hook to give the new row its own.
  for (std::string_view column : {"number", "received", "sale", "notes"}) set_cell(p, repeated, column, Value());
  set_cell(p, repeated, "date", Value::Date{call.today});
  if (has_column(p, "received")) set_cell(p, repeated, "received", now_value());
  if (has_column(p, "state")) set_cell(p, repeated, "state", enum_value(p, "state", "received"));
  const std::uint64_t new_prescription = add_row(transaction, prescriptions->number, std::move(repeated));

  const Table& l = lines->table;
  std::vector<Value> new_line = line->values;
  set_cell(l, new_line, "prescription", Value::Reference{new_prescription});
  set_cell(l, new_line, "state", enum_value(l, "state", "active"));
  set_cell(l, new_line, "stop_reason", Value());
  const auto* start = cell(l, *line, "start").get_if<Value::Date>();
  const auto* end = cell(l, *line, "end").get_if<Value::Date>();
  // The end moves along with the start: a line from day 100 to day 114, repeated on day 200, runs
  // from day 200 to day 214. Both old dates come from the source row, which the changes to the
  // copy don't touch. Without a start there is no length to keep, and the copied dates stay.
  if (start != nullptr) {
    set_cell(l, new_line, "start", Value::Date{call.today});
    if (end != nullptr)
      set_cell(l, new_line, "end", Value::Date{add_to_date(call.today, std::int64_t{end->day} - start->day, TimeUnit::Day)});
  }
  add_row(transaction, lines->number, std::move(new_line));
  // Only the repeated line is completed; other lines of the old prescription keep their state.
  set_row_column(transaction, *lines, *call.row, "state", enum_value(l, "state", "completed"));
  return {};
}

}  // namespace tarnivel
