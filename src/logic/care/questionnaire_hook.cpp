/*
 * Runs in two passes over what a transaction touched. The first fills in missing answer scores and
 * gathers the ids of the affected responses; the second brings each of those responses up to date
 * once, however many of its answers changed. The order matters, because a response's score is
 * built from the answer scores that the first pass wrote. The tables are recognised by name and
 * columns, and the hook does nothing when one of them is not found.
 */
#include "logic/care/questionnaire_hook.h"

#include <set>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/care/care_row_orders.h"
#include "logic/care/questionnaire_rows.h"
#include "logic/core/lookups.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// The tables the hook can't do without, found once and handed to the helpers. Options and
// questionnaires are looked up where they are needed, and their absence only leaves a score empty.
struct QuestionnaireTables {
  FoundTable responses;
  FoundTable answers;
  FoundTable questions;
};

// The answer's score when it has none yet: its option's, or its number's for a number
// or scale question.
void derive_answer_score(WriteTransaction& transaction, const QuestionnaireTables& t, const Row& answer) {
  const Table& table = t.answers.table;
  // A score that is already there is kept, even if the answer's option or number has changed
  // since.
  if (!cell(table, answer, "score").is_null()) return;
  if (cell(table, answer, "skipped") == Value(Value::Boolean{true})) return;
  // An option decides alone: if it is gone or has no integer score, the answer stays without one
  // and its number is not tried.
  if (const auto option = reference_id(cell(table, answer, "option"))) {
    auto options = transaction.table_by_name("question_option");
    if (!options) return;
    auto row = transaction.get_row(options->number, *option);
    if (!row) return;
    const Value& score = cell(options->table, *row, "score");
    if (score.is<Value::Integer>()) set_row_column(transaction, t.answers, answer.id, "score", score);
    return;
  }
  const auto question = reference_id(cell(table, answer, "question"));
  if (!question) return;
  auto row = transaction.get_row(t.questions.number, *question);
  if (!row) return;
  const auto kind = enum_choice_of(t.questions.table, row->values, "kind");
  if (!kind || (*kind != "number" && *kind != "scale")) return;
  const auto* number = cell(table, answer, "number").get_if<Value::Quantity>();
  if (number == nullptr) return;
  // The quantity counts in units of ten decimals, which are brought down to none: 70000000000
  // units become the score 7.
  set_row_column(transaction, t.answers, answer.id, "score",
                 Value::Integer{static_cast<std::int64_t>(rescale_decimal(number->units, 10, 0))});
}

// The refusal of a response that becomes done without an answer to a required question.
std::optional<EngineError> check_required(const WriteTransaction& transaction, const QuestionnaireTables& t,
                                          const Row& response, const std::vector<Row>& answers) {
  const auto questionnaire = reference_id(cell(t.responses.table, response, "questionnaire"));
  if (!questionnaire) return std::nullopt;
  const std::set<std::uint64_t> answered = collect_answered_questions(answers, t.answers.table);
  const Value key[] = {Value::Reference{*questionnaire}};
  std::vector<Row> questions;
  for (std::uint64_t id : ids_by_index(transaction, t.questions, "questionnaire", key))
    if (auto question = transaction.get_row(t.questions.number, id)) questions.push_back(std::move(*question));
  // Sorted so that the refusal names the first open question by position, not the first one the
  // index happens to give.
  order_questions_by_position(questions, t.questions.table);
  for (const Row& question : questions) {
    // An empty cell is not equal to true, so such a question counts as optional.
    if (cell(t.questions.table, question, "required") != Value(Value::Boolean{true})) continue;
    if (answered.contains(question.id)) continue;
    // A question at position 3 is called "question 3"; one without a position is called by its row
    // id instead.
    const auto position = position_of_row(t.questions.table, question);
    const std::string label = std::to_string(position ? *position : static_cast<std::int64_t>(question.id));
    return invalid_cell(t.responses, response.id, "state", "question " + label + " is required and has no answer");
  }
  return std::nullopt;
}

// The response's score by its questionnaire's rule; Null for "none" or no rule. None when
// the weighted scores leave the range.
std::optional<Value> response_score(const WriteTransaction& transaction, const QuestionnaireTables& t,
                                    const Row& response, const std::vector<Row>& answers) {
  const auto questionnaire = reference_id(cell(t.responses.table, response, "questionnaire"));
  // A broken link on the way to the rule gives an empty score, not a refusal. The empty optional
  // is kept for overflow, which the caller turns into an error.
  if (!questionnaire) return Value();
  auto questionnaires = transaction.table_by_name("questionnaire");
  if (!questionnaires) return Value();
  auto row = transaction.get_row(questionnaires->number, *questionnaire);
  if (!row) return Value();
  const auto rule = enum_choice_of(questionnaires->table, row->values, "scoring");
  if (!rule || (*rule != "sum" && *rule != "average")) return Value();

  std::int64_t weighted = 0;
  std::int64_t total_weight = 0;
  for (const Row& answer : answers) {
    const auto* score = cell(t.answers.table, answer, "score").get_if<Value::Integer>();
    // An answer without a score adds no weight either, so it doesn't pull an average down.
    if (score == nullptr) continue;
    // Stays 1 when the question can't be found or has no integer weight.
    std::int64_t weight = 1;
    if (const auto question = reference_id(cell(t.answers.table, answer, "question"))) {
      if (auto found = transaction.get_row(t.questions.number, *question)) {
        if (const auto* w = cell(t.questions.table, *found, "weight").get_if<Value::Integer>()) weight = w->value;
      }
    }
    // Scores 4 and 7 with weights 1 and 2 give a weighted sum of 18 and a total weight of 3, so
    // "sum" yields 18 and "average" 6. Both running totals are checked at each answer, because
    // signed overflow would be undefined.
    const std::optional<std::int64_t> scored = checked_count_mul(score->value, weight);
    const std::optional<std::int64_t> sum = scored ? checked_count_add(weighted, *scored) : std::nullopt;
    const std::optional<std::int64_t> weights = checked_count_add(total_weight, weight);
    if (!sum || !weights) return std::nullopt;
    weighted = *sum;
    total_weight = *weights;
  }
  if (*rule == "sum") return Value::Integer{weighted};
  // Keeps the division from a divisor of zero or less, as when no answer has a score. In that same
  // case "sum" gives 0, not an empty score.
  if (total_weight < 1) return Value();
  // Rounded half away from zero; never larger than the weighted sum, so it stays 64-bit.
  return Value::Integer{static_cast<std::int64_t>(*checked_div_round(weighted, total_weight))};
}

}  // namespace

std::expected<void, EngineError> questionnaires_derive_on_commit(WriteTransaction& transaction) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto responses = table_having_columns(tables, "response", {"questionnaire", "state", "score"});
  auto answers = table_having_columns(tables, "answer", {"response", "question", "score"});
  auto questions = table_having_columns(tables, "question", {"questionnaire", "kind", "weight"});
  if (!responses || !answers || !questions) return {};
  const QuestionnaireTables t{std::move(*responses), std::move(*answers), std::move(*questions)};

  std::set<std::uint64_t> revisit;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table == t.responses.number) {
      revisit.insert(touched.id);
    } else if (touched.table == t.answers.number) {
      auto answer = transaction.get_row(t.answers.number, touched.id);
      // A deleted answer can only be read as it was before the transaction, and that row still
      // tells which response needs a new score. An answer both added and deleted within the
      // transaction has no such row and is passed over.
      if (!answer) {
        if (auto before = transaction.read_row_at_snapshot(t.answers.number, touched.id))
          if (auto response = reference_id(cell(t.answers.table, *before, "response"))) revisit.insert(*response);
        continue;
      }
      if (auto response = reference_id(cell(t.answers.table, *answer, "response"))) revisit.insert(*response);
      derive_answer_score(transaction, t, *answer);
    }
  }

  for (std::uint64_t id : revisit) {
    auto response = transaction.get_row(t.responses.number, id);
    // A response deleted in this transaction is among the touched rows too, but has nothing left
    // to update.
    if (!response) continue;
    // One moment serves both stamps, so a response that is first saved as done gets the same
    // `sent` and `done`.
    const Value now = now_value();
    // Changes collect in this copy and are written together at the end, so a refusal on the way
    // leaves this response's row unwritten.
    std::vector<Value> values = response->values;
    if (cell(t.responses.table, values, "sent").is_null()) set_cell(t.responses.table, values, "sent", now);

    std::vector<Row> response_answers;
    const Value key[] = {Value::Reference{id}};
    for (std::uint64_t answer_id : ids_by_index(transaction, t.answers, "response", key))
      if (auto answer = transaction.get_row(t.answers.number, answer_id)) response_answers.push_back(std::move(*answer));

    if (is_choice(t.responses.table, values, "state", "done")) {
      auto before = transaction.read_row_at_snapshot(t.responses.number, id);
      // Only the step to done is stamped and checked. A response that was done before the
      // transaction can be touched again without a new check, while one created as done has no
      // earlier row and is checked like a change.
      if (!before || !is_choice(t.responses.table, before->values, "state", "done")) {
        if (cell(t.responses.table, values, "done").is_null()) set_cell(t.responses.table, values, "done", now);
        if (auto refused = check_required(transaction, t, *response, response_answers))
          return std::unexpected(std::move(*refused));
      }
    }
    // Computed for each revisited response, whatever its state, so an unfinished one carries a
    // running score.
    std::optional<Value> score = response_score(transaction, t, *response, response_answers);
    if (!score) return std::unexpected(invalid_cell(t.responses, id, "score", "too large"));
    set_cell(t.responses.table, values, "score", std::move(*score));
    write_row_if_changed(transaction, t.responses, id, std::move(values));
  }
  return {};
}

}  // namespace tarnivel
