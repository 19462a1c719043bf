/*
 * Keeps placements consistent at commit and invoices their fee on request. The commit hook first
 * checks touched hours against their placement's period, then fills the empty derived cells of
 * touched placements. The action later reads the stored `fee`, so a placement has to have one,
 * typed in or derived, before an invoice can be made. The `fee_invoice` cell links the two runs of
 * the action: once filled, it stops a second invoice.
 */
#include "logic/staff/staffing_placements.h"

#include <optional>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_builder.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/ledger/people_periods.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// Walks the touched rows and stops at the first hour outside its placement. Rows that can't be
// read, and hours whose placement row is not found, are passed over. Without the hours table or
// its two columns there is nothing to check.
std::expected<void, EngineError> check_hours(const WriteTransaction& transaction, const FoundTable& placements,
                                             const TouchedRows& touched) {
  auto hours = table_having_columns(transaction.catalogue().tables, "placement_hour", {"placement", "date"});
  if (!hours) return {};
  for (const TableRowId& pair : touched) {
    if (pair.table != hours->number) continue;
    std::optional<Row> hour = transaction.get_row(pair.table, pair.id);
    if (!hour) continue;
    std::optional<std::uint64_t> placement_id = reference_id(cell(hours->table, *hour, "placement"));
    const auto* date = cell(hours->table, *hour, "date").get_if<Value::Date>();
    if (!placement_id || date == nullptr) continue;
    std::optional<Row> placement = transaction.get_row(placements.number, *placement_id);
    if (!placement) continue;
    const auto* valid = cell(placements.table, *placement, "valid").get_if<Value::Validity>();
    if (valid == nullptr || !validity_holds(*valid, date->day))
      return std::unexpected(invalid_cell_text(*hours, pair.id, "date", "the day lies outside the placement"));
  }
  return {};
}

// Invalid "too large" on `fee` when the fee leaves the range.
std::optional<EngineError> derive_placement(WriteTransaction& transaction, const FoundTable& placements,
                                            std::uint64_t id) {
  std::optional<Row> placement = transaction.get_row(placements.number, id);
  if (!placement) return std::nullopt;
  const Table& table = placements.table;
  // Both derivations work on this copy and are written together at the end, so a refused fee
  // leaves the row as it was.
  std::vector<Value> values = placement->values;
  const auto* salary = cell(table, values, "annual_salary").get_if<Value::Amount>();
  const auto* percentage = cell(table, values, "fee_percentage").get_if<Value::Percentage>();
  // Only a null `fee` is filled, which preserves an agreed fee typed by hand; a fee of 0 is a
  // value and stays too.
  if (cell(table, values, "fee").is_null() && salary != nullptr && percentage != nullptr) {
    // Both factors are scaled integers; dividing by kOnePercentage takes the percentage's scale
    // out again, so the result is in the salary's units. A salary of 50,000.00 at 20% gives
    // 10,000.00.
    const std::optional<i128> fee = checked_mul_div(salary->units, percentage->units, kOnePercentage);
    if (!fee) return invalid_cell(placements, id, "fee", "too large");
    set_cell(table, values, "fee", Value::Amount{*fee});
  }
  const auto* guarantee = cell(table, values, "guarantee").get_if<Value::Span>();
  const auto* valid = cell(table, values, "valid").get_if<Value::Validity>();
  // Counts from the start of the period, not from its end or from today, and needs both cells;
  // otherwise the date stays empty.
  if (cell(table, values, "guarantee_until").is_null() && guarantee != nullptr && valid != nullptr)
    set_cell(table, values, "guarantee_until",
             Value::Date{add_to_date(valid->from, guarantee->span.every, guarantee->span.unit)});
  write_row_if_changed(transaction, placements, id, std::move(values));
  return std::nullopt;
}

}  // namespace

// Hours are checked before any placement is written, so a refused hour ends the hook without
// derived values. Both passes use the one list of touched rows taken here.
std::expected<void, EngineError> staffing_derive_on_commit(WriteTransaction& transaction) {
  auto placements = table_having_columns(transaction.catalogue().tables, "placement", {"valid"});
  if (!placements) return {};
  const TouchedRows touched = transaction.touched_rows();
  if (auto checked = check_hours(transaction, *placements, touched); !checked) return checked;
  // A release may have placements without fee columns; the check on hours has already run by then
  // and still applies.
  if (!has_column(placements->table, "fee_percentage")) return {};
  for (const TableRowId& pair : touched) {
    if (pair.table != placements->number) continue;
    if (auto refused = derive_placement(transaction, *placements, pair.id)) return std::unexpected(std::move(*refused));
  }
  return {};
}

// Succeeds without doing anything when there is no fee to bill or the fee is billed already, so
// repeating the action is harmless. A missing client is an error only when an invoice is really
// due.
std::expected<void, ApiError> start_placement(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto placements = transaction.table_by_name("placement");
  if (!placements) return std::unexpected(make_error(404, "missing"));
  const Table& table = placements->table;
  if (!has_column(table, "fee_invoice")) return {};
  std::optional<Row> placement = transaction.get_row(placements->number, *call.row);
  if (!placement) return std::unexpected(make_error(404, "missing"));
  const auto* fee = cell(table, *placement, "fee").get_if<Value::Amount>();
  if (!cell(table, *placement, "fee_invoice").is_null() || fee == nullptr) return {};
  std::optional<std::uint64_t> client = reference_id(cell(table, *placement, "client"));
  if (!client) return std::unexpected(make_error(404, "missing"));

  SalesLineSpec line;
  line.description = std::string(cell_text(cell(table, *placement, "function"))) + " \u2014 " +
                     relation_name(transaction, reference_id(cell(table, *placement, "candidate")));
  // A price has a different scale from an amount, so the units are multiplied up; that step can
  // overflow even though the fee itself was in range.
  auto price = or_too_large(checked_mul(fee->units, kAmountToPrice), "fee");
  if (!price) return std::unexpected(std::move(price.error()));
  line.quantity = kOneQuantity;
  line.price = *price;
  line.account = find_shipped_row(transaction, "ledger_account", "recruitment.recruitment_fees");
  // The second account is looked up only when the first is not found. If neither exists, the line
  // goes on without an account.
  if (!line.account) line.account = find_shipped_row(transaction, "ledger_account", "au_pair_agency.placement_fees");
  std::optional<CreatedSalesDocument> invoice =
      create_sales_document(transaction, "invoice", *client, call.today, std::nullopt, {std::move(line)});
  if (!invoice) return std::unexpected(make_error(404, "missing"));
  // Filling this cell is what makes the test on `fee_invoice` above return early next time. It
  // comes after the invoice is created because it needs the document's id.
  set_row_column(transaction, *placements, placement->id, "fee_invoice", Value::Reference{invoice->document});
  return {};
}

}  // namespace tarnivel
