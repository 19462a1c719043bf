// GET /status: the server's code version, whether an administrator has enrolled, and,
// for a caller whose session is accepted, the administrations its account may open.
// It never refuses: a missing or refused session only leaves "administrations" out.
#pragma once

#include <memory>

#include "server/state/api_state.h"
#include "server/http/http_message.h"
#include "server/http/router.h"

namespace tarnivel {

// 200 {"code":"0.1.0","enrolled":<has_accounts>[,"administrations":[...]]}.
HttpResponse status_answer(const ApiState& state, const std::string* authorization = nullptr);

void add_status_route(Router& router, std::shared_ptr<const ApiState> state);

}  // namespace tarnivel
