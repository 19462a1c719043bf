// Questionnaires of a care practice: a `questionnaire` of `question` rows with their
// `question_option` rows, sent to a relation as a `response` whose `answer` rows hold
// what was answered. Scores are derived at commit, never computed on demand.
//
// The questionnaires module's first hook, for the responses and answers a commit
// touched: gives an answer without a score the score of its option, or of its number
// rounded to a whole number for a "number" or "scale" question; stamps a response's
// `sent` and, when it becomes done, its `done`; keeps the response's `score` by its
// questionnaire's rule ("sum" or "average" of the answers' scores weighted by their
// questions' weights; empty for "none"); and refuses, on the response's `state`, a
// response that becomes done while a required question has no answer that is not
// skipped ("question <position> is required and has no answer").
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> questionnaires_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
