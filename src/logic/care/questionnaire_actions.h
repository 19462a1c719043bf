// Copying a questionnaire with its questions and their options under a fresh code.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// The action `duplicate_questionnaire` on a `questionnaire`: the copy is coded code +
// "-" + n for the first n from 2 that no questionnaire holds, letter case ignored.
// Responses are not copied. 404 "missing": no row, a table of the three absent, the
// questionnaire gone.
std::expected<void, ApiError> duplicate_questionnaire(ActionCall& call);

}  // namespace tarnivel
