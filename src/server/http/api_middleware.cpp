/*
 * Puts the common checks before an API handler and the common finish after it. admit_api_request
 * judges the request head alone; ApiService::begin then adds the route, its head check and its
 * body sink, and leaves either an immediate answer or a route to run. In the second case complete
 * produces the response, followed by complete_later when part of it is still outstanding. Each
 * path ends in finish_api_response, which must run once per response because it also writes the
 * log line.
 */
#include "server/http/api_middleware.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "server/http/error_response.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

constexpr std::string_view kMcpPath = "/mcp";
constexpr std::string_view kUploadSuffix = "/attachments";
constexpr std::string_view kAllowHeadersApi = "authorization, content-type, tarnivel-code, tarnivel-name";
constexpr std::string_view kAllowHeadersMcp =
    "authorization, content-type, accept, mcp-protocol-version, mcp-method, mcp-name";
constexpr std::string_view kAllowMethods = "GET, POST, PUT, PATCH, DELETE";
constexpr std::string_view kExposeHeaders = "content-disposition";

// Every byte 32..126, or a tab.
bool visible_ascii(std::string_view s) {
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!((u >= 32 && u <= 126) || u == '\t')) return false;
  }
  return true;
}

// "METHOD path status milliseconds": a refusal must not read like a success.
void log_request(const Admission& a, std::uint16_t status) {
  const auto taken = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - a.began);
  char tail[48];
  std::snprintf(tail, sizeof tail, " %u %.1f ms\n", static_cast<unsigned>(status),
                static_cast<double>(taken.count()) / 1000.0);
  // Joined first and written in one call, so that the lines of concurrent requests do not mix.
  std::string line = a.log_head + tail;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

HttpResponse size_refusal(std::uint64_t limit) {
  boost::json::object params;
  params["limit"] = limit;
  return error_response(set_error_params(make_error(413, "size"), std::move(params)));
}

// Whether the numbers of the dotted version `text`, read as parse_code_version reads them,
// come before `than` (compared as sequences), without building them: every request asks.
bool code_version_before(std::string_view text, const std::vector<std::uint64_t>& than) {
  // Against 1.4.2, the text "1.4" matches two numbers and then ends, so it comes before. Against
  // 1.9, "1.10" does not, since 10 and 9 are compared as numbers and not as text.
  for (std::size_t i = 0;; ++i) {
    if (i == than.size()) return false;  // as long as `than` and the same so far, or longer
    const std::size_t dot = text.find('.');
    const std::uint64_t piece = parse_decimal_u64(text.substr(0, dot)).value_or(0);
    if (piece != than[i]) return piece < than[i];
    if (dot == std::string_view::npos) return i + 1 < than.size();
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

// A piece that cannot be read as a number becomes 0 and keeps its place, so the result has one
// number per piece and is never empty.
std::vector<std::uint64_t> parse_code_version(std::string_view text) {
  std::vector<std::uint64_t> out;
  for (;;) {
    std::size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    out.push_back(parse_decimal_u64(piece).value_or(0));
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

// True only for an http or https origin whose host is this machine under one of three exact
// spellings; the port is ignored.
bool origin_host(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else {
    return false;
  }
  std::string_view host;
  if (rest.starts_with("[")) {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, rest.find_first_of("/:"));
  }
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

Admission admit_api_request(const ApiState& state, const HttpRequest& head) {
  Admission a;
  // 1-3: origin, MCP request, trust.
  if (const std::string* o = head.header("origin"); o != nullptr && visible_ascii(*o)) a.origin = *o;
  a.mcp = head.path == kMcpPath;
  if (a.origin) {
    if (a.mcp) {
      const std::vector<std::string>& listed = state.mcp_origins();
      a.trusted = std::find(listed.begin(), listed.end(), *a.origin) != listed.end();
    } else {
      // Local origins are accepted only in dev mode; otherwise the origin must equal the client's
      // exactly.
      a.trusted = *a.origin == kClientOrigin || (state.dev() && origin_host(*a.origin));
    }
  }
  // 4: every request is logged, preflights included, once its answer is known.
  if (state.dev()) {
    // The head stays empty outside dev mode, and that is what finish_api_response tests before it
    // logs.
    a.log_head = head.method + " " + head.path;
    a.began = std::chrono::steady_clock::now();
  }
  // 5: a trusted preflight is answered here; nothing else is tested.
  if (a.trusted && head.method == "OPTIONS") {
    a.answer = HttpResponse::empty(204);
    return a;
  }
  // 6-8.
  static const std::vector<std::uint64_t> server_version = parse_code_version(kServerCodeVersion);
  bool older_code = true;  // none given counts as older than every version
  if (const std::string* c = head.header("tarnivel-code"); c != nullptr && visible_ascii(*c))
    older_code = code_version_before(*c, server_version);
  // A request without a usable announced length counts as 0 and passes the size test below.
  const std::uint64_t announced = announced_length(head).value_or(0);
  a.limit = head.path.ends_with(kUploadSuffix) ? kUploadBodyLimit : kGeneralBodyLimit;
  // 9-11: the refusals in their order.
  if (!a.mcp && older_code) {
    a.answer = error_response(add_error_field(make_error(426, "version"), "server", boost::json::value(kServerCodeVersion)));
  } else if (announced > a.limit) {
    a.answer = size_refusal(a.limit);
  } else if (head.path != "/pair" && head.path != "/enrol" && head.path != "/status" && !state.has_accounts()) {
    a.answer = error_response(make_error(403, "enrol"));
  }
  return a;
}

void finish_api_response(const Admission& a, HttpResponse& response) {
  // 13: the router's own 413 (plain text) takes the error value's shape.
  if (response.status == 413) {
    const std::string* type = response.header("content-type");
    // An answer that is already JSON is kept, because it may name a different limit than the
    // admission does.
    if (type == nullptr || !type->starts_with("application/json"))
      response = size_refusal(a.limit);
  }
  // 14: CORS headers for trusted origins only.
  if (a.trusted) {
    // The origin can be read without a test, since trust is only given to a request that has one.
    response.set_header("access-control-allow-origin", *a.origin);
    response.set_header("access-control-allow-headers", a.mcp ? kAllowHeadersMcp : kAllowHeadersApi);
    response.set_header("access-control-allow-methods", kAllowMethods);
    response.set_header("access-control-expose-headers", kExposeHeaders);
  }
  if (!a.log_head.empty()) log_request(a, response.status);
}

ApiService::ApiService(std::shared_ptr<const ApiState> state, std::shared_ptr<const Router> router)
    : state_(std::move(state)), router_(std::move(router)) {}

// When `immediate` is set on return, it has been finished already and the caller must send it
// without calling complete.
ApiDispatch ApiService::begin(const HttpRequest& head) const {
  ApiDispatch d;
  d.admission = admit_api_request(*state_, head);
  if (d.admission.answer) {
    d.immediate = std::move(d.admission.answer);
    // Moving out of an optional leaves it engaged, so it is emptied explicitly.
    d.admission.answer.reset();
  } else {
    d.route = router_->match(head);
    // A 413 names the limit that refused the body: the route's own once it is known.
    if (d.route.handler != nullptr) d.admission.limit = d.route.options.body_limit;
    // The head check runs before the sink is opened, so a refused request opens none. Clearing the
    // handler makes the steps below skip the route.
    if (d.route.handler != nullptr && d.route.options.check_head)
      if (std::optional<HttpResponse> refused = d.route.options.check_head(head, d.route.params)) {
        d.route.handler = nullptr;
        d.route.answer = std::move(refused);
      }
    if (d.route.handler != nullptr && d.route.options.open_sink) {
      auto opened = d.route.options.open_sink(head, d.route.params);
      if (opened) {
        d.sink = std::move(*opened);
      } else {
        d.route.handler = nullptr;
        d.route.answer = std::move(opened.error());
      }
    }
    // Gathers the route's answer, whichever step set it, so that the single finish below covers
    // refusals and admission answers alike.
    if (d.route.answer) {
      d.immediate = std::move(d.route.answer);
      d.route.answer.reset();
    }
  }
  if (d.immediate) finish_api_response(d.admission, *d.immediate);
  return d;
}

// The limit named is the route's, which begin also stored in the admission, so a reshaped 413
// names the same number.
HttpResponse ApiService::body_too_long(const ApiDispatch& d) const {
  HttpResponse r = body_too_long_response(d.route.options.body_limit);
  finish_api_response(d.admission, r);
  return r;
}

// Names the limit the caller passes, which may differ from the route's.
HttpResponse ApiService::body_not_held(const ApiDispatch& d, std::uint64_t limit) const {
  HttpResponse r = size_refusal(limit);
  finish_api_response(d.admission, r);
  return r;
}

bool ApiService::carries_session(const HttpRequest& head) const {
  return state_->knows_session(head.header("authorization"));
}

HttpResponse ApiService::complete(const ApiDispatch& d, HttpRequest& request) const {
  HttpResponse r = Router::run(d.route, request);
  // A response with a rest or an awaited part is left unfinished here; complete_later finishes it,
  // and doing both would log the request twice.
  if (!r.rest && !r.awaited) finish_api_response(d.admission, r);
  return r;
}

HttpResponse ApiService::complete_later(const ApiDispatch& d, HttpResponse pending) const {
  HttpResponse r = Router::run_later(std::move(pending));
  finish_api_response(d.admission, r);
  return r;
}

// Takes a request through all the stages in one call, including the later one when the handler
// leaves work outstanding.
HttpResponse ApiService::handle(HttpRequest& request) const {
  ApiDispatch d = begin(request);
  if (d.immediate) return std::move(*d.immediate);
  // The sink must be in the request before complete, which passes the request on to the route.
  request.body_sink = std::move(d.sink);
  HttpResponse r = complete(d, request);
  if (r.rest || r.awaited) return complete_later(d, std::move(r));
  return r;
}

}  // namespace tarnivel
