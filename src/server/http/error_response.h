// The HTTP answer of an error value: its status, content-type application/json and the
// rendered body.
#pragma once

#include "server/http/http_message.h"
#include "types/api_error.h"

namespace tarnivel {

HttpResponse error_response(ApiError error);

}  // namespace tarnivel
