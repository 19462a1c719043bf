// GET /status: the server's code version and whether an administrator has enrolled.
#pragma once

#include <memory>

#include "server/api_state.h"
#include "server/http_message.h"
#include "server/router.h"

namespace tarnivel {

// 200 {"code":"0.1.0","enrolled":<has_accounts>}.
HttpResponse status_answer(const ApiState& state);

void add_status_route(Router& router, std::shared_ptr<const ApiState> state);

}  // namespace tarnivel
