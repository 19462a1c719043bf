// Day care: children (relations) placed in a `group` by a `placement` from a start to
// an end date, the days they are expected or come (`attendance_day`), and once a year a
// statement for the applying parent (`childcare_statement`).
//
// The childcare module's first hook dates placements: one that is `active` without a
// `start` gets today, one that is `ended` without an `end` gets today. It looks at the
// state a touched placement has, never overwrites a date and refuses nothing.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> childcare_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
