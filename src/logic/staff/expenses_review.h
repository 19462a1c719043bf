// The review of an expense report: submitting, approving and refusing. The action
// runner has checked the report's state and set the new one before a handler runs.
//
//   submit_expenses   draft / refused -> submitted. The report needs a line; a line above
//                     its category's `maximum` is refused (400 "invalid", column amount),
//                     one above its `receipt_required_over` without `receipt` too (400
//                     "required", column receipt); both name the line in the field "id".
//                     An empty `approver` takes the settings' `expense_approver`.
//   approve_expenses  submitted -> approved; stamps `approved_on` with the current time.
//   refuse_expenses   submitted -> refused; the argument "reason" (a string) becomes
//                     `refusal`, which is otherwise left as it was.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> submit_expenses(ActionCall& call);
std::expected<void, ApiError> approve_expenses(ActionCall& call);
std::expected<void, ApiError> refuse_expenses(ActionCall& call);

// The relation the settings row names in its visible `expense_approver`; none when the
// column is missing, hidden or holds no Reference.
std::optional<std::uint64_t> settings_expense_approver(const Table& settings, const std::vector<Value>& row);

}  // namespace tarnivel
