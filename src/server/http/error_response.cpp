#include "server/http/error_response.h"

#include <utility>

namespace tarnivel {

HttpResponse error_response(ApiError error) {
  ErrorResponse rendered = render_error_response(std::move(error));
  HttpResponse r;
  r.status = rendered.status;
  r.headers.push_back(HeaderField{"content-type", std::move(rendered.content_type)});
  r.body = std::move(rendered.body);
  return r;
}

}  // namespace tarnivel
