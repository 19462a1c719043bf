/*
 * Both reports scan the responses, keep the done ones and narrow them by optional arguments, which
 * are checked before any row is scanned. The first orders the selected responses and shows them
 * one by one. The second keeps only their ids, uses these as a filter over the answers, and adds
 * the answers up in a sorted map whose groups become the rows.
 */
#include "logic/care/questionnaire_reports.h"

#include <map>
#include <set>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/care/care_row_orders.h"
#include "logic/care/questionnaire_rows.h"
#include "logic/core/report_rows.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// No id means no filter. With an id, a row whose reference is empty doesn't match, because an
// empty optional never equals one that holds a value.
bool refers_to(const Table& table, const Row& row, std::string_view column, const std::optional<std::uint64_t>& id) {
  return !id || reference_id(cell(table, row, column)) == id;
}

}  // namespace

std::expected<ReportResult, ApiError> scores_over_time(const ReportCall& call) {
  const ReadTransaction& reader = call.transaction;
  auto responses = reader.table_by_name("response");
  if (!responses) return std::unexpected(make_error(404, "missing"));
  auto respondent = read_id_argument(call.arguments, "respondent");
  if (!respondent) return std::unexpected(std::move(respondent.error()));
  auto questionnaire = read_id_argument(call.arguments, "questionnaire");
  if (!questionnaire) return std::unexpected(std::move(questionnaire.error()));

  const Table& table = responses->table;
  std::vector<Row> selected;
  for (Row& row : reader.rows_of_table(responses->number)) {
    // A response without a score is left out rather than shown as 0, which would look like a real
    // result.
    if (!is_choice(table, row.values, "state", "done") || cell(table, row, "score").is_null()) continue;
    if (!refers_to(table, row, "respondent", *respondent) || !refers_to(table, row, "questionnaire", *questionnaire))
      continue;
    selected.push_back(std::move(row));
  }
  order_responses_by_done(selected, table);

  ReportResult result;
  result.columns = {
      report_column("respondent", ColumnType::reference("relation"), "tables.response.respondent"),
      report_column("questionnaire", ColumnType::reference("questionnaire"), "tables.response.questionnaire"),
      report_column("done", {Kind::Date, {}}, "tables.response.done"),
      report_column("score", {Kind::Integer, {}}, "tables.response.score"),
  };
  result.rows = scores_over_time_rows(selected, table, reader);
  return result;
}

std::expected<ReportResult, ApiError> questionnaire_results(const ReportCall& call) {
  const ReadTransaction& reader = call.transaction;
  auto tables = find_report_tables(reader, {"response", "answer", "question"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  // The positions follow the order of the names asked for above, so the two must change together.
  const FoundTable& responses = (*tables)[0];
  const FoundTable& answers = (*tables)[1];
  const FoundTable& questions = (*tables)[2];
  auto questionnaire = read_id_argument(call.arguments, "questionnaire");
  if (!questionnaire) return std::unexpected(std::move(questionnaire.error()));
  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));

  const Zone zone = time_zone_of(reader);
  std::set<std::uint64_t> selected;
  for (const Row& response : reader.rows_of_table(responses.number)) {
    if (!is_choice(responses.table, response.values, "state", "done")) continue;
    if (!refers_to(responses.table, response, "questionnaire", *questionnaire)) continue;
    const auto* done = cell(responses.table, response, "done").get_if<Value::Timestamp>();
    // A done response without a timestamp can't be placed in a period, and is left out even when
    // no limits are given.
    if (done == nullptr) continue;
    // `done` is a moment while the limits are days. Without the practice's own time zone, a
    // response finished near midnight could land on the wrong side of a limit.
    const std::int32_t day = local_date_of(done->micros, zone);
    // Both limits count as inside: with `from` on day 100 and `to` on day 107, a response of day
    // 107 is kept and one of day 108 is not. An absent limit leaves its side open.
    if ((*from && day < **from) || (*to && day > **to)) continue;
    selected.insert(response.id);
  }

  // The map keeps its groups sorted by key, so the rows need no sort afterwards. The question's id
  // is in the key beside the position, which keeps two questions at the same position apart.
  std::map<ResultGroupKey, ResultGroupTotals> groups;
  for (const Row& answer : reader.rows_of_table(answers.number)) {
    const auto response = reference_id(cell(answers.table, answer, "response"));
    if (!response || !selected.contains(*response)) continue;
    if (cell(answers.table, answer, "skipped") == Value(Value::Boolean{true})) continue;
    const auto question = reference_id(cell(answers.table, answer, "question"));
    if (!question) continue;
    // A question that can't be read or has no position is grouped under 0, so its answers are
    // still counted.
    std::int64_t position = 0;
    if (auto row = reader.read_row(questions.number, *question)) position = position_of_row(questions.table, *row).value_or(0);
    ResultGroupTotals& totals = groups[ResultGroupKey{position, *question, reference_id(cell(answers.table, answer, "option"))}];
    ++totals.count;
    // The sum stays in the quantity's own units and is divided only when the row is built, so no
    // rounding builds up from answer to answer.
    if (const auto* number = cell(answers.table, answer, "number").get_if<Value::Quantity>()) {
      // The mean is of the sum: one beyond the range is refused as "too large" on `mean`.
      if (auto added = add_or_too_large(totals.sum, number->units, "mean"); !added)
        return std::unexpected(std::move(added.error()));
      totals.numbered = true;
    }
  }

  ReportResult result;
  result.columns = {
      report_column("question", ColumnType::reference("question"), "tables.answer.question"),
      report_column("option", ColumnType::reference("question_option"), "tables.answer.option"),
      report_column("count", {Kind::Integer, {}}, std::nullopt),
      report_column("mean", {Kind::Quantity, {}}, std::nullopt),
  };
  for (const auto& [key, totals] : groups) result.rows.push_back(questionnaire_result_row(key, totals));
  return result;
}

}  // namespace tarnivel
