// The helpdesk's actions on a `ticket` row; the commit's helpdesk hook then derives the
// new agreement and deadlines, or the first response.
//
// escalate, no arguments: `escalated` = true and the priority one step up ("low" to
// "normal", "normal" to "high", "high" and "urgent" to "urgent", anything else to
// "high").
// reply, arguments `body` (required, not blank; stored as given) and `author` (default
// the settings' `name`, else "-"): an outgoing `ticket_message` at the current time; a
// ticket in stage "new" moves to "in_progress".
//
// Refusals: no targeted row, no table `ticket` (or `ticket_message` for reply), or no
// such ticket: 404 "missing"; reply without a body: 400 "required", column "body".
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> escalate(ActionCall& call);
std::expected<void, ApiError> reply(ActionCall& call);

}  // namespace tarnivel
