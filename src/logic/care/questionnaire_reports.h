// The questionnaires module's reports over finished responses, read as the caller may
// see them (a score or number restricted to a role the caller lacks reads as empty).
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// The done responses with a score, of one `respondent` and/or `questionnaire` (ids) or
// all: respondent, questionnaire, done (the local day), score; oldest first.
std::expected<ReportResult, ApiError> scores_over_time(const ReportCall& call);

// The answers (not skipped) of the responses done from `from` to `to` (local days, both
// optional) of one `questionnaire` or all, grouped per question and option: question,
// option, count and the mean of the numbers given. By question position, question,
// then the answers without an option before each option. A sum of the numbers out of
// range: 400 "invalid" "too large" on `mean`.
std::expected<ReportResult, ApiError> questionnaire_results(const ReportCall& call);

}  // namespace tarnivel
