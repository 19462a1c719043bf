// The selections of the questionnaire module's rows that its hook, action and reports
// share (the orders of questions and responses are in care_row_orders.h).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

// The questions the answers answer: the `question` References of the answers whose
// `skipped` is not the Boolean true.
std::set<std::uint64_t> collect_answered_questions(std::span<const Row> answers, const Table& table);

// The codes of the questionnaires (the text of `code`, empty when it holds none), in
// Unicode lower case.
std::set<std::string> taken_questionnaire_codes(std::span<const Row> questionnaires, const Table& table);

// The code of a copy of the questionnaire coded `code`: code + "-" + n for the first n
// from 2 whose lower case is not taken.
std::string free_questionnaire_code(std::string_view code, const std::set<std::string>& taken);

// Unicode lower case, the same in every locale.
std::string fold_questionnaire_code(std::string_view text);

// A group of the answers to one question and one option (none: answers without one).
struct ResultGroupKey {
  std::int64_t position = 0;
  std::uint64_t question = 0;
  std::optional<std::uint64_t> option;
  auto operator<=>(const ResultGroupKey&) const = default;  // no option before any option
};
struct ResultGroupTotals {
  std::int64_t count = 0;
  i128 sum = 0;  // Quantity units
  bool numbered = false;
};
// question, option (Null for none), count, and the mean of the numbers over the count
// (rounded at the tenth decimal, halves away from zero; Null without any number).
std::vector<Value> questionnaire_result_row(const ResultGroupKey& key, const ResultGroupTotals& totals);

}  // namespace tarnivel
