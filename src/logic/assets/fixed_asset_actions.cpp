/*
 * Takes a fixed asset from purchase into use and then through its depreciation runs. Activation
 * plans the schedule, then follows the purchase line to see whether the cost stands on the group's
 * asset account; if not, it corrects the line or books a transfer, depending on whether the
 * purchase is already booked. The run turns planned rows into posted ones and leaves entries and
 * totals to the commit hooks. It works only on rows already planned, so activation comes first.
 */
#include "logic/assets/fixed_asset_actions.h"

#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/assets/depreciation_schedule.h"
#include "logic/assets/fixed_asset_tables.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

}  // namespace

// The cut-off day itself is due: with cut-off 100, a row on day 100 passes and one on day 101 does
// not. Rows without a date or an asset are not due.
bool is_planned_depreciation_due(const Table& depreciation, std::int32_t cut_off, const std::set<std::uint64_t>& assets,
                                 const Row& row) {
  if (!is_choice(depreciation, row.values, "state", "planned")) return false;
  const auto* date = cell(depreciation, row, "date").get_if<Value::Date>();
  if (date == nullptr || date->day > cut_off) return false;
  auto asset = reference_id(cell(depreciation, row, "asset"));
  return asset && assets.contains(*asset);
}

std::expected<void, ApiError> activate_asset(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  std::optional<AssetTables> tables = load_asset_tables(transaction.catalogue().tables);
  if (!tables) return std::unexpected(make_error(404, "missing"));
  // Planning comes first, and its refusal is passed on before an account is touched.
  if (auto planned = plan_both_books(transaction, *tables, *call.row); !planned) return planned;

  std::optional<Row> asset = transaction.get_row(tables->assets.number, *call.row);
  if (!asset) return std::unexpected(make_error(404, "missing"));
  const Table& assets = tables->assets.table;
  auto line_id = reference_id(cell(assets, *asset, "purchase_line"));
  if (!line_id) return {};
  auto accounts = read_asset_group_accounts(transaction, *tables, asset->values);
  if (!accounts)
    return std::unexpected(set_error_column(make_invalid_error("its group names no accounts"), "group"));

  const std::vector<Table>& catalogue = transaction.catalogue().tables;
  auto lines = table_having_columns(catalogue, "purchase_line", {"document", "account"});
  if (!lines) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> line = transaction.get_row(lines->number, *line_id);
  if (!line) return std::unexpected(make_error(404, "missing"));
  const std::optional<std::uint64_t> line_account = reference_id(cell(lines->table, *line, "account"));
  // Nothing to move. A line without an account does not match and goes on: if unbooked it gets the
  // asset account, if booked it is refused.
  if (line_account == accounts->asset) return {};
  auto documents = table_having_columns(catalogue, "purchase_document", {"state", "entry"});
  if (!documents) return std::unexpected(make_error(404, "missing"));

  // A purchase counts as booked once its document names an entry. A line whose document is not
  // found counts as unbooked.
  bool booked = false;
  if (auto document_id = reference_id(cell(lines->table, *line, "document")))
    if (std::optional<Row> document = transaction.get_row(documents->number, *document_id))
      booked = !cell(documents->table, *document, "entry").is_null();
  if (!booked) {
    set_row_column(transaction, *lines, *line_id, "account", Value::Reference{accounts->asset});
    return {};
  }

  if (!line_account)
    return std::unexpected(
        set_error_column(make_invalid_error("the purchase line names no account"), "purchase_line"));
  auto journal = journal_of_type(transaction, "general");
  if (!journal) return std::unexpected(make_invalid_error("no general journal"));
  const auto* purchased = cell(assets, *asset, "purchased").get_if<Value::Date>();
  const i128 cost = cell_decimal(cell(assets, *asset, "cost"));
  // The purchase's own entry stays as it is and a second one shifts the cost: for 1200.00,
  // +1200.00 on the asset account and -1200.00 on the line's. The sum is the asset's cost, not an
  // amount read from the line. The line keeps its old account, so activating twice would book the
  // transfer twice.
  std::vector<EntryLine> entry_lines;
  entry_lines.push_back(entry_line(accounts->asset, cost));
  entry_lines.push_back(entry_line(*line_account, -cost));
  auto entry = book_entry(transaction, *journal, purchased ? purchased->day : call.today,
                          clone_value(cell(assets, *asset, "name")),
                          Value::AnyReference{tables->assets.number, *call.row}, Value(),
                          asset_number_text(cell(assets, *asset, "number")), std::move(entry_lines));
  if (!entry) return std::unexpected(make_error(404, "missing"));
  return {};
}

std::expected<void, ApiError> depreciate(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  std::optional<AssetTables> tables = load_asset_tables(transaction.catalogue().tables);
  if (!tables) return std::unexpected(make_error(404, "missing"));
  auto date = read_argument(call.arguments, "date", {Kind::Date, {}});
  if (!date) return std::unexpected(std::move(date.error()));
  const auto* given = date->get_if<Value::Date>();
  const std::int32_t cut_off = given ? given->day : call.today;

  std::set<std::uint64_t> active;
  for (const Row& asset : transaction.rows_of_table(tables->assets.number))
    if (is_choice(tables->assets.table, asset.values, "state", "active")) active.insert(asset.id);
  // Ids are collected before a row is changed, so the table is not altered while it is being
  // walked. Posted rows no longer pass the test, so repeating a run does not post them again.
  std::vector<std::uint64_t> due;
  for (const Row& row : transaction.rows_of_table(tables->depreciation.number))
    if (is_planned_depreciation_due(tables->depreciation.table, cut_off, active, row)) due.push_back(row.id);
  const Value posted = enum_value(tables->depreciation.table, "state", "posted");
  for (std::uint64_t id : due) set_row_column(transaction, tables->depreciation, id, "state", posted);
  return {};
}

}  // namespace tarnivel
