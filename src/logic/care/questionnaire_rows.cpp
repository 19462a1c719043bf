/*
 * Computes from rows and totals handed in by the callers, without touching the database itself.
 * The set of taken codes and every candidate code go through the same folding, which is what makes
 * codes that differ only in letter case collide.
 */
#include "logic/care/questionnaire_rows.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "logic/core/accessors.h"
#include "logic/common/rounding.h"

namespace tarnivel {

// One answer that is not skipped is enough, and its content is not looked at.
std::set<std::uint64_t> collect_answered_questions(std::span<const Row> answers, const Table& table) {
  std::set<std::uint64_t> answered;
  for (const Row& answer : answers) {
    if (cell(table, answer, "skipped") == Value(Value::Boolean{true})) continue;
    if (auto question = reference_id(cell(table, answer, "question"))) answered.insert(*question);
  }
  return answered;
}

std::string fold_questionnaire_code(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::set<std::string> taken_questionnaire_codes(std::span<const Row> questionnaires, const Table& table) {
  std::set<std::string> taken;
  for (const Row& questionnaire : questionnaires) taken.insert(fold_questionnaire_code(cell_text(cell(table, questionnaire, "code"))));
  return taken;
}

std::string free_questionnaire_code(std::string_view code, const std::set<std::string>& taken) {
  for (std::uint64_t n = 2;; ++n) {
    // The number goes after the whole code, so a copy of "A-2" is tried as "A-2-2" first. Only the
    // comparison is folded; the returned code keeps its letter case.
    std::string candidate = std::string(code) + "-" + std::to_string(n);
    if (!taken.contains(fold_questionnaire_code(candidate))) return candidate;
  }
}

std::vector<Value> questionnaire_result_row(const ResultGroupKey& key, const ResultGroupTotals& totals) {
  Value mean;
  // `numbered` tells a group without numbers, whose mean stays empty, from one whose numbers add
  // up to 0.
  if (totals.numbered && totals.count >= 1) mean = Value::Quantity{divide_decimal(totals.sum, totals.count)};
  return {Value::Reference{key.question}, reference_or_null(key.option),
          Value::Integer{totals.count}, std::move(mean)};
}

}  // namespace tarnivel
