#include "server/http/error_response.h"

#include <string>
#include <utility>

#include "server/http/transport_limits.h"

namespace tarnivel {

HttpResponse error_response(ApiError error) {
  ErrorResponse rendered = render_error_response(std::move(error));
  HttpResponse r;
  r.status = rendered.status;
  r.headers.push_back(HeaderField{"content-type", std::move(rendered.content_type)});
  // Every 503 is a queue that was full or a wait that ran out: the client tries again.
  if (rendered.status == 503) r.headers.push_back(HeaderField{"retry-after", std::to_string(kBusyRetryAfter.count())});
  r.body = std::move(rendered.body);
  return r;
}

}  // namespace tarnivel
