/*
 * Completes touched opportunities and activities just before commit by comparing each row with its
 * committed state. The hook walks the touched rows twice, opportunities first and activities
 * second, and hands each row that still exists to its derive function. What counts is the change,
 * not the value: a stage, a won or lost state or a done activity that was already committed
 * triggers nothing again. Opportunity cells are collected in a copy and written once, while
 * history rows and follow-up activities are added as rows of their own.
 */
#include "logic/marketing/crm_pipeline.h"

#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr i128 kCertain = 1'000'000;  // a Percentage of 100 %


// The pipeline's order of a stage: its Integer position, the largest int64 without one,
// then its id.
std::pair<std::int64_t, std::uint64_t> stage_key(const Table& stages, const Row& stage) {
  const auto* position = cell(stages, stage, "position").get_if<Value::Integer>();
  return {position != nullptr ? position->value : std::numeric_limits<std::int64_t>::max(), stage.id};
}

// Works in a fixed order: creation date, default stage, effects of a new stage, effects of a new
// state. The state comes last so that its probability overrides the stage's; an opportunity moved
// to a new stage and won in one transaction ends at 100 %.
void derive_opportunity(WriteTransaction& transaction, const FoundTable& opportunities, const Row& current,
                        const TouchedRows& touched, std::int32_t today) {
  const Table& table = opportunities.table;
  // Empty for a row this transaction created, which is how new rows are told from changed ones
  // below.
  std::optional<Row> committed = transaction.read_row_at_snapshot(opportunities.number, current.id);
  std::vector<Value> values = current.values;

  if (cell(table, values, "created").is_null()) set_cell(table, values, "created", Value::Date{today});

  std::optional<std::uint64_t> new_stage = reference_id(cell(table, values, "stage"));
  // A lead may stay without a stage. The default is set before the comparison with the old stage,
  // so it counts as a stage change and gets its date, probability and history too.
  if (!new_stage && enum_choice_of(table, values, "kind") == "opportunity") {
    new_stage = first_active_stage(transaction);
    if (new_stage) set_cell(table, values, "stage", Value::Reference{*new_stage});
  }
  std::optional<std::uint64_t> old_stage;
  if (committed) old_stage = reference_id(cell(table, *committed, "stage"));

  // Emptying the stage does not enter this block, so `stage_since` and the probability stay as
  // they were.
  if (new_stage && old_stage != new_stage) {
    set_cell(table, values, "stage_since", Value::Date{today});
    // A probability typed in together with the move is respected: going from 20 % to 45 % by hand
    // while changing stage keeps 45 %. For a new row, untouched means still empty.
    const bool probability_untouched = committed
                                           ? cell(table, values, "probability") == cell(table, *committed, "probability")
                                           : cell(table, values, "probability").is_null();
    if (probability_untouched)
      if (auto probability = stage_probability(transaction, *new_stage))
        set_cell(table, values, "probability", Value::Percentage{*probability});

    // The history row is optional: without the table or these two columns the stage still changes,
    // only unlogged. The check of the touched rows avoids a second entry when the transaction has
    // already added one for this move.
    auto changes = table_having_columns(transaction.catalogue().tables, "stage_change", {"opportunity", "to"});
    if (changes && transaction.context().origin != Origin::Import &&
        !stage_change_in_transaction(touched, transaction, *changes, current.id, new_stage)) {
      add_row(transaction, changes->number,
              make_row(changes->table, {{"opportunity", Value::Reference{current.id}},
                                        {"date", Value::Date{today}},
                                        {"from", reference_or_null(old_stage)},
                                        {"to", Value::Reference{*new_stage}}}));
    }
  }

  const std::string_view state = enum_choice_of(table, values, "state").value_or("open");
  const std::optional<std::string_view> was =
      committed ? enum_choice_of(table, committed->values, "state") : std::nullopt;
  // A new row has no former state, so this holds for it even when it is open; the inner branches
  // then do nothing, because only a row that had a state can be reopened. Going from won to lost
  // also passes here and keeps the `closed_on` it has.
  if (was != state) {
    if (state == "won" || state == "lost") {
      if (cell(table, values, "closed_on").is_null()) set_cell(table, values, "closed_on", Value::Date{today});
      set_cell(table, values, "probability", Value::Percentage{state == "won" ? kCertain : 0});
    } else if (was) {
      set_cell(table, values, "closed_on", Value());
      set_cell(table, values, "lost_reason", Value());
      // Reopening replaces the 0 or 100 % set at closing by the stage's own figure. With no stage
      // to ask, the probability stays as it is.
      if (new_stage)
        if (auto probability = stage_probability(transaction, *new_stage))
          set_cell(table, values, "probability", Value::Percentage{*probability});
    }
  }
  // The single write of everything derived above; a row in which nothing was derived has nothing
  // to store.
  write_row_if_changed(transaction, opportunities, current.id, std::move(values));
}

void derive_activity(WriteTransaction& transaction, const FoundTable& activities, const Row& current,
                     std::int32_t today) {
  const Table& table = activities.table;
  if (!is_choice(table, current.values, "state", "done")) return;
  std::optional<Row> committed = transaction.read_row_at_snapshot(activities.number, current.id);
  // Only the step into done counts. Without this check every later edit of a finished activity
  // would plan another follow-up.
  if (committed && is_choice(table, committed->values, "state", "done")) return;

  if (cell(table, current, "done_on").is_null())
    set_row_column(transaction, activities, current.id, "done_on", now_value());

  auto types = transaction.table_by_name("activity_type");
  // From here on, each missing link (the table, the activity's type, that type's `next`) ends the
  // work without an error: the activity is done and has no follow-up.
  if (!types) return;
  auto type_id = reference_id(cell(table, current, "type"));
  std::optional<Row> type = type_id ? transaction.get_row(types->number, *type_id) : std::nullopt;
  if (!type) return;
  auto next_id = reference_id(cell(types->table, *type, "next"));
  std::optional<Row> next = next_id ? transaction.get_row(types->number, *next_id) : std::nullopt;
  if (!next) return;
  // A next type without a Span as its delay makes the follow-up due today; a delay of 3 days makes
  // it due three days from now. The delay is that of the next type, not of the finished one.
  std::int32_t due = today;
  if (const auto* delay = cell(types->table, *next, "default_delay").get_if<Value::Span>())
    due = add_to_date(today, delay->span.every, delay->span.unit);
  // The follow-up starts as planned, so it does not itself set off another one; the chain goes on
  // when someone completes it. It keeps the subject and assignee of the finished activity.
  add_row(transaction, activities.number,
          make_row(table, {{"about", clone_value(cell(table, current, "about"))},
                           {"type", Value::Reference{next->id}},
                           {"summary", clone_value(cell(types->table, *next, "name"))},
                           {"due", Value::Date{due}},
                           {"assignee", clone_value(cell(table, current, "assignee"))},
                           {"state", enum_value(table, "state", "planned")}}));
}

}  // namespace

std::optional<i128> stage_probability(const RowSource& source, std::uint64_t stage) {
  auto stages = source.table_by_name("pipeline_stage");
  if (!stages) return std::nullopt;
  std::optional<Row> row = source.get_row(stages->number, stage);
  if (!row) return std::nullopt;
  return cell_decimal(cell(stages->table, *row, "probability"));
}

bool stage_change_in_transaction(const TouchedRows& touched, const WriteTransaction& transaction,
                                 const FoundTable& stage_changes, std::uint64_t opportunity,
                                 std::optional<std::uint64_t> stage) {
  for (const TableRowId& pair : touched) {
    if (pair.table != stage_changes.number) continue;
    std::optional<Row> change = transaction.get_row(pair.table, pair.id);
    // A history row that was added and removed again in this transaction does not count as logged.
    if (!change) continue;
    if (cell(stage_changes.table, *change, "opportunity") != Value(Value::Reference{opportunity})) continue;
    const std::optional<std::uint64_t> to = reference_id(cell(stage_changes.table, *change, "to"));
    if (to == stage) return true;
  }
  return false;
}

std::optional<std::uint64_t> first_active_stage(const RowSource& source) {
  auto stages = table_having_columns(source.catalogue().tables, "pipeline_stage", {"position", "active"});
  if (!stages) return std::nullopt;
  std::optional<std::pair<std::int64_t, std::uint64_t>> best;
  for (const Row& stage : source.rows_of_table(stages->number)) {
    if (cell(stages->table, stage, "active") != kTrue) continue;
    const auto key = stage_key(stages->table, stage);
    // Keeps the smallest key seen so far, so the order in which the rows are read does not matter.
    if (!best || key < *best) best = key;
  }
  if (!best) return std::nullopt;
  return best->second;
}

std::expected<void, EngineError> crm_derive_on_commit(WriteTransaction& transaction) {
  const auto& tables = transaction.catalogue().tables;
  std::optional<std::int32_t> today;
  // The date is worked out at the first row that needs it and then reused, so all rows of one
  // commit carry the same day and a commit without such rows does not ask for it.
  auto today_once = [&]() {
    if (!today) today = today_of(transaction);
    return *today;
  };

  if (auto opportunities = table_having_columns(tables, "opportunity", {"stage", "state", "created"})) {
    const TouchedRows touched = transaction.touched_rows();
    for (const TableRowId& pair : touched) {
      if (pair.table != opportunities->number) continue;
      if (std::optional<Row> current = transaction.get_row(pair.table, pair.id))
        derive_opportunity(transaction, *opportunities, *current, touched, today_once());
    }
  }

  if (auto activities = table_having_columns(tables, "activity", {"state", "type", "about"})) {
    // Fetched anew rather than shared with the first pass, which may have written rows in between.
    const TouchedRows touched = transaction.touched_rows();
    for (const TableRowId& pair : touched) {
      if (pair.table != activities->number) continue;
      if (std::optional<Row> current = transaction.get_row(pair.table, pair.id))
        derive_activity(transaction, *activities, *current, today_once());
    }
  }
  return {};
}

}  // namespace tarnivel
