/*
 * Two actions on a row of the wage-tax return table: one generates the return message and ties it
 * to the row as a file, the other opens a correcting return next to the row. Both first resolve
 * the row, its table and its period, and refuse as missing when one is absent. Their writes come
 * after these checks, through the caller's transaction.
 */
#include "logic/payroll/wage_tax_return_actions.h"

#include <optional>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/generated_files.h"
#include "logic/common/rounding.h"
#include "logic/payroll/payroll_figures.h"
#include "logic/payroll/payroll_returns.h"
#include "logic/payroll/wage_tax_return.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

}  // namespace

// Builds the whole message in memory before anything is stored, so a refusal from the writer, such
// as a required phone, leaves no file behind.
std::expected<void, ApiError> confirm_wage_tax_return(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto tables = payroll_tables(transaction);
  if (!tables) return std::unexpected(missing());
  // Asking for the columns by name refuses here, before any work, if the table lacks one that is
  // used below.
  auto returns = table_having_columns(transaction.catalogue().tables, "wage_tax_return", {"period", "message"});
  if (!returns) return std::unexpected(missing());
  auto row = transaction.get_row(returns->number, *call.row);
  if (!row) return std::unexpected(missing());
  auto period_id = reference_id(cell(returns->table, *row, "period"));
  if (!period_id) return std::unexpected(missing());

  auto message = write_wage_tax_return(transaction, *tables, *period_id);
  if (!message) return std::unexpected(std::move(message.error()));
  auto period = transaction.get_row(tables->period.number, *period_id);
  if (!period) return std::unexpected(missing());
  std::string file_name = "loonaangifte-";
  // A period without this cell still gets a file, named "loonaangifte-.xml".
  if (const auto* month = cell(tables->period.table, *period, "period").get_if<Value::Period>())
    file_name += period_text(Value(*month));
  file_name += ".xml";
  // The file is attached to the return row itself, and the hash that comes back is what the
  // message column stores.
  auto hash = attach_generated_file(transaction, Value::AnyReference{returns->number, row->id}, file_name,
                                    "application/xml", "export", *message);
  // A confirmed return holds its message: one that cannot be stored fails the confirmation.
  if (!hash) return std::unexpected(std::move(hash.error()));
  set_row_column(transaction, *returns, row->id, "message", std::move(*hash));
  return {};
}

// Leaves the corrected row as it is and adds a new one that refers to it.
std::expected<void, ApiError> correct_return(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto tables = payroll_tables(transaction);
  if (!tables) return std::unexpected(missing());
  auto returns = table_having_columns(transaction.catalogue().tables, "wage_tax_return",
                                      {"period", "state", "amount", "deadline"});
  if (!returns) return std::unexpected(missing());
  auto corrected = transaction.get_row(returns->number, *call.row);
  if (!corrected) return std::unexpected(missing());
  auto period_id = reference_id(cell(returns->table, *corrected, "period"));
  if (!period_id) return std::unexpected(missing());

  // At most one live correction per return: any row pointing here blocks a new one unless it is
  // cancelled. A correction can itself be corrected, as only direct references count.
  for (const Row& other : transaction.rows_of_table(returns->number)) {
    if (reference_id(cell(returns->table, other, "correction_of")) != corrected->id) continue;
    if (!is_choice(returns->table, other.values, "state", "cancelled")) return std::unexpected(state_conflict("corrected"));
  }

  auto period = transaction.get_row(tables->period.number, *period_id);
  if (!period) return std::unexpected(missing());
  auto amount = period_return_amount(transaction, *tables, *period);
  if (!amount) return std::unexpected(std::move(amount.error()));
  // New amount less the corrected row's amount: 125000 against 120000 gives 5000, and 110000 gives
  // -10000.
  auto correction = or_too_large(checked_sub(*amount, cell_decimal(cell(returns->table, *corrected, "amount"))),
                                 "correction");
  if (!correction) return std::unexpected(std::move(correction.error()));
  // The new row carries the full recomputed amount beside the difference, so a later correction of
  // it can subtract from that amount in the same way.
  add_row(transaction, returns->number,
          make_row(returns->table, {{"period", Value::Reference{*period_id}},
                                    {"state", enum_value(returns->table, "state", "created")},
                                    {"amount", Value::Amount{*amount}},
                                    {"correction", Value::Amount{*correction}},
                                    {"correction_of", Value::Reference{corrected->id}},
                                    {"deadline", cell(returns->table, *corrected, "deadline")}}));
  return {};
}

}  // namespace tarnivel
