/*
 * Carries out three actions on one opportunity inside the caller's transaction: quoting it, moving
 * it through the pipeline and merging it into another. Each resolves its row through target_of,
 * checks what it needs and writes only after the last check that depends on the arguments. Apart
 * from the ordering of stages, nothing here computes dates or probabilities: a move writes just
 * the stage cell and leaves the rest to the commit hook.
 */
#include "logic/marketing/crm_opportunities.h"

#include <limits>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/marketing/crm_pipeline.h"

namespace tarnivel {
namespace {


// The opportunity table and the call's row, or 404.
struct Target {
  FoundTable opportunities;
  Row row;
};
// A call without a row, a catalogue without the table and a row that is gone all give the same
// missing error, so callers need not tell them apart. The table and row are moved into the result,
// which then owns its copies.
std::expected<Target, ApiError> target_of(const ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto opportunities = call.transaction.table_by_name("opportunity");
  if (!opportunities) return std::unexpected(missing());
  std::optional<Row> row = call.transaction.get_row(opportunities->number, *call.row);
  if (!row) return std::unexpected(missing());
  return Target{std::move(*opportunities), std::move(*row)};
}

// Every reference in the row to the merged opportunity made one to the survivor.
bool repoint(const Table& table, std::vector<Value>& values, std::uint32_t opportunity_table, std::uint64_t merged,
             std::uint64_t survivor) {
  bool changed = false;
  for (std::size_t i = 0; i < table.columns.size() && i < values.size(); ++i) {
    const Column& column = table.columns[i];
    // Hidden columns keep their old value, even one that refers to the merged opportunity.
    if (column.hidden) continue;
    Value& value = values[i];
    if (const auto* ref = value.get_if<Value::Reference>()) {
      // A plain Reference carries only an id, so the column's type has to say that it points at an
      // opportunity; id 12 in a relation column is another thing altogether. An AnyReference names
      // its table itself and is checked by that.
      if (column.ty == ColumnType::reference("opportunity") && ref->id == merged) {
        value = Value::Reference{survivor};
        changed = true;
      }
    } else if (const auto* any = value.get_if<Value::AnyReference>()) {
      if (any->table == opportunity_table && any->id == merged) {
        value = Value::AnyReference{opportunity_table, survivor};
        changed = true;
      }
    }
  }
  return changed;
}

}  // namespace

// Pairs compare by position first and id second, so two stages at position 20 still have a fixed
// order, and a stage without a position sorts behind the numbered ones.
std::pair<std::int64_t, std::uint64_t> stage_position(const Table& stages, const Row& stage) {
  const auto* position = cell(stages, stage, "position").get_if<Value::Integer>();
  return {position != nullptr ? position->value : std::numeric_limits<std::int64_t>::max(), stage.id};
}

std::expected<void, ApiError> make_quote(ActionCall& call) {
  auto target = target_of(call);
  if (!target) return std::unexpected(std::move(target.error()));
  WriteTransaction& transaction = call.transaction;
  auto documents = transaction.table_by_name("sales_document");
  if (!documents) return std::unexpected(missing());
  const Table& table = target->opportunities.table;
  auto relation = reference_id(cell(table, target->row, "relation"));
  // Checked before anything is added, since the relation becomes the quote's client.
  if (!relation)
    return std::unexpected(set_error_column(
        make_invalid_error("an opportunity without a relation has no one to quote"), "relation"));
  const std::uint64_t quote = add_row(
      transaction, documents->number,
      make_row(documents->table, {{"type", enum_value(documents->table, "type", "quote")},
                                  {"state", enum_value(documents->table, "state", "draft")},
                                  {"client", Value::Reference{*relation}},
                                  {"date", Value::Date{call.today}},
                                  {"reference", clone_value(cell(table, target->row, "name"))},
                                  {"opportunity", Value::Reference{target->row.id}}}));
  // The link runs both ways: the quote was made with a reference to the opportunity, and its new
  // id can only be stored here once add_row has returned it.
  set_row_column(transaction, target->opportunities, target->row.id, "quote", Value::Reference{quote});
  return {};
}

std::expected<void, ApiError> move_stage(ActionCall& call) {
  auto target = target_of(call);
  if (!target) return std::unexpected(std::move(target.error()));
  WriteTransaction& transaction = call.transaction;
  auto stages = transaction.table_by_name("pipeline_stage");
  if (!stages) return std::unexpected(missing());
  auto argument = read_id_argument(call.arguments, "stage");
  if (!argument) return std::unexpected(std::move(argument.error()));

  std::uint64_t stage = 0;
  if (*argument) {
    // A stage named by the caller has to exist, but its active flag and its place relative to the
    // current stage are not looked at, so moving backwards is possible.
    if (!transaction.get_row(stages->number, **argument))
      return std::unexpected(set_error_column(make_invalid_error("no such stage"), "stage"));
    stage = **argument;
  } else {
    // Stays empty when the opportunity has no stage or its stage row is gone; every active stage
    // is then a candidate and the first one wins.
    std::optional<std::pair<std::int64_t, std::uint64_t>> current;
    if (auto current_id = reference_id(cell(target->opportunities.table, target->row, "stage")))
      if (std::optional<Row> row = transaction.get_row(stages->number, *current_id))
        current = stage_position(stages->table, *row);
    std::optional<std::pair<std::int64_t, std::uint64_t>> best;
    for (const Row& row : transaction.rows_of_table(stages->number)) {
      if (cell(stages->table, row, "active") != kTrue) continue;
      const auto key = stage_position(stages->table, row);
      // Keeps only stages strictly after the current one, and the next line keeps the smallest of
      // those. From (20, 7), with active stages (10, 3), (20, 9) and (30, 4), the move goes to
      // (20, 9): the same position, but a higher id.
      if (current && !(*current < key)) continue;
      if (!best || key < *best) best = key;
    }
    if (!best) return std::unexpected(state_conflict("last_stage"));
    stage = best->second;
  }
  set_row_column(transaction, target->opportunities, target->row.id, "stage", Value::Reference{stage});
  return {};
}

std::expected<void, ApiError> merge(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  // The argument is judged before the row, so a call without it reports that even when the
  // opportunity is gone.
  auto into = read_id_argument(call.arguments, "into");
  if (!into) return std::unexpected(std::move(into.error()));
  if (!*into) return std::unexpected(set_error_column(make_error(400, "required"), "into"));
  auto target = target_of(call);
  if (!target) return std::unexpected(std::move(target.error()));
  WriteTransaction& transaction = call.transaction;
  const FoundTable& opportunities = target->opportunities;
  const Table& table = opportunities.table;
  const Row& merged = target->row;

  std::optional<Row> survivor = transaction.get_row(opportunities.number, **into);
  // Without the id comparison an opportunity could be merged into itself and then be removed at
  // the end.
  if (!survivor || survivor->id == merged.id || !is_choice(table, survivor->values, "state", "open"))
    return std::unexpected(set_error_column(make_invalid_error("another open opportunity"), "into"));

  std::vector<Value> values = survivor->values;
  for (std::size_t i = 0; i < table.columns.size() && i < values.size() && i < merged.values.size(); ++i) {
    if (table.columns[i].hidden || table.columns[i].name == "stage_since") continue;
    // Only empty cells are filled: a survivor with a name but no relation keeps its name and takes
    // the merged row's relation.
    if (values[i].is_null()) values[i] = clone_value(merged.values[i]);
  }
  write_row_if_changed(transaction, opportunities, survivor->id, std::move(values));

  for (const TableRowId& referring : transaction.references_to(opportunities.number, merged.id)) {
    // The merged row's reference to itself needs no repointing, as the row is removed below.
    if (referring.table == opportunities.number && referring.id == merged.id) continue;
    std::optional<Row> row = transaction.get_row(referring.table, referring.id);
    if (!row || referring.table >= transaction.catalogue().tables.size()) continue;
    const Table& referring_table = transaction.catalogue().tables[referring.table];
    std::vector<Value> cells = row->values;
    // Rows in which no visible cell changed are not written.
    if (repoint(referring_table, cells, opportunities.number, merged.id, survivor->id))
      change_row(transaction, referring.table, referring.id, row->tx, std::move(cells));
  }

  // Read again after the writes above, because the removal passes on the row's tx as it stands
  // now. It comes last, when the visible references have already been moved to the survivor.
  std::optional<Row> gone = transaction.get_row(opportunities.number, merged.id);
  if (!gone) return std::unexpected(missing());
  remove_row(transaction, opportunities.number, merged.id, gone->tx);
  return {};
}

}  // namespace tarnivel
