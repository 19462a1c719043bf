/*
 * Copies a tree of three levels, from questionnaire through questions to options, within the
 * transaction of the action. A parent is added before its children, because each child's copy must
 * refer to the id the parent has just been given. Old ids serve to read the source and new ids to
 * link the copies, so the source rows stay as they are.
 */
#include "logic/care/questionnaire_actions.h"

#include <algorithm>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/care/questionnaire_rows.h"

namespace tarnivel {
namespace {

// Sorting makes the copies follow the order of the source ids, whatever order the index gives. The
// list is complete before the caller adds rows, so the copies can't enter the loop.
std::vector<std::uint64_t> ascending_children(const WriteTransaction& transaction, const FoundTable& table,
                                              std::string_view index, std::uint64_t parent) {
  const Value key[] = {Value::Reference{parent}};
  std::vector<std::uint64_t> ids = ids_by_index(transaction, table, index, key);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

std::expected<void, ApiError> duplicate_questionnaire(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  std::vector<FoundTable> tables;
  for (std::string_view name : {"questionnaire", "question", "question_option"}) {
    auto table = transaction.table_by_name(name);
    if (!table) return std::unexpected(make_error(404, "missing"));
    tables.push_back(std::move(*table));
  }
  // These positions follow the order of the names above. The references are taken after the last
  // push_back, since a growing vector would invalidate them.
  const FoundTable& questionnaires = tables[0];
  const FoundTable& questions = tables[1];
  const FoundTable& options = tables[2];
  auto source = transaction.get_row(questionnaires.number, *call.row);
  if (!source) return std::unexpected(make_error(404, "missing"));

  // The set holds folded codes, gathered before the copy exists. With "INTAKE" and "intake-2"
  // present, a copy of "INTAKE" is coded "INTAKE-3".
  const std::set<std::string> taken =
      taken_questionnaire_codes(transaction.rows_of_table(questionnaires.number), questionnaires.table);
  std::vector<Value> copy = source->values;
  set_cell(questionnaires.table, copy, "code",
           Value::Code{free_questionnaire_code(cell_text(cell(questionnaires.table, *source, "code")), taken)});
  const std::uint64_t new_questionnaire = add_row(transaction, questionnaires.number, std::move(copy));

  for (std::uint64_t question_id : ascending_children(transaction, questions, "questionnaire", source->id)) {
    auto question = transaction.get_row(questions.number, question_id);
    if (!question) continue;
    std::vector<Value> question_copy = question->values;
    set_cell(questions.table, question_copy, "questionnaire", Value::Reference{new_questionnaire});
    const std::uint64_t new_question = add_row(transaction, questions.number, std::move(question_copy));
    // The options hang on the old question, so they are looked up by its id and linked to the new
    // one.
    for (std::uint64_t option_id : ascending_children(transaction, options, "question", question_id)) {
      auto option = transaction.get_row(options.number, option_id);
      if (!option) continue;
      std::vector<Value> option_copy = option->values;
      set_cell(options.table, option_copy, "question", Value::Reference{new_question});
      add_row(transaction, options.number, std::move(option_copy));
    }
  }
  return {};
}

}  // namespace tarnivel
