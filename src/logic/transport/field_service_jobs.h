// Field service: work done at a customer's site. A `job` has lines (`job_line`: labour,
// travel, material) and a checklist (`checklist_item`), both found through their index
// "job"; it is started, completed and signed off on site, then invoiced.
//
// field_service_derive_on_commit: numbers new jobs "WB" + the year of `requested` + "-"
// and new service contracts "SC" + the year their `valid` starts + "-" (width 4), then
// gives new job lines and checklist items the next `position` within their job.
//
// Actions on a `job` row (the release sets their states):
//   start_job     `arrived` = now, when empty;
//   complete_job  refused while a checklist item is `required` and not `done`; then
//                 `finished` = now, when empty;
//   sign_off      arguments "signature" (the hash of the signature's image, required) and
//                 "signed_by" (Text; absent clears it): both stored, and `finished` = now
//                 when empty.
// Refusals: no targeted row or no table `job`: 404 "missing"; sign_off on a job that is
// gone: 404 "missing", without "signature": 400 "required", column "signature", and the
// argument reader's 400 for a signature or name that does not read; complete_job with a
// required item not done: 409 "state", state "checklist".
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"
#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, EngineError> field_service_derive_on_commit(WriteTransaction& transaction);

std::expected<void, ApiError> start_job(ActionCall& call);
std::expected<void, ApiError> complete_job(ActionCall& call);
std::expected<void, ApiError> sign_off(ActionCall& call);

}  // namespace tarnivel
