// The personnel module's commit hook, hr_derive_on_commit: values of the personnel files
// that nobody has to type. For each row the transaction touched and still holds:
//
//   absence_case  a new case with a `started` date gets its six reintegration steps,
//                 due 6, 8, 42, 52, 93 and 104 weeks after it (problem_analysis,
//                 plan_of_action, week_42_report, first_year_evaluation,
//                 wia_application, end_wage_continuation); a case in state `recovered`
//                 without `recovered_on` gets today; a recovered case ends its absence
//                 (`to` = `recovered_on`) when that absence has no end yet
//   applicant     `refused` or `withdrawn` without `erase_after`: today + 28 days;
//                 taken back from either into another stage: `erase_after` emptied
//   vacancy       `open` without `opened`: today
//
// A case that existed before the transaction never gets steps. Each rule needs its
// table with the columns it reads; without them it is off. The hook never refuses; a
// refused write of its own stays in the transaction and fails the commit.
#pragma once

#include <array>
#include <expected>
#include <string_view>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

struct ReintegrationDeadline {
  std::string_view step;  // a choice of reintegration_step.step
  int weeks = 0;          // after the case's `started`
};
inline constexpr std::array<ReintegrationDeadline, 6> reintegration_schedule = {{
    {"problem_analysis", 6},
    {"plan_of_action", 8},
    {"week_42_report", 42},
    {"first_year_evaluation", 52},
    {"wia_application", 93},
    {"end_wage_continuation", 104},
}};

std::expected<void, EngineError> hr_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
